// SPDX-License-Identifier: MIT
// The handlers of qzserverd's requests: log-in, refresh, call, log-out, health and metrics, run
// by the workers; the answers' JSON.
#include "internal/HttpServer.h"

#include "QzWorkflow.h"

#include <openssl/crypto.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>

#include <bit>
#include <cstring>
#include <limits>

namespace qz::serverd {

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
namespace {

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

} // namespace

bool AcceptsRowset(std::string_view accept)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
            v.remove_suffix(1);
        return v;
    };
    const auto sameType = [&](std::string_view v) {
        const std::string_view want(kRowsetType);
        if (v.size() != want.size())
            return false;
        for (size_t i = 0; i < v.size(); ++i)
            if (lower(v[i]) != want[i])
                return false;
        return true;
    };
    while (!accept.empty()) {
        const size_t comma = std::min(accept.find(','), accept.size());
        std::string_view range = accept.substr(0, comma);
        accept.remove_prefix(std::min(comma + 1, accept.size()));
        const size_t semi = std::min(range.find(';'), range.size());
        if (!sameType(trim(range.substr(0, semi))))
            continue;
        // Its parameters: "q=0" (or 0.0, 0.00, 0.000) says the client does not want it.
        bool refused = false;
        range.remove_prefix(semi);
        while (!range.empty()) {
            range.remove_prefix(1); // the ';'
            const size_t next = std::min(range.find(';'), range.size());
            const std::string_view param = trim(range.substr(0, next));
            range.remove_prefix(next);
            if (param.size() >= 2 && lower(param[0]) == 'q' && param[1] == '=') {
                const std::string_view q = param.substr(2);
                refused = !q.empty() && q.size() <= 5 && q[0] == '0'
                          && (q.size() == 1 || (q[1] == '.' && q.find_first_not_of('0', 2) == std::string_view::npos));
            }
        }
        if (!refused)
            return true;
    }
    return false;
}

Answer errorAnswer(int status, const QString &error, int rc)
{
    return jsonAnswer(status, QJsonObject{{QStringLiteral("rc"), rc}, {QStringLiteral("error"), error}});
}

namespace {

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

// Loopback peers, IPv4-mapped ones included ("::ffff:127.0.0.1").
bool isLoopbackPeer(const QString &peer)
{
    static const QString mapped = QStringLiteral("::ffff:");
    if (peer.startsWith(mapped, Qt::CaseInsensitive) && peer.count(QLatin1Char('.')) == 3)
        return IsLoopbackAddress(peer.mid(mapped.size()));
    return IsLoopbackAddress(peer);
}

} // namespace

void ServerCore::loginJob(const std::shared_ptr<ConnectionBase> &conn, const std::shared_ptr<Request> &req, const Guard &guard)
{
    QJsonObject body;
    const QJsonValue user = parseBody(*req, &body) ? body.value(QStringLiteral("user")) : QJsonValue();
    const QJsonValue password = body.value(QStringLiteral("password"));
    const double uid = user.toDouble(-1);
    // The optional fields are texts when given (the unlock flag a boolean).
    const auto optionalText = [&](const char *name) {
        const QJsonValue v = body.value(QLatin1String(name));
        return v.isUndefined() || v.isNull() || v.isString();
    };
    const QJsonValue unlock = body.value(QStringLiteral("unlock"));
    if (!user.isDouble() || !(uid >= 0 && uid <= double(std::numeric_limits<int>::max())) || uid != double(int(uid))
        || !password.isString() || !optionalText("code") || !optionalText("newPassword") || !optionalText("clientHost")
        || !optionalText("osUser") || !(unlock.isUndefined() || unlock.isNull() || unlock.isBool())) {
        log.write("WARN", QStringLiteral("peer=%1 login refused=bad-request").arg(req->peer));
        conn->respond(errorAnswer(400, QStringLiteral("登录请求格式错误")));
        return;
    }
    const int userId = int(uid);
    LoginRequest login;
    login.userId = userId;
    login.password = password.toString();
    login.code = body.value(QStringLiteral("code")).toString();
    login.newPassword = body.value(QStringLiteral("newPassword")).toString();
    login.unlock = unlock.toBool();
    // Where the client says it runs, for the security events and the notice: optional, cut to
    // their bounds.
    const QString clientHost = security::clientText(body.value(QStringLiteral("clientHost")).toString(), security::kClientHostChars);
    const QString osUser = security::clientText(body.value(QStringLiteral("osUser")).toString(), security::kOsUserChars);
    body = QJsonObject();
    auto attempt = [this, conn, req, guard, login, clientHost, osUser] {
        Answer a;
        try {
            a = loginAttempt(*req, login, clientHost, osUser);
        } catch (...) {
            log.write("ERROR", QStringLiteral("peer=%1 user=%2 login: fault in handler").arg(req->peer).arg(login.userId));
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
        // The driver's words and the database's address are for the log, never for a client.
        db->setFailureLog([this](const QString &text) { log.write("ERROR", QStringLiteral("database: %1").arg(text)); });
        db->setSecondFactorKeyFile(cfg.totpKeyFile);
        QString err;
        if (!db->open(&err)) {
            *error = workflow::text::DatabaseUnavailable;
            log.write("ERROR", QStringLiteral("database %1 could not be opened in a worker: %2").arg(db->displayName(), err));
            return nullptr;
        }
        t_worker->db = std::move(db);
    }
    return t_worker->db.get();
}

Answer ServerCore::tokenAnswer(int userId, const QString &userName, qint64 authTime, const QString &session)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 expires = std::min(now + qint64(cfg.sessionMinutes) * 60, authTime + qint64(cfg.sessionMaxHours) * 3600);
    metrics.sessions.issued(userId, authTime, expires, now);
    QJsonObject o{{QStringLiteral("rc"), userId},
                  {QStringLiteral("error"), QString()},
                  {QStringLiteral("token"), tokens.issue(userId, authTime, expires, session)},
                  {QStringLiteral("expires"), expires},
                  {QStringLiteral("expiresIn"), expires - now}};
    if (!userName.isNull())
        o.insert(QStringLiteral("userName"), userName);
    return jsonAnswer(200, o);
}

// The caller's user from the request's session token; without a valid one the refusal is
// logged with the request's kind (what) and the answer set.
bool ServerCore::authenticate(const Request &req, const char *what, SessionTokens::Claims *claims, Answer *refusal)
{
    QString why;
    if (!checkToken(req, claims, &why, refusal)) {
        log.write("WARN", QStringLiteral("peer=%1 %2 refused=%3").arg(req.peer, QLatin1String(what), why));
        return false;
    }
    return true;
}

// Whether the request's token is valid (its claims in *claims); if not, why and the answer.
bool ServerCore::checkToken(const Request &req, SessionTokens::Claims *claims, QString *why, Answer *refusal)
{
    const QString token = bearerToken(req);
    if (token.isEmpty()) {
        *why = QStringLiteral("no-token");
        *refusal = errorAnswer(401, QStringLiteral("未登录或会话无效，请重新登录"));
        return false;
    }
    switch (tokens.verify(token, QDateTime::currentSecsSinceEpoch(), claims)) {
    case SessionTokens::Check::Valid:
        return true;
    case SessionTokens::Check::Expired:
        *why = QStringLiteral("token-expired");
        *refusal = errorAnswer(401, QStringLiteral("会话已过期，请重新登录"));
        return false;
    case SessionTokens::Check::BadSignature:
        *why = QStringLiteral("token-bad-signature");
        break;
    case SessionTokens::Check::Malformed:
        *why = QStringLiteral("token-malformed");
        break;
    }
    *refusal = errorAnswer(401, QStringLiteral("会话无效，请重新登录"));
    return false;
}

namespace {

const char *stepName(LoginReply::Step step)
{
    switch (step) {
    case LoginReply::Done: return "done";
    case LoginReply::NeedCode: return "code";
    case LoginReply::NeedNewPassword: return "newPassword";
    case LoginReply::NeedEnrolment: return "enrolment";
    case LoginReply::Refused: break;
    }
    return "refused";
}

} // namespace

Answer ServerCore::loginAttempt(const Request &req, const LoginRequest &login, const QString &clientHost,
                                const QString &osUser)
{
    QElapsedTimer timer;
    timer.start();
    const QString &peer = req.peer;
    const int userId = login.userId;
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
        return errorAnswer(503, workflow::text::DatabaseUnavailable);
    }
    if (waitMs > 0) {
        metrics.login(ServerMetrics::LoginThrottled);
        log.write("WARN", QStringLiteral("peer=%1 user=%2 login refused=throttled").arg(peer).arg(userId));
        return errorAnswer(429, QStringLiteral("登录失败次数过多，请 %1 秒后再试").arg((waitMs + 999) / 1000));
    }
    LoginContext context;
    // The notice shows the address this server saw, with the client's own name for itself.
    context.address = clientHost.isEmpty() ? peer : QStringLiteral("%1（%2）").arg(peer, clientHost);
    context.clientHost = clientHost;
    context.osUser = osUser;
    context.baseDelayMs = cfg.loginDelayMs;
    context.maxDelayMs = cfg.loginMaxDelayMs;
    context.source = peer;
    const LoginResult r = db->login(login, context);
    const LoginReply &reply = r.reply;
    if (r.unavailable) {
        // Nothing was checked, so nothing counts.
        metrics.login(ServerMetrics::LoginUnavailable);
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 login refused=database ms=%3").arg(peer).arg(userId).arg(timer.elapsed()));
        return errorAnswer(503, r.error.isEmpty() ? workflow::text::DatabaseUnavailable : r.error, LoginUnavailable);
    }
    // A further step asked (a code, a new password, an enrolment) is no event yet; a refusal and
    // a log-in that is done are, for a known and an unknown ID alike. A log-in works without
    // it; the log says it is missing.
    const bool done = reply.step == LoginReply::Done;
    // A wrong password or code, known ID or not; a lock-out's answer counts too, so that
    // hammering a locked ID is no way around the bound.
    if (reply.step == LoginReply::Refused && r.reason != security::Disabled)
        failedIds.failed(peer.toStdString(), userId);
    if (!db->recordLoginEvent(userId, r, peer, clientHost, osUser, &dbError))
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 login: security event not stored").arg(peer).arg(userId));
    log.write(done || reply.step != LoginReply::Refused ? "INFO" : "WARN",
              QStringLiteral("peer=%1 user=%2 login rc=%3 step=%4 ms=%5")
                  .arg(peer)
                  .arg(userId)
                  .arg(reply.rc)
                  .arg(QLatin1String(stepName(reply.step)))
                  .arg(timer.elapsed()));
    metrics.login(done ? ServerMetrics::LoginOk : ServerMetrics::LoginFailed);
    if (!done) {
        QJsonObject o{{QStringLiteral("rc"), reply.rc},
                      {QStringLiteral("error"), reply.error.isEmpty() ? QStringLiteral("用户名或密码错误") : reply.error},
                      {QStringLiteral("step"), QLatin1String(stepName(reply.step))}};
        if (reply.step == LoginReply::NeedEnrolment) {
            o.insert(QStringLiteral("enrolSecret"), reply.enrolSecret);
            o.insert(QStringLiteral("enrolUri"), reply.enrolUri);
        }
        if (reply.step != LoginReply::Refused && !reply.userName.isEmpty())
            o.insert(QStringLiteral("userName"), reply.userName);
        // A further step is asked of whoever knew the password: no refusal, no new token.
        return jsonAnswer(reply.step == LoginReply::Refused ? 401 : 200, o);
    }
    Answer a = tokenAnswer(r.rc, r.userName, r.authTime, r.session);
    // The notice and the session's rules travel with the token.
    QJsonDocument doc = QJsonDocument::fromJson(a.body);
    QJsonObject o = doc.object();
    o.insert(QStringLiteral("step"), QStringLiteral("done"));
    o.insert(QStringLiteral("lastLogin"), reply.lastLogin.isValid() ? reply.lastLogin.toUTC().toString(Qt::ISODateWithMs) : QString());
    o.insert(QStringLiteral("lastAddress"), reply.lastAddress);
    o.insert(QStringLiteral("failedSince"), reply.failedSince);
    o.insert(QStringLiteral("idleMinutes"), reply.idleMinutes);
    o.insert(QStringLiteral("demo"), reply.demo);
    a.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return a;
}

Answer ServerCore::handleRefresh(const Request &req)
{
    const QString &peer = req.peer;
    SessionTokens::Claims claims;
    Answer refusal;
    if (!authenticate(req, "refresh", &claims, &refusal))
        return refusal;
    const int userId = claims.userId;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now >= claims.authTime + qint64(cfg.sessionMaxHours) * 3600) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 refresh refused=session-too-old").arg(peer).arg(userId));
        return errorAnswer(401, QStringLiteral("会话已过期，请重新登录"));
    }
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    const int state = db->checkSession(userId, SessionRef{claims.authTime, claims.session}, &error);
    if (state < 0) {
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 refresh refused=database").arg(peer).arg(userId));
        return errorAnswer(503, workflow::text::DatabaseUnavailable);
    }
    if (state == 0) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 refresh refused=session-ended").arg(peer).arg(userId));
        return errorAnswer(401, error.isEmpty() ? workflow::text::SessionEnded : error);
    }
    log.write("INFO", QStringLiteral("peer=%1 user=%2 refresh").arg(peer).arg(userId));
    // The same session: its end, by any of its tokens, ends this one too.
    return tokenAnswer(userId, QString(), claims.authTime, claims.session);
}

Answer ServerCore::handleCall(const Request &req)
{
    QElapsedTimer timer;
    timer.start();
    const QString &peer = req.peer;
    SessionTokens::Claims claims;
    Answer refusal;
    if (!authenticate(req, "call", &claims, &refusal))
        return refusal;
    const int userId = claims.userId;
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
    QByteArray result = req.rowset ? answerBuffers.take() : QByteArray(); // written into where it has room
    const SessionRef session{claims.authTime, claims.session, peer, req.background};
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
        return errorAnswer(401, error.isEmpty() ? workflow::text::SessionEnded : error, rc);
    if (req.rowset && rc >= 0) {
        // The bytes as the method wrote them are the body: no escaping, no copy.
        static const std::string contentType = std::string(kRowsetType) + "; charset=utf-8";
        Answer a;
        a.rc = rc;
        a.contentType = contentType.c_str();
        a.body = std::move(result);
        return a;
    }
    // A refusal goes as JSON in either form: its text is Chinese, which a header cannot carry
    // as it is.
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
    Answer refusal;
    if (!authenticate(req, "logout", &claims, &refusal))
        return refusal;
    const int userId = claims.userId;
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    // Ended for as long as any token of the session could be refreshed, not only this one's life.
    const qint64 until = std::max(claims.expires, claims.authTime + qint64(cfg.sessionMaxHours) * 3600);
    SecurityEvent event;
    event.type = security::Logout;
    event.result = security::Success;
    event.user = userId;
    event.source = peer;
    if (!db->endSession(userId, SessionRef{claims.authTime, claims.session}, until, &error, &event)) {
        log.write("ERROR", QStringLiteral("peer=%1 user=%2 logout refused=database").arg(peer).arg(userId));
        return errorAnswer(503, error.isEmpty() ? workflow::text::DatabaseUnavailable : error);
    }
    metrics.sessions.ended(userId, claims.authTime);
    log.write("INFO", QStringLiteral("peer=%1 user=%2 logout").arg(peer).arg(userId));
    return jsonAnswer(200, QJsonObject{{QStringLiteral("rc"), 0}, {QStringLiteral("error"), QString()}});
}

namespace {

// An answer of the user's own requests: 401 when the session ended, else 200 with rc.
Answer userAnswer(int rc, const QString &error, QJsonObject o = QJsonObject())
{
    o.insert(QStringLiteral("rc"), rc);
    o.insert(QStringLiteral("error"), rc < 0 ? error : QString());
    return jsonAnswer(rc == BusinessServer::SessionEnded ? 401 : 200, o);
}

} // namespace

Answer ServerCore::handlePassword(const Request &req)
{
    SessionTokens::Claims claims;
    Answer refusal;
    if (!authenticate(req, "password", &claims, &refusal))
        return refusal;
    QJsonObject body;
    const QJsonValue oldPassword = parseBody(req, &body) ? body.value(QStringLiteral("oldPassword")) : QJsonValue();
    const QJsonValue newPassword = body.value(QStringLiteral("newPassword"));
    if (!oldPassword.isString() || !newPassword.isString()) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 password refused=bad-request").arg(req.peer).arg(claims.userId));
        return errorAnswer(400, QStringLiteral("请求格式错误"));
    }
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    const int rc = db->changePassword(claims.userId, SessionRef{claims.authTime, claims.session, req.peer}, oldPassword.toString(),
                                      newPassword.toString(), &error);
    log.write(rc >= 0 ? "INFO" : "WARN", QStringLiteral("peer=%1 user=%2 password rc=%3").arg(req.peer).arg(claims.userId).arg(rc));
    return userAnswer(rc, error);
}

Answer ServerCore::handleTotpBegin(const Request &req)
{
    SessionTokens::Claims claims;
    Answer refusal;
    if (!authenticate(req, "totp-begin", &claims, &refusal))
        return refusal;
    QString error, secret, uri;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    const int rc = db->beginEnrolment(claims.userId, SessionRef{claims.authTime, claims.session, req.peer}, &secret, &uri, &error);
    // Never the secret in the log.
    log.write("INFO", QStringLiteral("peer=%1 user=%2 totp-begin rc=%3").arg(req.peer).arg(claims.userId).arg(rc));
    QJsonObject o;
    if (rc >= 0) {
        o.insert(QStringLiteral("secret"), secret);
        o.insert(QStringLiteral("uri"), uri);
    }
    return userAnswer(rc, error, o);
}

Answer ServerCore::handleTotpConfirm(const Request &req)
{
    SessionTokens::Claims claims;
    Answer refusal;
    if (!authenticate(req, "totp-confirm", &claims, &refusal))
        return refusal;
    QJsonObject body;
    const QJsonValue code = parseBody(req, &body) ? body.value(QStringLiteral("code")) : QJsonValue();
    if (!code.isString()) {
        log.write("WARN", QStringLiteral("peer=%1 user=%2 totp-confirm refused=bad-request").arg(req.peer).arg(claims.userId));
        return errorAnswer(400, QStringLiteral("请求格式错误"));
    }
    QString error;
    BusinessServer *db = workerDb(&error);
    if (!db)
        return errorAnswer(503, error);
    const int rc = db->confirmEnrolment(claims.userId, SessionRef{claims.authTime, claims.session, req.peer}, code.toString(), &error);
    log.write(rc >= 0 ? "INFO" : "WARN", QStringLiteral("peer=%1 user=%2 totp-confirm rc=%3").arg(req.peer).arg(claims.userId).arg(rc));
    return userAnswer(rc, error);
}

} // namespace qz::serverd
