// SPDX-License-Identifier: MIT
// What each layer's binary links, read from the built files (ldd, nm), and the client built
// without the embedded server: it carries no SQL, refuses a database file and logs in through
// qzserverd.
#include "ProcessRun.h"
#include "ServerProcess.h"
#include "ShellTestDb.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

namespace {

using qztest::ProcessRun;

// By default the child gets this test's own environment, which is enough for ldd and nm; the
// client runs pass one from shellEnv instead.
ProcessRun run(const QString &program, const QStringList &args,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return qztest::runProcess(program, args, env, 120000);
}

// These are searched for as parts of ldd's output, so names without a suffix match whatever
// version number follows, as in libQt6Sql.so.6.
const QStringList kSqlLibraries{QStringLiteral("libQt6Sql"), QStringLiteral("libsqlite3"), QStringLiteral("libpq"),
                                QStringLiteral("libqzserver")};
// Searched for in demangled symbol names, so the last entry matches every member of that class.
const QStringList kSqlSymbols{QStringLiteral("QSql"), QStringLiteral("sqlite3_"), QStringLiteral("qz::BusinessServer")};
const QStringList kGuiLibraries{QStringLiteral("libQt6Gui"), QStringLiteral("libQt6Widgets"), QStringLiteral("libqzplatform"),
                                QStringLiteral("libqzhost")};

} // namespace

// initTestCase builds one demo database and finds the client binary once; the tests then share
// both, along with the temporary directory that holds the database, settings, secret and
// screenshots and is deleted with the object.
class TestLayers : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_db;
    // Path of the client binary, taken from QZ_CLIENT_SHELL. QtTest calls initTestCase before
    // linkage_data, so the row that uses it already sees the value.
    QString m_client;

    // Environment for one client run: it needs no display, keeps its settings file in the
    // temporary directory, and does not inherit a QZ_DB from whoever started the test. The
    // password is the only part that differs between runs.
    QProcessEnvironment shellEnv(const QString &password) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QZ_INI"), m_dir.filePath(QStringLiteral("shell.ini")));
        env.remove(QStringLiteral("QZ_DB"));
        env.insert(QStringLiteral("QZ_PASSWORD"), password);
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        m_client = qEnvironmentVariable("QZ_CLIENT_SHELL");
        // An unset variable gives an empty path, which fails here instead of in each test later. A
        // failure in initTestCase skips the other tests.
        QVERIFY2(QFile::exists(m_client), qPrintable(m_client));
    }

    // Every binary loads (no library missing), and none links what its layer must not carry.
    void linkage_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("forbiddenLibraries");
        QTest::addColumn<QStringList>("forbiddenSymbols");
        const QString bin = qztest::qzBinDir() + QLatin1Char('/');
        // An empty symbol list makes linkage stop after the ldd check. It is used for the binaries
        // that are only barred from the GUI libraries.
        QTest::newRow("qzserverd: no widgets, no GUI") << bin + "qzserverd" << kGuiLibraries << QStringList();
        QTest::newRow("qzbm: no widgets, no GUI") << bin + "qzbm" << kGuiLibraries << QStringList();
        QTest::newRow("gateway library: no widgets, no GUI, no SQL") << bin + "libqzgateway.so" << (kGuiLibraries + kSqlLibraries)
                                                                     << kSqlSymbols;
        QTest::newRow("server library: no widgets, no GUI") << bin + "libqzserver.so" << kGuiLibraries << QStringList();
        QTest::newRow("data library: Qt Core only") << bin + "libqzdata.so" << (kGuiLibraries + kSqlLibraries) << kSqlSymbols;
        QTest::newRow("host library: no SQL") << bin + "libqzhost.so" << kSqlLibraries << kSqlSymbols;
        QTest::newRow("framework: no SQL") << bin + "libqzframework.so" << kSqlLibraries << kSqlSymbols;
        QTest::newRow("settings: no SQL") << bin + "libqzsettings.so" << kSqlLibraries << kSqlSymbols;
        QTest::newRow("module: no SQL") << bin + "qzTAJZSZ.so" << kSqlLibraries << kSqlSymbols;
        QTest::newRow("client shell: no SQL") << m_client << kSqlLibraries << kSqlSymbols;
        // The shell's embedded database runs in its child process, so the GUI process holds no lock.
        QTest::newRow("shell: no SQL") << bin + "qzshell" << kSqlLibraries << kSqlSymbols;
        QTest::newRow("local database service: no widgets, no GUI") << bin + "qzlocald" << kGuiLibraries << QStringList();
    }
    void linkage()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, forbiddenLibraries);
        QFETCH(QStringList, forbiddenSymbols);
        QVERIFY2(QFile::exists(file), qPrintable(file));
        // ldd also lists the libraries that other libraries pull in, so a forbidden one is found
        // even when it is linked indirectly.
        const ProcessRun ldd = run(QStringLiteral("ldd"), {file});
        QCOMPARE(ldd.exit, 0);
        // Guards the checks below: they look for absent names, and output that is not a real
        // library list would satisfy them all.
        QVERIFY2(ldd.out.contains(QLatin1String("libQt6Core")), qPrintable(ldd.out));
        // ldd can exit with 0 although a library is missing, so its text has to be searched as
        // well.
        QVERIFY2(!ldd.out.contains(QLatin1String("not found")), qPrintable(ldd.out));
        for (const QString &lib : forbiddenLibraries)
            QVERIFY2(!ldd.out.contains(lib), qPrintable(QStringLiteral("%1 links %2:\n%3").arg(file, lib, ldd.out)));
        if (forbiddenSymbols.isEmpty())
            return;
        // -D reads the dynamic symbols, including undefined ones the file expects from elsewhere,
        // so mere use of an SQL class shows up. -C demangles: without it the :: in
        // qz::BusinessServer would never match.
        const ProcessRun nm = run(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("-C"), file});
        QCOMPARE(nm.exit, 0);
        // As with ldd, this proves that nm listed real symbols before an empty search result is
        // taken as a pass.
        QVERIFY(nm.out.contains(QLatin1String("qt_version_tag")) || nm.out.contains(QLatin1String("QString")));
        for (const QString &symbol : forbiddenSymbols) {
            // Filtering line by line keeps the failure message down to the offending symbols.
            const QStringList hits = nm.out.split(QLatin1Char('\n')).filter(symbol);
            QVERIFY2(hits.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(file, hits.join(QLatin1Char('\n')))));
        }
    }

    // A database file needs the embedded server: the client says it has none, in Chinese.
    void clientRefusesDatabaseFile()
    {
        const QString png = m_dir.filePath(QStringLiteral("refused.png"));
        const ProcessRun r = run(m_client,
                          {QStringLiteral("--db"), m_db, QStringLiteral("--user"), QStringLiteral("1002"),
                           QStringLiteral("--screenshot"), png},
                          shellEnv(QString::fromLatin1(shellTestPassword())));
        // Exit code 1 alone could have other causes, so the message on the error stream and the
        // absence of a screenshot are checked too.
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.err.contains(QStringLiteral("不含内嵌业务服务")), qPrintable(r.err));
        QVERIFY(!QFile::exists(png));
    }

    // Through qzserverd the same client logs in and shows the module's settings window.
    void clientLogsInThroughServerd()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Certificate settings inherited from the caller would otherwise reach this server.
        for (const QString &k : {QStringLiteral("QZ_SERVER_CERT"), QStringLiteral("QZ_SERVER_KEY")})
            env.remove(k);
        env.insert(QStringLiteral("QZ_DB"), m_db);
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
        // is unknown until the server is up, which is why the client's address comes from
        // server.url() after start.
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_dir.filePath(QStringLiteral("serverd.secret")));
        env.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("0"));
        // Declared in the test's own scope, so the same server serves both logins below.
        qztest::ServerProcess server;
        QVERIFY2(server.start(env), qPrintable(server.failure()));

        const QString png = m_dir.filePath(QStringLiteral("remote.png"));
        const QStringList args{QStringLiteral("--server"), server.url(), QStringLiteral("--user"), QStringLiteral("1002"),
                               QStringLiteral("--screenshot"), png};
        ProcessRun r = run(m_client, args, shellEnv(QString::fromLatin1(shellTestPassword())));
        // The client's error output goes into the message, since the exit code alone would not say
        // why a login failed.
        QVERIFY2(r.exit == 0, qPrintable(QStringLiteral("exit %1: %2").arg(r.exit).arg(r.err)));
        // Loading the file proves that a readable picture was written, not just that a file
        // exists.
        const QImage image(png);
        QVERIFY2(!image.isNull(), qPrintable(png));
        // Must go before the second run, which uses the same path: a leftover picture would make
        // the last check fail even though the login was refused.
        QVERIFY(QFile::remove(png));
        // The server decides: a wrong password is refused there.
        r = run(m_client, args, shellEnv(QStringLiteral("wrong")));
        // The arguments are the same as in the successful run, so the refusal can only come from
        // the changed password.
        QCOMPARE(r.exit, 1);
        QVERIFY(!QFile::exists(png));
    }
};

// No GUI application is needed in this process: the windows belong to the client's own process,
// and QImage can load a file without one.
QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
