// SPDX-License-Identifier: MIT
// The copy an upgrade makes first: through SQLite's backup API (never a copy of the file while
// connections are open), checked before the upgrade goes on.
#include "ServerSchema.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <unistd.h>

namespace qz::ServerSchema {

namespace {

// The first column of the first row of sql on h; null when it has none or fails.
QString scalar(sqlite3 *h, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    QString v;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return v;
}

} // namespace

bool BackupBeforeUpgrade(const QString &database, int from, QString *file, QString *error)
{
    // A reader of its own: the upgrading connection holds a write transaction, which the backup
    // API refuses as a source. In WAL mode it reads the last committed state, the one before
    // the upgrade; SQLite shares its locks between connections of one process.
    sqlite3 *source = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("数据库结构升级前的备份未能完成（%1），未做任何升级").arg(QString::fromUtf8(sqlite3_errmsg(source)));
        sqlite3_close(source);
        return false;
    }
    const QString target = QStringLiteral("%1.before-upgrade-v%2-%3")
                               .arg(database)
                               .arg(from)
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    const QByteArray path = QFile::encodeName(target);
    sqlite3 *dest = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup *b = sqlite3_backup_init(dest, "main", source, "main");
        rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(dest);
        if (b)
            sqlite3_backup_finish(b);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    const QString why = rc == SQLITE_OK ? QString() : QString::fromUtf8(dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc));
    sqlite3_close(dest);
    // The copy as it lies on disk: whole, of the version it was taken at, with every history row.
    bool sound = false;
    if (rc == SQLITE_OK) {
        sqlite3 *check = nullptr;
        if (sqlite3_open_v2(path.constData(), &check, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
            sound = scalar(check, "PRAGMA integrity_check") == QLatin1String("ok")
                    && scalar(check, "SELECT MAX(version) FROM schema_version").toInt() == from
                    && scalar(check, "SELECT COUNT(*) FROM tajzsz_history") == scalar(source, "SELECT COUNT(*) FROM tajzsz_history");
        sqlite3_close(check);
    }
    sqlite3_close(source);
    if (!sound) {
        QFile::remove(target);
        if (error)
            *error = QStringLiteral("数据库结构升级前的备份未能完成（%1），未做任何升级；请检查数据库所在目录的空间和写权限")
                         .arg(why.isEmpty() ? QStringLiteral("备份核对失败") : why);
        return false;
    }
    *file = target;
    return true;
}

} // namespace qz::ServerSchema
