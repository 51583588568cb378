// SPDX-License-Identifier: MIT
#include "EmbeddedServer.h"

#include "BusinessServer.h"

#include <QMutex>
#include <QSysInfo>
#include <QMutexLocker>

namespace {

// The server is used from one thread at a time, so calls are serialised here.
class EmbeddedTransport : public IBusinessTransport {
public:
    explicit EmbeddedTransport(std::unique_ptr<qz::BusinessServer> server) : m_server(std::move(server)) {}

    using IBusinessTransport::login;
    // The outcome decides whom later calls run as: Done stores the user id and session that the
    // other methods pass to the server, and a failure outside an unlock clears them, so an earlier
    // log-in on this transport ends with it.
    LoginReply login(const LoginRequest &request) override
    {
        QMutexLocker lock(&m_mutex);
        qz::LoginResult r = m_server->login(request);
        // Log-ins on this machine are audited like those through the application server.
        if (!r.unavailable) {
            // A failure to write the audit entry lands in this throwaway text and does not change
            // the answer to the log-in.
            QString ignored;
            m_server->recordLoginEvent(request.userId, r, QStringLiteral("local"), QSysInfo::machineHostName(),
                                       qEnvironmentVariable("USER"), &ignored);
        }
        if (r.reply.step != LoginReply::Done) {
            if (r.reply.error.isEmpty())
                r.reply.error = QStringLiteral("登录失败：用户或密码错误");
            // A failed re-authentication at the idle lock leaves the locked session as it was.
            if (!request.unlock) {
                m_userId = -1;
                m_session = qz::SessionRef();
            }
            return r.reply;
        }
        // On success the result's rc is the user id; loggedIn accepts it from 0 upwards.
        m_userId = r.rc;
        m_userName = r.userName;
        m_session = qz::SessionRef{r.authTime, r.session};
        return r.reply;
    }

    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        return callAs(method, param, resultXml, error, false);
    }

    int backgroundCall(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        return callAs(method, param, resultXml, error, true);
    }

    // Unlike callAs, this hands the server a byte array to fill with the result; the log-in check,
    // the lock and the session copy are the same.
    int callUtf8(const QString &method, const QString &param, QByteArray *resultUtf8, QString *error, bool background) override
    {
        QMutexLocker lock(&m_mutex);
        if (!loggedIn(error))
            return -1;
        // The background mark goes on a copy, so one background call does not leave m_session
        // marked for the calls after it.
        qz::SessionRef session = m_session;
        session.background = background;
        return m_server->callUtf8(m_userId, method, param, resultUtf8, error, &session);
    }

    int callBytes(const QString &method, const QByteArray &paramUtf8, QByteArray *resultUtf8, QString *error,
                  bool background) override
    {
        QMutexLocker lock(&m_mutex);
        if (!loggedIn(error))
            return -1;
        qz::SessionRef session = m_session;
        session.background = background;
        return m_server->callUtf8(m_userId, method, paramUtf8, resultUtf8, error, &session);
    }

    int changePassword(const QString &oldPassword, const QString &newPassword, QString *error) override
    {
        QMutexLocker lock(&m_mutex);
        if (!loggedIn(error))
            return -1;
        return m_server->changePassword(m_userId, m_session, oldPassword, newPassword, error);
    }

    int beginEnrolment(QString *secret, QString *uri, QString *error) override
    {
        QMutexLocker lock(&m_mutex);
        if (!loggedIn(error))
            return -1;
        return m_server->beginEnrolment(m_userId, m_session, secret, uri, error);
    }

    int confirmEnrolment(const QString &code, QString *error) override
    {
        QMutexLocker lock(&m_mutex);
        if (!loggedIn(error))
            return -1;
        return m_server->confirmEnrolment(m_userId, m_session, code, error);
    }

    bool isDemoDatabase() override
    {
        // No log-in is needed for this question, but it still waits for a call under way, because
        // the server is used under m_mutex.
        QMutexLocker lock(&m_mutex);
        return m_server->isDemoDatabase();
    }

    QString userName() const override { return m_userName; }

private:
    // Callers hold m_mutex already: it is not recursive, so locking it again here would deadlock.
    // *error is left untouched when a user is logged in.
    bool loggedIn(QString *error) const
    {
        if (m_userId >= 0)
            return true;
        if (error)
            *error = QStringLiteral("尚未登录，不能调用业务方法");
        return false;
    }

    // Shared by call and backgroundCall, which must not hold m_mutex when they come here, since it
    // is taken below.
    int callAs(const QString &method, const QString &param, QString *resultXml, QString *error, bool background)
    {
        QMutexLocker lock(&m_mutex);
        if (!loggedIn(error))
            return -1;
        // The session is checked like a remote one's: idle, ended by a newer log-in or a new password.
        qz::SessionRef session = m_session;
        session.background = background;
        return m_server->call(m_userId, method, param, resultXml, error, &session);
    }

    QMutex m_mutex;
    std::unique_ptr<qz::BusinessServer> m_server;
    qz::SessionRef m_session;
    // -1 stands for nobody logged in; 0 counts as a user.
    int m_userId = -1;
    QString m_userName;
};

} // namespace

namespace qz {

std::unique_ptr<IBusinessTransport> OpenEmbeddedTransport(const QString &database, QString *error)
{
    // The empty function tests false in the overload below, so no failure log is set.
    return OpenEmbeddedTransport(database, error, {});
}

std::unique_ptr<IBusinessTransport> OpenEmbeddedTransport(const QString &database, QString *error,
                                                          std::function<void(const QString &)> failureLog)
{
    auto server = std::make_unique<BusinessServer>(database);
    if (failureLog)
        server->setFailureLog(std::move(failureLog));
    // Collected apart from *error, which may be null, so that an empty text can be noticed and
    // replaced by one naming the database.
    QString openError;
    if (!server->open(&openError)) {
        if (error)
            *error = openError.isEmpty() ? QStringLiteral("无法打开数据库：%1").arg(database) : openError;
        return nullptr;
    }
    // The transport takes over the server and starts with nobody logged in, so login must come
    // before any business call.
    return std::make_unique<EmbeddedTransport>(std::move(server));
}

} // namespace qz
