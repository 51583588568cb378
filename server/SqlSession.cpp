// SPDX-License-Identifier: MIT
#include "internal/SqlSession.h"

#include "internal/AuditChain.h"

#include "SqliteRowset.h"
#include "RowsetXml.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QUuid>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sqlite3.h>
#ifndef Q_OS_WIN
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace qz::business {

void refuse(const QString &message)
{
    throw Failure{BusinessServer::Refused, message};
}

void badParam(const QString &message)
{
    throw Failure{BusinessServer::BadParameter, message};
}

QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

QVariant textOrNull(const QString &s)
{
    return s.isEmpty() ? nullText() : QVariant(s);
}

// ---- statements ----------------------------------------------------------------------------

namespace {

// A parameter bound as Qt's SQLite driver binds it.
int bindSqlite(sqlite3_stmt *st, int i, const QVariant &v)
{
    if (v.isNull())
        return sqlite3_bind_null(st, i);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
        return sqlite3_bind_int64(st, i, v.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(st, i, v.toDouble());
    default: {
        const QString t = v.toString();
        return sqlite3_bind_text16(st, i, t.constData(), int(t.size() * 2), SQLITE_TRANSIENT);
    }
    }
}

} // namespace

Db::Db(const QString &connection, const SqlDialect &dialect, bool sqliteRows)
    : m_db(QSqlDatabase::database(connection, false)), m_dialect(dialect), m_sqliteRows(sqliteRows)
{
}

QVector<Row> Db::select(const QString &sql, const QVariantList &binds) const
{
    QSqlQuery q = run(sql, binds);
    QVector<Row> rows;
    const int n = q.record().count();
    while (q.next()) {
        Row r(n);
        for (int i = 0; i < n; ++i)
            r[i] = q.isNull(i) ? QVariant() : q.value(i);
        rows.append(r);
    }
    // A fetch that failed part way ends the loop as the last row would: never a short answer.
    if (q.lastError().type() != QSqlError::NoError)
        fail(q.lastError());
    q.finish();
    return rows;
}

void Db::rowset(const QString &sql, const QVariantList &binds, const SqliteRowsetWriter &writer, QString *text,
                QByteArray *utf8) const
{
    if (!m_sqliteRows || !sqliteHandle()) {
        const QString xml = WriteRowsetXml(writer.fields(), typedRows(writer.fields(), select(sql, binds)));
        if (utf8)
            *utf8 = xml.toUtf8();
        else
            *text = xml;
        return;
    }
    written(sql, binds, text, utf8, [&](sqlite3_stmt *st) { return utf8 ? writer.write(st, utf8) : writer.write(st, text); });
}

bool Db::composedRowset(const QString &sql, const QVariantList &binds, const SqliteRowsetWriter &writer,
                        const SqliteRowsetWriter::Composer &compose, QString *text, QByteArray *utf8) const
{
    if (!m_sqliteRows || !sqliteHandle())
        return false;
    written(sql, binds, text, utf8, [&](sqlite3_stmt *st) {
        return utf8 ? writer.write(st, utf8, compose) : writer.write(st, text, compose);
    });
    return true;
}

void Db::written(const QString &sql, const QVariantList &binds, QString *text, QByteArray *utf8,
                 const std::function<int(sqlite3_stmt *)> &write) const
{
    sqlite3 *h = sqliteHandle();
    sqlite3_stmt *st = nullptr;
    const QByteArray sqlText = sql.toUtf8();
    int rc = sqlite3_prepare_v2(h, sqlText.constData(), int(sqlText.size()), &st, nullptr);
    if (rc != SQLITE_OK)
        failSqlite(h, QStringLiteral("Unable to execute statement"));
    // A composer may refuse the answer part way: the statement goes with it.
    const auto clear = [&] {
        if (utf8)
            utf8->clear();
        else
            text->clear();
    };
    for (int i = 0; i < binds.size() && rc == SQLITE_OK; ++i)
        rc = bindSqlite(st, i + 1, binds.at(i));
    try {
        if (rc == SQLITE_OK)
            rc = write(st);
    } catch (...) {
        sqlite3_finalize(st);
        clear();
        throw;
    }
    if (rc != SQLITE_DONE) {
        // The part written is no answer; the error is the connection's, read before the
        // statement goes.
        const QString message = QString::fromUtf8(sqlite3_errmsg(h));
        const int code = sqlite3_extended_errcode(h);
        sqlite3_finalize(st);
        clear();
        fail(QSqlError(QStringLiteral("Unable to fetch row"), message, QSqlError::StatementError,
                       QString::number(code)));
    }
    sqlite3_finalize(st);
}

std::optional<Row> Db::selectOne(const QString &sql, const QVariantList &binds) const
{
    const QVector<Row> rows = select(sql, binds);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QVariant Db::scalar(const QString &sql, const QVariantList &binds) const
{
    const auto row = selectOne(sql, binds);
    return row && !row->isEmpty() ? row->first() : QVariant();
}

int Db::exec(const QString &sql, const QVariantList &binds) const
{
    QSqlQuery q = run(sql, binds);
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

void Db::execPlain(const QString &sql) const
{
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        fail(q.lastError());
    q.finish();
}

void Db::fail(const QSqlError &e) const
{
    const QString text = e.text().trimmed();
    // A statement on a connection that is no longer open fails without any text (Qt's driver
    // only warns), so a closed connection or an error without text means the connection is
    // gone whatever the code says; it is reopened before the next statement.
    if (!m_db.isValid() || !m_db.isOpen() || text.isEmpty() || m_dialect.isConnectionLost(e))
        throw Failure{BusinessServer::DatabaseFailure, workflow::text::DatabaseUnavailable, DbTrouble::Lost, false, text};
    if (m_dialect.isRetryable(e))
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库并发冲突，请稍后重试"), DbTrouble::Retry};
    if (m_dialect.isBusy(e))
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库正忙，请稍后重试"), DbTrouble::Busy};
    if (m_dialect.isDiskFull(e))
        throw Failure{BusinessServer::DatabaseFailure, workflow::text::DiskFull, DbTrouble::Other};
    if (m_dialect.isReadOnly(e))
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库只读或没有写入权限，无法保存更改"),
                      DbTrouble::Other, false, text};
    throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库出错，未做任何更改"), DbTrouble::Other, false, text};
}

sqlite3 *Db::sqliteHandle() const
{
    if (m_handle)
        return *m_handle;
    const QVariant v = m_db.driver() ? m_db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr; // not kept: a connection that is not open yet has none
    m_handle = *static_cast<sqlite3 *const *>(v.constData());
    return *m_handle;
}

void Db::failSqlite(sqlite3 *h, const QString &what) const
{
    fail(QSqlError(what, QString::fromUtf8(sqlite3_errmsg(h)), QSqlError::StatementError,
                   QString::number(sqlite3_extended_errcode(h))));
}

QSqlQuery Db::run(const QString &sql, const QVariantList &binds) const
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError());
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec())
        fail(q.lastError());
    return q;
}

QSqlQuery *Db::kept(const QString &sql, const QVariantList &binds) const
{
    auto it = m_kept->find(sql);
    if (it == m_kept->end()) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            fail(q.lastError());
        it = m_kept->emplace(sql, std::move(q)).first;
    }
    QSqlQuery *q = &it->second;
    for (int i = 0; i < binds.size(); ++i)
        q->bindValue(i, binds.at(i));
    if (!q->exec()) {
        const QSqlError e = q->lastError();
        m_kept->erase(it);
        fail(e);
    }
    return q;
}

sqlite3_stmt *SqliteStatements::statement(sqlite3 *h, const QString &sql)
{
    const auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt *st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(h, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    m_statements.emplace(sql, st);
    return st;
}

void SqliteStatements::drop(const QString &sql)
{
    const auto it = m_statements.find(sql);
    if (it == m_statements.end())
        return;
    sqlite3_finalize(it->second);
    m_statements.erase(it);
}

void SqliteStatements::clear()
{
    for (auto &[sql, st] : m_statements)
        sqlite3_finalize(st);
    m_statements.clear();
}

sqlite3_stmt *Db::steppedSqlite(const QString &sql, const QVariantList &binds, int *rc) const
{
    sqlite3 *h = m_sqliteKept && m_sqliteRows ? sqliteHandle() : nullptr;
    if (!h)
        return nullptr;
    sqlite3_stmt *st = m_sqliteKept->statement(h, sql);
    if (!st)
        failSqlite(h, QStringLiteral("Unable to execute statement"));
    int r = SQLITE_OK;
    for (int i = 0; i < binds.size() && r == SQLITE_OK; ++i)
        r = bindSqlite(st, i + 1, binds.at(i));
    if (r == SQLITE_OK)
        r = sqlite3_step(st);
    if (r != SQLITE_ROW && r != SQLITE_DONE) {
        // The connection's error, read before the statement is reset.
        const QSqlError e(QStringLiteral("Unable to fetch row"), QString::fromUtf8(sqlite3_errmsg(h)),
                          QSqlError::StatementError, QString::number(sqlite3_extended_errcode(h)));
        m_sqliteKept->drop(sql);
        fail(e);
    }
    *rc = r;
    return st;
}

std::optional<Row> Db::selectOneKept(const QString &sql, const QVariantList &binds) const
{
    if (!m_kept)
        return selectOne(sql, binds);
    int rc = 0;
    if (sqlite3_stmt *st = steppedSqlite(sql, binds, &rc)) {
        std::optional<Row> row;
        if (rc == SQLITE_ROW) {
            const int n = sqlite3_column_count(st);
            Row r(n);
            for (int i = 0; i < n; ++i) {
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_INTEGER:
                    r[i] = qlonglong(sqlite3_column_int64(st, i));
                    break;
                case SQLITE_FLOAT:
                    r[i] = sqlite3_column_double(st, i);
                    break;
                case SQLITE_NULL:
                    break;
                case SQLITE_BLOB:
                    r[i] = QByteArray(static_cast<const char *>(sqlite3_column_blob(st, i)),
                                      sqlite3_column_bytes(st, i));
                    break;
                default:
                    r[i] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                                             sqlite3_column_bytes(st, i));
                }
            }
            row = std::move(r);
        }
        sqlite3_reset(st);
        return row;
    }
    QSqlQuery *q = kept(sql, binds);
    std::optional<Row> row;
    if (q->next()) {
        const int n = q->record().count();
        Row r(n);
        for (int i = 0; i < n; ++i)
            r[i] = q->isNull(i) ? QVariant() : q->value(i);
        row = r;
    }
    const QSqlError e = q->lastError();
    q->finish();
    if (e.type() != QSqlError::NoError)
        fail(e);
    return row;
}

int Db::execKept(const QString &sql, const QVariantList &binds) const
{
    if (!m_kept)
        return exec(sql, binds);
    int rc = 0;
    if (sqlite3_stmt *st = steppedSqlite(sql, binds, &rc)) {
        const int n = sqlite3_changes(sqliteHandle());
        sqlite3_reset(st);
        return n;
    }
    QSqlQuery *q = kept(sql, binds);
    const int n = q->numRowsAffected();
    q->finish();
    return n;
}

void Db::lockNames(const QStringList &names) const
{
    const QString sql = m_dialect.lockNamesQuery();
    if (sql.isEmpty() || names.isEmpty())
        return;
    // FNV-1a over the name's UTF-8: the same number on every server.
    QStringList numbers;
    for (const QString &name : names) {
        quint64 h = 14695981039346656037ull;
        for (const char c : name.toUtf8()) {
            h ^= quint8(c);
            h *= 1099511628211ull;
        }
        numbers << QString::number(qint64(h));
    }
    selectOneKept(sql, {QLatin1Char('[') + numbers.join(QLatin1Char(',')) + QLatin1Char(']')});
}

qint64 databaseMillis(Db &db)
{
    return db.scalar(db.dialect().epochMillisQuery()).toLongLong();
}

// ---- transactions --------------------------------------------------------------------------

Transaction::Transaction(Db &db, Kind kind) : m_db(db), m_write(kind != Read)
{
    const QStringList begin = kind == Write        ? db.dialect().beginWrite()
                              : kind == KeyedWrite ? db.dialect().beginKeyedWrite()
                                                   : db.dialect().beginRead();
    try {
        for (int i = 0; i < begin.size(); ++i) {
            m_db.execPlain(begin[i]);
            m_active = true; // from the first statement on, a failure must roll back
        }
    } catch (...) {
        // No destructor runs for a constructor that throws: a transaction begun but not
        // locked (the write lock timed out) would stay open on the connection.
        rollback();
        throw;
    }
}

void Transaction::commit()
{
    // The chain's head is taken here, for the links and the commit alone.
    appendDeferredAudit(m_db);
    QString unconfirmed;
    try {
        // A read changed nothing that could be lost.
        if (m_write)
            unconfirmed = m_db.dialect().commitUnconfirmed(m_db.handle(), [&] { m_db.execPlain(m_db.dialect().commit()); });
        else
            m_db.execPlain(m_db.dialect().commit());
    } catch (Failure &f) {
        f.inCommit = true;
        throw;
    }
    m_active = false;
    // Committed, but perhaps not where it had to be: the caller may not be told it is done, and
    // the call is not run again.
    if (!unconfirmed.isEmpty())
        throw Failure{BusinessServer::DatabaseFailure, workflow::text::DatabaseUnavailable, DbTrouble::Other, true,
                      unconfirmed};
}

void Transaction::rollback()
{
    if (m_active) {
        QSqlQuery q(m_db.handle());
        q.exec(m_db.dialect().rollback());
        m_active = false;
    }
}

// ---- the connection ------------------------------------------------------------------------

// The writers of one SQLite file in this process take turns in the order they came. Left to
// SQLite's busy handler they sleep and try again with growing pauses, so with many clients a
// writer could wait for seconds while later ones got through; SQLite admits one writer at a
// time anyway.
class WriteTurns {
public:
    static WriteTurns &of(const QString &file)
    {
        static std::mutex guard;
        static std::map<QString, std::unique_ptr<WriteTurns>> files;
        const std::lock_guard<std::mutex> lock(guard);
        auto &turns = files[file];
        if (!turns)
            turns = std::make_unique<WriteTurns>();
        return *turns;
    }
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 ticket = m_next++;
        m_cond.wait(lock, [&] { return m_serving == ticket; });
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_serving;
        }
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    quint64 m_next = 0;
    quint64 m_serving = 0;
};

namespace {

class WriteTurn {
public:
    explicit WriteTurn(WriteTurns *turns) : m_turns(turns)
    {
        if (m_turns)
            m_turns->acquire();
    }
    ~WriteTurn()
    {
        if (m_turns)
            m_turns->release();
    }
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

private:
    WriteTurns *m_turns;
};

// SQLite counts every allocation under one process-wide mutex unless told not to; with several
// workers that mutex was where most of the server's time went. Only possible before SQLite
// starts, so a process whose first connection came from elsewhere keeps the statistics.
void switchOffSqliteMemoryStatistics()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Whether Qt's SQLite driver runs on the SQLite library this process links, so that its
// connection handles may be used with the library's own interface: a driver with a copy of
// SQLite built in hands out handles of that copy.
bool driverSharesSqlite(const QSqlDriver *driver)
{
#ifdef Q_OS_WIN
    Q_UNUSED(driver);
    return false;
#else
    static const bool shared = [driver] {
        Dl_info info {};
        // The driver's meta-object lies in its plugin.
        if (!driver || !dladdr(driver->metaObject(), &info) || !info.dli_fname)
            return false;
        void *plugin = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (!plugin)
            return false;
        const void *open = dlsym(plugin, "sqlite3_open_v2");
        dlclose(plugin);
        return open == reinterpret_cast<const void *>(&sqlite3_open_v2);
    }();
    return shared;
#endif
}

QAtomicInt g_connectionSerial;
// For the server's metrics: connections open in this process and transactions run again.
QAtomicInt g_openConnections;
QAtomicInteger<quint64> g_retries;

// Thrown out of a check's transaction so that it is rolled back, never committed.
struct CheckDone {};

} // namespace

SqlSession::SqlSession(const QString &database)
    : database(database),
      connection(QStringLiteral("qzserver-%1-%2")
                     .arg(g_connectionSerial.fetchAndAddRelaxed(1))
                     .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
{
}

SqlSession::~SqlSession() = default;

bool SqlSession::connect(QString *error)
{
    if (!mayCreate) {
        const QString missing = dialect->missingReason(database);
        if (!missing.isEmpty()) {
            if (error)
                *error = missing;
            return false;
        }
    }
    if (dialect->name() == QLatin1String("sqlite")) {
        switchOffSqliteMemoryStatistics();
        writeTurns = &WriteTurns::of(QFileInfo(database).absoluteFilePath());
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(dialect->driver(), connection);
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("缺少数据库驱动：%1").arg(dialect->driver());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        return false;
    }
    bool ok = dialect->configure(db, database, error);
    if (ok && !db.open()) {
        const QString text = db.lastError().text().trimmed();
        if (error)
            *error = text.isEmpty() ? QStringLiteral("无法打开数据库%1").arg(shownName())
                                    : QStringLiteral("无法打开数据库%1：%2").arg(shownName(), text);
        ok = false;
    }
    if (ok)
        ok = dialect->prepareConnection(db, error);
    if (ok && dialect->name() == QLatin1String("sqlite")) {
        QSqlQuery q(db);
        sqliteRows = driverSharesSqlite(db.driver()) && q.exec(QStringLiteral("PRAGMA encoding")) && q.next()
            && q.value(0).toString() == QLatin1String("UTF-8");
    }
    if (ok)
        g_openConnections.fetchAndAddRelaxed(1);
    if (!ok) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        // A file that may not be written fails in many places with SQLite's own words.
        const QString readOnly = fileReadOnlyReason();
        if (error && !readOnly.isEmpty()) {
            *error = readOnly;
        } else if (error && failureLog && !error->isEmpty()) {
            // The driver's words stay with whoever keeps the log; the caller gets ours.
            failureLog(*error);
            *error = dialect->name() == QLatin1String("sqlite") ? QStringLiteral("无法打开数据库：文件已损坏或不是本系统的数据库")
                                                                 : workflow::text::DatabaseUnavailable;
        }
    }
    return ok;
}

QString SqlSession::fileReadOnlyReason() const
{
    if (!dialect || dialect->name() != QLatin1String("sqlite"))
        return {};
    const QFileInfo info(database);
    const QString file = info.absoluteFilePath();
#ifdef Q_OS_WIN
    if (info.exists() && !info.isWritable())
        return QStringLiteral("数据库文件 %1 只读：本进程没有写入权限").arg(QDir::toNativeSeparators(file));
    return {};
#else
    const auto why = [](int code) {
        switch (code) {
        case EROFS: return QStringLiteral("所在文件系统以只读方式挂载");
        case EACCES: return QStringLiteral("本进程没有写入权限");
        case EPERM: return QStringLiteral("已被设为不可更改");
        default: return QString::fromLocal8Bit(std::strerror(code));
        }
    };
    if (info.exists() && ::access(QFile::encodeName(file).constData(), W_OK) != 0)
        return QStringLiteral("数据库文件 %1 只读：%2").arg(file, why(errno));
    const QString folder = info.absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return QStringLiteral("数据库文件 %1 只读：所在文件夹 %2 不可写（%3），无法建立日志文件")
            .arg(file, folder, why(errno));
    return {};
#endif
}

// Whether the connection is known to be closed (the driver saw it go) before a statement.
bool SqlSession::connectionClosed() const
{
    return !QSqlDatabase::database(connection, false).isOpen();
}

void SqlSession::disconnect()
{
    keptStatements.clear(); // before the connection goes
    keptSqlite.clear();

    // Only a connection that connect() left open is still registered under its name.
    if (QSqlDatabase::contains(connection))
        g_openConnections.fetchAndAddRelaxed(-1);
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

bool SqlSession::reconnect(QString *error)
{
    disconnect();
    if (!connect(error))
        return false;
    broken = false;
    return true;
}

// Whether a failed attempt is run again: when the engine rolled it back for colliding with
// another transaction, when a busy answer came at once (the engine did not wait at all), or
// when the connection was lost before the commit (nothing was applied). The whole method
// runs again from the start, so its checks see the other transaction's result.
bool SqlSession::again(const Failure &f, bool write, int attempt, qint64 elapsedMs)
{
    if (f.trouble == DbTrouble::Lost) {
        broken = true;
        if (attempt >= 2 || (write && f.inCommit))
            return false; // a commit that may have gone through is never repeated
        return reconnect(nullptr);
    }
    if (attempt >= kMaxAttempts)
        return false;
    if (f.trouble == DbTrouble::Retry)
        return true;
    return f.trouble == DbTrouble::Busy && elapsedMs < dialect->lockWaitMs() / 4;
}

void SqlSession::pause(int attempt)
{
    // Spread the colliding writers apart a little more each time.
    const int ms = int(QRandomGenerator::global()->bounded(5, 20)) * attempt;
    QThread::msleep(ulong(ms));
}

void SqlSession::transact(bool write, const std::function<void(Db &)> &fn)
{
    run(write ? Transaction::Write : Transaction::Read, fn);
}

void SqlSession::transactKeyed(const std::function<void(Db &)> &fn)
{
    run(Transaction::KeyedWrite, fn);
}

void SqlSession::run(Transaction::Kind kind, const std::function<void(Db &)> &fn)
{
    const bool write = kind != Transaction::Read;
    if (!open)
        throw Failure{BusinessServer::DatabaseFailure, QStringLiteral("数据库未打开")};
    // A connection lost earlier, or one the driver has seen close since, is opened again
    // first; while the database stays away every call tries once more.
    if (broken || connectionClosed()) {
        broken = true;
        QString e;
        if (!reconnect(&e))
            throw Failure{BusinessServer::DatabaseFailure, workflow::text::DatabaseUnavailable, DbTrouble::Lost, false, e};
    }
    for (int attempt = 1;; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        try {
            const WriteTurn turn(write ? writeTurns : nullptr);
            Db db(connection, *dialect, sqliteRows);
            db.keepStatementsIn(&keptStatements, &keptSqlite);
            Transaction t(db, kind);
            fn(db);
            t.commit();
            return;
        } catch (const Failure &f) {
            if (f.trouble == DbTrouble::None || !again(f, write, attempt, timer.elapsed()))
                throw;
        }
        g_retries.fetchAndAddRelaxed(1);
        pause(attempt);
    }
}

bool SqlSession::write(const std::function<void(Db &)> &fn, QString *error)
{
    try {
        transact(true, fn);
        return true;
    } catch (const Failure &f) {
        const QString text = errorText(f);
        if (error)
            *error = text;
        return false;
    }
}

QString SqlSession::errorText(const Failure &f) const
{
    if (f.detail.isEmpty())
        return f.message;
    if (failureLog) {
        failureLog(QStringLiteral("%1: %2").arg(f.message, f.detail));
        return f.message;
    }
    return QStringLiteral("%1（%2）").arg(f.message, f.detail);
}

bool SqlSession::checkWritable(const QString &shown, QString *error)
{
    const auto failWith = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!open)
        return failWith(QStringLiteral("数据库未打开"));
    const QString readOnly = fileReadOnlyReason();
    if (!readOnly.isEmpty())
        return failWith(readOnly);
    // What the business methods and the log-in bookkeeping change.
    static const QList<QPair<QString, QString>> rights = {
        {QStringLiteral("tajzsz"), QStringLiteral("INSERT")},
        {QStringLiteral("tajzsz"), QStringLiteral("UPDATE")},
        {QStringLiteral("tajzsz"), QStringLiteral("DELETE")},
        {QStringLiteral("tajzsz_seq"), QStringLiteral("INSERT")},
        {QStringLiteral("tajzsz_seq"), QStringLiteral("UPDATE")},
        {QStringLiteral("tajzsz_history"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_login_failure"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_login_failure"), QStringLiteral("UPDATE")},
        {QStringLiteral("qz_login_failure"), QStringLiteral("DELETE")},
        {QStringLiteral("qz_session_end"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_session_end"), QStringLiteral("DELETE")},
        {QStringLiteral("qz_reject_dismissed"), QStringLiteral("INSERT")},
        {QStringLiteral("qz_admin_log"), QStringLiteral("INSERT")},
    };
    QStringList missing;
    try {
        transact(true, [&](Db &db) {
            missing.clear();
            const QString sql = db.dialect().missingWriteRightsQuery(int(rights.size()));
            if (!sql.isEmpty()) {
                QVariantList binds;
                for (const auto &r : rights)
                    binds << r.first << r.second;
                for (const Row &r : db.select(sql, binds))
                    missing << r.value(0).toString();
            }
            throw CheckDone{};
        });
    } catch (const CheckDone &) {
    } catch (const Failure &f) {
        const QString again = fileReadOnlyReason();
        return failWith(!again.isEmpty() ? again : QStringLiteral("数据库 %1 不能写入：%2").arg(shown, errorText(f)));
    }
    if (missing.contains(QLatin1String("read-only")))
        return failWith(QStringLiteral("数据库 %1 只读：连接到的服务器只接受只读事务（备用服务器，或设置了 "
                                       "default_transaction_read_only）")
                            .arg(shown));
    if (!missing.isEmpty())
        return failWith(QStringLiteral("数据库 %1 只读：当前数据库角色没有这些写入权限：%2")
                            .arg(shown, missing.join(QStringLiteral("，"))));
    return true;
}

void SqlSession::shrinkMemory()
{
    if (!writeTurns)
        return;
    QSqlQuery shrink(QSqlDatabase::database(connection, false));
    shrink.exec(QStringLiteral("PRAGMA shrink_memory"));
}

quint64 SqlSession::retries()
{
    return g_retries.loadRelaxed();
}

int SqlSession::openConnections()
{
    return g_openConnections.loadRelaxed();
}

} // namespace qz::business
