#pragma once
// qzserverd: the business methods over HTTPS for shells and qzbm on other machines.
//
// Wire format. Bodies are JSON objects in UTF-8; every answer carries "rc" (integer) and
// "error" (text, empty on success).
//
//   POST /api/login    {"user": <user ID, integer>, "password": "<text>"}
//                      -> {"rc": <user ID>, "error": "", "userName": "...", "token": "<token>",
//                          "expires": <Unix seconds>, "expiresIn": <seconds from now>}
//   POST /api/refresh  header "Authorization: Bearer <token>", empty body
//                      -> the same fields as the log-in: a fresh token for the same log-in,
//                         refused once the log-in is older than session_max_hours
//   POST /api/call     header "Authorization: Bearer <token>",
//                      {"method": "<business method>", "param": "<parameter XML text>"}
//                      -> {"rc": <int>, "result": "<rowset XML>", "error": "<text>"}
//   GET  /api/ping     -> {"rc": 0, "error": "", "server": "qzserverd"}
//
// HTTP status: 200 when the business method ran (its rc may still be negative: a refusal by
// the rules); 400 malformed request; 411 body without Content-Length (chunked); 413 body over
// 16 MiB; 401 log-in refused, or token missing, invalid or expired;
// 429 log-in tried again too soon after failed ones (the error says how long to wait);
// 404 unknown path; 500 fault in the server; 503 database not reachable. Clients read rc and
// error from the body whatever the status.
//
// Tokens are "<payload>.<signature>", both base64url without padding. The payload is
// "v1|<user ID>|<log-in time>|<expiry>|<nonce>" (Unix seconds, 16 random bytes in hex) and
// the signature HMAC-SHA256 of the encoded payload under the install's session secret. Any
// instance holding the same secret accepts them, so nothing about sessions lives in memory.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

namespace qz {

struct AppServerConfig {
    QString listenHost = QStringLiteral("127.0.0.1");
    int port = 8443;
    QString database;     // SQLite file or "postgresql://user@host:port/db" (password from libpq's environment or password file)
    QString certFile;     // PEM certificate chain; empty: plain HTTP, allowed on a loopback address only
    QString keyFile;      // PEM private key of the certificate
    QString secretFile;   // session secret shared by all instances of an install
    int sessionMinutes = 480;
    int sessionMaxHours = 24;
    int threads = 16;
    QString logFile;      // empty: standard error
    int loginDelayMs = 1000;       // wait after the first failed log-in of a user; doubles per failure
    int loginMaxDelayMs = 60000;
    int readTimeoutSeconds = 15;   // how long a client may take to send its request

    bool tls() const { return !certFile.isEmpty() || !keyFile.isEmpty(); }
};

// Reads the section [server] of iniFile (may be empty), then the QZ_* variables of env, which
// win. Relative paths in the file are taken from the file's folder. Without a configured
// secret file the default is "qzserverd.secret" beside the ini file; with neither, an error.
bool LoadAppServerConfig(const QString &iniFile, const QProcessEnvironment &env, AppServerConfig *cfg, QString *error);

// "host:port" or "[v6-address]:port".
bool ParseListenAddress(const QString &text, QString *host, int *port, QString *error);
// Literal loopback addresses (127.0.0.0/8, ::1) and "localhost".
bool IsLoopbackAddress(const QString &host);

// Reads the session secret; when the file does not exist yet, creates it (owner-only rights)
// with 32 random bytes and sets *generated. Refuses a file that others may read or that is too
// short.
bool LoadSessionSecret(const QString &secretFile, QByteArray *secret, bool *generated, QString *error);

class SessionTokens {
public:
    explicit SessionTokens(const QByteArray &secret);

    struct Claims {
        int userId = 0;
        qint64 authTime = 0;   // when the user logged in (Unix seconds)
        qint64 expires = 0;
    };
    enum class Check { Valid, Malformed, BadSignature, Expired };

    QString issue(int userId, qint64 authTime, qint64 expires) const;
    Check verify(const QString &token, qint64 now, Claims *claims) const;

private:
    QByteArray sign(const QByteArray &encodedPayload) const;
    QByteArray m_secret;
};

class AppServer {
public:
    AppServer(const AppServerConfig &cfg, const QByteArray &secret);
    ~AppServer();
    AppServer(const AppServer &) = delete;
    AppServer &operator=(const AppServer &) = delete;

    // Checks the settings, opens (and upgrades) the database once, loads the certificate and
    // binds the address. False with *error (a clear text) when the server must not start.
    bool start(QString *error);
    int port() const;
    QString url() const;
    // Serves until stop(); the calls under way finish first. False when serving failed.
    bool run();
    // From any thread (the signal waiter).
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qz
