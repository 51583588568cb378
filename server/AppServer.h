// SPDX-License-Identifier: MIT
#pragma once
// qzserverd: the business methods over HTTPS for shells and qzbm on other machines.
//
// Wire format. Bodies are JSON objects in UTF-8; every answer carries "rc" (integer) and
// "error" (text, empty on success), but for the rowset form of /api/call below.
//
//   POST /api/login    {"user": <user ID, integer>, "password": "<text>"[, "code": "<6 digits>",
//                      "newPassword": "<text>", "unlock": true, "clientHost": "<text>",
//                      "osUser": "<text>"]}: the second factor's code (also the one that confirms
//                      an enrolment), the new password when one was asked for, the idle lock's
//                      re-authentication; the client's host name and operating-system user,
//                      optional, kept with the security event and shown in the notice (at most
//                      255 and 64 characters)
//                      -> done: {"rc": <user ID>, "error": "", "step": "done", "userName": "...",
//                          "token": "<token>", "expires": <Unix seconds>, "expiresIn": <seconds>,
//                          "lastLogin": "<ISO UTC, empty for none>", "lastAddress": "...",
//                          "failedSince": <n>, "idleMinutes": <n, 0 none>, "demo": <bool>}
//                      -> a further step, HTTP 200 without a token: {"rc": -6 | -7 | -8,
//                          "error": "<what is asked>", "step": "code" | "newPassword" |
//                          "enrolment", "userName": "..."[, "enrolSecret": "<base32>",
//                          "enrolUri": "otpauth://…"]} (a fresh secret with each enrolment answer)
//                      -> refused, HTTP 401: {"rc": -1 | -10 (locked), "error": "...", "step": "refused"}
//   POST /api/password header "Authorization: Bearer <token>", {"oldPassword": "…", "newPassword": "…"}
//                      -> {"rc": 0 | <0, "error": "<the rule that failed>"}: the user's own change;
//                         the user's other sessions end, this one goes on
//   POST /api/totp/begin   header "Authorization: Bearer <token>", empty body
//                      -> {"rc": 0, "error": "", "secret": "<base32>", "uri": "otpauth://…"}
//   POST /api/totp/confirm header "Authorization: Bearer <token>", {"code": "<6 digits>"}
//                      -> {"rc": 0 | <0, "error": "..."}: the pending secret becomes the user's
//   A request with the header "X-QZ-Background: 1" (the dock's interval refresh) is no sign of
//   the user's presence: it keeps no idle session alive. Sessions idle longer than
//   QZ_IDLE_MINUTES, ended by a newer log-in (QZ_SINGLE_SESSION) or by the user's new password
//   are answered 401 with their own text.
//   POST /api/refresh  header "Authorization: Bearer <token>", empty body
//                      -> the same fields as the log-in: a fresh token of the same session,
//                         refused once the log-in is older than session_max_hours or the
//                         session has ended
//   POST /api/call     header "Authorization: Bearer <token>",
//                      {"method": "<business method>", "param": "<parameter XML text>"}
//                      -> {"rc": <int>, "result": "<rowset XML>", "error": "<text>"}
//                      With "Accept: application/vnd.qz.rowset+xml" (among other media ranges,
//                      any case, parameters aside; "q=0" refuses it) a call that ran with rc >= 0
//                      is answered with the rowset XML itself: HTTP 200, "Content-Type:
//                      application/vnd.qz.rowset+xml; charset=utf-8", "X-QZ-RC: <rc>", the body
//                      the method's UTF-8 bytes (empty for methods without rows). Everything else
//                      (rc < 0, and every refusal before the method ran) is the JSON answer as
//                      without it, whose error text a header could not carry. A client tells the
//                      two forms by the Content-Type; a client that does not ask gets JSON.
//   POST /api/logout   header "Authorization: Bearer <token>", empty body
//                      -> {"rc": 0, "error": ""}: the token's session is ended on every
//                         instance, with every token of it (those before and after a refresh)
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
// "v2|<user ID>|<log-in time>|<expiry>|<session>|<nonce>" (Unix seconds; session and nonce 16
// random bytes in hex each: the session drawn at log-in and kept by every refresh, the nonce
// new in every token) and the signature HMAC-SHA256 of the encoded payload under the install's
// session secret. Any instance holding the same secret accepts them (and "v1|…|<nonce>" tokens
// of earlier builds, whose nonce names their session). A session that was ended (log-out, a
// new password, a disabled user, a restore of the database) is known in the database by its
// session ID or by its user's sessions-from time, which every call and refresh checks, so
// nothing about sessions lives in one instance's memory. Instances of one install share
// session_max_hours: a log-out's record is kept that long after the log-in.
#include "ServerConfig.h"
#include "SessionTokens.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace qz {

class AppServer {
public:
    AppServer(const AppServerConfig &cfg, const QByteArray &secret);
    ~AppServer();
    AppServer(const AppServer &) = delete;
    AppServer &operator=(const AppServer &) = delete;

    // Checks the settings, opens (and upgrades) the database once, loads the certificate and
    // binds the address. False with *error (a clear text) when the server must not start.
    bool start(QString *error);
    // What start() checks that needs neither the address nor the database opened (an open
    // would upgrade it): the log file, the certificate and key, the metrics token, the SQLite
    // file's presence. For --check-config, beside a server that runs.
    bool checkConfiguration(QString *error) const;
    int port() const;
    QString url() const;
    // Serves until stop(); the calls under way finish first. False when serving failed.
    bool run();
    // From any thread (the signal waiter).
    void stop();
    // Before run(): beat() is called every interval from the I/O loop while it serves (the
    // service manager's watchdog).
    void setHeartbeat(std::chrono::milliseconds every, std::function<void()> beat);
    // A line of the server's log, from any thread (Qt's own messages among them).
    void log(const char *level, const QString &message);
    // The log file opened again by name (after logrotate moved it); the journal needs nothing.
    bool reopenLog(QString *error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qz
