#include "SqlDialect.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace qz {

namespace {
// QZ_DB_LOCK_TIMEOUT_MS: how long a call waits for another connection's lock.
int lockWaitFromEnvironment(int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("QZ_DB_LOCK_TIMEOUT_MS", &ok);
    return ok && v >= 100 ? std::min(v, 600000) : fallback;
}
} // namespace

std::unique_ptr<SqlDialect> SqlDialect::forDatabase(const QString &database, QString *error)
{
    if (PostgresDialect::isAddress(database)) {
        PostgresDialect::Address address;
        if (!PostgresDialect::parseAddress(database, &address, error))
            return nullptr;
        return std::make_unique<PostgresDialect>(lockWaitFromEnvironment(30000));
    }
    if (database.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("未指定数据库文件");
        return nullptr;
    }
    return std::make_unique<SqliteDialect>(lockWaitFromEnvironment(10000));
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

bool SqliteDialect::isRetryable(const QSqlError &error) const
{
    // A read snapshot that went stale before its first write (SQLITE_BUSY_SNAPSHOT): the
    // busy handler is not called for it, the transaction must start again.
    return error.nativeErrorCode() == QLatin1String("517");
}

QString SqliteDialect::epochMillisQuery() const
{
    return QStringLiteral("SELECT CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)");
}

// ---- PostgreSQL ----------------------------------------------------------------------------

namespace {

const QString kPasswordInAddress = QStringLiteral(
    "数据库地址中不能包含密码：请改用环境变量 QZ_DB_PASSWORD 或 PGPASSWORD，或密码文件（QZ_DB_PASSWORD_FILE 或 ~/.pgpass）");

// libpq's conninfo quoting: single quotes, backslash escapes.
QString conninfoValue(const QString &v)
{
    QString s = v;
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

bool readPasswordFile(const QString &path, QString *password, QString *error)
{
    QFileInfo info(path);
    if (!info.exists() || !info.isReadable()) {
        if (error)
            *error = QStringLiteral("无法读取数据库密码文件%1").arg(path);
        return false;
    }
#ifndef Q_OS_WIN
    const auto loose = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (info.permissions() & loose) {
        if (error)
            *error = QStringLiteral("数据库密码文件%1的权限过宽，请设为仅所有者可读写（chmod 600）").arg(path);
        return false;
    }
#endif
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取数据库密码文件%1").arg(path);
        return false;
    }
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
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
    // The user part is looked at before any parsing, so that a password never reaches a message.
    const int schemeEnd = database.indexOf(QLatin1String("://"));
    const QString rest = database.mid(schemeEnd + 3);
    const int at = rest.indexOf(QLatin1Char('@'));
    const int slash = rest.indexOf(QLatin1Char('/'));
    if (at >= 0 && (slash < 0 || at < slash) && rest.left(at).contains(QLatin1Char(':')))
        return fail(kPasswordInAddress);
    const QUrl url(database.trimmed(), QUrl::StrictMode);
    const QString shown = QStringLiteral("postgresql://%1").arg(rest.section(QLatin1Char('?'), 0, 0));
    if (!url.isValid() || !url.password().isEmpty())
        return fail(url.password().isEmpty() ? QStringLiteral("数据库地址无效：%1（应为 postgresql://用户@主机:端口/数据库）").arg(shown)
                                             : kPasswordInAddress);
    Address a;
    a.user = url.userName();
    a.host = url.host();
    a.port = url.port(5432);
    a.database = url.path().mid(1);
    if (a.user.isEmpty() || a.database.isEmpty() || a.database.contains(QLatin1Char('/')))
        return fail(QStringLiteral("数据库地址无效：%1（应为 postgresql://用户@主机:端口/数据库）").arg(shown));
    static const QStringList allowed = {
        QStringLiteral("host"),           QStringLiteral("sslmode"),     QStringLiteral("sslrootcert"),
        QStringLiteral("sslcert"),        QStringLiteral("sslkey"),      QStringLiteral("connect_timeout"),
        QStringLiteral("application_name"), QStringLiteral("target_session_attrs"),
    };
    bool haveTimeout = false;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == QLatin1String("password"))
            return fail(kPasswordInAddress);
        if (!allowed.contains(item.first))
            return fail(QStringLiteral("数据库地址的参数%1不受支持").arg(item.first));
        if (item.second.contains(QLatin1Char(';')))
            return fail(QStringLiteral("数据库地址的参数%1含有不允许的字符").arg(item.first));
        if (item.first == QLatin1String("host")) {
            a.host = item.second;
            continue;
        }
        haveTimeout = haveTimeout || item.first == QLatin1String("connect_timeout");
        a.options << item.first + QLatin1Char('=') + conninfoValue(item.second);
    }
    if (a.host.isEmpty())
        return fail(QStringLiteral("数据库地址缺少主机：%1").arg(shown));
    // Opening a connection never waits without a bound.
    if (!haveTimeout)
        a.options << QStringLiteral("connect_timeout=10");
    *address = a;
    return true;
}

QString PostgresDialect::displayName(const QString &database) const
{
    Address a;
    if (!parseAddress(database, &a, nullptr))
        return QStringLiteral("postgresql://（地址无效）");
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(a.user, a.host).arg(a.port).arg(a.database);
}

bool PostgresDialect::configure(QSqlDatabase &db, const QString &database, QString *error) const
{
    Address a;
    if (!parseAddress(database, &a, error))
        return false;
    db.setHostName(a.host);
    db.setPort(a.port);
    db.setUserName(a.user);
    db.setDatabaseName(a.database);
    // Without a password of ours, libpq looks at PGPASSWORD, PGPASSFILE and ~/.pgpass itself.
    QString password;
    if (qEnvironmentVariableIsSet("QZ_DB_PASSWORD")) {
        password = qEnvironmentVariable("QZ_DB_PASSWORD");
    } else if (qEnvironmentVariableIsSet("QZ_DB_PASSWORD_FILE")) {
        if (!readPasswordFile(qEnvironmentVariable("QZ_DB_PASSWORD_FILE"), &password, error))
            return false;
    }
    if (!password.isEmpty())
        db.setPassword(password);
    db.setConnectOptions(a.options.join(QLatin1Char(';')));
    return true;
}

bool PostgresDialect::prepareConnection(QSqlDatabase &db, QString *error) const
{
    const QStringList settings = {
        QStringLiteral("SET client_min_messages = warning"),
        // A lock held too long (the write lock included) ends the waiting call with a clear error.
        QStringLiteral("SET lock_timeout = %1").arg(m_lockWaitMs),
        QStringLiteral("SET statement_timeout = %1").arg(std::max(m_lockWaitMs * 4, 60000)),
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
    return true;
}

QStringList PostgresDialect::beginRead() const
{
    return {QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")};
}

QStringList PostgresDialect::beginWrite() const
{
    // READ COMMITTED takes a fresh snapshot per statement, so the statements after the lock see
    // everything committed by the writer before; the lock goes with the transaction's end.
    return {QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"),
            QStringLiteral("SELECT pg_advisory_xact_lock(730105, 1)")};
}

QString PostgresDialect::autoIdColumn(const QString &column) const
{
    return column + QStringLiteral(" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

QStringList PostgresDialect::appendOnlyGuard(const QString &table) const
{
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

QString PostgresDialect::currentTimeQuery() const
{
    return QStringLiteral("SELECT to_char(LOCALTIMESTAMP, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')");
}

QString PostgresDialect::orderText(const QString &column) const
{
    return column + QStringLiteral(" COLLATE \"C\"");
}

bool PostgresDialect::isBusy(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("55P03")    // lock_not_available (lock_timeout)
        || code == QLatin1String("57014")    // query_canceled (statement_timeout)
        || code == QLatin1String("53300");   // too_many_connections
}

bool PostgresDialect::isRetryable(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("40001") || code == QLatin1String("40P01");
}

bool PostgresDialect::isConnectionLost(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    if (code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") || code == QLatin1String("57P02")
        || code == QLatin1String("57P03"))
        return true;
    if (error.type() == QSqlError::ConnectionError)
        return true;
    const QString text = error.databaseText();
    return code.isEmpty()
        && (text.contains(QLatin1String("server closed the connection")) || text.contains(QLatin1String("no connection"))
            || text.contains(QLatin1String("terminating connection")) || text.contains(QLatin1String("connection to server")));
}

QString PostgresDialect::epochMillisQuery() const
{
    return QStringLiteral("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");
}

} // namespace qz
