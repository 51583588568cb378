// SPDX-License-Identifier: MIT
// qzserverd as systemd runs it: log lines with the journal's priorities when standard error is
// the journal stream (one line per event, each once), ISO 8601 times with the zone otherwise;
// READY, WATCHDOG and STOPPING through the notify socket; SIGHUP reopening a rotated log file;
// HEAD on /healthz and /metrics; the build_info metric; --version, --help by locale,
// --check-config and unknown settings refused with their line.
#include "DemoServer.h"
#include "ServerFiles.h"
#include "ServerProcess.h"
#include "internal/ServerLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray randomToken()
{
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}

// A missing file reads as empty, like an empty one; the loop in sighupReopensTheLog() counts on
// this until the server has made the new file.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A request on loopback: the status line's code, the headers and the body.
int request(int port, const QByteArray &method, const QByteArray &path, QByteArray *head, QByteArray *body)
{
    // A bare socket shows the answer exactly as sent, also for HEAD. Returns 0 and leaves head and
    // body untouched if no complete header of an HTTP/1.1 answer came.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!s.waitForConnected(5000))
        return 0;
    // Connection: close makes the end of the connection the end of the answer, which the loop
    // below waits for. Content-Length: 0 tells the server that a POST has no body to wait for.
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        all += s.readAll();
    // What arrived together with the close is still in the buffer when the loop ends on the
    // changed state.
    all += s.readAll();
    const int split = int(all.indexOf("\r\n\r\n"));
    if (!all.startsWith("HTTP/1.1 ") || split < 0)
        return 0;
    *head = all.left(split);
    *body = all.mid(split + 4);
    // HTTP/1.1 and its space are 9 characters, so the three from index 9 are the code: 405 in
    // HTTP/1.1 405 Method Not Allowed.
    return all.mid(9, 3).toInt();
}

// Returns the first field of that name, in whatever case, or an empty array if there is none. The
// head is split at the newlines and trimmed() takes off the carriage return and the space after
// the colon. The colon added to the name keeps a longer name with the same start from matching.
QByteArray header(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket in the test's folder.
class NotifySocket {
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        // Non-blocking, so take() can empty the queue and return; close-on-exec, so the server
        // started later does not inherit the descriptor. Datagrams keep their bounds, so each
        // recv() gives one message.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        if (m_fd < 0 || size_t(p.size()) >= sizeof a.sun_path)
            return;
        std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Closing a bound Unix socket leaves its file in the folder, so it is removed by name.
        QFile::remove(m_path);
    }
    bool isValid() const { return m_fd >= 0; }
    // The messages that came, in order.
    QList<QByteArray> take()
    {
        QList<QByteArray> got;
        char buf[4096];
        for (;;) {
            // The loop ends at the first call that finds nothing waiting, which gives -1 on the
            // non-blocking socket. A message longer than the buffer would be cut at 4096 bytes.
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got << QByteArray(buf, int(n));
        }
        return got;
    }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace

// The tests that look at streams, signals or exit codes run qzserverd as a plain QProcess.
// waitFor() and stop() gather its output in one buffer, seen, which a test passes from one to the
// other, so a check at the end can look at all of it. The database and the secret are made once in
// initTestCase() and shared.
class TestServerdService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_db;
    QString m_secret;

    QProcessEnvironment baseEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // When the test itself runs under systemd, its environment may hold the journal, notify
        // and watchdog variables, and a server that inherited them would log or notify
        // differently. Without QZ_SERVER_LOG the log lines go to the output that waitFor() reads.
        // A test adds back the variable it is about.
        for (const QString &k : {QStringLiteral("QZ_SERVER_CERT"), QStringLiteral("QZ_SERVER_KEY"), QStringLiteral("QZ_SERVER_LOG"),
                                 QStringLiteral("JOURNAL_STREAM"), QStringLiteral("NOTIFY_SOCKET"), QStringLiteral("WATCHDOG_USEC"),
                                 QStringLiteral("WATCHDOG_PID"), QStringLiteral("QZ_SERVER_METRICS_TOKEN_FILE")})
            env.remove(k);
        env.insert(QStringLiteral("QZ_DB"), m_db);
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secret);
        env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("2"));
        return env;
    }

    static QString serverd() { return qztest::qzBinDir() + QStringLiteral("/qzserverd"); }

    // Runs qzserverd to its end (a command that exits at once).
    static QProcess *runToEnd(QProcess &p, const QStringList &args, const QProcessEnvironment &env)
    {
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(serverd(), args);
        if (!p.waitForFinished(30000))
            p.kill();
        return &p;
    }

    // Waits until the output so far matches re; its first capture.
    static QString waitFor(QProcess &p, QByteArray *seen, const QRegularExpression &re)
    {
        // seen is matched from its start on each turn and before any read, so text that an earlier
        // call read also counts. The wait ends at a match, when the process has ended, or after 30
        // s. The pattern needs a group: without one, captured(1) is empty and a match looks like a
        // failure to the caller.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            const auto m = re.match(QString::fromUtf8(*seen));
            if (m.hasMatch())
                return m.captured(1);
            if (p.state() == QProcess::NotRunning)
                break;
            p.waitForReadyRead(100);
            *seen += p.readAll();
        }
        return QString();
    }

    // True only if the process ended by itself with code 0. Dying of SIGTERM counts as CrashExit,
    // so the server has to handle the signal. The remaining output, with the last log lines, is
    // added to seen.
    static bool stop(QProcess &p, QByteArray *seen)
    {
        ::kill(pid_t(p.processId()), SIGTERM);
        const bool ended = p.waitForFinished(30000);
        *seen += p.readAll();
        return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString writeIni(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qztest::prepareDemoUsers(QStringLiteral("Svc-pw-2291-qz"));
        m_db = m_dir.filePath(QStringLiteral("svc.db"));
        QString error;
        QVERIFY2(qztest::openDemoDatabase(m_db, &error), qPrintable(error));
        m_secret = m_dir.filePath(QStringLiteral("qzserverd.secret"));
        QVERIFY(qztest::writeSecretFile(m_secret, randomToken()));
    }

    // One line per event whatever the message holds, with the journal's priority or the time.
    void logLineFormat_data()
    {
        QTest::addColumn<QByteArray>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QString>("expected");
        // The newline and the tab each become one space, hence the two before DETAIL. The numbers
        // 3, 4 and 6 are the syslog priorities for error, warning and information; in this form
        // neither the level word nor a time appears.
        QTest::newRow("error to the journal") << QByteArray("ERROR") << QStringLiteral("database: could not connect\nFATAL:  x\n\tDETAIL")
                                              << true << QStringLiteral("^<3>database: could not connect FATAL:  x  DETAIL\\n$");
        QTest::newRow("warning to the journal") << QByteArray("WARN") << QStringLiteral("peer=1 refused=405") << true
                                                << QStringLiteral("^<4>peer=1 refused=405\\n$");
        QTest::newRow("information to the journal") << QByteArray("INFO") << QStringLiteral("stopped") << true
                                                    << QStringLiteral("^<6>stopped\\n$");
        QTest::newRow("to a file: time with its zone") << QByteArray("ERROR") << QStringLiteral("a\r\nb") << false
                                                       << QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"
                                                                         "(Z|[+-]\\d\\d:\\d\\d) ERROR a  b\\n$");
    }
    void logLineFormat()
    {
        QFETCH(QByteArray, level);
        QFETCH(QString, message);
        QFETCH(bool, journal);
        QFETCH(QString, expected);
        const QByteArray line = qz::serverd::ServerLog::format(level.constData(), message, journal);
        QVERIFY2(QRegularExpression(expected).match(QString::fromUtf8(line)).hasMatch(), line.constData());
        // The pattern alone does not settle this: $ also matches before a final newline, so a line
        // ending in two would pass it.
        QCOMPARE(line.count('\n'), 1);
    }

    void versionAndHelp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QStringLiteral("C.UTF-8")
                                 << QStringLiteral("^qzserverd " QZ_VERSION "\\n$");
        QTest::newRow("help in English") << QStringList{QStringLiteral("--help")} << QStringLiteral("C.UTF-8")
                                         << QStringLiteral("^Usage: qzserverd .*--check-config.*SIGHUP reopens");
        QTest::newRow("help in Chinese") << QStringList{QStringLiteral("--help")} << QStringLiteral("zh_CN.UTF-8")
                                         << QStringLiteral("^用法: qzserverd .*--check-config.*SIGHUP 重新打开日志文件");
    }
    void versionAndHelp()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        QProcessEnvironment env = baseEnv();
        // LC_ALL and LC_MESSAGES rank above LANG, so one set in the caller's shell would override
        // the row's language.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("LANG"), lang);
        QProcess p;
        runToEnd(p, args, env);
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The help has several lines, and only with this option does .* run across them.
        QVERIFY2(QRegularExpression(expected, QRegularExpression::DotMatchesEverythingOption).match(out).hasMatch(), qPrintable(out));
    }

    // A setting qzserverd does not know stops it with the key and its line, before anything
    // else; --check-config tells the same without starting, and passes a sound file.
    void configurationChecked_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("check");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        const QByteArray sound = "; comment\n[server]\nlisten = 127.0.0.1:0\n# another\nthreads = 2\n";
        QTest::newRow("a misspelt key") << QByteArray("[server]\n; the address\nlsiten = 127.0.0.1:0\n") << false << 2
                                        << QStringLiteral("第 3 行：未知设置 lsiten");
        QTest::newRow("a misspelt key, checked") << QByteArray("[server]\nthreads = 2\nsesion_minutes = 5\n") << true << 2
                                                 << QStringLiteral("第 3 行：未知设置 sesion_minutes");
        QTest::newRow("another section") << QByteArray("[server]\nthreads = 2\n[sever]\nlisten = x\n") << true << 2
                                         << QStringLiteral("第 3 行：未知的节 [sever]");
        QTest::newRow("a key before the section") << QByteArray("threads = 2\n[server]\n") << true << 2
                                                  << QStringLiteral("第 1 行：设置 threads 须写在 [server] 节中");
        QTest::newRow("a line without a value") << QByteArray("[server]\nthreads\n") << true << 2
                                                << QStringLiteral("第 2 行格式错误");
        QTest::newRow("a value out of range") << QByteArray("[server]\nthreads = 0\n") << true << 2
                                              << QStringLiteral("设置 threads 的值 \"0\" 无效");
        QTest::newRow("sound") << sound << true << 0 << QStringLiteral("配置有效：");
    }
    void configurationChecked()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, check);
        QFETCH(int, code);
        QFETCH(QString, said);
        const QString file = writeIni(QStringLiteral("checked.ini"), ini);
        QProcessEnvironment env = baseEnv();
        // baseEnv() sets both; they are taken out so that listen and threads can come only from
        // the ini file under test.
        env.remove(QStringLiteral("QZ_SERVER_LISTEN"));
        env.remove(QStringLiteral("QZ_SERVER_THREADS"));
        QStringList args{QStringLiteral("--config"), file};
        if (check)
            args << QStringLiteral("--check-config");
        QProcess p;
        runToEnd(p, args, env);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(all.contains(said), qPrintable(all));
        QVERIFY2(!all.contains(QLatin1String("listening")), qPrintable(all));
    }

    // --check-config creates nothing and opens no database: a missing secret is only told, a
    // missing SQLite file refused.
    void checkConfigCreatesNothing()
    {
        QProcessEnvironment env = baseEnv();
        const QString secret = m_dir.filePath(QStringLiteral("not-yet.secret"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), secret);
        const QByteArray before = readAll(m_db);
        QProcess p;
        runToEnd(p, {QStringLiteral("--check-config")}, env);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!QFile::exists(secret));
        QCOMPARE(readAll(m_db), before);
        // SQLite makes this file beside a database it opens in WAL mode; the byte comparison above
        // would not notice it.
        QVERIFY(!QFile::exists(m_db + QStringLiteral("-wal")));

        // The secret is still missing too, but that alone gave 0 above, so the 2 comes from the
        // database.
        env.insert(QStringLiteral("QZ_DB"), m_dir.filePath(QStringLiteral("missing.db")));
        QProcess q;
        runToEnd(q, {QStringLiteral("--check-config")}, env);
        QCOMPARE(q.exitCode(), 2);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.db"))));
        QVERIFY2(QString::fromUtf8(q.readAllStandardError()).contains(QStringLiteral("qzbm init")), "the way out is told");
    }

    // Standard output and error on the journal's stream (as systemd connects them): every line
    // carries its priority and no time, and "listening" is there once.
    void journalPriorities()
    {
        QProcess p;
        p.setProcessEnvironment(baseEnv());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardInputFile(QProcess::nullDevice());
        // systemd sets JOURNAL_STREAM to the device and inode of the stream; stat -L follows the
        // descriptor's link to the pipe itself to get the same pair, such as 8:1234. Only standard
        // output is redirected inside $( ), so descriptor 2 there is still the one the server will
        // have. The path comes in as $0, and exec keeps the process id, so stop() signals the
        // server and not the shell.
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\""),
                                       serverd()});
        QByteArray seen;
        const QString port = waitFor(p, &seen, QRegularExpression(QStringLiteral("<6>listening http://127\\.0\\.0\\.1:(\\d+)")));
        QVERIFY2(!port.isEmpty(), seen.constData());
        QByteArray head, body;
        QCOMPARE(request(port.toInt(), "POST", "/healthz", &head, &body), 405);
        // The group spans the whole pattern only to give waitFor() something to return. The wait
        // is needed because the line may reach the pipe after the client has its answer.
        QVERIFY(!waitFor(p, &seen, QRegularExpression(QStringLiteral("(<4>peer=127\\.0\\.0\\.1 refused=405)"))).isEmpty());
        QVERIFY(stop(p, &seen));
        const QStringList lines = QString::fromUtf8(seen).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 4);
        for (const QString &line : lines)
            QVERIFY2(QRegularExpression(QStringLiteral("^<[3-6]>[^<]")).match(line).hasMatch(), qPrintable(line));
        // Both streams are merged into seen, so a line sent to standard output as well as to the
        // log would count twice.
        QCOMPARE(QString::fromUtf8(seen).count(QStringLiteral("listening")), 1);
        QVERIFY(lines.last().startsWith(QLatin1String("<6>stopped")));
    }

    // Type=notify: READY once it listens, the watchdog fed while it serves, STOPPING at the stop.
    void notifiesTheServiceManager()
    {
        // Bound before the server starts, or READY would have nowhere to go.
        NotifySocket notify(m_dir.filePath(QStringLiteral("notify")));
        QVERIFY(notify.isValid());
        QProcessEnvironment env = baseEnv();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), m_dir.filePath(QStringLiteral("notify")));
        // In microseconds: 0.2 s, short enough for three messages within the 10 s the loop allows.
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(serverd(), {});
        QByteArray seen;
        QVERIFY(!waitFor(p, &seen, QRegularExpression(QStringLiteral("listening (http\\S+)"))).isEmpty());
        QList<QByteArray> got;
        QElapsedTimer t;
        t.start();
        // take() empties the queue each time, so got has to gather the messages until three of
        // them are WATCHDOG=1.
        while (t.elapsed() < 10000 && got.count(QByteArray("WATCHDOG=1")) < 3) {
            QTest::qWait(50);
            got += notify.take();
        }
        QVERIFY(!got.isEmpty());
        QVERIFY2(got.first().startsWith("READY=1\nSTATUS=listening http://127.0.0.1:"), got.first().constData());
        QVERIFY2(got.count(QByteArray("WATCHDOG=1")) >= 3, QByteArray::number(got.size()).constData());
        QVERIFY(stop(p, &seen));
        // Replaces the list by what came since the loop; a last WATCHDOG=1 may be among it, so
        // STOPPING=1 is looked for at any place.
        got = notify.take();
        QVERIFY(got.contains(QByteArray("STOPPING=1")));
    }

    // SIGHUP after logrotate moved the file: the lines go on in a new file of the same name,
    // the server keeps serving; ISO 8601 times with the zone in both.
    void sighupReopensTheLog()
    {
        const QString log = m_dir.filePath(QStringLiteral("server.log"));
        QProcessEnvironment env = baseEnv();
        env.insert(QStringLiteral("QZ_SERVER_LOG"), log);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(serverd(), {});
        QByteArray seen;
        const QString port = waitFor(p, &seen, QRegularExpression(QStringLiteral("listening http://127\\.0\\.0\\.1:(\\d+)")));
        QVERIFY2(!port.isEmpty(), seen.constData());
        // The server's open descriptor follows the renamed file, so its lines go on into
        // server.log.1 until SIGHUP makes it open the name again.
        QVERIFY(QFile::rename(log, log + QStringLiteral(".1")));
        ::kill(pid_t(p.processId()), SIGHUP);
        QElapsedTimer t;
        t.start();
        // The request below must come after the reopening, or its refused=404 would land in the
        // old file.
        while (t.elapsed() < 10000 && !readAll(log).contains("SIGHUP: log reopened"))
            QTest::qWait(50);
        QByteArray head, body;
        QCOMPARE(request(port.toInt(), "GET", "/api/nowhere", &head, &body), 404);
        // Unhandled, SIGHUP would have ended the process.
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(stop(p, &seen));
        const QByteArray rotated = readAll(log + QStringLiteral(".1"));
        const QByteArray fresh = readAll(log);
        QVERIFY2(rotated.contains(" INFO listening http://127.0.0.1:"), rotated.constData());
        QVERIFY(!rotated.contains("refused=404"));
        QVERIFY2(fresh.contains("refused=404") && fresh.contains(" INFO stopped"), fresh.constData());
        const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (INFO|WARN|ERROR) "));
        for (const QByteArray &line : (rotated + fresh).split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        }
    }

    // HEAD is a GET without its body on the monitoring paths; elsewhere the Allow header says
    // what is allowed. /metrics tells the build.
    void headAndBuildInfo()
    {
        qztest::ServerProcess server;
        QVERIFY2(server.start(baseEnv()), qPrintable(server.failure()));
        const int port = server.url().section(QLatin1Char(':'), -1).toInt();
        struct Case {
            QByteArray method, path;
            int status;
            QByteArray allow;
        };
        // HEAD is refused on /api/ping, whose Allow names GET alone, so HEAD is not simply granted
        // wherever GET is.
        for (const Case &c : {Case{"HEAD", "/healthz", 200, {}}, Case{"HEAD", "/metrics", 200, {}},
                              Case{"HEAD", "/api/ping", 405, "GET"}, Case{"POST", "/metrics", 405, "GET, HEAD"}}) {
            QByteArray head, body;
            QCOMPARE(request(port, c.method, c.path, &head, &body), c.status);
            if (c.status == 200) {
                QVERIFY2(body.isEmpty(), c.path.constData());
                QByteArray getHead, getBody;
                QCOMPARE(request(port, "GET", c.path, &getHead, &getBody), 200);
                // The health answer is the same each time, so HEAD must give the length of the GET
                // body. The metrics text may change between two requests as the counters move, so
                // there only a length above 0 is asked for; a missing header reads as 0 and fails.
                if (c.path == "/healthz")
                    QCOMPARE(header(head, "Content-Length").toInt(), getBody.size());
                else
                    QVERIFY(header(head, "Content-Length").toInt() > 0);
                QCOMPARE(header(head, "Content-Type"), header(getHead, "Content-Type"));
            } else {
                QCOMPARE(header(head, "Allow"), c.allow);
            }
        }
        QByteArray head, body;
        QCOMPARE(request(port, "GET", "/metrics", &head, &body), 200);
        // With MultilineOption ^ and $ match at each line of the scrape, so the sample must fill a
        // whole line. Its value is 1; what it tells is in the labels.
        static const QRegularExpression info(QStringLiteral("^qzserverd_build_info\\{version=\"" QZ_VERSION
                                                            "\",schema=\"(\\d+)\",qt=\"6\\.[0-9.]+\",sqlite=\"3\\.[0-9.]+\"\\} 1$"),
                                             QRegularExpression::MultilineOption);
        const auto m = info.match(QString::fromUtf8(body));
        QVERIFY2(m.hasMatch(), body.left(600).constData());
        QCOMPARE(m.captured(1).toInt(), qz::BusinessServer::schemaVersion());
        QVERIFY(body.contains("# TYPE qzserverd_build_info gauge\n"));
        server.terminate();
        QCOMPARE(server.waitForExit(), 0);
    }
};

QTEST_MAIN(TestServerdService)
#include "tst_serverd_service.moc"
