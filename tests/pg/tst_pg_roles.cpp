// SPDX-License-Identifier: MIT
// The schema owned by a role that qzserverd does not log in with (qzbm init --owner): the
// application role runs every business method and can change neither the schema nor the history.
#include "QzbmRun.h"
#include "RaceFixture.h"
#include "ServerFiles.h"
#include "ServerProcess.h"
#include "ServerSchema.h"
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qztest;

namespace {

using Run = QzbmRun;

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

// The same address with another role in it.
QString withRole(const QString &address, const QString &role)
{
    const int scheme = address.indexOf(QLatin1String("://")) + 3;
    const int at = address.indexOf(QLatin1Char('@'), scheme);
    return address.left(scheme) + role + address.mid(at);
}

QString databaseOf(const QString &address)
{
    return address.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
}

} // namespace

class TestPgRoles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabases> m_dbs;
    QString m_super;           // the cluster's superuser
    QString m_superPassword;
    QString m_owner, m_app;    // roles made for this run
    QMap<QString, QString> m_passwords;
    QString m_db;              // set up by init --owner --demo, as the app role
    QStringList m_connections;

    QString role(const QString &suffix) const
    {
        return QStringLiteral("qzt%1_%2").arg(QCoreApplication::applicationPid()).arg(suffix);
    }

    // Runs statement on a connection of the test's; its SQLSTATE, "" when it went through.
    static QString exec(const QString &connection, const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        if (q.exec(statement))
            return QString();
        const QString code = q.lastError().nativeErrorCode();
        return code.isEmpty() ? QStringLiteral("?") : code;
    }

    static QVariant scalar(const QString &connection, const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        q.prepare(sql);
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return QVariant();
        return q.value(0);
    }

    // A connection of the test's own as the address's role (its password from the PGPASSFILE).
    bool openAs(const QString &name, const QString &address)
    {
        QString e;
        TestDatabases::closeConnection(name);
        if (!TestDatabases::openConnection(name, address, &e)) {
            qWarning() << e;
            return false;
        }
        m_connections << name;
        return true;
    }

    bool createRole(const QString &name, const QString &attributes = QStringLiteral("LOGIN"))
    {
        const QString password = randomHex(16);
        exec(QStringLiteral("admin"), QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
        if (!exec(QStringLiteral("admin"), QStringLiteral("CREATE ROLE %1 %2 PASSWORD '%3'").arg(name, attributes, password))
                 .isEmpty())
            return false;
        m_passwords[name] = password;
        return writePgpass();
    }

    // Every role's password in one file, so that each connection of the test finds its own.
    bool writePgpass() const
    {
        const QUrl url(m_dbs->adminUrl());
        QByteArray lines;
        lines += QStringLiteral("%1:%2:*:%3:%4\n").arg(url.host()).arg(url.port(5432)).arg(m_super, m_superPassword).toUtf8();
        for (auto it = m_passwords.cbegin(); it != m_passwords.cend(); ++it)
            lines += QStringLiteral("%1:%2:*:%3:%4\n").arg(url.host()).arg(url.port(5432)).arg(it.key(), it.value()).toUtf8();
        return writeSecretFile(m_dir.filePath(QStringLiteral("pgpass")), lines);
    }

    // A new database owned by dbOwner; its address names the superuser.
    QString database(const QString &tag, const QString &dbOwner)
    {
        QString e;
        const QString address = m_dbs->create(tag, &e);
        if (address.isEmpty()) {
            qWarning() << e;
            return QString();
        }
        if (!exec(QStringLiteral("admin"), QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(databaseOf(address), dbOwner))
                 .isEmpty())
            return QString();
        return address;
    }

    // The environment of qzbm and qzserverd: the application's password in QZ_DB_PASSWORD and
    // the owner's in QZ_OWNER_PASSWORD, no other source.
    QProcessEnvironment env(const QString &app, const QString &owner) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QZ_DB_PASSWORD", "QZ_DB_PASSWORD_FILE", "QZ_OWNER_PASSWORD", "QZ_OWNER_PASSWORD_FILE",
                                 "PGPASSWORD", "PGPASSFILE", "QZ_SERVER", "QZ_DB", "QZ_CA_FILE", "QZ_SERVER_LOG"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), m_dir.path()); // no ~/.pgpass of the machine's
        e.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
        e.insert(QStringLiteral("QZ_DEMO_PASSWORD"), QStringLiteral("demo"));
        if (!app.isEmpty())
            e.insert(QStringLiteral("QZ_DB_PASSWORD"), app == m_super ? m_superPassword : m_passwords.value(app));
        if (!owner.isEmpty())
            e.insert(QStringLiteral("QZ_OWNER_PASSWORD"), m_passwords.value(owner));
        return e;
    }

    Run qzbm(const QStringList &args, const QProcessEnvironment &environment) const
    {
        return runQzbm(args, environment, 120000);
    }

    Run initAsOwner(const QString &database, const QString &app, const QString &owner, bool demo = false)
    {
        QStringList args = {QStringLiteral("--db"), withRole(database, app), QStringLiteral("init"), QStringLiteral("--owner"),
                            withRole(database, owner)};
        if (demo)
            args << QStringLiteral("--demo");
        return qzbm(args, env(app, owner));
    }

    // No password of any role in a program's output.
    bool showsNoPassword(const QString &text) const
    {
        for (const QString &p : m_passwords)
            if (text.contains(p))
                return false;
        return !text.contains(m_superPassword);
    }

    // The rights granted to role on each table of the schema, as "table:PRIVILEGE" (the ACLs themselves).
    QStringList tableRights(const QString &connection, const QString &who)
    {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        q.prepare(QStringLiteral("SELECT c.relname || ':' || a.privilege_type FROM pg_class c "
                                 "CROSS JOIN LATERAL aclexplode(c.relacl) a "
                                 "WHERE c.relnamespace = 'public'::regnamespace AND a.grantee = "
                                 "(SELECT oid FROM pg_roles WHERE rolname = ?) ORDER BY 1"));
        q.addBindValue(who);
        QStringList out;
        if (q.exec())
            while (q.next())
                out << q.value(0).toString();
        return out;
    }

    int historyRows(const QString &connection)
    {
        return scalar(connection, QStringLiteral("SELECT COUNT(*) FROM tajzsz_history")).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        qputenv("QZ_DEMO_PASSWORD", "demo");
        if (!qEnvironmentVariableIsSet("QZ_TEST_DB_URL") && !qEnvironmentVariableIsSet("QZ_TEST_PG_STATE"))
            QFAIL("QZ_TEST_PG_STATE or QZ_TEST_DB_URL must name the PostgreSQL test cluster");
        m_dbs = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        m_super = QUrl(m_dbs->adminUrl()).userName();
        // The superuser's password, wherever TestDatabases found it, goes into one pgpass file
        // beside the roles' own, and every connection of this process takes its password there.
        if (qEnvironmentVariableIsSet("QZ_DB_PASSWORD")) {
            m_superPassword = qEnvironmentVariable("QZ_DB_PASSWORD");
        } else if (qEnvironmentVariableIsSet("QZ_DB_PASSWORD_FILE")) {
            QFile f(qEnvironmentVariable("QZ_DB_PASSWORD_FILE"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            m_superPassword = QString::fromUtf8(f.readLine()).trimmed();
        } else {
            m_superPassword = qEnvironmentVariable("PGPASSWORD");
        }
        QVERIFY(!m_superPassword.isEmpty());
        QVERIFY(writePgpass());
        for (const char *name : {"QZ_DB_PASSWORD", "QZ_DB_PASSWORD_FILE", "PGPASSWORD"})
            qunsetenv(name);
        qputenv("PGPASSFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("pgpass"))));
        QVERIFY(openAs(QStringLiteral("admin"), m_dbs->adminUrl()));

        m_owner = role(QStringLiteral("owner"));
        m_app = role(QStringLiteral("app"));
        QVERIFY(createRole(m_owner));
        QVERIFY(createRole(m_app));
        m_db = database(QStringLiteral("roles"), m_owner);
        QVERIFY(!m_db.isEmpty());
        const Run r = initAsOwner(m_db, m_app, m_owner, true);
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        QVERIFY2(r.out.contains(QStringLiteral("结构版本%1").arg(qz::BusinessServer::schemaVersion())), qPrintable(r.out));
        QVERIFY(showsNoPassword(r.all()));
        QVERIFY(openAs(QStringLiteral("super"), m_db));
        QVERIFY(openAs(QStringLiteral("app"), withRole(m_db, m_app)));
        QCOMPARE(scalar(QStringLiteral("app"), QStringLiteral("SELECT current_user")).toString(), m_app);
        QCOMPARE(scalar(QStringLiteral("super"), QStringLiteral("SELECT pg_get_userbyid(relowner) FROM pg_class "
                                                                "WHERE relname = 'tajzsz_history'"))
                     .toString(),
                 m_owner);
    }

    void cleanupTestCase()
    {
        for (const QString &c : std::as_const(m_connections))
            if (c != QLatin1String("admin"))
                TestDatabases::closeConnection(c);
        m_dbs.reset(); // drops the databases, and with them everything the roles own or hold
        for (auto it = m_passwords.cbegin(); it != m_passwords.cend(); ++it)
            exec(QStringLiteral("admin"), QStringLiteral("DROP ROLE IF EXISTS %1").arg(it.key()));
        TestDatabases::closeConnection(QStringLiteral("admin"));
    }

    // Connected as the application role, a setting goes through its whole life: added, edited,
    // verified, modified, withdrawn, deleted and the deletion verified; each step in the history.
    void appRoleRunsEveryMethod()
    {
        qz::BusinessServer server(withRole(m_db, m_app));
        QString e;
        QVERIFY2(server.open(&e), qPrintable(e));
        const int before = historyRows(QStringLiteral("app"));
        auto call = [&](int user, const QString &method, const QString &param) {
            QString error;
            const int rc = server.call(user, method, param, nullptr, &error);
            if (rc < 0)
                qWarning() << method << error;
            return rc;
        };
        // Agent 011 and fund 161001 together are in no demo setting.
        const int bh = call(1001, QStringLiteral("TAJZSZ_Add"), addParam(1, QStringLiteral("161001"), QStringLiteral("011"), 1));
        QVERIFY(bh > 0);
        auto version = [&] {
            return scalar(QStringLiteral("app"), QStringLiteral("SELECT MAX(l_version) FROM tajzsz WHERE l_ztbh = 1 AND l_bh = ?"),
                          {bh})
                .toInt();
        };
        QVERIFY(call(1001, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 2, 6, version())) >= 0);
        QVERIFY(call(1002, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 2, version())) >= 0);
        QVERIFY(call(1001, QStringLiteral("TAJZSZ_Edit"), saveParam(1, bh, 1, 7, version())) >= 0);
        QVERIFY(call(1001, QStringLiteral("TAJZSZ_Undo"), itemsParam(1, bh, version())) >= 0);
        QVERIFY(call(1001, QStringLiteral("TAJZSZ_Del"), itemsParam(1, bh, version())) >= 0);
        QVERIFY(call(1002, QStringLiteral("TAJZSZ_Verify"), batchVerifyParam(1, bh, 4, version())) >= 0);
        QCOMPARE(scalar(QStringLiteral("app"), QStringLiteral("SELECT COUNT(*) FROM tajzsz WHERE l_ztbh = 1 AND l_bh = ?"), {bh})
                     .toInt(),
                 0);
        QCOMPARE(historyRows(QStringLiteral("app")), before + 7);
    }

    void appRoleCannotChangeSchemaOrHistory_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("disable the history's triggers") << "ALTER TABLE tajzsz_history DISABLE TRIGGER USER";
        QTest::newRow("drop the history's trigger") << "DROP TRIGGER tajzsz_history_audit_guard ON tajzsz_history";
        QTest::newRow("replace the audit guard") << "CREATE OR REPLACE FUNCTION qz_audit_guard() RETURNS trigger "
                                                    "LANGUAGE plpgsql AS $$ BEGIN RETURN OLD; END $$";
        QTest::newRow("update security events") << "UPDATE qz_security_event SET vc_result = 'success'";
        QTest::newRow("delete the administration log") << "DELETE FROM qz_admin_log";
        QTest::newRow("update the archive anchors") << "UPDATE qz_audit_anchor SET vc_file = 'x'";
        QTest::newRow("update history") << "UPDATE tajzsz_history SET vc_op = 'X'";
        QTest::newRow("delete history") << "DELETE FROM tajzsz_history";
        QTest::newRow("truncate history") << "TRUNCATE tajzsz_history";
        QTest::newRow("drop a table") << "DROP TABLE tajzsz";
        QTest::newRow("alter a table") << "ALTER TABLE tajzsz ADD COLUMN x INTEGER";
        QTest::newRow("create a table") << "CREATE TABLE x (a INTEGER)";
        QTest::newRow("create a temporary table") << "CREATE TEMP TABLE x (a INTEGER)";
        QTest::newRow("create a schema") << "CREATE SCHEMA x";
        QTest::newRow("change the schema version") << "UPDATE schema_version SET version = version + 1";
        QTest::newRow("become the owner") << "SET ROLE %owner%";
    }

    // Refused by PostgreSQL for lack of rights (42501), not merely by the history's trigger,
    // and nothing changed.
    void appRoleCannotChangeSchemaOrHistory()
    {
        QFETCH(QString, statement);
        statement.replace(QLatin1String("%owner%"), m_owner);
        const int history = historyRows(QStringLiteral("super"));
        const int settings = scalar(QStringLiteral("super"), QStringLiteral("SELECT COUNT(*) FROM tajzsz")).toInt();
        QVERIFY(history > 0);
        QCOMPARE(exec(QStringLiteral("app"), statement), QStringLiteral("42501"));
        QCOMPARE(historyRows(QStringLiteral("super")), history);
        QCOMPARE(scalar(QStringLiteral("super"), QStringLiteral("SELECT COUNT(*) FROM tajzsz")).toInt(), settings);
        QCOMPARE(scalar(QStringLiteral("super"), QStringLiteral("SELECT string_agg(DISTINCT tgenabled::text, '') FROM pg_trigger "
                                                                "WHERE tgrelid = 'tajzsz_history'::regclass"))
                     .toString(),
                 QStringLiteral("O"));
        QCOMPARE(scalar(QStringLiteral("super"), QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'x'")).toInt(), 0);
    }

    // init --owner again changes no data and leaves the application role exactly its rights,
    // also after someone granted it more by hand.
    void initAgainRegrants()
    {
        const QString super = QStringLiteral("super");
        const QStringList rights = tableRights(super, m_app);
        QVERIFY(rights.contains(QStringLiteral("tajzsz_history:INSERT")));
        QVERIFY(rights.contains(QStringLiteral("tajzsz_history:SELECT")));
        QCOMPARE(rights.filter(QRegularExpression(QStringLiteral("^tajzsz_history:"))).size(), 2);
        QCOMPARE(rights.filter(QRegularExpression(QStringLiteral("^schema_version:"))), QStringList{QStringLiteral("schema_version:SELECT")});
        QCOMPARE(rights.filter(QRegularExpression(QStringLiteral("^tajzsz:"))),
                 (QStringList{QStringLiteral("tajzsz:DELETE"), QStringLiteral("tajzsz:INSERT"), QStringLiteral("tajzsz:SELECT"),
                              QStringLiteral("tajzsz:UPDATE")}));
        const QString counts = QStringLiteral("SELECT (SELECT COUNT(*) FROM tajzsz) || '/' || (SELECT COUNT(*) FROM tajzsz_history) "
                                              "|| '/' || (SELECT COUNT(*) FROM qz_user) || '/' || (SELECT COUNT(*) FROM schema_version)");
        const QString before = scalar(super, counts).toString();

        for (const QString &grant : {QStringLiteral("GRANT UPDATE, DELETE, TRUNCATE, TRIGGER ON tajzsz_history TO %1"),
                                     QStringLiteral("GRANT UPDATE (vc_op) ON tajzsz_history TO %1"),
                                     QStringLiteral("GRANT CREATE ON SCHEMA public TO %1"),
                                     QStringLiteral("GRANT UPDATE ON ALL SEQUENCES IN SCHEMA public TO %1")})
            QCOMPARE(exec(super, grant.arg(m_app)), QString());
        QVERIFY(tableRights(super, m_app) != rights);

        const Run r = initAsOwner(m_db, m_app, m_owner, true);
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        QCOMPARE(tableRights(super, m_app), rights);
        QCOMPARE(scalar(super, counts).toString(), before);
        QCOMPARE(scalar(super, QStringLiteral("SELECT has_schema_privilege(?, 'public', 'CREATE')"), {m_app}).toBool(), false);
        QCOMPARE(scalar(super, QStringLiteral("SELECT has_column_privilege(?, 'tajzsz_history', 'vc_op', 'UPDATE')"), {m_app}).toBool(),
                 false);
        QCOMPARE(exec(QStringLiteral("app"), QStringLiteral("UPDATE tajzsz_history SET vc_op = 'X'")), QStringLiteral("42501"));
    }

    void initRefused_data()
    {
        QTest::addColumn<QString>("app");      // who --db logs in as
        QTest::addColumn<QString>("dbOwner");  // who owns the database
        QTest::addColumn<QString>("ownerDb");  // the owner address's database: "same" or another
        QTest::addColumn<QString>("message");
        QTest::newRow("application role missing") << "nobody" << "owner" << "same" << "不存在";
        QTest::newRow("application role is the owner") << "owner" << "owner" << "same" << "就是所有者角色";
        QTest::newRow("application role is a superuser") << "super" << "owner" << "same" << "超级用户";
        QTest::newRow("application role is a member of the owner") << "member" << "owner" << "same" << "成员";
        QTest::newRow("application role may create roles") << "creator" << "owner" << "same" << "CREATEROLE";
        QTest::newRow("application role owns the database") << "app" << "app" << "same" << "REASSIGN OWNED BY";
        QTest::newRow("database not the owner's") << "app" << "super" << "same" << "ALTER DATABASE";
        QTest::newRow("owner address on another database") << "app" << "owner" << "other" << "不同";
    }

    // Refused with a clear message, and nothing made.
    void initRefused()
    {
        QFETCH(QString, app);
        QFETCH(QString, dbOwner);
        QFETCH(QString, ownerDb);
        QFETCH(QString, message);
        auto roleFor = [&](const QString &key) {
            return key == QLatin1String("owner") ? m_owner
                : key == QLatin1String("app")    ? m_app
                : key == QLatin1String("super")  ? m_super
                                                 : role(key);
        };
        if (app == QLatin1String("member") && !m_passwords.contains(role(app))) {
            QVERIFY(createRole(role(app)));
            QCOMPARE(exec(QStringLiteral("admin"), QStringLiteral("GRANT %1 TO %2").arg(m_owner, role(app))), QString());
        }
        if (app == QLatin1String("creator") && !m_passwords.contains(role(app)))
            QVERIFY(createRole(role(app), QStringLiteral("LOGIN CREATEROLE")));
        const QString db = database(QStringLiteral("refused"), roleFor(dbOwner));
        QVERIFY(!db.isEmpty());
        QString ownerAddress = withRole(db, m_owner);
        if (ownerDb != QLatin1String("same"))
            ownerAddress = withRole(m_db, m_owner);
        const Run r = qzbm({QStringLiteral("--db"), withRole(db, roleFor(app)), QStringLiteral("init"), QStringLiteral("--owner"),
                            ownerAddress},
                           env(roleFor(app), m_owner));
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.all()));
        QVERIFY(showsNoPassword(r.all()));
        QVERIFY(openAs(QStringLiteral("refused"), db));
        QCOMPARE(scalar(QStringLiteral("refused"), QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")).toInt(),
                 0);
        TestDatabases::closeConnection(QStringLiteral("refused"));
        m_dbs->drop(db);
    }

    // Neither SQLite nor an owner address with a password in it.
    void initRefusedAddresses()
    {
        const QString file = m_dir.filePath(QStringLiteral("lite.db"));
        Run r = qzbm({QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--owner"), withRole(m_db, m_owner)},
                     env(QString(), m_owner));
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("只用于 PostgreSQL")), qPrintable(r.all()));
        QVERIFY(!QFile::exists(file));
        const QString secret = randomHex(8);
        r = qzbm({QStringLiteral("--db"), withRole(m_db, m_app), QStringLiteral("init"), QStringLiteral("--owner"),
                  withRole(m_db, m_owner + QLatin1Char(':') + secret)},
                 env(m_app, QString()));
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("所有者地址中不能包含密码")), qPrintable(r.all()));
        QVERIFY(!r.all().contains(secret));
    }

    void ownerPasswordSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("works");
        QTest::newRow("QZ_OWNER_PASSWORD") << "QZ_OWNER_PASSWORD" << true;
        QTest::newRow("QZ_OWNER_PASSWORD_FILE") << "QZ_OWNER_PASSWORD_FILE" << true;
        QTest::newRow("PGPASSWORD") << "PGPASSWORD" << true;
        QTest::newRow("file readable by others") << "loose file" << false;
        QTest::newRow("only in QZ_DB_PASSWORD") << "QZ_DB_PASSWORD" << false;
    }

    // The owner's password comes from its own variables or libpq's, never from the
    // application's, and never shows.
    void ownerPasswordSources()
    {
        QFETCH(QString, source);
        QFETCH(bool, works);
        QProcessEnvironment e = env(QString(), QString());
        const QString password = m_passwords.value(m_owner);
        const QString file = m_dir.filePath(QStringLiteral("owner-%1").arg(QString::number(qHash(source))));
        if (source == QLatin1String("QZ_OWNER_PASSWORD_FILE") || source == QLatin1String("loose file")) {
            QVERIFY(writeSecretFile(file, password.toUtf8() + '\n',
                                    source == QLatin1String("loose file")
                                        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            e.insert(QStringLiteral("QZ_OWNER_PASSWORD_FILE"), file);
        } else {
            e.insert(source, password);
        }
        const Run r = qzbm({QStringLiteral("--db"), withRole(m_db, m_app), QStringLiteral("init"), QStringLiteral("--owner"),
                            withRole(m_db, m_owner)},
                           e);
        QVERIFY2((r.exit == 0) == works, qPrintable(r.all()));
        if (!works)
            QVERIFY2(!r.err.trimmed().isEmpty(), qPrintable(r.all()));
        QVERIFY(showsNoPassword(r.all()));
    }

    // A database set up by an earlier build: the login role owns everything and can switch
    // the history's guard off. The commands that init --owner names hand it to the owner;
    // then the same role can no longer, and the data stays.
    void appOwnedSchemaHandedToOwner()
    {
        const QString legacy = role(QStringLiteral("legacy"));
        QVERIFY(createRole(legacy));
        const QString db = database(QStringLiteral("legacy"), legacy);
        QVERIFY(!db.isEmpty());
        Run r = qzbm({QStringLiteral("--db"), withRole(db, legacy), QStringLiteral("init"), QStringLiteral("--demo")},
                     env(legacy, QString()));
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        QVERIFY(openAs(QStringLiteral("legacy"), withRole(db, legacy)));
        QCOMPARE(exec(QStringLiteral("legacy"), QStringLiteral("ALTER TABLE tajzsz_history DISABLE TRIGGER USER")), QString());
        QCOMPARE(exec(QStringLiteral("legacy"), QStringLiteral("ALTER TABLE tajzsz_history ENABLE TRIGGER USER")), QString());
        const int history = historyRows(QStringLiteral("legacy"));

        r = initAsOwner(db, legacy, m_owner);
        QCOMPARE(r.exit, 2);
        const QString alter = QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(databaseOf(db), m_owner);
        const QString reassign = QStringLiteral("REASSIGN OWNED BY %1 TO %2").arg(legacy, m_owner);
        QVERIFY2(r.err.contains(alter) && r.err.contains(reassign), qPrintable(r.all()));

        QVERIFY(openAs(QStringLiteral("legacy-super"), db));
        QCOMPARE(exec(QStringLiteral("legacy-super"), alter), QString());
        QCOMPARE(exec(QStringLiteral("legacy-super"), reassign), QString());
        r = initAsOwner(db, legacy, m_owner);
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        QVERIFY(openAs(QStringLiteral("legacy"), withRole(db, legacy)));
        QCOMPARE(exec(QStringLiteral("legacy"), QStringLiteral("ALTER TABLE tajzsz_history DISABLE TRIGGER USER")),
                 QStringLiteral("42501"));
        QCOMPARE(historyRows(QStringLiteral("legacy")), history);
        TestDatabases::closeConnection(QStringLiteral("legacy"));
        TestDatabases::closeConnection(QStringLiteral("legacy-super"));
        m_dbs->drop(db);
    }

    // A schema older than the build, which the application role may not upgrade: BusinessServer
    // and qzserverd refuse with a line naming qzbm init --owner; after it they start.
    void olderSchemaNeedsTheOwner()
    {
        const int older = qz::ServerSchema::currentVersion() - 1;
        QVERIFY(older >= 1);
        const QString db = database(QStringLiteral("older"), m_owner);
        QVERIFY(!db.isEmpty());
        {
            // The schema as an older build's init --owner left it.
            QVERIFY(openAs(QStringLiteral("older-owner"), withRole(db, m_owner)));
            const QString c = QStringLiteral("older-owner");
            const qz::PostgresDialect dialect;
            QCOMPARE(exec(c, QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL PRIMARY KEY, "
                                            "d_applied VARCHAR(32) NOT NULL)")),
                     QString());
            for (int v = 1; v <= older; ++v) {
                for (const QString &sql : qz::ServerSchema::stepStatements(v, dialect))
                    QVERIFY2(exec(c, sql).isEmpty(), qPrintable(sql));
                QCOMPARE(exec(c, QStringLiteral("INSERT INTO schema_version VALUES (%1, '2024-01-01T00:00:00')").arg(v)), QString());
            }
            for (const QString &sql : dialect.grantApplicationRole(m_app, databaseOf(db), {QStringLiteral("tajzsz_history")},
                                                                   {QStringLiteral("schema_version")}))
                QVERIFY2(exec(c, sql).isEmpty(), qPrintable(sql));
            TestDatabases::closeConnection(c);
        }
        const QString appAddress = withRole(db, m_app);
        {
            qz::BusinessServer server(appAddress);
            QString e;
            QVERIFY(!server.open(&e));
            QVERIFY2(e.contains(QStringLiteral("版本%1").arg(older)) && e.contains(QStringLiteral("qzbm --db"))
                         && e.contains(QStringLiteral("init --owner")),
                     qPrintable(e));
        }
        QVERIFY(openAs(QStringLiteral("older"), db));
        QCOMPARE(scalar(QStringLiteral("older"), QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(), older);

        QProcessEnvironment e = env(m_app, QString());
        e.insert(QStringLiteral("QZ_DB"), appAddress);
        e.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        e.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_dir.filePath(QStringLiteral("qzserverd.secret")));
        QVERIFY(writeSecretFile(m_dir.filePath(QStringLiteral("qzserverd.secret")), randomHex(32).toLatin1() + '\n'));
        {
            ServerProcess refused;
            QVERIFY(!refused.start(e));
            QVERIFY(refused.waitForExit() > 0);
            const QString out = refused.output();
            QVERIFY2(out.contains(QStringLiteral("init --owner")), qPrintable(out));
            QVERIFY(showsNoPassword(out));
        }

        const Run r = initAsOwner(db, m_app, m_owner);
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        QCOMPARE(scalar(QStringLiteral("older"), QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
                 qz::ServerSchema::currentVersion());
        ServerProcess started;
        QVERIFY2(started.start(e), qPrintable(started.failure() + started.output()));
        QCOMPARE(started.stop(), 0);
        TestDatabases::closeConnection(QStringLiteral("older"));
        m_dbs->drop(db);
    }
};

QTEST_GUILESS_MAIN(TestPgRoles)
#include "tst_pg_roles.moc"
