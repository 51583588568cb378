// SPDX-License-Identifier: MIT
// The application server as its program runs it: the checks and the set-up at start (the
// database, the certificate, the address), the I/O threads while it serves, and the stop.
#include "AppServer.h"

#include "SecondFactor.h"

#include "BusinessServer.h"
#include "OwnerOnlyFile.h"
#include "internal/HttpServer.h"
#include "internal/OpenSslError.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace qz {

using namespace serverd;

namespace {

// The token that lets a scraper on another machine read /metrics: a file only its owner may
// read, like the session secret; never created here.
bool loadMetricsToken(const QString &file, QByteArray *token, QString *error)
{
    QByteArray content;
    // A file that cannot be used ends the load here, with the reason already in *error; *token is
    // set on success only.
    if (!ReadOwnerOnlyFile(QStringLiteral("监控令牌文件"), file, &content, error))
        return false;
    content = content.trimmed();
    // The length is taken after trimming: 15 characters and a newline are 16 bytes in the file but
    // 15 here, and are refused. Long but regular text is caught by the second test.
    if (content.size() < 16 || SecretEntropyBits(content) < 64) {
        // The rejected text is overwritten, so that this buffer does not leave it behind in freed
        // memory.
        content.fill('\0');
        *error = QStringLiteral("监控令牌文件 %1 的内容太短或过于规则（至少 16 个随机字符）").arg(file);
        return false;
    }
    *token = content;
    return true;
}

// Seconds until the certificate's notAfter (negative once expired); false when it cannot be read.
bool certificateSecondsLeft(const QString &certFile, qint64 *seconds, QString *notAfter)
{
    const QByteArray path = QFile::encodeName(certFile);
    FILE *f = std::fopen(path.constData(), "rb");
    if (!f)
        return false;
    // PEM_read_X509 takes the first certificate in the file, so with a chain file the date is the
    // server certificate's if that one stands first, as the chain loader expects.
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        return false;
    // The pointer belongs to cert and must not be used after X509_free.
    const ASN1_TIME *end = X509_get0_notAfter(cert);
    int d = 0, s = 0;
    // A null start means now. Days and seconds carry the same sign: 1 day and 1 hour left give 1 *
    // 86400 + 3600 = 90000, while two hours past the end give 0 and -7200.
    const bool ok = end && ASN1_TIME_diff(&d, &s, nullptr, end) == 1;
    if (ok) {
        *seconds = qint64(d) * 86400 + s;
        // The readable date is an extra: if it cannot be printed, *notAfter stays as it was and
        // the seconds still count as read.
        BIO *bio = BIO_new(BIO_s_mem());
        if (bio && ASN1_TIME_print(bio, end) == 1) {
            char *data = nullptr;
            // data points into the BIO's own memory and has no terminating zero, hence the
            // explicit length and the copy before BIO_free.
            const long len = BIO_get_mem_data(bio, &data);
            *notAfter = QString::fromLatin1(data, int(len));
        }
        BIO_free(bio);
    }
    X509_free(cert);
    return ok;
}

} // namespace

namespace serverd {

// Puts the chain's position and hash into the log, a copy outside the database against which the
// trail can later be compared. A failed read costs only an error line.
void ServerCore::logAuditHead(BusinessServer &db)
{
    AuditHead head;
    QString error;
    if (db.auditHead(&head, &error))
        log.write("INFO", QStringLiteral("audit head position=%1 hash=%2").arg(head.position).arg(head.hash));
    else
        log.write("ERROR", QStringLiteral("audit head not read: %1").arg(error));
}

// Uses a connection of its own, because it runs in start() before the worker pools are made and in
// run() after they are shut down. An event that cannot be stored is logged and does not hold up
// the start or the stop.
void ServerCore::auditServerEvent(const QString &type)
{
    BusinessServer db(cfg.database);
    QString error;
    if (!db.open(&error)) {
        log.write("ERROR", QStringLiteral("security event %1 not stored: %2").arg(type, error));
        return;
    }
    SecurityEvent e;
    e.type = type;
    e.result = security::Success;
    e.source = listenUrl;
    e.object = QStringLiteral("qzserverd");
    e.detail = QStringLiteral("pid=%1").arg(qint64(::getpid()));
    if (!db.recordSecurityEvent(e, &error))
        log.write("ERROR", QStringLiteral("security event %1 not stored: %2").arg(type, error));
    // Read after the stop event was appended, so that the logged head covers that event too.
    if (type == security::ServerStop)
        logAuditHead(db);
}

// The timer fires once per arming, so its handler arms it again. The first head is therefore
// logged a day after serving begins, not at the start.
void ServerCore::armAuditTimer()
{
    auditTimer.expires_after(std::chrono::hours(24));
    auditTimer.async_wait([this](const beast::error_code &ec) {
        // A cancelled wait arrives with ec set. The flag is tested as well, since an expiry
        // already queued when the stop came carries no error.
        if (ec || stopping)
            return;
        // On the health checks' worker, whose connection the business calls never wait for.
        healthPool->tryPost([this] {
            QString error;
            if (BusinessServer *db = workerDb(&error))
                logAuditHead(*db);
        });
        // Armed again without waiting for the worker, so a slow database does not push the next
        // day's entry back.
        armAuditTimer();
    });
}

} // namespace serverd

// Adds the watchdog's timer to the state and work shared through ServerCore. The timer is bound to
// acceptStrand, so its handler never runs at the same time as other work on that strand.
struct AppServer::Private : ServerCore {
    using ServerCore::ServerCore;

    // The watchdog's beat, from the I/O loop itself: a loop that hangs stops it.
    net::steady_timer heartbeatTimer{acceptStrand};
    // Zero means no heartbeat; run() arms the timer only for a positive interval with a callback
    // set.
    std::chrono::milliseconds heartbeatEvery{0};
    std::function<void()> heartbeat;
    // Needs a callback, as calling an empty std::function throws. The next interval counts from
    // the return of the last beat, so beats come slightly further apart than heartbeatEvery.
    void armHeartbeat()
    {
        heartbeatTimer.expires_after(heartbeatEvery);
        heartbeatTimer.async_wait([this](const beast::error_code &ec) {
            if (ec || stopping)
                return;
            heartbeat();
            armHeartbeat();
        });
    }
};

AppServer::AppServer(const AppServerConfig &cfg, const QByteArray &secret) : d(new Private(cfg, secret)) {}

// Defined here because unique_ptr needs the complete Private to delete it, and the header only
// declares that type.
AppServer::~AppServer() = default;

// The port really bound, read back from the socket in start(); it means something only after
// start() has succeeded.
int AppServer::port() const
{
    return d->port;
}

QString AppServer::url() const
{
    // An IPv6 address is bracketed to keep its colons apart from the port's: ::1 with port 8443
    // becomes [::1]:8443.
    const QString host = d->cfg.listenHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + d->cfg.listenHost + QLatin1Char(']')
                                                                      : d->cfg.listenHost;
    return QStringLiteral("%1://%2:%3").arg(d->cfg.tls() ? QStringLiteral("https") : QStringLiteral("http"), host).arg(d->port);
}

// Repeats several of start()'s checks with the same messages, so a rule changed in one place must
// be changed in the other. The first failure ends the check.
bool AppServer::checkConfiguration(QString *error) const
{
    const AppServerConfig &cfg = d->cfg;
    if (!cfg.logFile.isEmpty()) {
        const QFileInfo log(cfg.logFile);
        const QFileInfo folder(log.absolutePath());
        // A log file that exists must itself be writable; for one that does not, its folder must
        // be, since the file has yet to be made there.
        if (log.exists() ? !log.isWritable() : !(folder.isDir() && folder.isWritable())) {
            *error = QStringLiteral("日志文件 %1 无法写入（文件或其目录不存在或不可写）").arg(cfg.logFile);
            return false;
        }
    }
    QByteArray token;
    if (!cfg.metricsTokenFile.isEmpty() && !loadMetricsToken(cfg.metricsTokenFile, &token, error))
        return false;
    // The token was loaded only to test it, so the copy is wiped at once.
    token.fill('\0');
    if (cfg.tls() && (cfg.certFile.isEmpty() || cfg.keyFile.isEmpty())) {
        *error = QStringLiteral("证书（cert / QZ_SERVER_CERT）和私钥（key / QZ_SERVER_KEY）须同时配置");
        return false;
    }
    // Without TLS, passwords and bearer tokens would cross the network in clear text, so plain
    // HTTP may not leave this machine.
    if (!cfg.tls() && !IsLoopbackAddress(cfg.listenHost)) {
        *error = QStringLiteral("未配置证书和私钥，明文 HTTP 只允许监听本机回环地址（127.0.0.1、::1）；"
                                "拒绝在 %1 上启动。请配置 cert 和 key 以使用 HTTPS")
                     .arg(cfg.listenHost);
        return false;
    }
    if (cfg.tls()) {
        const QByteArray certPath = QFile::encodeName(cfg.certFile);
        const QByteArray keyPath = QFile::encodeName(cfg.keyFile);
        // OpenSSL's error queue belongs to the thread and keeps old entries; emptied so that the
        // message below speaks of this attempt.
        ERR_clear_error();
        // A throwaway context that only proves the pair loads and matches. The && chain stops at
        // the first failure, and SSL_CTX_free accepts null.
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        const bool ok = ctx && SSL_CTX_use_certificate_chain_file(ctx, certPath.constData()) == 1
                        && SSL_CTX_use_PrivateKey_file(ctx, keyPath.constData(), SSL_FILETYPE_PEM) == 1
                        && SSL_CTX_check_private_key(ctx) == 1;
        SSL_CTX_free(ctx);
        if (!ok) {
            *error = QStringLiteral("证书 %1 或私钥 %2 无法使用：%3").arg(cfg.certFile, cfg.keyFile, serverd::openSslError());
            return false;
        }
    }
    // The database is not opened: that would upgrade an older schema in place.
    const QString missing = BusinessServer::missingReason(cfg.database);
    if (!missing.isEmpty()) {
        *error = missing;
        return false;
    }
    return true;
}

// The order matters: the log opens first so that later warnings have somewhere to go, the database
// is upgraded before any worker connects, and the address is bound only once the key files and the
// certificate are usable. The start event and the worker pools follow the bind, so a refused start
// leaves neither.
bool AppServer::start(QString *error)
{
    const AppServerConfig &cfg = d->cfg;
    if (!d->log.open(cfg.logFile, error))
        return false;
    if (!cfg.metricsTokenFile.isEmpty() && !loadMetricsToken(cfg.metricsTokenFile, &d->metricsToken, error))
        return false;
    if (cfg.tls() && (cfg.certFile.isEmpty() || cfg.keyFile.isEmpty())) {
        *error = QStringLiteral("证书（cert / QZ_SERVER_CERT）和私钥（key / QZ_SERVER_KEY）须同时配置");
        return false;
    }
    if (!cfg.tls() && !IsLoopbackAddress(cfg.listenHost)) {
        *error = QStringLiteral("未配置证书和私钥，明文 HTTP 只允许监听本机回环地址（127.0.0.1、::1）；"
                                "拒绝在 %1 上启动。请配置 cert 和 key 以使用 HTTPS")
                     .arg(cfg.listenHost);
        return false;
    }
    {
        // Opened once here so that a schema upgrade runs before the workers connect. The
        // address is only ever shown as displayName(): never a password.
        BusinessServer db(cfg.database);
        QString err;
        if (!db.open(&err)) {
            *error = QStringLiteral("数据库 %1 无法打开：%2").arg(db.displayName(), err);
            return false;
        }
        // A database that takes reads but no writes would refuse every change, one by one.
        if (!db.checkWritable(&err)) {
            *error = QStringLiteral("数据库 %1 无法写入：%2").arg(db.displayName(), err);
            return false;
        }
        for (const QString &warning : db.fileWarnings())
            d->log.write("WARN", warning);
        if (!db.upgradeNote().isEmpty())
            d->log.write("INFO", QStringLiteral("database %1: %2").arg(db.displayName(), db.upgradeNote()));
        // Kept for the listening line below, as db ends with this block.
        d->databaseShown = db.displayName();
        db.close();
    }
    {
        // Made here on first start, so that every instance of the install is given the same file.
        SecondFactorKey key;
        // Set by load() when it had to make the file. The key itself is dropped at the end of the
        // block; only a usable file matters here.
        bool generated = false;
        QString err;
        if (!SecondFactorKey::load(cfg.totpKeyFile, &key, &generated, &err)) {
            *error = QStringLiteral("动态口令密钥文件 %1 无法使用：%2").arg(cfg.totpKeyFile, err);
            return false;
        }
        if (generated)
            d->log.write("INFO", QStringLiteral("made the second factor's key file %1; every instance of this install "
                                                "must use the same file").arg(cfg.totpKeyFile));
    }
    if (cfg.tls()) {
        for (const QString &f : {cfg.certFile, cfg.keyFile}) {
            // Tested ahead of OpenSSL so that a missing or unreadable file is named plainly.
            if (!QFileInfo(f).isReadable()) {
                *error = QStringLiteral("文件 %1 不存在或无法读取").arg(f);
                return false;
            }
        }
        const QByteArray certPath = QFile::encodeName(cfg.certFile);
        const QByteArray keyPath = QFile::encodeName(cfg.keyFile);
        ERR_clear_error();
        d->tls.emplace(ssl::context::tls_server);
        SSL_CTX *ctx = d->tls->native_handle();
        // Clients that offer nothing newer than TLS 1.1 fail the handshake. The key is loaded
        // after the certificate, and the last check confirms that the two belong together.
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1
            || SSL_CTX_use_certificate_chain_file(ctx, certPath.constData()) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, keyPath.constData(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(ctx) != 1) {
            *error = QStringLiteral("证书 %1 或私钥 %2 无法使用：%3").arg(cfg.certFile, cfg.keyFile, serverd::openSslError());
            // A half-loaded context must not stay behind after a refused start.
            d->tls.reset();
            return false;
        }
        // Compression can leak secrets through the length of records, and renegotiation would let
        // a client demand costly handshakes over and over on one connection.
        SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        // Thousands of idle connections must not each hold OpenSSL's read and write buffers.
        SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
        struct stat st {};
        // Only the read bit for others is tested: mode 0644 warns, 0640 does not. If stat fails,
        // the warning is skipped.
        if (::stat(keyPath.constData(), &st) == 0 && (st.st_mode & S_IROTH))
            d->log.write("WARN", QStringLiteral("private key %1 is readable by every user; chmod 600 it").arg(cfg.keyFile));
        qint64 secondsLeft = 0;
        QString notAfter;
        // The date leads to warnings only: an expired certificate does not stop the start, and an
        // unreadable date is passed over. Days are rounded down, so 200000 seconds are shown as 2
        // and anything under a day as 0.
        if (certificateSecondsLeft(cfg.certFile, &secondsLeft, &notAfter)) {
            if (secondsLeft <= 0)
                d->log.write("WARN", QStringLiteral("certificate %1 expired on %2: clients refuse it; renew it").arg(cfg.certFile, notAfter));
            else if (secondsLeft < 30 * 86400)
                d->log.write("WARN", QStringLiteral("certificate %1 expires in %2 days (%3); renew it")
                                         .arg(cfg.certFile)
                                         .arg(secondsLeft / 86400)
                                         .arg(notAfter));
        }
    }

    // The address: every one the name stands for is tried until one can be bound. No
    // SO_REUSEPORT, so a second server on a port in use is refused instead of sharing it.
    beast::error_code ec;
    tcp::resolver resolver(d->ioc);
    // passive asks for addresses fit for binding; numeric_service takes the port as a number,
    // without a lookup of service names.
    const auto endpoints = resolver.resolve(cfg.listenHost.toStdString(), std::to_string(cfg.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) {
        *error = QStringLiteral("无法监听 %1:%2（地址无效）").arg(cfg.listenHost).arg(cfg.port);
        return false;
    }
    // Remembers a port in use across all the attempts, so that a different error from a later
    // address does not hide the likelier cause.
    bool inUse = false;
    for (const auto &entry : endpoints) {
        auto acceptor = std::make_unique<tcp::acceptor>(d->acceptStrand);
        beast::error_code e;
        // Each step runs only if those before it succeeded, so e keeps the first error.
        // reuse_address lets a restarted server bind while old connections still linger in
        // TIME_WAIT.
        acceptor->open(entry.endpoint().protocol(), e);
        if (!e)
            acceptor->set_option(net::socket_base::reuse_address(true), e);
        if (!e)
            acceptor->bind(entry.endpoint(), e);
        if (!e)
            acceptor->listen(net::socket_base::max_listen_connections, e);
        if (!e) {
            d->port = acceptor->local_endpoint().port();
            // Stored only once it listens, so a non-null acceptor means a bound address; the test
            // below and run() rely on that.
            d->acceptor = std::move(acceptor);
            break;
        }
        inUse = inUse || e == net::error::address_in_use;
    }
    if (!d->acceptor) {
        *error = inUse ? QStringLiteral("无法监听 %1:%2：端口已被占用（是否已有服务在运行？）").arg(cfg.listenHost).arg(cfg.port)
                       : QStringLiteral("无法监听 %1:%2（地址无效或无法使用）").arg(cfg.listenHost).arg(cfg.port);
        return false;
    }
    // Set before the start event, which carries it as its source, and after the bind, since url()
    // uses the real port.
    d->listenUrl = url();
    d->auditServerEvent(security::ServerStart);
    d->pool = std::make_unique<WorkerPool>(size_t(cfg.threads), size_t(cfg.queueLimit));
    d->healthPool = std::make_unique<WorkerPool>(1, 8);
    d->log.write("INFO", QStringLiteral("listening %1 database=%2 threads=%3 io_threads=%4 session_minutes=%5 pid=%6")
                             .arg(url(), d->databaseShown)
                             .arg(cfg.threads)
                             .arg(cfg.ioThreads)
                             .arg(cfg.sessionMinutes)
                             .arg(qint64(::getpid())));
    return true;
}

// Blocks the calling thread, which serves the first I/O context itself, and returns once the stop
// is complete. False only when start() has bound no address.
bool AppServer::run()
{
    if (!d->acceptor)
        return false;
    d->running = true;
    // A stop() that came before run() skips the serving, but the pools are still shut down and the
    // stop event recorded.
    if (!d->stopping) {
        // The further threads' contexts stay up until the first one's work is done (its
        // guards cover every call under way), then end with their connections.
        std::vector<net::executor_work_guard<net::io_context::executor_type>> keep;
        // The calling thread counts as one of ioThreads: a setting of 4 makes three further
        // contexts here, a setting of 1 none.
        for (int i = 1; i < d->cfg.ioThreads; ++i) {
            d->moreIo.push_back(std::make_unique<net::io_context>(1));
            // Without a guard, run() on a context that has no connection yet would return at once
            // and its thread would end.
            keep.push_back(net::make_work_guard(*d->moreIo.back()));
        }
        net::post(d->acceptStrand, [this] {
            if (!d->stopping)
                d->doAccept();
        });
        // A fault in one connection's handler must not end the server for everyone else.
        auto serve = [this](net::io_context &ioc) {
            for (;;) {
                try {
                    // After an exception, io_context::run() may be called again without restart(),
                    // so the loop carries on with the remaining handlers. A normal return means
                    // the context is out of work or stopped.
                    ioc.run();
                    return;
                } catch (const std::exception &e) {
                    d->log.write("ERROR", QStringLiteral("fault in an I/O handler: %1").arg(QString::fromLocal8Bit(e.what())));
                } catch (...) {
                    d->log.write("ERROR", QStringLiteral("fault in an I/O handler"));
                }
            }
        };
        // Armed only while not stopping, on the strand that cancels them: a stop that came just
        // before would find nothing to cancel, and the timer would keep the context running.
        net::post(d->acceptStrand, [this] {
            if (!d->stopping)
                d->armAuditTimer();
        });
        if (d->heartbeat && d->heartbeatEvery.count() > 0)
            net::post(d->acceptStrand, [this] {
                if (!d->stopping)
                    d->armHeartbeat();
            });
        std::vector<std::thread> io;
        // serve is captured by reference, which holds because every thread is joined before this
        // block ends; the contexts stay owned by moreIo.
        for (const auto &ioc : d->moreIo)
            io.emplace_back([&serve, c = ioc.get()] { serve(*c); });
        serve(d->ioc);
        // The guards must go before the joins: while they are held, the further contexts never run
        // out of work and join() would wait forever.
        keep.clear();
        for (auto &t : io)
            t.join();
    }
    d->pool->shutdown();
    d->healthPool->shutdown();
    // Comes after both pools are shut down, and needs no worker because it opens its own
    // connection.
    d->auditServerEvent(security::ServerStop);
    d->log.write("INFO", QStringLiteral("stopped"));
    return true;
}

// Only starts the stop and does not wait for it; run() returns when the work is done.
void AppServer::stop()
{
    // The atomic exchange lets one caller through: the first gets false and goes on, later ones
    // get true and leave.
    if (d->stopping.exchange(true))
        return;
    d->log.write("INFO", QStringLiteral("stopping: finishing the calls under way"));
    // A timer is not thread-safe, so it is cancelled on the strand that arms it. Left pending, it
    // would keep the context running until its next expiry.
    net::post(d->acceptStrand, [this] { d->heartbeatTimer.cancel(); });
    d->beginStop();
}

// Plain assignments without a lock, while the I/O loop reads both members; hence they must be made
// before the loop runs.
void AppServer::setHeartbeat(std::chrono::milliseconds every, std::function<void()> beat)
{
    d->heartbeatEvery = every;
    d->heartbeat = std::move(beat);
}

void AppServer::log(const char *level, const QString &message)
{
    d->log.write(level, message);
}

bool AppServer::reopenLog(QString *error)
{
    return d->log.reopen(error);
}

} // namespace qz
