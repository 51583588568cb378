// SPDX-License-Identifier: MIT
#pragma once
// Everything that differs between database engines lives behind this class: connecting, the
// connection's settings, transactions and the write lock, column types that are not common
// SQL, the guard that keeps the history append-only, the database clock and text ordering.
// The business code writes only portable SQL with positional (?) parameters and asks the
// dialect for the rest.
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>

namespace qz {

class SqlDialect {
public:
    virtual ~SqlDialect() = default;

    // The dialect for a database address: a "postgresql://" address or a SQLite file path.
    // Null with *error when the address names an engine this build cannot serve.
    static std::unique_ptr<SqlDialect> forDatabase(const QString &database, QString *error);

    virtual QString name() const = 0;     // "sqlite", "postgresql"
    virtual QString driver() const = 0;   // Qt SQL driver name

    // Sets host, file, user etc. on a connection not yet opened.
    virtual bool configure(QSqlDatabase &db, const QString &database, QString *error) const = 0;
    // Runs once right after the connection opened (journal mode, timeouts, foreign keys).
    virtual bool prepareConnection(QSqlDatabase &db, QString *error) const = 0;

    // Statements that start a read-only transaction (a consistent snapshot).
    virtual QStringList beginRead() const = 0;
    // Statements that start a write transaction holding the database's write lock, so that
    // two writers never interleave their checks and changes.
    virtual QStringList beginWrite() const = 0;
    // Statements that start the write transaction of a business method, which takes the locks
    // of what it changes itself (lockNamesQuery): writers of different keys do not wait for each
    // other, and a write transaction of beginWrite waits for them all and they for it.
    virtual QStringList beginKeyedWrite() const { return beginWrite(); }
    // A statement locking, until the transaction ends, the names bound as ONE parameter, a JSON
    // array of 64-bit numbers (hashes of the names), in ascending order so that two writers never
    // wait for each other in a circle; empty where beginKeyedWrite already excludes every other writer.
    virtual QString lockNamesQuery() const { return {}; }
    // Whether the audit chain's links are appended when the transaction commits rather than where
    // they are written, so that the chain's head is held for the commit alone: on an engine
    // whose writers of different keys run at once.
    virtual bool defersAuditLinks() const { return false; }
    virtual QString commit() const { return QStringLiteral("COMMIT"); }
    // Runs commit (the statement commit() on db; a failure is thrown out of it) and tells whether
    // the engine reported the commit done without what it promises: empty when it did not, else
    // the engine's words (for the log), and then whether the change survives is unknown.
    virtual QString commitUnconfirmed(QSqlDatabase &db, const std::function<void()> &commit) const
    {
        Q_UNUSED(db);
        commit();
        return {};
    }
    virtual QString rollback() const { return QStringLiteral("ROLLBACK"); }

    // Column definition of a generated integer primary key.
    virtual QString autoIdColumn(const QString &column) const = 0;

    // DDL that makes a table append-only (updates and deletes refused by the database). An
    // archivable table (an audit table, with its chain position l_chain) lets the archive delete
    // its oldest rows through archiveDeleteBegin below, and nothing else.
    virtual QStringList appendOnlyGuard(const QString &table, bool archivable = false) const = 0;
    // DDL that takes appendOnlyGuard(table) away again (an upgrade that must rewrite the rows).
    virtual QStringList dropAppendOnlyGuard(const QString &table) const = 0;
    // Statements around the archive's delete of the rows at chain positions up to upto from
    // an archivable table, in its write transaction: SQLite lifts the guard and puts it back;
    // PostgreSQL's guard lets the delete through for the tables' owner alone, inside this
    // transaction only.
    virtual QStringList archiveDeleteBegin(const QString &table, qint64 upto) const = 0;
    virtual QStringList archiveDeleteEnd(const QString &table) const = 0;

    // An expression giving the ID the next row of table takes (column: its generated ID), read
    // under the write lock; the row is then inserted with that ID, so that its hash can cover it.
    virtual QString nextIdExpression(const QString &table, const QString &column) const = 0;
    // What a SELECT of one row ends with so that the row stays locked until the transaction ends.
    virtual QString lockRowClause() const { return {}; }

    // A SELECT giving one text value, the database's local time as "yyyy-MM-ddTHH:mm:ss.zzz".
    virtual QString currentTimeQuery() const = 0;

    // An ORDER BY term that sorts a text column by its code points on every engine.
    virtual QString orderText(const QString &column) const = 0;

    // A condition true when the integer column's value is in a list bound as ONE parameter, a
    // JSON array text such as "[1,2,3]": a placeholder per number would cost the drivers time in
    // the square of the list's length (SQLite looks up each parameter's name in a list).
    virtual QString inIntegerList(const QString &column) const = 0;

    // The integer under key of a JSON object text in column (NULL when absent or the text is).
    virtual QString jsonInteger(const QString &column, const QString &key) const = 0;

    // True when the error means another connection holds the lock for too long.
    virtual bool isBusy(const QSqlError &error) const = 0;

    // True when the engine rolled the transaction back because it collided with another one
    // (a serialisation failure or a deadlock): running the whole method again is the answer.
    virtual bool isRetryable(const QSqlError &error) const = 0;

    // True when the error means the connection to the database is gone; it must be reopened.
    virtual bool isConnectionLost(const QSqlError &error) const = 0;

    // True when a change failed for lack of space (disk or database full).
    virtual bool isDiskFull(const QSqlError &error) const = 0;
    // True when a change failed because the database, its file or the role may not be written.
    virtual bool isReadOnly(const QSqlError &error) const = 0;
    // A SELECT, run inside a write transaction, giving one text per row for each right the
    // connection's role lacks among `rights` pairs of bound values (table, privilege), and
    // "read-only" when the transaction may not write at all; empty for engines without roles.
    virtual QString missingWriteRightsQuery(int rights) const
    {
        Q_UNUSED(rights);
        return {};
    }

    // How long a statement waits for another connection's lock before giving up (ms).
    virtual int lockWaitMs() const = 0;

    // A SELECT giving one integer, the database clock as milliseconds since 1970 (UTC), so that
    // several application servers share one notion of time.
    virtual QString epochMillisQuery() const = 0;

    // The dialect for the address of the role that owns the schema, which the application
    // server does not log in with (qzbm init --owner); only engines with roles have one.
    static std::unique_ptr<SqlDialect> forOwner(const QString &database, QString *error);

    // Whether the engine has roles, so that the schema's owner and the application can differ.
    virtual bool hasRoles() const { return false; }
    // The role an address logs in as; empty for engines without roles.
    virtual QString roleOf(const QString &) const { return {}; }
    // Checked by the owner before it sets up role as the application's: a Chinese text saying
    // why role may not serve (it could change the schema or the history, or does not exist),
    // or what the owner lacks; empty when fine.
    virtual QString applicationRoleProblem(QSqlDatabase &, const QString &) const { return {}; }
    // DDL, run by the owner, that leaves role exactly these rights: SELECT, INSERT, UPDATE and
    // DELETE on every table of the schema, only SELECT and INSERT on the appendOnly tables,
    // only SELECT on the readOnly ones, USAGE on their sequences, CONNECT on the database and
    // USAGE on the schema; and takes from PUBLIC what the engine grants it by default.
    virtual QStringList grantApplicationRole(const QString &, const QString &, const QStringList &,
                                             const QStringList &) const
    {
        return {};
    }
    // Checked after the grants: what role can do beyond them (through PUBLIC or another role's
    // rights), as a Chinese text; empty when it holds exactly those rights.
    virtual QString applicationRightsProblem(QSqlDatabase &, const QString &, const QStringList &,
                                             const QStringList &) const
    {
        return {};
    }
    // Whether the role logged in may create tables and change the schema's existing ones (table
    // stands for them: one init makes them all), as an upgrade needs; false with *error only
    // when the question itself failed.
    virtual bool maySchemaChange(QSqlDatabase &, const QString &, bool *may, QString *) const
    {
        *may = true;
        return true;
    }

    // The address as it may be shown or logged: never a password.
    virtual QString displayName(const QString &database) const { return database; }

    // Warnings about how the database is kept (e.g. a file other users may read); empty when none.
    virtual QStringList fileWarnings(const QString &) const { return {}; }

    // Why the database cannot be used because it is not there yet (a SQLite file that does not
    // exist), as a Chinese text naming it; empty when it exists, and for engines without files.
    virtual QString missingReason(const QString &) const { return {}; }
};

class SqliteDialect : public SqlDialect {
public:
    explicit SqliteDialect(int busyTimeoutMs = 10000) : m_busyTimeoutMs(busyTimeoutMs) {}
    QString name() const override { return QStringLiteral("sqlite"); }
    QString driver() const override { return QStringLiteral("QSQLITE"); }
    bool configure(QSqlDatabase &db, const QString &database, QString *error) const override;
    bool prepareConnection(QSqlDatabase &db, QString *error) const override;
    QStringList fileWarnings(const QString &database) const override;
    QString missingReason(const QString &database) const override;
    QStringList beginRead() const override;
    QStringList beginWrite() const override;
    QString autoIdColumn(const QString &column) const override;
    QStringList appendOnlyGuard(const QString &table, bool archivable = false) const override;
    QStringList dropAppendOnlyGuard(const QString &table) const override;
    QStringList archiveDeleteBegin(const QString &table, qint64 upto) const override;
    QStringList archiveDeleteEnd(const QString &table) const override;
    QString nextIdExpression(const QString &table, const QString &column) const override;
    QString currentTimeQuery() const override;
    QString orderText(const QString &column) const override;
    QString inIntegerList(const QString &column) const override;
    QString jsonInteger(const QString &column, const QString &key) const override;
    bool isBusy(const QSqlError &error) const override;
    bool isRetryable(const QSqlError &error) const override;
    bool isConnectionLost(const QSqlError &) const override { return false; }
    bool isDiskFull(const QSqlError &error) const override;
    bool isReadOnly(const QSqlError &error) const override;
    int lockWaitMs() const override { return m_busyTimeoutMs; }
    QString epochMillisQuery() const override;

private:
    int m_busyTimeoutMs;
};

// PostgreSQL through Qt's QPSQL driver (libpq). The address is
// "postgresql://user@host:port/database", optionally with "?sslmode=...&sslrootcert=...&
// connect_timeout=...&application_name=...&host=/socket/folder". The password never comes in
// the address: QZ_DB_PASSWORD, else the first line of the file QZ_DB_PASSWORD_FILE (owner-only
// rights), else libpq's own PGPASSWORD, PGPASSFILE or ~/.pgpass. The schema owner's address
// (forOwner) reads QZ_OWNER_PASSWORD and QZ_OWNER_PASSWORD_FILE instead of the first two.
//
// Writers take transaction-level advisory locks first thing in a READ COMMITTED transaction,
// so every check of a method sees every change committed before it and still holds when its
// change is written; readers take a REPEATABLE READ snapshot. A business method takes the
// database's lock shared and then the locks of what its rules read and change (a key, a
// combination within its account set); every other writer (administration, log-in, schema)
// takes it exclusive, waiting for the methods under way: so the workflow setting, the rights
// and the lists a method reads cannot change under it. QZ_PG_WRITE_LOCK=database makes every
// writer take the database's lock exclusive, as one lock for all (for comparison).
class PostgresDialect : public SqlDialect {
public:
    // Where the password comes from: the application's variables (QZ_DB_PASSWORD, QZ_DB_PASSWORD_FILE)
    // or the owner's (QZ_OWNER_PASSWORD, QZ_OWNER_PASSWORD_FILE); then libpq's own in both cases.
    enum class Credentials { Application, Owner };
    explicit PostgresDialect(int lockWaitMs = 30000, Credentials credentials = Credentials::Application)
        : m_lockWaitMs(lockWaitMs), m_credentials(credentials),
          m_oneLock(qEnvironmentVariable("QZ_PG_WRITE_LOCK") == QLatin1String("database")),
          m_statementTimeoutMs(statementTimeoutFromEnvironment(std::max(lockWaitMs * 4, 60000)))
    {
    }
    QString name() const override { return QStringLiteral("postgresql"); }
    QString driver() const override { return QStringLiteral("QPSQL"); }
    QStringList beginKeyedWrite() const override;
    QString lockNamesQuery() const override;
    bool defersAuditLinks() const override { return !m_oneLock; }
    bool configure(QSqlDatabase &db, const QString &database, QString *error) const override;
    bool prepareConnection(QSqlDatabase &db, QString *error) const override;
    QStringList beginRead() const override;
    QStringList beginWrite() const override;
    QString autoIdColumn(const QString &column) const override;
    QStringList appendOnlyGuard(const QString &table, bool archivable = false) const override;
    QStringList dropAppendOnlyGuard(const QString &table) const override;
    QStringList archiveDeleteBegin(const QString &table, qint64 upto) const override;
    QStringList archiveDeleteEnd(const QString &table) const override;
    QString nextIdExpression(const QString &table, const QString &column) const override;
    QString currentTimeQuery() const override;
    QString orderText(const QString &column) const override;
    QString inIntegerList(const QString &column) const override;
    QString jsonInteger(const QString &column, const QString &key) const override;
    bool isBusy(const QSqlError &error) const override;
    bool isRetryable(const QSqlError &error) const override;
    bool isConnectionLost(const QSqlError &error) const override;
    bool isDiskFull(const QSqlError &error) const override;
    bool isReadOnly(const QSqlError &error) const override;
    QString missingWriteRightsQuery(int rights) const override;
    int lockWaitMs() const override { return m_lockWaitMs; }
    QString epochMillisQuery() const override;
    QString lockRowClause() const override { return QStringLiteral(" FOR UPDATE"); }
    // A commit waits for a synchronous standby and the statement timeout does not end that wait:
    // after the timeout it is cancelled, and PostgreSQL then keeps the commit on the primary alone
    // with only a warning, which is what is returned.
    QString commitUnconfirmed(QSqlDatabase &db, const std::function<void()> &commit) const override;
    QString displayName(const QString &database) const override;
    bool hasRoles() const override { return true; }
    QString roleOf(const QString &database) const override;
    QString applicationRoleProblem(QSqlDatabase &db, const QString &role) const override;
    QStringList grantApplicationRole(const QString &role, const QString &database, const QStringList &appendOnly,
                                     const QStringList &readOnly) const override;
    QString applicationRightsProblem(QSqlDatabase &db, const QString &role, const QStringList &appendOnly,
                                     const QStringList &readOnly) const override;
    bool maySchemaChange(QSqlDatabase &db, const QString &table, bool *may, QString *error) const override;
    // An identifier quoted for SQL ("a""b").
    static QString quoteIdentifier(const QString &name);

    // The parts of an address; false with *error for one that is malformed or carries a password
    // (as user:password@, percent-encoded or not, or as a query key in any case). No error text
    // carries the address's query values or anything after a user name's colon.
    // An address may name several hosts as libpq has them ("postgresql://u@db1:5432,db2:5433/qz"):
    // libpq tries them in turn, and with target_session_attrs=read-write (the default for several
    // hosts) takes the first that accepts writes, so a promoted standby is found by the address alone.
    struct Address {
        QString user, host, database; // host: libpq's list, comma-separated
        int port = 5432;              // of the first host
        QString ports;                // libpq's list, one per host
        QStringList shownHosts;       // "host:port" of the address itself, as shown
        QStringList options;          // "key=value" for libpq
    };
    static bool parseAddress(const QString &database, Address *address, QString *error);
    static bool isAddress(const QString &database);

private:
    // Installs on db's connection what sees the warnings commitUnconfirmed looks for.
    static bool watchCommitWarnings(QSqlDatabase &db, QString *error);

    // How long one statement may run, a commit's wait for a synchronous standby included (ms):
    // QZ_DB_STATEMENT_TIMEOUT_MS when it is set to a sensible value, else fallback.
    static int statementTimeoutFromEnvironment(int fallback);

    int m_lockWaitMs;
    Credentials m_credentials;
    bool m_oneLock;
    int m_statementTimeoutMs;
};

} // namespace qz
