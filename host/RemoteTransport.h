#pragma once
// The gateway's transport to an application server (qzserverd) over HTTPS. The wire format is
// described in server/AppServer.h.
#include "Dllinterface.h"
#include <QString>
#include <memory>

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
