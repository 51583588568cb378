#include "AppServer.h"
#include "BusinessServer.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qz {

namespace {

constexpr int kMinSecretBytes = 32;

QString openSslError()
{
    QStringList parts;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        parts << QString::fromLatin1(buf);
    }
    return parts.join(QStringLiteral("; "));
}

QString settingText(const QSettings &ini, const char *key)
{
    const QVariant v = ini.value(QLatin1String(key));
    // QSettings turns "a, b" into a list; the settings here are single texts.
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString().trimmed();
}

bool readInt(const QString &text, const char *name, int lo, int hi, int *out, QString *error)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi) {
        *error = QStringLiteral("设置 %1 的值 \"%2\" 无效，应为 %3 到 %4 之间的整数")
                     .arg(QLatin1String(name), text).arg(lo).arg(hi);
        return false;
    }
    *out = v;
    return true;
}

QString redactDatabase(const QString &database)
{
    if (!database.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive))
        return database;
    QUrl url(database);
    return url.toString(QUrl::RemovePassword);
}

// The log of the server: who called which method, how long it took, the return code. Never a
// password, a token or a parameter's values.
class ServerLog {
public:
    ~ServerLog()
    {
        if (m_file && m_file != stderr)
            std::fclose(m_file);
    }
    bool open(const QString &path, QString *error)
    {
        if (path.isEmpty())
            return true;
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        FILE *f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (!f) {
            if (fd >= 0)
                ::close(fd);
            *error = QStringLiteral("日志文件 %1 无法写入：%2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_file = f;
        return true;
    }
    void write(const char *level, const QString &message)
    {
        const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + level + ' '
                                + message.toUtf8() + '\n';
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
        std::fflush(m_file);
    }

private:
    std::mutex m_mutex;
    FILE *m_file = stderr;
};

// Each worker thread keeps its own database connection: Qt SQL connections belong to the
// thread that opened them, and the worker closes its own when it ends.
struct WorkerSlot {
    std::unique_ptr<BusinessServer> db;
};
thread_local WorkerSlot *t_worker = nullptr;

class WorkerPool : public httplib::TaskQueue {
public:
    explicit WorkerPool(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(fn));
        }
        m_cond.notify_one();
    }
    // Finishes the jobs queued and under way, then ends the threads.
    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
        }
        m_cond.notify_all();
        for (auto &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work()
    {
        WorkerSlot slot;
        t_worker = &slot;
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty())
                    break;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            fn();
        }
        slot.db.reset();
        t_worker = nullptr;
    }

    std::vector<std::thread> m_threads;
    std::list<std::function<void()>> m_jobs;
    bool m_shutdown = false;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

void reply(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json; charset=utf-8");
}

void replyError(httplib::Response &res, int status, const QString &error, int rc = -1)
{
    reply(res, status, QJsonObject{{QStringLiteral("rc"), rc}, {QStringLiteral("error"), error}});
}

bool parseBody(const httplib::Request &req, QJsonObject *out)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

QString bearerToken(const httplib::Request &req)
{
    const std::string h = req.get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0)
        return {};
    return QString::fromStdString(h.substr(prefix.size())).trimmed();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

bool ParseListenAddress(const QString &text, QString *host, int *port, QString *error)
{
    static const QRegularExpression re(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const auto m = re.match(text.trimmed());
    const int p = m.hasMatch() ? m.captured(3).toInt() : -1;
    if (!m.hasMatch() || p > 65535) {
        *error = QStringLiteral("监听地址 \"%1\" 无效，应为 主机:端口（IPv6 地址写成 [::1]:端口）").arg(text);
        return false;
    }
    *host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    *port = p;
    return true;
}

bool IsLoopbackAddress(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray h = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, h.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool LoadAppServerConfig(const QString &iniFile, const QProcessEnvironment &env, AppServerConfig *cfg, QString *error)
{
    QString listen, database, cert, key, secret, sessionMinutes, sessionMaxHours, threads, logFile, delay, maxDelay,
        readTimeout;
    QDir base = QDir::current();
    if (!iniFile.isEmpty()) {
        QFileInfo fi(iniFile);
        if (!fi.isFile() || !fi.isReadable()) {
            *error = QStringLiteral("配置文件 %1 不存在或无法读取").arg(iniFile);
            return false;
        }
        QSettings ini(iniFile, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            *error = QStringLiteral("配置文件 %1 格式错误").arg(iniFile);
            return false;
        }
        base = fi.absoluteDir();
        ini.beginGroup(QStringLiteral("server"));
        listen = settingText(ini, "listen");
        database = settingText(ini, "database");
        cert = settingText(ini, "cert");
        key = settingText(ini, "key");
        secret = settingText(ini, "secret_file");
        sessionMinutes = settingText(ini, "session_minutes");
        sessionMaxHours = settingText(ini, "session_max_hours");
        threads = settingText(ini, "threads");
        logFile = settingText(ini, "log_file");
        delay = settingText(ini, "login_delay_ms");
        maxDelay = settingText(ini, "login_max_delay_ms");
        readTimeout = settingText(ini, "read_timeout_seconds");
        ini.endGroup();
        auto resolve = [&](QString &path) {
            if (!path.isEmpty() && QDir::isRelativePath(path))
                path = base.absoluteFilePath(path);
        };
        resolve(cert);
        resolve(key);
        resolve(secret);
        resolve(logFile);
        if (!database.isEmpty() && !database.contains(QLatin1String("://")))
            resolve(database);
        if (secret.isEmpty())
            secret = base.absoluteFilePath(QStringLiteral("qzserverd.secret"));
    }
    auto fromEnv = [&](const char *name, QString &target) {
        const QString v = env.value(QLatin1String(name));
        if (!v.isEmpty())
            target = v;
    };
    fromEnv("QZ_SERVER_LISTEN", listen);
    fromEnv("QZ_DB", database);
    fromEnv("QZ_SERVER_CERT", cert);
    fromEnv("QZ_SERVER_KEY", key);
    fromEnv("QZ_SERVER_SECRET_FILE", secret);
    fromEnv("QZ_SESSION_MINUTES", sessionMinutes);
    fromEnv("QZ_SESSION_MAX_HOURS", sessionMaxHours);
    fromEnv("QZ_SERVER_THREADS", threads);
    fromEnv("QZ_SERVER_LOG", logFile);
    fromEnv("QZ_LOGIN_DELAY_MS", delay);
    fromEnv("QZ_LOGIN_MAX_DELAY_MS", maxDelay);
    fromEnv("QZ_SERVER_READ_TIMEOUT", readTimeout);

    AppServerConfig c;
    if (!listen.isEmpty() && !ParseListenAddress(listen, &c.listenHost, &c.port, error))
        return false;
    c.database = database;
    c.certFile = cert;
    c.keyFile = key;
    c.secretFile = secret;
    c.logFile = logFile;
    if (!sessionMinutes.isEmpty() && !readInt(sessionMinutes, "session_minutes", 1, 7 * 24 * 60, &c.sessionMinutes, error))
        return false;
    if (!sessionMaxHours.isEmpty() && !readInt(sessionMaxHours, "session_max_hours", 1, 31 * 24, &c.sessionMaxHours, error))
        return false;
    if (!threads.isEmpty() && !readInt(threads, "threads", 1, 256, &c.threads, error))
        return false;
    if (!delay.isEmpty() && !readInt(delay, "login_delay_ms", 0, 600000, &c.loginDelayMs, error))
        return false;
    if (!maxDelay.isEmpty() && !readInt(maxDelay, "login_max_delay_ms", 0, 3600000, &c.loginMaxDelayMs, error))
        return false;
    if (!readTimeout.isEmpty() && !readInt(readTimeout, "read_timeout_seconds", 1, 600, &c.readTimeoutSeconds, error))
        return false;
    c.loginMaxDelayMs = std::max(c.loginMaxDelayMs, c.loginDelayMs);
    if (c.database.isEmpty()) {
        *error = QStringLiteral("未配置数据库：请在配置文件的 [server] 节设置 database，或设置环境变量 QZ_DB");
        return false;
    }
    if (c.secretFile.isEmpty()) {
        *error = QStringLiteral("未配置会话密钥文件：请用 --config 指定配置文件（密钥文件默认在其旁边），"
                                "或设置 secret_file / 环境变量 QZ_SERVER_SECRET_FILE");
        return false;
    }
    *cfg = c;
    return true;
}

bool LoadSessionSecret(const QString &secretFile, QByteArray *secret, bool *generated, QString *error)
{
    *generated = false;
    const QByteArray path = QFile::encodeName(secretFile);
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL: when several instances start at once, one creates the file and the others read it.
        unsigned char raw[32];
        if (RAND_bytes(raw, sizeof raw) != 1) {
            *error = QStringLiteral("无法生成会话密钥：%1").arg(openSslError());
            return false;
        }
        const QByteArray text = QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toHex() + '\n';
        OPENSSL_cleanse(raw, sizeof raw);
        const int wfd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (wfd >= 0) {
            const bool ok = ::write(wfd, text.constData(), size_t(text.size())) == text.size() && ::fsync(wfd) == 0;
            ::close(wfd);
            if (!ok) {
                ::unlink(path.constData());
                *error = QStringLiteral("会话密钥文件 %1 无法写入").arg(secretFile);
                return false;
            }
            *generated = true;
        } else if (errno != EEXIST) {
            *error = QStringLiteral("会话密钥文件 %1 无法创建：%2").arg(secretFile, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        *error = QStringLiteral("会话密钥文件 %1 无法读取：%2").arg(secretFile, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("会话密钥文件 %1 不是普通文件").arg(secretFile);
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        *error = QStringLiteral("会话密钥文件 %1 的权限过宽，其他用户可以读取；请改为仅属主可读写（chmod 600）").arg(secretFile);
        return false;
    }
    QByteArray content;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() < 65536)
        content.append(buf, n);
    ::close(fd);
    content = content.trimmed();
    if (content.size() < kMinSecretBytes) {
        *error = QStringLiteral("会话密钥文件 %1 的内容太短（至少 %2 个字符）").arg(secretFile).arg(kMinSecretBytes);
        return false;
    }
    *secret = content;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tokens

SessionTokens::SessionTokens(const QByteArray &secret) : m_secret(secret) {}

QByteArray SessionTokens::sign(const QByteArray &encodedPayload) const
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), m_secret.constData(), int(m_secret.size()),
         reinterpret_cast<const unsigned char *>(encodedPayload.constData()), size_t(encodedPayload.size()), mac, &len);
    return QByteArray(reinterpret_cast<const char *>(mac), int(len));
}

QString SessionTokens::issue(int userId, qint64 authTime, qint64 expires) const
{
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    const QByteArray payload = "v1|" + QByteArray::number(userId) + '|' + QByteArray::number(authTime) + '|'
                               + QByteArray::number(expires) + '|'
                               + QByteArray(reinterpret_cast<const char *>(nonce), sizeof nonce).toHex();
    const auto enc = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray encoded = payload.toBase64(enc);
    return QString::fromLatin1(encoded + '.' + sign(encoded).toBase64(enc));
}

SessionTokens::Check SessionTokens::verify(const QString &token, qint64 now, Claims *claims) const
{
    if (token.size() > 1024)
        return Check::Malformed;
    const QByteArray t = token.toLatin1();
    const int dot = t.indexOf('.');
    if (dot <= 0 || t.indexOf('.', dot + 1) >= 0)
        return Check::Malformed;
    const QByteArray encoded = t.left(dot);
    const auto dec = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto sig = QByteArray::fromBase64Encoding(t.mid(dot + 1), dec);
    if (!sig)
        return Check::Malformed;
    const QByteArray expected = sign(encoded);
    // The signature first, in constant time; nothing of an unsigned payload is trusted.
    if (sig.decoded.size() != expected.size()
        || CRYPTO_memcmp(sig.decoded.constData(), expected.constData(), size_t(expected.size())) != 0)
        return Check::BadSignature;
    const auto payload = QByteArray::fromBase64Encoding(encoded, dec);
    if (!payload)
        return Check::Malformed;
    const QList<QByteArray> parts = payload.decoded.split('|');
    if (parts.size() != 5 || parts[0] != "v1")
        return Check::Malformed;
    bool ok1 = false, ok2 = false, ok3 = false;
    Claims c;
    c.userId = parts[1].toInt(&ok1);
    c.authTime = parts[2].toLongLong(&ok2);
    c.expires = parts[3].toLongLong(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return Check::Malformed;
    if (now >= c.expires)
        return Check::Expired;
    if (claims)
        *claims = c;
    return Check::Valid;
}

// ---------------------------------------------------------------------------------------------
// Server

struct AppServer::Private {
    AppServerConfig cfg;
    SessionTokens tokens;
    ServerLog log;
    std::unique_ptr<httplib::Server> http;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    Private(const AppServerConfig &c, const QByteArray &secret)
        : cfg(c), tokens(secret)
    {
    }

    BusinessServer *workerDb(QString *error)
    {
        if (!t_worker) {
            *error = QStringLiteral("服务器内部错误");
            return nullptr;
        }
        if (!t_worker->db || !t_worker->db->isOpen()) {
            auto db = std::make_unique<BusinessServer>(cfg.database);
            QString err;
            if (!db->open(&err)) {
                *error = QStringLiteral("数据库暂时无法连接，请稍后重试");
                log.write("ERROR", QStringLiteral("database open failed in worker"));
                return nullptr;
            }
            t_worker->db = std::move(db);
        }
        return t_worker->db.get();
    }

    void issueToken(httplib::Response &res, int userId, const QString &userName, qint64 authTime)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 expires = std::min(now + qint64(cfg.sessionMinutes) * 60, authTime + qint64(cfg.sessionMaxHours) * 3600);
        QJsonObject o{{QStringLiteral("rc"), userId},
                      {QStringLiteral("error"), QString()},
                      {QStringLiteral("token"), tokens.issue(userId, authTime, expires)},
                      {QStringLiteral("expires"), expires},
                      {QStringLiteral("expiresIn"), expires - now}};
        if (!userName.isNull())
            o.insert(QStringLiteral("userName"), userName);
        reply(res, 200, o);
    }

    // The user a request's token names, or 0 with the refusal already in res.
    int authenticate(const httplib::Request &req, httplib::Response &res, SessionTokens::Claims *claims, QString *why)
    {
        const QString token = bearerToken(req);
        if (token.isEmpty()) {
            *why = QStringLiteral("no-token");
            replyError(res, 401, QStringLiteral("未登录或会话无效，请重新登录"));
            return 0;
        }
        switch (tokens.verify(token, QDateTime::currentSecsSinceEpoch(), claims)) {
        case SessionTokens::Check::Valid:
            return claims->userId;
        case SessionTokens::Check::Expired:
            *why = QStringLiteral("token-expired");
            replyError(res, 401, QStringLiteral("会话已过期，请重新登录"));
            return 0;
        case SessionTokens::Check::BadSignature:
            *why = QStringLiteral("token-bad-signature");
            break;
        case SessionTokens::Check::Malformed:
            *why = QStringLiteral("token-malformed");
            break;
        }
        replyError(res, 401, QStringLiteral("会话无效，请重新登录"));
        return 0;
    }

    void handleLogin(const httplib::Request &req, httplib::Response &res)
    {
        QElapsedTimer timer;
        timer.start();
        QJsonObject body;
        const QString peer = QString::fromStdString(req.remote_addr);
        const QJsonValue user = parseBody(req, &body) ? body.value(QStringLiteral("user")) : QJsonValue();
        const QJsonValue password = body.value(QStringLiteral("password"));
        const double uid = user.toDouble(-1);
        if (!user.isDouble() || !(uid >= 0 && uid <= double(std::numeric_limits<int>::max())) || uid != double(int(uid))
            || !password.isString()) {
            log.write("WARN", QStringLiteral("peer=%1 login refused=bad-request").arg(peer));
            replyError(res, 400, QStringLiteral("登录请求格式错误"));
            return;
        }
        const int userId = int(uid);
        QString error;
        BusinessServer *db = workerDb(&error);
        if (!db) {
            replyError(res, 503, error);
            return;
        }
        // The failures are counted in the database, so every instance on it makes the user wait alike.
        QString dbError;
        const qint64 waitMs = db->beginLoginAttempt(userId, cfg.loginDelayMs, &dbError);
        if (waitMs < 0) {
            log.write("ERROR", QStringLiteral("peer=%1 user=%2 login refused=database").arg(peer).arg(userId));
            replyError(res, 503, QStringLiteral("数据库暂时无法连接，请稍后重试"));
            return;
        }
        if (waitMs > 0) {
            log.write("WARN", QStringLiteral("peer=%1 user=%2 login refused=throttled").arg(peer).arg(userId));
            replyError(res, 429, QStringLiteral("登录失败次数过多，请 %1 秒后再试").arg((waitMs + 999) / 1000));
            return;
        }
        LoginResult r;
        try {
            r = db->login(userId, password.toString());
        } catch (...) {
            db->cancelLoginAttempt(userId, &dbError); // else the user would stay "under way" for the lease
            throw;
        }
        if (r.unavailable) {
            // Nothing was checked, so nothing counts.
            db->cancelLoginAttempt(userId, &dbError);
            log.write("ERROR", QStringLiteral("peer=%1 user=%2 login refused=database ms=%3").arg(peer).arg(userId).arg(timer.elapsed()));
            replyError(res, 503, QStringLiteral("数据库暂时无法连接，请稍后重试"));
            return;
        }
        const bool counted = r.rc >= 0 ? db->clearFailedLogins(userId, &dbError)
                                       : db->recordFailedLogin(userId, cfg.loginDelayMs, cfg.loginMaxDelayMs, &dbError) >= 0;
        if (!counted)
            log.write("ERROR", QStringLiteral("peer=%1 user=%2 login: failure count not stored").arg(peer).arg(userId));
        log.write(r.rc >= 0 ? "INFO" : "WARN",
                  QStringLiteral("peer=%1 user=%2 login rc=%3 ms=%4").arg(peer).arg(userId).arg(r.rc).arg(timer.elapsed()));
        if (r.rc < 0) {
            replyError(res, 401, r.error.isEmpty() ? QStringLiteral("用户名或密码错误") : r.error, r.rc);
            return;
        }
        issueToken(res, r.rc, r.userName, QDateTime::currentSecsSinceEpoch());
    }

    void handleRefresh(const httplib::Request &req, httplib::Response &res)
    {
        const QString peer = QString::fromStdString(req.remote_addr);
        SessionTokens::Claims claims;
        QString why;
        const int userId = authenticate(req, res, &claims, &why);
        if (!why.isEmpty()) {
            log.write("WARN", QStringLiteral("peer=%1 refresh refused=%2").arg(peer, why));
            return;
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now >= claims.authTime + qint64(cfg.sessionMaxHours) * 3600) {
            log.write("WARN", QStringLiteral("peer=%1 user=%2 refresh refused=session-too-old").arg(peer).arg(userId));
            replyError(res, 401, QStringLiteral("会话已过期，请重新登录"));
            return;
        }
        log.write("INFO", QStringLiteral("peer=%1 user=%2 refresh").arg(peer).arg(userId));
        issueToken(res, userId, QString(), claims.authTime);
    }

    void handleCall(const httplib::Request &req, httplib::Response &res)
    {
        QElapsedTimer timer;
        timer.start();
        const QString peer = QString::fromStdString(req.remote_addr);
        SessionTokens::Claims claims;
        QString why;
        const int userId = authenticate(req, res, &claims, &why);
        if (!why.isEmpty()) {
            log.write("WARN", QStringLiteral("peer=%1 call refused=%2").arg(peer, why));
            return;
        }
        QJsonObject body;
        static const QRegularExpression methodName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
        const QJsonValue method = parseBody(req, &body) ? body.value(QStringLiteral("method")) : QJsonValue();
        const QJsonValue param = body.value(QStringLiteral("param"));
        if (!method.isString() || !methodName.match(method.toString()).hasMatch()
            || !(param.isString() || param.isUndefined() || param.isNull())) {
            log.write("WARN", QStringLiteral("peer=%1 user=%2 call refused=bad-request").arg(peer).arg(userId));
            replyError(res, 400, QStringLiteral("请求格式错误"));
            return;
        }
        QString error;
        BusinessServer *db = workerDb(&error);
        if (!db) {
            replyError(res, 503, error);
            return;
        }
        QString result;
        const int rc = db->call(userId, method.toString(), param.toString(), &result, &error);
        log.write("INFO", QStringLiteral("peer=%1 user=%2 method=%3 rc=%4 ms=%5")
                              .arg(peer)
                              .arg(userId)
                              .arg(method.toString())
                              .arg(rc)
                              .arg(timer.elapsed()));
        QJsonObject out{{QStringLiteral("rc"), rc}, {QStringLiteral("error"), rc < 0 ? error : QString()}};
        out.insert(QStringLiteral("result"), rc < 0 ? QString() : result);
        reply(res, 200, out);
    }
};

AppServer::AppServer(const AppServerConfig &cfg, const QByteArray &secret) : d(new Private(cfg, secret)) {}

AppServer::~AppServer() = default;

int AppServer::port() const
{
    return d->port;
}

QString AppServer::url() const
{
    const QString host = d->cfg.listenHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + d->cfg.listenHost + QLatin1Char(']')
                                                                      : d->cfg.listenHost;
    return QStringLiteral("%1://%2:%3").arg(d->cfg.tls() ? QStringLiteral("https") : QStringLiteral("http"), host).arg(d->port);
}

bool AppServer::start(QString *error)
{
    const AppServerConfig &cfg = d->cfg;
    if (!d->log.open(cfg.logFile, error))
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
        // Opened once here so that a schema upgrade runs before the workers connect.
        BusinessServer db(cfg.database);
        QString err;
        if (!db.open(&err)) {
            *error = QStringLiteral("数据库 %1 无法打开：%2").arg(redactDatabase(cfg.database), err);
            return false;
        }
        db.close();
    }
    if (cfg.tls()) {
        for (const QString &f : {cfg.certFile, cfg.keyFile}) {
            if (!QFileInfo(f).isReadable()) {
                *error = QStringLiteral("文件 %1 不存在或无法读取").arg(f);
                return false;
            }
        }
        QString sslError;
        const QByteArray certPath = QFile::encodeName(cfg.certFile);
        const QByteArray keyPath = QFile::encodeName(cfg.keyFile);
        ERR_clear_error();
        auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX &ctx) {
            if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1
                || SSL_CTX_use_certificate_chain_file(&ctx, certPath.constData()) != 1
                || SSL_CTX_use_PrivateKey_file(&ctx, keyPath.constData(), SSL_FILETYPE_PEM) != 1
                || SSL_CTX_check_private_key(&ctx) != 1) {
                sslError = openSslError();
                return false;
            }
            SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
            return true;
        });
        if (!server->is_valid()) {
            *error = QStringLiteral("证书 %1 或私钥 %2 无法使用：%3").arg(cfg.certFile, cfg.keyFile, sslError);
            return false;
        }
        struct stat st {};
        if (::stat(keyPath.constData(), &st) == 0 && (st.st_mode & S_IROTH))
            d->log.write("WARN", QStringLiteral("private key %1 is readable by every user; chmod 600 it").arg(cfg.keyFile));
        d->http = std::move(server);
    } else {
        d->http = std::make_unique<httplib::Server>();
    }

    httplib::Server &http = *d->http;
    const int threads = cfg.threads;
    http.new_task_queue = [threads] { return new WorkerPool(size_t(threads)); };
    http.set_read_timeout(cfg.readTimeoutSeconds, 0);
    http.set_write_timeout(30, 0);
    // A connection holds a worker while it stays open; idle clients must not keep them.
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(100);
    http.set_payload_max_length(16 * 1024 * 1024);
    // cpp-httplib holds only a Content-Length to that bound and reads a chunked body to its end,
    // so requests without a length are refused before their body is read. Our clients always
    // send one.
    http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("Connection", "close"); // the unread body must not be taken for a next request
        replyError(res, 411, QStringLiteral("请求须注明长度（Content-Length），不接受分块传输"));
        return httplib::Server::HandlerResponse::Handled;
    });
    http.set_tcp_nodelay(true);
    http.set_default_headers({{"Cache-Control", "no-store"}});
    http.Post("/api/login", [this](const httplib::Request &req, httplib::Response &res) { d->handleLogin(req, res); });
    http.Post("/api/refresh", [this](const httplib::Request &req, httplib::Response &res) { d->handleRefresh(req, res); });
    http.Post("/api/call", [this](const httplib::Request &req, httplib::Response &res) { d->handleCall(req, res); });
    http.Get("/api/ping", [](const httplib::Request &, httplib::Response &res) {
        reply(res, 200, QJsonObject{{QStringLiteral("rc"), 0}, {QStringLiteral("error"), QString()}, {QStringLiteral("server"), QStringLiteral("qzserverd")}});
    });
    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty())
            return;
        const int status = res.status;
        replyError(res, status, status == 404 ? QStringLiteral("不支持的请求") : QStringLiteral("请求无法处理（HTTP %1）").arg(status));
    });
    http.set_exception_handler([this](const httplib::Request &req, httplib::Response &res, std::exception_ptr) {
        d->log.write("ERROR", QStringLiteral("peer=%1 path=%2 fault in handler")
                                  .arg(QString::fromStdString(req.remote_addr), QString::fromStdString(req.path)));
        replyError(res, 500, QStringLiteral("服务器内部错误"));
    });

    const std::string host = cfg.listenHost.toStdString();
    if (cfg.port == 0) {
        d->port = http.bind_to_any_port(host);
    } else {
        d->port = http.bind_to_port(host, cfg.port) ? cfg.port : -1;
    }
    if (d->port <= 0) {
        *error = QStringLiteral("无法监听 %1:%2（地址无效或端口已被占用）").arg(cfg.listenHost).arg(cfg.port);
        d->http.reset();
        return false;
    }
    d->log.write("INFO", QStringLiteral("listening %1 database=%2 threads=%3 session_minutes=%4")
                             .arg(url(), redactDatabase(cfg.database))
                             .arg(cfg.threads)
                             .arg(cfg.sessionMinutes));
    return true;
}

bool AppServer::run()
{
    if (!d->http)
        return false;
    d->running = true;
    if (d->stopping)
        return true;
    const bool ok = d->http->listen_after_bind();
    d->log.write("INFO", ok ? QStringLiteral("stopped") : QStringLiteral("stopped after a listening failure"));
    return ok || d->stopping;
}

void AppServer::stop()
{
    if (d->stopping.exchange(true))
        return;
    d->log.write("INFO", QStringLiteral("stopping: finishing the calls under way"));
    if (!d->http || !d->running)
        return; // run() sees the flag and does not start
    // run() may be between its check and the listening loop; the loop ignores a stop before it runs.
    for (int i = 0; i < 200 && !d->http->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d->http->stop();
}

} // namespace qz
