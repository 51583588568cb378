// SPDX-License-Identifier: MIT
// Several operator processes, each logged in as its own user, hammer a handful of settings in
// each of a few account sets through two qzserverd instances on one PostgreSQL database (one session secret) with random
// adds, edits, deletions, verifications and withdrawals based on the states they last saw.
// Afterwards the database itself must show: at most one verified and one pending row per key,
// one live setting per identity, a history row for every call reported successful and no
// other, and each key's rows exactly what its history, replayed in order, leaves, every change
// having started from the rows then current (no lost update).
//
// The test runs copies of itself as the workers: tst_hammer --hammer-worker ...
#include "IdentityFixture.h"
#include "RaceFixture.h"
#include "RemoteTransport.h"
#include "Recordset.h"
#include "RowsetXml.h"
#include "ServerCalls.h"
#include "SettingInvariants.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace qztest;

namespace {

// Worker u logs in as kFirstUser + u, so the six workers are users 101 to 106. The parent uses the
// same sum to create the users and to label each worker's results.
constexpr int kWorkers = 6;
constexpr int kFirstUser = 101;
// The parent also builds its wait limit on this value, so a longer run extends the wait as well.
constexpr int kRunMs = 8000;        // each worker's time
constexpr int kMaxOps = 500;        // and its bound on changing calls
constexpr int kBooks = 3;           // account sets 1..3, each with the identities below
const QString kPassword = qztest::userPassword();
// These strings do three jobs: the pool for a random pick, the keys of each worker's counters, and
// the operation names the history is compared with. Every one of them must succeed at least once
// for the test to pass.
const QStringList kChanges = {QStringLiteral("ADD"), QStringLiteral("EDIT"), QStringLiteral("DEL"),
                              QStringLiteral("VERIFY"), QStringLiteral("UNDO")};

// The few identities (fund, agent, business type) the workers fight over in each account set.
const Identity kIdentities[] = {{QStringLiteral("F1"), qz::workflow::GeneralAgent, 1},
                                {QStringLiteral("F2"), qz::workflow::GeneralAgent, 1},
                                {QStringLiteral("F3"), QStringLiteral("A1"), 2},
                                {QStringLiteral("F1"), QStringLiteral("A2"), 3},
                                {QStringLiteral("F4"), qz::workflow::GeneralAgent, 10}};

// ---- the worker process -------------------------------------------------------------------

struct Seen {
    // 0 stands for "no key seen", and the worker can then only add.
    int bh = 0;
    int state = 0; // the key's state: its pending row's when it has one
    // Sent back with each change of the key, so the server can tell whether the key has moved on
    // since it was read.
    int version = 0;
};

// Keys and their states from a rowset of TAJZSZ_List or TAJZSZ_Item (the pending row comes
// after the verified one).
QList<Seen> keysOf(const QString &xml)
{
    // Text that does not parse as a rowset gives the same empty list as a rowset without rows.
    QList<Seen> out;
    const RecordsetPtr rs = ReadRowsetXml(xml);
    if (!rs)
        return out;
    const int bhCol = rs->fieldIndex(QStringLiteral("L_BH"));
    const int stateCol = rs->fieldIndex(QStringLiteral("state"));
    const int versionCol = rs->fieldIndex(QStringLiteral("L_VERSION"));
    for (int r = 0; r < rs->recordCount(); ++r) {
        const int bh = rs->valueAt(r, bhCol).toInt();
        const int state = rs->valueAt(r, stateCol).toInt();
        // Rows of one key must be adjacent, since only the last entry is compared. A verified row
        // of key 7 followed by its pending row gives one entry: key 7, the pending row's state,
        // and the version of the first row.
        if (!out.isEmpty() && out.last().bh == bh) {
            if (state != qz::workflow::StateVerified)
                out.last().state = state;
        } else {
            out.append({bh, state, rs->valueAt(r, versionCol).toInt()});
        }
    }
    return out;
}

// The result becomes the process exit code: 2 for a wrong argument count, 3 for a failed log-in, 4
// for an output file that cannot be opened. The parent accepts only 0.
int runWorker(const QStringList &args)
{
    // --hammer-worker URL_A URL_B USER SEED OUTFILE
    if (args.size() != 7)
        return 2;
    // args[0] is the program and args[1] the --hammer-worker flag, so the five values start at
    // args[2].
    const QString urls[2] = {args[2], args[3]};
    const int user = args[4].toInt();
    // The seed fixes this worker's random sequence, but not how its calls interleave with those of
    // the other workers.
    QRandomGenerator rng(args[5].toUInt());
    const QString outFile = args[6];

    // One session on each instance; every call goes to one of them at random.
    std::unique_ptr<RemoteTransport> sessions[2];
    // Both log-ins are done before the clock starts, so they take nothing from the run time.
    for (int i = 0; i < 2; ++i) {
        sessions[i] = std::make_unique<RemoteTransport>(urls[i]);
        QString e;
        if (sessions[i]->login(user, kPassword, &e) < 0) {
            std::fprintf(stderr, "worker %d: log-in on %s failed: %s\n", user, qPrintable(urls[i]), qPrintable(e));
            return 3;
        }
    }
    // Refusals are counted by their exact message text, which the parent later compares with the
    // known texts.
    QMap<QString, int> tried, succeeded, refusals;
    int reads = 0, transportErrors = 0;
    QJsonArray done; // every successful change: op, key, days written
    // The instance is drawn anew for each call, so a state read through one server is often acted
    // on through the other. Only the shared database can then reveal that it is stale.
    auto call = [&](const QString &method, const QString &param, QString *xml, QString *error) {
        return sessions[rng.bounded(2)]->call(method, param, xml, error);
    };
    // A failed read looks like an empty list to the caller: after a failed list the worker adds,
    // and after a failed item read it keeps the state from the list.
    auto read = [&](const QString &method, const QString &param) {
        QString xml, e;
        ++reads;
        if (call(method, param, &xml, &e) < 0)
            return QList<Seen>();
        return keysOf(xml);
    };

    QElapsedTimer clock;
    clock.start();
    int ops = 0;
    // The limits are tested only between rounds, so a round already begun may end after kRunMs.
    // The parent's longer wait leaves room for that.
    while (clock.elapsed() < kRunMs && ops < kMaxOps) {
        const int book = 1 + int(rng.bounded(kBooks));
        const QList<Seen> keys =
            read(QStringLiteral("TAJZSZ_List"), QStringLiteral("<param FundID=\"%1\" Verify=\"1\"/>").arg(book));
        // Stays at key 0 when the account set shows no settings, which forces an ADD below. That
        // is how the empty account sets get their first rows.
        Seen key;
        if (!keys.isEmpty()) {
            key = keys[int(rng.bounded(quint32(keys.size())))];
            // Now and then the state comes from a fresh look at the one record, as the edit dialog takes it.
            if (rng.bounded(3) == 0) {
                // This shortens the time between reading and changing but does not close it:
                // another worker can still change the key before the call below arrives.
                const QList<Seen> item = read(QStringLiteral("TAJZSZ_Item"),
                                              QStringLiteral("<Params FundID=\"%1\" ItemID=\"%2\" Verify=\"1\" Action=\"View\"/>")
                                                  .arg(book)
                                                  .arg(key.bh));
                if (!item.isEmpty())
                    key = item[0];
            }
        }
        // Mostly what the state seen allows, sometimes anything at all.
        QString op;
        // Rolls 0 to 14 add (15%), 15 to 34 take any operation (20%), and the remaining 65% follow
        // the state seen.
        const int roll = int(rng.bounded(100));
        if (key.bh == 0 || roll < 15) {
            op = QStringLiteral("ADD");
        } else if (roll < 35) {
            // May pick an operation the state forbids, such as EDIT on a key seen as deleted,
            // which the state-led branch below avoids. This exercises the refusals.
            op = kChanges[int(rng.bounded(quint32(kChanges.size())))];
        } else if (key.state == qz::workflow::StateVerified) {
            // A verified key gets DEL one time in three and EDIT otherwise. Both create pending
            // work for the branch below.
            op = rng.bounded(3) == 0 ? QStringLiteral("DEL") : QStringLiteral("EDIT");
        } else {
            // Of ten values, 0 to 4 verify, 5 to 7 undo, and 8 and 9 edit. For a pending deletion
            // the edits become verifications too, making seven in ten.
            const int r = int(rng.bounded(10));
            op = r < 5 ? QStringLiteral("VERIFY") : r < 8 ? QStringLiteral("UNDO") : QStringLiteral("EDIT");
            if (op == QStringLiteral("EDIT") && key.state == qz::workflow::StateDeleted)
                op = QStringLiteral("VERIFY");
        }
        // The value from 0 to 999 also serves as a mark: the parent looks for the same number in
        // the history row of this ADD or EDIT.
        const int days = int(rng.bounded(1000));
        QString method, param;
        if (op == QStringLiteral("ADD")) {
            // With only five identities per account set, adds soon meet a live setting of the same
            // identity, which puts the duplicate rule under load.
            const Identity &id = kIdentities[rng.bounded(quint32(std::size(kIdentities)))];
            method = QStringLiteral("TAJZSZ_Add");
            param = addParam(book, id.fund, id.agent, id.type, days);
        } else if (op == QStringLiteral("EDIT")) {
            method = QStringLiteral("TAJZSZ_Edit");
            // EDIT and VERIFY send the state seen along with the version, while DEL and UNDO send
            // the version alone.
            param = saveParam(book, key.bh, key.state, days, key.version);
        } else if (op == QStringLiteral("DEL")) {
            method = QStringLiteral("TAJZSZ_Del");
            param = itemsParam(book, key.bh, key.version);
        } else if (op == QStringLiteral("VERIFY")) {
            method = QStringLiteral("TAJZSZ_Verify");
            param = batchVerifyParam(book, key.bh, key.state, key.version);
        } else {
            method = QStringLiteral("TAJZSZ_Undo");
            param = itemsParam(book, key.bh, key.version);
        }
        // Counted before the call. Each call then ends in exactly one of succeeded, refusals or
        // transportErrors, so the three add up to ops.
        ++ops;
        ++tried[op];
        QString xml, error;
        const int rc = call(method, param, &xml, &error);
        if (rc >= 0) {
            ++succeeded[op];
            // An ADD has no earlier key or version, so it records the key returned in rc and
            // version 0. Operations that write no days record -1, and the parent's history
            // callback uses the same -1 so that both sides match.
            done.append(QJsonObject{{QStringLiteral("op"), op},
                                    {QStringLiteral("book"), book},
                                    {QStringLiteral("version"), op == QStringLiteral("ADD") ? 0 : key.version},
                                    {QStringLiteral("bh"), op == QStringLiteral("ADD") ? rc : key.bh},
                                    {QStringLiteral("days"), op == QStringLiteral("ADD") || op == QStringLiteral("EDIT") ? days : -1}});
        } else if (error.contains(QStringLiteral("应用服务器"))) {
            // Kept apart from the refusals because such a call may or may not have left a history
            // row. A single one would make the exact comparison in the parent impossible, so the
            // parent requires zero.
            ++transportErrors; // the call's effect is unknown
        } else {
            ++refusals[error];
        }
    }
    auto toJson = [](const QMap<QString, int> &m) {
        QJsonObject o;
        for (auto it = m.begin(); it != m.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    // Written only once the run is over, so a worker that stops early leaves no results file.
    QFile f(outFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 4;
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("user"), user},
                                      {QStringLiteral("ops"), ops},
                                      {QStringLiteral("reads"), reads},
                                      {QStringLiteral("ms"), qint64(clock.elapsed())},
                                      {QStringLiteral("tried"), toJson(tried)},
                                      {QStringLiteral("succeeded"), toJson(succeeded)},
                                      {QStringLiteral("refusals"), toJson(refusals)},
                                      {QStringLiteral("transportErrors"), transportErrors},
                                      {QStringLiteral("done"), done}})
                .toJson());
    return 0;
}

// ---- the checks ---------------------------------------------------------------------------

} // namespace

// Qt Test runs initTestCase first, then the one test, then cleanupTestCase. The test function
// moves from setting up the data, through running servers and workers, to comparing their reports
// with the database.
class TestHammer : public QObject {
    Q_OBJECT

private:
    // Holds the secret file, the server logs and the workers' result files. It is declared before
    // m_pg and therefore outlives it on destruction.
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabases> m_pg;

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any user is created. A low iteration count makes deriving the password hashes
        // cheap.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_pg = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
        // A skip here also skips the test itself, whereas a problem reported on the next check
        // counts as a failure.
        if (!m_pg->skipReason().isEmpty())
            QSKIP(qPrintable(m_pg->skipReason()));
        QVERIFY2(m_pg->problem().isEmpty(), qPrintable(m_pg->problem()));
    }

    void cleanupTestCase() { m_pg.reset(); }

    void operatorsThroughTwoServers()
    {
        QString e;
        const QString address = m_pg->create(QStringLiteral("hammer"), &e);
        QVERIFY2(!address.isEmpty(), qPrintable(e));
        {
            // The administrator's object lives only in this block, so it is gone before the two
            // server processes start.
            qz::BusinessServer admin(address);
            QVERIFY2(admin.initialize(false, &e), qPrintable(e));
            // The workers log in with nothing but a user number and a password.
            QVERIFY2(qztest::withoutSecondFactor(admin, &e), qPrintable(e));
            for (int b = 1; b <= kBooks; ++b) {
                QVERIFY2(admin.addBook(b, QStringLiteral("账套%1").arg(b), 1, &e), qPrintable(e));
                // Funds F1 to F4 and agents A1 and A2 are all that kIdentities refers to. An
                // identity added there needs its fund or agent created here.
                for (int f = 1; f <= 4; ++f)
                    QVERIFY2(admin.addFund(b, QStringLiteral("F%1").arg(f), QStringLiteral("分级%1").arg(f), &e), qPrintable(e));
            }
            for (int a = 1; a <= 2; ++a)
                QVERIFY2(admin.addAgent(QStringLiteral("A%1").arg(a), QStringLiteral("代销%1").arg(a), &e), qPrintable(e));
            // Every operator may maintain, delete and verify; setting 1 lets them verify their own.
            for (int u = 0; u < kWorkers; ++u) {
                QVERIFY2(qztest::addReadyUser(admin, kFirstUser + u, QStringLiteral("操作员%1").arg(u + 1), kPassword, &e),
                         qPrintable(e));
                using namespace qz::workflow;
                // All three rights are needed, for each account set and for the form, because
                // workers choose operations without regard to rights. A refusal for lack of rights
                // is not among the texts accepted below.
                const int all = RightMaintain | RightDelete | RightVerify;
                for (int b = 1; b <= kBooks; ++b)
                    QVERIFY2(admin.grantBook(kFirstUser + u, b, all, &e), qPrintable(e));
                QVERIFY2(admin.grantForm(kFirstUser + u, all, &e), qPrintable(e));
            }
            QVERIFY2(admin.setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOn), &e),
                     qPrintable(e));
        }

        const QString secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY2(writeSessionSecret(secret, &e), qPrintable(e));
        QzServerd servers[2];
        for (int i = 0; i < 2; ++i)
            QVERIFY2(servers[i].start(address, secret, m_dir.filePath(QStringLiteral("qzserverd-%1.log").arg(i)), &e,
                                      {{QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("8")}}),
                     qPrintable(e));

        // A failed check returns from the function at once. Destroying a QProcess kills its
        // process, and as the workers are declared after the servers, they go first.
        std::vector<std::unique_ptr<QProcess>> workers;
        // Logged so that a failing run's random choices can be repeated. Worker u uses seed + u,
        // which gives each its own sequence.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo() << "seed" << seed;
        for (int u = 0; u < kWorkers; ++u) {
            auto p = std::make_unique<QProcess>();
            // Error output is passed through so that a worker's log-in failure shows up in the
            // test's own output.
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            // Even workers get the first server as URL_A and odd ones the second, so the log-ins
            // do not all begin on the same instance.
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hammer-worker"), servers[u % 2].url(), servers[(u + 1) % 2].url(),
                      QString::number(kFirstUser + u), QString::number(seed + quint32(u)),
                      m_dir.filePath(QStringLiteral("worker-%1.json").arg(u))});
            workers.push_back(std::move(p));
        }
        // The workers run side by side, so waiting for them in turn costs about as long as the
        // slowest one. Each wait is limited to 68 seconds.
        for (auto &p : workers) {
            QVERIFY(p->waitForFinished(kRunMs + 60000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        // The servers are stopped before the database is examined, so nothing they do can alter it
        // between the checks.
        for (auto &s : servers)
            QCOMPARE(s.stop(), 0);

        // What the workers say they did.
        int ops = 0, reads = 0, transportErrors = 0;
        QMap<QString, int> tried, succeeded, refusals;
        // A count and not a set, because the same operator may make the same change to a key
        // twice, and the history must then hold it twice.
        QMap<QString, int> claimed; // "op|book|key|user|days" of every success
        QMap<QPair<int, int>, QList<int>> versionsUsed; // key -> the version each successful change was sent with
        for (int u = 0; u < kWorkers; ++u) {
            QFile f(m_dir.filePath(QStringLiteral("worker-%1.json").arg(u)));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            ops += o.value(QStringLiteral("ops")).toInt();
            reads += o.value(QStringLiteral("reads")).toInt();
            transportErrors += o.value(QStringLiteral("transportErrors")).toInt();
            for (const char *part : {"tried", "succeeded", "refusals"}) {
                // Picks the total that belongs to this part of the report, so one loop adds up all
                // three maps.
                QMap<QString, int> &sum = !std::strcmp(part, "tried") ? tried : !std::strcmp(part, "succeeded") ? succeeded : refusals;
                const QJsonObject m = o.value(QLatin1String(part)).toObject();
                for (auto it = m.begin(); it != m.end(); ++it)
                    sum[it.key()] += it.value().toInt();
            }
            for (const QJsonValue v : o.value(QStringLiteral("done")).toArray()) {
                const QJsonObject d = v.toObject();
                // An ADD is left out because it was sent with no version. The key's sequence
                // starts with the first change after it.
                if (d.value(QStringLiteral("op")).toString() != QStringLiteral("ADD"))
                    versionsUsed[{d.value(QStringLiteral("book")).toInt(), d.value(QStringLiteral("bh")).toInt()}]
                        << d.value(QStringLiteral("version")).toInt();
                // An edit of key 17 in account set 2 by user 103 to 250 days becomes
                // "EDIT|2|17|103|250". The history callback below must build its text in exactly
                // the same form.
                ++claimed[QStringLiteral("%1|%2|%3|%4|%5")
                              .arg(d.value(QStringLiteral("op")).toString())
                              .arg(d.value(QStringLiteral("book")).toInt())
                              .arg(d.value(QStringLiteral("bh")).toInt())
                              .arg(kFirstUser + u)
                              .arg(d.value(QStringLiteral("days")).toInt())];
            }
        }
        int successes = 0, refused = 0;
        for (int n : std::as_const(succeeded))
            successes += n;
        for (int n : std::as_const(refusals))
            refused += n;
        qInfo().noquote() << QStringLiteral("%1 workers, 2 servers: %2 changing calls (%3 reads), %4 succeeded, %5 refused, "
                                            "%6 transport errors")
                                 .arg(kWorkers)
                                 .arg(ops)
                                 .arg(reads)
                                 .arg(successes)
                                 .arg(refused)
                                 .arg(transportErrors);
        for (const QString &op : kChanges)
            qInfo().noquote() << QStringLiteral("  %1: %2 tried, %3 succeeded").arg(op).arg(tried.value(op)).arg(succeeded.value(op));
        for (auto it = refusals.begin(); it != refusals.end(); ++it)
            qInfo().noquote() << QStringLiteral("  refused %1x: %2").arg(it.value()).arg(it.key());
        // Without this, a run in which nothing happened would satisfy the equalities that follow.
        QVERIFY(ops > 0);
        QCOMPARE(transportErrors, 0);
        // Holds only because transport errors were just shown to be zero. Otherwise they would be
        // the difference.
        QCOMPARE(ops, successes + refused);
        // The run must have fought: changes succeeded and stale states were refused.
        for (const QString &op : kChanges)
            QVERIFY2(succeeded.value(op) > 0, qPrintable(op));
        QVERIFY(refused > 0);
        // Every refusal says why, in one of the rules' own texts.
        const QStringList known = {msg::Stale, msg::PendingChanged, msg::NotFound, msg::Duplicate,
                                   msg::OnlyModifierUndoes,
                                   msg::NotPending,
                                   msg::DeletedNoEdit,
                                   msg::ModifiedNoDelete};
        for (auto it = refusals.begin(); it != refusals.end(); ++it)
            QVERIFY2(known.contains(it.key()), qPrintable(it.key()));
        // No success from a stale version: each change of a key was sent with the version the
        // one before left, so a key's changes carry 1, 2, 3, ... each exactly once.
        for (auto it = versionsUsed.begin(); it != versionsUsed.end(); ++it) {
            // The list was gathered worker by worker, not in order of time, hence the sort.
            // Versions 2, 1, 3 become 1, 2, 3 and pass. If two changes both started from version
            // 2, the list 1, 2, 2 fails at its third place, where 3 is expected.
            QList<int> sent = it.value();
            std::sort(sent.begin(), sent.end());
            for (int i = 0; i < sent.size(); ++i)
                QVERIFY2(sent[i] == i + 1, qPrintable(QStringLiteral("key %1/%2: versions %3").arg(it.key().first).arg(it.key().second).arg(
                                               [&] { QStringList t; for (int x : sent) t << QString::number(x); return t.join(','); }())));
        }

        // What the database says: the invariants, and the history holding every success and
        // nothing else.
        const QString conn = QStringLiteral("hammer-probe");
        QVERIFY2(TestDatabases::openConnection(conn, address, &e), qPrintable(e));
        // The checks below return from the function when they fail, and the guard closes the
        // connection on those paths too.
        const auto closeProbe = qScopeGuard([&] { TestDatabases::closeConnection(conn); });
        QMap<QString, int> recorded;
        SettingInvariants inv;
        for (int b = 1; b <= kBooks; ++b) {
            // The second argument of database() is false, so the connection opened above is used
            // as it is and Qt does not try to open it.
            const SettingInvariants one = checkSettingInvariants(
                QSqlDatabase::database(conn, false), b,
                [&](const QString &op, int bh, int user, const QJsonObject &, const QJsonObject &after) {
                    // Only ADD and EDIT write days, so only for them is the value taken from the
                    // row after the change.
                    const bool writesDays = op == QStringLiteral("ADD") || op == QStringLiteral("EDIT");
                    ++recorded[QStringLiteral("%1|%2|%3|%4|%5")
                                   .arg(op)
                                   .arg(b)
                                   .arg(bh)
                                   .arg(user)
                                   .arg(writesDays ? after.value(QStringLiteral("l_jzts")).toInt() : -1)];
                });
            QVERIFY2(one.problem.isEmpty(), qPrintable(QStringLiteral("account set %1: %2").arg(b).arg(one.problem)));
            inv.keys += one.keys;
            inv.historyRows += one.historyRows;
            inv.replayedKeys += one.replayedKeys;
            for (auto it = one.historyOps.begin(); it != one.historyOps.end(); ++it)
                inv.historyOps[it.key()] += it.value();
        }
        // Compares the count of each operation. The total checked next also exposes history rows
        // whose operation is not in kChanges.
        for (const QString &op : kChanges)
            QCOMPARE(inv.historyOps.value(op), succeeded.value(op));
        QCOMPARE(inv.historyRows, successes);
        // The strictest comparison: equal counts could still hide a change recorded under another
        // user, key or number of days, while here each entry must match with its number of
        // occurrences.
        QCOMPARE(recorded, claimed);
        // The two zeros are fixed text, and the line is reached only when the checks above have
        // passed. QString::arg fills both places marked %2 with the same value.
        qInfo().noquote() << QStringLiteral("invariants in %4 account sets: %1 keys left, %2 history rows = %2 successes, per "
                                            "operation equal; %3 keys replayed from history equal the table; 0 changes from a "
                                            "stale state; 0 identities with two live settings")
                                 .arg(inv.keys)
                                 .arg(inv.historyRows)
                                 .arg(inv.replayedKeys)
                                 .arg(kBooks);
        // The audit chain holds every change, in one unbroken line.
        qz::BusinessServer probe(address);
        // Opens the existing database directly, without going through a server process.
        QVERIFY2(probe.open(&e), qPrintable(e));
        qz::AuditVerdict verdict;
        // The return value tells whether the check could be carried out, and the verdict tells
        // what it found, so both are tested.
        QVERIFY2(probe.verifyAudit(nullptr, &verdict, &e), qPrintable(e));
        QVERIFY2(verdict.kind == qz::AuditVerdict::Whole, qPrintable(verdict.problem));
    }
};

int main(int argc, char **argv)
{
    // Decided before Qt Test sees the arguments, since it would reject the worker flag as an
    // unknown option.
    if (argc > 1 && std::strcmp(argv[1], "--hammer-worker") == 0) {
        QCoreApplication app(argc, argv);
        return runWorker(QCoreApplication::arguments());
    }
    // The application object must exist before the test runs, because the test asks it for the
    // program path used to start the workers.
    QCoreApplication app(argc, argv);
    TestHammer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hammer.moc"
