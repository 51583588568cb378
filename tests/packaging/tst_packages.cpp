// The Debian packages as an administrator gets them: cpack builds them from this build; their
// programs run from an unpacked tree without LD_LIBRARY_PATH (qzbm init --demo, a screenshot of
// the shell, qzserverd's /healthz); the systemd unit passes systemd-analyze; and, as root on a
// machine that has none of them installed, a real dpkg -i makes the system user, its folder and
// secret, runs the installed programs, and removing then purging leaves only the configuration
// and the data, then nothing.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kPackages = {QStringLiteral("qztajzsz-common"), QStringLiteral("qztajzsz-client"),
                               QStringLiteral("qztajzsz-server")};
const QString kDemoPassword = QStringLiteral("Pkg-demo-4471");

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// A clean environment: nothing that would let a program find libraries or modules other than
// through what the package put in it.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &k : {QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("QZ_BIN_DIR"), QStringLiteral("QZ_DB"),
                             QStringLiteral("QZ_SERVER"), QStringLiteral("QT_PLUGIN_PATH")})
        env.remove(k);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    env.insert(QStringLiteral("QZ_DEMO_PASSWORD"), kDemoPassword);
    return env;
}

Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = cleanEnvironment(),
        int ms = 240000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool isElf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f" "ELF", 4);
}

// GET path from a server on loopback; the status, or 0 when no answer came.
int httpGet(int port, const QByteArray &path, QByteArray *body)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!s.waitForConnected(5000))
        return 0;
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        all += s.readAll();
    all += s.readAll();
    const int split = int(all.indexOf("\r\n\r\n"));
    if (!all.startsWith("HTTP/1.1 ") || split < 0)
        return 0;
    *body = all.mid(split + 4);
    return all.mid(9, 3).toInt();
}

// The picture the shell saved: the main window, not blank.
void verifyScreenshot(const QString &png)
{
    const QImage image(png);
    QVERIFY2(!image.isNull(), qPrintable(png));
    QCOMPARE(image.size(), QSize(1280, 800));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 3);
}

} // namespace

class TestPackages : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_build;
    QString m_pkgDir;
    QString m_root; // the packages unpacked
    QMap<QString, QString> m_deb; // package -> file
    QMap<QString, QStringList> m_files; // package -> files it holds (absolute, as installed)

    QString debField(const QString &deb, const QString &field)
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, field}).out.trimmed();
    }

    // A program of a root (the unpacked tree or "/") run with a demo database: qzbm init --demo,
    // then the shell logs in and saves its main window.
    void initAndScreenshot(const QString &root, const QString &tag)
    {
        const QString db = m_dir.filePath(tag + QStringLiteral(".db"));
        Run r = run(root + QStringLiteral("/usr/bin/qzbm"), {QStringLiteral("--db"), db, QStringLiteral("init"), QStringLiteral("--demo")});
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("数据库已就绪")), qPrintable(r.out + r.err));
        QProcessEnvironment env = cleanEnvironment();
        env.insert(QStringLiteral("QZ_PASSWORD"), kDemoPassword);
        env.insert(QStringLiteral("QZ_INI"), m_dir.filePath(tag + QStringLiteral(".ini")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        const QString png = m_dir.filePath(tag + QStringLiteral(".png"));
        r = run(root + QStringLiteral("/usr/bin/qzshell"),
                {QStringLiteral("--db"), db, QStringLiteral("--user"), QStringLiteral("1"), QStringLiteral("--screenshot"), png}, env);
        // The module was found and its window opened: no complaint about a missing file.
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("找不到模块文件")), qPrintable(r.err));
        verifyScreenshot(png);
    }

    // systemd-analyze on a unit: verify without a word, and the exposure score of its review.
    void analyzeUnit(const QString &unit, double *exposure)
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (tool.isEmpty())
            QSKIP("systemd-analyze is not installed (Debian's systemd package)");
        Run r = run(tool, {QStringLiteral("verify"), unit});
        QVERIFY2(r.code == 0 && r.err.trimmed().isEmpty() && r.out.trimmed().isEmpty(), qPrintable(r.out + r.err));
        r = run(tool, {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral("--no-pager"), unit});
        if (r.code != 0 && r.err.contains(QLatin1String("offline")))
            QSKIP("this systemd-analyze has no offline security review");
        static const QRegularExpression level(QStringLiteral("Overall exposure level for \\S+: ([0-9.]+)"));
        const auto m = level.match(r.out + r.err);
        QVERIFY2(m.hasMatch(), qPrintable(r.out + r.err));
        *exposure = m.captured(1).toDouble();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString bin = qEnvironmentVariable("QZ_BIN_DIR");
        QVERIFY(!bin.isEmpty());
        m_build = QFileInfo(bin).absolutePath();
        QVERIFY2(QFile::exists(m_build + QStringLiteral("/CPackConfig.cmake")), qPrintable(m_build));
        for (const char *tool : {"dpkg-deb", "dpkg-shlibdeps", "readelf", "ldd"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)").arg(QLatin1String(tool))));
        }
        m_pkgDir = m_dir.filePath(QStringLiteral("pkg"));
        m_root = m_dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(m_root));
    }

    // cpack makes the three packages, with Debian's names for what they need and nothing of
    // the build machine in them.
    void buildPackages()
    {
        const QString cpack = QStandardPaths::findExecutable(QStringLiteral("cpack"));
        QVERIFY(!cpack.isEmpty());
        const Run r = run(cpack, {QStringLiteral("--config"), m_build + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), m_pkgDir});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        for (const QString &p : kPackages) {
            const QStringList found = QDir(m_pkgDir).entryList({p + QStringLiteral("_*.deb")}, QDir::Files);
            QCOMPARE(found.size(), 1);
            m_deb[p] = m_pkgDir + QLatin1Char('/') + found.first();
            QCOMPARE(debField(m_deb[p], QStringLiteral("Package")), p);
            const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--fsys-tarfile"), m_deb[p]});
            QCOMPARE(list.code, 0);
            const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb[p]});
            for (const QString &line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString path = line.section(QLatin1Char(' '), -1).mid(1); // "./usr/bin/x" -> "/usr/bin/x"
                if (!line.startsWith(QLatin1Char('d')))
                    m_files[p] << path;
                QVERIFY2(!path.contains(QLatin1String("tst_")), qPrintable(path));
            }
        }
        const QString version = debField(m_deb[QStringLiteral("qztajzsz-common")], QStringLiteral("Version"));
        for (const QString &p : {QStringLiteral("qztajzsz-client"), QStringLiteral("qztajzsz-server")})
            QVERIFY(debField(m_deb[p], QStringLiteral("Depends")).contains(QStringLiteral("qztajzsz-common (= %1)").arg(version)));
        const QString common = debField(m_deb[QStringLiteral("qztajzsz-common")], QStringLiteral("Depends"));
        // Found by dpkg-shlibdeps from what the libraries link: the password hashes, the one-time
        // passwords and the enrolment's QR code among them.
        for (const char *dep : {"libqt6core6", "libqt6sql6-sqlite", "libsqlite3-0", "libssl3", "libpugixml1v5",
                                "libargon2-1", "liboath0", "libqrencode4"})
            QVERIFY2(common.contains(QLatin1String(dep)), qPrintable(common));
        QVERIFY(debField(m_deb[QStringLiteral("qztajzsz-server")], QStringLiteral("Depends")).contains(QStringLiteral("adduser")));
        for (const QString &p : kPackages)
            QVERIFY2(!debField(m_deb[p], QStringLiteral("Depends")).contains(m_build), qPrintable(p));

        const QSet<QString> expected[] = {
            {QStringLiteral("/usr/bin/qzbm")},
            {QStringLiteral("/usr/bin/qzshell"), QStringLiteral("/usr/bin/qzlocald"), QStringLiteral("/usr/share/applications/qztajzsz.desktop"),
             QStringLiteral("/usr/share/icons/hicolor/48x48/apps/qztajzsz.png")},
            {QStringLiteral("/usr/bin/qzserverd"), QStringLiteral("/usr/lib/systemd/system/qzserverd.service"),
             QStringLiteral("/etc/qzserverd/qzserverd.ini")}};
        for (int i = 0; i < 3; ++i) {
            const QSet<QString> have(m_files[kPackages[i]].cbegin(), m_files[kPackages[i]].cend());
            QVERIFY2(have.contains(expected[i]), qPrintable(m_files[kPackages[i]].join(' ')));
        }
        // Which package holds which library: the module and the layers only it uses are the client's.
        for (const char *module : {"/qzTAJZSZ.so", "/qzCommon.so", "/qzSkin.so", "/libqzframework.so", "/libqzsettings.so"})
            QVERIFY2(!m_files[QStringLiteral("qztajzsz-client")].filter(QLatin1String(module)).isEmpty(), module);
        for (const char *lib : {"/libqzdata.so", "/libqzplatform.so", "/libqzhost.so", "/libqzserver.so"})
            QVERIFY2(!m_files[QStringLiteral("qztajzsz-common")].filter(QLatin1String(lib)).isEmpty(), lib);
        // The configuration is the administrator's (kept on removal), and the scripts are there.
        const QString info = m_dir.filePath(QStringLiteral("control"));
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb[QStringLiteral("qztajzsz-server")], info}).code, 0);
        QFile conffiles(info + QStringLiteral("/conffiles"));
        QVERIFY(conffiles.open(QIODevice::ReadOnly));
        QCOMPARE(conffiles.readAll().trimmed(), QByteArray("/etc/qzserverd/qzserverd.ini"));
        for (const char *script : {"/postinst", "/prerm", "/postrm"}) {
            const QString s = info + QLatin1String(script);
            QVERIFY2(QFileInfo(s).isExecutable(), qPrintable(s));
            QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-n"), s}).code, 0);
        }
    }

    // Unpacked anywhere, the programs find their libraries and the shell its module through the
    // paths the packages carry, with no LD_LIBRARY_PATH.
    void unpackedProgramsRun()
    {
        QVERIFY(!m_deb.isEmpty());
        for (const QString &p : kPackages)
            QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb[p], m_root}).code, 0);
        int elves = 0;
        for (const QString &p : kPackages) {
            for (const QString &f : m_files[p]) {
                const QString file = m_root + f;
                if (!isElf(file))
                    continue;
                ++elves;
                const Run d = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
                QVERIFY2(d.out.contains(QStringLiteral("(RUNPATH)")) && d.out.contains(QStringLiteral("[$ORIGIN")), qPrintable(file));
                QVERIFY2(!d.out.contains(m_build), qPrintable(file));
                const Run l = run(QStringLiteral("ldd"), {file});
                QVERIFY2(l.code == 0 && !l.out.contains(QStringLiteral("not found")), qPrintable(file + l.out));
                // Our own libraries come from the tree itself.
                for (const QString &line : l.out.split(QLatin1Char('\n'))) {
                    if (line.contains(QLatin1String("libqz")))
                        QVERIFY2(line.contains(m_root), qPrintable(line));
                }
            }
        }
        QCOMPARE(elves, 13); // qzbm, qzshell, qzlocald, qzserverd and the libraries and modules
        initAndScreenshot(m_root, QStringLiteral("unpacked"));

        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validate.isEmpty()) {
            const Run v = run(validate, {m_root + QStringLiteral("/usr/share/applications/qztajzsz.desktop")});
            QVERIFY2(v.code == 0 && v.out.trimmed().isEmpty(), qPrintable(v.out + v.err));
        }
    }

    // The unit as packaged, pointed at the unpacked program: systemd-analyze verify says
    // nothing, and its offline review scores the hardening.
    void serviceUnit()
    {
        QVERIFY(!m_deb.isEmpty());
        const QString packaged = m_root + QStringLiteral("/usr/lib/systemd/system/qzserverd.service");
        QFile in(packaged);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(in.readAll());
        for (const char *line : {"User=qzserverd", "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes",
                                 "PrivateTmp=yes", "ReadWritePaths=/var/lib/qzserverd", "CapabilityBoundingSet=\n",
                                 "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX", "SystemCallFilter=@system-service",
                                 "Restart=on-failure", "KillSignal=SIGTERM", "StandardError=journal",
                                 "ExecStart=/usr/bin/qzserverd --config /etc/qzserverd/qzserverd.ini"})
            QVERIFY2(text.contains(QLatin1String(line)), line);
        const QString unit = m_dir.filePath(QStringLiteral("qzserverd.service"));
        QFile out(unit);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QString(text).replace(QStringLiteral("/usr/bin/qzserverd"), m_root + QStringLiteral("/usr/bin/qzserverd")).toUtf8());
        out.close();
        double exposure = 100;
        analyzeUnit(unit, &exposure);
        qInfo().noquote() << QStringLiteral("systemd-analyze security: overall exposure %1").arg(exposure);
        QVERIFY2(exposure <= 2.0, qPrintable(QString::number(exposure)));
    }

    // Installed for real, then removed and purged.
    void installRemovePurge()
    {
        QVERIFY(!m_deb.isEmpty());
        if (::geteuid() != 0)
            QSKIP("installing with dpkg needs root; the unpacked tree was checked instead");
        // One such test at a time on this machine (builds side by side run their own).
        const int lockFd = ::open("/run/lock/qztajzsz-packages-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lockFd >= 0);
        const auto unlock = qScopeGuard([&] { ::close(lockFd); });
        QCOMPARE(::flock(lockFd, LOCK_EX), 0);
        for (const QString &p : kPackages) {
            const Run s = run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), p});
            if (s.code == 0 && !s.out.contains(QLatin1String("not-installed")))
                QSKIP(qPrintable(QStringLiteral("%1 is installed on this machine; it is left alone").arg(p)));
        }
        if (QFileInfo::exists(QStringLiteral("/etc/qzserverd")) || QFileInfo::exists(QStringLiteral("/var/lib/qzserverd")))
            QSKIP("/etc/qzserverd or /var/lib/qzserverd exists: an earlier install's configuration or data, left alone");
        // Another dpkg or apt may hold the lock for a moment: wait for it, not for a time.
        const auto dpkg = [&](const QStringList &args) {
            QElapsedTimer t;
            t.start();
            Run r;
            do {
                r = run(QStringLiteral("dpkg"), args);
                if (r.code == 0 || !r.err.contains(QLatin1String("lock")))
                    break;
                QThread::msleep(500);
            } while (t.elapsed() < 120000);
            return r;
        };
        auto purge = qScopeGuard([&] { dpkg(QStringList{QStringLiteral("--purge")} + kPackages); });

        Run r = dpkg(QStringList{QStringLiteral("-i")} + m_deb.values());
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // The postinst's work: a system user, its folder owner-only, the secret its own.
        const passwd *pw = ::getpwnam("qzserverd");
        QVERIFY(pw);
        QVERIFY(pw->pw_uid < 1000);
        struct stat st {};
        QCOMPARE(::stat("/var/lib/qzserverd", &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
        QCOMPARE(st.st_uid, pw->pw_uid);
        QCOMPARE(::stat("/etc/qzserverd/qzserverd.secret", &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QCOMPARE(st.st_uid, pw->pw_uid);
        // The service's database, made here once: the server itself never makes one.
        QCOMPARE(::stat("/var/lib/qzserverd/qz.db", &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QCOMPARE(st.st_uid, pw->pw_uid);

        initAndScreenshot(QString(), QStringLiteral("installed"));
        if (!QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) {
            const Run v = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("/usr/lib/systemd/system/qzserverd.service")});
            QVERIFY2(v.code == 0 && (v.out + v.err).trimmed().isEmpty(), qPrintable(v.out + v.err));
        }

        // The installed server as the service runs it: its own user, the configuration and
        // secret from /etc/qzserverd, the database in its folder (a free port for the test).
        {
            QProcess server;
            QProcessEnvironment env = cleanEnvironment();
            env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
            server.setProcessEnvironment(env);
            server.setStandardInputFile(QProcess::nullDevice());
            // setpriv changes user and then is the server (no parent in between), as User= does.
            server.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=qzserverd"), QStringLiteral("--regid=qzserverd"),
                                                     QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/qzserverd"),
                                                     QStringLiteral("--config"), QStringLiteral("/etc/qzserverd/qzserverd.ini")});
            QVERIFY(server.waitForStarted());
            QString lines;
            int port = 0;
            static const QRegularExpression listening(QStringLiteral("listening http://127\\.0\\.0\\.1:(\\d+)"));
            QElapsedTimer t;
            t.start();
            while (!port && server.state() == QProcess::Running && t.elapsed() < 30000) {
                server.waitForReadyRead(200);
                lines += QString::fromUtf8(server.readAllStandardOutput());
                const auto m = listening.match(lines);
                if (m.hasMatch())
                    port = m.captured(1).toInt();
            }
            QVERIFY2(port > 0, qPrintable(lines + QString::fromUtf8(server.readAllStandardError())));
            QByteArray body;
            QCOMPARE(httpGet(port, "/healthz", &body), 200);
            QCOMPARE(body, QByteArray("{\"status\":\"ok\"}"));
            QCOMPARE(httpGet(port, "/metrics", &body), 200);
            QVERIFY(body.contains("qzserverd_db_connections_open"));
            // SIGTERM, as systemctl stop sends it: the server finishes and exits 0.
            ::kill(pid_t(server.processId()), SIGTERM);
            QVERIFY(server.waitForFinished(30000));
            QCOMPARE(server.exitStatus(), QProcess::NormalExit);
            QCOMPARE(server.exitCode(), 0);
        }
        QVERIFY(QFileInfo::exists(QStringLiteral("/var/lib/qzserverd/qz.db")));

        // Removed: the programs go; the configuration and the data stay.
        r = dpkg(QStringList{QStringLiteral("-r")} + kPackages);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        for (const QString &p : kPackages) {
            for (const QString &f : m_files[p]) {
                if (f != QLatin1String("/etc/qzserverd/qzserverd.ini"))
                    QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
            }
        }
        QVERIFY(QFileInfo::exists(QStringLiteral("/etc/qzserverd/qzserverd.ini")));
        QVERIFY(QFileInfo::exists(QStringLiteral("/etc/qzserverd/qzserverd.secret")));
        QVERIFY(QFileInfo::exists(QStringLiteral("/var/lib/qzserverd/qz.db")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/qztajzsz")));

        // Purged: nothing of them is left.
        purge.dismiss();
        r = dpkg(QStringList{QStringLiteral("--purge")} + kPackages);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/qzserverd")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/lib/qzserverd")));
        for (const QString &p : kPackages) {
            const Run s = run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), p});
            QVERIFY2(s.code != 0 || s.out.contains(QLatin1String("not-installed")), qPrintable(p + s.out));
        }
    }
};

QTEST_MAIN(TestPackages)
#include "tst_packages.moc"
