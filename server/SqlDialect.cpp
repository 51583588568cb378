#include "SqlDialect.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace qz {

std::unique_ptr<SqlDialect> SqlDialect::forDatabase(const QString &database, QString *error)
{
    if (database.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || database.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        if (error)
            *error = QStringLiteral("此版本尚不支持PostgreSQL数据库：%1").arg(database);
        return nullptr;
    }
    if (database.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("未指定数据库文件");
        return nullptr;
    }
    return std::make_unique<SqliteDialect>();
}

bool SqliteDialect::configure(QSqlDatabase &db, const QString &database, QString *error) const
{
    QFileInfo info(database);
    QDir dir = info.absoluteDir();
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        if (error)
            *error = QStringLiteral("无法创建数据库目录：%1").arg(dir.absolutePath());
        return false;
    }
    db.setDatabaseName(info.absoluteFilePath());
    // The driver's own busy handler waits this long for another process's lock.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    return true;
}

bool SqliteDialect::prepareConnection(QSqlDatabase &db, QString *error) const
{
    const QStringList pragmas = {
        QStringLiteral("PRAGMA busy_timeout = %1").arg(m_busyTimeoutMs),
        QStringLiteral("PRAGMA journal_mode = WAL"),
        QStringLiteral("PRAGMA synchronous = NORMAL"),
        QStringLiteral("PRAGMA foreign_keys = ON"),
    };
    for (const QString &sql : pragmas) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            if (error)
                *error = QStringLiteral("数据库设置失败：%1").arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

QStringList SqliteDialect::beginRead() const
{
    return {QStringLiteral("BEGIN DEFERRED")};
}

QStringList SqliteDialect::beginWrite() const
{
    // IMMEDIATE takes the write lock now instead of at the first write, so a check made
    // inside the transaction still holds when the change is written.
    return {QStringLiteral("BEGIN IMMEDIATE")};
}

QString SqliteDialect::autoIdColumn(const QString &column) const
{
    return column + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
}

QStringList SqliteDialect::appendOnlyGuard(const QString &table) const
{
    return {
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_no_delete BEFORE DELETE ON %1 "
                       "BEGIN SELECT RAISE(ABORT, 'history is append-only'); END")
            .arg(table),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_no_update BEFORE UPDATE ON %1 "
                       "BEGIN SELECT RAISE(ABORT, 'history is append-only'); END")
            .arg(table),
    };
}

QString SqliteDialect::currentTimeQuery() const
{
    return QStringLiteral("SELECT strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime')");
}

QString SqliteDialect::orderText(const QString &column) const
{
    return column; // SQLite compares texts bytewise (BINARY) by default
}

bool SqliteDialect::isBusy(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6"); // SQLITE_BUSY, SQLITE_LOCKED
}

} // namespace qz
