// SPDX-License-Identifier: MIT
#pragma once
// The business methods over SQL. One instance holds one database connection and is used from
// one thread at a time (the embedded gateway owns one; the application server one per worker).
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "BusinessTransport.h"
#include <memory>

#include "SecurityEvent.h"

namespace qz {

struct LoginResult {
    int rc = -1;       // >= 0: the user's ID; < 0: refused
    QString error;     // clear Chinese text when refused
    QString userName;
    bool unavailable = false; // the database failed: the password was not checked
    // Unix seconds from which the user's sessions count (tokens issued before it are ended); the
    // server issues authTime = max(now, sessionsFrom).
    qint64 sessionsFrom = 0;
    // Why it was refused, for the security event (security::WrongPassword, ...); never shown.
    QString reason;
    // The whole answer; when Done also the new session: its ID (the tokens' session) and log-in
    // time (Unix seconds), registered in the database.
    LoginReply reply;
    QString session;
    qint64 authTime = 0;
};

// Where a log-in comes from, for the log-in notice, and how the server slows failures down.
struct LoginContext {
    QString address = QStringLiteral("本机"); // the source address the notice shows
    QString clientHost;                       // as the client names itself (the notice, not trusted)
    QString osUser;
    int baseDelayMs = 0; // wait after a failure, doubling with each in a row, at most maxDelayMs
    int maxDelayMs = 0;
    QString source = QStringLiteral("local"); // the request's address, for the security events
};

// A session of a log-in as its tokens name it: when the log-in happened and the session's ID,
// which every token refreshed from that log-in carries.
struct SessionRef {
    qint64 authTime = 0; // Unix seconds
    QString nonce;       // the session's ID
    QString source = QString(); // the address this request came from, for the security events
    bool background = false;    // a call that is no sign of the user's presence: no idle reset
};

// The newest link of the audit trail's hash chain.
struct AuditHead {
    qint64 position = 0; // 0: no audit record yet
    QString hash;        // 64 lower-case hex characters
};

// What a walk of the audit trail found.
struct AuditVerdict {
    enum Kind { Whole, Changed, Removed, Inserted, Reordered, Rewritten };
    Kind kind = Whole;
    qint64 records = 0;  // links read
    qint64 first = 0;    // first position kept (after an archive), 0 when empty
    AuditHead head;      // the newest link read
    // The first row at fault: its table, ID (0 when it is gone) and position (0 for a row
    // without one); problem says it in Chinese.
    QString table;
    qint64 id = 0;
    qint64 position = 0;
    QString problem;
};

// A user as the administrator sees it (qzbm admin user list).
struct UserEntry {
    int id = 0;
    QString name;
    bool disabled = false;
};

// A right of a user: on an account set (book > 0, bookName) or on a window's function (func).
struct GrantEntry {
    int user = 0;
    QString userName;
    int book = 0;
    QString bookName;
    QString func;
    int mask = 0;
};

// One row of the administration log.
struct AdminLogEntry {
    qint64 id = 0;
    QString time;    // database clock, "yyyy-MM-ddTHH:mm:ss.zzz"
    QString osUser;  // operating-system user that ran the command
    QString host;
    QString action;  // e.g. "新增用户", "系统参数"
    QString target;  // what it acted on: a user ID, "用户10 账套1", a parameter's name
    QString before;  // JSON text, empty when nothing was there
    QString after;
};

class BusinessServer {
public:
    // database: a SQLite file path, or a "postgresql://user@host:port/db" address.
    explicit BusinessServer(const QString &database);
    ~BusinessServer();
    BusinessServer(const BusinessServer &) = delete;
    BusinessServer &operator=(const BusinessServer &) = delete;

    // Opens the connection and upgrades the schema in place when it is older than this build.
    // A SQLite file that does not exist is refused (missingReason()): only initialize() makes one.
    bool open(QString *error);
    // After open(): "schema upgraded from version N to M; backup FILE" when it upgraded an older
    // schema (SQLite: after a verified copy beside the file), else empty.
    QString upgradeNote() const;
    void close();
    bool isOpen() const;

    // Creates the database (a SQLite file and its folder when missing) or upgrades its schema;
    // with demo, adds the demo data (idempotent).
    bool initialize(bool demo, QString *error);

    // Why database cannot be opened because it does not exist yet ("数据库文件不存在：…，请先运行
    // qzbm init"); empty when it exists or is an address.
    static QString missingReason(const QString &database);

    // PostgreSQL with the schema owned by a role that the application does not log in with:
    // connects as ownerDatabase's role (password from QZ_OWNER_PASSWORD, QZ_OWNER_PASSWORD_FILE
    // or libpq's own sources), checks that this server's role may serve the application,
    // creates or upgrades the schema and leaves this server's role only the rights the business
    // methods need; with demo, adds the demo data as the owner. One transaction: a refusal
    // changes nothing. Running it again re-grants (idempotent).
    bool initializeAsOwner(const QString &ownerDatabase, bool demo, QString *error);

    // One step of a log-in, the checks in this order: locked (after QZ_LOCKOUT_FAILURES failures
    // in a row, for QZ_LOCKOUT_MINUTES, known and unknown IDs alike), the password (a failure
    // counted), disabled, the second factor (NeedCode, or NeedEnrolment with a fresh pending
    // secret; a wrong or replayed code counted as a failure), the password's age or an
    // administrator's password (NeedNewPassword, or the new one checked by the rules and stored),
    // then Done: the notice, the failures forgotten, a PBKDF2 hash re-hashed, the session
    // registered (with QZ_SINGLE_SESSION the user's older sessions ended).
    LoginResult login(const LoginRequest &request, const LoginContext &context = LoginContext());
    // The password-only form (in-process callers, tests).
    LoginResult login(int userId, const QString &password);

    // The caller's own change of password (the old one checked, a wrong one counted as a failed
    // log-in), the new one by the rules; every other session of the user ends.
    int changePassword(int userId, const SessionRef &session, const QString &oldPassword,
                       const QString &newPassword, QString *error);
    // The caller's enrolment in the second factor: begin keeps a fresh pending secret (sealed)
    // and gives it once; confirm with a code of it makes it the user's (a replaced one with it).
    int beginEnrolment(int userId, const SessionRef &session, QString *secret, QString *uri, QString *error);
    int confirmEnrolment(int userId, const SessionRef &session, const QString &code, QString *error);

    // Where the key that seals the second factor's secrets is (an owner-only file, made on
    // first use). Unset: QZ_TOTP_KEY_FILE, else "<database>.totpkey" beside a SQLite file.
    void setSecondFactorKeyFile(const QString &path);
    QString secondFactorKeyFile() const;

    // Whether this is the demo database (init --demo).
    bool isDemoDatabase();

    // Why password may not be set for the user (the rules of length, kinds, the user's ID and
    // name), as a Chinese text naming the rule; empty when it may. The history is checked where
    // a password is stored.
    QString passwordRuleProblem(int userId, const QString &userName, const QString &password);

    // Return codes of call() below zero.
    enum : int {
        Refused = -1,        // a rule refused the call (rights, state, values)
        BadParameter = -2,   // the parameter text is not what the method takes
        UnknownMethod = -3,  // no method of that name
        UnknownUser = -4,    // the calling user does not exist
        SessionEnded = -5,   // the caller's session was ended (log-out, new password, user disabled, idle, newer session)
        DatabaseFailure = -9 // the database failed; nothing was changed
    };

    // Runs one business method as userId. Negative return = failure with *error set and nothing
    // changed; otherwise *resultXml holds the rowset XML (may be empty for methods without rows).
    // With a session, the call's own transaction first checks that it is still live (the user
    // not disabled, authTime not before the user's sessions-from time, the nonce not ended) and
    // answers SessionEnded otherwise; without one (in-process callers) nothing is checked.
    int call(int userId, const QString &method, const QString &param, QString *resultXml, QString *error,
             const SessionRef *session = nullptr);
    // The same with the answer as UTF-8 bytes, for callers that pass it on as bytes (the
    // application server, qzbm): a long list is then written once, in its final form, into
    // *resultXml's own room where it has enough.
    int callUtf8(int userId, const QString &method, const QString &param, QByteArray *resultXml, QString *error,
                 const SessionRef *session = nullptr);
    // The same with the parameter as UTF-8 bytes too (an import's thousands of rows): no UTF-16
    // copy of it is kept while the method runs.
    int callUtf8(int userId, const QString &method, const QByteArray &paramUtf8, QByteArray *resultXml,
                 QString *error, const SessionRef *session = nullptr);

    // Whether a session is still live: 1 live, 0 ended (or no such user), -1 the database failed.
    int checkSession(int userId, const SessionRef &s, QString *error);
    // Log-out of one session: its ID is ended until expires (Unix seconds: the latest expiry of
    // any token the session could still get), after which its row is purged. False with *error
    // on a failure; event (when given) is written in the same transaction.
    bool endSession(int userId, const SessionRef &s, qint64 expires, QString *error,
                    const SecurityEvent *event = nullptr);

    // One security event in a transaction of its own (log-ins, the server's start and stop).
    bool recordSecurityEvent(const SecurityEvent &event, QString *error);
    // The event of a log-in that ended (done or refused; a further step asked is none yet), from
    // source with what the client reported of itself. False with *error when it was not stored;
    // the log-in stands either way.
    bool recordLoginEvent(int userId, const LoginResult &r, const QString &source, const QString &clientHost,
                          const QString &osUser, QString *error);

    // The audit trail (qzbm audit): its newest link; a walk of the whole chain, with pinned
    // (when given) checked as a link it must still hold; false only when the database failed.
    bool auditHead(AuditHead *head, QString *error);
    bool verifyAudit(const AuditHead *pinned, AuditVerdict *verdict, QString *error);
    // Moves the audit records older than before (which must lie at least kAuditRetentionDays
    // back) into a new SQLite file, checks the copy, and leaves an anchor link so that the rest
    // still verifies. On PostgreSQL it runs as ownerDatabase's role when given (the role that
    // owns the audit tables may delete archived rows; nobody else).
    static constexpr int kAuditRetentionDays = 180;
    bool archiveAudit(const QDate &before, const QString &file, const QString &ownerDatabase, QString *report,
                      QString *error);
    // Walks the chain of an archive file that archiveAudit wrote.
    static bool verifyAuditArchive(const QString &file, AuditVerdict *verdict, QString *error);

    // Whether this process may change the database: for SQLite the file and its folder writable
    // and a write transaction can begin; for PostgreSQL the role's rights on the working tables
    // and a write transaction that begins. False with a clear Chinese reason.
    bool checkWritable(QString *error);

    // For a server whose callers are remote: the engine's own words of a database failure (a
    // driver's text, the database's address, a path) go to log, once per failure, and every
    // error text of this instance carries only ours. Unset, they follow ours in brackets.
    void setFailureLog(std::function<void(const QString &)> log);

    // Who runs the administration calls below, written with each of them to the administration
    // log: the operating-system user and host (qzbm passes its own). Both "unknown" until set.
    void setAdministrator(const QString &osUser, const QString &host);

    // Administration (qzbm admin). Return false with *error for bad input. Every change writes
    // its row to the append-only administration log in the same transaction (never a password
    // or its hash).
    bool addUser(int id, const QString &name, const QString &password, QString *error);
    // A new password ends every session of the user issued before it, on every server.
    bool setPassword(int id, const QString &password, QString *error);
    // A disabled user's sessions end and log-ins are refused ("该用户已停用"); enabling lets the
    // user log in again (the ended sessions stay ended).
    bool disableUser(int id, QString *error);
    bool enableUser(int id, QString *error);
    // Ends a lock-out and forgets the failures.
    bool unlockUser(int id, QString *error);
    // Removes the user's second factor: the next log-in enrols again.
    bool resetSecondFactor(int id, QString *error);
    bool grantBook(int userId, int book, int mask, QString *error);
    bool grantForm(int userId, int mask, QString *error); // function "TAJZSZ"
    bool grantForm(int userId, const QString &funcCode, int mask, QString *error);
    // The user's administration role (qz::admin::Role, NoRole to remove it): one role per user, and
    // the last enabled holder of a role keeps it (the installation's first holders, emergencies).
    bool setRole(int userId, int role, QString *error);
    bool addBook(int id, const QString &name, int type, QString *error);
    bool addFund(int book, const QString &code, const QString &name, QString *error);
    bool addAgent(const QString &code, const QString &name, QString *error);
    bool setParam(const QString &name, const QString &value, QString *error);

    // The administration log from one date to another (yyyy-MM-dd, both inclusive; an invalid
    // date leaves that end open), oldest first.
    bool adminLog(const QDate &from, const QDate &to, QVector<AdminLogEntry> *rows, QString *error);
    // Every user, by number.
    bool listUsers(QVector<UserEntry> *rows, QString *error);
    // The rights of one user (userId > 0; an unknown user is refused) or of all: account sets
    // first, then functions, by user.
    bool listGrants(int userId, QVector<GrantEntry> *rows, QString *error);

    QString databaseName() const;
    // The address as it may be shown or logged (never a password).
    QString displayName() const;
    // "sqlite" or "postgresql" once open.
    QString engineName() const;
    // How the database is kept, as warnings for the log (e.g. a SQLite file others may read).
    QStringList fileWarnings() const;

    // Slow-down of failed log-ins, kept in the database so that every application server on it
    // counts the same failures. Times come from the database's clock.
    //
    // Before a log-in attempt: 0 = go ahead; > 0 = milliseconds still to wait after earlier
    // failures; < 0 = the database failed, *error set. Reads only: an attempt claims nothing, so
    // no state outlives a server that stops in the middle of one (attempts of one user are
    // serialised by the HTTP layer within an instance). baseDelayMs is not used.
    qint64 beginLoginAttempt(int userId, int baseDelayMs, QString *error);
    // A failed attempt: the next one waits baseDelayMs, doubling with each failure in a row, at
    // most maxDelayMs. Returns that wait in ms, < 0 on a database failure. Only user IDs that
    // exist are recorded (the table stays bounded); an unknown one gets the same answer.
    qint64 recordFailedLogin(int userId, int baseDelayMs, int maxDelayMs, QString *error);
    // A successful log-in forgets the failures (writes only when there are some).
    bool clearFailedLogins(int userId, QString *error);
    // Nothing to undo since an attempt claims nothing; kept for callers. Always true.
    bool cancelLoginAttempt(int userId, QString *error);
    // Milliseconds until the user may try again (0: now), without claiming; < 0 on a failure.
    qint64 failedLoginDelay(int userId, QString *error);

    // The users that initialize(true) adds, with their rights mask on every demo account set,
    // and their password (QZ_DEMO_PASSWORD, else "demo").
    struct DemoUser {
        int id;
        QString name;
        int mask;
        int role = 0; // qz::admin::Role
    };
    static QVector<DemoUser> demoUsers();
    static QString demoPassword();

    // A trivial read (the schema's version), reconnecting first when the connection was lost: for the
    // server's health answer. False with *error when the database does not answer.
    bool healthCheck(QString *error);

    // For the server's metrics, in this process: how often a transaction was run again (a
    // collision, a busy answer, a lost connection), and the database connections open now.
    static quint64 databaseRetries();
    static int openConnections();

    // Schema version this build creates and upgrades to.
    static int schemaVersion();
    // Names of every business method that call() serves.
    static QStringList methodNames();

private:
    // The parameter as a text (param) or as UTF-8 bytes (paramUtf8).
    int run(int userId, const QString &method, const QString *param, const QByteArray *paramUtf8,
            QString *resultXml, QByteArray *resultUtf8, QString *error, const SessionRef *session);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qz
