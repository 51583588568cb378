#pragma once
// How the host's gateway reaches the business methods, on Qt Core alone so that the server side
// can implement it without the host. The embedded transport runs them in-process on a database
// (server/embedded); a remote one calls the application server (host/RemoteTransport).
#include <QDateTime>
#include <QString>
#include <memory>

// What a log-in sends beyond the user and the password.
struct LoginRequest {
    int userId = -1;
    QString password;
    QString code;        // the second factor's one-time code; also the code that confirms an enrolment
    QString newPassword; // the new password, when the server asked for a change first
    bool unlock = false; // re-authentication at the idle lock: the same user, a fresh session
};

// rc of a log-in that is not done; qzbm exits with a distinct status for each.
enum LoginCode : int {
    LoginRefused = -1,
    LoginNeedCode = -6,
    LoginNeedNewPassword = -7,
    LoginNeedEnrolment = -8,
    LoginUnavailable = -9,
    LoginLocked = -10,
};

struct LoginReply {
    enum Step { Done, NeedCode, NeedNewPassword, NeedEnrolment, Refused };
    Step step = Refused;
    int rc = LoginRefused; // the user's ID when done, else a LoginCode
    QString error;         // why it was refused, or what is asked next
    QString userName;
    // NeedEnrolment: a fresh secret, shown once; every such answer makes a new one.
    QString enrolSecret; // base32
    QString enrolUri;    // otpauth:// for the QR code
    // Done: what the log-in notice tells.
    QDateTime lastLogin; // the previous successful log-in (UTC); invalid when there was none
    QString lastAddress; // its source address
    int failedSince = 0; // failed attempts since then
    int idleMinutes = 0; // the server's idle limit; 0: none
    bool demo = false;   // the demo database
};

class IBusinessTransport {
public:
    virtual ~IBusinessTransport() = default;
    // Returns the user's ID (>= 0) or a negative value with *error.
    virtual int login(int userId, const QString &password, QString *error) = 0;
    virtual int call(const QString &method, const QString &param, QString *resultXml, QString *error) = 0;
    // Name of the logged-in user, when the transport knows it.
    virtual QString userName() const { return QString(); }
};

// Opens a transport on a database (file path or PostgreSQL address), not yet logged in; null
// with *error (a clear Chinese text) when the database cannot be opened.
using EmbeddedTransportOpener = std::unique_ptr<IBusinessTransport> (*)(const QString &database, QString *error);
