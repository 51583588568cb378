// SPDX-License-Identifier: MIT
// The audit trail's hash chain on a SQLite file.
//
// BM_ChangingCall: an add and its withdrawal through BusinessServer (two write calls, one
// history row each), and beside it in every iteration the history row alone written as one
// transaction the chained way (appendAudit: the head read and moved, the hash) and the way it
// was written before the chain (a plain INSERT). chain_ms is what the chain adds to one row;
// ratio = the calls' time over their time without the chain's share (2 × chain_ms).
//
// BM_Verify: the walk of QZ_BENCH_AUDIT_ROWS (default 1,000,000) chained records beside its
// anchor, a plain SELECT of the same rows with SHA-256 over each row's values (BenchPair).
#include "BenchMain.h"
#include "BenchPair.h"
#include "BusinessServer.h"
#include "internal/AuditChain.h"
#include "QzWorkflow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <chrono>

using namespace qz;
using namespace qz::business;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one run of f on the steady clock, in seconds, so a change of the system time can't
// distort it.
double secondsOf(const std::function<void()> &f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Members depend on their order: the folder comes first, the path is made from it, and the server
// and session open that path. Destruction runs backwards, so both are gone before the folder is
// removed.
struct ChangeFixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("bench.db"));
    BusinessServer server{path};
    SqlSession session{path};
    int agent = 0;

    ChangeFixture()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QString e;
        server.initialize(true, &e);
        // cycle() names this agent as its JGID, so it has to exist before the first add.
        server.addAgent(QStringLiteral("BA1"), QStringLiteral("基准代销"), &e);
        // A second session on the server's file lets the history row be timed alone, without a
        // server call around it.
        session.dialect = SqlDialect::forDatabase(path, &e);
        session.connect(&e);
        session.open = true;
    }

    // One add and its withdrawal; false when either was refused.
    bool cycle()
    {
        QString xml, e;
        // A positive result is the new row's number, which the withdrawal below passes as its
        // ItemID; zero or less means the add was refused.
        const int bh = server.call(1001, qz::workflow::AddMethod,
                                   QStringLiteral("<Param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"161001\" JGID=\"BA1\" "
                                                  "YWLX=\"1\" DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>"),
                                   &xml, &e);
        if (bh <= 0) {
            qWarning("%s", qPrintable(e));
            return false;
        }
        // Zero also counts as success here, unlike for the add. On a negative result the comma
        // expression logs the message and yields false.
        return server.call(1001, qz::workflow::UndoMethod,
                           QStringLiteral("<Param Verify=\"1\"><Item FundID=\"1\" ItemID=\"%1\" XGBZ=\"2\" Version=\"1\"/></Param>")
                               .arg(bh),
                           &xml, &e)
                >= 0
            || (qWarning("%s", qPrintable(e)), false);
    }

    // Eleven values in the column order of plainRow()'s INSERT. An add has no row before it, so
    // the state and text before are typed Nulls, while the state after is 2. Both ways of writing
    // share this list, so their times differ only by how the row is written.
    QVariantList historyValues()
    {
        return {QStringLiteral("2026-01-01T10:00:00.000"), 1001, QStringLiteral("ADD"), 1, 99, QVariant(QMetaType::fromType<int>()), 2,
                QVariant(QMetaType::fromType<QString>()),
                QStringLiteral("{\"JJDM\":\"161001\",\"JGID\":\"ALL\",\"YWLX\":1,\"JZTS\":5,\"state\":2}"),
                QVariant(QMetaType::fromType<QString>()), QVariant(QMetaType::fromType<QString>())};
    }
    void chainedRow()
    {
        session.transact(true, [&](Db &db) { appendAudit(db, QStringLiteral("tajzsz_history"), historyValues()); });
    }
    // The history row as it was written before the chain.
    void plainRow()
    {
        session.transact(true, [&](Db &db) {
            db.exec(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_before, "
                                   "l_state_after, vc_before, vc_after, vc_reason, vc_maker) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    historyValues());
        });
    }
};

void BM_ChangingCall(benchmark::State &state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count: the database is set up once, outside the timed loop, and keeps growing
    // across those calls.
    static ChangeFixture f;
    double calls = 0, chained = 0, plain = 0;
    for (auto _ : state) {
        bool ok = true;
        const double c = secondsOf([&] { ok = f.cycle(); });
        if (!ok) {
            state.SkipWithError("the add or its withdrawal was refused");
            // Returning here also skips the counters below, which divide by the iteration count.
            return;
        }
        // Neither single-row write enters the reported time; only the cycle's time c does.
        chained += secondsOf([&] { f.chainedRow(); });
        plain += secondsOf([&] { f.plainRow(); });
        calls += c;
        state.SetIterationTime(c);
    }
    const double n = double(state.iterations());
    // Clamped at zero so that noise can't push the ratio below 1; chain_ms stays unclamped and may
    // come out negative. Example for 10 iterations: calls 0.100 s, chained 0.012 s and plain 0.010
    // s give a share of 0.0004 s per cycle, chain_ms 0.2 and ratio 0.010 / 0.0096, about 1.04.
    const double share = 2 * std::max(0.0, chained - plain) / n;
    state.counters["chain_ms"] = (chained - plain) / n * 1000;
    state.counters["ratio"] = (calls / n) / (calls / n - share);
}
// The three seconds count manual time only, so the run lasts longer by the two history writes of
// each iteration.
BENCHMARK(BM_ChangingCall)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

struct VerifyFixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("verify.db"));
    BusinessServer server{path};
    qint64 rows = 0;

    VerifyFixture()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        bool ok = false;
        rows = qEnvironmentVariableIntValue("QZ_BENCH_AUDIT_ROWS", &ok);
        // Unset, non-numeric, zero and negative values all fall back to the default.
        if (!ok || rows <= 0)
            rows = 1000000;
        QString e;
        server.initialize(false, &e);
        SqlSession s(path);
        s.dialect = SqlDialect::forDatabase(path, &e);
        s.connect(&e);
        s.open = true;
        // Security events as the server writes them, chained, in one transaction.
        s.transact(true, [&](Db &db) {
            QSqlQuery q(db.handle());
            q.prepare(QStringLiteral("INSERT INTO qz_security_event (id, d_utc, l_zone, l_user, vc_source, vc_client_host, "
                                     "vc_os_user, vc_event, vc_result, vc_object, vc_detail, l_chain, vc_prev, vc_hash) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            // The first record links to the genesis value, each later one to the hash of the
            // record before it.
            QByteArray prev = auditGenesis();
            const auto text = [](const QString &t) { return t.isEmpty() ? nullText() : QVariant(t); };
            for (qint64 i = 1; i <= rows; ++i) {
                // The same list is hashed and bound, so the stored values are those the hash
                // covers. Every third record is a refused right with object and detail; the others
                // are log-ins with Null in both. The milliseconds repeat every 1000 records: i =
                // 1234 gives .234.
                const QVariantList v{i,
                                     QStringLiteral("2026-01-01T10:00:00.%1Z").arg(i % 1000, 3, 10, QLatin1Char('0')),
                                     28800,
                                     int(1000 + i % 50),
                                     QStringLiteral("192.168.1.%1").arg(i % 250),
                                     QStringLiteral("工作站%1").arg(i % 40),
                                     QStringLiteral("op%1").arg(i % 40),
                                     i % 3 ? security::LoginOk : security::RightRefused,
                                     i % 3 ? security::Success : security::Failure,
                                     text(i % 3 ? QString() : qz::workflow::VerifyMethod),
                                     text(i % 3 ? QString() : QStringLiteral("book=1 right=verify"))};
                // i is both the record's id and its position in the chain.
                const QByteArray hash = auditLinkHash(prev, QStringLiteral("qz_security_event"), i, v);
                for (const QVariant &x : v)
                    q.addBindValue(x);
                // Completes the fourteen placeholders: eleven values, then position, previous hash
                // and own hash.
                q.addBindValue(i);
                q.addBindValue(QString::fromLatin1(prev));
                q.addBindValue(QString::fromLatin1(hash));
                q.exec();
                prev = hash;
            }
            // The head is set once, to the last position and hash, in the same transaction as the
            // records. It has to match the final record for the walk to find the trail whole.
            db.exec(QStringLiteral("UPDATE qz_audit_head SET l_pos = ?, vc_hash = ? WHERE l_id = 1"), {rows, QString::fromLatin1(prev)});
        });
        s.disconnect();
    }
};

void BM_Verify(benchmark::State &state)
{
    static VerifyFixture f;
    QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-plain"));
    plain.setDatabaseName(f.path);
    plain.open();
    AuditVerdict v;
    qint64 seen = 0;
    // v and seen are captured by reference and hold the last iteration's results when the check
    // below reads them.
    benchpair::runBeside(
        state, benchpair::noPrepare,
        [&] {
            QString e;
            f.server.verifyAudit(nullptr, &v, &e);
        },
        benchpair::noPrepare,
        [&] {
            QSqlQuery q(plain);
            // Forward-only keeps Qt from caching the rows already passed, which would burden the
            // anchor with memory for the whole table.
            q.setForwardOnly(true);
            q.exec(QStringLiteral("SELECT * FROM qz_security_event"));
            const int n = q.record().count();
            QByteArray buf;
            seen = 0;
            while (q.next()) {
                buf.clear();
                for (int i = 0; i < n; ++i)
                    buf += q.value(i).toString().toUtf8();
                // Keeps the compiler from dropping a digest nobody reads.
                benchmark::DoNotOptimize(QCryptographicHash::hash(buf, QCryptographicHash::Sha256));
                ++seen;
            }
        });
    // The times compare only if both sides covered every record written by the fixture.
    if (v.kind != AuditVerdict::Whole || v.records != f.rows || seen != f.rows)
        state.SkipWithError("the walk did not find the trail whole");
    state.counters["records"] = double(f.rows);
}
// A fixed count, as one iteration walks the whole table twice. The anchor goes first in the first
// and third, the project in the second.
BENCHMARK(BM_Verify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The fixtures are function-local statics, so no database is opened before the application object
// exists.
int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
