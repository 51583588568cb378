// SPDX-License-Identifier: MIT
#pragma once
// Tests against the real server: a demo database made in the test's own folder, the password of
// its demo users, and a gateway transport that records every business-method call on its way to
// a real embedded server.
#include "BusinessServer.h"
#include "Dllinterface.h"
#include "EmbeddedServer.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace qztest {

// Cheap password hashing for the test's users and, when given, the demo users' password. Call it
// before the database is made: the demo users' passwords are hashed then. The gateway opens
// databases through the embedded server, as the shell built with it does.
inline void prepareDemoUsers(const QString &password = QString())
{
    SetEmbeddedTransportOpener(qz::OpenEmbeddedTransport);
    qputenv("QZ_PBKDF2_ITERATIONS", "1000");
    if (!password.isEmpty())
        qputenv("QZ_DEMO_PASSWORD", password.toUtf8());
}

// The demo users' password: the environment's, else the server's default.
inline QString demoPassword()
{
    const QString pw = qEnvironmentVariable("QZ_DEMO_PASSWORD");
    return pw.isEmpty() ? QStringLiteral("demo") : pw;
}

// Makes the demo database in file and hands back the server, still open on it, for the test's
// own set-up; null with *error when that fails.
inline std::unique_ptr<qz::BusinessServer> openDemoDatabase(const QString &file, QString *error)
{
    auto server = std::make_unique<qz::BusinessServer>(file);
    if (!server->initialize(true, error))
        return nullptr;
    return server;
}

struct Call {
    QString method;
    QString param;
    int rc = 0;
};

// Forwards to a server of its own on the database and records every call with its result. The
// methods named in *failing (when given) fail instead, as they would while the server cannot
// answer them.
class RecordingTransport : public IBusinessTransport {
public:
    RecordingTransport(const QString &database, QList<Call> *log, const QSet<QString> *failing = nullptr)
        : m_server(database), m_log(log), m_failing(failing)
    {
    }
    using IBusinessTransport::login;
    LoginReply login(const LoginRequest &request) override
    {
        LoginReply refused;
        if (!m_server.isOpen() && !m_server.open(&refused.error))
            return refused;
        const qz::LoginResult r = m_server.login(request);
        m_user = r.rc;
        m_name = r.userName;
        m_session = qz::SessionRef{r.authTime, r.session};
        return r.reply;
    }
    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        int rc;
        if (m_failing && m_failing->contains(method)) {
            *error = QStringLiteral("%1 暂时不可用").arg(method);
            rc = -1;
        } else {
            rc = m_server.call(m_user, method, param, resultXml, error);
        }
        m_log->append({method, param, rc});
        return rc;
    }
    int changePassword(const QString &oldPassword, const QString &newPassword, QString *error) override
    {
        return m_server.changePassword(m_user, m_session, oldPassword, newPassword, error);
    }
    int beginEnrolment(QString *secret, QString *uri, QString *error) override
    {
        return m_server.beginEnrolment(m_user, m_session, secret, uri, error);
    }
    int confirmEnrolment(const QString &code, QString *error) override
    {
        return m_server.confirmEnrolment(m_user, m_session, code, error);
    }
    bool isDemoDatabase() override { return m_server.isOpen() && m_server.isDemoDatabase(); }
    QString userName() const override { return m_name; }

private:
    qz::BusinessServer m_server;
    QList<Call> *m_log;
    const QSet<QString> *m_failing;
    int m_user = -1;
    QString m_name;
    qz::SessionRef m_session;
};

} // namespace qztest
