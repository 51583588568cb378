// SPDX-License-Identifier: MIT
// The built qzshell binary, run as a user would from the command line (offscreen).
#include "ShellTestDb.h"

#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Starts the built shell as a child process and judges it from outside, by exit code, standard
// error and the screenshot file it leaves or must not leave. initTestCase() creates one demo
// database in a temporary folder, and the cases share both. They start the shell through run(),
// which fixes the child's environment. Cases that need the shell without its module use the copy
// bareShell() makes on first call, so they do not depend on which runs first.
class TestShellRun : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_db;
    QString m_shell;

    // The defaults are the result for a child that did not finish: -1 and no text. A crash gives
    // -2, so neither can match the codes 0 to 3 the cases expect.
    struct Run {
        int exitCode = -1;
        QString err;
    };

    // setPassword tells an absent password from an empty one: when false, QZ_PASSWORD is removed
    // even if the tester's own environment has it.
    Run run(const QString &program, const QStringList &args, const QString &password, bool setPassword = true)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QZ_INI"), m_dir.filePath(QStringLiteral("shell.ini")));
        // An inherited QZ_DB must not reach the shell, so the database or server comes from the
        // arguments of the case.
        env.remove(QStringLiteral("QZ_DB"));
        if (setPassword)
            env.insert(QStringLiteral("QZ_PASSWORD"), password);
        else
            env.remove(QStringLiteral("QZ_PASSWORD"));
        p.setProcessEnvironment(env);
        p.start(program, args);
        Run r;
        // False also when the program could not be started, not only after two minutes. The second
        // wait lets the killed child end before QProcess is destroyed.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // exitCode() means something only after a normal exit.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    QStringList shotArgs(const QString &png, int user = 1) const
    {
        return {QStringLiteral("--db"), m_db, QStringLiteral("--user"), QString::number(user),
                QStringLiteral("--screenshot"), png};
    }

    // A failed check here returns from this helper only. The failure is recorded, but the calling
    // test goes on with its next line.
    static void verifyPicture(const QString &png)
    {
        QImage image(png);
        QVERIFY2(!image.isNull(), qPrintable(png));
        QCOMPARE(image.size(), QSize(1280, 800));
        // Not a blank picture: menus and status bar draw something.
        QSet<QRgb> colours;
        // Every seventh pixel each way is enough: 183 x 115 = 21045 samples instead of 1024000. At
        // least four different colours must turn up.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 3);
    }

    // The shell in a folder of its own with its local database service, as the client package
    // installs them: no module beside it.
    QString bareShell()
    {
        const QString bin = m_dir.filePath(QStringLiteral("bare"));
        const QString copy = bin + QStringLiteral("/qzshell");
        if (QFile::exists(copy))
            return copy;
        if (!QDir().mkpath(bin))
            return QString();
        // An empty result means a copy failed, so callers check it before running anything.
        for (const QString &program : {m_shell, QFileInfo(m_shell).absolutePath() + QStringLiteral("/qzlocald")}) {
            const QString to = bin + QLatin1Char('/') + QFileInfo(program).fileName();
            if (!QFile::copy(program, to) || !QFile::setPermissions(to, QFile::permissions(program)))
                return QString();
        }
        return copy;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        // With QZ_BIN_DIR unset this becomes "/qzshell". The check below then stops the whole run
        // and prints that path.
        m_shell = qEnvironmentVariable("QZ_BIN_DIR") + QStringLiteral("/qzshell");
        QVERIFY2(QFile::exists(m_shell), qPrintable(m_shell));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("setPassword");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // A bare file name; refusals() moves it into the temporary folder.
        const QString png = QStringLiteral("refused.png");
        QTest::newRow("wrong password") << QStringList{"--user", "1", "--screenshot", png} << "wrong" << true << 1
                                        << QString();
        QTest::newRow("no password") << QStringList{"--user", "1", "--screenshot", png} << "" << false << 1
                                     << QStringLiteral("QZ_PASSWORD");
        // Brings its own --db and the right password, so the missing file is the only reason to
        // refuse.
        QTest::newRow("database missing") << QStringList{"--db", "/nonexistent/x.db", "--user", "1", "--screenshot", png}
                                          << QString::fromLatin1(shellTestPassword()) << true << 1
                                          << QStringLiteral("找不到数据库文件");
        // A malformed command line has its own exit code, 2, where the other refusals give 1.
        QTest::newRow("bad user") << QStringList{"--user", "abc"} << "" << false << 2 << QStringLiteral("命令行参数错误");
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(bool, setPassword);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        if (!args.contains(QStringLiteral("--db")))
            args = QStringList{QStringLiteral("--db"), m_db} + args;
        // Looked up after --db is put in front, since that shifts the arguments: in the "wrong
        // password" row --screenshot moves from 2 to 4 and its file name is at 5. It is -1 for
        // "bad user", which takes no picture.
        const int shot = int(args.indexOf(QStringLiteral("--screenshot")));
        if (shot >= 0)
            args[shot + 1] = m_dir.filePath(args[shot + 1]);
        const Run r = run(m_shell, args, password, setPassword);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!r.err.trimmed().isEmpty());
        // Any text contains the empty string, so an empty message would check nothing, and an
        // empty password would fail the test below without its guard.
        if (!message.isEmpty())
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // The password never appears in what the shell prints.
        if (!password.isEmpty())
            QVERIFY(!r.err.contains(password));
        if (shot >= 0)
            QVERIFY(!QFile::exists(args[shot + 1]));
    }

    // A shell installed without the module still starts, and says which file it misses.
    void screenshotWithoutModule()
    {
        const QString bin = m_dir.filePath(QStringLiteral("bare"));
        const QString copy = bareShell();
        QVERIFY(!copy.isEmpty());
        const QString png = m_dir.filePath(QStringLiteral("bare.png"));
        const Run r = run(copy, shotArgs(png), QString::fromLatin1(shellTestPassword()));
        // 3 is not a refusal: the log-in worked and the picture is still written, only the module
        // is missing.
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(QStringLiteral("找不到模块文件")), qPrintable(r.err));
        QVERIFY2(r.err.contains(bin + QStringLiteral("/qzTAJZSZ")), qPrintable(r.err));
        verifyPicture(png);
    }

    // A shell whose local database service is missing says which program it misses.
    void missingLocalService()
    {
        // Not the "bare" folder, because that one holds qzlocald too.
        const QString bin = m_dir.filePath(QStringLiteral("alone"));
        const QString copy = bin + QStringLiteral("/qzshell");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::copy(m_shell, copy));
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(m_shell)));
        const QString png = m_dir.filePath(QStringLiteral("alone.png"));
        const Run r = run(copy, shotArgs(png), QString::fromLatin1(shellTestPassword()));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("找不到本地数据库服务程序 qzlocald")), qPrintable(r.err));
        QVERIFY(!QFile::exists(png));
    }

    // --server: the log-in goes to an application server on this machine (plain HTTP on loopback).
    void remoteServerLogin()
    {
        const QString serverd = qEnvironmentVariable("QZ_BIN_DIR") + QStringLiteral("/qzserverd");
        if (!QFile::exists(serverd))
            QSKIP("qzserverd is not built in this tree");
        int port = 0;
        {
            // Port 0 lets the system pick a free port. The block ends the probe's life, and so its
            // hold on the port, before the server starts.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:%1").arg(port));
        env.insert(QStringLiteral("QZ_DB"), m_db);
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_dir.filePath(QStringLiteral("serverd.secret")));
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(serverd, {});
        QVERIFY(server.waitForStarted());
        // Runs on every way out, including a failed check, and before server is destroyed because
        // it is declared later.
        auto stop = qScopeGuard([&server] {
            server.terminate();
            if (!server.waitForFinished(10000))
                server.kill();
            server.waitForFinished();
        });
        bool listening = false;
        // A started process may not be listening yet, so try up to 100 times, at most about 20
        // seconds, and give up early if the server exits.
        for (int i = 0; i < 100 && !listening && server.state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            listening = probe.waitForConnected(100);
            if (!listening)
                QTest::qWait(100);
        }
        QVERIFY(listening);

        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString copy = bareShell();
        QVERIFY(!copy.isEmpty());
        const QString png = m_dir.filePath(QStringLiteral("remote.png"));
        const QStringList args{QStringLiteral("--server"), url, QStringLiteral("--user"), QStringLiteral("1002"),
                               QStringLiteral("--screenshot"), png};
        // Logged in: it gets as far as the module.
        Run r = run(copy, args, QString::fromLatin1(shellTestPassword()));
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(QStringLiteral("找不到模块文件")), qPrintable(r.err));
        verifyPicture(png);
        // The second run uses the same path, so a leftover picture would break its final check.
        QVERIFY(QFile::remove(png));
        // Refused by the server.
        r = run(copy, args, QStringLiteral("wrong"));
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!r.err.contains(QStringLiteral("找不到模块文件")));
        QVERIFY(!QFile::exists(png));
    }

    void screenshotWithModule()
    {
        // Loaded here only to learn whether the module exists and exports TAJZSZ; otherwise the
        // case is skipped.
        QLibrary module(qEnvironmentVariable("QZ_BIN_DIR") + QStringLiteral("/qzTAJZSZ"));
        if (!module.load() || !module.resolve("TAJZSZ"))
            QSKIP("the module's settings window is not built in this tree");
        const QString png = m_dir.filePath(QStringLiteral("settings.png"));
        const Run r = run(m_shell, shotArgs(png, 1002), QString::fromLatin1(shellTestPassword()));
        QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2").arg(r.exitCode).arg(r.err)));
        verifyPicture(png);
    }
};

QTEST_GUILESS_MAIN(TestShellRun)
#include "tst_shell_run.moc"
