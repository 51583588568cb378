// SPDX-License-Identifier: MIT
#pragma once
// The one way the server's tests call a business method. By default straight into a
// BusinessServer on the test's database; with QZ_TEST_VIA_SERVER=1 through a qzserverd process
// (from QZ_BIN_DIR) started on loopback over that same database, each call sent by the
// gateway's RemoteTransport logged in as the call's user, one session per user. Set-up and
// direct looks at the tables stay on the test's own connections.
#include "AppServer.h"
#include "BusinessServer.h"
#include "RemoteTransport.h"
#include "ServerProcess.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>

#include <map>
#include <memory>

namespace qztest {

// A session secret of 32 random bytes in hex, readable by its owner only.
inline bool writeSessionSecret(const QString &path, QString *error)
{
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(raw.toHex() + '\n') < 0) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// One qzserverd process serving plain HTTP on 127.0.0.1 at a port of its choosing.
class QzServerd {
public:
    // Starts it on database with the install's secretFile and waits for its "listening" line.
    // extra: more QZ_* settings (they win over the defaults here). Its log goes to logFile.
    bool start(const QString &database, const QString &secretFile, const QString &logFile, QString *error,
               const QList<QPair<QString, QString>> &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &k : {QStringLiteral("QZ_SERVER_CERT"), QStringLiteral("QZ_SERVER_KEY"),
                                 QStringLiteral("QZ_SERVER")})
            env.remove(k);
        env.insert(QStringLiteral("QZ_DB"), database);
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), secretFile);
        env.insert(QStringLiteral("QZ_SERVER_LOG"), logFile);
        // A worker per open client connection: more than the sessions a test keeps.
        env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("16"));
        // The suites log in with wrong passwords on purpose; no wait after them.
        env.insert(QStringLiteral("QZ_LOGIN_DELAY_MS"), QStringLiteral("0"));
        env.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("100000"));
        for (const auto &kv : extra)
            env.insert(kv.first, kv.second);
        m_log = logFile;
        if (m_proc.start(env))
            return true;
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_proc.failure(), output());
        return false;
    }

    // SIGTERM and wait; the exit code (0 for a clean stop), or -1.
    int stop() { return m_proc.stop(); }

    QString url() const { return m_proc.url(); }
    bool running() const { return m_proc.running(); }
    // What it wrote, then the end of its log.
    QString output()
    {
        QString out = m_proc.output();
        QFile log(m_log);
        if (log.open(QIODevice::ReadOnly))
            out += QString::fromUtf8(log.readAll().right(4000));
        return out;
    }

private:
    ServerProcess m_proc;
    QString m_log;
};

class MethodCalls {
public:
    static bool viaServerRequested() { return qEnvironmentVariableIntValue("QZ_TEST_VIA_SERVER") == 1; }

    // direct: the test's own instance on database, used when not going through a server.
    // folder: where the server's secret and log go.
    MethodCalls(qz::BusinessServer *direct, const QString &database, const QString &folder)
        : m_direct(direct), m_database(database), m_folder(folder), m_via(viaServerRequested())
    {
    }
    ~MethodCalls() { stop(); }

    bool viaServer() const { return m_via; }
    // The server's address; empty when not going through one.
    QString url() const { return m_via ? m_server.url() : QString(); }
    // Passwords tried, in order, when a user logs in for the first time.
    void setPasswords(const QStringList &passwords) { m_passwords = passwords; }

    bool start(QString *error)
    {
        if (!m_via)
            return true;
        static int serial = 0;
        const QString tag = QString::number(++serial);
        const QString secretFile = QDir(m_folder).filePath(QStringLiteral("qzserverd-%1.secret").arg(tag));
        if (!writeSessionSecret(secretFile, error))
            return false;
        bool generated = false;
        if (!qz::LoadSessionSecret(secretFile, &m_secret, &generated, error))
            return false;
        return m_server.start(m_database, secretFile, QDir(m_folder).filePath(QStringLiteral("qzserverd-%1.log").arg(tag)),
                              error);
    }

    // Ends the sessions first: an open connection would hold a server worker for its idle time.
    void stop()
    {
        m_sessions.clear();
        if (m_via)
            m_server.stop();
    }

    int call(int user, const QString &method, const QString &param, QString *resultXml, QString *error)
    {
        if (!m_via)
            return m_direct->call(user, method, param, resultXml, error);
        RemoteTransport *session = sessionOf(user);
        if (session)
            return session->call(method, param, resultXml, error);
        return callWithSignedToken(user, method, param, resultXml, error);
    }

private:
    RemoteTransport *sessionOf(int user)
    {
        auto it = m_sessions.find(user);
        if (it != m_sessions.end())
            return it->second.get();
        auto t = std::make_unique<RemoteTransport>(m_server.url());
        for (const QString &pw : m_passwords) {
            QString e;
            if (t->login(user, pw, &e) >= 0)
                return (m_sessions[user] = std::move(t)).get();
        }
        return nullptr;
    }

    // A user the server will not log in (one the test never made): the call carries a token
    // signed with the install's secret, as a session of a user removed since log-in would, so
    // that the server's own check of the caller answers.
    int callWithSignedToken(int user, const QString &method, const QString &param, QString *resultXml, QString *error)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString token = qz::SessionTokens(m_secret).issue(user, now, now + 600);
        httplib::Client cli(m_server.url().toStdString());
        cli.set_read_timeout(60, 0);
        const httplib::Headers headers{{"Authorization", "Bearer " + token.toStdString()}};
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("param"), param}})
                                    .toJson(QJsonDocument::Compact);
        const auto r = cli.Post("/api/call", headers, body.toStdString(), "application/json; charset=utf-8");
        if (!r) {
            if (error)
                *error = QStringLiteral("qzserverd unreachable");
            return -100;
        }
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        const int rc = o.value(QStringLiteral("rc")).toInt(-100);
        if (error)
            *error = o.value(QStringLiteral("error")).toString();
        if (resultXml)
            *resultXml = rc >= 0 ? o.value(QStringLiteral("result")).toString() : QString();
        return rc;
    }

    qz::BusinessServer *m_direct;
    QString m_database;
    QString m_folder;
    bool m_via;
    QStringList m_passwords{QStringLiteral("pw")};
    QByteArray m_secret;
    QzServerd m_server;
    std::map<int, std::unique_ptr<RemoteTransport>> m_sessions;
};

} // namespace qztest
