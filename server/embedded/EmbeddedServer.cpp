/*
 * Runs business calls inside this process: the opener builds a server on the database and, once
 * that opens, hands it to a transport that remembers who logged in. A login must succeed before a
 * call reaches the server, and the call then runs as that user.
 */
#include "EmbeddedServer.h"

#include "BusinessServer.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// The server is used from one thread at a time, so calls are serialised here.
class EmbeddedTransport : public IBusinessTransport {
public:
    explicit EmbeddedTransport(std::unique_ptr<qz::BusinessServer> server) : m_server(std::move(server)) {}

    int login(int userId, const QString &password, QString *error) override
    {
        QMutexLocker lock(&m_mutex);
        const qz::LoginResult r = m_server->login(userId, password);
        if (r.rc < 0) {
            if (error)
                *error = r.error.isEmpty() ? QStringLiteral("登录失败：用户或密码错误") : r.error;
            // A failed login also ends an earlier one: after user 7, a rejected attempt leaves -1
            // here and call() refuses until a login succeeds.
            m_userId = -1;
            return r.rc;
        }
        // A result that is not negative is itself the user id, so 0 counts as logged in.
        m_userId = r.rc;
        m_userName = r.userName;
        return r.rc;
    }

    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        QMutexLocker lock(&m_mutex);
        if (m_userId < 0) {
            if (error)
                *error = QStringLiteral("尚未登录，不能调用业务方法");
            // The server is not reached and *resultXml stays as the caller passed it.
            return -1;
        }
        return m_server->call(m_userId, method, param, resultXml, error);
    }

    QString userName() const override { return m_userName; }

private:
    QMutex m_mutex;
    std::unique_ptr<qz::BusinessServer> m_server;
    int m_userId = -1;
    QString m_userName;
};

} // namespace

namespace qz {

std::unique_ptr<IBusinessTransport> OpenEmbeddedTransport(const QString &database, QString *error)
{
    auto server = std::make_unique<BusinessServer>(database);
    QString openError;
    if (!server->open(&openError)) {
        if (error)
            *error = openError.isEmpty() ? QStringLiteral("无法打开数据库：%1").arg(database) : openError;
        return nullptr;
    }
    return std::make_unique<EmbeddedTransport>(std::move(server));
}

} // namespace qz
