// SPDX-License-Identifier: MIT
#pragma once
// qzserverd's HTTP side: the requests as read, the answers as written, and the core that
// accepts connections, hands requests to the workers and runs the handlers.
#include "AppServer.h"
#include "BusinessServer.h"
#include "internal/ServerLog.h"
#include "internal/ServerMetrics.h"
#include "internal/WorkQueues.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qz::serverd {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// An answer as it goes on the wire: the status and the body (JSON unless contentType says).
struct Answer {
    int status = 200;
    QByteArray body;
    bool close = false;            // the connection ends after it
    const char *allow = nullptr;   // methods of the path, for a 405
    const char *contentType = nullptr; // default: JSON
    std::optional<int> rc;         // the rowset form: the method's rc in the header X-QZ-RC
};

// The call's answer as the rowset XML itself, for clients that ask for it with Accept.
inline constexpr char kRowsetType[] = "application/vnd.qz.rowset+xml";
// Whether an Accept header names kRowsetType among its media ranges (parameters aside, a
// q of 0 refusing it); one pass over the header, which the head's limit bounds.
bool AcceptsRowset(std::string_view accept);

Answer jsonAnswer(int status, const QJsonObject &o);
Answer errorAnswer(int status, const QString &error, int rc = -1);

// A request read whole, as a worker takes it.
struct Request {
    std::string path;
    std::string authorization;
    std::string body;
    QString peer;
    bool background = false; // marked as no sign of the user's presence (X-QZ-Background: 1)
    bool rowset = false;     // the call's answer wanted as rowset XML (Accept: kRowsetType)
};

// What a request asks for, once its head has been read.
enum class Route { Login, Refresh, Call, Logout, Password, TotpBegin, TotpConfirm, Ping, Healthz, Metrics };

constexpr size_t kMaxTarget = 2048;
constexpr size_t kLargeBuffer = 1024 * 1024; // freeing one of these may leave the heap grown
constexpr size_t kSendBuffer = 1024 * 1024;  // a connection's socket send buffer
constexpr qsizetype kKeptAnswer = 2 * 1024 * 1024; // the largest answer buffer kept for the next call
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1024 * 1024;
constexpr auto kReportInterval = std::chrono::seconds(10);

// Buffers of written answers, kept for the next calls' answers: glibc maps every block over
// 128 KiB anew (qzserverd fixes the threshold there so that large lists hand their memory back),
// so a list's answer would fault in fresh pages and unmap them on every call. At most one
// buffer per worker and kKeptAnswer each: what a burst of larger answers takes still goes back.
class AnswerBuffers {
public:
    explicit AnswerBuffers(size_t most) : m_most(most) {}
    // An empty array, with room when one was kept.
    QByteArray take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.empty())
            return QByteArray();
        QByteArray b = std::move(m_kept.back());
        m_kept.pop_back();
        return b;
    }
    // An answer that has been written; kept or freed.
    void give(QByteArray &&b)
    {
        if (b.capacity() < (1 << 16) || b.capacity() > kKeptAnswer || !b.isDetached()) {
            b = QByteArray();
            return;
        }
        b.truncate(0);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.size() < m_most)
            m_kept.push_back(std::move(b));
    }

private:
    std::mutex m_mutex;
    std::vector<QByteArray> m_kept;
    const size_t m_most;
};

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
        : cfg(c), tokens(secret), limiter(c.loginAttemptsPerMinute),
          failedIds(c.loginFailedIdsPerAddress, std::chrono::minutes(30)), answerBuffers(size_t(c.threads)), acceptStrand(net::make_strand(ioc)),
          reportTimer(acceptStrand), acceptRetryTimer(acceptStrand), auditTimer(acceptStrand), trimStrand(net::make_strand(ioc)), trimTimer(trimStrand)
    {
    }

    AppServerConfig cfg;
    SessionTokens tokens;
    ServerLog log;
    int port = 0;
    QString databaseShown;
    QString listenUrl;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    // Each I/O thread runs a context of its own, this one the first thread's: accepting, the
    // timers and its share of the connections. A connection's handlers then all run on one
    // thread, and a write that completes at once (a TLS record taken by the socket) goes on
    // without waking another thread for its handler.
    net::io_context ioc{1};
    std::vector<std::unique_ptr<net::io_context>> moreIo; // the further threads', made by run()
    std::atomic<size_t> nextIo{0};
    net::io_context &connectionContext()
    {
        const size_t i = nextIo.fetch_add(1, std::memory_order_relaxed) % (moreIo.size() + 1);
        return i == 0 ? ioc : *moreIo[i - 1];
    }
    std::optional<ssl::context> tls;
    std::unique_ptr<WorkerPool> pool;
    // Health checks run apart from the business calls, on a connection of their own, so that
    // a queue of calls does not make a healthy database look down.
    std::unique_ptr<WorkerPool> healthPool;
    std::atomic<int> lastHealth{-1}; // 1 answered, 0 not; the log says when it changes
    ServerMetrics metrics;
    QByteArray metricsToken;
    LoginRateLimiter limiter;
    FailedIdsPerAddress failedIds;
    LoginGate loginGate;
    AnswerBuffers answerBuffers;

    net::strand<net::io_context::executor_type> acceptStrand;
    std::unique_ptr<tcp::acceptor> acceptor;
    net::steady_timer reportTimer;     // over-limit connections are reported once per interval
    net::steady_timer acceptRetryTimer;
    bool reportArmed = false;          // these three on acceptStrand
    quint64 overLimit = 0;
    std::string overLimitLast;
    net::steady_timer auditTimer;      // the audit trail's head logged once a day, on acceptStrand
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
    // The server's start or stop as a security event, and the audit trail's head in the log;
    // on a connection of its own (the workers are not running then).
    void auditServerEvent(const QString &type);
    void logAuditHead(BusinessServer &db);
    void armAuditTimer();
    Answer metricsAnswer(const Request &req);

    // A request read whole: answered here (ping, refusals before any work) or queued for a worker.
    void dispatch(const std::shared_ptr<ConnectionBase> &conn, Route route, std::shared_ptr<Request> req);

private:
    using Guard = std::shared_ptr<net::executor_work_guard<net::io_context::executor_type>>;
    void runJob(const std::shared_ptr<ConnectionBase> &conn, Route route, const std::shared_ptr<Request> &req,
                const Guard &guard);
    void loginJob(const std::shared_ptr<ConnectionBase> &conn, const std::shared_ptr<Request> &req, const Guard &guard);
    Answer loginAttempt(const Request &req, const LoginRequest &login, const QString &clientHost, const QString &osUser);
    Answer handlePassword(const Request &req);
    Answer handleTotpBegin(const Request &req);
    Answer handleTotpConfirm(const Request &req);
    Answer handleRefresh(const Request &req);
    Answer handleCall(const Request &req);
    Answer handleLogout(const Request &req);
    BusinessServer *workerDb(QString *error);
    // A token of the session (a new one when session is empty: a log-in).
    Answer tokenAnswer(int userId, const QString &userName, qint64 authTime, const QString &session = QString());
    bool authenticate(const Request &req, const char *what, SessionTokens::Claims *claims, Answer *refusal);
    bool checkToken(const Request &req, SessionTokens::Claims *claims, QString *why, Answer *refusal);
};

} // namespace qz::serverd
