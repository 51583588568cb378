// SPDX-License-Identifier: MIT
#pragma once
// Databases for the server's tests: SQLite files in a temporary folder, or a fresh PostgreSQL
// database per use on a test cluster named by the environment:
//   QZ_TEST_DB_URL    postgresql://user@host:port/db of a database whose cluster may be used
//   QZ_TEST_PG_STATE  the folder scripts/pg-test-cluster.sh writes ("url", "password", "absent")
// The password comes as in the product (QZ_DB_PASSWORD, QZ_DB_PASSWORD_FILE, PGPASSWORD,
// ~/.pgpass); with QZ_TEST_PG_STATE and none of those, the cluster's "password" file.
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <memory>

namespace qztest {

enum class Engine { Sqlite, Postgres };

inline QString engineName(Engine e)
{
    return e == Engine::Postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
}

// PostgreSQL when the environment names a cluster, else SQLite.
inline Engine engineFromEnvironment()
{
    return qEnvironmentVariableIsSet("QZ_TEST_DB_URL") || qEnvironmentVariableIsSet("QZ_TEST_PG_STATE")
        ? Engine::Postgres
        : Engine::Sqlite;
}

class TestDatabases {
public:
    TestDatabases(Engine engine, const QString &folder) : m_engine(engine), m_folder(folder)
    {
        if (engine != Engine::Postgres)
            return;
        m_adminUrl = qEnvironmentVariable("QZ_TEST_DB_URL");
        const QString state = qEnvironmentVariable("QZ_TEST_PG_STATE");
        if (m_adminUrl.isEmpty() && !state.isEmpty()) {
            QFile absent(state + QStringLiteral("/absent"));
            if (absent.exists()) {
                m_skip = QStringLiteral("PostgreSQL is not installed (no binaries under /usr/lib/postgresql)");
                return;
            }
            QFile url(state + QStringLiteral("/url"));
            if (!url.open(QIODevice::ReadOnly)) {
                m_problem = QStringLiteral("no PostgreSQL test cluster: %1 missing (scripts/pg-test-cluster.sh start)")
                                .arg(url.fileName());
                return;
            }
            m_adminUrl = QString::fromUtf8(url.readAll()).trimmed();
            if (!qEnvironmentVariableIsSet("QZ_DB_PASSWORD") && !qEnvironmentVariableIsSet("QZ_DB_PASSWORD_FILE")
                && !qEnvironmentVariableIsSet("PGPASSWORD"))
                qputenv("QZ_DB_PASSWORD_FILE", QFile::encodeName(state + QStringLiteral("/password")));
        }
        if (m_adminUrl.isEmpty()) {
            m_problem = QStringLiteral("QZ_TEST_DB_URL is empty");
            return;
        }
        m_admin = QStringLiteral("qztest-admin-%1").arg(quintptr(this));
        QString e;
        if (!openConnection(m_admin, m_adminUrl, &e))
            m_problem = QStringLiteral("cannot reach the PostgreSQL test cluster: %1").arg(e);
    }

    ~TestDatabases()
    {
        const QStringList created = m_created; // drop() takes each off the list
        for (const QString &address : created)
            drop(address);
        if (!m_admin.isEmpty()) {
            QSqlDatabase::database(m_admin, false).close();
            QSqlDatabase::removeDatabase(m_admin);
        }
    }

    Engine engine() const { return m_engine; }
    bool postgres() const { return m_engine == Engine::Postgres; }
    // Non-empty when the engine's binaries are not installed: the tests skip with it.
    QString skipReason() const { return m_skip; }
    // Non-empty when the databases cannot be made though they should: the tests fail with it.
    QString problem() const { return m_problem; }
    QString adminUrl() const { return m_adminUrl; }

    // The address of a new, empty database; empty with *error on a failure.
    QString create(const QString &tag, QString *error = nullptr)
    {
        if (m_engine == Engine::Sqlite) {
            const QString path = QDir(m_folder).filePath(tag + QStringLiteral(".db"));
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            return path;
        }
        QString name = QStringLiteral("qzt_%1_%2").arg(QCoreApplication::applicationPid()).arg(tag).toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
        const QString address = addressOf(name);
        drop(address);
        QSqlQuery q(QSqlDatabase::database(m_admin, false));
        if (!q.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(name))) {
            if (error)
                *error = q.lastError().text();
            return QString();
        }
        m_created << address;
        return address;
    }

    void drop(const QString &address)
    {
        if (m_engine != Engine::Postgres || m_admin.isEmpty())
            return;
        QSqlQuery q(QSqlDatabase::database(m_admin, false));
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(nameOf(address)));
        m_created.removeAll(address);
    }

    // A plain connection of the test's own to the database, for looking at or preparing tables.
    static bool openConnection(const QString &connection, const QString &address, QString *error)
    {
        QString e;
        const auto dialect = qz::SqlDialect::forDatabase(address, &e);
        if (!dialect) {
            if (error)
                *error = e;
            return false;
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(dialect->driver(), connection);
        if (!dialect->configure(db, address, &e) || !db.open() || !dialect->prepareConnection(db, &e)) {
            if (error)
                *error = e.isEmpty() ? db.lastError().text() : e;
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            return false;
        }
        return true;
    }

    static void closeConnection(const QString &connection)
    {
        if (!QSqlDatabase::contains(connection))
            return;
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }

private:
    static QString nameOf(const QString &address)
    {
        return address.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
    }

    QString addressOf(const QString &name) const
    {
        const QString base = m_adminUrl.section(QLatin1Char('?'), 0, 0);
        const QString query = m_adminUrl.contains(QLatin1Char('?')) ? QLatin1Char('?') + m_adminUrl.section(QLatin1Char('?'), 1)
                                                                     : QString();
        return base.left(base.lastIndexOf(QLatin1Char('/')) + 1) + name + query;
    }

    Engine m_engine;
    QString m_folder;
    QString m_adminUrl;
    QString m_admin;
    QString m_skip;
    QString m_problem;
    QStringList m_created;
};

} // namespace qztest
