// SPDX-License-Identifier: MIT
// qzbm --server keeps its session in a file between calls, against a real qzserverd: the kept
// session is used while the server takes it (no log-in, so a script's loop is not throttled), a
// session past its time or ended at the server goes with its file and the user is told to log
// in again, a file or folder others may read or that another user owns is refused and left as
// it is, and qzbm logout ends the session at the server so that its token is refused after.
#include "ServerFiles.h"
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qztest;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

const QString kPassword = QStringLiteral("demo");
// Any log-in with it fails: a call that succeeds with it used the kept session.
const QString kWrongPassword = QStringLiteral("not-the-password");

unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

} // namespace

class TestQzbmSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_bin, m_db, m_cert, m_key, m_secret;
    ServerProcess m_server;
    QString m_runtime; // XDG_RUNTIME_DIR of the current case
    int m_case = 0;

    QProcessEnvironment env(const QString &password) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"QZ_SERVER", "QZ_CA_FILE", "QZ_DB", "QZ_NEW_PASSWORD", "QZ_TOTP_CODE", "TMPDIR"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
        e.insert(QStringLiteral("QZ_PASSWORD"), password);
        if (m_runtime.isEmpty())
            e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        return e;
    }

    Run qzbm(const QStringList &args, const QProcessEnvironment &environment) const
    {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(m_bin, args);
        Run r;
        if (!p.waitForStarted() || !p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A method call of user through the server, with the given password in QZ_PASSWORD.
    Run call(int user, const QString &password, const QString &url = QString())
    {
        return qzbm({QStringLiteral("--server"), url.isEmpty() ? m_server.url() : url, QStringLiteral("--ca"),
                     m_cert, QStringLiteral("--user"), QString::number(user),
                     QStringLiteral("Get_Database_Date")},
                    env(password));
    }

    Run logout(const QStringList &args)
    {
        return qzbm(QStringList{QStringLiteral("logout")} + args, env(kWrongPassword));
    }

    QString folder() const { return m_runtime + QStringLiteral("/qzbm"); }

    // The kept session files of the case.
    QStringList files() const
    {
        return QDir(folder()).entryList({QStringLiteral("*.session")}, QDir::Files | QDir::System);
    }

    // A server on the demo database taking at most loginsPerMinute log-ins a minute from one address.
    QProcessEnvironment serverEnv(const QString &name, int loginsPerMinute) const
    {
        QProcessEnvironment s = env(kPassword);
        s.insert(QStringLiteral("QZ_DB"), m_db);
        s.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        s.insert(QStringLiteral("QZ_SERVER_CERT"), m_cert);
        s.insert(QStringLiteral("QZ_SERVER_KEY"), m_key);
        s.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secret);
        s.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("2"));
        s.insert(QStringLiteral("QZ_SERVER_LOG"), m_dir.filePath(name + QStringLiteral(".log")));
        s.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QString::number(loginsPerMinute));
        return s;
    }

    void freshRuntime()
    {
        m_runtime = m_dir.filePath(QStringLiteral("run%1").arg(++m_case));
        QVERIFY(QDir().mkpath(m_runtime));
        QVERIFY(QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bin = qzBinDir() + QStringLiteral("/qzbm");
        QVERIFY2(QFileInfo(m_bin).isExecutable(), qPrintable(m_bin));
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QProcessEnvironment e = env(kPassword);
        e.insert(QStringLiteral("QZ_DEMO_PASSWORD"), kPassword);
        const Run init =
            qzbm({QStringLiteral("--db"), m_db, QStringLiteral("init"), QStringLiteral("--demo")}, e);
        QVERIFY2(init.code == 0, qPrintable(init.err));
        QVERIFY(makeCertificate(m_dir.path(), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1"),
                                &m_cert, &m_key));
        m_secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY(writeSecretFile(
            m_secret, QByteArray("5e2d3c8f1a7b9e0d4c6f8a2b1e3d5c7f9a0b2c4d6e8f1a3b5c7d9e0f2a4b6c8d\n")));
        QVERIFY2(m_server.start(serverEnv(QStringLiteral("main"), 1000)),
                 qPrintable(m_server.failure() + m_server.output()));
    }

    // What happens to a kept session between a call that logged in and the next call: that
    // call's exit and message, whether the file is still there, and whether the session still
    // holds at the server (its file put back as it was and used once more).
    void keptSession_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fileAfter");
        QTest::addColumn<bool>("alive");
        QTest::newRow("reused") << "none" << 0 << QString() << true << true;
        QTest::newRow("past its time")
            << "expire" << 3
            << QStringLiteral("保存的会话已失效（会话已过期），会话文件已删除；请重新运行命令登录") << false
            << true;
        QTest::newRow("ended by disabling the user")
            << "disable" << 3 << QStringLiteral("会话文件已删除；请重新运行命令登录") << false << false;
        QTest::newRow("logged out, the old token used")
            << "logout" << 3 << QStringLiteral("保存的会话已失效") << false << false;
        QTest::newRow("file readable by the group")
            << "file 0640" << 2 << QStringLiteral("权限 0640；应为当前用户所有、权限 0600），拒绝使用")
            << true << true;
        QTest::newRow("file readable by all")
            << "file 0604" << 2 << QStringLiteral("权限 0604") << true << true;
        QTest::newRow("folder open to others")
            << "folder 0755" << 2 << QStringLiteral("权限 0755；应为当前用户所有、权限 0700），拒绝使用")
            << true << true;
        QTest::newRow("file of another user")
            << "owner" << 2 << QStringLiteral("（所有者 65534，") << true << true;
        QTest::newRow("file a link") << "symlink" << 2 << QStringLiteral("是符号链接，拒绝使用") << true
                                     << true;
    }

    void keptSession()
    {
        QFETCH(QString, change);
        QFETCH(int, exit);
        QFETCH(QString, message);
        QFETCH(bool, fileAfter);
        QFETCH(bool, alive);
        if (change == QLatin1String("owner") && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        freshRuntime();
        const int user = 1001;
        // The first call logs in and keeps the session: the folder and the file its owner's alone.
        Run r = call(user, kPassword);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(files().size(), 1);
        const QString file = folder() + QLatin1Char('/') + files().first();
        QCOMPARE(modeOf(folder()), 0700u);
        QCOMPARE(modeOf(file), 0600u);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray kept = f.readAll();
        f.close();
        QVERIFY(!kept.contains(kPassword.toUtf8()));

        if (change == QLatin1String("expire")) {
            QJsonObject o = QJsonDocument::fromJson(kept).object();
            o[QStringLiteral("issuedAt")] = double(QDateTime::currentSecsSinceEpoch() -
                                                   o.value(QStringLiteral("lifetime")).toDouble() - 1);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(o).toJson());
            f.close();
        } else if (change == QLatin1String("disable")) {
            for (const char *verb : {"disable", "enable"}) {
                const Run a = qzbm({QStringLiteral("--db"), m_db, QStringLiteral("admin"),
                                    QStringLiteral("user"), QLatin1String(verb), QString::number(user)},
                                   env(kPassword));
                QVERIFY2(a.code == 0, qPrintable(a.err));
            }
        } else if (change == QLatin1String("logout")) {
            const Run l = logout({QStringLiteral("--server"), m_server.url()});
            QVERIFY2(l.code == 0, qPrintable(l.err));
            QVERIFY2(l.out.contains(QStringLiteral("已注销：用户%1").arg(user)), qPrintable(l.out));
            QVERIFY(files().isEmpty());
            // The token kept elsewhere before the log-out, put back.
            QVERIFY(writeSecretFile(file, kept));
        } else if (change.startsWith(QLatin1String("file "))) {
            QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(change.mid(5).toUInt(nullptr, 8))) ==
                    0);
        } else if (change.startsWith(QLatin1String("folder "))) {
            QVERIFY(::chmod(QFile::encodeName(folder()).constData(),
                            mode_t(change.mid(7).toUInt(nullptr, 8))) == 0);
        } else if (change == QLatin1String("owner")) {
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
        } else if (change == QLatin1String("symlink")) {
            const QString elsewhere = m_runtime + QStringLiteral("/elsewhere");
            QVERIFY(QFile::rename(file, elsewhere));
            QVERIFY(QFile::link(elsewhere, file));
        }

        r = call(user, kWrongPassword);
        QVERIFY2(r.code == exit, qPrintable(QStringLiteral("%1 %2%3").arg(r.code).arg(r.out, r.err)));
        if (exit == 0)
            QVERIFY2(r.out.startsWith(QStringLiteral("rc 0\n")), qPrintable(r.out));
        else
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Refused: nothing was sent, so no log-in with the wrong password was tried either.
        QVERIFY2(!r.err.contains(QStringLiteral("登录失败")), qPrintable(r.err));
        QCOMPARE(QFileInfo(file).exists() || QFileInfo(file).isSymLink(), fileAfter);
        if (fileAfter && change != QLatin1String("symlink") && change != QLatin1String("owner")) {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), kept); // left as it was
            f.close();
        }
        if (change.startsWith(QLatin1String("folder ")))
            QCOMPARE(modeOf(folder()), change.mid(7).toUInt(nullptr, 8));
        else if (change.startsWith(QLatin1String("file ")))
            QCOMPARE(modeOf(file), change.mid(5).toUInt(nullptr, 8));

        // The session at the server: the kept file as it was, in a folder as it should be.
        QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0700) == 0);
        QFile::remove(file);
        QVERIFY(writeSecretFile(file, kept));
        r = call(user, kWrongPassword);
        QVERIFY2(r.code == (alive ? 0 : 3),
                 qPrintable(QStringLiteral("%1 %2%3").arg(r.code).arg(r.out, r.err)));
        if (!alive) {
            QVERIFY(!QFileInfo::exists(file));
            // Logged in again with the password, the next call is back on a kept session.
            QCOMPARE(call(user, kPassword).code, 0);
            QCOMPARE(call(user, kWrongPassword).code, 0);
        }
        QCOMPARE(logout({}).code, 0);
        QVERIFY(files().isEmpty());
    }

    // A script's loop logs in once: more calls than the server takes log-ins in a minute.
    void loopLogsInOnce()
    {
        freshRuntime();
        ServerProcess strict;
        QVERIFY2(strict.start(serverEnv(QStringLiteral("strict"), 3)), qPrintable(strict.failure()));
        for (int i = 0; i < 10; ++i) {
            const Run r = call(1002, kPassword, strict.url());
            QVERIFY2(r.code == 0, qPrintable(QStringLiteral("call %1: %2").arg(i).arg(r.err)));
        }
        QCOMPARE(files().size(), 1);
        QCOMPARE(logout({QStringLiteral("--user"), QStringLiteral("1002")}).code, 0);
    }

    // One file per server and user; logout ends those of one user, of one server, or all; one
    // the server could not be told of stays for a later logout.
    void logoutByServerAndUser()
    {
        freshRuntime();
        // The same server under another name: the same session.
        const QString sameServer = QStringLiteral("https://127.0.0.1:%1/").arg(m_server.port());
        QCOMPARE(call(1001, kPassword).code, 0);
        QCOMPARE(call(1001, kWrongPassword, sameServer).code, 0);
        QCOMPARE(call(1002, kPassword).code, 0);
        QCOMPARE(call(1003, kPassword).code, 0);
        QCOMPARE(files().size(), 3);

        Run r = logout(
            {QStringLiteral("--server"), m_server.url(), QStringLiteral("--user"), QStringLiteral("1002")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("已注销：用户1002，应用服务器 %1").arg(m_server.url()));
        QCOMPARE(files().size(), 2);
        QCOMPARE(call(1001, kWrongPassword).code, 0);

        // A server that does not answer: its session's file is kept.
        ServerProcess gone;
        QVERIFY2(gone.start(serverEnv(QStringLiteral("gone"), 1000)), qPrintable(gone.failure()));
        const QString goneUrl = gone.url();
        QCOMPARE(call(1001, kPassword, goneUrl).code, 0);
        QCOMPARE(files().size(), 3);
        gone.stop();
        r = logout({QStringLiteral("--user"), QStringLiteral("1001")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("无法结束用户1001在应用服务器 %1 上的会话").arg(goneUrl)) &&
                     r.err.contains(QStringLiteral("会话文件已保留")),
                 qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("已注销：用户1001，应用服务器 %1").arg(m_server.url())),
                 qPrintable(r.out));
        QCOMPARE(files().size(), 2);
        // No session of 1001 kept on the server that answered: a log-in is tried, and fails.
        r = call(1001, kWrongPassword);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("登录失败")), qPrintable(r.err));

        // Every session of the server left, then nothing to do.
        r = logout({QStringLiteral("--server"), m_server.url()});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("已注销：用户1003，应用服务器 %1").arg(m_server.url()));
        QCOMPARE(files().size(), 1); // the unreachable server's
        QDir(folder()).removeRecursively();
        r = logout({});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("没有保存的会话"));
    }

    // Without a runtime folder: a folder of the user's own under the temporary folder, made
    // 0700; one there already that others may enter is refused.
    void withoutRuntimeFolder()
    {
        m_runtime.clear();
        const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        QProcessEnvironment e = env(kPassword);
        e.insert(QStringLiteral("TMPDIR"), tmp);
        const QStringList args{QStringLiteral("--server"),
                               m_server.url(),
                               QStringLiteral("--ca"),
                               m_cert,
                               QStringLiteral("--user"),
                               QStringLiteral("1002"),
                               QStringLiteral("Get_Database_Date")};
        Run r = qzbm(args, e);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QString own = tmp + QStringLiteral("/qzbm-%1").arg(::geteuid());
        QCOMPARE(modeOf(own), 0700u);
        QCOMPARE(QDir(own).entryList(QDir::Files).size(), 1);
        e.insert(QStringLiteral("QZ_PASSWORD"), kWrongPassword);
        QCOMPARE(qzbm(args, e).code, 0);
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0711) == 0);
        r = qzbm(args, e);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("会话文件夹 %1 不安全").arg(own)), qPrintable(r.err));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0700) == 0);
        r = qzbm({QStringLiteral("logout")}, e);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("已注销：用户1002")), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestQzbmSession)
#include "tst_qzbm_session.moc"
