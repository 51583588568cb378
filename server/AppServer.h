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
//   POST /api/logout   header "Authorization: Bearer <token>", empty body
//                      -> {"rc": 0, "error": ""}: the token's session is ended on every instance
//   GET  /api/ping     -> {"rc": 0, "error": "", "server": "qzserverd"}
//   GET  /healthz      -> 200 {"status":"ok"} when the database answered a trivial query within
//                         a second, else 503 {"status":"unavailable"}; no log-in, nothing else told
//   GET  /metrics      -> the Prometheus text format (calls, errors and latency per method, log-ins,
//                         sessions, database retries and connections); only to loopback peers or
//                         with "Authorization: Bearer <the token in metrics_token_file>", else 403
//
// HTTP status: 200 when the business method ran (its rc may still be negative: a refusal by
// the rules); 400 malformed request; 401 log-in refused, or token missing, invalid, expired, or
// its session ended (password changed, user disabled, logged out); 404 unknown path; 405 known
// path, wrong method; 411 body without Content-Length (chunked); 413 body over 16 MiB; 414
// request target too long; 429 log-in tried again too soon after failed ones, or too many
// log-in attempts from one address (the error says which); 431 request headers too large or
// too many; 500 fault in the server; 503 database not reachable, or the server busy (every
// worker taken and its queue full). Clients read rc and error from the body whatever the
// status. After a refusal that leaves part of a request unread the server closes the
// connection ("Connection: close").
//
// Tokens are "<payload>.<signature>", both base64url without padding. The payload is
// "v1|<user ID>|<log-in time>|<expiry>|<nonce>" (Unix seconds, 16 random bytes in hex) and
// the signature HMAC-SHA256 of the encoded payload under the install's session secret. Any
// instance holding the same secret accepts them. A session that was ended (log-out, a new
// password, a disabled user) is known by its nonce and log-in time in the database, which every
// call and refresh checks, so nothing about sessions lives in one instance's memory.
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
    QString metricsTokenFile; // token that lets other machines read /metrics (owner-only file); empty: loopback only
    int metricsAllowLoopback = 1; // 0: the token also from loopback peers (a proxy on the same machine)
    int loginDelayMs = 1000;       // wait after the first failed log-in of a user; doubles per failure
    int loginMaxDelayMs = 60000;
    int loginAttemptsPerMinute = 30; // log-in attempts per source address, answered 429 beyond

    // Connections. A request is read whole before a worker takes it, so slow or idle clients
    // hold only a socket; each stage has its own deadline, and a connection past one is closed.
    int ioThreads = 2;
    int headerTimeoutSeconds = 10; // from a request's first byte (a new connection: from accept) to the end of its headers
    int bodyTimeoutSeconds = 30;   // from the end of the headers to the end of the body
    int idleTimeoutSeconds = 60;   // kept-alive connection waiting for its next request
    int writeTimeoutSeconds = 30;  // an answer to be taken by the client
    int maxHeaderBytes = 16 * 1024;
    int maxHeaderFields = 100;
    int maxBodyBytes = 16 * 1024 * 1024;
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 256;
    int queueLimit = 1024;         // requests waiting for a worker; 503 beyond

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
// with 32 random bytes and sets *generated. Refuses a file that others may read, that is too
// short, or whose content is too regular to be a secret (under 128 bits by the Shannon
// entropy of its bytes).
bool LoadSessionSecret(const QString &secretFile, QByteArray *secret, bool *generated, QString *error);
// Total Shannon entropy of the bytes of data, in bits (the length times the entropy per byte of
// their distribution): a rough bound on how much of a secret could not be guessed.
double SecretEntropyBits(const QByteArray &data);

class SessionTokens {
public:
    explicit SessionTokens(const QByteArray &secret);

    struct Claims {
        int userId = 0;
        qint64 authTime = 0;   // when the user logged in (Unix seconds)
        qint64 expires = 0;
        QString nonce;         // names the session, so that it can be ended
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
