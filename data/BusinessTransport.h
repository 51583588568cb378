// SPDX-License-Identifier: MIT
#pragma once
// How the host's gateway reaches the business methods, on Qt Core alone so that the server side
// can implement it without the host. The embedded transport runs them in-process on a database
// (server/embedded); a remote one calls the application server (host/RemoteTransport).
#include <QByteArray>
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
    // One step of a log-in: Done with the user's ID in rc, or what the server asks for next.
    virtual LoginReply login(const LoginRequest &request) = 0;
    // The password-only form, for callers that need nothing more. Returns the user's ID (>= 0)
    // or a LoginCode with *error. A derived class that overrides the virtual form hides this
    // one: it names it with `using IBusinessTransport::login;`.
    int login(int userId, const QString &password, QString *error)
    {
        LoginRequest request;
        request.userId = userId;
        request.password = password;
        const LoginReply reply = login(request);
        if (reply.step != LoginReply::Done && error)
            *error = reply.error;
        return reply.step == LoginReply::Done ? reply.rc : (reply.rc < 0 ? reply.rc : int(LoginRefused));
    }
    virtual int call(const QString &method, const QString &param, QString *resultXml, QString *error) = 0;
    // A call that is no sign of the user's presence (the dock's interval refresh): it does not
    // keep an idle session alive.
    virtual int backgroundCall(const QString &method, const QString &param, QString *resultXml, QString *error)
    {
        return call(method, param, resultXml, error);
    }
    // The result as UTF-8 bytes, for a reader that takes them as they are (ReadRowsetXmlUtf8); a
    // transport that receives bytes hands them over without a text in between. background as
    // for backgroundCall.
    virtual int callUtf8(const QString &method, const QString &param, QByteArray *resultUtf8, QString *error,
                         bool background)
    {
        QString xml;
        const int rc = background ? backgroundCall(method, param, &xml, error) : call(method, param, &xml, error);
        if (resultUtf8)
            *resultUtf8 = xml.toUtf8();
        return rc;
    }
    // The same with the parameter as UTF-8 bytes, for a caller that writes a long one (an
    // import's rows) as bytes; a transport that hands bytes on takes them as they are.
    virtual int callBytes(const QString &method, const QByteArray &paramUtf8, QByteArray *resultUtf8,
                          QString *error, bool background)
    {
        if (!QByteArrayView(paramUtf8).isValidUtf8()) {
            if (error)
                *error = QStringLiteral("业务方法的参数不是有效的UTF-8文本");
            return -2;
        }
        return callUtf8(method, QString::fromUtf8(paramUtf8), resultUtf8, error, background);
    }
    // The logged-in user's own change of password; a refusal of the rules in *error. Ends every
    // other session of the user; this one goes on. 0 or a negative rc.
    virtual int changePassword(const QString &oldPassword, const QString &newPassword, QString *error) = 0;
    // Second-factor enrolment while logged in: begin gives a fresh secret (shown once), confirm
    // with a code of it makes it take effect. 0 or a negative rc.
    virtual int beginEnrolment(QString *secret, QString *uri, QString *error) = 0;
    virtual int confirmEnrolment(const QString &code, QString *error) = 0;
    // Ends the logged-in session at the server (注销), so that its tokens are refused from now
    // on; 0 or a negative rc. A transport whose session ends with the transport has nothing to do.
    virtual int logout(QString *error)
    {
        Q_UNUSED(error);
        return 0;
    }
    // Before any log-in: whether this is the demo database (the log-in dialog's hint). Cheap.
    virtual bool isDemoDatabase() { return false; }
    // Name of the logged-in user, when the transport knows it.
    virtual QString userName() const { return QString(); }
};

// Opens a transport on a database (file path or PostgreSQL address), not yet logged in; null
// with *error (a clear Chinese text) when the database cannot be opened.
using EmbeddedTransportOpener = std::unique_ptr<IBusinessTransport> (*)(const QString &database, QString *error);
