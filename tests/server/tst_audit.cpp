// SPDX-License-Identifier: MIT
// The audit trail: each security event written today with its fields, the hash chain's walk
// finding a changed, removed, inserted and moved row in each audit table, a trail written by
// two qzserverd at once, the guards refusing the owner, and the archive. On SQLite, and on
// PostgreSQL when the environment names a test cluster (tst_audit_pg).
#include "BusinessServer.h"
#include "IdentityFixture.h"
#include "QzbmRun.h"
#include "ServerFiles.h"
#include "ServerProcess.h"
#include "ServerSchema.h"
#include "SqlDialect.h"
#include "TestDatabase.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace qztest;
using qz::AuditVerdict;
using qz::BusinessServer;

namespace {

// The password the log-ins here use for the demo users and for the user without rights. It reaches
// the databases through QZ_DEMO_PASSWORD and addReadyUser, and events() searches the columns of
// the rows it reads for it.
const QString kPassword = QStringLiteral("Audit-pw-7731");
// demoDatabase() adds this user on top of the demo data, so the ID must stay clear of the demo
// users 1001 to 1003 that the tests log in as.
constexpr int kNoRights = 1009;

// One answer. A status of 0 means that no HTTP answer came at all, and body is an empty object
// when the answer was not a JSON object. raw keeps the exact bytes, which events() needs to
// compare two refusals.
struct Http {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
};

// Builds a client of its own on each call and shares nothing, so the threads of
// concurrentServers() can call it at once. An empty bearer sends no Authorization header.
Http post(const QString &url, const QString &path, const QJsonObject &body, const QString &bearer = {})
{
    httplib::Client cli(url.toStdString());
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!bearer.isEmpty())
        headers.emplace("Authorization", "Bearer " + bearer.toStdString());
    const auto r = cli.Post(path.toStdString(), headers, QJsonDocument(body).toJson().toStdString(), "application/json");
    Http h;
    // On a transport error the result is empty and h keeps its status of 0, which then fails the
    // caller's comparison with 200 or 401.
    if (r) {
        h.status = r->status;
        h.raw = QByteArray::fromStdString(r->body);
        h.body = QJsonDocument::fromJson(h.raw).object();
    }
    return h;
}

// The text is twice as long as the count of bytes: 32 bytes give 64 hex digits. The array may
// start uninitialised because generate() overwrites it from end to end.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

// Runs statements on a connection of the test's own; the first error's text, "" when all ran.
QString execAll(const QString &connection, const QStringList &statements)
{
    // The false keeps Qt from opening the connection by itself, so the caller must have opened it
    // under this name. There is no transaction here: statements before the failing one keep their
    // effect. The statement is appended to the error, so a failure gives a non-empty text even if
    // the driver has no message.
    QSqlQuery q(QSqlDatabase::database(connection, false));
    for (const QString &s : statements)
        if (!q.exec(s))
            return q.lastError().text() + QStringLiteral(": ") + s;
    return QString();
}

// A failed query and an empty result both give an invalid QVariant, and MIN or MAX over no rows
// gives NULL. All of these become 0 through toLongLong(), which is why callers test for a value
// above 0 before they rely on it.
QVariant scalarOf(const QString &connection, const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    return q.exec(sql) && q.next() ? q.value(0) : QVariant();
}

// The four tables share one chain of positions: concurrentServers() adds up their row counts and
// expects the sum to be the position of the head. A table with chained rows that is not listed
// here would break that sum.
const QStringList kAuditTables = {QStringLiteral("tajzsz_history"), QStringLiteral("qz_admin_log"),
                                  QStringLiteral("qz_security_event"), QStringLiteral("qz_audit_anchor")};

QString idColumn(const QString &table)
{
    return table == QLatin1String("tajzsz_history") ? QStringLiteral("l_id") : QStringLiteral("id");
}

} // namespace

// Qt Test runs the slots in the order of their declaration. The events rows share one database and
// one server, while the other tests build databases of their own, so that damage done to a trail
// stays within its test.
class TestAudit : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last: the databases, the secret, the logs and the archives
    // lie under this directory and must not outlive it.
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabases> m_dbs;
    // Counted up for each database made, which keeps the names apart: the first demo database is
    // "events1". trailDatabase() puts the same number into the names of its archive files.
    int m_serial = 0;
    // The events' database and the server writing them.
    QString m_eventsDb;
    std::unique_ptr<ServerProcess> m_server;
    // Path of the secret file written once in initTestCase(). The servers started here are all
    // pointed at it, the two on one database included.
    QString m_secret;

    // The child inherits the tester's environment except for what is set or removed here. A
    // certificate or key configured on the machine must not leak into the server under test.
    QProcessEnvironment serverEnv(const QString &database, const QString &log) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &k : {QStringLiteral("QZ_SERVER_CERT"), QStringLiteral("QZ_SERVER_KEY")})
            env.remove(k);
        env.insert(QStringLiteral("QZ_DB"), database);
        // Port 0 lets the system pick a free port, so two servers can run side by side. The tests
        // ask ServerProcess::url() for the real address.
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secret);
        env.insert(QStringLiteral("QZ_SERVER_LOG"), m_dir.filePath(log));
        env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("4"));
        // The log-ins here all come from the loopback address, many at once and some wrong on
        // purpose. Without a zero delay and these high limits the throttling could answer in place
        // of the check a test is after.
        env.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("0"));
        env.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QStringLiteral("100000"));
        env.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("100000"));
        return env;
    }

    // A demo database with a user who holds no right.
    QString demoDatabase(const QString &tag)
    {
        QString e;
        // An empty name from create() means failure with the reason in e. The callers check for
        // the empty string this function then returns.
        const QString db = m_dbs->create(tag + QString::number(++m_serial), &e);
        if (db.isEmpty()) {
            qWarning() << e;
            return {};
        }
        BusinessServer s(db);
        if (!s.initialize(true, &e) || !qztest::addReadyUser(s, kNoRights, QStringLiteral("无权限"), kPassword, &e)) {
            qWarning() << e;
            return {};
        }
        return db;
    }

    // The newest security event of a type: its columns by name.
    QVariantMap newestEvent(const QString &database, const QString &type)
    {
        QString e;
        if (!TestDatabases::openConnection(QStringLiteral("events"), database, &e)) {
            qWarning() << e;
            return {};
        }
        // The inner block ends the life of the query before the connection is closed; Qt wants no
        // query left on a connection that is being removed.
        QVariantMap m;
        {
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("events")));
            // Ordered by chain position and not by time, since two events can carry the same
            // timestamp but hold different positions.
            q.prepare(QStringLiteral("SELECT * FROM qz_security_event WHERE vc_event = ? ORDER BY l_chain DESC"));
            q.addBindValue(type);
            if (q.exec() && q.next())
                for (int i = 0; i < q.record().count(); ++i)
                    m.insert(q.record().fieldName(i).toLower(), q.value(i));
        }
        TestDatabases::closeConnection(QStringLiteral("events"));
        return m;
    }

    // A database whose audit trail has rows in every table, made the long way: a schema of the
    // previous version with history and administration rows from 2020 to 2024 (chained by the
    // upgrade), then changes, administration and events through the server, then two archives
    // (each leaving an anchor).
    QString trailDatabase()
    {
        QString e;
        const QString db = m_dbs->create(QStringLiteral("trail") + QString::number(++m_serial), &e);
        if (db.isEmpty())
            return {};
        const auto dialect = qz::SqlDialect::forDatabase(db, &e);
        if (!TestDatabases::openConnection(QStringLiteral("old"), db, &e))
            return {};
        // The version table is made by hand because the steps below are run without the server.
        // The rows put into it make initialize() later see a version 6 database and upgrade it.
        QStringList sql = {QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL PRIMARY KEY, "
                                          "d_applied VARCHAR(32) NOT NULL)")};
        const int older = 6; // the last version before the audit trail
        for (int v = 1; v <= older; ++v) {
            sql += qz::ServerSchema::stepStatements(v, *dialect);
            sql << QStringLiteral("INSERT INTO schema_version VALUES (%1, '2020-01-01T00:00:00')").arg(v);
        }
        // i / 2 is an integer division, so the six passes give two rows a year in each of the two
        // tables: i = 0 is 2020-03-01 and i = 5 is 2022-03-06. The cut-offs used further down fall
        // between these years.
        for (int i = 0; i < 6; ++i) {
            const QString time = QStringLiteral("%1-03-0%2T10:00:00.000").arg(2020 + i / 2).arg(i + 1);
            sql << QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, vc_after) "
                                  "VALUES ('%1', 7, 'ADD', 1, %2, '{\"n\":%2}')")
                       .arg(time)
                       .arg(i + 1)
                << QStringLiteral("INSERT INTO qz_admin_log (d_time, vc_os_user, vc_host, vc_action, vc_target) "
                                  "VALUES ('%1', 'root', 'old-host', '新增账套', '%2')")
                       .arg(time)
                       .arg(i + 1);
        }
        const QString failed = execAll(QStringLiteral("old"), sql);
        // Closed before the result is looked at, so the failure path leaves no connection open and
        // the server below has the database to itself.
        TestDatabases::closeConnection(QStringLiteral("old"));
        if (!failed.isEmpty()) {
            qWarning() << failed;
            return {};
        }
        BusinessServer s(db);
        if (!s.initialize(true, &e)) {
            qWarning() << e;
            return {};
        }
        // Each pass asks for one change and records one log-in event, for users 1001, 1002 and
        // 1003. tamper() needs at least two rows in the event table that are still there after the
        // archiving.
        for (int i = 0; i < 3; ++i) {
            QString xml;
            s.call(1001, QStringLiteral("TAJZSZ_Add"),
                   QStringLiteral("<Param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"161001\" JGID=\"ALL\" YWLX=\"%1\" "
                                  "DYJJ=\"\" JZTS=\"%2\" vc_jzrqlx=\"1\"/>")
                       .arg(QList<int>{1, 2, 4}[i])
                       .arg(i + 3),
                   &xml, &e);
            qz::SecurityEvent ev{qz::security::LoginOk, qz::security::Success, 1001 + i, QStringLiteral("127.0.0.1"),
                                 QStringLiteral("pc%1").arg(i), QStringLiteral("op%1").arg(i), QString(), QString()};
            s.recordSecurityEvent(ev, &e);
        }
        QString report;
        // The oldest cut-off goes first: the first call takes the rows of 2020 and the second
        // those of 2021, while the rows of 2022 stay for archive() to move. Two calls are needed
        // because tamper() wants two rows in qz_audit_anchor as well. The files have different
        // names since an existing file is refused.
        if (!s.archiveAudit(QDate(2021, 1, 1), m_dir.filePath(QStringLiteral("a%1-1.db").arg(m_serial)), QString(), &report, &e)
            || !s.archiveAudit(QDate(2022, 1, 1), m_dir.filePath(QStringLiteral("a%1-2.db").arg(m_serial)), QString(), &report,
                               &e)) {
            qWarning() << e;
            return {};
        }
        return db;
    }

    // Statements that change table as the database's owner with its guard out of the way.
    QStringList unguarded(const QString &table, const QStringList &statements) const
    {
        QStringList s;
        if (m_dbs->postgres()) {
            s << QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER USER").arg(table);
            s += statements;
            s << QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER USER").arg(table);
        } else {
            s << QStringLiteral("DROP TRIGGER IF EXISTS %1_no_update").arg(table)
              << QStringLiteral("DROP TRIGGER IF EXISTS %1_no_delete").arg(table);
            s += statements;
        }
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both variables must be set before the first database is made and before a child process
        // starts, since a child gets a copy of the environment at that moment. Fewer iterations
        // make each password hash cheaper, and the tests make and check many.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        qputenv("QZ_DEMO_PASSWORD", kPassword.toUtf8());
        QVERIFY(m_dir.isValid());
        m_dbs = std::make_unique<TestDatabases>(engineFromEnvironment(), m_dir.path());
        // A skip in initTestCase() skips the whole class. It comes before the check of problem(),
        // so an engine that is not available is reported as skipped and not as failed.
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        m_secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY(writeSecretFile(m_secret, randomHex(32).toLatin1()));
        m_eventsDb = demoDatabase(QStringLiteral("events"));
        QVERIFY(!m_eventsDb.isEmpty());
        // Started once for all rows of events(). Its start is already the first event that
        // events_data() expects.
        m_server = std::make_unique<ServerProcess>();
        QVERIFY2(m_server->start(serverEnv(m_eventsDb, QStringLiteral("events.log"))), qPrintable(m_server->output()));
    }

    void cleanupTestCase()
    {
        // The server goes before the databases, because it still works on one that m_dbs owns.
        m_server.reset();
        m_dbs.reset();
    }

    // Each event whose trigger exists, once, with its fields; the server's stop comes last.
    void events_data()
    {
        // Some values stand for NULL: a user of -1 and an empty detail expect a NULL column. A
        // detail that is given is compared as a prefix, so "pid=" matches whatever process number
        // follows.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("fromPeer"); // the source is the request's loopback address
        QTest::addColumn<QString>("clientHost");
        QTest::addColumn<QString>("osUser");
        using namespace qz::security;
        // The order of the rows matters, as they build on one another. "none" does nothing and
        // looks at an event that is already there, here the one from initTestCase(). User 1002
        // must log in locally before the row that changes that user's password, and the stop must
        // be last because the rows before it need the server.
        QTest::newRow("server_start") << "none" << ServerStart << -1 << Success << "qzserverd" << "pid=" << false << "" << "";
        QTest::newRow("login_ok") << "login" << LoginOk << 1001 << Success << "" << "" << true << "工作站-7" << "zhang";
        // On the database directly (qzbm, the shell's own service): this machine's name and user.
        QTest::newRow("login_ok local") << "local" << LoginOk << 1002 << Success << "" << "" << false
                                        << QSysInfo::machineHostName() << qEnvironmentVariable("USER");
        QTest::newRow("login_failed wrong_password") << "wrong" << LoginFailed << 1002 << Failure << "" << WrongPassword << true
                                                     << "" << "";
        // No user has this ID, yet the event is expected to keep the number that was tried.
        QTest::newRow("login_failed unknown_id") << "unknown" << LoginFailed << 424242 << Failure << "" << UnknownId << true
                                                 << "" << "";
        QTest::newRow("login_failed disabled") << "disabled" << LoginFailed << 1003 << Failure << "" << Disabled << true << ""
                                               << "";
        QTest::newRow("logout") << "logout" << Logout << 1001 << Success << "" << "" << true << "" << "";
        QTest::newRow("right_refused") << "refused" << RightRefused << kNoRights << Failure << "TAJZSZ_List"
                                       << "窗口权限：任一" << true << "" << "";
        // The object is the user acted upon, while host and OS user are those given to
        // setAdministrator() in events(). The change is made without a request, so fromPeer is
        // false.
        QTest::newRow("password_change") << "passwd" << PasswordChange << 1002 << Success << "1002" << "admin" << false
                                         << "admin-host" << "auditor";
        // No action of its own: the setPassword() of the row before leaves two events, the change
        // and the end of the sessions, and this row checks the second.
        QTest::newRow("session_ended password_change") << "none" << SessionEnded << 1002 << Success << "1002"
                                                       << ByPasswordChange << false << "admin-host" << "auditor";
        QTest::newRow("session_ended disable") << "disable" << SessionEnded << 1003 << Success << "1003" << ByDisable << false
                                               << "admin-host" << "auditor";
        QTest::newRow("server_stop") << "stop" << ServerStop << -1 << Success << "qzserverd" << "pid=" << false << "" << "";
    }

    void events()
    {
        QFETCH(QString, action);
        QFETCH(QString, type);
        QFETCH(int, user);
        QFETCH(QString, result);
        QFETCH(QString, object);
        QFETCH(QString, detail);
        QFETCH(bool, fromPeer);
        QFETCH(QString, clientHost);
        QFETCH(QString, osUser);
        const QString url = m_server->url();
        // Posts a log-in. The entries of extra are put in last, so they would replace user or
        // password if they had the same key.
        const auto login = [&](int id, const QString &password, const QJsonObject &extra = {}) {
            QJsonObject o{{QStringLiteral("user"), id}, {QStringLiteral("password"), password}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                o.insert(it.key(), it.value());
            return post(url, QStringLiteral("/api/login"), o);
        };
        // A second way into the database the server process is writing to. It does the
        // administrator's work in this process and walks the chain at the end of each row.
        BusinessServer admin(m_eventsDb);
        QString e;
        QVERIFY2(admin.open(&e), qPrintable(e));
        admin.setAdministrator(QStringLiteral("auditor"), QStringLiteral("admin-host"));
        if (action == QLatin1String("login")) {
            // A control character is dropped; the text is kept within its bound.
            const Http h = login(1001, kPassword, {{QStringLiteral("clientHost"), QStringLiteral("工作站-7\n")},
                                                   {QStringLiteral("osUser"), QStringLiteral("zhang")}});
            QCOMPARE(h.status, 200);
        } else if (action == QLatin1String("local")) {
            // qzbm opens the database itself and takes the password from its environment. The call
            // is a harmless one; what counts is the log-in it makes, which becomes the newest
            // login_ok, after that of the row before.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QZ_PASSWORD"), kPassword);
            const QzbmRun r = runQzbm({QStringLiteral("--db"), m_eventsDb, QStringLiteral("--user"), QStringLiteral("1002"),
                                       QStringLiteral("Get_Database_Date")},
                                      env);
            QVERIFY2(r.exit == 0, qPrintable(r.all()));
        } else if (action == QLatin1String("wrong")) {
            QCOMPARE(login(1002, QStringLiteral("wrong")).status, 401);
        } else if (action == QLatin1String("unknown")) {
            // The answer to an unknown ID is the one a wrong password gets.
            const Http unknown = login(424242, QStringLiteral("x"));
            const Http wrong = login(1001, QStringLiteral("x"));
            // Status and bytes must both agree, or the answer would tell a caller which IDs exist.
            QCOMPARE(unknown.status, wrong.status);
            QCOMPARE(unknown.raw, wrong.raw);
            // The second log-in above wrote its own event; the unknown one comes before it.
            QVariantMap latest = newestEvent(m_eventsDb, type);
            QCOMPARE(latest.value(QStringLiteral("l_user")).toInt(), 1001);
            // The wrong password above counts against user 1001, who has to log in again in the
            // logout row, so the count is cleared here.
            QVERIFY2(admin.clearFailedLogins(1001, &e), qPrintable(e));
            // Look at the unknown ID's row by making it the newest of its kind again.
            QCOMPARE(login(424242, QStringLiteral("y")).status, 401);
        } else if (action == QLatin1String("disabled")) {
            // Enabled again once the refusal has been seen, so that the later "disable" row starts
            // from an enabled user and its disabling is a real change.
            QVERIFY2(admin.disableUser(1003, &e), qPrintable(e));
            QCOMPARE(login(1003, kPassword).status, 401);
            QVERIFY2(admin.enableUser(1003, &e), qPrintable(e));
        } else if (action == QLatin1String("logout")) {
            const QString token = login(1001, kPassword).body.value(QStringLiteral("token")).toString();
            QVERIFY(!token.isEmpty());
            QCOMPARE(post(url, QStringLiteral("/api/logout"), {}, token).status, 200);
        } else if (action == QLatin1String("refused")) {
            const QString token = login(kNoRights, kPassword).body.value(QStringLiteral("token")).toString();
            QVERIFY(!token.isEmpty());
            const Http h = post(url, QStringLiteral("/api/call"),
                                {{QStringLiteral("method"), QStringLiteral("TAJZSZ_List")},
                                 {QStringLiteral("param"), QStringLiteral("<Param FundID=\"1\" Verify=\"1\"/>")}},
                                token);
            // The refusal is told by rc inside the answer's body, so that is what is compared here
            // and not the HTTP status.
            QCOMPARE(h.body.value(QStringLiteral("rc")).toInt(), int(BusinessServer::Refused));
        } else if (action == QLatin1String("passwd")) {
            QVERIFY2(admin.setPassword(1002, QStringLiteral("Audit-admin-set-1"), &e), qPrintable(e));
        } else if (action == QLatin1String("disable")) {
            // Enabling the user afterwards must not add a session_ended event: the check below
            // expects the newest one to be that of the disabling.
            QVERIFY2(admin.disableUser(1003, &e), qPrintable(e));
            QVERIFY2(admin.enableUser(1003, &e), qPrintable(e));
        } else if (action == QLatin1String("stop")) {
            // stop() gives the exit code. The event is read after the process has ended, so the
            // server must have written it before it exits.
            QCOMPARE(m_server->stop(), 0);
        }
        const QVariantMap ev = newestEvent(m_eventsDb, type);
        QVERIFY2(!ev.isEmpty(), qPrintable(type));
        QCOMPARE(ev.value(QStringLiteral("vc_event")).toString(), type);
        QCOMPARE(ev.value(QStringLiteral("vc_result")).toString(), result);
        // NULL is tested as such because toInt() would turn it into 0 and hide the difference
        // between no user and user 0.
        if (user < 0)
            QVERIFY(ev.value(QStringLiteral("l_user")).isNull());
        else
            QCOMPARE(ev.value(QStringLiteral("l_user")).toInt(), user);
        QCOMPARE(ev.value(QStringLiteral("vc_object")).toString(), object);
        if (detail.isEmpty())
            QVERIFY(ev.value(QStringLiteral("vc_detail")).isNull());
        else
            QVERIFY2(ev.value(QStringLiteral("vc_detail")).toString().startsWith(detail),
                     qPrintable(ev.value(QStringLiteral("vc_detail")).toString()));
        const QString source = ev.value(QStringLiteral("vc_source")).toString();
        if (fromPeer)
            QVERIFY2(source.contains(QLatin1String("127.0.0.1")), qPrintable(source));
        else if (action == QLatin1String("local"))
            QCOMPARE(source, QStringLiteral("local"));
        else
            QVERIFY(!source.isEmpty());
        // A NULL column reads as an empty string here, so the rows that expect "" accept both.
        QCOMPARE(ev.value(QStringLiteral("vc_client_host")).toString(), clientHost);
        QCOMPARE(ev.value(QStringLiteral("vc_os_user")).toString(), osUser);
        // UTC by the database clock, and the writer's offset.
        const QDateTime utc = QDateTime::fromString(ev.value(QStringLiteral("d_utc")).toString(), Qt::ISODateWithMs);
        QVERIFY(utc.isValid());
        QCOMPARE(utc.timeSpec(), Qt::UTC);
        // Ten minutes of room, for the start event is checked some time after it was written and
        // the time comes from the database's clock.
        QVERIFY(qAbs(utc.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        // The offset is in seconds, so a machine at UTC+8 expects 28800. Test and writer are taken
        // to run in the same zone.
        QCOMPARE(ev.value(QStringLiteral("l_zone")).toInt(), QDateTime::currentDateTime().offsetFromUtc());
        // Never the password.
        for (const QVariant &v : ev)
            QVERIFY(!v.toString().contains(kPassword));
        // Walked after each row, so a break in the chain is reported next to the event that
        // brought it.
        qz::AuditVerdict verdict;
        QVERIFY2(admin.verifyAudit(nullptr, &verdict, &e), qPrintable(e));
        QVERIFY2(verdict.kind == AuditVerdict::Whole, qPrintable(verdict.problem));
    }

    // The walk names the first row at fault in each audit table and each kind of tampering.
    void tamper_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("how");
        const QStringList hows = {QStringLiteral("changed"), QStringLiteral("removed"), QStringLiteral("inserted"),
                                  QStringLiteral("swapped")};
        // Four tables times four ways give 16 rows, and each makes a trail of its own, since the
        // damage is not undone.
        for (const QString &t : kAuditTables)
            for (const QString &h : hows)
                QTest::addRow("%s %s", qPrintable(t), qPrintable(h)) << t << h;
    }

    void tamper()
    {
        QFETCH(QString, table);
        QFETCH(QString, how);
        const QString db = trailDatabase();
        QVERIFY(!db.isEmpty());
        BusinessServer server(db);
        QString e;
        QVERIFY2(server.open(&e), qPrintable(e));
        AuditVerdict v;
        QVERIFY2(server.verifyAudit(nullptr, &v, &e), qPrintable(e));
        QVERIFY2(v.kind == AuditVerdict::Whole, qPrintable(v.problem));
        // The positions of archived records are not given out again: what is left starts where the
        // archive stopped, above 1.
        QVERIFY(v.first > 1); // archived twice

        QVERIFY2(TestDatabases::openConnection(QStringLiteral("tamper"), db, &e), qPrintable(e));
        const QString c = QStringLiteral("tamper");
        const QString id = idColumn(table);
        // Two rows of the table, the first of them not the table's newest.
        const qint64 a = scalarOf(c, QStringLiteral("SELECT MIN(l_chain) FROM %1").arg(table)).toLongLong();
        const qint64 b = scalarOf(c, QStringLiteral("SELECT MIN(l_chain) FROM %1 WHERE l_chain > %2").arg(table).arg(a)).toLongLong();
        QVERIFY2(a > 0 && b > a, qPrintable(table));
        const qint64 idA = scalarOf(c, QStringLiteral("SELECT %1 FROM %2 WHERE l_chain = %3").arg(id, table).arg(a)).toLongLong();
        const qint64 idB = scalarOf(c, QStringLiteral("SELECT %1 FROM %2 WHERE l_chain = %3").arg(id, table).arg(b)).toLongLong();
        // The column to change must hold text: in SQL, NULL || 'x' is NULL again and the row would
        // stay as it was.
        const QString textColumn = table == QLatin1String("tajzsz_history") ? QStringLiteral("vc_op")
            : table == QLatin1String("qz_admin_log")                     ? QStringLiteral("vc_target")
            : table == QLatin1String("qz_security_event")                ? QStringLiteral("vc_os_user")
                                                                         : QStringLiteral("vc_file");
        QStringList sql;
        AuditVerdict::Kind kind = AuditVerdict::Whole;
        qint64 wantId = 0, wantPosition = 0;
        QString wantTable = table;
        if (how == QLatin1String("changed")) {
            // The stored hash is left alone, so it no longer fits the content. The walk should
            // stop at this very row and name its ID and position.
            sql << QStringLiteral("UPDATE %1 SET %2 = %2 || 'x' WHERE l_chain = %3").arg(table, textColumn).arg(a);
            kind = AuditVerdict::Changed;
            wantId = idA;
            wantPosition = a;
        } else if (how == QLatin1String("removed")) {
            sql << QStringLiteral("DELETE FROM %1 WHERE l_chain = %2").arg(table).arg(a);
            kind = AuditVerdict::Removed;
            // A gap in the positions does not tell which table the row was in, so the verdict is
            // expected to have no table and an ID of 0, only the position.
            wantTable.clear();
            wantPosition = a;
        } else if (how == QLatin1String("inserted")) {
            // A copy of a row, put in around the server.
            QSqlQuery q(QSqlDatabase::database(c));
            QVERIFY(q.exec(QStringLiteral("SELECT * FROM %1 WHERE l_chain = %2").arg(table).arg(a)) && q.next());
            QStringList columns;
            // Leaves out the ID and the three chain columns. The database then gives the copy a
            // new ID, and the row has content like a real one but no place in the chain.
            for (int i = 0; i < q.record().count(); ++i) {
                const QString n = q.record().fieldName(i).toLower();
                if (n != id && n != QLatin1String("l_chain") && n != QLatin1String("vc_prev") && n != QLatin1String("vc_hash"))
                    columns << n;
            }
            sql << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %1 WHERE l_chain = %3")
                       .arg(table, columns.join(QStringLiteral(", ")))
                       .arg(a);
            kind = AuditVerdict::Inserted;
            // A marker for later: the ID is not known until the statement has run. The expected
            // position stays 0, as the row has none.
            wantId = -1; // the new row's, read below
        } else {
            // The first row is parked at -1 so that no two rows share a position. Without it the
            // second update would leave two rows at a, and the third could not tell them apart.
            // With a = 5 and b = 8 the row idB ends up at 5, where the walk meets it first, hence
            // the expected ID idB at position a.
            sql << QStringLiteral("UPDATE %1 SET l_chain = -1 WHERE l_chain = %2").arg(table).arg(a)
                << QStringLiteral("UPDATE %1 SET l_chain = %2 WHERE l_chain = %3").arg(table).arg(a).arg(b)
                << QStringLiteral("UPDATE %1 SET l_chain = %2 WHERE l_chain = -1").arg(table).arg(b);
            kind = AuditVerdict::Reordered;
            wantId = idB;
            wantPosition = a;
        }
        const QString failed = execAll(c, unguarded(table, sql));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // The new row has the highest ID of the table. It has to be read before the connection is
        // closed.
        if (wantId < 0)
            wantId = scalarOf(c, QStringLiteral("SELECT MAX(%1) FROM %2").arg(id, table)).toLongLong();
        TestDatabases::closeConnection(c);

        // This server was opened before the damage was done, so the walk must read the rows afresh
        // to find it.
        QVERIFY2(server.verifyAudit(nullptr, &v, &e), qPrintable(e));
        QVERIFY2(v.kind == kind, qPrintable(QStringLiteral("%1: %2").arg(int(v.kind)).arg(v.problem)));
        QCOMPARE(v.table, wantTable);
        QCOMPARE(v.id, wantId);
        QCOMPARE(v.position, wantPosition);
        QVERIFY(!v.problem.isEmpty());
        // qzbm says it too, and fails.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A second process has to come to the same verdict and print the same text. Exit code 1
        // means that the trail was read and found at fault.
        const QzbmRun r = runQzbm({QStringLiteral("--db"), db, QStringLiteral("audit"), QStringLiteral("verify")}, env);
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.out.contains(v.problem), qPrintable(r.all()));
    }

    // A head kept elsewhere shows a rewrite of everything before it, and a tail cut off.
    void pinnedHead()
    {
        const QString db = demoDatabase(QStringLiteral("pin"));
        QVERIFY(!db.isEmpty());
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QStringList base{QStringLiteral("--db"), db, QStringLiteral("audit")};
        const QzbmRun head = runQzbm(base + QStringList{QStringLiteral("head")}, env);
        QCOMPARE(head.exit, 0);
        const QString pinned = head.out.trimmed();
        // A head is the hash in 64 small hex digits, an @ and the position of the record it
        // belongs to. The output is trimmed first to lose its line end.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}@\\d+$")).match(pinned).hasMatch(), qPrintable(pinned));
        QzbmRun r = runQzbm(base + QStringList{QStringLiteral("verify"), QStringLiteral("--head"), pinned}, env);
        QCOMPARE(r.exit, 0);
        QVERIFY2(r.out.contains(QStringLiteral("审计记录完整")), qPrintable(r.all()));
        // Changes after it keep it valid.
        {
            // Adding an agent makes the chain longer, but the record at the pinned position and
            // its hash stay as they were. The old head must go on being accepted.
            BusinessServer s(db);
            QString e;
            QVERIFY2(s.open(&e) && s.addAgent(QStringLiteral("Z99"), QStringLiteral("后来的"), &e), qPrintable(e));
        }
        QCOMPARE(runQzbm(base + QStringList{QStringLiteral("verify"), QStringLiteral("--head"), pinned}, env).exit, 0);
        // A hash that was never there.
        const QString forged = QString(64, QLatin1Char('a')) + pinned.mid(64);
        r = runQzbm(base + QStringList{QStringLiteral("verify"), QStringLiteral("--head"), forged}, env);
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.out.contains(QStringLiteral("已被改写")), qPrintable(r.all()));
        // Text that is no head at all is told apart from a trail at fault: exit code 2, not 1.
        QCOMPARE(runQzbm(base + QStringList{QStringLiteral("verify"), QStringLiteral("--head"), QStringLiteral("abc@1")}, env).exit, 2);
    }

    // Every audit table refuses UPDATE and DELETE even to the owner of the schema.
    void ownerIsRefused_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("statement");
        for (const QString &t : kAuditTables) {
            // Sets the column to its own value, so nothing in the data can make it fail and the
            // error has to come from the guard.
            QTest::addRow("%s update", qPrintable(t)) << t << QStringLiteral("UPDATE %1 SET vc_hash = vc_hash").arg(t);
            QTest::addRow("%s delete", qPrintable(t)) << t << QStringLiteral("DELETE FROM %1").arg(t);
        }
    }

    void ownerIsRefused()
    {
        QFETCH(QString, table);
        QFETCH(QString, statement);
        // Made on the first row and kept for the others. Sharing it works because the statements
        // are refused and leave the trail as it was, which the count at the end confirms.
        static QString db;
        if (db.isEmpty())
            db = trailDatabase();
        QVERIFY(!db.isEmpty());
        QString e;
        QVERIFY2(TestDatabases::openConnection(QStringLiteral("owner"), db, &e), qPrintable(e));
        const qint64 before = scalarOf(QStringLiteral("owner"), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
        // A trigger that works row by row does not fire on an empty table, and the statement would
        // then pass without testing anything.
        QVERIFY(before > 0);
        // For execAll() an empty text means success, so a text that is not empty is the refusal
        // wanted here.
        QVERIFY(!execAll(QStringLiteral("owner"), {statement}).isEmpty());
        // The true in set_config() ties the setting to the running transaction, hence the BEGIN.
        // Position 0 lies before the first record, so each row is past it.
        if (m_dbs->postgres()) {
            // The owner's archive setting alone lets no update through, nor a delete of rows
            // past the position it names.
            QVERIFY(!execAll(QStringLiteral("owner"), {QStringLiteral("BEGIN"),
                                                      QStringLiteral("SELECT set_config('qz.audit_archive_upto', '0', true)"),
                                                      statement})
                         .isEmpty());
            // After an error PostgreSQL turns down further statements until the transaction ends.
            // Without this the TRUNCATE below would fail for that reason and prove nothing about
            // its guard.
            execAll(QStringLiteral("owner"), {QStringLiteral("ROLLBACK")});
            // TRUNCATE does not fire row triggers for DELETE, so it needs a refusal of its own.
            QVERIFY(!execAll(QStringLiteral("owner"), {QStringLiteral("TRUNCATE %1").arg(table)}).isEmpty());
        }
        QCOMPARE(scalarOf(QStringLiteral("owner"), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong(), before);
        TestDatabases::closeConnection(QStringLiteral("owner"));
    }

    // Two servers on one database, log-ins and changes from several clients at once: one chain,
    // every position once, and it verifies.
    void concurrentServers()
    {
        const QString db = demoDatabase(QStringLiteral("twin"));
        QVERIFY(!db.isEmpty());
        {
            // An agent per add, so that no two adds meet on one key.
            BusinessServer s(db);
            QString e;
            QVERIFY2(s.open(&e), qPrintable(e));
            // 48 agents for 6 clients with 8 adds each. The number is padded to two digits, T00 to
            // T47, and must be written in the same way as JGID below.
            for (int n = 0; n < 48; ++n)
                QVERIFY2(s.addAgent(QStringLiteral("T%1").arg(n, 2, 10, QLatin1Char('0')), QStringLiteral("代销"), &e), qPrintable(e));
        }
        ServerProcess one, two;
        QVERIFY2(one.start(serverEnv(db, QStringLiteral("twin1.log"))), qPrintable(one.output()));
        QVERIFY2(two.start(serverEnv(db, QStringLiteral("twin2.log"))), qPrintable(two.output()));
        // The client threads count here and the test's own thread compares after the join, since a
        // failed QVERIFY in another thread would just return from that thread's function.
        std::atomic<int> added{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 6; ++t) {
            // t is captured by value because the loop goes on changing it. The rest is captured by
            // reference and lives until the threads have been joined.
            clients.emplace_back([&, t] {
                // Odd clients talk to the first server and even ones to the second, three each, so
                // both append to the one chain at the same time.
                const QString url = t % 2 ? one.url() : two.url();
                for (int i = 0; i < 8; ++i) {
                    const Http login = post(url, QStringLiteral("/api/login"),
                                            {{QStringLiteral("user"), 1001}, {QStringLiteral("password"), kPassword}});
                    const QString token = login.body.value(QStringLiteral("token")).toString();
                    // The agent number is t * 8 + i, which no two passes share: t = 2, i = 3 gives
                    // T19 with a JZTS of 23, and the last pass, t = 5, i = 7, gives T47.
                    const Http h = post(url, QStringLiteral("/api/call"),
                                        {{QStringLiteral("method"), QStringLiteral("TAJZSZ_Add")},
                                         {QStringLiteral("param"),
                                          QStringLiteral("<Param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"161001\" "
                                                         "JGID=\"T%1\" YWLX=\"1\" DYJJ=\"\" JZTS=\"%2\" vc_jzrqlx=\"1\"/>")
                                              .arg(t * 8 + i, 2, 10, QLatin1Char('0'))
                                              .arg(t * 10 + i)}},
                                        token);
                    // A positive rc is a successful add. A log-in that failed shows here too, as
                    // its empty token leads to a call that adds nothing.
                    if (h.body.value(QStringLiteral("rc")).toInt() > 0)
                        ++added;
                    post(url, QStringLiteral("/api/logout"), {}, token);
                }
            });
        }
        for (auto &c : clients)
            c.join();
        // Both servers are stopped before the walk, so no record can be added between the verdict
        // and the counts that are compared with it.
        QCOMPARE(one.stop(), 0);
        QCOMPARE(two.stop(), 0);
        QCOMPARE(added.load(), 6 * 8);
        BusinessServer s(db);
        QString e;
        QVERIFY2(s.open(&e), qPrintable(e));
        AuditVerdict v;
        QVERIFY2(s.verifyAudit(nullptr, &v, &e), qPrintable(e));
        QVERIFY2(v.kind == AuditVerdict::Whole, qPrintable(v.problem));
        QVERIFY2(TestDatabases::openConnection(QStringLiteral("twin"), db, &e), qPrintable(e));
        qint64 rows = 0;
        for (const QString &t : kAuditTables)
            rows += scalarOf(QStringLiteral("twin"), QStringLiteral("SELECT COUNT(*) FROM %1").arg(t)).toLongLong();
        const qint64 logins =
            scalarOf(QStringLiteral("twin"), QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = 'login_ok'"))
                .toLongLong();
        TestDatabases::closeConnection(QStringLiteral("twin"));
        // Nothing was archived here, so the positions start at 1. If the number of rows equals
        // both the number of records walked and the position of the head, no position was left out
        // or used twice by the two servers.
        QCOMPARE(v.records, rows);
        QCOMPARE(v.head.position, rows);
        // One log-in for each pass of each client: a lost event would show here even if the chain
        // itself is whole.
        QCOMPARE(logins, qint64(6 * 8));
    }

    // The archive: refused inside the retention, moves the older records into a file of their
    // own that verifies, and the rest still verifies from its anchor.
    void archive()
    {
        const QString db = trailDatabase(); // archived twice already
        QVERIFY(!db.isEmpty());
        BusinessServer s(db);
        QString e, report;
        QVERIFY2(s.open(&e), qPrintable(e));
        AuditVerdict before;
        QVERIFY2(s.verifyAudit(nullptr, &before, &e), qPrintable(e));
        // Two days too recent: with the 180 days that the message names, the cut-off is 178 days
        // ago.
        const QDate recent = QDate::currentDate().addDays(-BusinessServer::kAuditRetentionDays + 2);
        QVERIFY(!s.archiveAudit(recent, m_dir.filePath(QStringLiteral("recent.db")), QString(), &report, &e));
        QVERIFY2(e.contains(QStringLiteral("至少保留180天")), qPrintable(e));
        // The refusal has to come before the file is made, or an empty archive would be left
        // behind and block the name.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("recent.db"))));

        const QString file = m_dir.filePath(QStringLiteral("archive-2025.db"));
        // Archived by another process while s stays open, so the next walk of s also shows that it
        // picks up a change made elsewhere. The cut-off takes in the 2022 rows that
        // trailDatabase() left.
        const QzbmRun r = runQzbm({QStringLiteral("--db"), db, QStringLiteral("audit"), QStringLiteral("archive"),
                                   QStringLiteral("--before"), QStringLiteral("2025-01-01"), file},
                                  QProcessEnvironment::systemEnvironment());
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        AuditVerdict after;
        QVERIFY2(s.verifyAudit(nullptr, &after, &e), qPrintable(e));
        QVERIFY2(after.kind == AuditVerdict::Whole, qPrintable(after.problem));
        QVERIFY(after.first > before.first);
        // Archiving moves the start of the chain but adds one record at its end. With a head at 20
        // before, it is at 21 now.
        QCOMPARE(after.head.position, before.head.position + 1); // the new anchor
        AuditVerdict archived;
        // A static call that gets nothing but the file: an archive must be verifiable without the
        // database it came from.
        QVERIFY2(BusinessServer::verifyAuditArchive(file, &archived, &e), qPrintable(e));
        QVERIFY2(archived.kind == AuditVerdict::Whole, qPrintable(archived.problem));
        // The archive holds the positions from the old start up to just before the new one: a
        // start that moves from 5 to 11 means 6 records.
        QCOMPARE(archived.records, after.first - before.first);
        // A second archive into the same file is refused.
        QVERIFY(!s.archiveAudit(QDate(2025, 1, 2), file, QString(), &report, &e));
        QVERIFY2(e.contains(QStringLiteral("已存在")), qPrintable(e));
        // The archive file changed shows.
        {
            QVERIFY2(TestDatabases::openConnection(QStringLiteral("arch"), file, &e), qPrintable(e));
            // The update is expected to go through, so what reveals it is the hashes and not a
            // guard as in the live tables.
            QVERIFY(execAll(QStringLiteral("arch"), {QStringLiteral("UPDATE qz_admin_log SET vc_host = 'forged'")}).isEmpty());
            TestDatabases::closeConnection(QStringLiteral("arch"));
        }
        const QzbmRun bad = runQzbm({QStringLiteral("--db"), db, QStringLiteral("audit"), QStringLiteral("verify"),
                                     QStringLiteral("--archive"), file},
                                    QProcessEnvironment::systemEnvironment());
        QCOMPARE(bad.exit, 1);
        // The output has to name the log at fault, here the one kept in qz_admin_log, and not just
        // report a failure.
        QVERIFY2(bad.out.contains(QStringLiteral("管理日志")), qPrintable(bad.all()));
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestAudit)
#include "tst_audit.moc"
