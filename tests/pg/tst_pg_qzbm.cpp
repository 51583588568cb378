// SPDX-License-Identifier: MIT
// qzbm on a PostgreSQL database, directly and through qzserverd instances on loopback.
#include "QzbmRun.h"
#include "RaceFixture.h"
#include "ServerFiles.h"
#include "ServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

using namespace qztest;

namespace {

using Run = QzbmRun;

// qzbm with the default time limit.
Run qzbm(const QStringList &args, const QProcessEnvironment &env)
{
    return runQzbm(args, env);
}

} // namespace

class TestPgQzbm : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabases> m_dbs;
    QString m_db;       // the demo database
    QString m_password; // of the cluster's superuser
    QString m_cert, m_key, m_secret;

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
        e.insert(QStringLiteral("QZ_DEMO_PASSWORD"), QStringLiteral("demo"));
        e.insert(QStringLiteral("QZ_PASSWORD"), QStringLiteral("demo"));
        for (const char *name : {"QZ_SERVER", "QZ_CA_FILE", "QZ_DB", "QZ_SERVER_LOG"})
            e.remove(QString::fromLatin1(name));
        // qzbm --server keeps its sessions here, not in the machine's runtime folder.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder(QStringLiteral("run")));
        return e;
    }

    // A runtime folder of the test's (0700), made when first asked for.
    QString runtimeFolder(const QString &name) const
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // Only the password sources a case names.
    QProcessEnvironment withoutPasswords() const
    {
        QProcessEnvironment e = env();
        for (const char *name : {"QZ_DB_PASSWORD", "QZ_DB_PASSWORD_FILE", "PGPASSWORD", "PGPASSFILE"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), m_dir.path()); // no ~/.pgpass of the machine's
        return e;
    }

    QProcessEnvironment serverEnv(const QString &database) const
    {
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("QZ_DB"), database);
        e.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        e.insert(QStringLiteral("QZ_SERVER_CERT"), m_cert);
        e.insert(QStringLiteral("QZ_SERVER_KEY"), m_key);
        e.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secret);
        e.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("4"));
        e.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("200"));
        return e;
    }

    int addPending(const QString &database, int serial)
    {
        // Funds 161001..161003 of demo set 1, with agents no demo setting uses.
        const Run r = qzbm({QStringLiteral("--db"), database, QStringLiteral("--user"), QStringLiteral("1001"),
                            QStringLiteral("TAJZSZ_Add"),
                            addParam(1, QStringLiteral("16100%1").arg(1 + serial % 3),
                                     QStringLiteral("0%1").arg(8 + serial / 3 % 5, 2, 10, QLatin1Char('0')),
                                     serial / 15 % 2 ? 10 : 2)},
                           env());
        if (rcOf(r) <= 0)
            qWarning() << r.all();
        return rcOf(r);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        if (!qEnvironmentVariableIsSet("QZ_TEST_DB_URL") && !qEnvironmentVariableIsSet("QZ_TEST_PG_STATE"))
            QFAIL("QZ_TEST_PG_STATE or QZ_TEST_DB_URL must name the PostgreSQL test cluster");
        m_dbs = std::make_unique<TestDatabases>(Engine::Postgres, m_dir.path());
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
        QString e;
        m_db = m_dbs->create(QStringLiteral("qzbm"), &e);
        QVERIFY2(!m_db.isEmpty(), qPrintable(e));
        QFile pw(qEnvironmentVariable("QZ_DB_PASSWORD_FILE"));
        if (pw.open(QIODevice::ReadOnly))
            m_password = QString::fromUtf8(pw.readLine()).trimmed();
        QVERIFY(makeCertificate(m_dir.path(), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1"), &m_cert, &m_key));
        m_secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY(writeSecretFile(m_secret, QByteArray("4f1c2b7d4e8a6f03c5d1e7b92a4f6c8e0d3b5a7c9e1f2d4b6a8c0e2f4d6b8a0c\n")));
    }

    void cleanupTestCase() { m_dbs.reset(); }

    // The usual set-up and calls, on PostgreSQL.
    void initAdminAndCall()
    {
        Run r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("init"), QStringLiteral("--demo")}, env());
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        QVERIFY2(r.out.contains(QStringLiteral("结构版本%1").arg(qz::BusinessServer::schemaVersion())), qPrintable(r.out));
        QVERIFY(!m_password.isEmpty());
        QVERIFY(!r.all().contains(m_password));
        // Again: nothing duplicated.
        r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("init"), QStringLiteral("--demo")}, env());
        QVERIFY2(r.exit == 0, qPrintable(r.all()));

        r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("admin"), QStringLiteral("agent"), QStringLiteral("add"),
                  QStringLiteral("X01"), QStringLiteral("新代销")},
                 env());
        QVERIFY2(r.exit == 0, qPrintable(r.all()));
        r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("--user"), QStringLiteral("1001"),
                  QStringLiteral("TASZ_GetXssList")},
                 env());
        QCOMPARE(rcOf(r), 0);
        QVERIFY(r.out.contains(QStringLiteral("X01\t新代销")));
        // The rules hold through qzbm as anywhere: a checker cannot add.
        r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_Add"),
                  addParam(1, QStringLiteral("161001"), QStringLiteral("X01"), 1)},
                 env());
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.out.contains(QStringLiteral("error ") + msg::NoBookRightFor.arg(1).arg(msg::RightMaintainName)), qPrintable(r.out));
    }

    void passwordSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("works");
        QTest::newRow("QZ_DB_PASSWORD") << "QZ_DB_PASSWORD" << true;
        QTest::newRow("PGPASSWORD") << "PGPASSWORD" << true;
        QTest::newRow("QZ_DB_PASSWORD_FILE") << "QZ_DB_PASSWORD_FILE" << true;
        QTest::newRow("PGPASSFILE") << "PGPASSFILE" << true;
        QTest::newRow("~/.pgpass") << "HOME" << true;
        QTest::newRow("file readable by others") << "loose file" << false;
        QTest::newRow("wrong password") << "wrong" << false;
        QTest::newRow("none") << "none" << false;
    }

    // The database password comes from the environment or a password file, never from the
    // command line, and never shows in the output.
    void passwordSources()
    {
        QFETCH(QString, source);
        QFETCH(bool, works);
        QProcessEnvironment e = withoutPasswords();
        const QUrl url(m_db);
        const QString pgpass = QStringLiteral("%1:%2:*:%3:%4\n").arg(url.host()).arg(url.port()).arg(url.userName(), m_password);
        const QString file = m_dir.filePath(QStringLiteral("pw-%1").arg(QString::number(qHash(source))));
        QString secretShown = m_password;
        if (source == QLatin1String("QZ_DB_PASSWORD") || source == QLatin1String("PGPASSWORD")) {
            e.insert(source, m_password);
        } else if (source == QLatin1String("QZ_DB_PASSWORD_FILE")) {
            QVERIFY(writeSecretFile(file, m_password.toUtf8() + '\n'));
            e.insert(source, file);
        } else if (source == QLatin1String("PGPASSFILE")) {
            QVERIFY(writeSecretFile(file, pgpass.toUtf8()));
            e.insert(source, file);
        } else if (source == QLatin1String("HOME")) {
            QVERIFY(writeSecretFile(m_dir.filePath(QStringLiteral(".pgpass")), pgpass.toUtf8()));
        } else if (source == QLatin1String("loose file")) {
            QVERIFY(writeSecretFile(file, m_password.toUtf8() + '\n'));
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
            e.insert(QStringLiteral("QZ_DB_PASSWORD_FILE"), file);
        } else if (source == QLatin1String("wrong")) {
            secretShown = QStringLiteral("Wr0ngPassw0rd7");
            e.insert(QStringLiteral("QZ_DB_PASSWORD"), secretShown);
        }
        const Run r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("init")}, e);
        QFile::remove(m_dir.filePath(QStringLiteral(".pgpass")));
        QCOMPARE(r.exit == 0, works);
        if (!works) {
            QVERIFY2(r.err.contains(source == QLatin1String("loose file") ? QStringLiteral("权限过宽")
                                                                          : QStringLiteral("无法打开数据库")),
                     qPrintable(r.err));
        }
        QVERIFY(!r.all().contains(secretShown));
    }

    void passwordInAddressRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("user:password@") << "postgresql://qz_admin:Sec%1ret@127.0.0.1:5432/qz";
        QTest::newRow("empty user") << "postgres://:Sec%1ret@127.0.0.1/qz";
        QTest::newRow("query parameter") << "postgresql://qz_admin@127.0.0.1:5432/qz?password=Sec%1ret";
    }

    void passwordInAddressRefused()
    {
        QFETCH(QString, address);
        const QString marker = QStringLiteral("Sec4711ret");
        const Run r = qzbm({QStringLiteral("--db"), address.arg(4711), QStringLiteral("init")}, env());
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("数据库地址中不能包含密码")), qPrintable(r.err));
        QVERIFY(!r.all().contains(marker));
        QVERIFY(!r.all().contains(QStringLiteral("4711")));
    }

    // qzbm through an application server on the PostgreSQL database, the certificate checked.
    void throughServer()
    {
        ServerProcess server;
        QVERIFY2(server.start(serverEnv(m_db)), qPrintable(server.output()));
        QVERIFY(server.url().startsWith(QLatin1String("https://127.0.0.1:")));
        const QString url = server.url();

        Run r = qzbm({QStringLiteral("--server"), url, QStringLiteral("--ca"), m_cert, QStringLiteral("--user"),
                      QStringLiteral("1001"), QStringLiteral("TAJZSZ_Add"),
                      addParam(1, QStringLiteral("161003"), QStringLiteral("012"), 10)},
                     env());
        const int bh = rcOf(r);
        QVERIFY2(bh > 0, qPrintable(r.all()));
        // Server and CA from the environment; the checker's refusal comes back as it is.
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("QZ_SERVER"), url);
        e.insert(QStringLiteral("QZ_CA_FILE"), m_cert);
        r = qzbm({QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_Del"), itemsParam(1, bh, 1)}, e);
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.out.contains(QStringLiteral("error ") + msg::NoBookRightFor.arg(1).arg(msg::RightDeleteName)), qPrintable(r.out));
        r = qzbm({QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_Verify"),
                  batchVerifyParam(1, bh, 2, 1)},
                 e);
        QVERIFY2(rcOf(r) == 0, qPrintable(r.all()));
        // The change is in the database itself.
        r = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("--user"), QStringLiteral("1001"), QStringLiteral("TAJZSZ_Item"),
                  QStringLiteral("<p FundID=\"1\" ItemID=\"%1\" Verify=\"1\"/>").arg(bh)},
                 env());
        QCOMPARE(rcOf(r), 0);
        QVERIFY2(r.out.contains(QStringLiteral("\t1\t1001\t1002")), qPrintable(r.out));

        // A wrong password, an untrusted certificate, set-up through the server: refused (with
        // no session kept from the calls above, which would spare the log-in).
        const QString fresh = runtimeFolder(QStringLiteral("run-refused"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), fresh);
        e.insert(QStringLiteral("QZ_PASSWORD"), QStringLiteral("wrong"));
        r = qzbm({QStringLiteral("--user"), QStringLiteral("1002"), QStringLiteral("TAJZSZ_PendingList")}, e);
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("登录失败")), qPrintable(r.err));
        QProcessEnvironment noCa = env();
        noCa.insert(QStringLiteral("XDG_RUNTIME_DIR"), fresh);
        r = qzbm({QStringLiteral("--server"), url, QStringLiteral("--user"), QStringLiteral("1002"),
                  QStringLiteral("TAJZSZ_PendingList")},
                 noCa);
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("证书")), qPrintable(r.err));
        r = qzbm({QStringLiteral("--server"), url, QStringLiteral("init")}, env());
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("init 和 admin")), qPrintable(r.err));
        QVERIFY(!server.output().contains(m_password));
    }

    // A server that is not there is reported at once with a clear text.
    void unreachableServer()
    {
        // A port that was free a moment ago: nothing listens there.
        auto gone = std::make_unique<ServerProcess>();
        QVERIFY2(gone->start(serverEnv(m_db)), qPrintable(gone->output()));
        const QString url = gone->url();
        gone.reset();
        QElapsedTimer t;
        t.start();
        // No session kept from another server that had the same port.
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder(QStringLiteral("run-unreachable")));
        const Run r = qzbm({QStringLiteral("--server"), url, QStringLiteral("--ca"), m_cert, QStringLiteral("--user"),
                            QStringLiteral("1002"), QStringLiteral("TAJZSZ_PendingList")},
                           e);
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QStringLiteral("无法连接应用服务器")), qPrintable(r.err));
        QVERIFY2(t.elapsed() < 30000, "gave up only after a long wait");
    }

    void twoVerifiersInTwoProcesses_data()
    {
        QTest::addColumn<bool>("throughServers");
        QTest::newRow("two qzbm on the database") << false;
        QTest::newRow("two qzbm on two qzserverd") << true;
    }

    // Two checkers in separate processes verify one record at the same moment (each through an
    // application server of its own in the second case): one succeeds, the other is refused.
    void twoVerifiersInTwoProcesses()
    {
        QFETCH(bool, throughServers);
        ServerProcess a, b;
        if (throughServers) {
            QVERIFY2(a.start(serverEnv(m_db)), qPrintable(a.output()));
            QVERIFY2(b.start(serverEnv(m_db)), qPrintable(b.output()));
        }
        for (int round = 0; round < 4; ++round) {
            const int bh = addPending(m_db, round + (throughServers ? 10 : 0));
            QVERIFY(bh > 0);
            QStringList common = throughServers ? QStringList{QStringLiteral("--ca"), m_cert} : QStringList();
            QStringList first = common, second = common;
            first << (throughServers ? QStringList{QStringLiteral("--server"), a.url()} : QStringList{QStringLiteral("--db"), m_db});
            second << (throughServers ? QStringList{QStringLiteral("--server"), b.url()} : QStringList{QStringLiteral("--db"), m_db});
            first << QStringLiteral("--user") << QStringLiteral("1002") << QStringLiteral("TAJZSZ_Verify")
                  << batchVerifyParam(1, bh, 2, 1);
            second << QStringLiteral("--user") << QStringLiteral("1003") << QStringLiteral("TAJZSZ_Verify")
                   << batchVerifyParam(1, bh, 2, 1);
            QProcess *p1 = startQzbm(first, env());
            QProcess *p2 = startQzbm(second, env());
            const Run r1 = finishQzbm(p1);
            const Run r2 = finishQzbm(p2);
            QVERIFY2((rcOf(r1) == 0) != (rcOf(r2) == 0), qPrintable(r1.all() + QLatin1Char('|') + r2.all()));
            const Run &lost = rcOf(r1) == 0 ? r2 : r1;
            QCOMPARE(lost.exit, 1);
            QVERIFY2(lost.out.contains(QStringLiteral("error ") + msg::Stale), qPrintable(lost.out));
        }
    }
};

QTEST_GUILESS_MAIN(TestPgQzbm)
#include "tst_pg_qzbm.moc"
