// SPDX-License-Identifier: MIT
#include "ServerSchema.h"

#include "SqlDialect.h"
#include "internal/AuditChain.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

namespace qz::ServerSchema {

namespace {
constexpr int kCurrentVersion = 10;

QStringList version1(const SqlDialect &d)
{
    return {
        QStringLiteral("CREATE TABLE qz_config (vc_name VARCHAR(64) NOT NULL PRIMARY KEY, vc_value VARCHAR(255))"),
        QStringLiteral("CREATE TABLE qz_user (l_id INTEGER NOT NULL PRIMARY KEY, vc_name VARCHAR(64) NOT NULL, "
                       "vc_password VARCHAR(255) NOT NULL)"),
        QStringLiteral("CREATE TABLE qz_book (l_id INTEGER NOT NULL PRIMARY KEY, vc_name VARCHAR(100) NOT NULL, "
                       "l_type INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE qz_fund (l_ztbh INTEGER NOT NULL REFERENCES qz_book (l_id), "
                       "vc_code VARCHAR(20) NOT NULL, vc_name VARCHAR(100) NOT NULL, PRIMARY KEY (l_ztbh, vc_code))"),
        QStringLiteral("CREATE TABLE qz_agent (vc_jgdm VARCHAR(20) NOT NULL PRIMARY KEY, "
                       "vc_jgmc VARCHAR(100) NOT NULL)"),
        QStringLiteral("CREATE TABLE qz_book_grant (l_user INTEGER NOT NULL REFERENCES qz_user (l_id), "
                       "l_book INTEGER NOT NULL REFERENCES qz_book (l_id), l_grant INTEGER NOT NULL, "
                       "PRIMARY KEY (l_user, l_book))"),
        QStringLiteral("CREATE TABLE qz_form_grant (l_user INTEGER NOT NULL REFERENCES qz_user (l_id), "
                       "vc_func VARCHAR(40) NOT NULL, l_grant INTEGER NOT NULL, PRIMARY KEY (l_user, vc_func))"),
        QStringLiteral("CREATE TABLE qz_sysparam (l_ztbh INTEGER NOT NULL, vc_name VARCHAR(64) NOT NULL, "
                       "vc_value VARCHAR(255), PRIMARY KEY (l_ztbh, vc_name))"),
        // l_pending: 0 for the verified (or void) row of a key, 1 for its pending row, so that the
        // key holds at most one of each.
        QStringLiteral("CREATE TABLE tajzsz (l_ztbh INTEGER NOT NULL REFERENCES qz_book (l_id), "
                       "l_bh INTEGER NOT NULL, l_pending INTEGER NOT NULL, vc_jjdm VARCHAR(20) NOT NULL, "
                       "vc_jgid VARCHAR(20) NOT NULL, l_ywlx INTEGER NOT NULL, vc_dyjj VARCHAR(6), "
                       "l_jzts INTEGER NOT NULL, vc_jzrqlx VARCHAR(1) NOT NULL, state INTEGER NOT NULL, "
                       "vc_llr VARCHAR(20), vc_fhr VARCHAR(20), PRIMARY KEY (l_ztbh, l_bh, l_pending))"),
        QStringLiteral("CREATE TABLE tajzsz_history (%1, d_time VARCHAR(32) NOT NULL, l_user INTEGER NOT NULL, "
                       "vc_op VARCHAR(10) NOT NULL, l_ztbh INTEGER NOT NULL, l_bh INTEGER NOT NULL, "
                       "l_state_before INTEGER, l_state_after INTEGER, vc_before TEXT, vc_after TEXT)")
            .arg(d.autoIdColumn(QStringLiteral("l_id"))),
    };
}

QStringList version2(const SqlDialect &d)
{
    QStringList s = {
        // Time of the last change of a row.
        QStringLiteral("ALTER TABLE tajzsz ADD COLUMN d_xgsj VARCHAR(32)"),
        // Numbers are drawn from a counter, so a number is never reused after a deletion.
        QStringLiteral("CREATE TABLE tajzsz_seq (l_ztbh INTEGER NOT NULL PRIMARY KEY, l_next INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO tajzsz_seq (l_ztbh, l_next) SELECT t.l_ztbh, MAX(t.l_bh) + 1 FROM "
                       "(SELECT l_ztbh, l_bh FROM tajzsz UNION ALL SELECT l_ztbh, l_bh FROM tajzsz_history) t "
                       "GROUP BY t.l_ztbh"),
        QStringLiteral("CREATE INDEX tajzsz_identity ON tajzsz (l_ztbh, vc_jjdm, vc_jgid, l_ywlx)"),
        QStringLiteral("CREATE INDEX tajzsz_history_key ON tajzsz_history (l_ztbh, l_bh)"),
    };
    s += d.appendOnlyGuard(QStringLiteral("tajzsz_history"));
    return s;
}

QStringList version3(const SqlDialect &)
{
    return {
        // Failed log-ins per user, shared by every application server of the database.
        // Times in milliseconds since 1970 by the database clock.
        QStringLiteral("CREATE TABLE qz_login_failure (l_user INTEGER NOT NULL PRIMARY KEY, "
                       "l_failures INTEGER NOT NULL, l_not_before BIGINT NOT NULL, l_checking_until BIGINT NOT NULL)"),
    };
}

QStringList version4(const SqlDialect &)
{
    return {
        // The version of a key, raised with every change of either of its rows; both rows of a
        // key carry the same number. Existing keys start at 1.
        QStringLiteral("ALTER TABLE tajzsz ADD COLUMN l_version INTEGER NOT NULL DEFAULT 1"),
    };
}

QStringList version5(const SqlDialect &)
{
    return {
        // Sessions that can end: a disabled user has none; a token whose log-in time (Unix
        // seconds) lies before l_sessions_from is ended (a new password, the user disabled);
        // a logged-out token's nonce is kept until the token expires.
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_disabled INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_sessions_from BIGINT NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE TABLE qz_session_end (vc_nonce VARCHAR(64) NOT NULL PRIMARY KEY, "
                       "l_user INTEGER NOT NULL, l_expires BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX qz_session_end_expires ON qz_session_end (l_expires)"),
    };
}

QStringList version6(const SqlDialect &d)
{
    QStringList s = {
        // A send-back's reason, and the maker of the change it sent back (the pending row's
        // VC_LLR then), so that the maker's list of send-backs needs no look into the JSON.
        QStringLiteral("ALTER TABLE tajzsz_history ADD COLUMN vc_reason VARCHAR(200)"),
        QStringLiteral("ALTER TABLE tajzsz_history ADD COLUMN vc_maker VARCHAR(20)"),
        QStringLiteral("CREATE INDEX tajzsz_history_time ON tajzsz_history (l_ztbh, d_time)"),
        QStringLiteral("CREATE INDEX tajzsz_history_maker ON tajzsz_history (vc_maker, d_time)"),
        // Time of the verification that made a verified row.
        QStringLiteral("ALTER TABLE tajzsz ADD COLUMN d_fhsj VARCHAR(32)"),
        // Send-backs a maker has dismissed from their list; the history itself never changes.
        QStringLiteral("CREATE TABLE qz_reject_dismissed (l_user INTEGER NOT NULL, l_history_id INTEGER NOT NULL, "
                       "PRIMARY KEY (l_user, l_history_id))"),
        // Every administration change: who ran it (operating-system user and host), when by
        // the database clock, and what changed. Never a password or its hash.
        QStringLiteral("CREATE TABLE qz_admin_log (%1, d_time VARCHAR(32) NOT NULL, vc_os_user VARCHAR(64), "
                       "vc_host VARCHAR(255), vc_action VARCHAR(40) NOT NULL, vc_target VARCHAR(200), "
                       "vc_before TEXT, vc_after TEXT)")
            .arg(d.autoIdColumn(QStringLiteral("id"))),
        QStringLiteral("CREATE INDEX qz_admin_log_time ON qz_admin_log (d_time)"),
    };
    s += d.appendOnlyGuard(QStringLiteral("qz_admin_log"));
    return s;
}

const QStringList kChainedTables = {QStringLiteral("tajzsz_history"), QStringLiteral("qz_admin_log")};
const QStringList kAuditTables = {QStringLiteral("tajzsz_history"), QStringLiteral("qz_admin_log"),
                                  QStringLiteral("qz_security_event"), QStringLiteral("qz_audit_anchor")};

// The audit trail: security events, the hash chain over every audit row and its head, and the
// anchors the archive leaves. The rows already there are chained by completeStep(7), with the
// guards lifted for it inside the upgrade's transaction.
QStringList version7(const SqlDialect &d)
{
    QStringList s;
    for (const QString &t : kChainedTables)
        s += d.dropAppendOnlyGuard(t);
    for (const QString &t : kChainedTables)
        s += {QStringLiteral("ALTER TABLE %1 ADD COLUMN l_chain BIGINT").arg(t),
              QStringLiteral("ALTER TABLE %1 ADD COLUMN vc_prev VARCHAR(64)").arg(t),
              QStringLiteral("ALTER TABLE %1 ADD COLUMN vc_hash VARCHAR(64)").arg(t)};
    s += {
        // d_utc by the database clock in UTC ("...Z"), l_zone the writing server's offset from
        // UTC in seconds; l_user the user concerned (a failed log-in's claimed ID).
        QStringLiteral("CREATE TABLE qz_security_event (%1, d_utc VARCHAR(32) NOT NULL, l_zone INTEGER NOT NULL, "
                       "l_user INTEGER, vc_source VARCHAR(64), vc_client_host VARCHAR(255), vc_os_user VARCHAR(64), "
                       "vc_event VARCHAR(32) NOT NULL, vc_result VARCHAR(16) NOT NULL, vc_object VARCHAR(200), "
                       "vc_detail VARCHAR(400), l_chain BIGINT, vc_prev VARCHAR(64), vc_hash VARCHAR(64))")
            .arg(d.autoIdColumn(QStringLiteral("id"))),
        QStringLiteral("CREATE INDEX qz_security_event_time ON qz_security_event (d_utc)"),
        // What an archive took away: the chain goes on at l_first from vc_first_prev.
        QStringLiteral("CREATE TABLE qz_audit_anchor (%1, d_time VARCHAR(32) NOT NULL, l_first BIGINT NOT NULL, "
                       "vc_first_prev VARCHAR(64) NOT NULL, d_before VARCHAR(10) NOT NULL, l_rows BIGINT NOT NULL, "
                       "vc_file VARCHAR(255), l_chain BIGINT, vc_prev VARCHAR(64), vc_hash VARCHAR(64))")
            .arg(d.autoIdColumn(QStringLiteral("id"))),
        // The chain's newest link, one row.
        QStringLiteral("CREATE TABLE qz_audit_head (l_id INTEGER NOT NULL PRIMARY KEY, l_pos BIGINT NOT NULL, "
                       "vc_hash VARCHAR(64) NOT NULL)"),
        QStringLiteral("INSERT INTO qz_audit_head (l_id, l_pos, vc_hash) VALUES (1, 0, '%1')").arg(QString(64, QLatin1Char('0'))),
    };
    return s;
}

QStringList version7Guards(const SqlDialect &d)
{
    QStringList s;
    for (const QString &t : kAuditTables) {
        s << QStringLiteral("CREATE UNIQUE INDEX %1_chain ON %1 (l_chain)").arg(t);
        s += d.appendOnlyGuard(t, true);
    }
    return s;
}

QStringList version8(const SqlDialect &d)
{
    // Existing passwords count their age from the upgrade.
    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    return {
        // When the password was set (ms by the database clock), whether an administrator set it
        // (then its user changes it at the next log-in), the last successful log-in and the
        // failures since (the log-in notice), the second factor's sealed secret with the step of
        // the last code taken (a code is taken once) and the pending secret of an enrolment.
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_password_set BIGINT NOT NULL DEFAULT 0"),
        QStringLiteral("UPDATE qz_user SET l_password_set = %1").arg(now),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_password_admin INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_last_login BIGINT"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN vc_last_address VARCHAR(255)"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_failed_since INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN vc_totp VARCHAR(255)"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_totp_step BIGINT NOT NULL DEFAULT -1"),
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN vc_totp_pending VARCHAR(255)"),
        // A lock-out's end (ms), for any ID tried (unknown ones too, so that the answers match;
        // l_known tells which rows may be dropped first when the table grows).
        QStringLiteral("ALTER TABLE qz_login_failure ADD COLUMN l_locked_until BIGINT NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE qz_login_failure ADD COLUMN l_known INTEGER NOT NULL DEFAULT 1"),
        QStringLiteral("CREATE INDEX qz_login_failure_age ON qz_login_failure (l_known, l_not_before)"),
        // The hashes of a user's last passwords, newest kept.
        QStringLiteral("CREATE TABLE qz_password_history (%1, l_user INTEGER NOT NULL, vc_password VARCHAR(255) NOT NULL, "
                       "l_set BIGINT NOT NULL)")
            .arg(d.autoIdColumn(QStringLiteral("id"))),
        QStringLiteral("CREATE INDEX qz_password_history_user ON qz_password_history (l_user, l_set)"),
        // Live sessions (every log-in registers one): the last activity by the database clock
        // (ms), so that every server ends an idle one alike, and why it ended (0 live, 1 idle,
        // 2 a newer log-in, 3 the user's new password).
        QStringLiteral("CREATE TABLE qz_session (vc_session VARCHAR(64) NOT NULL PRIMARY KEY, l_user INTEGER NOT NULL, "
                       "l_started BIGINT NOT NULL, l_last_active BIGINT NOT NULL, l_ended INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX qz_session_user ON qz_session (l_user)"),
        QStringLiteral("CREATE INDEX qz_session_active ON qz_session (l_last_active)"),
    };
}

QStringList version9(const SqlDialect &)
{
    return {
        // The user's administration role (0 none, 1 system, 2 security, 3 audit): one per user.
        QStringLiteral("ALTER TABLE qz_user ADD COLUMN l_role INTEGER NOT NULL DEFAULT 0"),
    };
}

QStringList version10(const SqlDialect &d)
{
    return {
        // Administration changes waiting for a second holder of their role, and what became of
        // them: the method with its parameters (target user, account set, function, name or
        // value), the values before and after as JSON, one line for the lists, who made it from
        // where, and who verified, sent back or withdrew it; l_log the log row that put it in force.
        QStringLiteral("CREATE TABLE qz_admin_change (%1, l_version INTEGER NOT NULL DEFAULT 1, "
                       "vc_method VARCHAR(40) NOT NULL, l_role INTEGER NOT NULL, l_target_user INTEGER, l_book INTEGER, "
                       "vc_func VARCHAR(40), vc_name VARCHAR(64), vc_value VARCHAR(255), vc_before TEXT, vc_after TEXT, "
                       "vc_summary VARCHAR(400), l_maker INTEGER NOT NULL, d_made VARCHAR(32) NOT NULL, "
                       "vc_maker_address VARCHAR(255), l_state INTEGER NOT NULL DEFAULT 0, l_checker INTEGER, "
                       "d_checked VARCHAR(32), vc_checker_address VARCHAR(255), vc_reason VARCHAR(200), l_log BIGINT)")
            .arg(d.autoIdColumn(QStringLiteral("l_id"))),
        QStringLiteral("CREATE INDEX qz_admin_change_state ON qz_admin_change (l_state, l_role)"),
        QStringLiteral("CREATE INDEX qz_admin_change_log ON qz_admin_change (l_log)"),
        // A change's steps and a user's or a grant's entries are found by their target.
        QStringLiteral("CREATE INDEX qz_admin_log_target ON qz_admin_log (vc_target)"),
    };
}

bool run(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = QStringLiteral("数据库结构升级失败：%1（%2）").arg(q.lastError().text(), sql);
    return false;
}
// The application role of a shared install may not change the schema: the owner upgrades it.
bool mayUpgrade(QSqlDatabase &db, const SqlDialect &dialect, int version, QString *error)
{
    bool may = true;
    QString e;
    if (!dialect.maySchemaChange(db, QStringLiteral("schema_version"), &may, &e)) {
        if (error)
            *error = e;
        return false;
    }
    if (may)
        return true;
    if (error)
        *error = (version == 0 ? QStringLiteral("数据库尚未建立结构")
                               : QStringLiteral("数据库结构为版本%1，本程序需要版本%2").arg(version).arg(kCurrentVersion))
            + QStringLiteral("，而当前登录的数据库角色无权建立或升级结构：请管理员以所有者角色执行 "
                             "qzbm --db 本数据库地址 init --owner postgresql://所有者@主机:端口/数据库，再启动本程序");
    return false;
}

const QStringList kAppendOnlyTables = {QStringLiteral("tajzsz_history"), QStringLiteral("qz_admin_log"),
                                      QStringLiteral("qz_security_event"), QStringLiteral("qz_audit_anchor")};
const QStringList kReadOnlyTables = {QStringLiteral("schema_version")};
} // namespace

int currentVersion()
{
    return kCurrentVersion;
}

QStringList stepStatements(int version, const SqlDialect &dialect)
{
    switch (version) {
    case 1: return version1(dialect);
    case 2: return version2(dialect);
    case 3: return version3(dialect);
    case 4: return version4(dialect);
    case 5: return version5(dialect);
    case 6: return version6(dialect);
    case 7: return version7(dialect);
    case 8: return version8(dialect);
    case 9: return version9(dialect);
    case 10: return version10(dialect);
    default: return {};
    }
}

bool completeStep(int version, QSqlDatabase &db, const SqlDialect &dialect, QString *error)
{
    if (version != 7)
        return true;
    try {
        business::Db access(db.connectionName(), dialect);
        business::chainExistingRows(access);
    } catch (const business::Failure &f) {
        if (error)
            *error = QStringLiteral("数据库结构升级失败：%1").arg(f.message);
        return false;
    }
    for (const QString &sql : version7Guards(dialect))
        if (!run(db, sql, error))
            return false;
    return true;
}

int storedVersion(QSqlDatabase &db, QString *error)
{
    if (!db.tables().contains(QStringLiteral("schema_version"), Qt::CaseInsensitive))
        return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        if (error)
            *error = QStringLiteral("无法读取数据库版本：%1").arg(q.lastError().text());
        return -1;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

bool upgrade(QSqlDatabase &db, const SqlDialect &dialect, QString *error)
{
    int version = storedVersion(db, error);
    if (version < 0)
        return false;
    if (version > kCurrentVersion) {
        if (error)
            *error = QStringLiteral("数据库版本%1比本程序支持的版本%2新，请升级程序").arg(version).arg(kCurrentVersion);
        return false;
    }
    if (version < kCurrentVersion && !mayUpgrade(db, dialect, version, error))
        return false;
    if (version == 0
        && !run(db,
                QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL PRIMARY KEY, "
                               "d_applied VARCHAR(32) NOT NULL)"),
                error))
        return false;
    while (version < kCurrentVersion) {
        ++version;
        for (const QString &sql : stepStatements(version, dialect))
            if (!run(db, sql, error))
                return false;
        if (!completeStep(version, db, dialect, error))
            return false;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO schema_version (version, d_applied) VALUES (?, ?)"));
        q.addBindValue(version);
        q.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODate));
        if (!q.exec()) {
            if (error)
                *error = QStringLiteral("无法记录数据库版本：%1").arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

bool upgradeAsOwner(QSqlDatabase &db, const SqlDialect &dialect, const QString &appRole, QString *error)
{
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    QString problem = dialect.applicationRoleProblem(db, appRole);
    if (!problem.isEmpty())
        return fail(problem);
    if (!upgrade(db, dialect, error))
        return false;
    for (const QString &sql : dialect.grantApplicationRole(appRole, db.databaseName(), kAppendOnlyTables, kReadOnlyTables))
        if (!run(db, sql, error))
            return false;
    problem = dialect.applicationRightsProblem(db, appRole, kAppendOnlyTables, kReadOnlyTables);
    return problem.isEmpty() || fail(problem);
}

} // namespace qz::ServerSchema
