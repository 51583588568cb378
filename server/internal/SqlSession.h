// SPDX-License-Identifier: MIT
#pragma once
// The SQL session of the business server: one named connection, the statements run on it with
// every failure thrown as a Failure, one transaction per call run again when the engine asks for
// it, and the turns this process's writers of one SQLite file take.
#include "BusinessServer.h"
#include "QzWorkflow.h"
#include "SqlDialect.h"
#include "SqliteRowset.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qz {
namespace business {

// What a database error means for the call that met it.
enum class DbTrouble {
    None,   // a rule or a bad parameter
    Other,  // the database refused a statement
    Busy,   // another connection held a lock too long
    Retry,  // the engine rolled back a colliding transaction: run the method again
    Lost    // the connection is gone
};

struct Failure {
    int rc;
    QString message;       // ours, in Chinese: what a caller is told
    DbTrouble trouble = DbTrouble::None;
    bool inCommit = false; // met while committing: the outcome of a write is unknown
    QString detail = {};   // the engine's own words (a driver's text, an address, a path); see errorText
};

[[noreturn]] void refuse(const QString &message);
[[noreturn]] void badParam(const QString &message);

using Row = QVector<QVariant>;

// Statements prepared on a SQLite connection under Qt's driver and kept with it, so that a
// statement run thousands of times in one call (an import's rows, the audit chain's) costs
// SQLite's step and no more. Finalized before the connection goes (SqlSession::disconnect).
class SqliteStatements {
public:
    SqliteStatements() = default;
    ~SqliteStatements() { clear(); }
    SqliteStatements(const SqliteStatements &) = delete;
    SqliteStatements &operator=(const SqliteStatements &) = delete;
    // The statement of sql, prepared on h the first time; null when it does not prepare.
    sqlite3_stmt *statement(sqlite3 *h, const QString &sql);
    void drop(const QString &sql);
    void clear();

private:
    std::map<QString, sqlite3_stmt *> m_statements;
};

// A typed null the SQL drivers bind as NULL.
QVariant nullText();
QVariant textOrNull(const QString &s);

// Thin access to one connection: positional parameters only, every failure thrown.
class Db {
public:
    // sqliteRows: a SQLite connection whose texts are UTF-8, so result sets are written straight
    // from its statements.
    Db(const QString &connection, const SqlDialect &dialect, bool sqliteRows = false);

    const SqlDialect &dialect() const { return m_dialect; }
    QSqlDatabase &handle() { return m_db; }

    QVector<Row> select(const QString &sql, const QVariantList &binds = {}) const;
    // The rows of a query as the rowset XML of writer's fields, into *text, or into *utf8 when
    // it is given. On SQLite read with its own interface and written as they are read: no value
    // of a cell is held, and no text converted twice.
    void rowset(const QString &sql, const QVariantList &binds, const SqliteRowsetWriter &writer, QString *text,
                QByteArray *utf8) const;
    // The same with each row of the statement made into rows of the answer by compose; false,
    // with nothing run, where the connection has no statement writer (the caller reads the
    // rows into variants then).
    bool composedRowset(const QString &sql, const QVariantList &binds, const SqliteRowsetWriter &writer,
                        const SqliteRowsetWriter::Composer &compose, QString *text, QByteArray *utf8) const;
    std::optional<Row> selectOne(const QString &sql, const QVariantList &binds = {}) const;
    QVariant scalar(const QString &sql, const QVariantList &binds = {}) const;
    int exec(const QString &sql, const QVariantList &binds = {}) const;
    bool exists(const QString &sql, const QVariantList &binds = {}) const { return selectOne(sql, binds).has_value(); }
    // Statements without parameters (transaction control, DDL).
    void execPlain(const QString &sql) const;
    // The same as selectOne and exec for a statement run in every change (the audit chain's):
    // prepared once per connection when the session keeps its statements, else each time.
    std::optional<Row> selectOneKept(const QString &sql, const QVariantList &binds = {}) const;
    int execKept(const QString &sql, const QVariantList &binds = {}) const;
    // sqlite: where a SQLite session with UTF-8 texts keeps them on the connection itself.
    void keepStatementsIn(std::map<QString, QSqlQuery> *kept, SqliteStatements *sqlite = nullptr)
    {
        m_kept = kept;
        m_sqliteKept = sqlite;
    }

    // Locks, until the transaction ends, what a business method's rules read and change, named
    // by texts such as "key:1:42" (see SqlDialect::lockNamesQuery); nothing where the
    // transaction holds the database's write lock alone.
    void lockNames(const QStringList &names) const;

    // The audit links written in this transaction and appended to the chain at its commit
    // (SqlDialect::defersAuditLinks): the table and the row's values, its ID first.
    struct DeferredLink {
        QString table;
        QVariantList row;
    };
    std::vector<DeferredLink> &deferredLinks() { return m_deferred; }

    // The audit chain's head kept here from the first link on and written once before the
    // commit (appendDeferredAudit), for a method that appends thousands of links while it holds
    // the database whole; where the dialect defers the links it is never used.
    struct HeldAuditHead {
        bool loaded = false;
        qint64 position = 0;
        QByteArray hash;
        std::map<QString, qint64> nextIds; // by table
    };
    void holdAuditHead() { m_head.emplace(); }
    HeldAuditHead *heldAuditHead() { return m_head ? &*m_head : nullptr; }

    [[noreturn]] void fail(const QSqlError &e) const;
    // The SQLite connection under the driver (tells a SQLite session); null elsewhere.
    sqlite3 *sqliteHandle() const;

private:
    [[noreturn]] void failSqlite(sqlite3 *h, const QString &what) const;
    // Runs the statement on the SQLite connection through write; every failure thrown, the part
    // written cleared.
    void written(const QString &sql, const QVariantList &binds, QString *text, QByteArray *utf8,
                 const std::function<int(sqlite3_stmt *)> &write) const;
    QSqlQuery run(const QString &sql, const QVariantList &binds) const;
    QSqlQuery *kept(const QString &sql, const QVariantList &binds) const;
    // The kept SQLite statement of sql, bound and stepped once (*rc: SQLITE_ROW or
    // SQLITE_DONE); null where the session keeps none there.
    sqlite3_stmt *steppedSqlite(const QString &sql, const QVariantList &binds, int *rc) const;

    QSqlDatabase m_db;
    const SqlDialect &m_dialect;
    bool m_sqliteRows;
    std::map<QString, QSqlQuery> *m_kept = nullptr;
    SqliteStatements *m_sqliteKept = nullptr;
    mutable std::optional<sqlite3 *> m_handle; // sqliteHandle(), asked once
    std::vector<DeferredLink> m_deferred;
    std::optional<HeldAuditHead> m_head;
};

// One transaction; rolled back unless committed.
class Transaction {
public:
    enum Kind { Read, Write, KeyedWrite };
    Transaction(Db &db, Kind kind);
    ~Transaction() { rollback(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    void rollback();

    Db &m_db;
    bool m_write;
    bool m_active = false;
};

// The database clock in milliseconds since 1970, shared by every application server on it.
qint64 databaseMillis(Db &db);

class WriteTurns;

// One connection under its own name, and the calls' transactions on it.
struct SqlSession {
    explicit SqlSession(const QString &database);
    ~SqlSession();
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;

    QString database;
    QString connection;
    std::unique_ptr<SqlDialect> dialect;
    bool open = false;
    bool broken = false;     // the connection was lost; reopened before the next call
    // Whether connecting may make a database that is not there yet: only an initialisation does,
    // so that a mistyped path, or a file removed under a running program, never starts empty.
    bool mayCreate = false;
    bool sqliteRows = false; // SQLite with UTF-8 texts: result sets written from its statements
    WriteTurns *writeTurns = nullptr; // SQLite: this process's writers of the file take turns
    std::map<QString, QSqlQuery> keptStatements; // prepared on this connection, gone with it
    SqliteStatements keptSqlite;                  // the same on SQLite's own interface

    // How often one method is run in all when the engine asks for it again.
    static constexpr int kMaxAttempts = 6;

    QString shownName() const { return dialect ? dialect->displayName(database) : database; }

    // Adds, opens and prepares the connection under its name; false with *error.
    bool connect(QString *error);
    // Why this process may not write the SQLite file or its folder (the write-ahead log and its
    // index are files beside it); empty when it may, and for other engines.
    QString fileReadOnlyReason() const;
    void disconnect();
    bool reconnect(QString *error);

    // Where the engine's words of a failure go instead of into its error text (a server whose
    // callers are remote logs them); unset, they follow the message in brackets.
    std::function<void(const QString &)> failureLog;
    // The text a caller is told of f.
    QString errorText(const Failure &f) const;

    // Runs fn in one transaction, again while the engine asks for it; the last failure is thrown.
    void transact(bool write, const std::function<void(Db &)> &fn);
    // The same for a business method's write, which locks what it changes itself (Db::lockNames).
    void transactKeyed(const std::function<void(Db &)> &fn);
    // Runs fn in one write transaction; false with *error on any failure.
    bool write(const std::function<void(Db &)> &fn, QString *error);

    // Whether the business methods may change the database (see BusinessServer::checkWritable);
    // shown: the database's name as it may be shown.
    bool checkWritable(const QString &shown, QString *error);

    // After a large answer: gives back the page cache it filled (SQLite).
    void shrinkMemory();

    // In this process: transactions run again, and connections open now.
    static quint64 retries();
    static int openConnections();

private:
    void run(Transaction::Kind kind, const std::function<void(Db &)> &fn);
    bool connectionClosed() const;
    bool again(const Failure &f, bool write, int attempt, qint64 elapsedMs);
    static void pause(int attempt);
};

} // namespace business
} // namespace qz
