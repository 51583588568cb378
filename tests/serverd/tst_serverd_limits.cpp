// SPDX-License-Identifier: MIT
// qzserverd under hostile clients, over raw loopback sockets: deadlines for new, idle, slow and
// trickling connections; header, body and target limits that close the connection; limits on
// connections per address and in all; log-in attempts per address; a full worker queue; every
// refusal in the log; and memory handed back after large requests. The deadlines are set short
// (2 s) here; the defaults are read from the configuration.
#include "AppServer.h"
#include "DemoServer.h"
#include "RemoteTransport.h"
#include "RowsetXml.h"
#include "ServerFiles.h"
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using qztest::ServerProcess;

namespace {

constexpr int kDeadlineSeconds = 2;
// How much later than its deadline a connection may be seen closed: the server's timers fire
// on time, but a loaded two-core machine may take a while to run both sides.
constexpr int kCloseMarginMs = 6000;

// A TCP connection to 127.0.0.1:port from the loopback address `from` (127.x.y.z), blocking;
// -1 when refused.
int connectFrom(const char *from, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(quint16(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Whether the peer has closed (EOF or reset) within ms; what arrives before goes to *rest.
bool waitClosed(int fd, int ms, QByteArray *rest = nullptr)
{
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
            if (rest)
                rest->append(buf, n);
        }
    }
    return false;
}

struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closeAnnounced = false; // "Connection: close"
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Reads one answer (head and its Content-Length body) within ms; false when none came whole.
bool readReply(int fd, Reply *r, int ms = 15000)
{
    QByteArray data;
    QElapsedTimer t;
    t.start();
    qsizetype headEnd = -1;
    qsizetype length = -1;
    char buf[65536];
    while (t.elapsed() < ms) {
        if (headEnd < 0) {
            headEnd = data.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                r->head = data.left(headEnd);
                static const QRegularExpression len(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
                const auto m = len.match(QString::fromLatin1(r->head));
                length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
                r->status = data.mid(9, 3).toInt();
                r->closeAnnounced = QString::fromLatin1(r->head).contains(QLatin1String("Connection: close"), Qt::CaseInsensitive);
            }
        }
        if (headEnd >= 0 && data.size() >= headEnd + 4 + length) {
            r->body = data.mid(headEnd + 4, length);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            data.append(buf, n);
        }
    }
    return false;
}

QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray(),
                   const QByteArray &extraHeaders = QByteArray())
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

QByteArray loginBody(int user, const QString &password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

// Resident memory of a process in KiB, -1 when it cannot be read.
qint64 residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(f.readAll());
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s*(\\d+) kB"));
    const auto m = rss.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Every descriptor a siege may need.
void raiseFileLimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

class TestServerdLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void defaultsAndSettings_data();
    void defaultsAndSettings();
    void deadlinesClose_data();
    void deadlinesClose();
    void writeDeadlineCloses();
    void refusalsClose_data();
    void refusalsClose();
    void connectionLimits();
    void loginAttemptsPerAddress();
    void bulkGuesserStoppedBeforeLockOut();
    void simultaneousLoginsOfOneUser();
    void busyQueueRefuses();
    void tlsHandshakeFailureLogged();
    void siegeLeavesNormalCallsServed();

private:
    QProcessEnvironment env(const QString &log) const;
    bool startServer(ServerProcess &p, const QProcessEnvironment &e);
    QString logText(const QString &log) const;
    // Polls the log until it contains `part` (count times at least) or ms pass.
    bool waitForLog(const QString &log, const QString &part, int ms = 10000, int count = 1) const;
    qint64 serverPid(const QString &log) const;

    QTemporaryDir m_dir;
    QString m_db, m_secretFile, m_cert, m_key;
    ServerProcess m_server; // plain HTTP with 2 s deadlines
    QString m_log;
};

QProcessEnvironment TestServerdLimits::env(const QString &log) const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &k : e.keys())
        if (k.startsWith(QLatin1String("QZ_SERVER")) || k.startsWith(QLatin1String("QZ_LOGIN")))
            e.remove(k);
    e.insert(QStringLiteral("QZ_DB"), m_db);
    e.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
    e.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), m_secretFile);
    e.insert(QStringLiteral("QZ_SERVER_LOG"), log);
    e.insert(QStringLiteral("QZ_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    e.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("4"));
    e.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("200"));
    e.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QStringLiteral("100000"));
    e.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("100000"));
    for (const char *v : {"QZ_SERVER_HEADER_TIMEOUT", "QZ_SERVER_BODY_TIMEOUT", "QZ_SERVER_IDLE_TIMEOUT", "QZ_SERVER_WRITE_TIMEOUT"})
        e.insert(QLatin1String(v), QString::number(kDeadlineSeconds));
    return e;
}

bool TestServerdLimits::startServer(ServerProcess &p, const QProcessEnvironment &e)
{
    if (p.start(e))
        return true;
    qWarning("%s: %s", qPrintable(p.failure()), qPrintable(p.output()));
    return false;
}

QString TestServerdLimits::logText(const QString &log) const
{
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool TestServerdLimits::waitForLog(const QString &log, const QString &part, int ms, int count) const
{
    QElapsedTimer t;
    t.start();
    do {
        if (logText(log).count(part) >= count)
            return true;
        QTest::qWait(50);
    } while (t.elapsed() < ms);
    return false;
}

qint64 TestServerdLimits::serverPid(const QString &log) const
{
    static const QRegularExpression pid(QStringLiteral("listening .* pid=(\\d+)"));
    const auto m = pid.match(logText(log));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void TestServerdLimits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ::signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
    qztest::prepareDemoUsers(QStringLiteral("demo"));
    m_db = m_dir.filePath(QStringLiteral("limits.db"));
    {
        QString error;
        const auto db = qztest::openDemoDatabase(m_db, &error);
        QVERIFY2(db, qPrintable(error));
    }
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    m_secretFile = m_dir.filePath(QStringLiteral("qzserverd.secret"));
    QVERIFY(qztest::writeSecretFile(m_secretFile, raw.toHex() + '\n'));
    QVERIFY(qztest::makeCertificate(m_dir.path(), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1"), &m_cert, &m_key));
    m_log = m_dir.filePath(QStringLiteral("server.log"));
    QVERIFY(startServer(m_server, env(m_log)));
}

void TestServerdLimits::cleanupTestCase()
{
    QCOMPARE(m_server.stop(), 0);
}

void TestServerdLimits::defaultsAndSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("byDefault");
    QTest::addColumn<int>("value");
    QTest::newRow("header deadline") << "header_timeout_seconds" << "QZ_SERVER_HEADER_TIMEOUT" << 10 << 4;
    QTest::newRow("body deadline") << "body_timeout_seconds" << "QZ_SERVER_BODY_TIMEOUT" << 30 << 5;
    QTest::newRow("idle deadline") << "idle_timeout_seconds" << "QZ_SERVER_IDLE_TIMEOUT" << 60 << 6;
    QTest::newRow("write deadline") << "write_timeout_seconds" << "QZ_SERVER_WRITE_TIMEOUT" << 30 << 7;
    QTest::newRow("header bytes") << "max_header_bytes" << "QZ_SERVER_MAX_HEADER_BYTES" << 16384 << 8192;
    QTest::newRow("header fields") << "max_header_fields" << "QZ_SERVER_MAX_HEADER_FIELDS" << 100 << 50;
    QTest::newRow("body bytes") << "max_body_bytes" << "QZ_SERVER_MAX_BODY_BYTES" << 16 * 1024 * 1024 << 1048576;
    QTest::newRow("connections") << "max_connections" << "QZ_SERVER_MAX_CONNECTIONS" << 10000 << 500;
    QTest::newRow("per address") << "max_connections_per_address" << "QZ_SERVER_MAX_CONNECTIONS_PER_ADDRESS" << 256 << 16;
    QTest::newRow("queue") << "queue_limit" << "QZ_SERVER_QUEUE_LIMIT" << 1024 << 64;
    QTest::newRow("log-ins per minute") << "login_attempts_per_minute" << "QZ_LOGIN_ATTEMPTS_PER_MINUTE" << 30 << 12;
    QTest::newRow("I/O threads") << "io_threads" << "QZ_SERVER_IO_THREADS" << 2 << 1;
}

void TestServerdLimits::defaultsAndSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, variable);
    QFETCH(int, byDefault);
    QFETCH(int, value);
    // Each setting by its field, so that a row names what it checks.
    auto field = [&](const qz::AppServerConfig &c) {
        const QHash<QString, int> v{{QStringLiteral("header_timeout_seconds"), c.headerTimeoutSeconds},
                                    {QStringLiteral("body_timeout_seconds"), c.bodyTimeoutSeconds},
                                    {QStringLiteral("idle_timeout_seconds"), c.idleTimeoutSeconds},
                                    {QStringLiteral("write_timeout_seconds"), c.writeTimeoutSeconds},
                                    {QStringLiteral("max_header_bytes"), c.maxHeaderBytes},
                                    {QStringLiteral("max_header_fields"), c.maxHeaderFields},
                                    {QStringLiteral("max_body_bytes"), c.maxBodyBytes},
                                    {QStringLiteral("max_connections"), c.maxConnections},
                                    {QStringLiteral("max_connections_per_address"), c.maxConnectionsPerAddress},
                                    {QStringLiteral("queue_limit"), c.queueLimit},
                                    {QStringLiteral("login_attempts_per_minute"), c.loginAttemptsPerMinute},
                                    {QStringLiteral("io_threads"), c.ioThreads}};
        return v.value(key, -1);
    };
    QTemporaryDir conf;
    const QString ini = conf.filePath(QStringLiteral("s.ini"));
    auto writeIni = [&](const QString &extra) {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[server]\ndatabase = qz.db\n" + extra).toUtf8());
    };
    QProcessEnvironment none;
    qz::AppServerConfig cfg;
    QString error;
    writeIni(QString());
    QVERIFY2(qz::LoadAppServerConfig(ini, none, &cfg, &error), qPrintable(error));
    QCOMPARE(field(cfg), byDefault);
    writeIni(QStringLiteral("%1 = %2\n").arg(key).arg(value));
    QVERIFY2(qz::LoadAppServerConfig(ini, none, &cfg, &error), qPrintable(error));
    QCOMPARE(field(cfg), value);
    QProcessEnvironment env;
    env.insert(variable, QString::number(value + 1));
    QVERIFY2(qz::LoadAppServerConfig(ini, env, &cfg, &error), qPrintable(error));
    QCOMPARE(field(cfg), value + 1);
    env.insert(variable, QStringLiteral("0"));
    QVERIFY(!qz::LoadAppServerConfig(ini, env, &cfg, &error));
    QVERIFY2(error.contains(key), qPrintable(error));
}

void TestServerdLimits::deadlinesClose_data()
{
    QTest::addColumn<QByteArray>("opening");   // sent at once
    QTest::addColumn<QByteArray>("trickle");   // then sent every 300 ms
    QTest::addColumn<bool>("answerFirst");     // a whole request first, then silence
    QTest::addColumn<QString>("logged");
    QTest::newRow("new connection says nothing") << QByteArray() << QByteArray() << false << "closed=header-timeout";
    QTest::newRow("header a line at a time")
        << QByteArray("POST /api/call HTTP/1.1\r\nHost: x\r\n") << QByteArray("X-Slow: 1\r\n") << false << "closed=header-timeout";
    QTest::newRow("body a byte at a time")
        << QByteArray("POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{") << QByteArray("x") << false
        << "closed=body-timeout";
    QTest::newRow("kept alive, then idle") << QByteArray() << QByteArray() << true << "closed=idle-timeout";
}

void TestServerdLimits::deadlinesClose()
{
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, trickle);
    QFETCH(bool, answerFirst);
    QFETCH(QString, logged);
    const int before = logText(m_log).count(logged);
    const int fd = connectFrom("127.0.0.1", m_server.port());
    QVERIFY(fd >= 0);
    QElapsedTimer t;
    t.start();
    if (answerFirst) {
        QVERIFY(sendAll(fd, request("GET", "/api/ping")));
        Reply r;
        QVERIFY(readReply(fd, &r));
        QCOMPARE(r.status, 200);
        QVERIFY(!r.closeAnnounced);
        t.restart(); // the idle deadline runs from the answer
    }
    QVERIFY(opening.isEmpty() || sendAll(fd, opening));
    bool closed = false;
    const int limitMs = kDeadlineSeconds * 1000 + kCloseMarginMs;
    while (!closed && t.elapsed() < limitMs) {
        closed = waitClosed(fd, 300);
        // A write to a connection the server has just closed may fail; that is the close.
        if (!closed && !trickle.isEmpty() && !sendAll(fd, trickle))
            closed = true;
    }
    ::close(fd);
    QVERIFY2(closed, qPrintable(QStringLiteral("still open after %1 ms").arg(t.elapsed())));
    // Not before its deadline either: the connection was not cut for something else.
    QVERIFY2(t.elapsed() >= kDeadlineSeconds * 1000 - 200, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(waitForLog(m_log, logged, 5000, before + 1), qPrintable(logText(m_log)));
}

// A client that sends requests and never reads its answers: once the socket's buffers are full
// the answer under way waits, and the write deadline closes the connection.
void TestServerdLimits::writeDeadlineCloses()
{
    const QString logged = QStringLiteral("closed=write-timeout");
    const int before = logText(m_log).count(logged);
    const int fd = connectFrom("127.0.0.1", m_server.port());
    QVERIFY(fd >= 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QByteArray pings;
    for (int i = 0; i < 1000; ++i)
        pings += request("GET", "/api/ping");
    // Sent until the server stops taking them (its answers unread), within a bound.
    QElapsedTimer t;
    t.start();
    qint64 sent = 0;
    qsizetype at = 0;
    while (t.elapsed() < 5000 && sent < qint64(64) << 20) {
        const ssize_t n = ::send(fd, pings.constData() + at, size_t(pings.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            at = (at + n) % pings.size();
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0)
                break; // the server reads no more
        } else {
            break;
        }
    }
    QVERIFY2(waitForLog(m_log, logged, kDeadlineSeconds * 1000 + kCloseMarginMs, before + 1),
             qPrintable(QStringLiteral("sent %1 bytes; %2").arg(sent).arg(logText(m_log).right(2000))));
    ::close(fd);
}

void TestServerdLimits::refusalsClose_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logged");
    const QByteArray big(20 * 1024, 'v');
    QByteArray manyFields;
    for (int i = 0; i < 150; ++i)
        manyFields += "X-F" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("header over 16 KiB") << request("POST", "/api/login", loginBody(1001, QStringLiteral("demo")), "X-Big: " + big + "\r\n")
                                        << 431 << "refused=431 reason=header-too-large";
    QTest::newRow("150 header fields") << request("POST", "/api/login", loginBody(1001, QStringLiteral("demo")), manyFields) << 431
                                       << "refused=431 reason=too-many-header-fields";
    // Refused on its length alone: no byte of the body is ever sent.
    QTest::newRow("length over 16 MiB")
        << QByteArray("POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 17825792\r\n\r\n") << 413 << "refused=413 reason=body-too-large";
    QTest::newRow("chunked") << QByteArray("POST /api/call HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                             << 411 << "refused=411 reason=no-content-length";
    QTest::newRow("target too long") << request("GET", "/api/ping?" + QByteArray(4000, 'q')) << 414 << "refused=414 reason=target-too-long";
    QTest::newRow("unknown path") << request("POST", "/api/other", "{}") << 404 << "refused=404 reason=unknown-path";
    QTest::newRow("wrong method") << request("GET", "/api/login") << 405 << "refused=405 reason=method-not-allowed";
    QTest::newRow("not HTTP") << QByteArray("HELLO THERE\r\n\r\n") << 400 << "refused=400 reason=bad-request";
}

void TestServerdLimits::refusalsClose()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QString, logged);
    const int before = logText(m_log).count(logged);
    const int fd = connectFrom("127.0.0.1", m_server.port());
    QVERIFY(fd >= 0);
    // A valid request right behind it: it must never be taken as the next request.
    const QByteArray behind = request("POST", "/api/login", loginBody(1001, QStringLiteral("demo")));
    QVERIFY(sendAll(fd, bytes + behind));
    Reply r;
    QVERIFY(readReply(fd, &r));
    QCOMPARE(r.status, status);
    QVERIFY(r.closeAnnounced);
    QVERIFY(r.json().value(QStringLiteral("rc")).toInt(0) < 0);
    QVERIFY(!r.json().value(QStringLiteral("error")).toString().isEmpty());
    if (status == 405)
        QVERIFY(r.head.contains("Allow: POST"));
    // Nothing more comes: no answer to the request behind, then the end.
    QByteArray rest;
    QVERIFY(waitClosed(fd, 10000, &rest));
    QVERIFY2(rest.isEmpty(), rest.left(200).constData());
    ::close(fd);
    QVERIFY2(waitForLog(m_log, logged, 5000, before + 1), qPrintable(logText(m_log)));
    QVERIFY(waitForLog(m_log, QStringLiteral("peer=127.0.0.1 refused=%1").arg(status), 5000, 1));
}

void TestServerdLimits::connectionLimits()
{
    ServerProcess own;
    const QString log = m_dir.filePath(QStringLiteral("limits.log"));
    QProcessEnvironment e = env(log);
    e.insert(QStringLiteral("QZ_SERVER_MAX_CONNECTIONS_PER_ADDRESS"), QStringLiteral("20"));
    e.insert(QStringLiteral("QZ_SERVER_MAX_CONNECTIONS"), QStringLiteral("50"));
    // Long deadlines: a close seen here is the limit, not a deadline.
    e.insert(QStringLiteral("QZ_SERVER_HEADER_TIMEOUT"), QStringLiteral("120"));
    QVERIFY(startServer(own, e));
    std::vector<int> held;
    auto openHeld = [&](const char *from, int n) {
        for (int i = 0; i < n; ++i) {
            const int fd = connectFrom(from, own.port());
            if (fd >= 0)
                held.push_back(fd);
        }
    };
    // Whether a connection from `from` is served: a ping answered.
    auto served = [&](const char *from) {
        const int fd = connectFrom(from, own.port());
        if (fd < 0)
            return false;
        Reply r;
        const bool ok = sendAll(fd, request("GET", "/api/ping")) && readReply(fd, &r, 10000) && r.status == 200;
        ::close(fd);
        return ok;
    };
    openHeld("127.0.0.1", 20);
    // The server may not have counted the last ones yet; the 21st is closed once it has.
    bool refused = false;
    for (int i = 0; i < 50 && !refused; ++i) {
        const int fd = connectFrom("127.0.0.1", own.port());
        QVERIFY(fd >= 0);
        refused = waitClosed(fd, 200);
        ::close(fd);
    }
    QVERIFY(refused);
    QVERIFY(served("127.0.0.2")); // another address is not held up
    openHeld("127.0.0.3", 20);
    openHeld("127.0.0.4", 10); // 50 in all
    bool refusedInAll = false;
    for (int i = 0; i < 50 && !refusedInAll; ++i)
        refusedInAll = !served("127.0.0.5");
    QVERIFY(refusedInAll);
    for (int fd : held)
        ::close(fd);
    held.clear();
    // Served again once the connections are gone.
    QElapsedTimer t;
    t.start();
    while (!served("127.0.0.1") && t.elapsed() < 10000)
        QTest::qWait(50);
    QVERIFY(served("127.0.0.1"));
    QVERIFY(served("127.0.0.5"));
    QCOMPARE(own.stop(), 0);
    // Logged, once per interval rather than once per socket.
    const QString text = logText(log);
    QVERIFY2(text.contains(QLatin1String("refused=connection-limit")), qPrintable(text));
    QVERIFY(text.count(QLatin1String("refused=connection-limit")) <= 3);
}

void TestServerdLimits::loginAttemptsPerAddress()
{
    ServerProcess own;
    const QString log = m_dir.filePath(QStringLiteral("rate.log"));
    QProcessEnvironment e = env(log);
    e.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QStringLiteral("5"));
    QVERIFY(startServer(own, e));
    auto attempt = [&](const char *from, int user, const QString &password) {
        const int fd = connectFrom(from, own.port());
        Reply r;
        if (fd < 0 || !sendAll(fd, request("POST", "/api/login", loginBody(user, password))) || !readReply(fd, &r))
            r.status = -1;
        if (fd >= 0)
            ::close(fd);
        return r;
    };
    // Five attempts of different users (so no user's own slow-down comes in), then the address
    // is told to wait.
    for (int user : {1001, 1002, 1003, 424242, 434343}) {
        const Reply r = attempt("127.0.0.1", user, QStringLiteral("demo"));
        QVERIFY2(r.status == 200 || r.status == 401, qPrintable(QString::number(r.status)));
    }
    const Reply limited = attempt("127.0.0.1", 1001, QStringLiteral("demo"));
    QCOMPARE(limited.status, 429);
    QCOMPARE(limited.json().value(QStringLiteral("error")).toString(), QStringLiteral("登录尝试过于频繁，请稍后再试"));
    // Another address has its own allowance.
    QCOMPARE(attempt("127.0.0.2", 1001, QStringLiteral("demo")).status, 200);
    QCOMPARE(own.stop(), 0);
    const QString text = logText(log);
    QVERIFY(text.contains(QLatin1String("peer=127.0.0.1 login refused=rate-limited")));
    // The refused attempt reached neither the database nor the hash: six log-ins were checked.
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("login rc="))), 6);
}

// An address sweeping IDs is stopped once it has failed on ten of them: a real user further
// on in the sweep is never reached, so never locked, and logs in from elsewhere.
void TestServerdLimits::bulkGuesserStoppedBeforeLockOut()
{
    ServerProcess own;
    const QString log = m_dir.filePath(QStringLiteral("sweep.log"));
    QProcessEnvironment e = env(log);
    e.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("10"));
    e.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("0"));
    QVERIFY(startServer(own, e));
    auto attempt = [&](const char *from, int user, const QString &password) {
        const int fd = connectFrom(from, own.port());
        Reply r;
        if (fd < 0 || !sendAll(fd, request("POST", "/api/login", loginBody(user, password))) || !readReply(fd, &r))
            r.status = -1;
        if (fd >= 0)
            ::close(fd);
        return r;
    };
    // Six tries on each ID, one past the lock-out's count.
    int refused = 0, locked = 0;
    QList<int> ids;
    for (int i = 0; i < 12; ++i)
        ids << 880000 + i;
    ids << 1001; // a real user, the 13th of the sweep
    for (int user : ids)
        for (int n = 0; n < 6; ++n) {
            const Reply r = attempt("127.0.0.1", user, QStringLiteral("Guess-%1").arg(n));
            if (r.status == 429)
                ++refused;
            else if (r.json().value(QStringLiteral("rc")).toInt() == int(LoginLocked))
                ++locked;
        }
    // The tenth ID failing closes the address: nine IDs got their six tries (the sixth answered
    // as locked), the tenth one, and nothing after, the real user's tries included.
    QCOMPARE(locked, 9);
    QCOMPARE(refused, 13 * 6 - (9 * 6 + 1));
    // The real user was never tried, so is not locked.
    const Reply mine = attempt("127.0.0.2", 1001, QStringLiteral("demo"));
    QCOMPARE(mine.status, 200);
    QCOMPARE(own.stop(), 0);
}

void TestServerdLimits::simultaneousLoginsOfOneUser()
{
    // Attempts of one user are taken one after the other, so none is told to wait for another.
    constexpr int kClients = 8;
    std::atomic<int> ok{0};
    QStringList errors;
    std::mutex m;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&] {
            RemoteTransport t(m_server.url());
            QString error;
            ++ready;
            while (ready < kClients)
                std::this_thread::yield();
            if (t.login(1001, QStringLiteral("demo"), &error) == 1001) {
                ++ok;
            } else {
                std::lock_guard<std::mutex> lock(m);
                errors << error;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    QVERIFY2(ok == kClients, qPrintable(errors.join(QLatin1String("; "))));
}

void TestServerdLimits::busyQueueRefuses()
{
    ServerProcess own;
    const QString log = m_dir.filePath(QStringLiteral("busy.log"));
    QProcessEnvironment e = env(log);
    e.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("1"));
    e.insert(QStringLiteral("QZ_SERVER_QUEUE_LIMIT"), QStringLiteral("1"));
    QVERIFY(startServer(own, e));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QByteArray secret;
    bool generated = false;
    QString error;
    QVERIFY(qz::LoadSessionSecret(m_secretFile, &secret, &generated, &error));
    const QByteArray auth = "Authorization: Bearer " + qz::SessionTokens(secret).issue(1001, now, now + 600).toLatin1() + "\r\n";
    const QByteArray add = request("POST", "/api/call",
                                   QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("TAJZSZ_Add")},
                                                             {QStringLiteral("param"),
                                                              QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"BQ01\" "
                                                                             "JGID=\"ALL\" YWLX=\"1\" DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"1\"/>")}})
                                       .toJson(QJsonDocument::Compact),
                                   auth);
    // The database's write lock held: the one worker waits inside its call, one request waits
    // in the queue, and every other is refused at once.
    QSqlDatabase lockDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy-lock"));
    lockDb.setDatabaseName(m_db);
    QVERIFY(lockDb.open());
    {
        QSqlQuery q(lockDb);
        QVERIFY2(q.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(q.lastError().text()));
        // A failed check must not leave the lock to the cases after this one.
        const auto unlock = qScopeGuard([&] { QSqlQuery(lockDb).exec(QStringLiteral("ROLLBACK")); });
        constexpr int kCalls = 10;
        // A gauge of /metrics, which the I/O threads answer themselves (loopback needs no token).
        auto gauge = [&](const QByteArray &name) {
            const int fd = connectFrom("127.0.0.1", own.port());
            Reply r;
            const bool ok = fd >= 0 && sendAll(fd, request("GET", "/metrics")) && readReply(fd, &r, 5000);
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                return -1;
            for (const QByteArray &line : r.body.split('\n'))
                if (line.startsWith(name + ' '))
                    return line.mid(name.size() + 1).trimmed().toInt();
            return -1;
        };
        // Each step waits for the server to have taken the request before, so that which one is
        // refused does not depend on how fast the worker picks up its first job.
        auto until = [&](const QByteArray &name, int value) {
            QElapsedTimer t;
            t.start();
            while (gauge(name) != value && t.elapsed() < 8000)
                QTest::qWait(20);
            return gauge(name) == value;
        };
        std::vector<int> fds;
        for (int i = 0; i < kCalls; ++i) {
            const int fd = connectFrom("127.0.0.1", own.port());
            QVERIFY(fd >= 0);
            QVERIFY(sendAll(fd, add));
            fds.push_back(fd);
            if (i == 0)
                QVERIFY(until("qzserverd_workers_busy", 1));
            if (i == 1)
                QVERIFY(until("qzserverd_queue_length", 1));
        }
        // Until the refusals are in: every request has been taken or refused by then.
        int busy = 0, answered = 0;
        std::vector<bool> done(fds.size(), false);
        QElapsedTimer t;
        t.start();
        while (busy < kCalls - 2 && t.elapsed() < 8000) {
            for (size_t i = 0; i < fds.size(); ++i) {
                pollfd p{fds[i], POLLIN, 0};
                if (done[i] || ::poll(&p, 1, 10) <= 0)
                    continue;
                Reply r;
                QVERIFY(readReply(fds[i], &r));
                done[i] = true;
                if (r.status == 503) {
                    QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("服务器繁忙，请稍后重试"));
                    ++busy;
                } else {
                    QCOMPARE(r.status, 200);
                    ++answered;
                }
            }
        }
        QCOMPARE(busy, kCalls - 2);
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        // The calls that were taken are answered once the database is free.
        for (size_t i = 0; i < fds.size(); ++i) {
            Reply r;
            if (!done[i] && readReply(fds[i], &r, 30000) && r.status == 200)
                ++answered;
            ::close(fds[i]);
        }
        QCOMPARE(answered, 2);
    }
    lockDb.close();
    lockDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("busy-lock"));
    QCOMPARE(own.stop(), 0);
    QVERIFY(logText(log).contains(QLatin1String("refused=503 reason=busy")));
}

void TestServerdLimits::tlsHandshakeFailureLogged()
{
    ServerProcess own;
    const QString log = m_dir.filePath(QStringLiteral("tls.log"));
    QProcessEnvironment e = env(log);
    e.insert(QStringLiteral("QZ_SERVER_CERT"), m_cert);
    e.insert(QStringLiteral("QZ_SERVER_KEY"), m_key);
    QVERIFY(startServer(own, e));
    // Plain HTTP to the TLS port: the handshake fails, the connection ends, the log says so.
    const int fd = connectFrom("127.0.0.1", own.port());
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, request("GET", "/api/ping")));
    QVERIFY(waitClosed(fd, 10000));
    ::close(fd);
    QVERIFY2(waitForLog(log, QStringLiteral("peer=127.0.0.1 refused=tls-handshake")), qPrintable(logText(log)));
    // A TLS client that never starts its handshake is closed by the header deadline.
    const int silent = connectFrom("127.0.0.1", own.port());
    QVERIFY(silent >= 0);
    QVERIFY(waitClosed(silent, kDeadlineSeconds * 1000 + kCloseMarginMs));
    ::close(silent);
    QVERIFY(waitForLog(log, QStringLiteral("closed=handshake-timeout")));
    // The server serves TLS clients as before.
    RemoteTransport t(own.url(), m_cert);
    QString error;
    QVERIFY2(t.login(1001, QStringLiteral("demo"), &error) == 1001, qPrintable(error));
    QCOMPARE(own.stop(), 0);
}

void TestServerdLimits::siegeLeavesNormalCallsServed()
{
    // 3,000 idle connections (from sixteen addresses, within the 256 per address), 100 that send
    // their head a line at a time and 100 that send their body a byte at a time, renewed as the
    // server closes them, while one user logs in and lists again and again.
    constexpr int kIdle = 3000;
    constexpr int kSlowHeads = 100;
    constexpr int kSlowBodies = 100;
    constexpr int kAddresses = 16;
    const int port = m_server.port();
    const qint64 pid = serverPid(m_log);
    QVERIFY(pid > 0);
    const qint64 rssBefore = residentKiB(pid);
    QVERIFY(rssBefore > 0);

    struct Attacker {
        int fd = -1;
        int kind = 0; // 0 idle, 1 slow head, 2 slow body
        QElapsedTimer opened;
        QByteArray from;
        bool closedOnce = false;
    };
    std::vector<Attacker> attackers(kIdle + kSlowHeads + kSlowBodies);
    int overdue = 0;
    qint64 latestClose = 0;
    auto open = [&](Attacker &a) {
        a.fd = connectFrom(a.from.constData(), port);
        a.opened.start();
        if (a.fd < 0)
            return;
        ::fcntl(a.fd, F_SETFL, O_NONBLOCK);
        if (a.kind == 1)
            sendAll(a.fd, "POST /api/call HTTP/1.1\r\nHost: x\r\n");
        else if (a.kind == 2)
            sendAll(a.fd, "POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
    };
    for (size_t i = 0; i < attackers.size(); ++i) {
        attackers[i].kind = i < size_t(kIdle) ? 0 : i < size_t(kIdle + kSlowHeads) ? 1 : 2;
        attackers[i].from = "127.0.1." + QByteArray::number(int(i % kAddresses) + 1);
        open(attackers[i]);
    }
    int opened = 0;
    for (const Attacker &a : attackers)
        opened += a.fd >= 0;
    QVERIFY2(opened >= int(attackers.size()) * 9 / 10, qPrintable(QString::number(opened)));

    std::atomic<bool> stopSiege{false};
    std::atomic<int> renewed{0};
    std::atomic<int> closedOnce{0}; // attackers the server has closed at least once
    std::thread siege([&] {
        // Keeps the siege up: trickles, notices closes, opens again. Each close must come within
        // the deadline (plus the margin) of its connection's opening.
        QElapsedTimer tick;
        tick.start();
        while (!stopSiege) {
            std::vector<pollfd> polls;
            polls.reserve(attackers.size());
            for (const Attacker &a : attackers)
                polls.push_back(pollfd{a.fd, POLLIN, 0});
            ::poll(polls.data(), nfds_t(polls.size()), 100);
            const bool trickle = tick.elapsed() >= 300;
            if (trickle)
                tick.restart();
            for (size_t i = 0; i < attackers.size(); ++i) {
                Attacker &a = attackers[i];
                bool closed = a.fd < 0;
                if (!closed && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buf[512];
                    closed = ::recv(a.fd, buf, sizeof buf, 0) <= 0;
                }
                if (!closed && trickle && a.kind != 0)
                    closed = ::send(a.fd, a.kind == 1 ? "X-Slow: 1\r\n" : "x", a.kind == 1 ? 11 : 1, MSG_NOSIGNAL) < 0
                             && errno != EAGAIN;
                if (closed) {
                    if (a.fd >= 0) {
                        const qint64 age = a.opened.elapsed();
                        latestClose = std::max(latestClose, age);
                        if (age > kDeadlineSeconds * 1000 + kCloseMarginMs)
                            ++overdue;
                        ::close(a.fd);
                        if (!a.closedOnce) {
                            a.closedOnce = true;
                            ++closedOnce;
                        }
                    }
                    open(a);
                    ++renewed;
                }
            }
        }
    });

    // The normal user, all through the siege: every log-in and list is answered.
    QString error, xml;
    int rounds = 0;
    qint64 slowest = 0;
    QElapsedTimer siegeTime;
    siegeTime.start();
    while (siegeTime.elapsed() < 3 * kDeadlineSeconds * 1000 || closedOnce < opened) {
        RemoteTransport t(m_server.url());
        t.setTimeouts(5, 20);
        QElapsedTimer call;
        call.start();
        QVERIFY2(t.login(1001, QStringLiteral("demo"), &error) == 1001, qPrintable(error));
        QVERIFY2(t.call(QStringLiteral("TAJZSZ_List"), QStringLiteral("<Param FundID=\"1\" Verify=\"1\"/>"), &xml, &error) >= 0,
                 qPrintable(error));
        slowest = std::max(slowest, call.elapsed());
        QVERIFY(ReadRowsetXml(xml));
        ++rounds;
        QTest::qWait(100);
        QVERIFY2(siegeTime.elapsed() < 60000, "the siege's connections were not closed in a minute");
    }
    stopSiege = true;
    siege.join();
    for (Attacker &a : attackers)
        if (a.fd >= 0)
            ::close(a.fd);
    qInfo("siege: %d rounds of log-in and list, slowest %lld ms; %d connections renewed, latest close after %lld ms",
          rounds, slowest, int(renewed), latestClose);
    QCOMPARE(overdue, 0);

    // The siege's connections closed on this side are closed at the server too before the big
    // bodies come, or the bound of connections per address still counts them (a loaded
    // machine takes a while to see them go).
    const auto openConnections = [&] {
        const int fd = connectFrom("127.0.0.1", port);
        Reply r;
        const bool ok = fd >= 0 && sendAll(fd, request("GET", "/metrics")) && readReply(fd, &r, 5000);
        if (fd >= 0)
            ::close(fd);
        const QByteArray name = "qzserverd_http_connections_open ";
        if (ok)
            for (const QByteArray &line : r.body.split('\n'))
                if (line.startsWith(name))
                    return line.mid(name.size()).trimmed().toInt();
        return -1;
    };
    QElapsedTimer drained;
    drained.start();
    while (openConnections() > 1 && drained.elapsed() < 20000)
        QTest::qWait(50);

    // 16 bodies of 16 MiB at once (each refused by the business method as a parameter that
    // is no XML), then the memory goes back to about where it was.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QByteArray secret;
    bool generated = false;
    QVERIFY(qz::LoadSessionSecret(m_secretFile, &secret, &generated, &error));
    const QByteArray auth = "Authorization: Bearer " + qz::SessionTokens(secret).issue(1001, now, now + 600).toLatin1() + "\r\n";
    const QByteArray bulk = "{\"method\":\"Get_User_List\",\"param\":\"" + QByteArray(16 * 1024 * 1024 - 64, 'x') + "\"}";
    std::vector<std::thread> big;
    std::atomic<int> bigAnswered{0};
    for (int i = 0; i < 16; ++i) {
        big.emplace_back([&] {
            // A connection the per-address bound still turns away (no answer at all) is tried
            // again; an answer other than 200 is not.
            for (int attempt = 0; attempt < 5; ++attempt) {
                const int fd = connectFrom("127.0.0.1", port);
                Reply r;
                const bool answered = fd >= 0 && sendAll(fd, request("POST", "/api/call", bulk, auth)) && readReply(fd, &r, 60000);
                if (fd >= 0)
                    ::close(fd);
                if (answered && r.status == 200)
                    ++bigAnswered;
                if (answered || r.status != 0) {
                    if (r.status != 200)
                        qWarning("a big body was answered %d: %s", r.status, r.body.left(200).constData());
                    break;
                }
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
        });
    }
    for (auto &t : big)
        t.join();
    QCOMPARE(int(bigAnswered), 16);
    QElapsedTimer settle;
    settle.start();
    qint64 rss = residentKiB(pid);
    while (rss > rssBefore + 50 * 1024 && settle.elapsed() < 10000) {
        QTest::qWait(100);
        rss = residentKiB(pid);
    }
    qInfo("server resident memory: %lld KiB before, %lld KiB after", rssBefore, rss);
    QVERIFY2(rss <= rssBefore + 50 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(rssBefore).arg(rss)));
}

QTEST_GUILESS_MAIN(TestServerdLimits)
#include "tst_serverd_limits.moc"
