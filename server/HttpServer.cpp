// SPDX-License-Identifier: MIT
// qzserverd's connections: each request read whole under its deadlines, handed to a worker,
// its answer written; the accepting of connections within their limits, and the stop.
#include "internal/HttpServer.h"

#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace qz::serverd {

namespace {

// One client connection: reads a request whole under its deadlines, hands it over, writes
// the answer, and waits for the next one. Everything runs on the connection's strand.
template <bool Tls>
class Connection final : public ConnectionBase {
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    // The usual round is Idle, Header, Body, Processing, Writing and back to Idle; Handshake comes
    // before it with TLS, and Closing precedes Closed when an answer is the last one. Idle is
    // skipped when bytes of the next request are already buffered, Body when the request has none.
    // Closed is final: completion handlers test for it first, because they still run after the
    // socket has been closed under them.
    enum class State { Handshake, Idle, Header, Body, Processing, Writing, Closing, Closed };

public:
    // StreamArgs carries the TLS context for the ssl stream and is empty for the plain one. The
    // initialisers build on each other, m_peer on m_address and the timer on the stream's
    // executor, so the members must stay declared in that order.
    template <class... StreamArgs>
    Connection(ServerCore &core, std::string address, tcp::socket &&socket, StreamArgs &&...args)
        : m_core(core), m_address(std::move(address)), m_peer(QString::fromStdString(m_address)),
          m_stream(std::move(socket), std::forward<StreamArgs>(args)...), m_writeTimer(m_stream.get_executor())
    {
    }
    // Runs when the last handler or job holding a shared pointer lets go, which can be well after
    // closeNow(). The pointer and the address are the keys under which onAccept() registered and
    // counted this connection.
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

    // May be called from a worker thread: the answer is moved into a handler on the connection's
    // strand, so write() does not race with the reads and timers there. The captured self keeps
    // the connection alive until then.
    void respond(Answer answer) override
    {
        net::post(m_stream.get_executor(), [self = self(), a = std::move(answer)]() mutable { self->write(std::move(a)); });
    }

    void stopServing() override
    {
        // Posted for the same reason as in respond(): m_state and m_stopping are looked at on the
        // strand. In the states left to run on, write() and awaitRequest() see m_stopping and end
        // the connection after the answer.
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
    // Needs a shared_ptr that already owns the object, so nothing that calls it may run in the
    // constructor; this is why start() is a separate step.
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
        // A parser serves one message, so each request gets a fresh one. Both limits must be set
        // before the first read, since the parser enforces them while it parses.
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_core.cfg.maxHeaderBytes));
        m_parser->body_limit(std::uint64_t(m_core.cfg.maxBodyBytes));
        // One large request would otherwise keep its memory for as long as the connection idles.
        // Shrinking waits until the buffer is empty and its capacity has passed 64 KiB, so small
        // requests do not reallocate each time.
        if (m_buffer.size() == 0 && m_buffer.capacity() > 65536)
            m_buffer.shrink_to_fit();
        // Waiting on the socket here could stall: the bytes have already arrived, and the client
        // may send nothing more until it is answered.
        if (m_buffer.size() > 0) { // the client sent its next request right behind the last one
            readHeader(first);
            return;
        }
        m_state = State::Idle;
        if (!first)
            lowest().expires_after(std::chrono::seconds(m_core.cfg.idleTimeoutSeconds));
        // A plain read for the first bytes, not yet a parse, separates the idle wait from the
        // header time: silence between requests ends under the idle deadline, a request once begun
        // falls under the header deadline. The flag first selects which of the two is reported.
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
        // Makes the n bytes readable in the buffer; without this the parser would miss the start
        // of the request.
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
        // Consumes what is in m_buffer before it reads from the socket, and stops at the end of
        // the head. Body bytes that came along stay in the buffer for the read in onHeader().
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = self()](const beast::error_code &ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(const beast::error_code &ec)
    {
        if (m_state == State::Closed)
            return;
        if (ec) {
            // A timeout gets no answer, just a log entry and the close; limits and malformed heads
            // are answered, because the stream can still carry a reply.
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
        // This reference, and the target and path views below, point into the parser. refuse()
        // ends in write(), which resets the parser, so each refusal must return at once without
        // touching them again.
        const auto &req = m_parser->get();
        // Version and keep-alive are copied out now because write() needs them after the parser is
        // gone.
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
        // Empty when the client sent no Content-Length, which here means a request without a body.
        // A body of exactly maxBodyBytes passes.
        const auto length = m_parser->content_length();
        if (length && *length > std::uint64_t(m_core.cfg.maxBodyBytes)) {
            refuse(413, "body-too-large", QStringLiteral("请求内容过大（最多 %1 MiB）").arg(m_core.cfg.maxBodyBytes / (1024 * 1024)));
            return;
        }
        // Cuts off the query: for "/metrics?x=1" find() gives 8 and the path is "/metrics".
        // Without a question mark find() gives npos, and min() falls back to the full length.
        const beast::string_view path = target.substr(0, std::min(target.find('?'), target.size()));
        const http::verb method = req.method();
        struct Path {
            const char *path;
            http::verb verb;
            Route route;
        };
        // Matched by the whole path, so "/api/login/" is not "/api/login". The verb is checked
        // after the path, which lets a known path with the wrong method get 405 and an unknown one
        // 404.
        static const Path paths[] = {{"/api/login", http::verb::post, Route::Login},
                                     {"/api/refresh", http::verb::post, Route::Refresh},
                                     {"/api/call", http::verb::post, Route::Call},
                                     {"/api/logout", http::verb::post, Route::Logout},
                                     {"/api/password", http::verb::post, Route::Password},
                                     {"/api/totp/begin", http::verb::post, Route::TotpBegin},
                                     {"/api/totp/confirm", http::verb::post, Route::TotpConfirm},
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
        // Monitors that probe with HEAD get the GET's status and headers without the body.
        const bool headable = found->route == Route::Healthz || found->route == Route::Metrics;
        m_head = headable && method == http::verb::head;
        if (method != found->verb && !m_head) {
            // Kept in a member because refuse() has no parameter for it; write() puts it into the
            // Allow header and clears it, so that it does not show up in a later answer.
            m_allow = headable ? "GET, HEAD" : found->verb == http::verb::get ? "GET" : "POST";
            refuse(405, "method-not-allowed", QStringLiteral("请求方法不支持（HTTP 405）"));
            return;
        }
        m_route = found->route;
        // True when there is no body to wait for, with Content-Length absent or zero. onBody() is
        // then called directly with an empty error code, and no body deadline is set.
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
            // A body that fails midway is logged or counted by its cause, but gets no answer: the
            // connection is closed in each case.
            if (ec == beast::error::timeout)
                m_core.closed(m_peer, "body-timeout");
            else if (ec == http::error::body_limit)
                m_core.refused(m_peer, 413, "body-too-large");
            else if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof)
                m_core.closed(m_peer, "body-incomplete");
            closeNow();
            return;
        }
        // Moves the message out of the parser. The message itself ends with this function, so
        // whatever the worker needs is copied or moved into the shared Request below.
        auto msg = m_parser->release();
        m_parser.reset();
        lowest().expires_never(); // the worker's time is not the client's
        m_state = State::Processing;
        auto req = std::make_shared<Request>();
        // The full target, query included; routing has already been settled in m_route.
        req->path = std::string(msg.target().data(), msg.target().size());
        req->peer = m_peer;
        const auto auth = msg.find(http::field::authorization);
        if (auth != msg.end())
            req->authorization = std::string(auth->value().data(), auth->value().size());
        const auto background = msg.find("X-QZ-Background");
        req->background = background != msg.end() && background->value() == "1";
        const auto accept = msg.find(http::field::accept);
        req->rowset = accept != msg.end() && AcceptsRowset(std::string_view(accept->value().data(), accept->value().size()));
        req->body = std::move(msg.body());
        // No read is started while the request is processed, so a connection has one request under
        // way at a time. The next step comes from outside, through respond().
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
        // Must be set: the unread rest of the refused request would otherwise be parsed as the
        // start of the next one.
        a.close = true;
        write(std::move(a));
    }

    void write(Answer a)
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Writing;
        m_parser.reset();
        // Any one of three ends the connection: the answer asks for it, the client did not want
        // keep-alive, or the server is stopping. onWrite() acts on this value, and the client is
        // told the same through keep_alive() below.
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
        if (a.rc)
            m_res->set("X-QZ-RC", std::to_string(*a.rc));
        // The body is a view into m_answer, not a copy. m_answer must stay unchanged until
        // onWrite(), which is why it is a member.
        m_res->body() = http::span_body<const char>::value_type(m_answer.constData(), size_t(m_answer.size()));
        m_res->keep_alive(!m_closeAfter);
        // Derives Content-Length from the body set above, so it belongs after that and before the
        // HEAD case empties it: a 12-byte health answer goes out to HEAD as Content-Length 12 with
        // no bytes following.
        m_res->prepare_payload();
        if (m_head) {
            // Content-Length stays that of the GET's body.
            m_res->body() = http::span_body<const char>::value_type();
            m_head = false;
        }
        // One deadline for the whole answer on a timer of its own: the stream's timer would be
        // armed and cancelled for each TLS record, and each cancel wakes another I/O thread.
        lowest().expires_never();
        m_writeTimer.expires_after(std::chrono::seconds(m_core.cfg.writeTimeoutSeconds));
        m_writeTimer.async_wait([self = self()](const beast::error_code &ec) {
            // A cancelled wait arrives with an error. The state test catches a wait that expired
            // just as the connection moved on, when cancelling came too late to give it one.
            if (ec || self->m_state != State::Writing)
                return;
            self->m_core.closed(self->m_peer, "write-timeout");
            self->closeNow();
        });
        http::async_write(m_stream, *m_res, [self = self()](const beast::error_code &ec, size_t) { self->onWrite(ec); });
    }

    void onWrite(const beast::error_code &ec)
    {
        if (m_state == State::Closed)
            return;
        m_writeTimer.cancel();
        // The response goes first, as it still views m_answer, whose buffer is handed back next.
        // The size is read before the move as well.
        m_res.reset();
        const bool large = size_t(m_answer.size()) >= kLargeBuffer;
        m_core.answerBuffers.give(std::move(m_answer));
        if (large)
            m_core.noteLargeFree();
        if (ec) {
            closeNow(); // the client went away, or the deadline closed it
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
        // Set once for the whole linger and not renewed by drain(), so a client that keeps
        // trickling bytes cannot extend it; kLingerBytes bounds a fast one.
        lowest().expires_after(kLingerTime);
        drain();
    }
    void drain()
    {
        // Reads below TLS, since the bytes are thrown away and need no decrypting. Clearing the
        // buffer after each round keeps it from growing with what the client sends.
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

    // Can be called from any state and more than once. The state is set before the timer and
    // socket are cancelled, so the handlers this wakes find Closed and do nothing.
    void closeNow()
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Closed;
        m_writeTimer.cancel();
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    ServerCore &m_core;
    const std::string m_address;
    const QString m_peer;
    // Declared before the timer, which is constructed from its executor.
    Stream m_stream;
    net::steady_timer m_writeTimer;
    // Lives across requests: after one has been parsed it may hold the beginning of the next,
    // which awaitRequest() looks for.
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
    bool m_head = false;
    size_t m_drained = 0;
};

} // namespace

void ServerCore::doAccept()
{
    // Each accepted socket gets a strand of its own, while the completion runs on acceptStrand,
    // which beginStop() also uses to close the acceptor. One accept is outstanding at a time;
    // onAccept() starts the next.
    acceptor->async_accept(net::make_strand(connectionContext()), net::bind_executor(acceptStrand, [this](const beast::error_code &ec, tcp::socket s) {
                               onAccept(ec, std::move(s));
                           }));
}

void ServerCore::onAccept(const beast::error_code &ec, tcp::socket socket)
{
    // beginStop() may have closed the acceptor while this completion was already queued; returning
    // here ends the accept loop.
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
    // Fails when the client has already gone. That socket is dropped and the loop goes on, as a
    // return without doAccept() would end accepting.
    const tcp::endpoint remote = socket.remote_endpoint(e);
    if (e) {
        doAccept();
        return;
    }
    std::string address = remote.address().to_string();
    socket.set_option(tcp::no_delay(true), e);
    // Room for a list's answer in the socket: written at once, not one TLS record per wake-up
    // of the I/O thread as the client drains a 16 kB buffer. The kernel uses it only while
    // bytes wait in it.
    socket.set_option(net::socket_base::send_buffer_size(int(kSendBuffer)), e);
    std::shared_ptr<ConnectionBase> conn;
    {
        std::lock_guard<std::mutex> lock(connMutex);
        // Looking the address up creates a zero count if there was none. A refusal erases such an
        // entry again, so refused addresses do not pile up in the map. With a limit of 2 per
        // address, n is 0, then 1, and the third connection finds 2 and is refused.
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
            // The map holds a weak reference, which beginStop() has to lock: registering a
            // connection does not keep it alive, its pending handlers do.
            connections.emplace(conn.get(), conn);
        }
    }
    if (!conn) {
        // The socket was not moved into a connection on this path, so it is still ours to close.
        socket.close(e);
        if (!stopping) {
            ++overLimit;
            overLimitLast = address;
            reportOverLimit();
        }
    } else if (tls) {
        // The cast matches the type made above, as the same tls test chose it. Starting comes
        // after the lock is released and once the shared_ptr exists, which self() relies on.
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
    // While an interval runs, refusals just update overLimit and overLimitLast, which the timer's
    // handler reads at its end.
    if (reportArmed)
        return;
    reportArmed = true;
    log.write("WARN", QStringLiteral("peer=%1 refused=connection-limit (max_connections=%2, max_connections_per_address=%3); "
                                     "further refusals are counted for %4 s")
                          .arg(QString::fromStdString(overLimitLast))
                          .arg(cfg.maxConnections)
                          .arg(cfg.maxConnectionsPerAddress)
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(kReportInterval).count()));
    // The refusal logged here is not counted again: with one refusal and 40 more within the
    // interval, this line is followed by one saying count=40.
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
        // After a count line another interval is opened, so that a flood still going on does not
        // get its next line at once. A quiet interval leaves reportArmed false, and the next
        // refusal is logged immediately.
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
    // The acceptor and these timers belong to acceptStrand, so closing is posted there. The
    // cancelled waits complete with an error and do not rearm.
    net::post(acceptStrand, [this] {
        beast::error_code ignored;
        if (acceptor)
            acceptor->close(ignored);
        reportTimer.cancel();
        auditTimer.cancel();
        acceptRetryTimer.cancel();
    });
    // Strong references are collected under the lock and used after it. If one of them turns out
    // to be the last, the connection's destructor runs with connMutex free.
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
    // Ping and metrics are answered without the worker pool, so they still get a reply when its
    // queue is full.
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
    if ((route == Route::Login || route == Route::Password)
        && (!limiter.take(req->peer.toStdString()) || (route == Route::Login && !failedIds.allows(req->peer.toStdString())))) {
        // Reached when the limiter refuses the address on either route or, for a login, when
        // failedIds does. The limiter is asked first, so an attempt it refuses does not get as far
        // as failedIds.
        metrics.login(ServerMetrics::LoginRateLimited);
        log.write("WARN", QStringLiteral("peer=%1 login refused=rate-limited").arg(req->peer));
        conn->respond(errorAnswer(429, QStringLiteral("登录尝试过于频繁，请稍后再试")));
        return;
    }
    // The work keeps the I/O threads running until its answer has been handed back.
    auto guard = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(ioc.get_executor());
    // False means the job was not taken and will not run, so the answer has to come from here. The
    // job holds the connection, the request and the guard until it is done.
    const bool queued = pool->tryPost([this, conn, route, req, guard] { runJob(conn, route, req, guard); });
    if (!queued) {
        refused(req->peer, 503, "busy");
        conn->respond(errorAnswer(503, QStringLiteral("服务器繁忙，请稍后重试")));
    }
}

void ServerCore::runJob(const std::shared_ptr<ConnectionBase> &conn, Route route, const std::shared_ptr<Request> &req,
                        const Guard &guard)
{
    // The login job gets the connection and the guard because answering is left to it; the code
    // below, with its respond(), is for the other routes.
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
        case Route::Password:
            a = handlePassword(*req);
            break;
        case Route::TotpBegin:
            a = handleTotpBegin(*req);
            break;
        case Route::TotpConfirm:
            a = handleTotpConfirm(*req);
            break;
        // Ping, health and metrics are dealt with in dispatch() and do not come this way.
        default:
            a = errorAnswer(404, QStringLiteral("不支持的请求"));
            break;
        }
    } catch (...) {
        // Anything thrown becomes a 500. Without an answer the connection would stay in
        // Processing, where onBody() has switched the stream's deadline off.
        log.write("ERROR", QStringLiteral("peer=%1 path=%2 fault in handler").arg(req->peer, QString::fromStdString(req->path)));
        a = errorAnswer(500, QStringLiteral("服务器内部错误"));
    }
    if (req->body.size() >= kLargeBuffer) {
        // Swapping with an empty string gives the memory back now; clear() would keep the capacity
        // for as long as the request lives. The handler has finished with the body by this point.
        std::string().swap(req->body);
        noteLargeFree();
    }
    conn->respond(std::move(a));
}

} // namespace qz::serverd
