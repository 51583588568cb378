// SPDX-License-Identifier: MIT
// The Debian packages as an administrator gets them: scripts/package.sh builds them with
// debhelper and lintian passes them; the server's package needs no GUI library; no binary
// carries the folder it was built in; their programs run from an unpacked tree without
// LD_LIBRARY_PATH; the systemd unit passes systemd-analyze; and, as root on a machine that has
// none of them installed, a real dpkg installs them (the unit enabled without a running
// systemd, as in an image), upgrades from the previous version over a conffile the
// administrator changed, removes (the data stays) and purges (the database kept unless the
// administrator said otherwise through debconf).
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
#include <shadow.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kPackages = {QStringLiteral("qztajzsz-common"), QStringLiteral("qztajzsz-client"),
                               QStringLiteral("qztajzsz-server")};
const QString kDemoPassword = QStringLiteral("Pkg-demo-4471");
const QString kIni = QStringLiteral("/etc/qzserverd/qzserverd.ini");
const QString kDb = QStringLiteral("/var/lib/qzserverd/qz.db");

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
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return env;
}

Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = cleanEnvironment(),
        int ms = 240000, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (input.isNull())
        p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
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

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A request on loopback; the status, or 0 when no answer came. *head gets the headers.
int httpRequest(int port, const QByteArray &method, const QByteArray &path, QByteArray *body, QByteArray *head = nullptr)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!s.waitForConnected(5000))
        return 0;
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        all += s.readAll();
    all += s.readAll();
    const int split = int(all.indexOf("\r\n\r\n"));
    if (!all.startsWith("HTTP/1.1 ") || split < 0)
        return 0;
    *body = all.mid(split + 4);
    if (head)
        *head = all.left(split);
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

bool installed(const QString &package, QString *version = nullptr)
{
    const Run s = run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}|${Version}"), package});
    if (version)
        *version = s.out.section(QLatin1Char('|'), 1);
    return s.code == 0 && s.out.startsWith(QLatin1String("install ok installed"));
}

} // namespace

class TestPackages : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_source;
    QString m_pkgDir;
    QString m_root; // the packages unpacked
    QString m_version;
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

    // The same packages as the version before this one: lower version, and a server
    // configuration that differs (so the upgrade brings a changed conffile).
    void makePreviousVersion(const QString &dir)
    {
        QVERIFY(QDir().mkpath(dir));
        for (const QString &p : kPackages) {
            const QString tree = m_dir.filePath(QStringLiteral("prev-") + p);
            QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-R"), m_deb[p], tree}).code, 0);
            QFile control(tree + QStringLiteral("/DEBIAN/control"));
            QVERIFY(control.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(control.readAll());
            control.close();
            text.replace(QStringLiteral("Version: %1\n").arg(m_version), QStringLiteral("Version: 1.0\n"));
            text.replace(QStringLiteral("(= %1)").arg(m_version), QStringLiteral("(= 1.0)"));
            QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
            control.write(text.toUtf8());
            control.close();
            if (p == QLatin1String("qztajzsz-server")) {
                const QString ini = tree + kIni;
                QByteArray content = readAll(ini);
                QVERIFY(content.contains("threads = 16"));
                content.replace("threads = 16", "threads = 8");
                QFile f(ini);
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(content);
            }
            const Run b = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("-b"), tree,
                                                           dir + QStringLiteral("/%1_1.0_amd64.deb").arg(p)});
            QVERIFY2(b.code == 0, qPrintable(b.err));
        }
    }

    // The installed server as the service runs it: its own user, the configuration and secret
    // from /etc/qzserverd, the database in its folder (a free port for the test).
    void serveAsService()
    {
        QProcess server;
        QProcessEnvironment env = cleanEnvironment();
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        server.setProcessEnvironment(env);
        server.setStandardInputFile(QProcess::nullDevice());
        // setpriv changes user and then is the server (no parent in between), as User= does.
        server.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=qzserverd"), QStringLiteral("--regid=qzserverd"),
                                                 QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/qzserverd"),
                                                 QStringLiteral("--config"), kIni});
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
        QByteArray body, head;
        QCOMPARE(httpRequest(port, "GET", "/healthz", &body), 200);
        QCOMPARE(body, QByteArray("{\"status\":\"ok\"}"));
        QCOMPARE(httpRequest(port, "HEAD", "/healthz", &body, &head), 200);
        QVERIFY(body.isEmpty());
        QVERIFY2(head.contains("Content-Length: 15"), head.constData());
        QCOMPARE(httpRequest(port, "GET", "/metrics", &body), 200);
        QVERIFY(body.contains("qzserverd_db_connections_open"));
        QVERIFY2(body.contains("qzserverd_build_info{version=\"" + m_version.toUtf8() + "\""), body.left(400).constData());
        // SIGTERM, as systemctl stop sends it: the server finishes and exits 0.
        ::kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(30000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }

    // What the postinst made: a system user, its folders owner-only, the secret its own, the
    // configuration folder readable by its group (a statoverride, kept over upgrades), the
    // database, and the unit enabled although no systemd runs here.
    void verifyConfigured()
    {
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
        QCOMPARE(::stat("/etc/qzserverd", &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0750);
        QCOMPARE(st.st_gid, pw->pw_gid);
        QCOMPARE(::stat("/etc/default/qzserverd", &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QCOMPARE(::stat(kDb.toUtf8().constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QCOMPARE(st.st_uid, pw->pw_uid);
        QCOMPARE(QFileInfo(QStringLiteral("/etc/systemd/system/multi-user.target.wants/qzserverd.service")).symLinkTarget(),
                 QStringLiteral("/lib/systemd/system/qzserverd.service"));
        // Not locked: an earlier purge's lock is taken off.
        const spwd *sp = ::getspnam("qzserverd");
        QVERIFY(sp);
        QVERIFY(sp->sp_expire != 1);
    }

    // The users of the service's database, read as the service's user (a root-owned -wal
    // would lock the service out).
    QString usersOfServiceDb()
    {
        const Run r = run(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("qzserverd"), QStringLiteral("--"),
                                                      QStringLiteral("/usr/bin/qzbm"), QStringLiteral("--db"), kDb,
                                                      QStringLiteral("admin"), QStringLiteral("user"), QStringLiteral("list")});
        return r.code == 0 ? r.out : QStringLiteral("qzbm failed: ") + r.err;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = qEnvironmentVariable("QZ_SOURCE_DIR");
        QVERIFY2(QFile::exists(m_source + QStringLiteral("/debian/control")), qPrintable(m_source));
        for (const char *tool : {"dpkg-buildpackage", "dh", "fakeroot", "dpkg-deb", "readelf", "ldd", "lintian"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)").arg(QLatin1String(tool))));
        }
        m_pkgDir = m_dir.filePath(QStringLiteral("pkg"));
        m_root = m_dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(m_root));
    }

    // scripts/package.sh: debhelper builds the three packages and lintian passes them (no
    // error, no warning beyond the packaging's explained overrides); Debian's names for what
    // they need, the GUI libraries only for the client.
    void buildPackages()
    {
        const Run r = run(QStringLiteral("bash"), {m_source + QStringLiteral("/scripts/package.sh"), m_pkgDir},
                          cleanEnvironment(), 1800000);
        QVERIFY2(r.code == 0, qPrintable(r.out.right(3000) + r.err.right(3000)));
        QVERIFY2(!QRegularExpression(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption).match(r.out + r.err).hasMatch(),
                 qPrintable(r.out.right(2000)));
        for (const QString &p : kPackages) {
            const QStringList found = QDir(m_pkgDir).entryList({p + QStringLiteral("_*.deb")}, QDir::Files);
            QCOMPARE(found.size(), 1);
            m_deb[p] = m_pkgDir + QLatin1Char('/') + found.first();
            QCOMPARE(debField(m_deb[p], QStringLiteral("Package")), p);
            QVERIFY(!debField(m_deb[p], QStringLiteral("Maintainer")).contains(QLatin1String("localhost")));
            const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb[p]});
            for (const QString &line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString path = line.section(QLatin1Char(' '), -1).mid(1); // "./usr/bin/x" -> "/usr/bin/x"
                if (!line.startsWith(QLatin1Char('d')))
                    m_files[p] << path;
                QVERIFY2(!path.contains(QLatin1String("tst_")), qPrintable(path));
            }
            QVERIFY(m_files[p].contains(QStringLiteral("/usr/share/doc/%1/copyright").arg(p)));
            QVERIFY(m_files[p].contains(QStringLiteral("/usr/share/doc/%1/changelog.gz").arg(p)));
        }
        m_version = debField(m_deb[QStringLiteral("qztajzsz-common")], QStringLiteral("Version"));
        QVERIFY(!m_version.isEmpty());
        for (const QString &p : {QStringLiteral("qztajzsz-client"), QStringLiteral("qztajzsz-server")})
            QVERIFY(debField(m_deb[p], QStringLiteral("Depends")).contains(QStringLiteral("qztajzsz-common (= %1)").arg(m_version)));
        const QString common = debField(m_deb[QStringLiteral("qztajzsz-common")], QStringLiteral("Depends"));
        // Found by dpkg-shlibdeps from what the libraries link: the password hashes, the one-time
        // passwords among them; the desktop stack is the client's alone.
        for (const char *dep : {"libqt6core6", "libqt6sql6-sqlite", "libsqlite3-0", "libssl3", "libpugixml1v5",
                                "libargon2-1", "liboath0"})
            QVERIFY2(common.contains(QLatin1String(dep)), qPrintable(common));
        const QString server = debField(m_deb[QStringLiteral("qztajzsz-server")], QStringLiteral("Depends"));
        for (const QString &headless : {common, server}) {
            for (const char *gui : {"libqt6gui6", "libqt6widgets6", "libqt6printsupport6", "libxlsxwriter", "libqrencode"})
                QVERIFY2(!headless.contains(QLatin1String(gui)), qPrintable(headless));
        }
        const QString client = debField(m_deb[QStringLiteral("qztajzsz-client")], QStringLiteral("Depends"));
        for (const char *gui : {"libqt6widgets6", "libqt6printsupport6", "libxlsxwriter", "libqrencode4"})
            QVERIFY2(client.contains(QLatin1String(gui)), qPrintable(client));
        for (const char *dep : {"adduser", "libsystemd0", "debconf"})
            QVERIFY2(server.contains(QLatin1String(dep)), qPrintable(server));

        const QSet<QString> expected[] = {
            {QStringLiteral("/usr/bin/qzbm"), QStringLiteral("/usr/share/man/man1/qzbm.1.gz")},
            {QStringLiteral("/usr/bin/qzshell"), QStringLiteral("/usr/bin/qzlocald"), QStringLiteral("/usr/share/applications/qztajzsz.desktop"),
             QStringLiteral("/usr/share/icons/hicolor/48x48/apps/qztajzsz.png"), QStringLiteral("/usr/share/man/man1/qzshell.1.gz")},
            {QStringLiteral("/usr/bin/qzserverd"), QStringLiteral("/lib/systemd/system/qzserverd.service"), kIni,
             QStringLiteral("/etc/default/qzserverd"), QStringLiteral("/etc/logrotate.d/qztajzsz-server"),
             QStringLiteral("/usr/share/man/man8/qzserverd.8.gz"), QStringLiteral("/usr/share/man/man5/qzserverd.ini.5.gz")}};
        for (int i = 0; i < 3; ++i) {
            const QSet<QString> have(m_files[kPackages[i]].cbegin(), m_files[kPackages[i]].cend());
            QVERIFY2(have.contains(expected[i]), qPrintable(m_files[kPackages[i]].join(' ')));
        }
        // Which package holds which library: the widget layers and the module are the client's.
        for (const char *lib : {"/qzTAJZSZ.so", "/qzCommon.so", "/qzSkin.so", "/libqzframework.so", "/libqzsettings.so",
                                "/libqzhost.so", "/libqzplatform.so"})
            QVERIFY2(!m_files[QStringLiteral("qztajzsz-client")].filter(QLatin1String(lib)).isEmpty(), lib);
        for (const char *lib : {"/libqzdata.so", "/libqzgateway.so", "/libqzserver.so"})
            QVERIFY2(!m_files[QStringLiteral("qztajzsz-common")].filter(QLatin1String(lib)).isEmpty(), lib);
        // The configuration is the administrator's (kept on removal), and the scripts are there.
        const QString info = m_dir.filePath(QStringLiteral("control"));
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb[QStringLiteral("qztajzsz-server")], info}).code, 0);
        const QStringList conffiles = QString::fromUtf8(readAll(info + QStringLiteral("/conffiles"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(QSet<QString>(conffiles.cbegin(), conffiles.cend()),
                 (QSet<QString>{kIni, QStringLiteral("/etc/default/qzserverd"), QStringLiteral("/etc/logrotate.d/qztajzsz-server")}));
        for (const char *script : {"/postinst", "/prerm", "/postrm", "/config"}) {
            const QString s = info + QLatin1String(script);
            QVERIFY2(QFileInfo(s).isExecutable(), qPrintable(s));
            QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-n"), s}).code, 0);
            // The unit is enabled and started by debhelper's deb-systemd-helper and -invoke (which
            // work without a running systemd), never by systemctl itself.
            QVERIFY2(!QString::fromUtf8(readAll(s)).contains(QRegularExpression(QStringLiteral("^\\s*systemctl (?!--system daemon-reload)"),
                                                                                QRegularExpression::MultilineOption)),
                     script);
        }
        QVERIFY(readAll(info + QStringLiteral("/postinst")).contains("deb-systemd-helper enable 'qzserverd.service'"));
        QVERIFY(readAll(info + QStringLiteral("/templates")).contains("qztajzsz-server/purge-data"));
    }

    // Unpacked anywhere, the programs find their libraries and the shell its module through the
    // paths the packages carry, with no LD_LIBRARY_PATH; they are hardened and hold no path of
    // the machine that built them.
    void unpackedProgramsRun()
    {
        QVERIFY(!m_deb.isEmpty());
        for (const QString &p : kPackages)
            QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb[p], m_root}).code, 0);
        int elves = 0;
        const QByteArray sourcePath = QFileInfo(m_source).canonicalFilePath().toUtf8();
        for (const QString &p : kPackages) {
            for (const QString &f : m_files[p]) {
                const QString file = m_root + f;
                if (!isElf(file))
                    continue;
                ++elves;
                const Run d = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
                QVERIFY2(d.out.contains(QStringLiteral("(RUNPATH)")) && d.out.contains(QStringLiteral("[$ORIGIN")), qPrintable(file));
                QVERIFY2(d.out.contains(QStringLiteral("BIND_NOW")), qPrintable(file));
                const QByteArray bytes = readAll(file);
                QVERIFY2(!bytes.contains(sourcePath) && !bytes.contains("build-pkg") && !bytes.contains("obj-x86_64"),
                         qPrintable(file));
                const Run l = run(QStringLiteral("ldd"), {file});
                QVERIFY2(l.code == 0 && !l.out.contains(QStringLiteral("not found")), qPrintable(file + l.out));
                // Our own libraries come from the tree itself; the server's side has no GUI.
                for (const QString &line : l.out.split(QLatin1Char('\n'))) {
                    if (line.contains(QLatin1String("libqz")))
                        QVERIFY2(line.contains(m_root), qPrintable(line));
                    if (p != QLatin1String("qztajzsz-client"))
                        QVERIFY2(!line.contains(QLatin1String("libQt6Gui")) && !line.contains(QLatin1String("libQt6Widgets")),
                                 qPrintable(file + line));
                }
            }
        }
        QCOMPARE(elves, 14); // qzbm, qzshell, qzlocald, qzserverd and the libraries and modules
        initAndScreenshot(m_root, QStringLiteral("unpacked"));
        for (const char *program : {"qzbm", "qzserverd", "qzshell"}) {
            QProcessEnvironment env = cleanEnvironment();
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            const Run v = run(m_root + QStringLiteral("/usr/bin/") + QLatin1String(program), {QStringLiteral("--version")}, env);
            QCOMPARE(v.code, 0);
            QCOMPARE(v.out, QStringLiteral("%1 %2\n").arg(QLatin1String(program), m_version));
        }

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
        const QString packaged = m_root + QStringLiteral("/lib/systemd/system/qzserverd.service");
        const QString text = QString::fromUtf8(readAll(packaged));
        for (const char *line : {"Type=notify\n", "WatchdogSec=", "User=qzserverd", "NoNewPrivileges=yes", "ProtectSystem=strict",
                                 "ProtectHome=yes", "PrivateTmp=yes", "ReadWritePaths=/var/lib/qzserverd", "CapabilityBoundingSet=\n",
                                 "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX", "SystemCallFilter=@system-service",
                                 "Restart=on-failure", "RestartPreventExitStatus=2", "EnvironmentFile=-/etc/default/qzserverd",
                                 "LogsDirectory=qzserverd", "KillSignal=SIGTERM", "StandardError=journal",
                                 "ExecStart=/usr/bin/qzserverd --config /etc/qzserverd/qzserverd.ini"})
            QVERIFY2(text.contains(QLatin1String(line)), line);
        const QString unit = m_dir.filePath(QStringLiteral("qzserverd.service"));
        QFile out(unit);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The manual pages the unit names are not installed from an unpacked tree.
        QString unpacked = QString(text).replace(QStringLiteral("/usr/bin/qzserverd"), m_root + QStringLiteral("/usr/bin/qzserverd"));
        unpacked.replace(QRegularExpression(QStringLiteral("man:\\S+ ")), QString());
        out.write(unpacked.toUtf8());
        out.close();
        double exposure = 100;
        analyzeUnit(unit, &exposure);
        qInfo().noquote() << QStringLiteral("systemd-analyze security: overall exposure %1").arg(exposure);
        QVERIFY2(exposure <= 1.5, qPrintable(QString::number(exposure)));
    }

    // Installed for real as the previous version, upgraded over a configuration the
    // administrator changed, removed, purged keeping the database, installed again and purged
    // with the administrator's yes.
    void installUpgradeRemovePurge()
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
        const auto setSelection = [&](const char *answer) {
            const Run r = run(QStringLiteral("debconf-set-selections"), {}, cleanEnvironment(), 60000,
                              QByteArray("qztajzsz-server qztajzsz-server/purge-data boolean ") + answer + '\n');
            return r.code == 0;
        };
        auto cleanup = qScopeGuard([&] {
            setSelection("true");
            dpkg(QStringList{QStringLiteral("--purge")} + kPackages);
        });

        // The previous version.
        const QString previous = m_dir.filePath(QStringLiteral("previous"));
        makePreviousVersion(previous);
        QStringList old;
        for (const QString &p : kPackages)
            old << previous + QStringLiteral("/%1_1.0_amd64.deb").arg(p);
        Run r = dpkg(QStringList{QStringLiteral("-i")} + old);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QString version;
        QVERIFY(installed(QStringLiteral("qztajzsz-server"), &version));
        QCOMPARE(version, QStringLiteral("1.0"));
        verifyConfigured();
        QVERIFY(readAll(kIni).contains("threads = 8"));
        const QString users = usersOfServiceDb();
        QVERIFY2(users.startsWith(QStringLiteral("编号\t名称\t状态\n")), qPrintable(users));

        // The administrator's own setting.
        {
            QByteArray ini = readAll(kIni);
            ini.replace("threads = 8", "threads = 4");
            QFile f(kIni);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(ini);
        }
        // The upgrade, unattended: the administrator's file stays, the package's new one beside it.
        r = dpkg({QStringLiteral("--force-confdef"), QStringLiteral("--force-confold"), QStringLiteral("-i"),
                  m_deb[QStringLiteral("qztajzsz-common")], m_deb[QStringLiteral("qztajzsz-client")], m_deb[QStringLiteral("qztajzsz-server")]});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        for (const QString &p : kPackages) {
            QVERIFY(installed(p, &version));
            QCOMPARE(version, m_version);
        }
        QVERIFY(readAll(kIni).contains("threads = 4"));
        QVERIFY(readAll(kIni + QStringLiteral(".dpkg-dist")).contains("threads = 16"));
        verifyConfigured();
        QCOMPARE(usersOfServiceDb(), users);

        initAndScreenshot(QString(), QStringLiteral("installed"));
        if (!QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) {
            const Run v = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("/lib/systemd/system/qzserverd.service")});
            QVERIFY2(v.code == 0 && (v.out + v.err).trimmed().isEmpty(), qPrintable(v.out + v.err));
        }
        // The administrator's check before a restart, beside the configuration it reads.
        r = run(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("qzserverd"), QStringLiteral("--"),
                                            QStringLiteral("/usr/bin/qzserverd"), QStringLiteral("--check-config"), QStringLiteral("--config"), kIni});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        serveAsService();
        if (QTest::currentTestFailed())
            return;

        // Removed: the programs go; the configuration, the data and the user stay.
        r = dpkg(QStringList{QStringLiteral("-r")} + kPackages);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        for (const QString &p : kPackages) {
            for (const QString &f : m_files[p]) {
                if (!f.startsWith(QLatin1String("/etc/")))
                    QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
            }
        }
        QVERIFY(QFileInfo::exists(kIni));
        QVERIFY(QFileInfo::exists(QStringLiteral("/etc/qzserverd/qzserverd.secret")));
        QVERIFY(QFileInfo::exists(kDb));
        QVERIFY(::getpwnam("qzserverd"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/qztajzsz")));

        // Purged with debconf's default answer: the configuration goes, the database stays,
        // the user is locked.
        r = dpkg(QStringList{QStringLiteral("--purge")} + kPackages);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/qzserverd")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/default/qzserverd")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/systemd/system/multi-user.target.wants/qzserverd.service")));
        QVERIFY(QFileInfo::exists(kDb));
        QVERIFY(run(QStringLiteral("dpkg-statoverride"), {QStringLiteral("--list"), QStringLiteral("/etc/qzserverd")}).code != 0);
        const spwd *sp = ::getspnam("qzserverd");
        QVERIFY(sp);
        QCOMPARE(sp->sp_expire, 1L);
        for (const QString &p : kPackages)
            QVERIFY(!installed(p));

        // Installed again over the kept database, then purged with the administrator's yes.
        r = dpkg(QStringList{QStringLiteral("-i")} + m_deb.values());
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        verifyConfigured();
        QCOMPARE(usersOfServiceDb(), users);
        QVERIFY(setSelection("true"));
        cleanup.dismiss();
        r = dpkg(QStringList{QStringLiteral("--purge")} + kPackages);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/lib/qzserverd")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/log/qzserverd")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/qzserverd")));
    }
};

QTEST_MAIN(TestPackages)
#include "tst_packages.moc"
