// SPDX-License-Identifier: MIT
// A primary with a synchronous standby (scripts/pg-test-cluster.sh start-pair) under two
// qzserverd that know both through one address with two hosts. Clients of both servers edit
// and verify settings of two account sets without pause; the primary is killed (kill -9 of its
// postmaster and its processes) and the standby promoted with pg_ctl promote. While no primary
// answers every call is refused with the system's own text and /healthz answers 503; within
// 5 s of the promotion both servers serve again without a restart; every step a client was
// told was done is in the new primary, and the rules' invariants hold there.
#include "RaceFixture.h"
#include "RemoteTransport.h"
#include "Recordset.h"
#include "RowsetXml.h"
#include "ServerCalls.h"
#include "SettingInvariants.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace qztest;

namespace {

constexpr int kClients = 4;
constexpr int kFirstUser = 201;
constexpr int kBooks = 2;
const QString kPassword = qztest::userPassword();

struct Step {
    QString op; // EDIT or VERIFY
    int days;
};

// One call as the client made it, for the account of a failure.
struct Attempt {
    qint64 at;              // ms on the test's clock when it began
    Step step;              // what it was, as the client kept it
    int version;            // the version it went with
    qsizetype acknowledged; // steps acknowledged before it
    QString refusal;        // empty when it was acknowledged
};

// One client's run: its own key, edited and verified in turn.
struct Client {
    int user = 0;
    int book = 0;
    int bh = 0;
    QList<Step> acknowledged;
    QList<Attempt> attempts;
    QStringList refusals;          // texts of the calls refused
    std::atomic<qint64> firstSuccessAfter{-1}; // ms after this round's promotion
    qint64 slowestServe = -1;                  // the longest of them over the rounds
    int successesInOutage = 0;     // calls begun while no primary answered that still succeeded
    int unavailableInOutage = 0;   // and those refused for it
    int failures = 0;
};

struct KeySeen {
    int state = 0;
    int version = 0;
    int days = 0; // of the row a verification would verify
    bool ok = false;
};

KeySeen readKey(RemoteTransport &t, int book, int bh)
{
    QString xml, e;
    KeySeen k;
    if (t.call(QStringLiteral("TAJZSZ_Item"),
               QStringLiteral("<Params FundID=\"%1\" ItemID=\"%2\" Verify=\"1\" Action=\"View\"/>").arg(book).arg(bh), &xml, &e)
        < 0)
        return k;
    const RecordsetPtr rs = ReadRowsetXml(xml);
    if (!rs || rs->recordCount() == 0)
        return k;
    const int last = rs->recordCount() - 1; // the pending row follows the verified one
    k.state = rs->valueAt(last, rs->fieldIndex(QStringLiteral("state"))).toInt();
    k.version = rs->valueAt(last, rs->fieldIndex(QStringLiteral("L_VERSION"))).toInt();
    k.days = rs->valueAt(last, rs->fieldIndex(QStringLiteral("L_JZTS"))).toInt();
    k.ok = true;
    return k;
}

int healthStatus(const QString &url)
{
    httplib::Client cli(url.toStdString());
    cli.set_connection_timeout(2);
    cli.set_read_timeout(3);
    const auto r = cli.Get("/healthz");
    return r ? r->status : -1;
}

bool cluster(const QString &command, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {qEnvironmentVariable("QZ_TEST_PG_SCRIPT"), command, qEnvironmentVariable("QZ_TEST_PG_STATE")});
    const bool done = p.waitForFinished(120000);
    *output = QString::fromLocal8Bit(p.readAll());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The key's history after the last step found, beside the acknowledged steps and the calls
// around the one missing.
QString around(const Client &c, const QList<Step> &history, qsizetype missing, qsizetype lastFound)
{
    QStringList lines;
    lines << QStringLiteral("history on the new primary from row %1 of %2:")
                 .arg(std::max<qsizetype>(0, lastFound - 2) + 1)
                 .arg(history.size());
    for (qsizetype i = std::max<qsizetype>(0, lastFound - 2); i < std::min(history.size(), lastFound + 10);
         ++i)
        lines << QStringLiteral("  %1 %2 %3").arg(i + 1).arg(history[i].op).arg(history[i].days);
    lines << QStringLiteral("acknowledged:");
    for (qsizetype i = std::max<qsizetype>(0, missing - 3); i < std::min(c.acknowledged.size(), missing + 4);
         ++i)
        lines << QStringLiteral("  %1 %2 %3%4")
                     .arg(i + 1)
                     .arg(c.acknowledged[i].op)
                     .arg(c.acknowledged[i].days)
                     .arg(i == missing ? QStringLiteral("  <- not found") : QString());
    lines << QStringLiteral("calls (ms, step, version, acknowledged before, refusal):");
    // A run of calls refused alike is one line and a count.
    const Attempt *previous = nullptr;
    int alike = 0;
    const auto flush = [&] {
        if (alike > 0)
            lines << QStringLiteral("  ... %1 more refused alike, the last at %2 ms")
                         .arg(alike)
                         .arg(previous->at);
        alike = 0;
    };
    for (const Attempt &a : c.attempts) {
        if (a.acknowledged < missing - 2 || a.acknowledged > missing + 1) continue;
        if (previous && !a.refusal.isEmpty() && a.refusal == previous->refusal &&
            a.step.op == previous->step.op) {
            ++alike;
            previous = &a;
            continue;
        }
        flush();
        lines << QStringLiteral("  %1 %2 %3 v%4 %5 %6")
                     .arg(a.at)
                     .arg(a.step.op)
                     .arg(a.step.days)
                     .arg(a.version)
                     .arg(a.acknowledged)
                     .arg(a.refusal.isEmpty() ? QStringLiteral("ok") : a.refusal);
        previous = &a;
    }
    flush();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestPgFailover : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabases> m_pg;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_pg = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
        if (!m_pg->skipReason().isEmpty())
            QSKIP(qPrintable(m_pg->skipReason()));
        QVERIFY2(m_pg->problem().isEmpty(), qPrintable(m_pg->problem()));
    }

    void cleanupTestCase() { m_pg.reset(); }

    void syncWaitCancelled_data()
    {
        QTest::addColumn<bool>("byTimeout"); // else by a cancel from outside
        QTest::newRow("after the statement timeout") << true;
        QTest::newRow("cancelled") << false;
    }

    // The primary's commits wait for a standby that does not come. PostgreSQL's statement timeout
    // does not end that wait (it stops before the commit): the server cancels the commit after
    // its statement timeout itself, or someone else cancels it (pg_cancel_backend). PostgreSQL
    // has then committed on the primary and says so with a warning only: the change may be there
    // alone, so the client is told the outcome is unknown, the call is not run again, and the
    // warning goes to the server's log.
    void syncWaitCancelled()
    {
        QFETCH(bool, byTimeout);
        QString e;
        const QString address = m_pg->create(QStringLiteral("syncwait%1").arg(byTimeout), &e);
        QVERIFY2(!address.isEmpty(), qPrintable(e));
        {
            qz::BusinessServer admin(address);
            QVERIFY2(admin.initialize(false, &e) && fillFixture(admin, &e), qPrintable(e));
        }
        const QString secret = m_dir.filePath(QStringLiteral("syncwait.secret"));
        QVERIFY2(writeSessionSecret(secret, &e), qPrintable(e));
        QList<QPair<QString, QString>> env = {{QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("2")}};
        if (byTimeout)
            env.append({QStringLiteral("QZ_DB_STATEMENT_TIMEOUT_MS"), QStringLiteral("2000")});
        QzServerd server;
        QVERIFY2(server.start(address, secret, m_dir.filePath(QStringLiteral("syncwait-%1.log").arg(byTimeout)), &e, env),
                 qPrintable(e));
        RemoteTransport t(server.url());
        QVERIFY2(t.login(Maker, kPassword, &e) >= 0, qPrintable(e));

        // The primary, as a superuser: what it waits for, and its backends.
        const QString conn = QStringLiteral("syncwait-probe");
        QVERIFY2(TestDatabases::openConnection(conn, m_pg->adminUrl(), &e), qPrintable(e));
        const auto closeProbe = qScopeGuard([&] { TestDatabases::closeConnection(conn); });
        const auto sql = [&](const QString &text) {
            QSqlQuery q(QSqlDatabase::database(conn, false));
            if (!q.exec(text))
                qWarning().noquote() << text << q.lastError().text();
            return q.next() ? q.value(0).toString() : QString();
        };
        const auto standbyState = [&] {
            return sql(QStringLiteral("SELECT sync_state FROM pg_stat_replication WHERE application_name = 'qz_standby'"));
        };
        const auto waitForState = [&](const QString &state) {
            QElapsedTimer w;
            w.start();
            while (standbyState() != state && w.elapsed() < 10000)
                QThread::msleep(20);
            return standbyState() == state;
        };
        QCOMPARE(standbyState(), QStringLiteral("sync"));
        const QString names = sql(QStringLiteral("SHOW synchronous_standby_names"));
        QVERIFY(!names.isEmpty());
        bool waiting = true;
        const auto waitForStandbyAgain = [&] {
            if (!waiting)
                return true;
            waiting = false;
            sql(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '%1'").arg(names));
            sql(QStringLiteral("SELECT pg_reload_conf()"));
            return waitForState(QStringLiteral("sync"));
        };
        const auto restore = qScopeGuard([&] { waitForStandbyAgain(); });
        sql(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'qz_nobody'"));
        sql(QStringLiteral("SELECT pg_reload_conf()"));
        QVERIFY(waitForState(QStringLiteral("async")));

        const Identity id = identity(0);
        QString xml, error;
        int rc = 0;
        if (byTimeout) {
            rc = t.call(QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), &xml, &error);
        } else {
            std::atomic<bool> done{false};
            std::thread call([&] {
                rc = t.call(QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), &xml, &error);
                done = true;
            });
            // Every commit of the database that waits for the standby is cancelled, until the call is answered.
            QElapsedTimer w;
            w.start();
            int cancelled = 0;
            while (!done && w.elapsed() < 30000) {
                cancelled += sql(QStringLiteral("SELECT COUNT(pg_cancel_backend(pid)) FROM pg_stat_activity "
                                                "WHERE wait_event = 'SyncRep' AND datname = '%1'")
                                     .arg(address.section(QLatin1Char('/'), -1).section(QLatin1Char('?'), 0, 0)))
                                 .toInt();
                QThread::msleep(20);
            }
            if (!done)
                waitForStandbyAgain(); // lets the call finish
            call.join();
            QVERIFY(cancelled > 0);
        }
        QVERIFY2(rc < 0, qPrintable(QStringLiteral("acknowledged (%1) though the standby may not have it").arg(rc)));
        QVERIFY2(error == msg::DatabaseUnavailable, qPrintable(error + QLatin1Char('\n') + server.output()));
        // PostgreSQL's words, in the log alone.
        const QString logged = server.output();
        const qsizetype at = logged.indexOf(QStringLiteral("canceling wait for synchronous replication"));
        QVERIFY2(at > 0, qPrintable(logged));
        qInfo().noquote() << logged.mid(logged.lastIndexOf(QLatin1Char('\n'), at) + 1).section(QLatin1Char('\n'), 0, 0);

        // It was committed on the primary all the same, once; with the standby back the server serves on.
        QVERIFY(waitForStandbyAgain());
        const QString rows = QStringLiteral("syncwait-rows");
        QVERIFY2(TestDatabases::openConnection(rows, address, &e), qPrintable(e));
        const auto closeRows = qScopeGuard([&] { TestDatabases::closeConnection(rows); });
        {
            QSqlQuery q(QSqlDatabase::database(rows, false));
            QVERIFY2(q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM tajzsz), (SELECT COUNT(*) FROM tajzsz_history)")) && q.next(),
                     qPrintable(q.lastError().text()));
            QCOMPARE(q.value(0).toInt(), 1);
            QCOMPARE(q.value(1).toInt(), 1);
        }
        const Identity next = identity(1);
        QVERIFY2(t.call(QStringLiteral("TAJZSZ_Add"), addParam(1, next.fund, next.agent, next.type), &xml, &error) > 0,
                 qPrintable(error));
        QCOMPARE(server.stop(), 0);
    }

    void primaryLostStandbyPromoted()
    {
        QString e;
        const QString address = m_pg->create(QStringLiteral("failover"), &e);
        QVERIFY2(!address.isEmpty(), qPrintable(e));
        QVERIFY2(address.contains(QLatin1Char(',')), qPrintable(address)); // both hosts
        {
            qz::BusinessServer admin(address);
            QVERIFY2(admin.initialize(false, &e), qPrintable(e));
            QVERIFY2(qztest::withoutSecondFactor(admin, &e), qPrintable(e));
            using namespace qz::workflow;
            for (int b = 1; b <= kBooks; ++b) {
                QVERIFY2(admin.addBook(b, QStringLiteral("账套%1").arg(b), 1, &e), qPrintable(e));
                for (int c = 0; c < kClients; ++c)
                    QVERIFY2(admin.addFund(b, QStringLiteral("F%1").arg(c), QStringLiteral("分级%1").arg(c), &e), qPrintable(e));
            }
            for (int c = 0; c < kClients; ++c) {
                QVERIFY2(qztest::addReadyUser(admin, kFirstUser + c, QStringLiteral("操作员%1").arg(c), kPassword, &e),
                         qPrintable(e));
                const int all = RightMaintain | RightDelete | RightVerify;
                QVERIFY2(admin.grantBook(kFirstUser + c, 1 + c % kBooks, all, &e), qPrintable(e));
                QVERIFY2(admin.grantForm(kFirstUser + c, all, &e), qPrintable(e));
            }
            QVERIFY2(admin.setParam(WorkflowParam, QString::number(WorkflowOn), &e), qPrintable(e));
        }
        const QString secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY2(writeSessionSecret(secret, &e), qPrintable(e));
        QzServerd servers[2];
        for (int i = 0; i < 2; ++i)
            QVERIFY2(servers[i].start(address, secret, m_dir.filePath(QStringLiteral("qzserverd-%1.log").arg(i)), &e,
                                      {{QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("4")}}),
                     qPrintable(e));
        // The log names both hosts and no password.
        for (int i = 0; i < 2; ++i) {
            const QString out = servers[i].output();
            QVERIFY2(out.contains(QStringLiteral("127.0.0.1:%1,127.0.0.1:").arg(address.section(':', 2, 2).section(',', 0, 0))),
                     qPrintable(out));
        }

        // Each client's key, verified.
        Client clients[kClients];
        for (int c = 0; c < kClients; ++c) {
            Client &cl = clients[c];
            cl.user = kFirstUser + c;
            cl.book = 1 + c % kBooks;
            RemoteTransport t(servers[c % 2].url());
            QVERIFY2(t.login(cl.user, kPassword, &e) >= 0, qPrintable(e));
            QString xml;
            cl.bh = t.call(QStringLiteral("TAJZSZ_Add"), addParam(cl.book, QStringLiteral("F%1").arg(c), qz::workflow::GeneralAgent, 1),
                           &xml, &e);
            QVERIFY2(cl.bh > 0, qPrintable(e));
            QVERIFY2(t.call(QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(cl.book, cl.bh, qz::workflow::StateNew, 1), &xml, &e) >= 0,
                     qPrintable(e));
        }

        std::atomic<bool> stop{false};
        std::atomic<qint64> outageFrom{-1}, outageTo{-1}, promotedAt{-1};
        qint64 killBegan = -1;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                Client &cl = clients[c];
                RemoteTransport t(servers[c % 2].url());
                QString err;
                if (t.login(cl.user, kPassword, &err) < 0)
                    return;
                // Its days are learnt from the first edit acknowledged or the first read.
                KeySeen k{qz::workflow::StateVerified, 2, 0, true};
                int days = 0;
                for (int n = 0; !stop.load() && n < 200000; ++n) {
                    // After a failure the key is read again; while that fails too, the call goes
                    // with what was seen last.
                    if (!k.ok) {
                        const KeySeen now = readKey(t, cl.book, cl.bh);
                        if (now.ok)
                            k = now;
                    }
                    const bool edit = k.state == qz::workflow::StateVerified;
                    // A verification verifies the pending row as last seen: after an edit refused
                    // whose outcome was unknown, it may be that edit's, not the last one tried.
                    const int d = edit ? (days = (days + 1) % 1000) : k.days;
                    const qint64 began = clock.elapsed();
                    QString xml;
                    const int rc = edit ? t.call(QStringLiteral("TAJZSZ_Edit"), saveParam(cl.book, cl.bh, k.state, d, k.version), &xml, &err)
                                        : t.call(QStringLiteral("TAJZSZ_Verify"),
                                                 batchVerifyParam(cl.book, cl.bh, k.state, k.version), &xml, &err);
                    const Step step{edit ? QStringLiteral("EDIT") : QStringLiteral("VERIFY"), d};
                    cl.attempts.append(
                        {began, step, k.version, cl.acknowledged.size(), rc >= 0 ? QString() : err});
                    if (rc >= 0) {
                        cl.acknowledged.append(step);
                        k.state = edit ? qz::workflow::StateModified : qz::workflow::StateVerified;
                        k.days = d;
                        ++k.version;
                        const qint64 from = outageFrom.load(), to = outageTo.load(), promoted = promotedAt.load();
                        if (from >= 0 && began > from && (to < 0 || began < to))
                            ++cl.successesInOutage;
                        if (promoted >= 0 && cl.firstSuccessAfter.load() < 0 && began >= promoted)
                            cl.firstSuccessAfter = clock.elapsed() - promoted;
                    } else {
                        ++cl.failures;
                        cl.refusals << err;
                        const qint64 from = outageFrom.load(), to = outageTo.load();
                        if (from >= 0 && began > from && to < 0 && err == msg::DatabaseUnavailable)
                            ++cl.unavailableInOutage;
                        k.ok = false;
                        QThread::msleep(10);
                    }
                }
            });
        }
        const auto joinAll = qScopeGuard([&] {
            stop = true;
            for (auto &th : threads)
                th.join();
        });

        // One failover here; QZ_TEST_FAILOVERS=n runs n in a row on the same servers (the soak of
        // bench/pg_failover_soak.sh), a new standby made from the new primary after each.
        const int rounds = std::max(1, qEnvironmentVariableIntValue("QZ_TEST_FAILOVERS"));
        for (int round = 0; round < rounds; ++round) {
            promotedAt = -1;
            outageTo = -1;
            outageFrom = -1;
            for (Client &c : clients)
                c.firstSuccessAfter = -1;
            QThread::msleep(1500);
            QString out;
            killBegan = clock.elapsed();
            QVERIFY2(cluster(QStringLiteral("kill-primary"), &out), qPrintable(out));
            outageFrom = clock.elapsed();
            // No primary: both servers say so on /healthz, and the calls are refused meanwhile.
            for (int i = 0; i < 2; ++i) {
                QElapsedTimer t;
                t.start();
                int status = 0;
                while ((status = healthStatus(servers[i].url())) != 503 && t.elapsed() < 5000)
                    QThread::msleep(50);
                QCOMPARE(status, 503);
            }
            QThread::msleep(500);
            outageTo = clock.elapsed();
            QVERIFY2(cluster(QStringLiteral("promote"), &out), qPrintable(out));
            promotedAt = clock.elapsed();
            // Service again: /healthz and the clients' calls.
            for (int i = 0; i < 2; ++i) {
                QElapsedTimer t;
                t.start();
                int status = 0;
                while ((status = healthStatus(servers[i].url())) != 200 && t.elapsed() < 5000)
                    QThread::msleep(50);
                QVERIFY2(status == 200, qPrintable(servers[i].output()));
            }
            QElapsedTimer wait;
            wait.start();
            const auto allServed = [&] {
                return std::all_of(std::begin(clients), std::end(clients),
                                   [](const Client &c) { return c.firstSuccessAfter.load() >= 0; });
            };
            while (!allServed() && wait.elapsed() < 10000)
                QThread::msleep(50);
            qint64 slowest = 0;
            for (Client &c : clients) {
                const qint64 ms = c.firstSuccessAfter.load();
                QVERIFY2(ms >= 0 && ms < 5000, qPrintable(QStringLiteral("round %1: client %2 served again after %3 ms")
                                                              .arg(round + 1)
                                                              .arg(c.user)
                                                              .arg(ms)));
                c.slowestServe = std::max(c.slowestServe, ms);
                slowest = std::max(slowest, ms);
            }
            qInfo().noquote() << QStringLiteral("failover %1: every client served again within %2 ms of the promotion")
                                     .arg(round + 1)
                                     .arg(slowest);
            if (round + 1 < rounds)
                QVERIFY2(cluster(QStringLiteral("rebuild-standby"), &out), qPrintable(out));
        }
        QThread::msleep(1000);
        stop = true;
        for (auto &th : threads)
            th.join();
        threads.clear();
        for (auto &s : servers)
            QCOMPARE(s.stop(), 0);

        int acknowledged = 0, refused = 0;
        for (const Client &c : clients) {
            acknowledged += c.acknowledged.size();
            refused += c.failures;
            qInfo().noquote() << QStringLiteral("client %1 (account set %2): %3 steps acknowledged, %4 refused, served again at "
                                                "most %5 ms after a promotion")
                                     .arg(c.user)
                                     .arg(c.book)
                                     .arg(c.acknowledged.size())
                                     .arg(c.failures)
                                     .arg(c.slowestServe);
            QCOMPARE(c.successesInOutage, 0);
            QVERIFY(c.unavailableInOutage > 0);
            // Refused with the system's own words: no primary, or a state that moved under a call
            // whose outcome the client could not know.
            for (const QString &r : c.refusals)
                QVERIFY2(r == msg::DatabaseUnavailable || r == msg::Stale || r == msg::PendingChanged
                             || r.contains(QStringLiteral("应用服务器")),
                         qPrintable(r));
        }

        // The new primary holds every acknowledged step, and the rules' invariants.
        const QString conn = QStringLiteral("failover-probe");
        QVERIFY2(TestDatabases::openConnection(conn, address, &e), qPrintable(e));
        const auto closeProbe = qScopeGuard([&] { TestDatabases::closeConnection(conn); });
        {
            QSqlQuery q(QSqlDatabase::database(conn, false));
            QVERIFY(q.exec(QStringLiteral("SELECT pg_is_in_recovery()")) && q.next());
            QCOMPARE(q.value(0).toBool(), false);
        }
        int recorded = 0;
        for (int b = 1; b <= kBooks; ++b) {
            QMap<int, QList<Step>> history;
            const SettingInvariants inv = checkSettingInvariants(
                QSqlDatabase::database(conn, false), b,
                [&](const QString &op, int bh, int, const QJsonObject &, const QJsonObject &after) {
                    history[bh].append({op, after.value(QStringLiteral("l_jzts")).toInt()});
                });
            QVERIFY2(inv.problem.isEmpty(), qPrintable(inv.problem));
            for (const Client &c : clients) {
                if (c.book != b)
                    continue;
                const QList<Step> &h = history.value(c.bh);
                recorded += h.size();
                // The acknowledged steps, in their order, among the key's history (which may hold
                // more: calls whose outcome the client never learnt).
                qsizetype at = 0, matched = -1;
                for (qsizetype i = 0; i < h.size(); ++i)
                    if (at < c.acknowledged.size() && h[i].op == c.acknowledged[at].op &&
                        h[i].days == c.acknowledged[at].days) {
                        ++at;
                        matched = i;
                    }
                // QVERIFY2 builds its text also when the check holds: only name a step that exists.
                // Its text is cut short, so the account goes to the log.
                QString missing;
                if (at < c.acknowledged.size()) {
                    missing = QStringLiteral(
                                  "user %1: acknowledged step %2 (%3 of days %4) is not in the new primary")
                                  .arg(c.user)
                                  .arg(at + 1)
                                  .arg(c.acknowledged[at].op)
                                  .arg(c.acknowledged[at].days);
                    qWarning().noquote()
                        << QStringLiteral(
                               "%1 (the last kill began at %2 ms, the promotion ended at %3 ms)\n%4")
                               .arg(missing)
                               .arg(killBegan)
                               .arg(promotedAt.load())
                               .arg(around(c, h, at, matched));
                }
                QVERIFY2(at == c.acknowledged.size(), qPrintable(missing));
            }
        }
        qInfo().noquote() << QStringLiteral("%1 steps acknowledged, %2 refused; the new primary's history holds all of them (%3 rows "
                                            "of the clients' keys)")
                                 .arg(acknowledged)
                                 .arg(refused)
                                 .arg(recorded);
        QVERIFY(acknowledged > 0);
        qInfo().noquote() << QStringLiteral("%1 failovers, %2 acknowledged steps, 0 lost").arg(rounds).arg(acknowledged);
        // The audit chain went on unbroken across the failover.
        qz::BusinessServer probe(address);
        QVERIFY2(probe.open(&e), qPrintable(e));
        qz::AuditVerdict verdict;
        QVERIFY2(probe.verifyAudit(nullptr, &verdict, &e), qPrintable(e));
        QVERIFY2(verdict.kind == qz::AuditVerdict::Whole, qPrintable(verdict.problem));
    }
};

QTEST_GUILESS_MAIN(TestPgFailover)
#include "tst_pg_failover.moc"
