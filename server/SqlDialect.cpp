// SPDX-License-Identifier: MIT
#include "SqlDialect.h"

#include "OwnerOnlyFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <mutex>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {

namespace {
// QZ_DB_LOCK_TIMEOUT_MS: how long a call waits for another connection's lock.
int lockWaitFromEnvironment(int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("QZ_DB_LOCK_TIMEOUT_MS", &ok);
    // Unset, non-numeric and too small values give the fallback, not the lower limit, while large
    // ones are capped: 50 gives the fallback, 250 stays 250, 700000 becomes 600000. The cap also
    // keeps the multiples computed in PostgresDialect::prepareConnection within an int.
    return ok && v >= 100 ? std::min(v, 600000) : fallback;
}
} // namespace

// Whatever lacks a PostgreSQL scheme is taken as a SQLite file path. The parsed address is thrown
// away: parsing here only makes a bad address fail before a dialect exists, and configure parses
// the same text again. Returns null on failure, with the reason in *error when error is given.
std::unique_ptr<SqlDialect> SqlDialect::forDatabase(const QString &database, QString *error)
{
    if (PostgresDialect::isAddress(database)) {
        PostgresDialect::Address address;
        if (!PostgresDialect::parseAddress(database, &address, error))
            return nullptr;
        return std::make_unique<PostgresDialect>(lockWaitFromEnvironment(30000));
    }
    // Trimming serves this test only: a blank name is refused, while a path with spaces around it
    // is later used as it stands.
    if (database.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("未指定数据库文件");
        return nullptr;
    }
    return std::make_unique<SqliteDialect>(lockWaitFromEnvironment(10000));
}

// Must run before the connection is opened, since the name and options set here are read at
// opening. On false, db has not been touched.
bool SqliteDialect::configure(QSqlDatabase &db, const QString &database, QString *error) const
{
    QFileInfo info(database);
    QDir dir = info.absoluteDir();
    // mkpath(".") on the directory creates the directory itself together with its missing parents.
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        if (error)
            *error = QStringLiteral("无法创建数据库目录：%1").arg(dir.absolutePath());
        return false;
    }
    // The file holds password hashes: a new one is made owner-only before SQLite opens it, and
    // SQLite gives its WAL and shared-memory files the database file's own mode. An existing
    // file is never opened here: closing any descriptor of it would drop the POSIX locks that
    // this process's SQLite connections hold on it. The lock keeps another connection of this
    // process from opening a new file before its creator has closed it again.
    {
        static std::mutex creating;
        const std::lock_guard<std::mutex> lock(creating);
        const QByteArray path = QFile::encodeName(info.absoluteFilePath());
        // O_EXCL makes this call succeed only for a file that did not exist, so EEXIST is the
        // normal answer for a database already in use. The umask can only take bits away from
        // 0600, never add any.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // EACCES and EROFS are let through as well: a place that cannot be written is left for
        // SQLite's own open to judge. Other errors, such as a missing path component, end here.
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST && errno != EACCES && errno != EROFS) {
            if (error)
                *error = QStringLiteral("无法创建数据库文件%1：%2")
                             .arg(info.absoluteFilePath(), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // The absolute path fixes the file now, so a later change of the working directory cannot lead
    // a connection to another one.
    db.setDatabaseName(info.absoluteFilePath());
    // The driver's own busy handler waits this long for another process's lock.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    return true;
}

// Needs an open connection outside a transaction, because SQLite does not change the journal mode
// or foreign_keys inside one. Except for WAL, which stays with the file, these settings belong to
// the connection and have to be made again on each new one.
bool SqliteDialect::prepareConnection(QSqlDatabase &db, QString *error) const
{
    const QStringList pragmas = {
        QStringLiteral("PRAGMA busy_timeout = %1").arg(m_busyTimeoutMs),
        QStringLiteral("PRAGMA journal_mode = WAL"),
        QStringLiteral("PRAGMA synchronous = NORMAL"),
        QStringLiteral("PRAGMA foreign_keys = ON"),
    };
    QElapsedTimer waited;
    waited.start();
    for (const QString &sql : pragmas) {
        for (;;) {
            QSqlQuery q(db);
            if (q.exec(sql))
                break;
            // Switching a new file to WAL while another connection does the same answers
            // "locked" at once, without the busy handler: wait as the handler would.
            if (isBusy(q.lastError()) && waited.elapsed() < m_busyTimeoutMs) {
                // Sleeps 2 to 11 ms, as the upper bound is exclusive. The random length keeps two
                // connections that collided from retrying in step.
                QThread::msleep(ulong(QRandomGenerator::global()->bounded(2, 12)));
                continue;
            }
            if (error)
                *error = QStringLiteral("数据库设置失败：%1").arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

// Checks the database file and the two files SQLite keeps beside it in WAL mode. One that does not
// exist makes stat fail and is passed over, so a database without a -wal file gives no warning for
// it.
QStringList SqliteDialect::fileWarnings(const QString &database) const
{
    QStringList warnings;
    const QString file = QFileInfo(database).absoluteFilePath();
    for (const QString &path : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")}) {
        struct stat st {};
        // Either read bit is enough: 0644 & 0044 is 0044 and warns, 0600 & 0044 is 0 and does not.
        // The mode is printed in base 8, padded to three digits, so that it reads as chmod takes
        // it.
        if (::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
            warnings << QStringLiteral("数据库文件%1可被其他用户读取（权限%2），请改为仅所有者可读写：chmod 600 %1")
                            .arg(path)
                            .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    }
    return warnings;
}

QString SqliteDialect::missingReason(const QString &database) const
{
    const QString file = QFileInfo(database).absoluteFilePath();
    // stat, not open: no descriptor of a file this process's connections may hold locks on.
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return {};
    return QStringLiteral("数据库文件不存在：%1，请先运行 qzbm init").arg(QDir::toNativeSeparators(file));
}

// DEFERRED takes no lock yet; the snapshot begins with the first read, and the reads after it in
// the transaction see that same state.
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

// The type must be spelled INTEGER for the column to become the rowid, which AUTOINCREMENT
// requires. AUTOINCREMENT also keeps the id of a deleted row from being handed out again.
QString SqliteDialect::autoIdColumn(const QString &column) const
{
    return column + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
}

QStringList SqliteDialect::appendOnlyGuard(const QString &table, bool) const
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

QStringList SqliteDialect::dropAppendOnlyGuard(const QString &table) const
{
    return {QStringLiteral("DROP TRIGGER IF EXISTS %1_no_delete").arg(table),
            QStringLiteral("DROP TRIGGER IF EXISTS %1_no_update").arg(table)};
}

// Triggers are part of the transaction: no other connection ever sees the table unguarded.
QStringList SqliteDialect::archiveDeleteBegin(const QString &table, qint64) const
{
    return dropAppendOnlyGuard(table);
}

QStringList SqliteDialect::archiveDeleteEnd(const QString &table) const
{
    return appendOnlyGuard(table, true);
}

// AUTOINCREMENT keeps the highest ID ever used in sqlite_sequence.
QString SqliteDialect::nextIdExpression(const QString &table, const QString &column) const
{
    return QStringLiteral("MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = '%1'), 0), "
                          "COALESCE((SELECT MAX(%2) FROM %1), 0)) + 1")
        .arg(table, column);
}

// 'now' is UTC until the localtime modifier converts it. %f gives seconds with three decimals, so
// the time part looks like T08:05:09.123, the same shape as the PostgreSQL query gives; texts of
// one fixed width sort by time.
QString SqliteDialect::currentTimeQuery() const
{
    return QStringLiteral("SELECT strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime')");
}

QString SqliteDialect::orderText(const QString &column) const
{
    return column; // SQLite compares texts bytewise (BINARY) by default
}

namespace {
// The primary result code of a SQLite error (the low byte of an extended code), -1 without one.
int sqlitePrimaryCode(const QSqlError &error)
{
    // An extended code carries its primary code in the low byte: 517 is 2 * 256 + 5, so 517 & 0xff
    // gives 5. An empty or non-numeric code becomes -1, which matches none of the classes tested
    // below.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}
} // namespace

// Code 517 has the low byte 5 and so counts as busy here too, although waiting does not help it. A
// caller that treats the two cases differently has to ask isRetryable first.
bool SqliteDialect::isBusy(const QSqlError &error) const
{
    const int code = sqlitePrimaryCode(error);
    return code == 5 || code == 6; // SQLITE_BUSY, SQLITE_LOCKED and their extended codes
}

// A single placeholder takes the whole list as JSON text, such as [3,7], so the statement stays
// the same for any number of ids. An empty array [] is valid and matches no row. The column name
// is inserted as given.
QString SqliteDialect::inIntegerList(const QString &column) const
{
    return QStringLiteral("%1 IN (SELECT value FROM json_each(?))").arg(column);
}

QString SqliteDialect::jsonInteger(const QString &column, const QString &key) const
{
    return QStringLiteral("CAST(json_extract(%1, '$.%2') AS INTEGER)").arg(column, key);
}

bool SqliteDialect::isDiskFull(const QSqlError &error) const
{
    return sqlitePrimaryCode(error) == 13; // SQLITE_FULL
}

bool SqliteDialect::isReadOnly(const QSqlError &error) const
{
    const int code = sqlitePrimaryCode(error);
    return code == 8 || code == 3; // SQLITE_READONLY (and its extended codes), SQLITE_PERM
}

// Compares the full extended code, since the low byte alone would make an ordinary busy answer
// look the same.
bool SqliteDialect::isRetryable(const QSqlError &error) const
{
    // A read snapshot that went stale before its first write (SQLITE_BUSY_SNAPSHOT): the
    // busy handler is not called for it, the transaction must start again.
    return error.nativeErrorCode() == QLatin1String("517");
}

// 2440587.5 is the Julian day on which Unix time starts, and a day has 86400000 ms: half a day
// after that start gives 0.5 * 86400000 = 43200000. No localtime modifier may be added here, as
// the count is in UTC.
QString SqliteDialect::epochMillisQuery() const
{
    return QStringLiteral("SELECT CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)");
}

// ---- PostgreSQL ----------------------------------------------------------------------------

namespace {

// forOwner recognises this case by comparing the whole text, so parseAddress has to hand it out
// unchanged.
const QString kPasswordInAddress = QStringLiteral(
    "数据库地址中不能包含密码：请改用环境变量 QZ_DB_PASSWORD 或 PGPASSWORD，或密码文件（QZ_DB_PASSWORD_FILE 或 ~/.pgpass）");

// libpq's conninfo quoting: single quotes, backslash escapes.
QString conninfoValue(const QString &v)
{
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash just
    // added in front of a quote would be doubled and the quote would end the value early. With
    // this order a\b'c becomes 'a\\b\'c'.
    QString s = v;
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// An empty first line is no failure: the password is then empty, configure sets none, and libpq
// goes on to its own sources. *password is written only on success.
bool readPasswordFile(const QString &path, QString *password, QString *error)
{
    QByteArray content;
    QString why;
    if (!ReadOwnerOnlyFile(QStringLiteral("数据库密码文件"), path, &content, &why, LinkPolicy::Follow)) {
        if (error)
            *error = why;
        return false;
    }
    // The password is the first line.
    QByteArray line = content.left(4095);
    // Only the line end is removed, so spaces stay part of the password: "abc \r\nxyz" gives "abc
    // " with its space. A file without a newline counts as one line, up to the 4095 bytes taken
    // above.
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    while (line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    content.fill('\0');
    line.fill('\0');
    return true;
}

} // namespace

bool PostgresDialect::isAddress(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || database.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

bool PostgresDialect::parseAddress(const QString &database, Address *address, QString *error)
{
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    // Nothing of the address itself goes into a message: a password may sit in any part of a
    // malformed one. The user part is looked at before any parsing: whatever stands before the
    // first "@" is the user information, and a colon in it (also as %3A) starts a password.
    const QString text = database.trimmed();
    const QString invalid = QStringLiteral("数据库地址无效（应为 postgresql://用户@主机:端口/数据库）");
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return fail(invalid);
    const QString rest = text.mid(schemeEnd + 3);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        if (userInfo.contains(QLatin1Char(':')) || userInfo.contains(QLatin1String("%3a"), Qt::CaseInsensitive))
            return fail(kPasswordInAddress);
    }
    // A password in the query: as a key in any case and however encoded, or inside a value.
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0
        && QUrl::fromPercentEncoding(rest.mid(query).toUtf8()).contains(QLatin1String("password"), Qt::CaseInsensitive))
        return fail(kPasswordInAddress);
    // The hosts: libpq's "host[:port],host[:port]..." between the user and the path, each checked
    // on its own as the host of a URL; the rest is read with the first host alone.
    const qsizetype authorityEnd = [&] {
        qsizetype e = rest.size();
        for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype i = rest.indexOf(c, at < 0 ? 0 : at + 1);
            if (i >= 0)
                e = std::min(e, i);
        }
        return e;
    }();
    const qsizetype hostStart = at < 0 || at > authorityEnd ? 0 : at + 1;
    const QStringList hostSpecs = rest.mid(hostStart, authorityEnd - hostStart).split(QLatin1Char(','));
    if (hostSpecs.size() > 16)
        return fail(QStringLiteral("数据库地址的主机过多（至多16个）"));
    Address a;
    QStringList hosts, ports;
    for (const QString &spec : hostSpecs) {
        if (hostSpecs.size() == 1 && spec.isEmpty())
            break; // no host in the address: a socket folder as the query's host
        const QUrl one(QStringLiteral("postgresql://%1/x").arg(spec), QUrl::StrictMode);
        if (spec.isEmpty() || !one.isValid() || one.host().isEmpty() || !one.userInfo().isEmpty())
            return fail(invalid);
        const QString host = one.host();
        const int port = one.port(5432);
        hosts << host;
        ports << QString::number(port);
        a.shownHosts << QStringLiteral("%1:%2").arg(host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                                                                      : host)
                            .arg(port);
    }
    const QString firstOnly = text.left(schemeEnd + 3) + rest.left(hostStart) + hostSpecs.first() + rest.mid(authorityEnd);
    const QUrl url(firstOnly, QUrl::StrictMode);
    if (!url.password().isEmpty() || url.userName().contains(QLatin1Char(':')))
        return fail(kPasswordInAddress);
    if (!url.isValid() || url.hasFragment())
        return fail(invalid);
    a.user = url.userName();
    a.host = hosts.join(QLatin1Char(','));
    a.port = url.port(5432);
    a.ports = ports.isEmpty() ? QString::number(a.port) : ports.join(QLatin1Char(','));
    a.database = url.path().mid(1);
    if (a.user.isEmpty() || a.database.isEmpty() || a.database.contains(QLatin1Char('/')))
        return fail(invalid);
    static const QStringList allowed = {
        QStringLiteral("host"),           QStringLiteral("sslmode"),     QStringLiteral("sslrootcert"),
        QStringLiteral("sslcert"),        QStringLiteral("sslkey"),      QStringLiteral("connect_timeout"),
        QStringLiteral("application_name"), QStringLiteral("target_session_attrs"),
        QStringLiteral("keepalives"),     QStringLiteral("keepalives_idle"), QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"), QStringLiteral("tcp_user_timeout"),
    };
    QSet<QString> given;
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!allowed.contains(item.first)) {
            // A key is named only when it is a plain word: anything else may be part of a secret.
            static const QRegularExpression word(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,39}$"));
            return fail(word.match(item.first).hasMatch()
                            ? QStringLiteral("数据库地址的参数%1不受支持").arg(item.first)
                            : QStringLiteral("数据库地址含有不受支持的参数"));
        }
        if (item.second.contains(QLatin1Char(';')))
            return fail(QStringLiteral("数据库地址的参数%1含有不允许的字符").arg(item.first));
        if (item.first == QLatin1String("host")) {
            a.host = item.second;
            continue;
        }
        given.insert(item.first);
        a.options << item.first + QLatin1Char('=') + conninfoValue(item.second);
    }
    if (a.host.isEmpty())
        return fail(QStringLiteral("数据库地址缺少主机（postgresql://用户@主机:端口/数据库，或参数 host）"));
    const auto byDefault = [&](const char *key, const QString &value) {
        if (!given.contains(QLatin1String(key)))
            a.options << QLatin1String(key) + QLatin1Char('=') + value;
    };
    // Opening a connection never waits without a bound; with several hosts libpq waits this long
    // for each before it tries the next, so a host that is gone costs little.
    byDefault("connect_timeout", hosts.size() > 1 ? QStringLiteral("3") : QStringLiteral("10"));
    if (hosts.size() > 1) {
        // Only the primary takes writes: a standby, or an old primary that came back read-only, is passed over.
        byDefault("target_session_attrs", QStringLiteral("read-write"));
        // A connection to a machine that stopped answering ends in seconds, not in the system's
        // TCP time-out, so the call fails and the next one finds the new primary.
        byDefault("keepalives_idle", QStringLiteral("5"));
        byDefault("keepalives_interval", QStringLiteral("2"));
        byDefault("keepalives_count", QStringLiteral("3"));
        byDefault("tcp_user_timeout", QStringLiteral("10000"));
    }
    *address = a;
    return true;
}

QString PostgresDialect::displayName(const QString &database) const
{
    Address a;
    if (!parseAddress(database, &a, nullptr))
        return QStringLiteral("postgresql://（地址无效）");
    // The hosts of the address itself: a socket folder given as a query value is not shown.
    return QStringLiteral("postgresql://%1@%2/%3")
        .arg(a.user, a.shownHosts.isEmpty() ? QStringLiteral("（本机套接字）") : a.shownHosts.join(QLatin1Char(',')),
             a.database);
}

bool PostgresDialect::configure(QSqlDatabase &db, const QString &database, QString *error) const
{
    Address a;
    if (!parseAddress(database, &a, error))
        return false;
    db.setHostName(a.host);
    // Several ports go to libpq as its list; the driver passes only one number.
    if (a.ports.contains(QLatin1Char(','))) {
        db.setPort(-1);
        a.options << QStringLiteral("port=") + conninfoValue(a.ports);
    } else {
        db.setPort(a.port);
    }
    db.setUserName(a.user);
    db.setDatabaseName(a.database);
    // Without a password of ours, libpq looks at PGPASSWORD, PGPASSFILE and ~/.pgpass itself.
    // The owner's password never comes from the application's variables: the two roles differ.
    const bool owner = m_credentials == Credentials::Owner;
    const char *passwordVariable = owner ? "QZ_OWNER_PASSWORD" : "QZ_DB_PASSWORD";
    const char *fileVariable = owner ? "QZ_OWNER_PASSWORD_FILE" : "QZ_DB_PASSWORD_FILE";
    QString password;
    if (qEnvironmentVariableIsSet(passwordVariable)) {
        password = qEnvironmentVariable(passwordVariable);
    } else if (qEnvironmentVariableIsSet(fileVariable)) {
        if (!readPasswordFile(qEnvironmentVariable(fileVariable), &password, error))
            return false;
    }
    if (!password.isEmpty())
        db.setPassword(password);
    db.setConnectOptions(a.options.join(QLatin1Char(';')));
    return true;
}

int PostgresDialect::statementTimeoutFromEnvironment(int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("QZ_DB_STATEMENT_TIMEOUT_MS", &ok);
    return ok && v >= 1000 ? std::min(v, 3600000) : fallback;
}

bool PostgresDialect::prepareConnection(QSqlDatabase &db, QString *error) const
{
    const QStringList settings = {
        QStringLiteral("SET client_min_messages = warning"),
        // A lock held too long (the write lock included) ends the waiting call with a clear error.
        QStringLiteral("SET lock_timeout = %1").arg(m_lockWaitMs),
        QStringLiteral("SET statement_timeout = %1").arg(m_statementTimeoutMs),
        // A process that stops in the middle of a transaction does not hold the write lock for good.
        QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(std::max(m_lockWaitMs * 2, 60000)),
    };
    for (const QString &sql : settings) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            if (error)
                *error = QStringLiteral("数据库设置失败：%1").arg(q.lastError().text());
            return false;
        }
    }
    return watchCommitWarnings(db, error);
}

// REPEATABLE READ gives all statements of the transaction one snapshot. READ ONLY makes a write
// inside it fail with 25006, which isReadOnly reports.
QStringList PostgresDialect::beginRead() const
{
    return {QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")};
}

// Both statements must run in this order on the same connection. Writers that ask for the same
// pair of numbers queue one behind the other, so changing the pair in one program would let it
// write alongside the rest. Readers do not ask for the lock and are not held up. A wait beyond
// lock_timeout fails with 55P03, which isBusy recognises.
QStringList PostgresDialect::beginWrite() const
{
    // READ COMMITTED takes a fresh snapshot per statement, so the statements after the lock see
    // everything committed by the writer before; the lock goes with the transaction's end.
    return {QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"),
            QStringLiteral("SELECT pg_advisory_xact_lock(730105, 1)")};
}

QStringList PostgresDialect::beginKeyedWrite() const
{
    if (m_oneLock)
        return beginWrite();
    return {QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"),
            QStringLiteral("SELECT pg_advisory_xact_lock_shared(730105, 1)")};
}

// The names' locks live in the one-number space of advisory locks, apart from the database's
// lock (two numbers); two names of one hash only make their writers take turns.
QString PostgresDialect::lockNamesQuery() const
{
    if (m_oneLock)
        return {};
    return QStringLiteral("SELECT COUNT(pg_advisory_xact_lock(s.k)) FROM (SELECT DISTINCT CAST(value AS BIGINT) AS k "
                          "FROM json_array_elements_text(CAST(? AS JSON)) ORDER BY 1) AS s");
}

// BY DEFAULT lets an INSERT bring its own id. Such an insert does not advance the sequence, so
// after rows are copied with their ids the sequence has to be moved past the highest one.
QString PostgresDialect::autoIdColumn(const QString &column) const
{
    return column + QStringLiteral(" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

QStringList PostgresDialect::appendOnlyGuard(const QString &table, bool archivable) const
{
    if (archivable)
        return {
            // A delete passes only for rows at positions up to the one this transaction's archive
            // set (set_config(..., true) lasts until its end), and only for a member of the
            // table's owner: the application's role never is one, and cannot create functions.
            QStringLiteral(
                "CREATE OR REPLACE FUNCTION qz_audit_guard() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF TG_OP = 'DELETE' THEN "
                "IF OLD.l_chain <= CAST(NULLIF(current_setting('qz.audit_archive_upto', true), '') AS BIGINT) "
                "AND pg_has_role(current_user, (SELECT c.relowner FROM pg_class c WHERE c.oid = TG_RELID), 'MEMBER') "
                "THEN RETURN OLD; END IF; END IF; "
                "RAISE EXCEPTION 'the audit trail is append-only'; END $$"),
            QStringLiteral("CREATE TRIGGER %1_audit_guard BEFORE UPDATE OR DELETE ON %1 "
                           "FOR EACH ROW EXECUTE FUNCTION qz_audit_guard()")
                .arg(table),
            QStringLiteral("CREATE TRIGGER %1_audit_no_truncate BEFORE TRUNCATE ON %1 "
                           "FOR EACH STATEMENT EXECUTE FUNCTION qz_audit_guard()")
                .arg(table),
        };
    return {
        QStringLiteral("CREATE OR REPLACE FUNCTION qz_append_only() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$ BEGIN RAISE EXCEPTION 'history is append-only'; END $$"),
        QStringLiteral("CREATE TRIGGER %1_append_only BEFORE UPDATE OR DELETE ON %1 "
                       "FOR EACH ROW EXECUTE FUNCTION qz_append_only()")
            .arg(table),
        QStringLiteral("CREATE TRIGGER %1_no_truncate BEFORE TRUNCATE ON %1 "
                       "FOR EACH STATEMENT EXECUTE FUNCTION qz_append_only()")
            .arg(table),
    };
}

QStringList PostgresDialect::dropAppendOnlyGuard(const QString &table) const
{
    return {QStringLiteral("DROP TRIGGER IF EXISTS %1_append_only ON %1").arg(table),
            QStringLiteral("DROP TRIGGER IF EXISTS %1_no_truncate ON %1").arg(table),
            QStringLiteral("DROP TRIGGER IF EXISTS %1_audit_guard ON %1").arg(table),
            QStringLiteral("DROP TRIGGER IF EXISTS %1_audit_no_truncate ON %1").arg(table)};
}

QStringList PostgresDialect::archiveDeleteBegin(const QString &, qint64 upto) const
{
    return {QStringLiteral("SELECT set_config('qz.audit_archive_upto', '%1', true)").arg(upto)};
}

QStringList PostgresDialect::archiveDeleteEnd(const QString &) const
{
    return {QStringLiteral("SELECT set_config('qz.audit_archive_upto', '', true)")};
}

QString PostgresDialect::nextIdExpression(const QString &table, const QString &column) const
{
    return QStringLiteral("nextval(pg_get_serial_sequence('%1', '%2'))").arg(table, column);
}

// LOCALTIMESTAMP is the start of the current transaction in the session's time zone, so repeated
// calls inside one transaction return the same text.
QString PostgresDialect::currentTimeQuery() const
{
    return QStringLiteral("SELECT to_char(LOCALTIMESTAMP, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')");
}

// The "C" collation compares bytes, giving the order SQLite has by default: "B" sorts before "a"
// in both, where a language collation would usually put "a" first.
QString PostgresDialect::orderText(const QString &column) const
{
    return column + QStringLiteral(" COLLATE \"C\"");
}

// The native code is the five-character SQLSTATE. 57014 also stands for a statement cancelled by
// another session, which therefore counts as busy too.
bool PostgresDialect::isBusy(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("55P03")    // lock_not_available (lock_timeout)
        || code == QLatin1String("57014")    // query_canceled (statement_timeout)
        || code == QLatin1String("53300");   // too_many_connections
}

// Serialization failure and deadlock. PostgreSQL has already aborted the transaction by then, so
// it must be repeated from its BEGIN, not from the failed statement.
bool PostgresDialect::isRetryable(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("40001") || code == QLatin1String("40P01");
}

// Goes from the surest sign to the weakest: the SQLSTATE (class 08, or a server shutting down or
// starting up), then the driver's error type, then the message text.
bool PostgresDialect::isConnectionLost(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    if (code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") || code == QLatin1String("57P02")
        || code == QLatin1String("57P03"))
        return true;
    if (error.type() == QSqlError::ConnectionError)
        return true;
    // Any other SQLSTATE was sent by a server that still answers, so its message is not searched.
    // Without this return, an ordinary error that quotes one of the phrases below would pass for a
    // lost connection.
    if (!code.isEmpty())
        return false;
    // libpq's own messages come without an SQLSTATE.
    static const QStringList gone = {
        QStringLiteral("server closed the connection"), QStringLiteral("no connection"),
        QStringLiteral("terminating connection"),       QStringLiteral("connection to server"),
        QStringLiteral("could not receive data"),       QStringLiteral("could not send data"),
        QStringLiteral("connection not open"),          QStringLiteral("SSL SYSCALL error"),
        QStringLiteral("SSL connection has been closed"), QStringLiteral("EOF detected"),
    };
    const QString text = error.databaseText() + QLatin1Char(' ') + error.driverText();
    return std::any_of(gone.begin(), gone.end(), [&](const QString &g) { return text.contains(g, Qt::CaseInsensitive); });
}

// Takes the same JSON text in one placeholder as the SQLite form, and [] again matches nothing.
// The elements arrive as text and are cast to the INTEGER type that autoIdColumn uses; an element
// that is not a whole number makes the statement fail.
QString PostgresDialect::inIntegerList(const QString &column) const
{
    return QStringLiteral("%1 IN (SELECT CAST(value AS INTEGER) FROM json_array_elements_text(CAST(? AS JSON)))")
        .arg(column);
}

QString PostgresDialect::jsonInteger(const QString &column, const QString &key) const
{
    return QStringLiteral("CAST(CAST(%1 AS JSON) ->> '%2' AS INTEGER)").arg(column, key);
}

bool PostgresDialect::isDiskFull(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("53100"); // disk_full
}

// Builds one value pair per right, so the caller binds 2 * rights texts, table and privilege in
// turn. Each row returned names something missing, such as "log INSERT", and no row means nothing
// is missing. rights must be at least 1, as an empty VALUES list is not valid SQL. Run inside a
// beginRead transaction, it would report 'read-only' because of that transaction.
QString PostgresDialect::missingWriteRightsQuery(int rights) const
{
    QStringList pairs;
    for (int i = 0; i < rights; ++i)
        pairs << QStringLiteral("(CAST(? AS TEXT), CAST(? AS TEXT))");
    return QStringLiteral("SELECT r.t || ' ' || r.p FROM (VALUES %1) AS r(t, p) "
                          "WHERE NOT has_table_privilege(current_user, r.t, r.p) "
                          "UNION ALL SELECT 'read-only' WHERE current_setting('transaction_read_only') = 'on'")
        .arg(pairs.join(QStringLiteral(", ")));
}

bool PostgresDialect::isReadOnly(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("25006")    // read_only_sql_transaction (a standby, or a read-only default)
        || code == QLatin1String("42501");   // insufficient_privilege
}

// clock_timestamp() moves on during a transaction, unlike the time in currentTimeQuery.
QString PostgresDialect::epochMillisQuery() const
{
    return QStringLiteral("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");
}

// ---- PostgreSQL roles: the schema's owner and the application --------------------------------

std::unique_ptr<SqlDialect> SqlDialect::forOwner(const QString &database, QString *error)
{
    // A SQLite file has no roles, so unlike forDatabase this accepts nothing but a PostgreSQL
    // address.
    if (!PostgresDialect::isAddress(database)) {
        if (error)
            *error = QStringLiteral("所有者地址须是 PostgreSQL 地址 postgresql://所有者@主机:端口/数据库");
        return nullptr;
    }
    PostgresDialect::Address address;
    QString e;
    if (!PostgresDialect::parseAddress(database, &address, &e)) {
        // The password message from parseAddress names the application's variables, which an owner
        // connection does not read, so it is exchanged for one with the owner's. Other messages
        // only get a prefix.
        if (error)
            *error = e == kPasswordInAddress
                ? QStringLiteral("所有者地址中不能包含密码：请改用环境变量 QZ_OWNER_PASSWORD 或 PGPASSWORD，"
                                 "或密码文件（QZ_OWNER_PASSWORD_FILE 或 ~/.pgpass）")
                : QStringLiteral("所有者%1").arg(e);
        return nullptr;
    }
    // Credentials::Owner makes configure read the QZ_OWNER_ variables.
    return std::make_unique<PostgresDialect>(lockWaitFromEnvironment(30000), PostgresDialect::Credentials::Owner);
}

// Names cannot be bound as parameters, so the grants need them quoted: a"b becomes "a""b". Quoting
// also keeps upper and lower case as written, so the name must match the stored one exactly.
QString PostgresDialect::quoteIdentifier(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// An empty result can only mean an address that does not parse, since parseAddress refuses an
// empty user.
QString PostgresDialect::roleOf(const QString &database) const
{
    Address a;
    return parseAddress(database, &a, nullptr) ? a.user : QString();
}

namespace {

// The first row of a query with bound values; false with *error (Chinese) when it fails.
bool queryRow(QSqlDatabase &db, const QString &sql, const QVariantList &binds, QSqlQuery *q, QString *error)
{
    *q = QSqlQuery(db);
    // The query is left standing before its first row: the caller has to call next(), and can only
    // move forward. Values are bound in the order of the question marks, and error must not be
    // null here.
    q->setForwardOnly(true);
    if (!q->prepare(sql)) {
        *error = QStringLiteral("无法查询数据库角色：%1").arg(q->lastError().text());
        return false;
    }
    for (const QVariant &v : binds)
        q->addBindValue(v);
    if (!q->exec()) {
        *error = QStringLiteral("无法查询数据库角色：%1").arg(q->lastError().text());
        return false;
    }
    return true;
}

} // namespace

// Must run on a connection logged in as the owner, because current_user is taken to be the owner
// throughout. It only reads, and it returns the first obstacle found or an empty string. It comes
// before the grants, which could not hold back a role that can become the owner.
QString PostgresDialect::applicationRoleProblem(QSqlDatabase &db, const QString &role) const
{
    // A PostgreSQL name cannot contain a zero character.
    if (role.isEmpty() || role.contains(QChar(0)))
        return QStringLiteral("应用角色名无效");
    QSqlQuery q;
    QString e;
    if (!queryRow(db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {role}, &q, &e))
        return e;
    if (!q.next())
        return QStringLiteral("数据库角色%1不存在：请先由数据库管理员创建这个供 qzserverd 登录的角色"
                              "（例如 createuser --pwprompt %1），再执行本命令")
            .arg(role);
    // Everything through which role could change the schema or the history, or could become
    // the owner; and whether the owner can manage the database and its schema.
    if (!queryRow(db,
                  QStringLiteral("SELECT r.rolname = current_user, r.rolsuper, r.rolcreaterole, "
                                 "pg_has_role(r.oid, current_user, 'MEMBER'), "
                                 "pg_has_role(r.oid, d.datdba, 'MEMBER'), "
                                 "pg_has_role(current_user, d.datdba, 'USAGE'), pg_get_userbyid(d.datdba), "
                                 "current_user, current_database(), "
                                 "COALESCE((SELECT pg_has_role(r.oid, n.nspowner, 'MEMBER') FROM pg_namespace n "
                                 "WHERE n.nspname = 'public'), false) "
                                 "FROM pg_roles r, pg_database d WHERE r.rolname = ? AND d.datname = current_database()"),
                  {role}, &q, &e))
        return e;
    if (!q.next())
        return QStringLiteral("无法查询数据库角色%1").arg(role);
    // Columns are read by position, so one added to the SELECT belongs at its end, or the numbers
    // below have to move with it.
    const QString dbOwner = q.value(6).toString();
    const QString owner = q.value(7).toString();
    const QString database = q.value(8).toString();
    // The order of the tests matters: pg_has_role is also true for a role and itself and for any
    // superuser. Asked first, the membership tests would advise a REVOKE that changes nothing.
    if (q.value(0).toBool())
        return QStringLiteral("应用角色%1就是所有者角色：--db 的地址须是 qzserverd 登录用的另一个角色").arg(role);
    if (q.value(1).toBool())
        return QStringLiteral("应用角色%1是超级用户，不受任何权限限制：请改用普通角色，或执行 ALTER ROLE %1 NOSUPERUSER")
            .arg(role);
    if (q.value(2).toBool())
        return QStringLiteral("应用角色%1有 CREATEROLE 权限，可借此取得所有者角色的权限：请执行 ALTER ROLE %1 NOCREATEROLE")
            .arg(role);
    if (q.value(3).toBool())
        return QStringLiteral("应用角色%1是所有者角色%2的成员，会取得它的全部权限：请执行 REVOKE %2 FROM %1")
            .arg(role, owner);
    if (q.value(4).toBool())
        return QStringLiteral("数据库%1属于应用角色%2：请由超级用户执行 ALTER DATABASE %1 OWNER TO %3，"
                              "并在该数据库中执行 REASSIGN OWNED BY %2 TO %3，再执行本命令")
            .arg(database, dbOwner, owner);
    // The application's role is tested with MEMBER, which also counts rights reachable only
    // through SET ROLE. The owner is tested with USAGE, which counts just the rights it has at
    // once, because the grants run without a SET ROLE.
    if (!q.value(5).toBool())
        return QStringLiteral("数据库%1属于角色%2而非所有者角色%3：请由超级用户执行 ALTER DATABASE %1 OWNER TO %3")
            .arg(database, dbOwner, owner);
    if (q.value(9).toBool())
        return QStringLiteral("应用角色%1拥有 public 模式：请由超级用户执行 ALTER SCHEMA public OWNER TO %2").arg(role, owner);
    // Every table, sequence and function of the schema must be the owner's and not role's.
    if (!queryRow(db,
                  QStringLiteral("SELECT c.relname, pg_get_userbyid(c.relowner) FROM pg_class c "
                                 "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' "
                                 "AND (NOT pg_has_role(current_user, c.relowner, 'USAGE') "
                                 "OR pg_has_role(CAST(? AS name), c.relowner, 'MEMBER')) "
                                 "UNION ALL SELECT p.proname, pg_get_userbyid(p.proowner) FROM pg_proc p "
                                 "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public' "
                                 "AND (NOT pg_has_role(current_user, p.proowner, 'USAGE') "
                                 "OR pg_has_role(CAST(? AS name), p.proowner, 'MEMBER')) LIMIT 1"),
                  {role, role}, &q, &e))
        return e;
    // Each row is an object with the wrong owner, so no row is the good result. LIMIT 1 applies to
    // the whole union: only one object is named, and another may turn up on the next run.
    if (q.next())
        return QStringLiteral("%1属于角色%2，不归所有者角色%3：请由超级用户在该数据库中执行 REASSIGN OWNED BY %2 TO %3，"
                              "再执行本命令")
            .arg(q.value(0).toString(), q.value(1).toString(), owner);
    return QString();
}

// Statements for the owner to run in this order once the tables exist, since ALL TABLES and ALL
// SEQUENCES cover only what is there at that moment. They can be repeated. Between the REVOKE and
// the GRANT the application has no rights, which other sessions do not see if the list runs in one
// transaction.
QStringList PostgresDialect::grantApplicationRole(const QString &role, const QString &database,
                                                  const QStringList &appendOnly, const QStringList &readOnly) const
{
    const QString r = quoteIdentifier(role);
    const QString d = quoteIdentifier(database);
    // Everything taken first, so that a right granted by hand earlier does not survive a new init.
    QStringList s = {
        QStringLiteral("REVOKE ALL ON DATABASE %1 FROM PUBLIC").arg(d),
        QStringLiteral("REVOKE ALL ON DATABASE %1 FROM %2").arg(d, r),
        QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(d, r),
        // Before PostgreSQL 15 everybody may create tables in public.
        QStringLiteral("REVOKE ALL ON SCHEMA public FROM PUBLIC"),
        QStringLiteral("REVOKE ALL ON SCHEMA public FROM %1").arg(r),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(r),
        QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC, %1").arg(r),
        QStringLiteral("REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM PUBLIC, %1").arg(r),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1").arg(r),
        QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1").arg(r),
    };
    // These have to follow the grant on all tables, which would otherwise give the rights back. An
    // append-only table keeps SELECT and INSERT, a read-only one just SELECT.
    for (const QString &t : appendOnly)
        s << QStringLiteral("REVOKE UPDATE, DELETE ON %1 FROM %2").arg(quoteIdentifier(t), r);
    for (const QString &t : readOnly)
        s << QStringLiteral("REVOKE INSERT, UPDATE, DELETE ON %1 FROM %2").arg(quoteIdentifier(t), r);
    return s;
}

// Run after the statements of grantApplicationRole and with the same two lists. It asks for
// effective rights, including those that come through PUBLIC or another role and that a REVOKE
// from this role does not touch. Returns the first deviation, or an empty string.
QString PostgresDialect::applicationRightsProblem(QSqlDatabase &db, const QString &role, const QStringList &appendOnly,
                                                  const QStringList &readOnly) const
{
    QSqlQuery q;
    QString e;
    if (!queryRow(db,
                  QStringLiteral("SELECT has_schema_privilege(CAST(? AS name), 'public', 'CREATE'), "
                                 "has_database_privilege(CAST(? AS name), current_database(), 'CREATE'), "
                                 "has_database_privilege(CAST(? AS name), current_database(), 'TEMPORARY'), "
                                 "has_schema_privilege(CAST(? AS name), 'public', 'USAGE'), "
                                 "has_database_privilege(CAST(? AS name), current_database(), 'CONNECT'), "
                                 "current_user, current_database()"),
                  {role, role, role, role, role}, &q, &e))
        return e;
    if (!q.next())
        return QStringLiteral("无法查询应用角色%1的权限").arg(role);
    const QString owner = q.value(5).toString();
    if (q.value(0).toBool())
        return QStringLiteral("应用角色%1仍可在 public 模式中建表，所有者角色%2无法收回：请由超级用户执行 "
                              "ALTER SCHEMA public OWNER TO %2，再执行本命令")
            .arg(role, owner);
    if (q.value(1).toBool() || q.value(2).toBool())
        return QStringLiteral("应用角色%1仍可在数据库%2中建立模式或临时表（经其他角色授予）：请收回后再执行本命令")
            .arg(role, q.value(6).toString());
    // The reverse of the tests above: these two rights must be present, or the application could
    // not connect or reach a table.
    if (!q.value(3).toBool() || !q.value(4).toBool())
        return QStringLiteral("应用角色%1未能取得连接数据库和使用 public 模式的权限").arg(role);

    // Column rights count as the table's: has_any_column_privilege sees both.
    if (!queryRow(db,
                  QStringLiteral("SELECT c.relname, c.relkind, "
                                 "has_any_column_privilege(CAST(? AS name), c.oid, 'SELECT'), "
                                 "has_any_column_privilege(CAST(? AS name), c.oid, 'INSERT'), "
                                 "has_any_column_privilege(CAST(? AS name), c.oid, 'UPDATE'), "
                                 "has_table_privilege(CAST(? AS name), c.oid, 'DELETE'), "
                                 "has_table_privilege(CAST(? AS name), c.oid, 'TRUNCATE'), "
                                 "has_any_column_privilege(CAST(? AS name), c.oid, 'REFERENCES'), "
                                 "has_table_privilege(CAST(? AS name), c.oid, 'TRIGGER') "
                                 "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                 "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                                 "ORDER BY c.relname"),
                  {role, role, role, role, role, role, role}, &q, &e))
        return e;
    // The order is tied to the query: names[i] belongs to column 2 + i, and the rights a table may
    // have must come first.
    static const char *const names[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "TRUNCATE", "REFERENCES", "TRIGGER"};
    while (q.next()) {
        const QString table = q.value(0).toString();
        // Names are compared exactly as stored in the catalog. A table may stand in one list only:
        // in both, the grants would leave it SELECT alone, while this line would expect INSERT
        // too.
        const int granted = appendOnly.contains(table) ? 2 : readOnly.contains(table) ? 1 : 4; // first n of names
        for (int i = 0; i < 7; ++i) {
            const bool has = q.value(2 + i).toBool();
            // Too much and too little are both errors. For an append-only table granted is 2:
            // UPDATE has i = 2, so 2 < 2 is false and holding it is reported as excess; INSERT has
            // i = 1, so lacking it is reported as missing.
            if (has == (i < granted))
                continue;
            return has ? QStringLiteral("应用角色%1对表%2仍有 %3 权限（经 PUBLIC 或其他角色授予）：请收回后再执行本命令")
                             .arg(role, table, QLatin1String(names[i]))
                       : QStringLiteral("应用角色%1对表%2缺少 %3 权限").arg(role, table, QLatin1String(names[i]));
        }
    }
    if (!queryRow(db,
                  QStringLiteral("SELECT c.relname, has_sequence_privilege(CAST(? AS name), c.oid, 'USAGE'), "
                                 "has_sequence_privilege(CAST(? AS name), c.oid, 'SELECT'), "
                                 "has_sequence_privilege(CAST(? AS name), c.oid, 'UPDATE') "
                                 "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                 "WHERE n.nspname = 'public' AND c.relkind = 'S' ORDER BY c.relname"),
                  {role, role, role}, &q, &e))
        return e;
    while (q.next()) {
        // USAGE is enough to draw the next id. UPDATE would also allow setval, which could set the
        // counter back to ids already used.
        if (!q.value(1).toBool())
            return QStringLiteral("应用角色%1对序列%2缺少 USAGE 权限").arg(role, q.value(0).toString());
        if (q.value(2).toBool() || q.value(3).toBool())
            return QStringLiteral("应用角色%1对序列%2仍有 SELECT 或 UPDATE 权限（经 PUBLIC 或其他角色授予）：请收回后再执行本命令")
                .arg(role, q.value(0).toString());
    }
    return QString();
}

// The return value tells whether the question could be answered, and *may holds the answer; on
// false *may is left as it was. A table that does not exist yet makes the subquery null and
// COALESCE turns that into true, so on an empty schema the CREATE right alone decides.
bool PostgresDialect::maySchemaChange(QSqlDatabase &db, const QString &table, bool *may, QString *error) const
{
    QSqlQuery q;
    QString e;
    // Changing a table needs its ownership (a member of the owner with its rights inherited).
    if (!queryRow(db,
                  QStringLiteral("SELECT has_schema_privilege('public', 'CREATE') AND COALESCE("
                                 "(SELECT pg_has_role(c.relowner, 'USAGE') FROM pg_class c "
                                 "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                 "WHERE n.nspname = 'public' AND c.relname = ? AND c.relkind IN ('r', 'p')), true)"),
                  {table}, &q, &e)
        || !q.next()) {
        // The text is empty when the query ran but gave no row, so a general message stands in.
        if (error)
            *error = e.isEmpty() ? QStringLiteral("无法查询数据库角色的权限") : e;
        return false;
    }
    *may = q.value(0).toBool();
    return true;
}

} // namespace qz
