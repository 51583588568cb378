// SPDX-License-Identifier: MIT
#include "DbBackup.h"

#include "BusinessServer.h"
#include "SecurityEvent.h"
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSysInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qz::backup {

namespace {

// The tables every version of the schema has; a file without them is not one of ours.
const QStringList kKnownTables = {
    QStringLiteral("schema_version"), QStringLiteral("qz_config"),  QStringLiteral("qz_user"),
    QStringLiteral("qz_book"),        QStringLiteral("qz_fund"),    QStringLiteral("qz_agent"),
    QStringLiteral("qz_book_grant"),  QStringLiteral("qz_form_grant"), QStringLiteral("qz_sysparam"),
    QStringLiteral("tajzsz"),         QStringLiteral("tajzsz_history"), QStringLiteral("tajzsz_seq"),
};

constexpr int kBusyMs = 5000;     // a writer's transaction is short; longer means it is held
// Looked at between attempts, so an attempt already waiting for a lock can run somewhat past it.
constexpr int kCopyDeadlineMs = 60000;

// The handle is null when SQLite could not even allocate it, hence the text about memory. Call
// this before the connection is closed, as the message belongs to the handle.
QString sqliteText(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("内存不足");
}

// Extended codes carry the basic one in their low byte: 517, busy because of a stale snapshot, is
// 0x205 and gives 5, SQLITE_BUSY.
bool isBusy(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Used both for the lock test before a restore and for a restore copy that stayed busy. The text
// promises that nothing was changed, so use it only where that holds.
QString lockRefusal(const QString &database)
{
    return QStringLiteral("数据库 %1 正在被其他程序写入，暂时无法取得写锁，未做任何更改；"
                          "请稍后重试，或先停止使用它的 qzserverd 和客户端")
        .arg(QDir::toNativeSeparators(database));
}

// One connection, closed when it goes.
class Connection {
public:
    Connection() = default;
    // A second owner of the handle would close it twice.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    bool open(const QString &path, int flags, QString *error)
    {
        close();
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
        // SQLite usually hands out a handle even when opening fails; the message is read from it
        // first, and then it still has to be closed.
        if (rc != SQLITE_OK) {
            *error = QStringLiteral("无法打开数据库文件 %1（%2）").arg(QDir::toNativeSeparators(path), sqliteText(m_db));
            close();
            return false;
        }
        sqlite3_busy_timeout(m_db, kBusyMs);
        // From here on results may be extended codes, which is why callers mask with 0xff before
        // comparing with a basic one.
        sqlite3_extended_result_codes(m_db, 1);
        return true;
    }
    void close()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    sqlite3 *handle() const { return m_db; }

    // Runs sql and hands each row's first column to row; the SQLite result code.
    int query(const char *sql, const std::function<void(const QString &)> &row = {})
    {
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        // A statement that fails to prepare leaves st null, so there is nothing to finalize.
        if (rc != SQLITE_OK)
            return rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (row) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
                // NULL arrives as a null string, which callers use to recognise an empty MAX().
                row(text ? QString::fromUtf8(text) : QString());
            }
        }
        sqlite3_finalize(st);
        // The normal end of the rows is turned into SQLITE_OK, so callers compare with one value
        // whether or not the statement returned rows.
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

private:
    sqlite3 *m_db = nullptr;
};

// A file in the target's folder that becomes the target only when complete: removed unless
// kept by commit().
class TempFile {
public:
    bool create(const QString &target, QString *error)
    {
        const QFileInfo fi(target);
        // For live.db this gives .live.db.tmp- and six random characters. It has to be in the
        // target's own folder, because commit() makes a hard link and that does not work across
        // file systems.
        m_file.setFileTemplate(fi.absoluteDir().filePath(QStringLiteral(".%1.tmp-XXXXXX").arg(fi.fileName())));
        // The destructor does the removal, since it has to take SQLite's side files along as well.
        m_file.setAutoRemove(false);
        // QTemporaryFile makes it owner-only, as a database file should be.
        if (!m_file.open()) {
            *error = QStringLiteral("无法在 %1 建立临时文件：%2")
                         .arg(QDir::toNativeSeparators(fi.absolutePath()), m_file.errorString());
            return false;
        }
        m_path = m_file.fileName();
        m_file.close();
        return true;
    }
    ~TempFile()
    {
        // An empty path means that create() failed or commit() succeeded; in both cases there is
        // nothing here to delete.
        if (!m_path.isEmpty())
            removeWithJournals(m_path);
    }
    QString path() const { return m_path; }

    // Syncs the file, then gives it the name target without ever replacing a file of that name.
    bool commit(const QString &target, QString *error)
    {
        const QByteArray from = QFile::encodeName(m_path);
        const QByteArray to = QFile::encodeName(target);
        // SQLite wrote through a handle of its own that is closed by now; fsync() works on the
        // file, so a new read-only descriptor will do. It comes before the link so that the final
        // name does not refer to data not yet on disk.
        const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            *error = QStringLiteral("临时文件 %1 无法写入磁盘：%2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // link() fails with EEXIST if the name is taken, in one step, where rename() would replace
        // the file. This also covers a file that appeared after the caller's own check.
        if (::link(from.constData(), to.constData()) != 0) {
            *error = errno == EEXIST ? QStringLiteral("文件 %1 已存在，不会覆盖").arg(QDir::toNativeSeparators(target))
                                     : QStringLiteral("无法建立文件 %1：%2")
                                           .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        ::unlink(from.constData());
        m_path.clear();
        // The new name itself must survive a crash.
        const QByteArray dir = QFile::encodeName(QFileInfo(target).absolutePath());
        // Syncing the file does not cover its directory entry, so the folder is synced separately.
        const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }

    // The empty suffix is the database itself; side files that do not exist are passed over.
    // Static, because a restore also uses it on an aside file that no TempFile owns any more.
    static void removeWithJournals(const QString &path)
    {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }

private:
    QTemporaryFile m_file;
    QString m_path;
};

// SQLite's online backup of from's main database into to's, in one step: one read
// transaction on the source (writers go on in WAL mode) and one write transaction on the
// destination. Busy answers are waited out until the deadline; false with *busy set then.
bool copyDatabase(sqlite3 *to, sqlite3 *from, bool *busy, QString *error)
{
    *busy = false;
    // SQLite leaves an error from this call in the destination handle, so the message is taken
    // from to.
    sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) {
        *error = QStringLiteral("无法开始复制（%1）").arg(sqliteText(to));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    int rc;
    for (;;) {
        // -1 asks for all remaining pages in one call, so the copy shows the source at one moment.
        rc = sqlite3_backup_step(b, -1);
        if (!isBusy(rc) || timer.elapsed() > kCopyDeadlineMs)
            break;
        QThread::msleep(50);
    }
    // Called on success and failure alike: it frees the backup and rolls back an unfinished write,
    // which leaves the destination as it was.
    sqlite3_backup_finish(b);
    if (rc == SQLITE_DONE)
        return true;
    // The caller picks its message by *busy. SQLITE_READONLY is told apart below because a
    // destination in WAL mode cannot change its page size to match the source.
    if (isBusy(rc)) {
        *busy = true;
        *error = QStringLiteral("数据库忙，复制未完成");
    } else if ((rc & 0xff) == SQLITE_READONLY) {
        *error = QStringLiteral("无法写入目标数据库（两者页面大小不同，或目标只读）");
    } else {
        *error = QStringLiteral("复制失败（%1）").arg(QString::fromUtf8(sqlite3_errstr(rc)));
    }
    return false;
}

// A copy as a file of its own: rollback journal, so that it is one file and nothing beside it.
bool makeStandalone(Connection &c, QString *error)
{
    QString mode;
    if (c.query("PRAGMA journal_mode=DELETE", [&](const QString &v) { mode = v; }) != SQLITE_OK
        || mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("无法整理副本（%1）").arg(sqliteText(c.handle()));
        return false;
    }
    return true;
}

// A consistent copy of the live connection's database as target (not there yet).
bool copyInto(Connection &live, const QString &liveName, const QString &target, QString *error)
{
    // Declared outside the block below, so that the connection is closed before the file is
    // inspected, renamed or removed.
    TempFile temp;
    if (!temp.create(target, error))
        return false;
    {
        Connection copy;
        // No CREATE flag: the empty file is already there, and SQLite takes an empty file for an
        // empty database.
        if (!copy.open(temp.path(), SQLITE_OPEN_READWRITE, error))
            return false;
        bool busy = false;
        if (!copyDatabase(copy.handle(), live.handle(), &busy, error)) {
            *error = QStringLiteral("无法复制数据库 %1：%2").arg(QDir::toNativeSeparators(liveName), *error);
            return false;
        }
        if (!makeStandalone(copy, error))
            return false;
    }
    int version = 0;
    qint64 settings = 0, history = 0;
    QString why;
    // Checked while still under the temporary name; on failure the destructor removes it and the
    // target name was not used.
    if (!inspectDatabase(temp.path(), &version, &settings, &history, &why)) {
        *error = QStringLiteral("副本检查未通过：%1").arg(why);
        return false;
    }
    return temp.commit(target, error);
}

bool isAddress(const QString &database)
{
    return PostgresDialect::isAddress(database);
}

// Statements run in order in one transaction of c; false with *error at the first that fails.
bool runAll(Connection &c, const QStringList &statements, QString *error)
{
    for (const QString &sql : statements) {
        if (c.query(sql.toUtf8().constData()) != SQLITE_OK) {
            *error = sqliteText(c.handle());
            sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

// Every session ends: a token whose log-in lies before a user's sessions-from time is refused
// by every server, and the restored file knows nothing of log-outs made after it was copied.
// As restartSessions of the administration does it: past now and past the time there already.
const QString kEndSessions = QStringLiteral(
    "UPDATE %1qz_user SET l_sessions_from = MAX(l_sessions_from + 1, CAST(strftime('%s', 'now') AS INTEGER) + 1)");

// The content of file, brought to this build's schema, in a temporary file beside database.
bool stage(const QString &file, const QString &database, TempFile *staged, QString *error)
{
    if (!staged->create(database, error))
        return false;
    {
        Connection source, copy;
        bool busy = false;
        if (!source.open(file, SQLITE_OPEN_READONLY, error) || !copy.open(staged->path(), SQLITE_OPEN_READWRITE, error))
            return false;
        if (!copyDatabase(copy.handle(), source.handle(), &busy, error)) {
            *error = QStringLiteral("无法复制备份文件 %1：%2").arg(QDir::toNativeSeparators(file), *error);
            return false;
        }
    }
    BusinessServer server(staged->path());
    QString e;
    if (!server.open(&e)) {
        *error = QStringLiteral("备份文件的数据库结构无法升级：%1").arg(e);
        return false;
    }
    return true;
}

// What the restored content must not bring back, taken from the database it replaces, for the
// users in both: a password changed since the copy (its hash), a user disabled in either (the
// stricter), rights revoked since (each mask the bits granted in both), the failed log-ins
// counted; and every session ended. One transaction of the staged file, read from the current
// database as late as can be, so that little can change there before the copy takes its place.
bool keepCurrentCredentials(const QString &stagedPath, const QString &database, QString *error)
{
    Connection c;
    if (!c.open(stagedPath, SQLITE_OPEN_READWRITE, error))
        return false;
    const QString attach = QStringLiteral("ATTACH DATABASE '%1' AS cur").arg(QString(database).replace(QLatin1Char('\''), QStringLiteral("''")));
    if (c.query(attach.toUtf8().constData()) != SQLITE_OK) {
        *error = sqliteText(c.handle());
        return false;
    }
    // The current database may be of an older schema: only what it has is carried.
    QSet<QString> columns, tables;
    c.query("SELECT name FROM pragma_table_info('qz_user', 'cur')", [&](const QString &n) { columns << n.toLower(); });
    c.query("SELECT name FROM cur.sqlite_master WHERE type = 'table'", [&](const QString &n) { tables << n.toLower(); });
    const QString both = QStringLiteral(" WHERE l_user IN (SELECT l_id FROM cur.qz_user)");
    QStringList sql = {
        QStringLiteral("BEGIN IMMEDIATE"),
        QStringLiteral("UPDATE main.qz_user SET vc_password = (SELECT c.vc_password FROM cur.qz_user c WHERE c.l_id = qz_user.l_id) "
                       "WHERE l_id IN (SELECT l_id FROM cur.qz_user)"),
        QStringLiteral("UPDATE main.qz_book_grant SET l_grant = l_grant & COALESCE((SELECT c.l_grant FROM cur.qz_book_grant c "
                       "WHERE c.l_user = qz_book_grant.l_user AND c.l_book = qz_book_grant.l_book), 0)")
            + both,
        QStringLiteral("UPDATE main.qz_form_grant SET l_grant = l_grant & COALESCE((SELECT c.l_grant FROM cur.qz_form_grant c "
                       "WHERE c.l_user = qz_form_grant.l_user AND c.vc_func = qz_form_grant.vc_func), 0)")
            + both,
    };
    if (columns.contains(QStringLiteral("l_disabled")))
        sql << QStringLiteral("UPDATE main.qz_user SET l_disabled = 1 WHERE l_id IN (SELECT l_id FROM cur.qz_user WHERE l_disabled <> 0)");
    if (columns.contains(QStringLiteral("l_sessions_from")))
        sql << QStringLiteral("UPDATE main.qz_user SET l_sessions_from = MAX(l_sessions_from, (SELECT c.l_sessions_from FROM "
                              "cur.qz_user c WHERE c.l_id = qz_user.l_id)) WHERE l_id IN (SELECT l_id FROM cur.qz_user)");
    if (tables.contains(QStringLiteral("qz_login_failure")))
        sql << QStringLiteral("DELETE FROM main.qz_login_failure") + both
            << QStringLiteral("INSERT INTO main.qz_login_failure (l_user, l_failures, l_not_before, l_checking_until) "
                              "SELECT l_user, l_failures, l_not_before, l_checking_until FROM cur.qz_login_failure "
                              "WHERE l_user IN (SELECT l_id FROM main.qz_user)");
    sql << kEndSessions.arg(QStringLiteral("main.")) << QStringLiteral("COMMIT");
    if (!runAll(c, sql, error))
        return false;
    c.query("DETACH DATABASE cur");
    return true;
}

} // namespace

// Checks from the general to the particular: a readable SQLite file, then intact, then with the
// known tables, then a version this build can handle. The first failure decides the text, and the
// outputs are to be used only after true.
bool inspectDatabase(const QString &file, int *version, qint64 *settings, qint64 *history, QString *error)
{
    const QString shown = QDir::toNativeSeparators(file);
    if (!QFileInfo(file).isFile()) {
        *error = QStringLiteral("文件 %1 不存在").arg(shown);
        return false;
    }
    Connection c;
    if (!c.open(file, SQLITE_OPEN_READONLY, error))
        return false;
    QSet<QString> tables;
    // Opening reads nothing from the file, so a text file gets this far and is recognised only
    // here, by SQLITE_NOTADB. Names go to lower case to match the list above.
    int rc = c.query("SELECT name FROM sqlite_master WHERE type = 'table'", [&](const QString &n) { tables << n.toLower(); });
    if ((rc & 0xff) == SQLITE_NOTADB) {
        *error = QStringLiteral("文件 %1 不是 SQLite 数据库").arg(shown);
        return false;
    }
    if ((rc & 0xff) == SQLITE_CORRUPT) {
        *error = QStringLiteral("文件 %1 已损坏，完整性检查未通过（%2）").arg(shown, sqliteText(c.handle()));
        return false;
    }
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("文件 %1 无法读取（%2）").arg(shown, sqliteText(c.handle()));
        return false;
    }
    QStringList problems;
    rc = c.query("PRAGMA integrity_check", [&](const QString &line) {
        if (line != QLatin1String("ok") && problems.size() < 5)
            problems << line;
    });
    if (rc != SQLITE_OK || !problems.isEmpty()) {
        *error = QStringLiteral("文件 %1 完整性检查未通过：%2")
                     .arg(shown, problems.isEmpty() ? sqliteText(c.handle()) : problems.join(QStringLiteral("；")));
        return false;
    }
    QStringList missing;
    for (const QString &t : kKnownTables) {
        if (!tables.contains(t))
            missing << t;
    }
    if (!missing.isEmpty()) {
        *error = QStringLiteral("文件 %1 不是本系统的数据库（缺少表 %2）").arg(shown, missing.join(QStringLiteral("、")));
        return false;
    }
    QString v;
    // Over an empty table MAX gives one row with NULL, so v stays empty and the conversion below
    // fails as intended.
    if (c.query("SELECT MAX(version) FROM schema_version", [&](const QString &t) { v = t; }) != SQLITE_OK) {
        *error = QStringLiteral("文件 %1 的结构版本无法读取（%2）").arg(shown, sqliteText(c.handle()));
        return false;
    }
    bool ok = false;
    *version = v.toInt(&ok);
    if (!ok || *version < 1) {
        *error = QStringLiteral("文件 %1 没有记录结构版本，不是本系统的数据库").arg(shown);
        return false;
    }
    // An equal or older version passes; restoreDatabase() brings an older one up to date
    // afterwards.
    if (*version > BusinessServer::schemaVersion()) {
        *error = QStringLiteral("文件 %1 的结构版本 %2 比本程序的 %3 新，请使用新版本的程序")
                     .arg(shown)
                     .arg(*version)
                     .arg(BusinessServer::schemaVersion());
        return false;
    }
    QString n1, n2;
    c.query("SELECT COUNT(*) FROM tajzsz", [&](const QString &t) { n1 = t; });
    c.query("SELECT COUNT(*) FROM tajzsz_history", [&](const QString &t) { n2 = t; });
    *settings = n1.toLongLong();
    *history = n2.toLongLong();
    return true;
}

bool backupDatabase(const QString &database, const QString &file, QString *report, QString *error)
{
    if (isAddress(database)) {
        *error = QStringLiteral("PostgreSQL 数据库请用 pg_dump 备份、pg_restore 恢复（见共享安装指南）");
        return false;
    }
    if (!QFileInfo(database).isFile()) {
        *error = QStringLiteral("数据库文件 %1 不存在").arg(QDir::toNativeSeparators(database));
        return false;
    }
    // An early answer before any copying; commit() is what finally keeps an existing file from
    // being replaced.
    if (QFileInfo::exists(file)) {
        *error = QStringLiteral("备份文件 %1 已存在，不会覆盖").arg(QDir::toNativeSeparators(file));
        return false;
    }
    if (!QFileInfo(QFileInfo(file).absolutePath()).isDir()) {
        *error = QStringLiteral("备份文件夹 %1 不存在").arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
        return false;
    }
    Connection live;
    // Read-write so that the write-ahead log is shared with the running programs; nothing is written.
    if (!live.open(database, SQLITE_OPEN_READWRITE, error) && !live.open(database, SQLITE_OPEN_READONLY, error))
        return false;
    if (!copyInto(live, database, file, error))
        return false;
    int version = 0;
    qint64 settings = 0, history = 0;
    // The figures in the report are read from the finished file under its final name.
    if (!inspectDatabase(file, &version, &settings, &history, error))
        return false;
    *report = QStringLiteral("备份完成：%1（结构版本 %2，完整性检查通过；TA结转天数设置 %3 行，历史 %4 行）")
                  .arg(QDir::toNativeSeparators(file))
                  .arg(version)
                  .arg(settings)
                  .arg(history);
    return true;
}

bool restoreDatabase(const QString &database, const QString &file, QString *report, QString *error)
{
    if (isAddress(database)) {
        *error = QStringLiteral("PostgreSQL 数据库请用 pg_restore 恢复（见共享安装指南）");
        return false;
    }
    int version = 0;
    qint64 settings = 0, history = 0;
    QString why;
    if (!inspectDatabase(file, &version, &settings, &history, &why)) {
        *error = QStringLiteral("拒绝恢复：%1").arg(why);
        return false;
    }
    const QFileInfo liveInfo(database);
    if (liveInfo.exists() && liveInfo.canonicalFilePath() == QFileInfo(file).canonicalFilePath()) {
        *error = QStringLiteral("拒绝恢复：备份文件就是当前数据库 %1").arg(QDir::toNativeSeparators(database));
        return false;
    }
    QString aside;
    if (!liveInfo.exists()) {
        // Nothing to keep aside: the copy becomes the database once complete.
        Connection source;
        if (!source.open(file, SQLITE_OPEN_READONLY, error) || !copyInto(source, file, database, error))
            return false;
    } else {
        Connection live;
        if (!live.open(database, SQLITE_OPEN_READWRITE, error))
            return false;
        // Refused before anything is copied when another program holds the write lock.
        const int rc = sqlite3_exec(live.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (isBusy(rc)) {
            *error = lockRefusal(database);
            return false;
        }
        if (rc != SQLITE_OK) {
            *error = QStringLiteral("无法写入数据库 %1（%2）").arg(QDir::toNativeSeparators(database), sqliteText(live.handle()));
            return false;
        }
        sqlite3_exec(live.handle(), "ROLLBACK", nullptr, nullptr, nullptr);

        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        aside = database + QStringLiteral(".before-restore-") + stamp;
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = database + QStringLiteral(".before-restore-%1-%2").arg(stamp).arg(n);
        if (!copyInto(live, database, aside, error)) {
            *error = QStringLiteral("未做任何更改：当前数据库无法另存（%1）").arg(*error);
            return false;
        }
        TempFile staged;
        if (!stage(file, database, &staged, error) || !keepCurrentCredentials(staged.path(), database, error)) {
            TempFile::removeWithJournals(aside);
            *error = QStringLiteral("未做任何更改：%1").arg(*error);
            return false;
        }
        Connection source;
        if (!source.open(staged.path(), SQLITE_OPEN_READONLY, error))
            return false;
        bool busy = false;
        if (!copyDatabase(live.handle(), source.handle(), &busy, error)) {
            TempFile::removeWithJournals(aside);
            *error = busy ? lockRefusal(database)
                          : QStringLiteral("恢复失败，数据库未改变：%1").arg(*error);
            return false;
        }
    }
    // A backup of an older version is brought up to this build's schema now, not by the first
    // program that happens to open it.
    {
        BusinessServer server(database);
        QString e;
        if (!server.open(&e)) {
            *error = QStringLiteral("已恢复，但无法升级数据库结构：%1").arg(e);
            return false;
        }
        // The restore itself is on the restored trail: every session ended by it.
        SecurityEvent ended;
        ended.type = security::SessionEnded;
        ended.result = security::Success;
        ended.source = QStringLiteral("local");
        ended.clientHost = QSysInfo::machineHostName();
        ended.osUser = qEnvironmentVariable("USER");
        ended.object = QStringLiteral("restore");
        ended.detail = security::ByRestore;
        if (!server.recordSecurityEvent(ended, &e)) {
            *error = QStringLiteral("已恢复，但无法记录安全事件：%1").arg(e);
            return false;
        }
    }
    {
        // Also the sessions begun on the replaced content while the copy was being made.
        Connection live;
        if (!live.open(database, SQLITE_OPEN_READWRITE, error)
            || !runAll(live, {QStringLiteral("BEGIN IMMEDIATE"), kEndSessions.arg(QString()), QStringLiteral("COMMIT")}, error)) {
            *error = QStringLiteral("已恢复，但无法结束会话：%1").arg(*error);
            return false;
        }
    }
    if (!inspectDatabase(database, &version, &settings, &history, error))
        return false;
    *report = QStringLiteral("恢复完成：%1（结构版本 %2，完整性检查通过；TA结转天数设置 %3 行，历史 %4 行）")
                  .arg(QDir::toNativeSeparators(database))
                  .arg(version)
                  .arg(settings)
                  .arg(history);
    *report += QStringLiteral("\n所有会话已结束，用户须重新登录");
    if (!aside.isEmpty())
        *report += QStringLiteral("\n恢复前的数据库已另存为 %1").arg(QDir::toNativeSeparators(aside))
                   + QStringLiteral("\n两者共有的用户保留当前的密码和登录失败记录；任一方停用的用户仍停用，权限取两者都有的部分");
    return true;
}

QList<qint64> otherProcessesHolding(const QString &database)
{
    QList<qint64> pids;
    if (isAddress(database))
        return pids;
    // The files by device and inode, as /proc/locks names them (major:minor in hex).
    QList<QByteArray> ids;
    for (const QString &f : {database, database + QStringLiteral("-shm")}) {
        struct stat st {};
        if (::stat(QFile::encodeName(f).constData(), &st) == 0)
            ids << QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
                       + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':'
                       + QByteArray::number(qulonglong(st.st_ino));
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (ids.isEmpty() || !locks.open(QIODevice::ReadOnly))
        return pids;
    const qint64 self = QCoreApplication::applicationPid();
    // "1: POSIX  ADVISORY  READ 1234 08:01:131 128 128"; waiters carry "->" before the type.
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        for (int i = 1; i < f.size(); ++i) {
            if (!ids.contains(f[i]))
                continue;
            bool ok = false;
            const qint64 pid = f[i - 1].toLongLong(&ok);
            if (ok && pid > 0 && pid != self && !pids.contains(pid))
                pids << pid;
        }
    }
    return pids;
}

} // namespace qz::backup
