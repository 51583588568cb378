// SPDX-License-Identifier: MIT
// Operators acting on the same record at the same moment, on SQLite and on PostgreSQL: each
// worker thread holds its own BusinessServer, as separate application servers would.
#include "RaceFixture.h"
#include "SqlDialect.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qztest;
using qz::BusinessServer;

namespace {
// Rounds of each race() data row. A round works on a key of its own, since addKey() moves to the
// next identity, so a round never meets what an earlier one left behind.
constexpr int kRounds = 12;
}

// A fresh fixture database of the engine; PostgreSQL is skipped only where it is not installed.
#define FRESH(engine, ...)                                                                                       \
    do {                                                                                                          \
        if ((engine) == Engine::Postgres && !m_pg->skipReason().isEmpty())                                        \
            QSKIP(qPrintable(m_pg->skipReason()));                                                                \
        QVERIFY2((engine) != Engine::Postgres || m_pg->problem().isEmpty(), qPrintable(m_pg->problem()));         \
        QVERIFY(fresh(engine, ##__VA_ARGS__));                                                                    \
    } while (false)

// A test begins with FRESH, which creates a database and points m_address and m_main at it;
// simultaneousFirstOpen() makes its own instead. Changes go through m_main or through worker
// threads that open m_address themselves, and results are read back with plain SQL over the
// separate probe() connection, so what is checked is what was committed. After each data row
// cleanup() closes the probe and drops m_main, and the next FRESH moves m_serial on, so neither
// database nor probe names repeat.
class TestConcurrency : public QObject {
    Q_OBJECT

private:
    // Declared before the two TestDatabases, which are given its path, so the directory outlives
    // them on destruction.
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabases> m_sqlite;
    std::unique_ptr<TestDatabases> m_pg;
    // Raised for each new database and part of both the database name and the probe's connection
    // name: the first database is "c1" with "probe-1".
    int m_serial = 0;
    QString m_address;
    std::unique_ptr<BusinessServer> m_main;
    int m_next = 0; // next fixture identity

    // The engine travels through the data table as an int; the tests turn it back with
    // Engine(engine).
    void addEngineRows()
    {
        QTest::addColumn<int>("engine");
        QTest::newRow("sqlite") << int(Engine::Sqlite);
        QTest::newRow("postgresql") << int(Engine::Postgres);
    }

    TestDatabases &dbs(Engine e) { return e == Engine::Postgres ? *m_pg : *m_sqlite; }

    // A fresh database of the engine; QSKIPs PostgreSQL where it is not installed.
    bool fresh(Engine e, bool fixture = true)
    {
        // Leaves m_address, m_main and m_next set for a new database, or returns false after
        // printing the reason. The parameter fixture decides whether books, funds, agents and
        // users are filled in after the schema is set up.
        QString error;
        // The serial moves on before the result is known, so the name of a failed attempt is not
        // used again.
        m_address = dbs(e).create(QStringLiteral("c%1").arg(++m_serial), &error);
        if (m_address.isEmpty()) {
            qWarning() << error;
            return false;
        }
        m_main = std::make_unique<BusinessServer>(m_address);
        if (!m_main->initialize(false, &error) || (fixture && !fillFixture(*m_main, &error))) {
            qWarning() << error;
            return false;
        }
        // The new database holds no keys, so identity 0 is free again.
        m_next = 0;
        return true;
    }

    // Runs a method on m_main in the test's own thread. Negative results are printed as warnings
    // but still returned, and a given error is overwritten on success too, so it never keeps the
    // text of an earlier call.
    int call(int user, const QString &method, const QString &param, QString *error = nullptr)
    {
        QString e;
        const int rc = m_main->call(user, method, param, nullptr, &e);
        if (rc < 0)
            qWarning() << method << e;
        if (error)
            *error = e;
        return rc;
    }

    // Adds the next unused identity as Maker. A positive result is the new key's number (l_bh),
    // which the other helpers take as bh; a negative one is the refusal. m_next moves on either
    // way.
    int addKey(int days = 5)
    {
        const Identity id = identity(m_next++);
        return call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type, days));
    }

    // Adds a key as Maker and approves it as Checker, which leaves the single live row "0:1:5:11".
    // The version is read after the add, because the verification must carry the current one.
    // Returns -1 when either step fails, so callers test for bh > 0.
    int verifiedKey()
    {
        const int bh = addKey();
        if (bh <= 0 || call(Checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, versionOf(bh))) < 0)
            return -1;
        return bh;
    }

    // "l_pending:state:days" of each row of the key, and its history count.
    QStringList rows(int bh)
    {
        // Each entry has four parts, l_pending, state, l_jzts and vc_fhr: "0:1:5:11" is a live row
        // in state 1 with 5 days and vc_fhr 11, and "1:3:20:" is a pending row whose vc_fhr is
        // empty. Ordering by l_pending puts the live row first, which the expected lists rely on.
        // A failed query is printed and gives an empty list, just as a key without rows does.
        QStringList out;
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT l_pending, state, l_jzts, vc_fhr FROM tajzsz WHERE l_ztbh = 1 AND l_bh = ? "
                                 "ORDER BY l_pending"));
        q.addBindValue(bh);
        if (!q.exec())
            qWarning() << q.lastError().text();
        while (q.next())
            out << QStringLiteral("%1:%2:%3:%4")
                       .arg(q.value(0).toInt())
                       .arg(q.value(1).toInt())
                       .arg(q.value(2).toInt())
                       .arg(q.value(3).toString());
        return out;
    }

    // The highest version over the live and the pending row of a key in account set 1. MAX without
    // matching rows still yields one row holding NULL, so an unknown key gives 0; -1 means the
    // query itself failed.
    int versionOf(int bh)
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT MAX(l_version) FROM tajzsz WHERE l_ztbh = 1 AND l_bh = ?"));
        q.addBindValue(bh);
        q.exec();
        return q.next() ? q.value(0).toInt() : -1;
    }

    // Counts the history rows of one key in account set 1: 0 when it has none, -1 when the query
    // failed.
    int historyOf(int bh)
    {
        QSqlQuery q(probe());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history WHERE l_ztbh = 1 AND l_bh = ?"));
        q.addBindValue(bh);
        q.exec();
        return q.next() ? q.value(0).toInt() : -1;
    }

    // First column of the first row as a number, or -1 when there is none. It runs whatever SQL it
    // is given, and lostConnectionIsReopened() uses it for a statement with a side effect.
    int count(const QString &sql)
    {
        QSqlQuery q(probe());
        if (!q.exec(sql))
            qWarning() << q.lastError().text();
        return q.next() ? q.value(0).toInt() : -1;
    }

    QString probeName() const { return QStringLiteral("probe-%1").arg(m_serial); }

    // Opened at first use, on the m_address of that moment, and then found again by name. The name
    // depends on m_serial alone, so the connection has to be closed while m_serial still has its
    // value, as cleanup() does.
    QSqlDatabase probe()
    {
        if (!QSqlDatabase::contains(probeName())) {
            QString e;
            if (!TestDatabases::openConnection(probeName(), m_address, &e))
                qWarning() << "probe" << e;
        }
        // The false asks Qt not to open the connection here; opening is left to openConnection()
        // above.
        return QSqlDatabase::database(probeName(), false);
    }

    // Exactly one of two outcomes succeeded; returns its index, -1 when not so.
    static int oneWinner(const std::vector<Outcome> &o)
    {
        // The comparison is true when both succeeded or both failed, and either breaks the rule.
        // Zero counts as success because a change such as TAJZSZ_Edit returns 0; results of 3 and
        // -5 would give 0, 3 and 0 would give -1.
        if (o.size() != 2 || (o[0].rc >= 0) == (o[1].rc >= 0))
            return -1;
        return o[0].rc >= 0 ? 0 : 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the first BusinessServer is made, so the fixture servers and the worker
        // threads all run with the same value.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_sqlite = std::make_unique<TestDatabases>(Engine::Sqlite, m_dir.path());
        // Without a cluster named by the environment the test makes none of its own.
        if (!qEnvironmentVariableIsSet("QZ_TEST_DB_URL") && !qEnvironmentVariableIsSet("QZ_TEST_PG_STATE"))
            qFatal("QZ_TEST_PG_STATE or QZ_TEST_DB_URL must name the PostgreSQL test cluster");
        // A missing or failing PostgreSQL is not reported here but through skipReason() and
        // problem(), which the tests ask for themselves, so the SQLite rows still run.
        m_pg = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
    }

    // Qt Test calls this after every data row, also after a failed or skipped one. probeName()
    // still names the last database's probe here; after the next FRESH it would name another, and
    // this one would stay open.
    void cleanup()
    {
        TestDatabases::closeConnection(probeName());
        m_main.reset();
    }

    // Both sets are released while m_dir still exists.
    void cleanupTestCase()
    {
        m_pg.reset();
        m_sqlite.reset();
    }

    // Two engines times six kinds make twelve rows. The kind text selects the branch in race(),
    // once to build the tasks and once to check the result; the last kind is the else of both
    // chains, so a new kind needs a branch of its own in each.
    void race_data()
    {
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("kind");
        for (const Engine e : {Engine::Sqlite, Engine::Postgres})
            for (const char *kind : {"two verifiers", "verify against undo", "edit against verify",
                                     "delete against edit", "two makers on a pending row",
                                     "batch verify against an edit of the pending row"})
                QTest::addRow("%s %s", qPrintable(engineName(e)), kind) << int(e) << QString::fromLatin1(kind);
    }

    // Both operators act on one key at once: exactly one succeeds, the other is refused with
    // the message that fits what the first did, and the key holds the winner's change alone.
    void race()
    {
        QFETCH(int, engine);
        QFETCH(QString, kind);
        FRESH(Engine(engine));
        // Made after FRESH because the workers open m_address as they start. Both keep their
        // connection through all rounds, and the destructor releases and joins them also when a
        // failing check returns early.
        Racers racers(m_address, 2);
        int firstWins = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Both operators loaded the key at the same version v.
            std::vector<Racers::Task> tasks;
            // Each branch prepares a key in the state its race needs, reads its version once and
            // gives that same v to both tasks. A task's position is also its position in the
            // outcomes: winner 0 means that the first task listed succeeded.
            int bh = 0;
            if (kind == QLatin1String("two verifiers")) {
                bh = addKey();
                const int v = versionOf(bh);
                tasks = {Racers::call(Checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, v)),
                         Racers::call(Checker2, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, v))};
            } else if (kind == QLatin1String("verify against undo")) {
                // The key has only its pending row from the add, so a successful undo leaves no
                // row at all.
                bh = addKey();
                const int v = versionOf(bh);
                tasks = {Racers::call(Checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, v)),
                         Racers::call(Maker, QStringLiteral("TAJZSZ_Undo"), itemsParam(1, bh, v))};
            } else if (kind == QLatin1String("edit against verify")) {
                bh = verifiedKey();
                QVERIFY(bh > 0);
                // Leaves the live row at 5 days and a pending modification at 9, and raises the
                // version, which is why v is read only afterwards. The XGBZ value follows the
                // state of the row acted on: 1 for the approved row here, 3 for the pending
                // modification in the race, 2 for a pending add in later branches.
                QCOMPARE(call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 1, 9, versionOf(bh))), 0);
                const int v = versionOf(bh);
                // The checker's parameter repeats the 9 days they saw, while the maker moves the
                // same pending row to 20.
                tasks = {Racers::call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 3, 20, v)),
                         Racers::call(Checker, QStringLiteral("TAJZSZ_Verify"), saveParam(1, bh, 3, 9, v))};
            } else if (kind == QLatin1String("delete against edit")) {
                bh = verifiedKey();
                QVERIFY(bh > 0);
                const int v = versionOf(bh);
                tasks = {Racers::call(Maker, QStringLiteral("TAJZSZ_Del"), itemsParam(1, bh, v)),
                         Racers::call(Maker2, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 1, 7, v))};
            } else if (kind == QLatin1String("two makers on a pending row")) {
                bh = addKey();
                const int v = versionOf(bh);
                tasks = {Racers::call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 2, 30, v)),
                         Racers::call(Maker2, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 2, 40, v))};
            } else {
                bh = addKey();
                const int v = versionOf(bh);
                tasks = {Racers::call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 2, 999, v)),
                         Racers::call(Checker, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, v))};
            }
            QVERIFY(bh > 0);
            // Taken after the preparation, so the difference checked at the end of the round comes
            // from the race alone.
            const int historyBefore = historyOf(bh);
            const std::vector<Outcome> o = racers.race(tasks);
            const int winner = oneWinner(o);
            QVERIFY2(winner >= 0, qPrintable(QStringLiteral("round %1: rc %2 (%3) and %4 (%5)")
                                                 .arg(round)
                                                 .arg(o[0].rc)
                                                 .arg(o[0].error)
                                                 .arg(o[1].rc)
                                                 .arg(o[1].error)));
            // Adds 1 only when the first task won. The split is reported and not checked, since
            // either order is right.
            firstWins += winner == 0;
            // With two outcomes, 1 - winner is the index of the loser.
            const QString refusal = o[1 - winner].error;
            const QStringList now = rows(bh);
            if (kind == QLatin1String("two verifiers")) {
                QCOMPARE(refusal, msg::Stale);
                // The last part tells who approved: "0:1:5:11" if Checker won, "0:1:5:16" if
                // Checker2 did.
                QCOMPARE(now, QStringList{QStringLiteral("0:1:5:%1").arg(winner == 0 ? Checker : Checker2)});
            } else if (kind == QLatin1String("verify against undo")) {
                // After a verification the key still exists at a newer version, so the undo is
                // stale; after an undo nothing is left for the verification to find.
                QCOMPARE(refusal, winner == 0 ? msg::Stale : msg::NotFound);
                QCOMPARE(now, winner == 0 ? QStringList{QStringLiteral("0:1:5:%1").arg(Checker)} : QStringList());
            } else if (kind == QLatin1String("edit against verify")) {
                QCOMPARE(refusal, winner == 0 ? msg::PendingChanged : msg::Stale);
                // If the edit wins, the live row keeps its 5 days and the pending one holds 20. If
                // the verification wins, the pending 9 has replaced the live 5 and one row
                // remains.
                const QStringList expected = winner == 0
                    ? QStringList{QStringLiteral("0:1:5:%1").arg(Checker), QStringLiteral("1:3:20:")}
                    : QStringList{QStringLiteral("0:1:9:%1").arg(Checker)};
                QCOMPARE(now, expected);
            } else if (kind == QLatin1String("delete against edit")) {
                // After the edit the key has a pending modification, and the refusal says so.
                QCOMPARE(refusal, winner == 0 ? msg::Stale : msg::ModifiedNoDelete);
                // A winning delete turns the live row itself into a pending one in state 4,
                // keeping its 5 days and its approver. A winning edit leaves the live row alone
                // and adds a pending one with 7 days.
                const QStringList expected = winner == 0 ? QStringList{QStringLiteral("1:4:5:%1").arg(Checker)}
                                                         : QStringList{QStringLiteral("0:1:5:%1").arg(Checker),
                                                                       QStringLiteral("1:3:7:")};
                QCOMPARE(now, expected);
            } else if (kind == QLatin1String("two makers on a pending row")) {
                // No lost update: the loser's view was taken before the winner's change.
                QCOMPARE(refusal, msg::Stale);
                QCOMPARE(now, QStringList{QStringLiteral("1:2:%1:").arg(winner == 0 ? 30 : 40)});
            } else {
                // The checker approves the 5 they saw, or nothing: never the maker's 999.
                QCOMPARE(refusal, winner == 0 ? msg::PendingChanged : msg::Stale);
                QCOMPARE(now, winner == 0 ? QStringList{QStringLiteral("1:2:999:")}
                                          : QStringList{QStringLiteral("0:1:5:%1").arg(Checker)});
            }
            // One history row: the winner's; the refusal wrote nothing.
            QCOMPARE(historyOf(bh), historyBefore + 1);
        }
        qInfo() << kind << "first operator won" << firstWins << "of" << kRounds;
    }

    void addsDrawUniqueNumbers_data() { addEngineRows(); }

    // Concurrent adds of different settings each get a number of their own; concurrent adds of
    // the same setting leave exactly one.
    void addsDrawUniqueNumbers()
    {
        QFETCH(int, engine);
        FRESH(Engine(engine));
        constexpr int kWorkers = 6, kEach = 15;
        Racers racers(m_address, kWorkers);
        // Each worker appends only to its own list, so no lock is needed, and the end barrier in
        // race() makes the lists visible to this thread before they are read.
        std::vector<QList<int>> numbers(kWorkers);
        std::vector<Racers::Task> tasks;
        for (int w = 0; w < kWorkers; ++w) {
            tasks.push_back([w, &numbers](BusinessServer &s) {
                Outcome o;
                // Stops at the first refusal, so the outcome keeps that call's code and message
                // instead of those of a later add.
                for (int j = 0; j < kEach && o.rc >= 0; ++j) {
                    // Gives each worker its own block of identities: worker 0 takes 0 to 14,
                    // worker 1 takes 15 to 29, worker 5 takes 75 to 89. identity() repeats only
                    // after 4 * 10 * 5 = 200, so none of these adds is a duplicate.
                    const Identity id = identity(w * kEach + j);
                    o.rc = s.call(w % 2 ? Maker : Maker2, QStringLiteral("TAJZSZ_Add"),
                                  addParam(1, id.fund, id.agent, id.type), nullptr, &o.error);
                    numbers[size_t(w)] << o.rc;
                }
                return o;
            });
        }
        for (const Outcome &o : racers.race(tasks))
            QVERIFY2(o.rc > 0, qPrintable(o.error));
        // A number drawn twice would collapse in the set, so its size reaches 90 only if all are
        // different.
        QSet<int> all;
        for (const auto &list : numbers)
            for (int n : list)
                all << n;
        QCOMPARE(all.size(), kWorkers * kEach);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz")), kWorkers * kEach);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(DISTINCT l_bh) FROM tajzsz")), kWorkers * kEach);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history")), kWorkers * kEach);

        // Identities 0 to 89 are taken; the rounds below use 90 to 94, one each.
        m_next = kWorkers * kEach;
        for (int round = 0; round < 5; ++round) {
            const Identity id = identity(m_next++);
            // Six copies of one task, so that all workers add the very same setting.
            std::vector<Racers::Task> same(kWorkers, Racers::call(Maker, QStringLiteral("TAJZSZ_Add"),
                                                                  addParam(1, id.fund, id.agent, id.type)));
            int won = 0;
            for (const Outcome &o : racers.race(same)) {
                if (o.rc > 0)
                    ++won;
                else
                    QCOMPARE(o.error, msg::Duplicate);
            }
            QCOMPARE(won, 1);
        }
        // 90 different settings plus one from each of the five rounds: 95 rows.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz")), kWorkers * kEach + 5);
    }

    void simultaneousFirstOpen_data() { addEngineRows(); }

    // Several servers initialising a new database at once build its schema exactly once.
    void simultaneousFirstOpen()
    {
        // Does without FRESH, which would initialise the schema before the servers could compete
        // for it, and so repeats its skip and problem checks.
        QFETCH(int, engine);
        const Engine e = Engine(engine);
        if (e == Engine::Postgres && !m_pg->skipReason().isEmpty())
            QSKIP(qPrintable(m_pg->skipReason()));
        QVERIFY2(e != Engine::Postgres || m_pg->problem().isEmpty(), qPrintable(m_pg->problem()));
        for (int round = 0; round < 3; ++round) {
            QString error;
            m_address = dbs(e).create(QStringLiteral("o%1_%2").arg(++m_serial).arg(round), &error);
            QVERIFY2(!m_address.isEmpty(), qPrintable(error));
            constexpr int kServers = 4;
            // Counts only the server threads; the test thread waits for them by joining. Each
            // server is constructed before the barrier, so initialize() is what runs at the same
            // time.
            std::barrier<> start(kServers);
            std::vector<QString> errors(kServers);
            // An int per server and not a bool: std::vector<bool> packs its elements into shared
            // storage, where writes from several threads would be a data race.
            std::vector<int> opened(kServers, 0);
            std::vector<std::thread> threads;
            for (int i = 0; i < kServers; ++i)
                threads.emplace_back([&, i] {
                    BusinessServer s(m_address);
                    start.arrive_and_wait();
                    opened[size_t(i)] = s.initialize(false, &errors[size_t(i)]);
                });
            // All threads are joined before the first check, because a failing QVERIFY2 returns
            // from the function, and destroying a thread that is still joinable ends the program.
            for (auto &t : threads)
                t.join();
            for (int i = 0; i < kServers; ++i)
                QVERIFY2(opened[size_t(i)], qPrintable(errors[size_t(i)]));
            // One row for each schema version. The total alone could hide a version recorded twice
            // beside one left out; together with the distinct count below it can't.
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM schema_version")), BusinessServer::schemaVersion());
            QCOMPARE(count(QStringLiteral("SELECT COUNT(DISTINCT version) FROM schema_version")),
                     BusinessServer::schemaVersion());
            // The probe still has the database open and must let go before the drop.
            TestDatabases::closeConnection(probeName());
            dbs(e).drop(m_address);
        }
    }

    void lockWaitIsBounded_data() { addEngineRows(); }

    // A call that cannot get the write lock ends with a clear error instead of waiting for good,
    // and changes nothing.
    void lockWaitIsBounded()
    {
        QFETCH(int, engine);
        // Set only while FRESH creates m_main, which keeps the short timeout afterwards; the probe
        // and later tests are opened without the variable.
        qputenv("QZ_DB_LOCK_TIMEOUT_MS", "400");
        // Covers the returns hidden in FRESH, on a skip or a failure. Once FRESH has passed, the
        // guard is dismissed and the variable removed directly.
        auto restore = qScopeGuard([] { qunsetenv("QZ_DB_LOCK_TIMEOUT_MS"); });
        FRESH(Engine(engine));
        restore.dismiss();
        qunsetenv("QZ_DB_LOCK_TIMEOUT_MS");
        QSqlQuery hold(probe());
        if (Engine(engine) == Engine::Postgres) {
            QVERIFY(hold.exec(QStringLiteral("BEGIN")));
            // An advisory lock of transaction scope: it stays held until the ROLLBACK below and
            // keeps writers out without locking any table.
            QVERIFY(hold.exec(QStringLiteral("SELECT pg_advisory_xact_lock(730105, 1)")));
        } else {
            // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would take none until the
            // first write, and the add below would go through.
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        QElapsedTimer t;
        t.start();
        QString error;
        const Identity id = identity(0);
        const int rc = m_main->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr,
                                    &error);
        QCOMPARE(rc, int(BusinessServer::DatabaseFailure));
        QCOMPARE(error, QStringLiteral("数据库正忙，请稍后重试"));
        // Far above the 400 ms timeout, so a slow machine passes and only a wait without a bound
        // fails.
        QVERIFY2(t.elapsed() < 10000, "the call waited far past its lock timeout");
        // Reading goes on meanwhile.
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_List"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>"),
                              nullptr, &error),
                 0);
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        // Counted only after the ROLLBACK, because the probe is the connection that held the lock.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz")), 0);
        // The same add now succeeds and draws number 1, so the refused one used up neither the
        // setting nor a number.
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr,
                              &error),
                 1);
    }

    // On PostgreSQL a change waits only for writers of what its rules read: its key, and
    // administration (which waits for every change under way); another key, of the same account
    // set or another, goes ahead.
    void writersOfOtherKeysDoNotWait()
    {
        qputenv("QZ_DB_LOCK_TIMEOUT_MS", "400");
        auto restore = qScopeGuard([] { qunsetenv("QZ_DB_LOCK_TIMEOUT_MS"); });
        FRESH(Engine::Postgres);
        restore.dismiss();
        qunsetenv("QZ_DB_LOCK_TIMEOUT_MS");
        QString error;
        using namespace qz::workflow;
        // The second account set gets a fund F1 so that identity(0), which is F1 with the general
        // agent and type 1, can be added there too. fillFixture() grants Maker account set 1 only,
        // hence the extra grant.
        QVERIFY2(m_main->addBook(2, QStringLiteral("乙账套"), 1, &error), qPrintable(error));
        QVERIFY2(m_main->addFund(2, QStringLiteral("F1"), QStringLiteral("分级1"), &error), qPrintable(error));
        QVERIFY2(m_main->grantBook(Maker, 2, RightMaintain | RightDelete, &error), qPrintable(error));
        const Identity id = identity(0), other = identity(1);
        const int held = m_main->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr, &error);
        QVERIFY2(held > 0, qPrintable(error));
        const int free = m_main->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(2, id.fund, id.agent, id.type), nullptr, &error);
        QVERIFY2(free > 0, qPrintable(error));

        // Another server's change of key (1, held), under way: the locks it holds.
        const auto lockNumber = [](const QString &name) {
            // 64-bit FNV-1a over the UTF-8 bytes of the name. It has to give the number the server
            // computes for the same key; otherwise the lock below would hold back nobody and the
            // edit expected to fail would succeed.
            quint64 h = 14695981039346656037ull;
            for (const char c : name.toUtf8()) {
                // The cast keeps a byte above 127 from being sign-extended into the upper bits of
                // the hash where char is signed.
                h ^= quint8(c);
                h *= 1099511628211ull;
            }
            // PostgreSQL's one-argument advisory lock takes a signed 64-bit number, so the same
            // bits are passed on as qint64.
            return qint64(h);
        };
        QSqlQuery hold(probe());
        QVERIFY(hold.exec(QStringLiteral("BEGIN")));
        // Shared, as for a change under way: other changes can go ahead beside it, while
        // setParam() below has to wait for it.
        QVERIFY(hold.exec(QStringLiteral("SELECT pg_advisory_xact_lock_shared(730105, 1)")));
        // Exclusive, for this one key: with held = 1 the hashed name is "key:1:1".
        QVERIFY(hold.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(lockNumber(QStringLiteral("key:1:%1").arg(held)))));

        QElapsedTimer t;
        t.start();
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(2, free, StateNew, 7, 1), nullptr, &error), 0);
        QVERIFY2(m_main->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, other.fund, other.agent, other.type), nullptr, &error) > 0,
                 qPrintable(error));
        // Less than the 400 ms timeout, so neither call can have waited out a lock before
        // succeeding.
        QVERIFY2(t.elapsed() < 350, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, held, StateNew, 7, 1), nullptr, &error),
                 int(BusinessServer::DatabaseFailure));
        QCOMPARE(error, QStringLiteral("数据库正忙，请稍后重试"));
        // The workflow setting changes only once no change is under way.
        QVERIFY(!m_main->setParam(WorkflowParam, QString::number(WorkflowOff), &error));
        QCOMPARE(error, QStringLiteral("数据库正忙，请稍后重试"));
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        // Still version 1: the refused edit left the key as it was, and the same call succeeds
        // once the locks are gone.
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_Edit"), saveParam(1, held, StateNew, 7, 1), nullptr, &error), 0);
        QVERIFY2(m_main->setParam(WorkflowParam, QString::number(WorkflowOff), &error), qPrintable(error));
    }

    void failedLoginsAreShared_data() { addEngineRows(); }

    // The slow-down after failed log-ins is the same whichever server instance is asked.
    void failedLoginsAreShared()
    {
        QFETCH(int, engine);
        FRESH(Engine(engine));
        // A second server on the same database. What one instance records is asked of the other,
        // so a count kept only in memory would fail here.
        BusinessServer other(m_address);
        QString e;
        QVERIFY2(other.open(&e), qPrintable(e));
        BusinessServer &a = *m_main;
        constexpr int kBase = 300, kMax = 1000;

        // An attempt claims nothing: a second one at once goes ahead too (the HTTP layer takes an
        // instance's attempts of one user in turn).
        QCOMPARE(a.beginLoginAttempt(Maker, kBase, &e), 0);
        QCOMPARE(other.beginLoginAttempt(Maker, kBase, &e), 0);
        QCOMPARE(a.recordFailedLogin(Maker, kBase, kMax, &e), qint64(kBase));
        // The rest of the 300 ms, not the full wait, since time has passed since the failure;
        // hence a range and not an exact value.
        const qint64 wait = other.failedLoginDelay(Maker, &e);
        QVERIFY2(wait > 0 && wait <= kBase, qPrintable(QString::number(wait)));
        QVERIFY(other.beginLoginAttempt(Maker, kBase, &e) > 0);
        QElapsedTimer waited;
        waited.start();
        // Starts above zero so that the loop asks at least once. It ends when an attempt may go
        // ahead or after 5 seconds; a negative answer ends it too and then fails the comparison
        // with 0.
        qint64 left = 1;
        while (left > 0 && waited.elapsed() < 5000) {
            QTest::qWait(50);
            left = other.beginLoginAttempt(Maker, kBase, &e);
        }
        QCOMPARE(left, qint64(0));
        // The second failure in a row doubles the wait, 300 to 600 ms, although the first was
        // recorded by the other instance.
        QCOMPARE(other.recordFailedLogin(Maker, kBase, kMax, &e), qint64(2 * kBase));
        QVERIFY(a.failedLoginDelay(Maker, &e) > kBase);
        // Doubling per failure in a row, up to the greatest wait.
        QCOMPARE(a.recordFailedLogin(Maker, kBase, kMax, &e), qint64(kMax));
        // Doubling would give 1200 for the third failure and 2400 for the fourth; both are cut to
        // kMax, 1000.
        QCOMPARE(a.recordFailedLogin(Maker, kBase, kMax, &e), qint64(kMax));
        // A successful log-in forgets them everywhere.
        QVERIFY(a.clearFailedLogins(Maker, &e));
        QCOMPARE(other.failedLoginDelay(Maker, &e), qint64(0));
        // An attempt that could not be checked leaves nothing to undo.
        QCOMPARE(other.beginLoginAttempt(Maker, kBase, &e), qint64(0));
        QVERIFY(other.cancelLoginAttempt(Maker, &e));
        QCOMPARE(a.beginLoginAttempt(Maker, kBase, &e), qint64(0));

        // Attempts at the same moment on several servers: all go ahead, and after a failure all
        // are told to wait.
        Racers racers(m_address, 4);
        // Uses Checker, who has no failures so far. Here rc carries the wait in milliseconds: 0
        // means go ahead and a positive value means wait, unlike the results of call().
        const std::vector<Racers::Task> tasks(4, [](BusinessServer &s) {
            Outcome o;
            o.rc = int(s.beginLoginAttempt(Checker, kBase, &o.error));
            return o;
        });
        for (int round = 0; round < 3; ++round) {
            for (const Outcome &o : racers.race(tasks))
                QCOMPARE(o.rc, 0);
            QCOMPARE(a.recordFailedLogin(Checker, kBase, kMax, &e), qint64(kBase));
            for (const Outcome &o : racers.race(tasks))
                QVERIFY2(o.rc > 0, qPrintable(o.error));
            // Without this the next round's failure would be the second in a row and give 600
            // instead of kBase.
            QVERIFY(a.clearFailedLogins(Checker, &e));
        }
    }

    // PostgreSQL's answers are recognised by their SQLSTATE through Qt's driver: a serialisation
    // failure is one to run again.
    void serialisationFailureIsRetryable()
    {
        FRESH(Engine::Postgres);
        // Makes sure the row exists, so that both UPDATE statements below hit it and conflict.
        QVERIFY(m_main->setParam(QStringLiteral("QZ_ARGON2_MEMORY_KIB"), QStringLiteral("19456"), nullptr));
        const QString second = probeName() + QStringLiteral("-b");
        QString e;
        QVERIFY2(TestDatabases::openConnection(second, m_address, &e), qPrintable(e));
        {
            // The block ends the queries on the second connection before it is closed; Qt wants no
            // query left in use when a connection is removed.
            QSqlQuery a(probe());
            QSqlQuery b(QSqlDatabase::database(second, false));
            QVERIFY(a.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")));
            // REPEATABLE READ takes its snapshot at the first query, not at BEGIN. Without this
            // read the snapshot would come after b's change and there would be no conflict.
            QVERIFY(a.exec(QStringLiteral("SELECT vc_value FROM qz_sysparam")));
            // Runs outside a transaction and so commits at once; a's update then meets a row
            // changed since its snapshot and is refused, not made to wait.
            QVERIFY(b.exec(QStringLiteral("UPDATE qz_sysparam SET vc_value = '20000' WHERE vc_name = 'QZ_ARGON2_MEMORY_KIB'")));
            QVERIFY(!a.exec(QStringLiteral("UPDATE qz_sysparam SET vc_value = '30000' WHERE vc_name = 'QZ_ARGON2_MEMORY_KIB'")));
            const qz::PostgresDialect dialect;
            QCOMPARE(a.lastError().nativeErrorCode(), QStringLiteral("40001"));
            QVERIFY(dialect.isRetryable(a.lastError()));
            // Busy and retryable are kept apart: a lock timeout is reported to the user, as in
            // lockWaitIsBounded(), while this failure calls for another run.
            QVERIFY(!dialect.isBusy(a.lastError()));
            // The failed statement has aborted the transaction, and the connection accepts nothing
            // else until it is rolled back.
            a.exec(QStringLiteral("ROLLBACK"));
        }
        TestDatabases::closeConnection(second);
    }

    // A connection the database dropped is opened again, and the call that met it runs once.
    void lostConnectionIsReopened()
    {
        FRESH(Engine::Postgres);
        // Ends every other session on this database and counts them. The probe running it is left
        // out by its own pid, so the count of at least 1 shows that the server's connection was
        // hit.
        const QString kill = QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                            "WHERE datname = current_database() AND pid <> pg_backend_pid()");
        QVERIFY(count(kill) >= 1);
        QString e;
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_List"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>"),
                              nullptr, &e),
                 0);
        QVERIFY2(e.isEmpty(), qPrintable(e));
        // Ends the connection that the list call has just reopened, so that the add, a writing
        // call, meets a lost connection as well.
        QVERIFY(count(kill) >= 1);
        const Identity id = identity(0);
        QCOMPARE(m_main->call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr, &e),
                 1);
        // One row here and one in the history: the add was not carried out twice on its way
        // through the reopened connection.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz")), 1);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history")), 1);
    }

    // The history stays append-only on PostgreSQL too, for the owner of the tables as well.
    void historyIsAppendOnly()
    {
        FRESH(Engine::Postgres);
        // The table needs a row: on an empty one DELETE and UPDATE would touch nothing, and a rule
        // enforced per row would not act.
        QVERIFY(addKey() > 0);
        QSqlQuery q(probe());
        QVERIFY(!q.exec(QStringLiteral("DELETE FROM tajzsz_history")));
        QVERIFY(!q.exec(QStringLiteral("UPDATE tajzsz_history SET l_user = 0")));
        // Tried apart from DELETE because TRUNCATE does not fire row-level or DELETE triggers in
        // PostgreSQL.
        QVERIFY(!q.exec(QStringLiteral("TRUNCATE tajzsz_history")));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history")), 1);
    }
};

// Runs the tests under a QCoreApplication, without a display; the event loop is needed by
// QTest::qWait().
QTEST_GUILESS_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
