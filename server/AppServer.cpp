#include "AppServer.h"
#include "BusinessServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <array>
#include <bit>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qz {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;


constexpr int kMinSecretBytes = 32;
constexpr int kMinSecretEntropyBits = 128;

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


// An answer as it goes on the wire: the status and the JSON body.
struct Answer {
    int status = 200;
    QByteArray body;
    bool close = false;            // the connection ends after it
    const char *allow = nullptr;   // methods of the path, for a 405
    const char *contentType = nullptr; // default: JSON
};

Answer jsonAnswer(int status, const QJsonObject &o)
{
    Answer a;
    a.status = status;
    a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return a;
}

// UTF-8 text as the characters of a JSON string: the quote, the backslash and control characters
// escaped, everything else as it is. A long list has two quotes in every attribute, so the
// text is looked at eight bytes at a time and copied between the characters to escape.
void appendJsonText(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // A high bit in the byte of each quote, backslash or control character (exact for the
    // lowest one; the bits above it may be wrong).
    const auto specials = [](quint64 w) {
        const quint64 quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
        return ((w - ones * 0x20) & ~w & highs) | ((quote - ones) & ~quote & highs)
            | ((backslash - ones) & ~backslash & highs);
    };
    const auto escaped = [](unsigned char c) {
        return c < 0x20 ? (c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f' ? 2 : 6)
                        : c == '"' || c == '\\' ? 2 : 1;
    };
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.constData());
    const auto *const end = p + utf8.size();
    qsizetype size = 0;
    for (const unsigned char *q = p; q < end; ++q)
        size += escaped(*q);
    const qsizetype at = out.size();
    out.resize(at + size);
    char *o = out.data() + at;
    while (p < end) {
        // Up to the next character to escape, eight bytes at a time (the first byte in memory
        // the lowest in the word).
        while (std::endian::native == std::endian::little && end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            const quint64 m = specials(w);
            const int plain = m ? std::countr_zero(m) / 8 : 8;
            std::memcpy(o, p, 8); // the bytes after the plain ones are written over below
            o += plain;
            p += plain;
            if (plain < 8)
                break;
        }
        if (p == end)
            break;
        const unsigned char c = *p++;
        if (escaped(c) == 1) {
            *o++ = char(c);
            continue;
        }
        *o++ = '\\';
        switch (c) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '\n': *o++ = 'n'; break;
        case '\r': *o++ = 'r'; break;
        case '\t': *o++ = 't'; break;
        case '\b': *o++ = 'b'; break;
        case '\f': *o++ = 'f'; break;
        default:
            *o++ = 'u';
            *o++ = '0';
            *o++ = '0';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 15];
        }
    }
}

Answer errorAnswer(int status, const QString &error, int rc = -1)
{
    return jsonAnswer(status, QJsonObject{{QStringLiteral("rc"), rc}, {QStringLiteral("error"), error}});
}

// A request read whole, as a worker takes it.
struct Request {
    std::string path;
    std::string authorization;
    std::string body;
    QString peer;
};

bool parseBody(const Request &req, QJsonObject *out)
{
    QJsonParseError pe;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(req.body.data(), qsizetype(req.body.size())), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

QString bearerToken(const Request &req)
{
    static const std::string prefix = "Bearer ";
    const std::string &h = req.authorization;
    if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0)
        return {};
    return QString::fromStdString(h.substr(prefix.size())).trimmed();
}

// Each worker thread keeps its own database connection: Qt SQL connections belong to the
// thread that opened them, and the worker closes its own when it ends.
struct WorkerSlot {
    std::unique_ptr<BusinessServer> db;
};
thread_local WorkerSlot *t_worker = nullptr;

// The threads that run the business calls, as many as the database connections, with a
// bounded queue in front of them: beyond it a request is refused instead of piling up.
class WorkerPool {
public:
    using Job = std::function<void()>;

    WorkerPool(size_t threads, size_t limit) : m_limit(limit)
    {
        for (size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() { shutdown(); }

    // False when the queue is full (or the pool is ending).
    bool tryPost(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_shutdown || m_jobs.size() >= m_limit)
                return false;
            m_jobs.push_back(std::move(job));
        }
        m_cond.notify_one();
        return true;
    }
    // Finishes the jobs queued and under way, then ends the threads.
    void shutdown()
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

    // For the metrics: jobs running and waiting now.
    int busy() const { return m_busy.load(std::memory_order_relaxed); }
    size_t queued()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_jobs.size();
    }

private:
    void work()
    {
        WorkerSlot slot;
        t_worker = &slot;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_busy.fetch_add(1, std::memory_order_relaxed);
            job();
            m_busy.fetch_sub(1, std::memory_order_relaxed);
        }
        slot.db.reset();
        t_worker = nullptr;
    }

    const size_t m_limit;
    std::vector<std::thread> m_threads;
    std::deque<Job> m_jobs;
    bool m_shutdown = false;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::atomic<int> m_busy{0};
};

// Log-in attempts per source address: a token bucket of `perMinute` that refills evenly.
// Refused attempts cost nothing: no database access, no password hashing.
class LoginRateLimiter {
public:
    explicit LoginRateLimiter(int perMinute) : m_capacity(std::max(1, perMinute)), m_perSecond(m_capacity / 60.0) {}

    bool take(const std::string &address)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_buckets.size() > kSweepAt)
            sweep(now);
        auto [it, fresh] = m_buckets.try_emplace(address, Bucket{m_capacity, now});
        Bucket &b = it->second;
        if (!fresh) {
            b.tokens = std::min(m_capacity, b.tokens + std::chrono::duration<double>(now - b.last).count() * m_perSecond);
            b.last = now;
        }
        if (b.tokens < 1.0)
            return false;
        b.tokens -= 1.0;
        return true;
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    static constexpr size_t kSweepAt = 50000;

    // Forgets the addresses whose bucket has refilled: they are as new ones.
    void sweep(Clock::time_point now)
    {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            const double full = it->second.tokens + std::chrono::duration<double>(now - it->second.last).count() * m_perSecond;
            it = full >= m_capacity ? m_buckets.erase(it) : std::next(it);
        }
    }

    const double m_capacity;
    const double m_perSecond;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

// Log-ins of one user run one after the other in this instance: the check of the failures in
// the database and the hash belong together, and a flood for one user costs one hash at a
// time. The waiting attempts are parked here instead of holding worker threads.
class LoginGate {
public:
    using Job = std::function<void()>;
    static constexpr size_t kMaxWaiting = 32;

    enum class Enter { Go, Parked, Full };

    Enter enter(int userId, Job &&retry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto [it, fresh] = m_busy.try_emplace(userId);
        if (fresh)
            return Enter::Go;
        if (it->second.size() >= kMaxWaiting)
            return Enter::Full;
        it->second.push_back(std::move(retry));
        return Enter::Parked;
    }
    // The next parked attempt of the user, which then holds the gate; empty when none waits.
    Job leave(int userId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_busy.find(userId);
        if (it == m_busy.end())
            return {};
        if (it->second.empty()) {
            m_busy.erase(it);
            return {};
        }
        Job next = std::move(it->second.front());
        it->second.pop_front();
        return next;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<int, std::deque<Job>> m_busy;
};


// Latencies in fixed buckets (seconds), counted without locks by the workers. The counts are
// kept per bucket and added up when written, as Prometheus wants them cumulative.
class LatencyHistogram {
public:
    static constexpr double kBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    static constexpr size_t kBuckets = sizeof kBounds / sizeof kBounds[0];

    void observe(qint64 micros)
    {
        const double seconds = double(micros) / 1e6;
        size_t i = 0;
        while (i < kBuckets && seconds > kBounds[i])
            ++i;
        m_counts[i].fetch_add(1, std::memory_order_relaxed);
        m_sumMicros.fetch_add(quint64(std::max<qint64>(0, micros)), std::memory_order_relaxed);
    }
    void write(QByteArray &out, const QByteArray &name, const QByteArray &labels) const
    {
        quint64 total = 0;
        for (size_t i = 0; i <= kBuckets; ++i) {
            total += m_counts[i].load(std::memory_order_relaxed);
            const QByteArray le = i < kBuckets ? QByteArray::number(kBounds[i], 'g', 6) : QByteArray("+Inf");
            out += name + "_bucket{" + labels + ",le=\"" + le + "\"} " + QByteArray::number(total) + '\n';
        }
        out += name + "_sum{" + labels + "} "
               + QByteArray::number(double(m_sumMicros.load(std::memory_order_relaxed)) / 1e6, 'f', 6) + '\n';
        out += name + "_count{" + labels + "} " + QByteArray::number(total) + '\n';
    }

private:
    std::atomic<quint64> m_counts[kBuckets + 1] = {};
    std::atomic<quint64> m_sumMicros{0};
};

// Log-ins that hold a token which has neither expired nor been logged out, as this instance
// issued them; a refreshed token extends its log-in. Bounded: past the cap the oldest expiring
// are not tracked and the gauge stays at the cap.
class OpenSessions {
public:
    void issued(int userId, qint64 authTime, qint64 expires, qint64 now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto key = std::make_pair(userId, authTime);
        auto it = m_open.find(key);
        if (it != m_open.end()) {
            it->second = std::max(it->second, expires);
            return;
        }
        if (m_open.size() >= kCap)
            prune(now);
        if (m_open.size() < kCap)
            m_open.emplace(key, expires);
    }
    void ended(int userId, qint64 authTime)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::make_pair(userId, authTime));
    }
    size_t count(qint64 now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        prune(now);
        return m_open.size();
    }

private:
    static constexpr size_t kCap = 200000;
    void prune(qint64 now)
    {
        for (auto it = m_open.begin(); it != m_open.end();)
            it = it->second <= now ? m_open.erase(it) : std::next(it);
    }
    std::mutex m_mutex;
    std::map<std::pair<int, qint64>, qint64> m_open; // (user, log-in time) -> expiry
};

// What /metrics tells. The methods are the server's fixed list (one more line, "other", for
// names it does not serve), so no client can grow the label set.
class ServerMetrics {
public:
    ServerMetrics()
    {
        for (const QString &m : BusinessServer::methodNames())
            m_methods.emplace(m, std::make_unique<MethodStats>());
        m_methods.emplace(QStringLiteral("other"), std::make_unique<MethodStats>());
    }

    void call(const QString &method, int rc, qint64 micros)
    {
        auto it = m_methods.find(method);
        if (it == m_methods.end())
            it = m_methods.find(QStringLiteral("other"));
        MethodStats &m = *it->second;
        m.calls.fetch_add(1, std::memory_order_relaxed);
        if (rc < 0)
            m.errors.fetch_add(1, std::memory_order_relaxed);
        m.latency.observe(micros);
    }

    enum Login { LoginOk, LoginFailed, LoginThrottled, LoginRateLimited, LoginUnavailable, kLoginResults };
    void login(Login result) { m_logins[result].fetch_add(1, std::memory_order_relaxed); }

    OpenSessions sessions;

    struct Gauges {
        size_t sessionsOpen = 0;
        size_t httpConnections = 0;
        int workers = 0;
        int workersBusy = 0;
        size_t queued = 0;
    };

    QByteArray render(const Gauges &g) const
    {
        QByteArray out;
        out.reserve(64 * 1024);
        auto head = [&](const char *name, const char *type, const char *help) {
            out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
        };
        auto line = [&](const QByteArray &name, double v) {
            out += name + ' ' + QByteArray::number(v, 'g', 15) + '\n';
        };
        std::vector<std::pair<QString, const MethodStats *>> sorted;
        for (const auto &e : m_methods)
            sorted.emplace_back(e.first, e.second.get());
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

        head("qzserverd_calls_total", "counter", "Business method calls answered, by method.");
        for (const auto &[name, m] : sorted)
            line("qzserverd_calls_total{method=\"" + name.toLatin1() + "\"}", double(m->calls.load(std::memory_order_relaxed)));
        head("qzserverd_call_errors_total", "counter", "Business method calls answered with a negative return code.");
        for (const auto &[name, m] : sorted)
            line("qzserverd_call_errors_total{method=\"" + name.toLatin1() + "\"}", double(m->errors.load(std::memory_order_relaxed)));
        head("qzserverd_call_duration_seconds", "histogram", "Time a business method call took in the server.");
        for (const auto &[name, m] : sorted)
            m->latency.write(out, "qzserverd_call_duration_seconds", "method=\"" + name.toLatin1() + '"');

        static const char *const results[kLoginResults] = {"ok", "failed", "throttled", "rate_limited", "unavailable"};
        head("qzserverd_logins_total", "counter", "Log-in attempts by result.");
        for (int i = 0; i < kLoginResults; ++i)
            line(QByteArray("qzserverd_logins_total{result=\"") + results[i] + "\"}", double(m_logins[i].load(std::memory_order_relaxed)));
        head("qzserverd_login_failures_total", "counter", "Log-ins refused for a wrong user, password or a disabled user.");
        line("qzserverd_login_failures_total", double(m_logins[LoginFailed].load(std::memory_order_relaxed)));
        head("qzserverd_sessions_open", "gauge", "Log-ins of this instance whose token has neither expired nor been logged out.");
        line("qzserverd_sessions_open", double(g.sessionsOpen));
        head("qzserverd_db_retries_total", "counter", "Database transactions run again (collision, busy, lost connection).");
        line("qzserverd_db_retries_total", double(BusinessServer::databaseRetries()));
        head("qzserverd_db_connections_open", "gauge", "Database connections open in this process.");
        line("qzserverd_db_connections_open", double(BusinessServer::openConnections()));
        head("qzserverd_workers", "gauge", "Worker threads, one database connection each at most.");
        line("qzserverd_workers", double(g.workers));
        head("qzserverd_workers_busy", "gauge", "Worker threads running a request now.");
        line("qzserverd_workers_busy", double(g.workersBusy));
        head("qzserverd_queue_length", "gauge", "Requests waiting for a worker.");
        line("qzserverd_queue_length", double(g.queued));
        head("qzserverd_http_connections_open", "gauge", "Client connections open.");
        line("qzserverd_http_connections_open", double(g.httpConnections));
        return out;
    }

private:
    struct MethodStats {
        std::atomic<quint64> calls{0};
        std::atomic<quint64> errors{0};
        LatencyHistogram latency;
    };
    std::unordered_map<QString, std::unique_ptr<MethodStats>> m_methods; // fixed after construction
    std::atomic<quint64> m_logins[kLoginResults] = {};
};

// Reads a file that only its owner may read (a secret or a token) from fd, which it closes;
// false with *error, naming the file as `what`, for anything but such a regular file.
bool readOwnerOnlyFile(int fd, const QString &what, const QString &file, QByteArray *content, QString *error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1 %2 不是普通文件").arg(what, file);
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        *error = QStringLiteral("%1 %2 的权限过宽，其他用户可以读取；请改为仅属主可读写（chmod 600）").arg(what, file);
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content->size() < 65536)
        content->append(buf, n);
    ::close(fd);
    return true;
}

// The token that lets a scraper on another machine read /metrics: a file only its owner may
// read, like the session secret; never created here.
bool loadMetricsToken(const QString &file, QByteArray *token, QString *error)
{
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = QStringLiteral("监控令牌文件 %1 无法读取：%2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QByteArray content;
    if (!readOwnerOnlyFile(fd, QStringLiteral("监控令牌文件"), file, &content, error))
        return false;
    content = content.trimmed();
    if (content.size() < 16 || SecretEntropyBits(content) < 64) {
        content.fill('\0');
        *error = QStringLiteral("监控令牌文件 %1 的内容太短或过于规则（至少 16 个随机字符）").arg(file);
        return false;
    }
    *token = content;
    return true;
}

// Loopback peers, IPv4-mapped ones included ("::ffff:127.0.0.1").
bool isLoopbackPeer(const QString &peer)
{
    static const QString mapped = QStringLiteral("::ffff:");
    if (peer.startsWith(mapped, Qt::CaseInsensitive) && peer.count(QLatin1Char('.')) == 3)
        return IsLoopbackAddress(peer.mid(mapped.size()));
    return IsLoopbackAddress(peer);
}

// Seconds until the certificate's notAfter (negative once expired); false when it cannot be read.
bool certificateSecondsLeft(const QString &certFile, qint64 *seconds, QString *notAfter)
{
    const QByteArray path = QFile::encodeName(certFile);
    FILE *f = std::fopen(path.constData(), "rb");
    if (!f)
        return false;
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        return false;
    const ASN1_TIME *end = X509_get0_notAfter(cert);
    int d = 0, s = 0;
    const bool ok = end && ASN1_TIME_diff(&d, &s, nullptr, end) == 1;
    if (ok) {
        *seconds = qint64(d) * 86400 + s;
        BIO *bio = BIO_new(BIO_s_mem());
        if (bio && ASN1_TIME_print(bio, end) == 1) {
            char *data = nullptr;
            const long len = BIO_get_mem_data(bio, &data);
            *notAfter = QString::fromLatin1(data, int(len));
        }
        BIO_free(bio);
    }
    X509_free(cert);
    return ok;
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
    AppServerConfig c;
    // The whole-number settings: key in [server], variable, bounds, field.
    struct IntSetting {
        const char *key;
        const char *variable;
        int lo, hi;
        int AppServerConfig::*field;
        QString text;
    };
    IntSetting ints[] = {
        {"session_minutes", "QZ_SESSION_MINUTES", 1, 7 * 24 * 60, &AppServerConfig::sessionMinutes, {}},
        {"session_max_hours", "QZ_SESSION_MAX_HOURS", 1, 31 * 24, &AppServerConfig::sessionMaxHours, {}},
        {"threads", "QZ_SERVER_THREADS", 1, 256, &AppServerConfig::threads, {}},
        {"login_delay_ms", "QZ_LOGIN_DELAY_MS", 0, 600000, &AppServerConfig::loginDelayMs, {}},
        {"login_max_delay_ms", "QZ_LOGIN_MAX_DELAY_MS", 0, 3600000, &AppServerConfig::loginMaxDelayMs, {}},
        {"login_attempts_per_minute", "QZ_LOGIN_ATTEMPTS_PER_MINUTE", 1, 100000, &AppServerConfig::loginAttemptsPerMinute, {}},
        {"io_threads", "QZ_SERVER_IO_THREADS", 1, 8, &AppServerConfig::ioThreads, {}},
        {"header_timeout_seconds", "QZ_SERVER_HEADER_TIMEOUT", 1, 600, &AppServerConfig::headerTimeoutSeconds, {}},
        {"body_timeout_seconds", "QZ_SERVER_BODY_TIMEOUT", 1, 3600, &AppServerConfig::bodyTimeoutSeconds, {}},
        {"idle_timeout_seconds", "QZ_SERVER_IDLE_TIMEOUT", 1, 3600, &AppServerConfig::idleTimeoutSeconds, {}},
        {"write_timeout_seconds", "QZ_SERVER_WRITE_TIMEOUT", 1, 3600, &AppServerConfig::writeTimeoutSeconds, {}},
        {"max_header_bytes", "QZ_SERVER_MAX_HEADER_BYTES", 1024, 1024 * 1024, &AppServerConfig::maxHeaderBytes, {}},
        {"max_header_fields", "QZ_SERVER_MAX_HEADER_FIELDS", 8, 10000, &AppServerConfig::maxHeaderFields, {}},
        {"max_body_bytes", "QZ_SERVER_MAX_BODY_BYTES", 1024, 256 * 1024 * 1024, &AppServerConfig::maxBodyBytes, {}},
        {"max_connections", "QZ_SERVER_MAX_CONNECTIONS", 1, 1000000, &AppServerConfig::maxConnections, {}},
        {"max_connections_per_address", "QZ_SERVER_MAX_CONNECTIONS_PER_ADDRESS", 1, 1000000,
         &AppServerConfig::maxConnectionsPerAddress, {}},
        {"queue_limit", "QZ_SERVER_QUEUE_LIMIT", 1, 1000000, &AppServerConfig::queueLimit, {}},
        {"metrics_allow_loopback", "QZ_SERVER_METRICS_ALLOW_LOOPBACK", 0, 1, &AppServerConfig::metricsAllowLoopback, {}},
    };
    QString listen, database, cert, key, secret, logFile, metricsToken;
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
        logFile = settingText(ini, "log_file");
        metricsToken = settingText(ini, "metrics_token_file");
        for (IntSetting &s : ints)
            s.text = settingText(ini, s.key);
        ini.endGroup();
        auto resolve = [&](QString &path) {
            if (!path.isEmpty() && QDir::isRelativePath(path))
                path = base.absoluteFilePath(path);
        };
        resolve(cert);
        resolve(key);
        resolve(secret);
        resolve(logFile);
        resolve(metricsToken);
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
    fromEnv("QZ_SERVER_LOG", logFile);
    fromEnv("QZ_SERVER_METRICS_TOKEN_FILE", metricsToken);
    for (IntSetting &s : ints)
        fromEnv(s.variable, s.text);

    if (!listen.isEmpty() && !ParseListenAddress(listen, &c.listenHost, &c.port, error))
        return false;
    c.database = database;
    c.certFile = cert;
    c.keyFile = key;
    c.secretFile = secret;
    c.logFile = logFile;
    c.metricsTokenFile = metricsToken;
    for (const IntSetting &s : ints) {
        if (!s.text.isEmpty() && !readInt(s.text, s.key, s.lo, s.hi, &(c.*s.field), error))
            return false;
    }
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
    QByteArray content;
    if (!readOwnerOnlyFile(fd, QStringLiteral("会话密钥文件"), secretFile, &content, error))
        return false;
    // A text secret (hex, base64, a passphrase) may end with a line break; raw random bytes are
    // taken as they are, since any of them may look like white space.
    const bool text = std::all_of(content.cbegin(), content.cend(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return (u >= 0x20 && u < 0x7f) || u == '\n' || u == '\r' || u == '\t';
    });
    if (text)
        content = content.trimmed();
    if (content.size() < kMinSecretBytes) {
        *error = QStringLiteral("会话密钥文件 %1 的内容太短（至少 %2 个字符）").arg(secretFile).arg(kMinSecretBytes);
        return false;
    }
    // Anyone who guesses the secret can sign tokens for any user.
    if (SecretEntropyBits(content) < kMinSecretEntropyBits) {
        content.fill('\0');
        *error = QStringLiteral("会话密钥文件 %1 的内容过于规则，不足以作为密钥（至少 %2 位随机性）；"
                                "请删除该文件让服务器重新生成，或写入 32 个随机字节")
                     .arg(secretFile)
                     .arg(kMinSecretEntropyBits);
        return false;
    }
    *secret = content;
    return true;
}

double SecretEntropyBits(const QByteArray &data)
{
    if (data.isEmpty())
        return 0;
    size_t counts[256] = {};
    for (char ch : data)
        ++counts[static_cast<unsigned char>(ch)];
    const double n = double(data.size());
    double bits = 0;
    for (size_t c : counts) {
        if (c)
            bits -= double(c) * std::log2(double(c) / n);
    }
    return bits;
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
    static const QRegularExpression nonceForm(QStringLiteral("^[0-9a-f]{1,64}$"));
    c.nonce = QString::fromLatin1(parts[4]);
    if (!ok1 || !ok2 || !ok3 || !nonceForm.match(c.nonce).hasMatch())
        return Check::Malformed;
    if (now >= c.expires)
        return Check::Expired;
    if (claims)
        *claims = c;
    return Check::Valid;
}


// ---------------------------------------------------------------------------------------------
// Server

namespace {

// What a request asks for, once its head has been read.
enum class Route { Login, Refresh, Call, Logout, Ping, Healthz, Metrics };

constexpr size_t kMaxTarget = 2048;
constexpr size_t kLargeBuffer = 1024 * 1024; // freeing one of these may leave the heap grown
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1024 * 1024;
constexpr auto kReportInterval = std::chrono::seconds(10);

class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    virtual ~ConnectionBase() = default;
    // The answer to the request taken from this connection; from any thread.
    virtual void respond(Answer answer) = 0;
    // The server stops: an idle or reading connection closes now, one with a call under way
    // after its answer. From any thread.
    virtual void stopServing() = 0;
};

class ServerCore {
public:
    ServerCore(const AppServerConfig &c, const QByteArray &secret)
        : cfg(c), tokens(secret), limiter(c.loginAttemptsPerMinute), acceptStrand(net::make_strand(ioc)),
          reportTimer(acceptStrand), acceptRetryTimer(acceptStrand), trimStrand(net::make_strand(ioc)), trimTimer(trimStrand)
    {
    }

    AppServerConfig cfg;
    SessionTokens tokens;
    ServerLog log;
    int port = 0;
    QString databaseShown;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    net::io_context ioc;
    std::optional<ssl::context> tls;
    std::unique_ptr<WorkerPool> pool;
    // Health checks run apart from the business calls, on a connection of their own, so that
    // a queue of calls does not make a healthy database look down.
    std::unique_ptr<WorkerPool> healthPool;
    std::atomic<int> lastHealth{-1}; // 1 answered, 0 not; the log says when it changes
    ServerMetrics metrics;
    QByteArray metricsToken;
    LoginRateLimiter limiter;
    LoginGate loginGate;

    net::strand<net::io_context::executor_type> acceptStrand;
    std::unique_ptr<tcp::acceptor> acceptor;
    net::steady_timer reportTimer;     // over-limit connections are reported once per interval
    net::steady_timer acceptRetryTimer;
    bool reportArmed = false;          // these three on acceptStrand
    quint64 overLimit = 0;
    std::string overLimitLast;
    net::strand<net::io_context::executor_type> trimStrand;
    net::steady_timer trimTimer;
    std::atomic<bool> trimArmed{false};

    std::mutex connMutex;
    std::unordered_map<ConnectionBase *, std::weak_ptr<ConnectionBase>> connections;
    std::unordered_map<std::string, int> perAddress;

    void refused(const QString &peer, int status, const char *reason)
    {
        log.write("WARN", QStringLiteral("peer=%1 refused=%2 reason=%3").arg(peer).arg(status).arg(QLatin1String(reason)));
    }
    void closed(const QString &peer, const char *why)
    {
        log.write("WARN", QStringLiteral("peer=%1 closed=%2").arg(peer, QLatin1String(why)));
    }

    // glibc keeps freed memory of the big buffers of a list or a body in its arenas; it is
    // handed back shortly after, once per burst.
    void noteLargeFree()
    {
        if (trimArmed.exchange(true))
            return;
        net::post(trimStrand, [this] {
            trimTimer.expires_after(std::chrono::milliseconds(200));
            trimTimer.async_wait([this](const beast::error_code &) {
                trimArmed = false;
                malloc_trim(0);
            });
        });
    }

    void release(ConnectionBase *c, const std::string &address)
    {
        std::lock_guard<std::mutex> lock(connMutex);
        connections.erase(c);
        const auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }

    void doAccept();
    void onAccept(const beast::error_code &ec, tcp::socket socket);
    void reportOverLimit();
    void beginStop();
    void checkHealth(const std::shared_ptr<ConnectionBase> &conn);
    Answer metricsAnswer(const Request &req);

    // A request read whole: answered here (ping, refusals before any work) or queued for a worker.
    void dispatch(const std::shared_ptr<ConnectionBase> &conn, Route route, std::shared_ptr<Request> req);

private:
    using Guard = std::shared_ptr<net::executor_work_guard<net::io_context::executor_type>>;
    void runJob(const std::shared_ptr<ConnectionBase> &conn, Route route, const std::shared_ptr<Request> &req,
                const Guard &guard);
    void loginJob(const std::shared_ptr<ConnectionBase> &conn, const std::shared_ptr<Request> &req, const Guard &guard);
    Answer loginAttempt(const Request &req, int userId, const QString &password);
    Answer handleRefresh(const Request &req);
    Answer handleCall(const Request &req);
    Answer handleLogout(const Request &req);
    BusinessServer *workerDb(QString *error);
    Answer tokenAnswer(int userId, const QString &userName, qint64 authTime);
    int authenticate(const Request &req, SessionTokens::Claims *claims, QString *why, Answer *refusal);
};

// One client connection: reads a request whole under its deadlines, hands it over, writes
// the answer, and waits for the next one. Everything runs on the connection's strand.
template <bool Tls>
class Connection final : public ConnectionBase {
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    enum class State { Handshake, Idle, Header, Body, Processing, Writing, Closing, Closed };

public:
    template <class... StreamArgs>
    Connection(ServerCore &core, std::string address, tcp::socket &&socket, StreamArgs &&...args)
        : m_core(core), m_address(std::move(address)), m_peer(QString::fromStdString(m_address)),
          m_stream(std::move(socket), std::forward<StreamArgs>(args)...)
    {
    }
    ~Connection() override { m_core.release(this, m_address); }

    void start()
    {
        // A new connection has the header deadline from the start, its TLS handshake included:
        // opening a socket and saying nothing is a slow request too.
        lowest().expires_after(std::chrono::seconds(m_core.cfg.headerTimeoutSeconds));
        if constexpr (Tls) {
            m_state = State::Handshake;
            m_stream.async_handshake(ssl::stream_base::server,
                                     [self = self()](const beast::error_code &ec) { self->onHandshake(ec); });
        } else {
            awaitRequest(true);
        }
    }

    void respond(Answer answer) override
    {
        net::post(m_stream.get_executor(), [self = self(), a = std::move(answer)]() mutable { self->write(std::move(a)); });
    }

    void stopServing() override
    {
        net::post(m_stream.get_executor(), [self = self()] {
            self->m_stopping = true;
            switch (self->m_state) {
            case State::Handshake:
            case State::Idle:
            case State::Header:
            case State::Body:
                self->closeNow();
                break;
            default:
                break; // the answer under way goes out with "Connection: close"
            }
        });
    }

private:
    std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }

    void onHandshake(const beast::error_code &ec)
    {
        if (m_state == State::Closed)
            return;
        if (ec) {
            if (ec == beast::error::timeout)
                m_core.closed(m_peer, "handshake-timeout");
            else
                m_core.log.write("WARN", QStringLiteral("peer=%1 refused=tls-handshake reason=%2")
                                             .arg(m_peer, QString::fromStdString(ec.message())));
            closeNow();
            return;
        }
        awaitRequest(true);
    }

    void awaitRequest(bool first)
    {
        if (m_stopping) {
            closeNow();
            return;
        }
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_core.cfg.maxHeaderBytes));
        m_parser->body_limit(std::uint64_t(m_core.cfg.maxBodyBytes));
        if (m_buffer.size() == 0 && m_buffer.capacity() > 65536)
            m_buffer.shrink_to_fit();
        if (m_buffer.size() > 0) { // the client sent its next request right behind the last one
            readHeader(first);
            return;
        }
        m_state = State::Idle;
        if (!first)
            lowest().expires_after(std::chrono::seconds(m_core.cfg.idleTimeoutSeconds));
        m_stream.async_read_some(m_buffer.prepare(4096), [self = self(), first](const beast::error_code &ec, size_t n) {
            self->onFirstBytes(ec, n, first);
        });
    }

    void onFirstBytes(const beast::error_code &ec, size_t n, bool first)
    {
        if (m_state == State::Closed)
            return;
        if (ec) {
            if (ec == beast::error::timeout)
                m_core.closed(m_peer, first ? "header-timeout" : "idle-timeout");
            closeNow(); // else the client went away
            return;
        }
        m_buffer.commit(n);
        readHeader(first);
    }

    void readHeader(bool first)
    {
        m_state = State::Header;
        // From the first byte of the request to the end of its head; the first request of a
        // connection keeps the deadline it got when it was accepted.
        if (!first)
            lowest().expires_after(std::chrono::seconds(m_core.cfg.headerTimeoutSeconds));
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = self()](const beast::error_code &ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(const beast::error_code &ec)
    {
        if (m_state == State::Closed)
            return;
        if (ec) {
            if (ec == beast::error::timeout) {
                m_core.closed(m_peer, "header-timeout");
                closeNow();
            } else if (ec == http::error::header_limit) {
                refuse(431, "header-too-large", QStringLiteral("请求头过大"));
            } else if (ec == http::error::body_limit) { // the parser holds Content-Length to the bound
                refuse(413, "body-too-large", QStringLiteral("请求内容过大（最多 %1 MiB）").arg(m_core.cfg.maxBodyBytes / (1024 * 1024)));
            } else if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof
                       || ec == net::error::connection_reset || ec == net::error::operation_aborted
                       || ec == ssl::error::stream_truncated) {
                closeNow(); // the client went away
            } else {
                m_core.log.write("WARN", QStringLiteral("peer=%1 refused=400 reason=bad-request (%2)")
                                             .arg(m_peer, QString::fromStdString(ec.message())));
                writeRefusal(400, QStringLiteral("请求格式错误"));
            }
            return;
        }
        const auto &req = m_parser->get();
        m_version = req.version();
        m_keepAlive = req.keep_alive();
        const size_t fields = size_t(std::distance(req.begin(), req.end()));
        if (fields > size_t(m_core.cfg.maxHeaderFields)) {
            refuse(431, "too-many-header-fields", QStringLiteral("请求头字段过多"));
            return;
        }
        const beast::string_view target = req.target();
        if (target.size() > kMaxTarget) {
            refuse(414, "target-too-long", QStringLiteral("请求地址过长"));
            return;
        }
        // A body without a length cannot be bounded before it is read; our clients send one.
        if (m_parser->chunked() || req.find(http::field::transfer_encoding) != req.end()) {
            refuse(411, "no-content-length", QStringLiteral("请求须注明长度（Content-Length），不接受分块传输"));
            return;
        }
        const auto length = m_parser->content_length();
        if (length && *length > std::uint64_t(m_core.cfg.maxBodyBytes)) {
            refuse(413, "body-too-large", QStringLiteral("请求内容过大（最多 %1 MiB）").arg(m_core.cfg.maxBodyBytes / (1024 * 1024)));
            return;
        }
        const beast::string_view path = target.substr(0, std::min(target.find('?'), target.size()));
        const http::verb method = req.method();
        struct Path {
            const char *path;
            http::verb verb;
            Route route;
        };
        static const Path paths[] = {{"/api/login", http::verb::post, Route::Login},
                                     {"/api/refresh", http::verb::post, Route::Refresh},
                                     {"/api/call", http::verb::post, Route::Call},
                                     {"/api/logout", http::verb::post, Route::Logout},
                                     {"/api/ping", http::verb::get, Route::Ping},
                                     {"/healthz", http::verb::get, Route::Healthz},
                                     {"/metrics", http::verb::get, Route::Metrics}};
        const Path *found = nullptr;
        for (const Path &p : paths) {
            if (path == p.path)
                found = &p;
        }
        if (!found) {
            refuse(404, "unknown-path", QStringLiteral("不支持的请求"));
            return;
        }
        if (method != found->verb) {
            m_allow = found->verb == http::verb::get ? "GET" : "POST";
            refuse(405, "method-not-allowed", QStringLiteral("请求方法不支持（HTTP 405）"));
            return;
        }
        m_route = found->route;
        if (m_parser->is_done()) {
            onBody({});
            return;
        }
        m_state = State::Body;
        lowest().expires_after(std::chrono::seconds(m_core.cfg.bodyTimeoutSeconds));
        http::async_read(m_stream, m_buffer, *m_parser, [self = self()](const beast::error_code &e, size_t) { self->onBody(e); });
    }

    void onBody(const beast::error_code &ec)
    {
        if (m_state == State::Closed)
            return;
        if (ec) {
            if (ec == beast::error::timeout)
                m_core.closed(m_peer, "body-timeout");
            else if (ec == http::error::body_limit)
                m_core.refused(m_peer, 413, "body-too-large");
            else if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof)
                m_core.closed(m_peer, "body-incomplete");
            closeNow();
            return;
        }
        auto msg = m_parser->release();
        m_parser.reset();
        lowest().expires_never(); // the worker's time is not the client's
        m_state = State::Processing;
        auto req = std::make_shared<Request>();
        req->path = std::string(msg.target().data(), msg.target().size());
        req->peer = m_peer;
        const auto auth = msg.find(http::field::authorization);
        if (auth != msg.end())
            req->authorization = std::string(auth->value().data(), auth->value().size());
        req->body = std::move(msg.body());
        m_core.dispatch(shared_from_this(), m_route, std::move(req));
    }

    // A refusal before the request was read whole: what is left of it is never taken for a
    // next request.
    void refuse(int status, const char *reason, const QString &error)
    {
        m_core.refused(m_peer, status, reason);
        writeRefusal(status, error);
    }
    void writeRefusal(int status, const QString &error)
    {
        Answer a = errorAnswer(status, error);
        a.close = true;
        write(std::move(a));
    }

    void write(Answer a)
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Writing;
        m_parser.reset();
        m_closeAfter = a.close || !m_keepAlive || m_stopping;
        m_answer = std::move(a.body);
        m_res.emplace();
        m_res->version(m_version ? m_version : 11);
        m_res->result(http::status(a.status));
        m_res->set(http::field::content_type, a.contentType ? a.contentType : "application/json; charset=utf-8");
        m_res->set(http::field::cache_control, "no-store");
        if (a.allow)
            m_res->set(http::field::allow, a.allow);
        else if (m_allow)
            m_res->set(http::field::allow, m_allow);
        m_allow = nullptr;
        m_res->body() = http::span_body<const char>::value_type(m_answer.constData(), size_t(m_answer.size()));
        m_res->keep_alive(!m_closeAfter);
        m_res->prepare_payload();
        lowest().expires_after(std::chrono::seconds(m_core.cfg.writeTimeoutSeconds));
        http::async_write(m_stream, *m_res, [self = self()](const beast::error_code &ec, size_t) { self->onWrite(ec); });
    }

    void onWrite(const beast::error_code &ec)
    {
        if (m_state == State::Closed)
            return;
        m_res.reset();
        const bool large = size_t(m_answer.size()) >= kLargeBuffer;
        m_answer = QByteArray();
        if (large)
            m_core.noteLargeFree();
        if (ec) {
            if (ec == beast::error::timeout)
                m_core.closed(m_peer, "write-timeout");
            closeNow();
            return;
        }
        if (m_closeAfter) {
            linger();
            return;
        }
        awaitRequest(false);
    }

    // Ends the connection after a final answer: the sending side first, then what the client
    // still sends is read and dropped for a moment, so that closing with unread input does not
    // reset the connection before the client has read the answer.
    void linger()
    {
        m_state = State::Closing;
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_buffer.clear();
        lowest().expires_after(kLingerTime);
        drain();
    }
    void drain()
    {
        lowest().async_read_some(m_buffer.prepare(16384), [self = self()](const beast::error_code &ec, size_t n) {
            if (self->m_state == State::Closed)
                return;
            self->m_drained += n;
            self->m_buffer.clear();
            if (ec || self->m_drained > kLingerBytes)
                self->closeNow();
            else
                self->drain();
        });
    }

    void closeNow()
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Closed;
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    ServerCore &m_core;
    const std::string m_address;
    const QString m_peer;
    Stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::span_body<const char>>> m_res;
    QByteArray m_answer;
    State m_state = State::Idle;
    Route m_route = Route::Ping;
    unsigned m_version = 11;
    bool m_keepAlive = true;
    bool m_closeAfter = false;
    bool m_stopping = false;
    const char *m_allow = nullptr;
    size_t m_drained = 0;
};

void ServerCore::doAccept()
{
    acceptor->async_accept(net::make_strand(ioc), net::bind_executor(acceptStrand, [this](const beast::error_code &ec, tcp::socket s) {
                               onAccept(ec, std::move(s));
                           }));
}

void ServerCore::onAccept(const beast::error_code &ec, tcp::socket socket)
{
    if (!acceptor->is_open())
        return;
    if (ec) {
        if (ec == net::error::operation_aborted)
            return;
        // Out of file descriptors: wait a moment instead of spinning on the same error.
        log.write("ERROR", QStringLiteral("accept failed: %1").arg(QString::fromStdString(ec.message())));
        acceptRetryTimer.expires_after(std::chrono::milliseconds(100));
        acceptRetryTimer.async_wait([this](const beast::error_code &e) {
            if (!e && acceptor->is_open())
                doAccept();
        });
        return;
    }
    beast::error_code e;
    const tcp::endpoint remote = socket.remote_endpoint(e);
    if (e) {
        doAccept();
        return;
    }
    std::string address = remote.address().to_string();
    socket.set_option(tcp::no_delay(true), e);
    std::shared_ptr<ConnectionBase> conn;
    {
        std::lock_guard<std::mutex> lock(connMutex);
        int &n = perAddress[address];
        if (stopping || connections.size() >= size_t(cfg.maxConnections) || n >= cfg.maxConnectionsPerAddress) {
            if (n == 0)
                perAddress.erase(address);
            conn.reset();
        } else {
            ++n;
            if (tls)
                conn = std::make_shared<Connection<true>>(*this, address, std::move(socket), *tls);
            else
                conn = std::make_shared<Connection<false>>(*this, address, std::move(socket));
            connections.emplace(conn.get(), conn);
        }
    }
    if (!conn) {
        socket.close(e);
        if (!stopping) {
            ++overLimit;
            overLimitLast = address;
            reportOverLimit();
        }
    } else if (tls) {
        std::static_pointer_cast<Connection<true>>(conn)->start();
    } else {
        std::static_pointer_cast<Connection<false>>(conn)->start();
    }
    doAccept();
}

// The first refusal of an interval is logged at once, the others counted into one line at
// its end: a flood of connections must not become a flood of log lines.
void ServerCore::reportOverLimit()
{
    if (reportArmed)
        return;
    reportArmed = true;
    log.write("WARN", QStringLiteral("peer=%1 refused=connection-limit (max_connections=%2, max_connections_per_address=%3); "
                                     "further refusals are counted for %4 s")
                          .arg(QString::fromStdString(overLimitLast))
                          .arg(cfg.maxConnections)
                          .arg(cfg.maxConnectionsPerAddress)
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(kReportInterval).count()));
    overLimit = 0;
    reportTimer.expires_after(kReportInterval);
    reportTimer.async_wait([this](const beast::error_code &ec) {
        reportArmed = false;
        if (ec || overLimit == 0)
            return;
        log.write("WARN", QStringLiteral("refused=connection-limit count=%1 last-peer=%2")
                              .arg(overLimit)
                              .arg(QString::fromStdString(overLimitLast)));
        overLimit = 0;
        if (!stopping) {
            reportArmed = true;
            reportTimer.expires_after(kReportInterval);
            reportTimer.async_wait([this](const beast::error_code &e) {
                reportArmed = false;
                if (!e && overLimit > 0)
                    reportOverLimit();
            });
        }
    });
}

void ServerCore::beginStop()
{
    net::post(acceptStrand, [this] {
        beast::error_code ignored;
        if (acceptor)
            acceptor->close(ignored);
        reportTimer.cancel();
        acceptRetryTimer.cancel();
    });
    std::vector<std::shared_ptr<ConnectionBase>> open;
    {
        std::lock_guard<std::mutex> lock(connMutex);
        for (auto &entry : connections) {
            if (auto c = entry.second.lock())
                open.push_back(std::move(c));
        }
    }
    for (auto &c : open)
        c->stopServing();
}

void ServerCore::dispatch(const std::shared_ptr<ConnectionBase> &conn, Route route, std::shared_ptr<Request> req)
{
    if (route == Route::Ping) {
        conn->respond(jsonAnswer(200, QJsonObject{{QStringLiteral("rc"), 0},
                                                  {QStringLiteral("error"), QString()},
                                                  {QStringLiteral("server"), QStringLiteral("qzserverd")}}));
        return;
    }
    if (route == Route::Healthz) {
        checkHealth(conn);
        return;
    }
    if (route == Route::Metrics) {
        conn->respond(metricsAnswer(*req));
        return;
    }
    // Before any database access or hashing: a client guessing passwords from one address
    // costs next to nothing.
    if (route == Route::Login && !limiter.take(req->peer.toStdString())) {
        metrics.login(ServerMetrics::LoginRateLimited);
        log.write("WARN", QStringLiteral("peer=%1 login refused=rate-limited").arg(req->peer));
        conn->respond(errorAnswer(429, QStringLiteral("登录尝试过于频繁，请稍后再试")));
        return;
    }
    // The work keeps the I/O threads running until its answer has been handed back.
    auto guard = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(ioc.get_executor());
    const bool queued = pool->tryPost([this, conn, route, req, guard] { runJob(conn, route, req, guard); });
    if (!queued) {
        refused(req->peer, 503, "busy");
        conn->respond(errorAnswer(503, QStringLiteral("服务器繁忙，请稍后重试")));
    }
}

void ServerCore::runJob(const std::shared_ptr<ConnectionBase> &conn, Route route, const std::shared_ptr<Request> &req,
                        const Guard &guard)
{
    if (route == Route::Login) {
        loginJob(conn, req, guard);
        return;
    }
    Answer a;
    try {
        switch (route) {
        case Route::Refresh:
            a = handleRefresh(*req);
            break;
        case Route::Call:
            a = handleCall(*req);
            break;
        case Route::Logout:
            a = handleLogout(*req);
            break;
        default:
            a = errorAnswer(404, QStringLiteral("不支持的请求"));
            break;
        }
    } catch (...) {
        log.write("ERROR", QStringLiteral("peer=%1 path=%2 fault in handler").arg(req->peer, QString::fromStdString(req->path)));
        a = errorAnswer(500, QStringLiteral("服务器内部错误"));
    }
    if (req->body.size() >= kLargeBuffer) {
        std::string().swap(req->body);
        noteLargeFree();
    }
    conn->respond(std::move(a));
}

void ServerCore::loginJob(const std::shared_ptr<ConnectionBase> &conn, const std::shared_ptr<Request> &req, const Guard &guard)
{
    QJsonObject body;
    const QJsonValue user = parseBody(*req, &body) ? body.value(QStringLiteral("user")) : QJsonValue();
    const QJsonValue password = body.value(QStringLiteral("password"));
    const double uid = user.toDouble(-1);
    if (!user.isDouble() || !(uid >= 0 && uid <= double(std::numeric_limits<int>::max())) || uid != double(int(uid))
        || !password.isString()) {
        log.write("WARN", QStringLiteral("peer=%1 login refused=bad-request").arg(req->peer));
        conn->respond(errorAnswer(400, QStringLiteral("登录请求格式错误")));
        return;
    }
    const int userId = int(uid);
    auto attempt = [this, conn, req, guard, userId, pw = password.toString()] {
        Answer a;
        try {
            a = loginAttempt(*req, userId, pw);
        } catch (...) {
            log.write("ERROR", QStringLiteral("peer=%1 user=%2 login: fault in handler").arg(req->peer).arg(userId));
            a = errorAnswer(500, QStringLiteral("服务器内部错误"));
        }
        conn->respond(std::move(a));
    };
    switch (loginGate.enter(userId, attempt)) {
    case LoginGate::Enter::Parked:
        return; // the attempt under way runs it when it is done
    case LoginGate::Enter::Full:
        refused(req->peer, 503, "busy-login");
        conn->respond(errorAnswer(503, QStringLiteral("服务器繁忙，请稍后重试")));
        return;
    case LoginGate::Enter::Go:
        break;
    }
    // This worker runs the user's waiting attempts one after the other; other users' log-ins
    // and calls go on in the other workers.
    std::function<void()> next = attempt;
    while (next) {
        next();
        next = loginGate.leave(userId);
    }
}

void ServerCore::checkHealth(const std::shared_ptr<ConnectionBase> &conn)
{
    // Whichever comes first answers: the query, or the deadline of one second.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [conn, answered](bool up) {
        if (answered->exchange(true))
            return;
        Answer a = jsonAnswer(up ? 200 : 503, QJsonObject{{QStringLiteral("status"), up ? QStringLiteral("ok") : QStringLiteral("unavailable")}});
        conn->respond(std::move(a));
    };
    auto deadline = std::make_shared<net::steady_timer>(ioc, std::chrono::seconds(1));
    // The handler holds its timer until it has run.
    deadline->async_wait([answer, deadline](const beast::error_code &) { answer(false); });
    auto guard = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(ioc.get_executor());
    const bool queued = healthPool->tryPost([this, answer, guard] {
        QString error;
        BusinessServer *db = workerDb(&error);
        const bool up = db && db->healthCheck(&error);
        if (lastHealth.exchange(up ? 1 : 0) != (up ? 1 : 0)) {
            if (up)
                log.write("INFO", QStringLiteral("health: database answers"));
            else
                log.write("ERROR", QStringLiteral("health: database does not answer: %1").arg(error));
        }
        answer(up);
    });
    if (!queued)
        answer(false); // checks already waiting on a database that does not answer
}

Answer ServerCore::metricsAnswer(const Request &req)
{
    bool allowed = cfg.metricsAllowLoopback && isLoopbackPeer(req.peer);
    if (!allowed && !metricsToken.isEmpty()) {
        const QByteArray given = bearerToken(req).toUtf8();
        allowed = given.size() == metricsToken.size()
                  && CRYPTO_memcmp(given.constData(), metricsToken.constData(), size_t(given.size())) == 0;
    }
    if (!allowed) {
        refused(req.peer, 403, "metrics");
        return errorAnswer(403, QStringLiteral("无权读取监控指标"));
    }
    ServerMetrics::Gauges g;
    g.sessionsOpen = metrics.sessions.count(QDateTime::currentSecsSinceEpoch());
    {
        std::lock_guard<std::mutex> lock(connMutex);
        g.httpConnections = connections.size();
    }
    g.workers = cfg.threads;
    g.workersBusy = pool ? pool->busy() : 0;
    g.queued = pool ? pool->queued() : 0;
    Answer a;
    a.body = metrics.render(g);
    a.contentType = "text/plain; version=0.0.4; charset=utf-8";
    return a;
}

BusinessServer *ServerCore::workerDb(QString *error)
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
            log.write("ERROR", QStringLiteral("database %1 could not be opened in a worker: %2").arg(db->displayName(), err));
            return nullptr;
        }
        t_worker->db = std::move(db);
    }
    return t_worker->db.get();
}

Answer ServerCore::tokenAnswer(int userId, const QString &userName, qint64 authTime)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 expires = std::min(now + qint64(cfg.sessionMinutes) * 60, authTime + qint64(cfg.sessionMaxHours) * 3600);
    metrics.sessions.issued(userId, authTime, expires, now);
    QJsonObject o{{QStringLiteral("rc"), userId},
                  {QStringLiteral("error"), QString()},
                  {QStringLiteral("token"), tokens.issue(userId, authTime, expires)},
                  {QStringLiteral("expires"), expires},
                  {QStringLiteral("expiresIn"), expires - now}};
    if (!userName.isNull())
        o.insert(QStringLiteral("userName"), userName);
    return jsonAnswer(200, o);
}

// The user a request's token names, or 0 with the refusal in *refusal.
int ServerCore::authenticate(const Request &req, SessionTokens::Claims *claims, QString *why, Answer *refusal)
{
    const QString token = bearerToken(req);
    if (token.isEmpty()) {
        *why = QStringLiteral("no-token");
        *refusal = errorAnswer(401, QStringLiteral("未登录或会话无效，请重新登录"));
        return 0;
    }
    switch (tokens.verify(token, QDateTime::currentSecsSinceEpoch(), claims)) {
    case SessionTokens::Check::Valid:
        return claims->userId;
    case SessionTokens::Check::Expired:
        *why = QStringLiteral("token-expired");
        *refusal = errorAnswer(401, QStringLiteral("会话已过期，请重新登录"));
        return 0;
    case SessionTokens::Check::BadSignature:
        *why = QStringLiteral("token-bad-signature");
        break;
    case SessionTokens::Check::Malformed:
        *why = QStringLiteral("token-malformed");
        break;
    }
    *refusal = errorAnswer(401, QStringLiteral("会话无效，请重新登录"));
    return 0;
}

Answer ServerCore::loginAttempt(const Request &req, int userId, const QString &password)
{
    QElapsedTimer timer;
    timer.start();
    const QString &peer = req.peer;
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    // The failures are counted in the database, so every instance on it makes the user wait alike.
    QString dbError;
    const qint64 waitMs = db->beginLoginAttempt(userId, cfg.loginDelayMs, &dbError);
    if (waitMs < 0) {
        metrics.login(ServerMetrics::LoginUnavailable);
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 login refused=database").arg(peer).arg(userId));
        return errorAnswer(503, QStringLiteral("数据库暂时无法连接，请稍后重试"));
    }
    if (waitMs > 0) {
        metrics.login(ServerMetrics::LoginThrottled);
        log.write("WARN", QStringLiteral("peer=%1 user=%2 login refused=throttled").arg(peer).arg(userId));
        return errorAnswer(429, QStringLiteral("登录失败次数过多，请 %1 秒后再试").arg((waitMs + 999) / 1000));
    }
    const LoginResult r = db->login(userId, password);
    if (r.unavailable) {
        // Nothing was checked, so nothing counts.
        metrics.login(ServerMetrics::LoginUnavailable);
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 login refused=database ms=%3").arg(peer).arg(userId).arg(timer.elapsed()));
        return errorAnswer(503, QStringLiteral("数据库暂时无法连接，请稍后重试"));
    }
    const bool counted = r.rc >= 0 ? db->clearFailedLogins(userId, &dbError)
                                   : db->recordFailedLogin(userId, cfg.loginDelayMs, cfg.loginMaxDelayMs, &dbError) >= 0;
    if (!counted)
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 login: failure count not stored").arg(peer).arg(userId));
    log.write(r.rc >= 0 ? "INFO" : "WARN",
              QStringLiteral("peer=%1 user=%2 login rc=%3 ms=%4").arg(peer).arg(userId).arg(r.rc).arg(timer.elapsed()));
    metrics.login(r.rc >= 0 ? ServerMetrics::LoginOk : ServerMetrics::LoginFailed);
    if (r.rc < 0)
        return errorAnswer(401, r.error.isEmpty() ? QStringLiteral("用户名或密码错误") : r.error, r.rc);
    // Sessions begun before sessionsFrom are ended (a password change, a disabled user): a new
    // one must not look older than that line, even on a clock a little behind.
    const qint64 authTime = std::max(QDateTime::currentSecsSinceEpoch(), r.sessionsFrom);
    return tokenAnswer(r.rc, r.userName, authTime);
}

Answer ServerCore::handleRefresh(const Request &req)
{
    const QString &peer = req.peer;
    SessionTokens::Claims claims;
    QString why;
    Answer refusal;
    const int userId = authenticate(req, &claims, &why, &refusal);
    if (!why.isEmpty()) {
        log.write("WARN", QStringLiteral("peer=%1 refresh refused=%2").arg(peer, why));
        return refusal;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now >= claims.authTime + qint64(cfg.sessionMaxHours) * 3600) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 refresh refused=session-too-old").arg(peer).arg(userId));
        return errorAnswer(401, QStringLiteral("会话已过期，请重新登录"));
    }
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    const int state = db->checkSession(userId, SessionRef{claims.authTime, claims.nonce}, &error);
    if (state < 0) {
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 refresh refused=database").arg(peer).arg(userId));
        return errorAnswer(503, QStringLiteral("数据库暂时无法连接，请稍后重试"));
    }
    if (state == 0) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 refresh refused=session-ended").arg(peer).arg(userId));
        return errorAnswer(401, error.isEmpty() ? QStringLiteral("会话已结束，请重新登录") : error);
    }
    log.write("INFO", QStringLiteral("peer=%1 user=%2 refresh").arg(peer).arg(userId));
    return tokenAnswer(userId, QString(), claims.authTime);
}

Answer ServerCore::handleCall(const Request &req)
{
    QElapsedTimer timer;
    timer.start();
    const QString &peer = req.peer;
    SessionTokens::Claims claims;
    QString why;
    Answer refusal;
    const int userId = authenticate(req, &claims, &why, &refusal);
    if (!why.isEmpty()) {
        log.write("WARN", QStringLiteral("peer=%1 call refused=%2").arg(peer, why));
        return refusal;
    }
    QJsonObject body;
    static const QRegularExpression methodName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    const QJsonValue method = parseBody(req, &body) ? body.value(QStringLiteral("method")) : QJsonValue();
    const QJsonValue param = body.value(QStringLiteral("param"));
    if (!method.isString() || !methodName.match(method.toString()).hasMatch()
        || !(param.isString() || param.isUndefined() || param.isNull())) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 call refused=bad-request").arg(peer).arg(userId));
        return errorAnswer(400, QStringLiteral("请求格式错误"));
    }
    const QString methodText = method.toString();
    QString paramText = param.toString();
    body = QJsonObject();
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    QByteArray result;
    const SessionRef session{claims.authTime, claims.nonce};
    const int rc = db->callUtf8(userId, methodText, paramText, &result, &error, &session);
    paramText.clear();
    metrics.call(methodText, rc, timer.nsecsElapsed() / 1000);
    log.write("INFO", QStringLiteral("peer=%1 user=%2 method=%3 rc=%4 ms=%5")
                          .arg(peer)
                          .arg(userId)
                          .arg(methodText)
                          .arg(rc)
                          .arg(timer.elapsed()));
    if (rc == BusinessServer::SessionEnded)
        return errorAnswer(401, error.isEmpty() ? QStringLiteral("会话已结束，请重新登录") : error, rc);
    // The result's UTF-8 goes into the body as it is, escaped once: through a JSON object a long
    // list was converted to UTF-16 and back and copied several times.
    Answer a = jsonAnswer(200, QJsonObject{{QStringLiteral("rc"), rc}, {QStringLiteral("error"), rc < 0 ? error : QString()}});
    const bool large = size_t(result.size()) >= kLargeBuffer;
    // Its keys are in order and "result" comes last: the object's closing brace gives way to it.
    if (a.body.endsWith('}'))
        a.body.chop(1);
    a.body += ",\"result\":\"";
    if (rc >= 0)
        appendJsonText(a.body, result);
    a.body += "\"}";
    result = QByteArray();
    if (large)
        noteLargeFree();
    return a;
}

Answer ServerCore::handleLogout(const Request &req)
{
    const QString &peer = req.peer;
    SessionTokens::Claims claims;
    QString why;
    Answer refusal;
    const int userId = authenticate(req, &claims, &why, &refusal);
    if (!why.isEmpty()) {
        log.write("WARN", QStringLiteral("peer=%1 logout refused=%2").arg(peer, why));
        return refusal;
    }
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    if (!db->endSession(userId, SessionRef{claims.authTime, claims.nonce}, claims.expires, &error)) {
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 logout refused=database").arg(peer).arg(userId));
        return errorAnswer(503, error.isEmpty() ? QStringLiteral("数据库暂时无法连接，请稍后重试") : error);
    }
    metrics.sessions.ended(userId, claims.authTime);
    log.write("INFO", QStringLiteral("peer=%1 user=%2 logout").arg(peer).arg(userId));
    return jsonAnswer(200, QJsonObject{{QStringLiteral("rc"), 0}, {QStringLiteral("error"), QString()}});
}

} // namespace

struct AppServer::Private : ServerCore {
    using ServerCore::ServerCore;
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
        d->databaseShown = db.displayName();
        db.close();
    }
    if (cfg.tls()) {
        for (const QString &f : {cfg.certFile, cfg.keyFile}) {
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
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1
            || SSL_CTX_use_certificate_chain_file(ctx, certPath.constData()) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, keyPath.constData(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(ctx) != 1) {
            *error = QStringLiteral("证书 %1 或私钥 %2 无法使用：%3").arg(cfg.certFile, cfg.keyFile, openSslError());
            d->tls.reset();
            return false;
        }
        SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        // Thousands of idle connections must not each hold OpenSSL's read and write buffers.
        SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
        struct stat st {};
        if (::stat(keyPath.constData(), &st) == 0 && (st.st_mode & S_IROTH))
            d->log.write("WARN", QStringLiteral("private key %1 is readable by every user; chmod 600 it").arg(cfg.keyFile));
        qint64 secondsLeft = 0;
        QString notAfter;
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
    const auto endpoints = resolver.resolve(cfg.listenHost.toStdString(), std::to_string(cfg.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) {
        *error = QStringLiteral("无法监听 %1:%2（地址无效）").arg(cfg.listenHost).arg(cfg.port);
        return false;
    }
    bool inUse = false;
    for (const auto &entry : endpoints) {
        auto acceptor = std::make_unique<tcp::acceptor>(d->acceptStrand);
        beast::error_code e;
        acceptor->open(entry.endpoint().protocol(), e);
        if (!e)
            acceptor->set_option(net::socket_base::reuse_address(true), e);
        if (!e)
            acceptor->bind(entry.endpoint(), e);
        if (!e)
            acceptor->listen(net::socket_base::max_listen_connections, e);
        if (!e) {
            d->port = acceptor->local_endpoint().port();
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

bool AppServer::run()
{
    if (!d->acceptor)
        return false;
    d->running = true;
    if (!d->stopping) {
        net::post(d->acceptStrand, [this] {
            if (!d->stopping)
                d->doAccept();
        });
        // A fault in one connection's handler must not end the server for everyone else.
        auto serve = [this] {
            for (;;) {
                try {
                    d->ioc.run();
                    return;
                } catch (const std::exception &e) {
                    d->log.write("ERROR", QStringLiteral("fault in an I/O handler: %1").arg(QString::fromLocal8Bit(e.what())));
                } catch (...) {
                    d->log.write("ERROR", QStringLiteral("fault in an I/O handler"));
                }
            }
        };
        std::vector<std::thread> io;
        for (int i = 1; i < d->cfg.ioThreads; ++i)
            io.emplace_back(serve);
        serve();
        for (auto &t : io)
            t.join();
    }
    d->pool->shutdown();
    d->healthPool->shutdown();
    d->log.write("INFO", QStringLiteral("stopped"));
    return true;
}

void AppServer::stop()
{
    if (d->stopping.exchange(true))
        return;
    d->log.write("INFO", QStringLiteral("stopping: finishing the calls under way"));
    d->beginStop();
}

} // namespace qz
