// SPDX-License-Identifier: MIT
// PostgreSQL going away under load: restarted with pg_ctl (fast and immediate), its server
// connections ended with pg_terminate_backend. Every BusinessServer serves again soon after,
// and no call is ever answered with an empty error. PostgreSQL stopped under qzserverd: its
// clients are told one sentence of ours. A write whose connection ends before or at its
// commit. Also a role that may not write. These run on a cluster of their own (fixture
// pg_fault_cluster), so no other test meets the faults.
#include "RaceFixture.h"
#include "ServerCalls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <mutex>

#include <unistd.h>

using namespace qztest;
using qz::AuditVerdict;
using qz::BusinessServer;
using Clock = std::chrono::steady_clock;

namespace {

// How soon after PostgreSQL is back every instance must serve again.
constexpr auto kBackWithin = std::chrono::seconds(5);

// One thread with its own BusinessServer calling without pause: a read, a write, a log-in.
class Worker {
public:
    Worker(const QString &address, int index) : m_thread([this, address, index] { run(address, index); }) {}
    ~Worker() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    int successes() const { return m_successes; }
    // Whether a call begun after `since` succeeded.
    bool servedSince(Clock::time_point since) const
    {
        std::lock_guard lock(m_mutex);
        return m_lastSuccessStart > since;
    }
    QStringList errors() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    QString openError() const
    {
        std::lock_guard lock(m_mutex);
        return m_openError;
    }

private:
    void run(const QString &address, int index)
    {
        BusinessServer server(address);
        QString e;
        if (!server.open(&e)) {
            std::lock_guard lock(m_mutex);
            m_openError = e.isEmpty() ? QStringLiteral("open failed without a text") : e;
            return;
        }
        for (int n = 0; !m_stop; ++n) {
            const Clock::time_point start = Clock::now();
            QString error;
            bool ok = false;
            switch (n % 3) {
            case 0:
                ok = server.call(Maker, QStringLiteral("TAJZSZ_List"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>"),
                                 nullptr, &error)
                    >= 0;
                break;
            case 1:
                ok = server.setParam(QStringLiteral("QZ_ARGON2_MEMORY_KIB"), QString::number(20000 + index * 1000 + n % 1000),
                                     &error);
                break;
            default: {
                const qz::LoginResult r = server.login(Maker, qztest::userPassword());
                ok = r.rc == Maker;
                error = r.error;
                break;
            }
            }
            std::lock_guard lock(m_mutex);
            if (ok) {
                ++m_successes;
                m_lastSuccessStart = std::max(m_lastSuccessStart, start);
            } else if (m_errors.size() < 200) {
                m_errors << error;
            }
        }
    }

    mutable std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_successes{0};
    Clock::time_point m_lastSuccessStart{};
    QStringList m_errors;
    QString m_openError;
    std::thread m_thread;
};

// Polls until cond holds or the deadline passes; the last answer.
template<typename Cond>
bool waitFor(Cond cond, Clock::time_point deadline)
{
    for (;;) {
        if (cond())
            return true;
        if (Clock::now() > deadline)
            return cond();
        QThread::msleep(20);
    }
}

} // namespace

class TestPgFaults : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_state;    // the cluster's state folder
    QString m_cluster;  // the cluster's own folder (data/, server.log, the socket)
    QString m_pgCtl;
    QString m_owner;    // the user the server runs as when the tests run as root
    std::unique_ptr<TestDatabases> m_dbs;
    QString m_address;
    int m_serial = 0;

    QString probeName() const { return QStringLiteral("faults-probe-%1").arg(m_serial); }

    QSqlDatabase probe()
    {
        if (!QSqlDatabase::contains(probeName())) {
            QString e;
            if (!TestDatabases::openConnection(probeName(), m_address, &e))
                qWarning() << "probe" << e;
        }
        return QSqlDatabase::database(probeName(), false);
    }

    // A fresh database with the race fixture (users, books, funds, agents).
    bool fresh()
    {
        QString e;
        m_address = m_dbs->create(QStringLiteral("f%1").arg(++m_serial), &e);
        if (m_address.isEmpty()) {
            qWarning() << e;
            return false;
        }
        BusinessServer s(m_address);
        if (!s.initialize(false, &e) || !fillFixture(s, &e)) {
            qWarning() << e;
            return false;
        }
        return true;
    }

    // pg_ctl as the cluster's owner; the exit code, -1 when it did not run.
    int pgCtl(const QStringList &args, QString *output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList all = {QStringLiteral("-D"), m_cluster + QStringLiteral("/data")};
        all += args;
        if (m_owner.isEmpty())
            p.start(m_pgCtl, all);
        else
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_owner, QStringLiteral("--"), m_pgCtl} + all);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            *output = QStringLiteral("pg_ctl did not finish");
            return -1;
        }
        *output = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Every error text a call may show: never empty, never a prefix without its reason.
    static void checkErrors(const std::vector<std::unique_ptr<Worker>> &workers)
    {
        for (const auto &w : workers)
            for (const QString &e : w->errors()) {
                QVERIFY2(!e.trimmed().isEmpty(), "an error without a text");
                QVERIFY2(!e.trimmed().endsWith(QStringLiteral("：")), qPrintable(e));
                QVERIFY2(e.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), qPrintable(e));
            }
    }

    static bool allServedSince(const std::vector<std::unique_ptr<Worker>> &workers, Clock::time_point since)
    {
        return std::all_of(workers.begin(), workers.end(), [&](const auto &w) { return w->servedSince(since); });
    }

    std::vector<std::unique_ptr<Worker>> startWorkers(int n)
    {
        std::vector<std::unique_ptr<Worker>> workers;
        for (int i = 0; i < n; ++i)
            workers.push_back(std::make_unique<Worker>(m_address, i));
        return workers;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        // A call waiting on a lock gives up soon, so the suite never hangs on one.
        qputenv("QZ_DB_LOCK_TIMEOUT_MS", "5000");
        QVERIFY(m_dir.isValid());
        m_state = qEnvironmentVariable("QZ_TEST_PG_STATE");
        if (m_state.isEmpty())
            QSKIP("QZ_TEST_PG_STATE not set: run through ctest (fixture pg_fault_cluster)");
        m_dbs = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        QFile datadir(m_state + QStringLiteral("/datadir"));
        QVERIFY2(datadir.open(QIODevice::ReadOnly), qPrintable(datadir.fileName()));
        m_cluster = QString::fromUtf8(datadir.readAll()).trimmed();
        // pg_ctl as scripts/pg-test-cluster.sh finds it, run as the user it runs the server as.
        const QString bin = qEnvironmentVariable("PG_BIN");
        if (!bin.isEmpty() && QFile::exists(bin + QStringLiteral("/pg_ctl"))) {
            m_pgCtl = bin + QStringLiteral("/pg_ctl");
        } else {
            QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
            for (const QString &v : versions)
                if (m_pgCtl.isEmpty() && QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(v)))
                    m_pgCtl = QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(v);
        }
        QVERIFY2(!m_pgCtl.isEmpty(), "pg_ctl not found");
        if (::geteuid() == 0)
            m_owner = QProcess::execute(QStringLiteral("id"), {QStringLiteral("-u"), QStringLiteral("postgres")}) == 0
                ? QStringLiteral("postgres")
                : QStringLiteral("nobody");
    }

    void cleanup()
    {
        TestDatabases::closeConnection(probeName());
        // The admin connection of m_dbs may have been lost with a restart: a new one.
        m_dbs = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
    }

    void restartUnderLoad_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("fast") << QStringLiteral("fast");
        QTest::newRow("immediate") << QStringLiteral("immediate"); // as after a crash
    }

    // pg_ctl restart while six instances call without pause and two stand idle: every one serves
    // again within seconds of PostgreSQL being back, the idle ones at their first call.
    void restartUnderLoad()
    {
        QFETCH(QString, mode);
        QVERIFY(fresh());
        BusinessServer idle1(m_address), idle2(m_address);
        QString e;
        QVERIFY2(idle1.open(&e) && idle2.open(&e), qPrintable(e));
        auto workers = startWorkers(6);
        QVERIFY(waitFor([&] { return std::all_of(workers.begin(), workers.end(), [](const auto &w) { return w->successes() >= 3; }); },
                        Clock::now() + std::chrono::seconds(60)));

        // The test cluster commits without waiting for its log (synchronous_commit = off): what
        // the fixture wrote is made durable first, or an immediate stop may lose it.
        QSqlQuery checkpoint(probe());
        QVERIFY2(checkpoint.exec(QStringLiteral("CHECKPOINT")), qPrintable(checkpoint.lastError().text()));
        TestDatabases::closeConnection(probeName());
        QString output;
        QCOMPARE(pgCtl({QStringLiteral("-m"), mode, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                        QStringLiteral("-l"), m_cluster + QStringLiteral("/server.log"), QStringLiteral("restart")},
                       &output),
                 0);
        const Clock::time_point back = Clock::now();
        const bool served = waitFor([&] { return allServedSince(workers, back); }, back + kBackWithin);
        for (const auto &w : workers)
            QVERIFY2(w->openError().isEmpty(), qPrintable(w->openError()));
        QVERIFY2(served, "an instance did not serve again within 5 s of PostgreSQL being back");

        // An idle connection lost meanwhile is opened again and its call run once more.
        for (BusinessServer *s : {&idle1, &idle2}) {
            QCOMPARE(s->call(Maker, QStringLiteral("TAJZSZ_List"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>"), nullptr, &e),
                     0);
            QVERIFY2(e.isEmpty(), qPrintable(e));
        }
        for (auto &w : workers)
            w->stop();
        checkErrors(workers);

        // Every change of the run, also those cut short by the stop, left the audit chain whole.
        AuditVerdict verdict;
        QVERIFY2(idle1.verifyAudit(nullptr, &verdict, &e), qPrintable(e));
        QVERIFY2(verdict.kind == AuditVerdict::Whole, qPrintable(verdict.problem));
        QVERIFY(verdict.records > 0);
    }

    // The server's connections ended one round after another under load (as an administrator or
    // a connection pooler would): every instance serves again each time.
    void terminatedConnectionsReopened()
    {
        QVERIFY(fresh());
        BusinessServer idle(m_address);
        QString e;
        QVERIFY2(idle.open(&e), qPrintable(e));
        auto workers = startWorkers(6);
        QVERIFY(waitFor([&] { return std::all_of(workers.begin(), workers.end(), [](const auto &w) { return w->successes() >= 3; }); },
                        Clock::now() + std::chrono::seconds(60)));
        for (int round = 0; round < 3; ++round) {
            QSqlQuery q(probe());
            QVERIFY2(q.exec(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                           "WHERE datname = current_database() AND pid <> pg_backend_pid()")),
                     qPrintable(q.lastError().text()));
            QVERIFY(q.next());
            QVERIFY2(q.value(0).toInt() >= 7, qPrintable(q.value(0).toString()));
            const Clock::time_point ended = Clock::now();
            QVERIFY2(waitFor([&] { return allServedSince(workers, ended); }, ended + kBackWithin),
                     "an instance did not serve again within 5 s");
            QCOMPARE(idle.call(Maker, QStringLiteral("TAJZSZ_List"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>"), nullptr, &e),
                     0);
        }
        for (auto &w : workers)
            w->stop();
        checkErrors(workers);
    }

    // PostgreSQL stopped at once (as by kill -9) under a running qzserverd: every answer tells the
    // client one sentence of ours, never the database's address, role or name nor the driver's
    // words; those go to the server's log, each entry on one line.
    void goneDatabaseNotShownToClients()
    {
        QVERIFY(fresh());
        QString e;
        const QString secret = m_dir.filePath(QStringLiteral("gone-%1.secret").arg(m_serial));
        const QString logFile = m_dir.filePath(QStringLiteral("gone-%1.log").arg(m_serial));
        QVERIFY2(writeSessionSecret(secret, &e), qPrintable(e));
        QzServerd server;
        QVERIFY2(server.start(m_address, secret, logFile, &e, {{QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("2")}}),
                 qPrintable(e));
        struct Reply {
            int status = 0;
            QByteArray body;
            QString error() const { return QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString(); }
        };
        const auto post = [&](const char *path, const QString &token, const QByteArray &body) {
            httplib::Client cli(server.url().toStdString());
            cli.set_read_timeout(60, 0);
            httplib::Headers headers;
            if (!token.isEmpty())
                headers.emplace("Authorization", "Bearer " + token.toStdString());
            const auto r = cli.Post(path, headers, body.toStdString(), "application/json");
            return r ? Reply{r->status, QByteArray::fromStdString(r->body)} : Reply{};
        };
        const QByteArray logIn =
            QJsonDocument(QJsonObject{{QStringLiteral("user"), int(Maker)}, {QStringLiteral("password"), qztest::userPassword()}})
                .toJson();
        const QByteArray list = QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("TAJZSZ_List")},
                                                          {QStringLiteral("param"), QStringLiteral("<p FundID=\"1\" Verify=\"1\"/>")}})
                                    .toJson();
        const Reply in = post("/api/login", QString(), logIn);
        QCOMPARE(in.status, 200);
        const QString token = QJsonDocument::fromJson(in.body).object().value(QStringLiteral("token")).toString();
        QCOMPARE(post("/api/call", token, list).status, 200);

        QString output;
        QCOMPARE(pgCtl({QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")}, &output),
                 0);
        // The first call meets the lost connection, the later ones a refused one; then the
        // log-in, the refresh and the log-out.
        QList<Reply> replies;
        for (int i = 0; i < 3; ++i)
            replies << post("/api/call", token, list);
        replies << post("/api/login", QString(), logIn) << post("/api/refresh", token, QByteArray())
                << post("/api/logout", token, QByteArray());
        const QUrl url(m_address);
        // On its port again, as the cluster's script starts it.
        QCOMPARE(pgCtl({QStringLiteral("-o"), QStringLiteral("-p %1").arg(url.port()), QStringLiteral("-w"), QStringLiteral("-t"),
                        QStringLiteral("60"), QStringLiteral("-l"), m_cluster + QStringLiteral("/server.log"),
                        QStringLiteral("start")},
                       &output),
                 0);
        QCOMPARE(server.stop(), 0);

        const QStringList secrets = {url.host(), QString::number(url.port()), url.userName(), url.path().mid(1),
                                     QStringLiteral("QPSQL"), QStringLiteral("onnect"), QStringLiteral("postgres")};
        for (const Reply &r : replies) {
            QVERIFY2(r.status == 200 || r.status == 503, r.body.constData());
            QCOMPARE(r.error(), qz::workflow::text::DatabaseUnavailable);
            for (const QString &s : secrets)
                QVERIFY2(!QString::fromUtf8(r.body).contains(s, Qt::CaseInsensitive), r.body.constData());
        }
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        static const QRegularExpression entry(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\S+ (INFO|WARN|ERROR) "));
        bool detailLogged = false;
        for (const QString &line : lines) {
            QVERIFY2(entry.match(line).hasMatch(), qPrintable(line));
            detailLogged = detailLogged || (line.contains(QStringLiteral(" database: ")) && line.contains(QString::number(url.port())));
        }
        QVERIFY2(detailLogged, qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void connectionLostInWrite_data()
    {
        QTest::addColumn<bool>("atCommit");
        QTest::newRow("before the commit") << false;
        QTest::newRow("at the commit") << true;
    }

    // The connection of a write ends once, at an insert of the history row or at the commit (a
    // deferred trigger ends its own backend): lost before the commit, nothing was applied and the
    // call runs once more on a new connection; lost at the commit, its outcome is unknown, so the
    // call is refused and never run again, and the next call goes through.
    void connectionLostInWrite()
    {
        QFETCH(bool, atCommit);
        QVERIFY(fresh());
        QSqlQuery q(probe());
        const QStringList sql = {
            QStringLiteral("CREATE SEQUENCE qzt_cut_runs"),
            QStringLiteral(
                "CREATE FUNCTION qzt_cut() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN "
                "IF nextval('qzt_cut_runs') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
                "PERFORM pg_sleep(30); END IF; RETURN NULL; END $$"),
            QStringLiteral("CREATE CONSTRAINT TRIGGER qzt_cut AFTER INSERT ON tajzsz_history %1 FOR EACH ROW "
                           "EXECUTE FUNCTION qzt_cut()")
                .arg(atCommit ? QStringLiteral("DEFERRABLE INITIALLY DEFERRED")
                              : QStringLiteral("NOT DEFERRABLE")),
        };
        for (const QString &s : sql)
            QVERIFY2(q.exec(s), qPrintable(q.lastError().text()));
        const auto runs = [&] {
            QSqlQuery r(probe());
            return r.exec(QStringLiteral("SELECT last_value FROM qzt_cut_runs")) && r.next()
                       ? r.value(0).toInt()
                       : -1;
        };
        const auto rows = [&] {
            QSqlQuery r(probe());
            return r.exec(QStringLiteral("SELECT COUNT(*) FROM tajzsz")) && r.next() ? r.value(0).toInt()
                                                                                     : -1;
        };

        BusinessServer s(m_address);
        QStringList logged; // the driver's words, as qzserverd keeps them
        s.setFailureLog([&](const QString &line) { logged << line; });
        QString e;
        QVERIFY2(s.open(&e), qPrintable(e));
        const Identity id = identity(0);
        int rc =
            s.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr, &e);
        if (atCommit) {
            QCOMPARE(rc, int(BusinessServer::DatabaseFailure));
            QCOMPARE(e, msg::DatabaseUnavailable);
            QVERIFY2(logged.join(QLatin1Char('\n')).contains(QStringLiteral("terminating connection")),
                     qPrintable(logged.join(QLatin1Char('\n'))));
            QCOMPARE(runs(), 1);
            QCOMPARE(rows(), 0);
            e.clear();
            rc = s.call(Maker, QStringLiteral("TAJZSZ_Add"), addParam(1, id.fund, id.agent, id.type), nullptr,
                        &e);
        }
        QVERIFY2(rc > 0, qPrintable(e));
        QCOMPARE(runs(), 2);
        QCOMPARE(rows(), 1);
    }

    void roleMayNotWrite_data()
    {
        QTest::addColumn<QString>("grants");
        QTest::addColumn<QString>("expected"); // part of the refusal; empty: writable
        QTest::newRow("all rights") << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1")
                                    << QString();
        QTest::newRow("reads only") << QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1")
                                    << QStringLiteral("tajzsz INSERT");
        QTest::newRow("history not insertable")
            << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1; "
                              "REVOKE INSERT ON tajzsz_history FROM %1")
            << QStringLiteral("tajzsz_history INSERT");
        QTest::newRow("read-only transactions")
            << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1; "
                              "ALTER ROLE %1 SET default_transaction_read_only = on")
            << QStringLiteral("只读事务");
    }

    // checkWritable for a role the server logs in with: its rights on what the methods change.
    void roleMayNotWrite()
    {
        QFETCH(QString, grants);
        QFETCH(QString, expected);
        QVERIFY(fresh());
        const QString role = QStringLiteral("qzt_role_%1_%2").arg(QCoreApplication::applicationPid()).arg(m_serial);
        QSqlQuery q(probe());
        QStringList sql = {QStringLiteral("CREATE ROLE %1 LOGIN").arg(role),
                           QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role)};
        sql += grants.arg(role).split(QStringLiteral("; "));
        for (const QString &s : sql)
            QVERIFY2(q.exec(s), qPrintable(s + QStringLiteral(": ") + q.lastError().text()));
        // Through the cluster's socket, where local roles need no password.
        const QUrl url(m_address);
        const QString address = QStringLiteral("postgresql://%1@%2:%3%4?host=%5")
                                    .arg(role, url.host())
                                    .arg(url.port())
                                    .arg(url.path(), m_cluster);
        QString e;
        bool writable = false;
        {
            BusinessServer s(address);
            QVERIFY2(s.open(&e), qPrintable(e));
            writable = s.checkWritable(&e);
        }
        for (const QString &s : {QStringLiteral("DROP OWNED BY %1").arg(role), QStringLiteral("DROP ROLE %1").arg(role)})
            q.exec(s);
        if (expected.isEmpty()) {
            QVERIFY2(writable, qPrintable(e));
            return;
        }
        QVERIFY(!writable);
        QVERIFY2(e.contains(QStringLiteral("只读")) && e.contains(expected), qPrintable(e));
    }
};

QTEST_GUILESS_MAIN(TestPgFaults)
#include "tst_pg_faults.moc"
