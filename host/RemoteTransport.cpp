// SPDX-License-Identifier: MIT
#include "RemoteTransport.h"

#include "LoopbackAddress.h"

#include <httplib.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QUrl>

#include <charconv>
#include <chrono>
#include <csignal>
#include <mutex>

namespace {

// The call's answer as rowset XML, which qzserverd gives when asked (server/AppServer.h).
constexpr char kRowsetType[] = "application/vnd.qz.rowset+xml";

// Reads a positive whole number of seconds from the environment. An unset variable, text such as
// "abc", zero and negative values all give the fallback, so a timeout taken from here is at least
// 1 as long as the fallback is.
int envSeconds(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

// The state and request code behind RemoteTransport. A business call runs callAs, which renews the
// token if due and then sends through exchange; the other requests go through post, which is
// exchange followed by readJson. The helpers take no lock themselves: the public entry points lock
// the mutex first, and since it is not recursive, a helper that locked it again would deadlock.
struct RemoteTransport::Private {
    using Clock = std::chrono::steady_clock;

    // Also the base address the HTTP client is built from, so the messages name the very host and
    // port that are contacted.
    QString display;        // scheme://host:port, for messages
    // Set only while constructing. When it is not empty the client may be null, so a request must
    // test it before touching the client.
    QString invalid;        // why the address cannot be used
    QString caFile;
    std::unique_ptr<httplib::Client> client;
    // Both values can be replaced later through setTimeouts; the environment only gives the
    // starting ones.
    int connectSeconds = envSeconds("QZ_REMOTE_CONNECT_TIMEOUT", 5);
    int readSeconds = envSeconds("QZ_REMOTE_READ_TIMEOUT", 120);

    // Held for the whole of a request, so one transport sends one request at a time. Readers such
    // as userName() and session() wait behind a running call, which can last as long as the
    // timeouts allow.
    std::mutex mutex;
    // Steady time of the last request's start or end, from which exchange judges whether the kept
    // connection has been idle too long.
    Clock::time_point lastUse{};
    std::string token;
    // Steady time, unlike issuedAt, so that a change of the system clock while the program runs
    // does not move the renewal.
    Clock::time_point refreshAt{};
    // Wall-clock seconds since the epoch. Together with lifetime it is handed out in session(),
    // because a steady time would mean nothing to another process.
    qint64 issuedAt = 0;
    qint64 lifetime = 0;
    int userId = 0;
    QString userName;
    bool refused = false; // the last request with the token was answered 401

    void applyTimeouts()
    {
        client->set_connection_timeout(connectSeconds, 0);
        client->set_read_timeout(readSeconds, 0);
        // Writing is capped at 60 s however long reading may take: the default of 120 s for
        // reading gives 60 s here, while a read timeout of 20 s gives 20 s for both.
        client->set_write_timeout(std::min(readSeconds, 60), 0);
    }

    // Turns a failure without any HTTP answer into a text for the user. After a Read error the
    // server may already have carried out the call, so such a failure does not prove that nothing
    // happened. Kinds without a text of their own show httplib's name for the error.
    QString transportError(httplib::Error e) const
    {
        switch (e) {
        case httplib::Error::Connection:
            return QStringLiteral("无法连接应用服务器 %1，请检查服务器地址、网络和服务是否已启动").arg(display);
        case httplib::Error::ConnectionTimeout:
            return QStringLiteral("连接应用服务器 %1 超时，请检查服务器地址和网络").arg(display);
        case httplib::Error::Read:
            return QStringLiteral("应用服务器 %1 在限定时间内没有应答，或连接已中断").arg(display);
        case httplib::Error::Write:
            return QStringLiteral("向应用服务器 %1 发送请求失败，连接已中断").arg(display);
        case httplib::Error::SSLConnection:
            return QStringLiteral("与应用服务器 %1 建立加密连接失败（服务器证书不被信任或不是 HTTPS 服务）").arg(display);
        case httplib::Error::SSLLoadingCerts:
            return QStringLiteral("无法读取受信任证书文件 %1").arg(caFile.isEmpty() ? QStringLiteral("（系统证书库）") : caFile);
        case httplib::Error::SSLServerVerification:
            return QStringLiteral("应用服务器 %1 的证书未通过校验，连接已中止").arg(display);
        default:
            return QStringLiteral("调用应用服务器 %1 失败（%2）").arg(display, QString::fromStdString(httplib::to_string(e)));
        }
    }

    // An answer as it came: the status, the rowset form's rc (X-QZ-RC) and the body's bytes.
    struct Reply {
        // Stays 0 until an answer has arrived completely.
        int status = 0;
        bool rowset = false; // the body is the rowset XML itself
        std::string rc;
        QByteArray body;
    };

    // One request; false with *error when no answer came. rowset: the call's answer asked for as
    // rowset XML (the JSON form still answers refusals, and servers that do not know it).
    bool exchange(const char *path, const QJsonObject &body, bool withToken, bool background, bool rowset, Reply *reply,
                  QString *error)
    {
        httplib::Request req;
        req.method = "POST";
        req.path = path;
        if (background)
            req.headers.emplace("X-QZ-Background", "1");
        // Without a token the request fails here and nothing is sent; refused then keeps the value
        // of the last request that did go out.
        if (withToken) {
            if (token.empty()) {
                *error = QStringLiteral("尚未登录应用服务器");
                return false;
            }
            req.headers.emplace("Authorization", "Bearer " + token);
        }
        // Both types are offered even for a rowset, since a refusal comes as JSON; the
        // Content-Type of the answer then decides which reader is used.
        req.headers.emplace("Accept", rowset ? std::string(kRowsetType) + ", application/json" : std::string("application/json"));
        req.headers.emplace("Content-Type", "application/json; charset=utf-8");
        req.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        // The body goes straight into the array the reader parses in place, sized from the head
        // with the room the reader pads into (a length beyond reason is not taken on trust).
        req.response_handler = [reply](const httplib::Response &res) {
            // A missing or malformed length leaves the array unreserved and it grows as data
            // arrives. A length of 1000 reserves 1064 bytes; one of 10 GB reserves only 64 MiB and
            // 64 bytes, and the rest is allocated only if it really comes.
            const std::string length = res.get_header_value("Content-Length");
            quint64 n = 0;
            const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            if (ec == std::errc() && end == length.data() + length.size())
                reply->body.reserve(qsizetype(std::min<quint64>(n, quint64(64) << 20) + 64));
            return true;
        };
        // With a receiver set, httplib leaves the response's own body empty, so reply->body is the
        // one place where the bytes are found. Returning false would abort the transfer.
        req.content_receiver = [reply](const char *data, size_t n, uint64_t, uint64_t) {
            reply->body.append(data, qsizetype(n));
            return true;
        };
        // The server closes a connection idle for 2 s and holds a worker while it is open. A
        // call sent just as it closes would fail with its effect unknown, so a connection idle
        // for a second is dropped and a fresh one opened.
        const auto now = Clock::now();
        if (now - lastUse > std::chrono::seconds(1))
            client->stop();
        lastUse = now;
        httplib::Response res;
        httplib::Error e = httplib::Error::Success;
        const bool sent = client->send(req, res, e);
        // Taken again after the answer, so that idle time counts from the end of the call. After a
        // call of 30 s the connection would otherwise look long idle and be dropped at once.
        lastUse = Clock::now();
        // Requests without a token, such as the log-in, do not touch this flag. A request that got
        // no answer sets it to false, since a broken network says nothing about the session.
        if (withToken)
            refused = sent && res.status == 401;
        if (!sent) {
            *error = transportError(e);
            // Part of the body may have arrived before the failure; it is dropped so that no
            // caller reads a truncated result.
            reply->body = QByteArray();
            return false;
        }
        reply->status = res.status;
        const std::string type = res.get_header_value("Content-Type");
        // The type must match to its end or be followed by parameters:
        // "application/vnd.qz.rowset+xml; charset=utf-8" counts, a longer type name that merely
        // starts the same does not. The 1 taken off sizeof is the terminating zero.
        reply->rowset = type.compare(0, sizeof kRowsetType - 1, kRowsetType) == 0
                        && (type.size() == sizeof kRowsetType - 1 || type[sizeof kRowsetType - 1] == ';');
        reply->rc = res.get_header_value("X-QZ-RC");
        return true;
    }

    // The JSON answer's rc and fields. Negative with *error on failure.
    int readJson(const Reply &reply, QJsonObject *answer, QString *error) const
    {
        QJsonParseError pe;
        // A rowset body is not parsed here at all; it leads to the error for an unrecognised
        // answer below, as does JSON without a numeric rc, for example a proxy's error page.
        const QJsonDocument doc = reply.rowset ? QJsonDocument() : QJsonDocument::fromJson(reply.body, &pe);
        const QJsonValue rc = doc.isObject() ? doc.object().value(QStringLiteral("rc")) : QJsonValue();
        if (reply.rowset || pe.error != QJsonParseError::NoError || !rc.isDouble()) {
            *error = QStringLiteral("应用服务器 %1 返回了无法识别的应答（HTTP %2）").arg(display).arg(reply.status);
            return -1;
        }
        *answer = doc.object();
        // The answer has been handed over before rc is judged, so a caller can read its fields
        // after a failure too; login takes "step" from a refusal this way. A fractional rc becomes
        // -1.
        const int code = rc.toInt(-1);
        if (code < 0 || reply.status != 200) {
            *error = answer->value(QStringLiteral("error")).toString();
            if (error->isEmpty())
                *error = QStringLiteral("应用服务器拒绝了请求（HTTP %1）").arg(reply.status);
            // Success needs both signs: rc 5 with status 500 gives -1, whereas rc -3 keeps its
            // value whatever the status.
            return code < 0 ? code : -1;
        }
        return code;
    }

    // One request; the answer's rc and the fields of its body. Negative with *error on failure.
    // background: marked as no sign of the user's presence.
    int post(const char *path, const QJsonObject &body, bool withToken, QJsonObject *answer, QString *error,
             bool background = false)
    {
        // A transport failure gives -1 and leaves *answer untouched; with a readable JSON answer
        // it is filled even when the returned rc is negative.
        Reply reply;
        if (!exchange(path, body, withToken, background, false, &reply, error))
            return -1;
        return readJson(reply, answer, error);
    }

    // Stores the token with its time of issue by this machine's clock, so a difference from the
    // server's clock does not matter. A missing or zero "expiresIn" becomes 1 s, whose half rounds
    // to 0, and the next call then asks for a renewal straight away.
    void takeToken(const QJsonObject &answer)
    {
        token = answer.value(QStringLiteral("token")).toString().toStdString();
        issuedAt = QDateTime::currentSecsSinceEpoch();
        lifetime = std::max<qint64>(1, qint64(answer.value(QStringLiteral("expiresIn")).toDouble()));
        scheduleRefresh();
    }

    // Renewed once half of its time has passed, so a shell in use keeps its session.
    void scheduleRefresh()
    {
        // With a lifetime of 3600 s a new token is due 1800 s after issue. A session resumed 2000
        // s after issue gives -200, which is raised to 0, so its first call renews it.
        const qint64 left = issuedAt + lifetime / 2 - QDateTime::currentSecsSinceEpoch();
        refreshAt = Clock::now() + std::chrono::seconds(std::max<qint64>(0, left));
    }

    // A fresh token once half of the old one's time has passed; a failure is told by the call.
    void refreshIfDue(bool background)
    {
        // An empty token is left to exchange, which reports that no one is logged in.
        if (token.empty() || Clock::now() < refreshAt)
            return;
        QJsonObject answer;
        QString refreshError;
        // The renewal carries the background mark of the call that set it off; unmarked, a
        // background call would pass for a sign of the user's presence through its renewal. On
        // failure the old token stays in use and the next attempt waits a minute, which spares the
        // calls in between a second failing request each.
        if (post("/api/refresh", QJsonObject(), true, &answer, &refreshError, background) >= 0
            && !answer.value(QStringLiteral("token")).toString().isEmpty())
            takeToken(answer);
        else
            refreshAt = Clock::now() + std::chrono::minutes(1);
    }

    // The common path of all business calls. It returns the method's rc, or a negative value with
    // *error. The result is cleared first and filled only on success, so old content never
    // survives a failure; both output pointers may be null.
    int callAs(const QString &method, const QString &param, QByteArray *resultUtf8, QString *error, bool background)
    {
        if (resultUtf8)
            resultUtf8->clear();
        if (!invalid.isEmpty()) {
            if (error)
                *error = invalid;
            return -1;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Must come before the call is sent, since the request takes its Authorization header from
        // the token held at that moment.
        refreshIfDue(background);
        Reply reply;
        QString err;
        const QJsonObject body{{QStringLiteral("method"), method}, {QStringLiteral("param"), param}};
        int rc = -1;
        if (!exchange("/api/call", body, true, background, true, &reply, &err)) {
            rc = -1;
        } else if (reply.rowset) {
            // rc in the header, the bytes as the method wrote them.
            const auto [end, ec] = std::from_chars(reply.rc.data(), reply.rc.data() + reply.rc.size(), rc);
            // A rowset answer stands only for success: status 200 and a header that is wholly one
            // number of 0 or more. "12" gives rc 12, while "12x", an empty header and "-1" are all
            // reported as unrecognised, because failures are read from the JSON form.
            if (reply.status != 200 || ec != std::errc() || end != reply.rc.data() + reply.rc.size() || rc < 0) {
                err = QStringLiteral("应用服务器 %1 返回了无法识别的应答（HTTP %2）").arg(display).arg(reply.status);
                rc = -1;
            } else if (resultUtf8) {
                *resultUtf8 = std::move(reply.body);
            }
        } else {
            // A refusal, or a server that answers only JSON: the result, if any, in "result".
            QJsonObject answer;
            rc = readJson(reply, &answer, &err);
            // The parsed answer has its own copy of the text, so the raw bytes are released before
            // the result is converted and a large one is not held a third time.
            reply.body = QByteArray();
            if (rc >= 0 && resultUtf8)
                *resultUtf8 = answer.value(QStringLiteral("result")).toString().toUtf8();
        }
        if (rc < 0 && error)
            *error = err;
        return rc;
    }

    // A request of the logged-in user (password, enrolment): 0 or a negative rc with *error.
    int userRequest(const char *path, const QJsonObject &body, QJsonObject *answer, QString *error)
    {
        if (!invalid.isEmpty()) {
            if (error)
                *error = invalid;
            return -1;
        }
        std::lock_guard<std::mutex> lock(mutex);
        refreshIfDue(false);
        QString err;
        const int rc = post(path, body, true, answer, &err);
        if (rc < 0 && error)
            *error = err;
        return rc;
    }
};

namespace {

// A name that is not known here maps to Refused, so an unexpected step from the server can never
// pass for a finished log-in.
LoginReply::Step stepOf(const QString &name)
{
    if (name == QLatin1String("done"))
        return LoginReply::Done;
    if (name == QLatin1String("code"))
        return LoginReply::NeedCode;
    if (name == QLatin1String("newPassword"))
        return LoginReply::NeedNewPassword;
    if (name == QLatin1String("enrolment"))
        return LoginReply::NeedEnrolment;
    return LoginReply::Refused;
}

// USER is the usual variable on Unix and USERNAME the one on Windows; the result is empty when
// neither is set. It is only what the environment says, sent along with the log-in as information.
QString osUserName()
{
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

} // namespace

// Checks the address and sets up the client without contacting the server. A problem is kept in
// d->invalid instead of being thrown, so the object can always be built and isValid() must be
// asked afterwards.
RemoteTransport::RemoteTransport(const QString &serverUrl, const QString &caFile) : d(new Private)
{
#ifndef _WIN32
    // Writing to a connection the server has closed raises SIGPIPE; the error code is enough.
    struct sigaction old {};
    // The setting is for the whole process, so it is changed only while the default action, which
    // ends the program, is in force; a handler the program has installed stays.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
#endif
    // The argument wins over the environment variable. With both empty no file is set, and httplib
    // uses its default certificates.
    d->caFile = caFile.isEmpty() ? qEnvironmentVariable("QZ_CA_FILE") : caFile;
    const QUrl url(serverUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if (!url.isValid() || host.isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery()) {
        d->invalid = QStringLiteral("应用服务器地址 \"%1\" 无效，应为 https://主机:端口").arg(serverUrl);
        return;
    }
    // Passwords and session tokens travel in these requests, so plain http is limited to this
    // machine.
    if (scheme == QLatin1String("http") && !qz::IsLoopbackAddress(host)) {
        d->invalid = QStringLiteral("应用服务器地址 \"%1\" 未加密：明文 http 只允许连接本机，其他服务器请用 https").arg(serverUrl);
        return;
    }
    // Checked up front so that a wrong file name is reported as such, before any connection is
    // tried.
    if (!d->caFile.isEmpty() && !QFileInfo(d->caFile).isReadable()) {
        d->invalid = QStringLiteral("受信任证书文件 %1 不存在或无法读取").arg(d->caFile);
        return;
    }
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    const QString hostPart = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    d->display = QStringLiteral("%1://%2:%3").arg(scheme, hostPart).arg(port);
    d->client = std::make_unique<httplib::Client>(d->display.toStdString());
    if (!d->client->is_valid()) {
        d->invalid = QStringLiteral("应用服务器地址 \"%1\" 无法使用").arg(serverUrl);
        d->client.reset();
        return;
    }
    if (scheme == QLatin1String("https")) {
        d->client->enable_server_certificate_verification(true);
        if (!d->caFile.isEmpty())
            d->client->set_ca_cert_path(QFile::encodeName(d->caFile).toStdString());
    }
    // The connection is kept between the calls of a burst (a TLS handshake costs several times a
    // call); see post() for why it is dropped when idle.
    d->client->set_keep_alive(true);
    // A redirect is not followed, so the password or token goes to no other address than the
    // configured one. The redirect's answer is then judged like any other and fails for its
    // status.
    d->client->set_follow_location(false);
    // Small requests leave at once instead of waiting to be merged with later data.
    d->client->set_tcp_nodelay(true);
    d->applyTimeouts();
}

// Defined here because Private is a complete type only in this file.
RemoteTransport::~RemoteTransport() = default;

bool RemoteTransport::isValid(QString *error) const
{
    if (d->invalid.isEmpty())
        return true;
    if (error)
        *error = d->invalid;
    return false;
}

// Values below 1 are raised to 1 second. The call waits for a running request, and the new times
// apply from the next one; with an invalid address there is no client and the values are only
// stored.
void RemoteTransport::setTimeouts(int connectSeconds, int readSeconds)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->connectSeconds = std::max(1, connectSeconds);
    d->readSeconds = std::max(1, readSeconds);
    if (d->client)
        d->applyTimeouts();
}

QString RemoteTransport::userName() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->userName;
}

QString RemoteTransport::address() const
{
    return d->display;
}

// A copy of the session for resumeSession on another transport. It contains the live token, so
// whoever holds the copy can act as the user until the token ends.
RemoteSession RemoteTransport::session() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    RemoteSession s;
    s.userId = d->userId;
    s.userName = d->userName;
    s.token = QString::fromStdString(d->token);
    s.issuedAt = d->issuedAt;
    s.lifetime = d->lifetime;
    return s;
}

// Takes over a session without asking the server. Whether the token is still accepted shows only
// with the first request, which also renews it if half of its time is already over.
void RemoteTransport::resumeSession(const RemoteSession &session)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->token = session.token.toStdString();
    d->userId = session.userId;
    d->userName = session.userName;
    d->issuedAt = session.issuedAt;
    d->lifetime = std::max<qint64>(1, session.lifetime);
    d->refused = false;
    d->scheduleRefresh();
}

// True when the server answered the latest request that carried the token with 401. This tells an
// ended session from a network failure, as both reach the caller as a negative rc.
bool RemoteTransport::sessionRefused() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->refused;
}

// Sends one step of a log-in; codes and new passwords are added to a repeated request with the
// same user and password. Only Done with a token changes the stored user and session. For the
// other outcomes the reply says what is asked next or why it was refused.
LoginReply RemoteTransport::login(const LoginRequest &request)
{
    LoginReply reply;
    QString err;
    if (!isValid(&err)) {
        reply.error = err;
        return reply;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    // The old token goes before the request is sent, so after a refused or unfinished log-in no
    // call can still run on the earlier session.
    d->token.clear();
    QJsonObject body{{QStringLiteral("user"), request.userId},
                     {QStringLiteral("password"), request.password},
                     {QStringLiteral("clientHost"), QSysInfo::machineHostName().left(255)},
                     {QStringLiteral("osUser"), osUserName().left(64)}};
    if (!request.code.isEmpty())
        body.insert(QStringLiteral("code"), request.code);
    if (!request.newPassword.isEmpty())
        body.insert(QStringLiteral("newPassword"), request.newPassword);
    if (request.unlock)
        body.insert(QStringLiteral("unlock"), true);
    QJsonObject answer;
    const int rc = d->post("/api/login", body, false, &answer, &err);
    reply.rc = rc;
    reply.error = err;
    // An answer without "step" is judged by rc alone. After a transport failure the answer is
    // empty and rc is -1, which gives Refused.
    reply.step = answer.contains(QStringLiteral("step")) ? stepOf(answer.value(QStringLiteral("step")).toString())
                                                          : (rc >= 0 ? LoginReply::Done : LoginReply::Refused);
    reply.userName = answer.value(QStringLiteral("userName")).toString();
    reply.enrolSecret = answer.value(QStringLiteral("enrolSecret")).toString();
    reply.enrolUri = answer.value(QStringLiteral("enrolUri")).toString();
    reply.idleMinutes = answer.value(QStringLiteral("idleMinutes")).toInt();
    reply.demo = answer.value(QStringLiteral("demo")).toBool();
    if (rc < 0 || reply.step != LoginReply::Done) {
        // Step and rc are brought into agreement, so a caller may test either one: a "done" with a
        // negative rc becomes Refused, and an unfinished step with rc 0 or more gets LoginRefused,
        // as that rc would otherwise be taken for a user ID.
        if (reply.step == LoginReply::Done)
            reply.step = LoginReply::Refused;
        if (reply.rc >= 0)
            reply.rc = LoginRefused;
        return reply;
    }
    // A log-in without a token would look successful, yet every later call would fail as not
    // logged in; it is therefore refused here.
    if (answer.value(QStringLiteral("token")).toString().isEmpty()) {
        reply.step = LoginReply::Refused;
        reply.rc = LoginRefused;
        reply.error = QStringLiteral("应用服务器 %1 的登录应答缺少会话令牌").arg(d->display);
        return reply;
    }
    const QString last = answer.value(QStringLiteral("lastLogin")).toString();
    // Without "lastLogin" the field keeps its default, which is how a first log-in can be told
    // apart.
    if (!last.isEmpty())
        reply.lastLogin = QDateTime::fromString(last, Qt::ISODateWithMs).toUTC();
    reply.lastAddress = answer.value(QStringLiteral("lastAddress")).toString();
    reply.failedSince = answer.value(QStringLiteral("failedSince")).toInt();
    d->takeToken(answer);
    // On success the rc of the log-in is the ID of the user.
    d->userId = reply.rc;
    d->userName = reply.userName;
    return reply;
}

int RemoteTransport::call(const QString &method, const QString &param, QString *resultXml, QString *error)
{
    QByteArray utf8;
    // A null pointer is passed on when no result is wanted, which saves the copy. On failure the
    // bytes are empty, so *resultXml ends up empty as well.
    const int rc = d->callAs(method, param, resultXml ? &utf8 : nullptr, error, false);
    if (resultXml)
        *resultXml = QString::fromUtf8(utf8);
    return rc;
}

int RemoteTransport::backgroundCall(const QString &method, const QString &param, QString *resultXml, QString *error)
{
    QByteArray utf8;
    const int rc = d->callAs(method, param, resultXml ? &utf8 : nullptr, error, true);
    if (resultXml)
        *resultXml = QString::fromUtf8(utf8);
    return rc;
}

// Hands over the received bytes without the detour through UTF-16 that call() takes, which matters
// for large results.
int RemoteTransport::callUtf8(const QString &method, const QString &param, QByteArray *resultUtf8, QString *error,
                              bool background)
{
    return d->callAs(method, param, resultUtf8, error, background);
}

int RemoteTransport::changePassword(const QString &oldPassword, const QString &newPassword, QString *error)
{
    QJsonObject answer;
    return d->userRequest("/api/password",
                          QJsonObject{{QStringLiteral("oldPassword"), oldPassword},
                                      {QStringLiteral("newPassword"), newPassword}},
                          &answer, error);
}

int RemoteTransport::beginEnrolment(QString *secret, QString *uri, QString *error)
{
    QJsonObject answer;
    const int rc = d->userRequest("/api/totp/begin", QJsonObject(), &answer, error);
    // The outputs are written only on success; after a failure they keep what the caller had in
    // them.
    if (rc >= 0) {
        if (secret)
            *secret = answer.value(QStringLiteral("secret")).toString();
        if (uri)
            *uri = answer.value(QStringLiteral("uri")).toString();
    }
    return rc;
}

int RemoteTransport::confirmEnrolment(const QString &code, QString *error)
{
    QJsonObject answer;
    return d->userRequest("/api/totp/confirm", QJsonObject{{QStringLiteral("code"), code}}, &answer, error);
}

bool OpenRemoteGateway(const QString &serverUrl, int userId, const QString &password, const QString &caFile,
                       QString *error)
{
    // The address is checked before the gateway is involved, so a bad one leaves an open gateway
    // as it is. After that the gateway owns the transport.
    auto transport = std::make_unique<RemoteTransport>(serverUrl, caFile);
    if (!transport->isValid(error))
        return false;
    return OpenGatewayWith(std::move(transport), userId, password, error);
}

LoginReply OpenRemoteGateway(const QString &serverUrl, const LoginRequest &request, const QString &caFile)
{
    auto transport = std::make_unique<RemoteTransport>(serverUrl, caFile);
    QString error;
    if (!transport->isValid(&error)) {
        LoginReply reply;
        // Only the error is set here; the step keeps the default of LoginReply.
        reply.error = error;
        return reply;
    }
    return OpenGatewayWith(std::move(transport), request);
}

// Returns 0 when there is nothing to end, so it may be called twice: the second call finds no
// token. No renewal is tried first, since the new token would be ended at once.
int RemoteTransport::logout(QString *error)
{
    if (!d->invalid.isEmpty())
        return 0;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->token.empty())
        return 0;
    QJsonObject answer;
    QString err;
    const int rc = d->post("/api/logout", QJsonObject(), true, &answer, &err);
    // Whatever the server said, this transport no longer holds the session.
    d->token.clear();
    if (rc < 0 && error)
        *error = err;
    // A positive rc is flattened to 0, so callers see only success or a negative failure.
    return rc < 0 ? rc : 0;
}
