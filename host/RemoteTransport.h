// SPDX-License-Identifier: MIT
#pragma once
// The gateway's transport to an application server (qzserverd) over HTTPS. The wire format is
// described in server/AppServer.h.
#include "Dllinterface.h"
#include <QString>
#include <memory>

// A session carried from one process to the next (qzbm keeps it in a file between calls).
struct RemoteSession {
    int userId = 0;
    QString userName;
    QString token;
    qint64 issuedAt = 0; // this machine's clock, Unix seconds
    qint64 lifetime = 0; // seconds the token was issued for
};

class RemoteTransport : public IBusinessTransport {
public:
    // serverUrl: "https://host:port", or "http://127.0.0.1:port" for a server on this machine.
    // caFile: PEM file of the certificates to trust; empty: QZ_CA_FILE, else the system's store.
    explicit RemoteTransport(const QString &serverUrl, const QString &caFile = QString());
    ~RemoteTransport() override;
    RemoteTransport(const RemoteTransport &) = delete;
    RemoteTransport &operator=(const RemoteTransport &) = delete;

    // False with *error when the address cannot be used.
    bool isValid(QString *error) const;
    // Bounds for reaching the server and for its answer. Defaults: 5 s and 120 s, or
    // QZ_REMOTE_CONNECT_TIMEOUT / QZ_REMOTE_READ_TIMEOUT (seconds).
    void setTimeouts(int connectSeconds, int readSeconds);

    using IBusinessTransport::login;
    LoginReply login(const LoginRequest &request) override;
    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override;
    int backgroundCall(const QString &method, const QString &param, QString *resultXml, QString *error) override;
    // The answer asked for as rowset XML: its bytes are the result as they came.
    int callUtf8(const QString &method, const QString &param, QByteArray *resultUtf8, QString *error,
                 bool background) override;
    int changePassword(const QString &oldPassword, const QString &newPassword, QString *error) override;
    int beginEnrolment(QString *secret, QString *uri, QString *error) override;
    int confirmEnrolment(const QString &code, QString *error) override;
    int logout(QString *error) override;

    QString userName() const override;

    // scheme://host:port as the transport reaches it: the same server however it was written.
    QString address() const;
    // The session held now (its token renewed by the calls); an empty token when there is none.
    RemoteSession session() const;
    // Takes up a session of an earlier log-in; it is renewed, like one of its own, once half of
    // its time has passed.
    void resumeSession(const RemoteSession &session);
    // Whether the server refused the session itself (HTTP 401: expired, ended, logged out) on
    // the last request that carried it; the error of that request says why.
    bool sessionRefused() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Opens the gateway on an application server and logs in. False with *error (a clear Chinese
// text) when the address is unusable, the server cannot be reached or the log-in fails.
bool OpenRemoteGateway(const QString &serverUrl, int userId, const QString &password, const QString &caFile,
                       QString *error);

// One step of a log-in on an application server; Done installs the gateway on it.
LoginReply OpenRemoteGateway(const QString &serverUrl, const LoginRequest &request, const QString &caFile);
