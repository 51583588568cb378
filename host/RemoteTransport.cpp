/*
 * Carries the gateway's log-in and business calls to an application server as JSON posts over one
 * HTTP client. The constructor checks the address and either builds the client or keeps the reason
 * why it can't, which login() and call() return before touching the network. login() has to
 * succeed first, because call() sends the session token it stored and renews it when due. Both go
 * through post(), which turns transport failures, unreadable answers and refusals into a negative
 * code and a text. One mutex is held for the whole exchange, so calls from several threads run one
 * after another.
 */
#include "RemoteTransport.h"

#include "LoopbackAddress.h"

#include <httplib.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <mutex>

namespace {

// Unset, non-numeric, zero and negative values all give the fallback: "30" yields 30, while "0" or
// "abc" yields the default.
int envSeconds(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

struct RemoteTransport::Private {
    using Clock = std::chrono::steady_clock;

    QString display;        // scheme://host:port, for messages
    QString invalid;        // why the address cannot be used
    QString caFile;
    std::unique_ptr<httplib::Client> client;
    int connectSeconds = envSeconds("QZ_REMOTE_CONNECT_TIMEOUT", 5);
    int readSeconds = envSeconds("QZ_REMOTE_READ_TIMEOUT", 120);

    // Guards the client, the timeouts, the session and the user name. The three strings above are
    // written only in the constructor, so isValid() reads without it.
    std::mutex mutex;
    Clock::time_point lastUse{};
    // Empty means not logged in; post() then refuses a request that needs it without contacting
    // the server.
    std::string token;
    Clock::time_point refreshAt{};
    QString userName;

    void applyTimeouts()
    {
        client->set_connection_timeout(connectSeconds, 0);
        client->set_read_timeout(readSeconds, 0);
        // Sending is capped at 60 s: with the default 120 s for reading, writing gets 60; with 20
        // it gets 20.
        client->set_write_timeout(std::min(readSeconds, 60), 0);
    }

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

    // One request; the answer's rc and the fields of its body. Negative with *error on failure.
    int post(const char *path, const QJsonObject &body, bool withToken, QJsonObject *answer, QString *error)
    {
        // The caller holds the mutex and has checked isValid(), since the client is null for an
        // unusable address.
        httplib::Headers headers;
        if (withToken) {
            if (token.empty()) {
                *error = QStringLiteral("尚未登录应用服务器");
                return -1;
            }
            headers.emplace("Authorization", "Bearer " + token);
        }
        const std::string payload = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        // The server closes a connection idle for 2 s and holds a worker while it is open. A
        // call sent just as it closes would fail with its effect unknown, so a connection idle
        // for a second is dropped and a fresh one opened.
        const auto now = Clock::now();
        if (now - lastUse > std::chrono::seconds(1))
            client->stop();
        lastUse = now;
        const httplib::Result r = client->Post(path, headers, payload, "application/json; charset=utf-8");
        // Idle time counts from the end of the exchange; counted from the sending, a 90 s call
        // would look idle as soon as it returned.
        lastUse = Clock::now();
        if (!r) {
            *error = transportError(r.error());
            return -1;
        }
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r->body), &pe);
        const QJsonValue rc = doc.isObject() ? doc.object().value(QStringLiteral("rc")) : QJsonValue();
        // The body is examined before the HTTP status, so a refusal sent with an error status
        // still delivers the server's own code and text.
        if (pe.error != QJsonParseError::NoError || !rc.isDouble()) {
            *error = QStringLiteral("应用服务器 %1 返回了无法识别的应答（HTTP %2）").arg(display).arg(r->status);
            return -1;
        }
        *answer = doc.object();
        const int code = rc.toInt(-1);
        if (code < 0 || r->status != 200) {
            *error = answer->value(QStringLiteral("error")).toString();
            if (error->isEmpty())
                *error = QStringLiteral("应用服务器拒绝了请求（HTTP %1）").arg(r->status);
            // A server code of -3 is passed on as it is, while rc 0 with HTTP 500 becomes -1, so a
            // failure is negative either way.
            return code < 0 ? code : -1;
        }
        return code;
    }

    void takeToken(const QJsonObject &answer)
    {
        token = answer.value(QStringLiteral("token")).toString().toStdString();
        // Renewed once half of its time has passed, so a shell in use keeps its session.
        const qint64 expiresIn = qint64(answer.value(QStringLiteral("expiresIn")).toDouble());
        // With expiresIn 3600, renewal is due after 1800 s. A missing or zero value counts as 1 s.
        refreshAt = Clock::now() + std::chrono::seconds(std::max<qint64>(1, expiresIn / 2));
    }
};

RemoteTransport::RemoteTransport(const QString &serverUrl, const QString &caFile) : d(new Private)
{
#ifndef _WIN32
    // Writing to a connection the server has closed raises SIGPIPE; the error code is enough.
    struct sigaction old {};
    // The setting holds for the whole process, so it is changed only while the default action is
    // in place; a handler the program installed itself stays.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
#endif
    d->caFile = caFile.isEmpty() ? qEnvironmentVariable("QZ_CA_FILE") : caFile;
    const QUrl url(serverUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if (!url.isValid() || host.isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery()) {
        d->invalid = QStringLiteral("应用服务器地址 \"%1\" 无效，应为 https://主机:端口").arg(serverUrl);
        return;
    }
    if (scheme == QLatin1String("http") && !qz::IsLoopbackAddress(host)) {
        d->invalid = QStringLiteral("应用服务器地址 \"%1\" 未加密：明文 http 只允许连接本机，其他服务器请用 https").arg(serverUrl);
        return;
    }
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
    // A redirect isn't followed, so the password and token aren't sent on to another address;
    // post() reports such an answer as a failure.
    d->client->set_follow_location(false);
    d->client->set_tcp_nodelay(true);
    d->applyTimeouts();
}

RemoteTransport::~RemoteTransport() = default;

bool RemoteTransport::isValid(QString *error) const
{
    if (d->invalid.isEmpty())
        return true;
    if (error)
        *error = d->invalid;
    return false;
}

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
    // Can block for as long as a running request takes, because login() and call() hold the mutex
    // throughout.
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->userName;
}

int RemoteTransport::login(int userId, const QString &password, QString *error)
{
    QString err;
    if (!isValid(&err)) {
        if (error)
            *error = err;
        return -1;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    // The old session is dropped before the attempt, so after a failed log-in call() reports that
    // no one is logged in instead of running as the earlier user.
    d->token.clear();
    QJsonObject answer;
    const int rc = d->post("/api/login", QJsonObject{{QStringLiteral("user"), userId}, {QStringLiteral("password"), password}},
                           false, &answer, &err);
    if (rc < 0) {
        if (error)
            *error = err;
        return rc;
    }
    if (answer.value(QStringLiteral("token")).toString().isEmpty()) {
        if (error)
            *error = QStringLiteral("应用服务器 %1 的登录应答缺少会话令牌").arg(d->display);
        return -1;
    }
    d->takeToken(answer);
    d->userName = answer.value(QStringLiteral("userName")).toString();
    return rc;
}

int RemoteTransport::call(const QString &method, const QString &param, QString *resultXml, QString *error)
{
    if (resultXml)
        resultXml->clear();
    QString err;
    if (!isValid(&err)) {
        if (error)
            *error = err;
        return -1;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    // Renewal rides on the next call; there is no timer. If it fails, its error is discarded, the
    // old token is still used for this call, and the next attempt waits at least a minute.
    if (!d->token.empty() && Private::Clock::now() >= d->refreshAt) {
        QJsonObject answer;
        QString refreshError;
        if (d->post("/api/refresh", QJsonObject(), true, &answer, &refreshError) >= 0
            && !answer.value(QStringLiteral("token")).toString().isEmpty())
            d->takeToken(answer);
        else
            d->refreshAt = Private::Clock::now() + std::chrono::minutes(1); // the call itself will tell
    }
    QJsonObject answer;
    // A failed call isn't sent again, as it may already have taken effect on the server.
    const int rc = d->post("/api/call", QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("param"), param}},
                           true, &answer, &err);
    if (rc < 0) {
        if (error)
            *error = err;
        return rc;
    }
    if (resultXml)
        *resultXml = answer.value(QStringLiteral("result")).toString();
    return rc;
}

bool OpenRemoteGateway(const QString &serverUrl, int userId, const QString &password, const QString &caFile,
                       QString *error)
{
    auto transport = std::make_unique<RemoteTransport>(serverUrl, caFile);
    // Checked here so that a bad address is reported before the gateway takes ownership of the
    // transport.
    if (!transport->isValid(error))
        return false;
    return OpenGatewayWith(std::move(transport), userId, password, error);
}
