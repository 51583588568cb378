// SPDX-License-Identifier: MIT
// Administration (qzbm admin): users, their rights, account sets, funds, agents and system
// parameters, each change with its row in the append-only administration log.
#include "internal/Administration.h"
#include "internal/AuditChain.h"
#include "internal/BusinessServer_p.h"
#include "internal/Identity.h"

#include "PasswordHash.h"
#include "SystemParameters.h"
#include "QzAdmin.h"
#include "QzWorkflow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qz {

namespace business {

// Reads the value under l_ztbh 0, the same place adminSetParam writes to. A missing row or a text
// that is no number gives 0 through toInt, and the callers hand that on to passwordCost as it is.
int configuredArgon2MemoryKib(Db &db)
{
    return db.scalar(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
                     {0, QStringLiteral("QZ_ARGON2_MEMORY_KIB")})
        .toInt();
}

} // namespace business

using namespace business;
using namespace qz::workflow;

namespace {
bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// QJsonObject keeps its keys sorted, so the text depends on the content and not on the order of
// insertion: id 5 named x gives {"l_id":5,"vc_name":"x"}.
QString jsonOf(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One row of the administration log, in the change's own transaction. before and after are
// JSON texts, empty for nothing; never a password or its hash.
void logAdmin(Db &db, const AdminActor &a, const QString &action, const QString &target, const QString &before,
              const QString &after)
{
    // The time is the database's, not this machine's. Overlong user, host and target are cut to
    // 64, 255 and 200 characters instead of failing the change that is being logged. The values go
    // in by position, so their order must stay in step with what appendAudit expects for this
    // table.
    const qint64 id = appendAudit(db, QStringLiteral("qz_admin_log"),
                {db.scalar(db.dialect().currentTimeQuery()).toString(), a.osUser.left(64), a.host.left(255), action,
                 target.left(200), textOrNull(before), textOrNull(after)});
    // loggedId is optional: a caller that wants the number of the new log row points it at its own
    // variable.
    if (a.loggedId)
        *a.loggedId = id;
}

// A security event of an administration change, by the administrator's host and user.
void adminEvent(Db &db, const AdminActor &a, const QString &type, int user, const QString &detail)
{
    // user and object both name the account that was changed. The administrator appears in osUser,
    // clientHost and, if known by number, in detail.
    SecurityEvent e;
    e.type = type;
    e.result = security::Success;
    e.user = user;
    e.source = a.source;
    e.clientHost = a.host;
    e.osUser = a.osUser;
    e.object = QString::number(user);
    // With a.user 3 the detail "admin" becomes "admin by 3"; with 0 it stays "admin".
    e.detail = a.user > 0 ? QStringLiteral("%1 by %2").arg(detail).arg(a.user) : detail;
    recordSecurityEvent(db, e);
}

// Sessions of the user from now on: every token issued before the next second is ended, and
// every one issued before this, since a server issues a log-in's time as max(now, sessions-from)
// (so a log-in right after still counts) and such a time may lie ahead of the clock.
void restartSessions(Db &db, int id)
{
    const qint64 last = db.scalar(QStringLiteral("SELECT l_sessions_from FROM qz_user WHERE l_id = ?"), {id}).toLongLong();
    // With the clock at 1700000000.4 s and 0 stored, the result is 1700000001. With 1700000005
    // already stored it is 1700000006, so the value rises at every call, even for several calls
    // within one second or after the clock was set back.
    const qint64 from = std::max(databaseMillis(db) / 1000 + 1, last + 1);
    db.exec(QStringLiteral("UPDATE qz_user SET l_sessions_from = ? WHERE l_id = ?"), {from, id});
}

// Whether no enabled user but id holds role.
bool isLastHolder(Db &db, int id, int role)
{
    // The user id is left out whether or not they hold the role, so the answer means "last holder"
    // only if the caller has made sure that id holds it.
    return !db.exists(QStringLiteral("SELECT 1 FROM qz_user WHERE l_role = ? AND l_id <> ? AND l_disabled = 0"), {role, id});
}

// The callers go on as if the user exists once this returns, so they depend on refuse not coming
// back.
void requireUser(Db &db, int id)
{
    if (!db.exists(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {id}))
        refuse(QStringLiteral("用户%1不存在").arg(id));
}

// The length is measured after trimming, so 64 characters with spaces around them pass. Callers
// must store the returned name and not the argument, or the spaces would get into the table.
QString checkedUserName(const QString &name)
{
    if (name.trimmed().isEmpty() || name.trimmed().size() > 64)
        refuse(QStringLiteral("用户名不能为空，且最多64个字符"));
    return name.trimmed();
}

// An invalid value stands for a row that was not found and gives an empty text, whereas 0 gives
// {"l_disabled":0}.
QString disabledJson(const QVariant &v)
{
    return v.isValid() ? jsonOf({{QStringLiteral("l_disabled"), v.toInt()}}) : QString();
}

// A mask is the sum of the rights named in the text, so 5 is 1 + 4. The range is written out here
// while the checks compare with AllRights; a new right means changing both.
const QString kMaskRange = QStringLiteral("权限掩码必须是0到15之间的整数（1维护，2删除，4复核，8审计）");

// Runs a change in one write, its refusal as *error.
template <typename F>
bool writeAs(SqlSession &session, const AdminActor &a, QString *error, F &&change)
{
    // change borrows a for the duration of the call only. The methods below pass a temporary
    // AdminActor, so nothing in change may keep a reference to it.
    return session.write([&](Db &db) { change(db, a); }, error);
}
} // namespace

namespace business {

// Opens logAdmin, private to this file, to other code. The caller passes the db of its own write,
// so that change and log row are kept or dropped together.
void adminLogEntry(Db &db, const AdminActor &a, const QString &action, const QString &target, const QString &before,
                   const QString &after)
{
    logAdmin(db, a, action, target, before, after);
}

// With apply false this is a trial: number, name and duplicate are checked and nothing is written.
// The password is looked at only after that point, so a trial can do without one and says nothing
// about its quality.
void adminAddUser(Db &db, const AdminActor &a, int id, const QString &userName, const QString &password, bool apply)
{
    if (id <= 0)
        refuse(QStringLiteral("用户编号必须是正整数"));
    const QString name = checkedUserName(userName);
    if (db.exists(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {id}))
        refuse(QStringLiteral("用户%1已存在").arg(id));
    if (!apply)
        return;
    if (password.isEmpty())
        refuse(QStringLiteral("密码不能为空"));
    const IdentityParams params = readIdentityParams(db);
    const QString problem = business::passwordRuleProblem(params, id, name, password);
    if (!problem.isEmpty())
        refuse(problem);
    // Hashing comes before the first change to the tables, and an empty hash is its sign of
    // failure. It is refused here so that no user row is ever inserted with an empty password
    // hash.
    const QString hash = hashPassword(password, passwordCost(configuredArgon2MemoryKib(db)));
    if (hash.isEmpty())
        refuse(QStringLiteral("无法生成密码散列"));
    // Only three columns are named; role, disabled flag, start of sessions and the rest come from
    // the table's own defaults.
    db.exec(QStringLiteral("INSERT INTO qz_user (l_id, vc_name, vc_password) VALUES (?, ?, ?)"), {id, name, hash});
    // Set by the administrator: the user sets their own at the first log-in.
    storePassword(db, id, hash, true, params.history);
    // Failures tried on the ID before it existed are not the new user's.
    db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_user = ?"), {id});
    // The before text is empty because there was no such user. The after text holds number and
    // name only.
    logAdmin(db, a, QStringLiteral("新增用户"), QString::number(id), QString(),
             jsonOf({{QStringLiteral("l_id"), id}, {QStringLiteral("vc_name"), name}}));
}

void adminRenameUser(Db &db, const AdminActor &a, int id, const QString &userName, bool apply)
{
    const QString name = checkedUserName(userName);
    // Read ahead of the update because it serves twice: an invalid value means there is no such
    // user, and a valid one is the old name for the log.
    const QVariant before = db.scalar(QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = ?"), {id});
    if (!before.isValid())
        refuse(QStringLiteral("用户%1不存在").arg(id));
    if (!apply)
        return;
    // An unchanged name is not singled out: it is written and logged like any other, unlike the
    // same role in adminSetRole.
    db.exec(QStringLiteral("UPDATE qz_user SET vc_name = ? WHERE l_id = ?"), {name, id});
    logAdmin(db, a, QStringLiteral("修改用户名"), QString::number(id),
             jsonOf({{QStringLiteral("vc_name"), before.toString()}}), jsonOf({{QStringLiteral("vc_name"), name}}));
}

// Has no trial mode: a call that passes the checks changes the password.
// BusinessServer::setPassword has tested the rules before, but in an earlier transaction; the
// parameters or the user's name may have changed since, so they are read and tested again here.
// The comparison with earlier hashes is made in that method, ahead of this write.
void adminSetPassword(Db &db, const AdminActor &a, int id, const QString &password)
{
    if (password.isEmpty())
        refuse(QStringLiteral("密码不能为空"));
    const QVariant name = db.scalar(QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = ?"), {id});
    if (!name.isValid())
        refuse(QStringLiteral("用户%1不存在").arg(id));
    const IdentityParams params = readIdentityParams(db);
    const QString problem = business::passwordRuleProblem(params, id, name.toString(), password);
    if (!problem.isEmpty())
        refuse(problem);
    const QString hash = hashPassword(password, passwordCost(configuredArgon2MemoryKib(db)));
    if (hash.isEmpty())
        refuse(QStringLiteral("无法生成密码散列"));
    // The true is the same mark as in adminAddUser: the password comes from the administrator, and
    // the user has to set their own at the next log-in.
    storePassword(db, id, hash, true, params.history);
    // Sessions begun with the old password end in the same transaction, so there is no moment at
    // which the new password is stored and the old sessions still count.
    restartSessions(db, id);
    // That it changed, never what to.
    logAdmin(db, a, QStringLiteral("修改密码"), QString::number(id), QString(),
             jsonOf({{QStringLiteral("vc_password"), QStringLiteral("已修改")}}));
    // Two events, since two things happened: the password changed, and the sessions ended because
    // of it.
    adminEvent(db, a, security::PasswordChange, id, QStringLiteral("admin"));
    adminEvent(db, a, security::SessionEnded, id, security::ByPasswordChange);
}

void adminUnlockUser(Db &db, const AdminActor &a, int id)
{
    // Needs a check of its own: a user without failed log-ins has no row in qz_login_failure, so
    // neither the query nor the DELETE below could tell them from an unknown user.
    requireUser(db, id);
    // Must be read before the DELETE, which takes the old value with it.
    const QVariant until = db.scalar(QStringLiteral("SELECT l_locked_until FROM qz_login_failure WHERE l_user = ?"), {id});
    db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_user = ?"), {id});
    adminEvent(db, a, security::Unlock, id, QStringLiteral("admin"));
    // Unlocking a user who has no failure row is accepted and logged too, with an empty before
    // text.
    logAdmin(db, a, QStringLiteral("解除锁定"), QString::number(id),
             until.isValid() ? jsonOf({{QStringLiteral("l_locked_until"), until.toLongLong()}}) : QString(),
             jsonOf({{QStringLiteral("l_locked_until"), 0}}));
}

void adminResetSecondFactor(Db &db, const AdminActor &a, int id)
{
    // The row is fetched before the update because the log below still needs to know whether a
    // secret was there.
    const auto row = db.selectOne(QStringLiteral("SELECT vc_totp FROM qz_user WHERE l_id = ?"), {id});
    if (!row)
        refuse(QStringLiteral("用户%1不存在").arg(id));
    // An enrolment begun but not finished goes as well, and the step returns to -1, so that
    // nothing of the old device is left for the next enrolment.
    db.exec(QStringLiteral("UPDATE qz_user SET vc_totp = NULL, vc_totp_pending = NULL, l_totp_step = -1 WHERE l_id = ?"),
            {id});
    // Whether there was one, never the secret.
    const auto enrolled = [](bool on) {
        return jsonOf({{QStringLiteral("totp"), on ? QStringLiteral("已登记") : QStringLiteral("未登记")}});
    };
    adminEvent(db, a, security::TotpReset, id, QStringLiteral("admin"));
    // The old secret is only tested for being empty. NULL reads as an empty string and is logged
    // as not enrolled, as is a user who had only a pending one.
    logAdmin(db, a, QStringLiteral("重置动态口令"), QString::number(id), enrolled(!(*row)[0].toString().isEmpty()),
             enrolled(false));
}

void adminEndSessions(Db &db, const AdminActor &a, int id)
{
    const QVariant before = db.scalar(QStringLiteral("SELECT l_sessions_from FROM qz_user WHERE l_id = ?"), {id});
    if (!before.isValid())
        refuse(QStringLiteral("用户%1不存在").arg(id));
    restartSessions(db, id);
    // Read back because restartSessions picks the value itself and does not return it. Both reads
    // are in the same transaction as the update, so the log shows exactly this change.
    const QVariant after = db.scalar(QStringLiteral("SELECT l_sessions_from FROM qz_user WHERE l_id = ?"), {id});
    logAdmin(db, a, QStringLiteral("结束会话"), QString::number(id),
             jsonOf({{QStringLiteral("l_sessions_from"), before.toLongLong()}}),
             jsonOf({{QStringLiteral("l_sessions_from"), after.toLongLong()}}));
    adminEvent(db, a, security::SessionEnded, id, QStringLiteral("admin"));
}

void adminDisableUser(Db &db, const AdminActor &a, int id, bool apply)
{
    // A disabled holder holds nothing: the last one stays.
    const int role = db.scalar(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {id}).toInt();
    // Users without a role skip the query. If 3 and 4 are the only enabled holders of a role, 3
    // can be disabled, but 4 is then refused until someone else holds it. The check stands before
    // the apply test, so a trial reports it too.
    if (role != admin::NoRole && isLastHolder(db, id, role))
        refuse(admin::text::LastHolder.arg(id).arg(admin::roleName(role)));
    const QVariant before = db.scalar(QStringLiteral("SELECT l_disabled FROM qz_user WHERE l_id = ?"), {id});
    // A trial has no update whose row count could show that the user is missing, so it goes by the
    // value read above. The real run relies on the count.
    if (!apply) {
        if (!before.isValid())
            refuse(QStringLiteral("用户%1不存在").arg(id));
        return;
    }
    if (db.exec(QStringLiteral("UPDATE qz_user SET l_disabled = 1 WHERE l_id = ?"), {id}) <= 0)
        refuse(QStringLiteral("用户%1不存在").arg(id));
    // The raised start of sessions stays when the user is enabled again, so tokens from before the
    // disabling do not come back to life.
    restartSessions(db, id);
    logAdmin(db, a, QStringLiteral("停用用户"), QString::number(id), disabledJson(before), disabledJson(1));
    adminEvent(db, a, security::SessionEnded, id, security::ByDisable);
}

// Needs no check of roles, as enabling can only add a holder. Sessions are left alone: those ended
// by adminDisableUser stay ended, and the user logs in anew.
void adminEnableUser(Db &db, const AdminActor &a, int id, bool apply)
{
    const QVariant before = db.scalar(QStringLiteral("SELECT l_disabled FROM qz_user WHERE l_id = ?"), {id});
    if (!apply) {
        if (!before.isValid())
            refuse(QStringLiteral("用户%1不存在").arg(id));
        return;
    }
    if (db.exec(QStringLiteral("UPDATE qz_user SET l_disabled = 0 WHERE l_id = ?"), {id}) <= 0)
        refuse(QStringLiteral("用户%1不存在").arg(id));
    logAdmin(db, a, QStringLiteral("启用用户"), QString::number(id), disabledJson(before), disabledJson(0));
}

// The mask replaces the former one and is not added to it: granting 1 and then 4 leaves 4, not 5.
// Mask 0 is valid and takes all rights away by storing 0; the row stays.
void adminGrantBook(Db &db, const AdminActor &a, int userId, int book, int mask, bool apply)
{
    if (mask < 0 || mask > int(AllRights))
        refuse(kMaskRange);
    requireUser(db, userId);
    if (!db.exists(QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {book}))
        refuse(text::UnknownBook.arg(book));
    if (!apply)
        return;
    // An invalid value means there was no grant yet. It is logged as an empty text, which keeps it
    // apart from a former grant of 0.
    const QVariant before =
        db.scalar(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? AND l_book = ?"), {userId, book});
    // Updates first and inserts only if no row was hit, which keeps a single row for each user and
    // account set without a prior query deciding it.
    if (db.exec(QStringLiteral("UPDATE qz_book_grant SET l_grant = ? WHERE l_user = ? AND l_book = ?"), {mask, userId, book})
        <= 0)
        db.exec(QStringLiteral("INSERT INTO qz_book_grant (l_user, l_book, l_grant) VALUES (?, ?, ?)"), {userId, book, mask});
    logAdmin(db, a, QStringLiteral("账套权限"), QStringLiteral("用户%1 账套%2").arg(userId).arg(book),
             before.isValid() ? jsonOf({{QStringLiteral("l_grant"), before.toInt()}}) : QString(),
             jsonOf({{QStringLiteral("l_grant"), mask}}));
}

void adminGrantForm(Db &db, const AdminActor &a, int userId, const QString &funcCode, int mask, bool apply)
{
    if (mask < 0 || mask > int(AllRights))
        refuse(kMaskRange);
    // The trimmed code is what is looked up, stored and logged, so spaces around it cannot create
    // a second grant for the same function.
    const QString func = funcCode.trimmed();
    if (func.isEmpty())
        refuse(QStringLiteral("功能代码不能为空"));
    if (func.size() > 40)
        refuse(QStringLiteral("功能代码最多40个字符"));
    requireUser(db, userId);
    if (!apply)
        return;
    // From here on it works as in adminGrantBook: the old mask is read for the log, then
    // overwritten, or a row is inserted if there was none.
    const QVariant before =
        db.scalar(QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = ? AND vc_func = ?"), {userId, func});
    if (db.exec(QStringLiteral("UPDATE qz_form_grant SET l_grant = ? WHERE l_user = ? AND vc_func = ?"), {mask, userId, func})
        <= 0)
        db.exec(QStringLiteral("INSERT INTO qz_form_grant (l_user, vc_func, l_grant) VALUES (?, ?, ?)"), {userId, func, mask});
    logAdmin(db, a, QStringLiteral("窗口权限"), QStringLiteral("用户%1 功能%2").arg(userId).arg(func),
             before.isValid() ? jsonOf({{QStringLiteral("l_grant"), before.toInt()}}) : QString(),
             jsonOf({{QStringLiteral("l_grant"), mask}}));
}

void adminSetParam(Db &db, const AdminActor &a, const QString &name, const QString &value, bool apply)
{
    // Only the parameters the programs read, with their values; nothing else is stored or logged.
    const QString problem = systemParameterProblem(name, value);
    if (!problem.isEmpty())
        refuse(problem);
    // The pointer is used unchecked, so this relies on the refusal above having stopped unknown
    // names. n is the name as the parameter's definition spells it, and it is n that is stored and
    // logged, not the caller's argument.
    const QString n = findSystemParameter(name)->name;
    // The check for 0 below works on the trimmed text, so " 0 " is caught as well.
    const QString stored = value.trimmed();
    // No idle limit is for trying the system out, never for real work.
    if (n == QLatin1String("QZ_IDLE_MINUTES") && stored == QLatin1String("0")
        && !db.exists(QStringLiteral("SELECT 1 FROM qz_config WHERE vc_name = ?"), {QStringLiteral("demo_settings")}))
        refuse(QStringLiteral("QZ_IDLE_MINUTES 只能在演示数据库中设为0（不限）；其他数据库为1到120之间的整数"));
    if (!apply)
        return;
    // selectOne instead of scalar, to tell a missing row from one whose value is NULL. The first
    // is logged as an empty text, the second as {"vc_value":null}.
    const auto before =
        db.selectOne(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"), {0, n});
    // l_ztbh 0 is also where configuredArgon2MemoryKib looks; under another number the setting
    // would not reach it.
    if (db.exec(QStringLiteral("UPDATE qz_sysparam SET vc_value = ? WHERE l_ztbh = ? AND vc_name = ?"), {stored, 0, n}) <= 0)
        db.exec(QStringLiteral("INSERT INTO qz_sysparam (l_ztbh, vc_name, vc_value) VALUES (?, ?, ?)"), {0, n, stored});
    const auto valueJson = [](const QVariant &v) {
        return jsonOf({{QStringLiteral("vc_value"), v.isNull() ? QJsonValue() : QJsonValue(v.toString())}});
    };
    logAdmin(db, a, kAdminParamAction, n, before ? valueJson((*before)[0]) : QString(), valueJson(stored));
}

// A user holds one role at a time. Changing from one to another takes two calls, first to NoRole
// and then to the new role, and each gets its own log row.
void adminSetRole(Db &db, const AdminActor &a, int id, int role, bool apply)
{
    // Treats the roles as an unbroken run from NoRole to AuditAdmin. A role added outside that run
    // would be refused here.
    if (role < admin::NoRole || role > admin::AuditAdmin)
        refuse(admin::text::UnknownRole.arg(role));
    const QVariant held = db.scalar(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {id});
    if (!held.isValid())
        refuse(QStringLiteral("用户%1不存在").arg(id));
    const int before = held.toInt();
    // Setting the role already held succeeds without a write or a log row. It must come before the
    // next check, which would otherwise refuse it as a second role.
    if (before == role)
        return;
    if (before != admin::NoRole && role != admin::NoRole)
        refuse(admin::text::TwoRoles.arg(id).arg(admin::roleName(before)));
    // A user with a role gets this far only if it is being taken away, as any other role was
    // refused just above. The role must keep an enabled holder besides this user.
    if (before != admin::NoRole && isLastHolder(db, id, before))
        refuse(admin::text::LastHolder.arg(id).arg(admin::roleName(before)));
    if (!apply)
        return;
    db.exec(QStringLiteral("UPDATE qz_user SET l_role = ? WHERE l_id = ?"), {role, id});
    logAdmin(db, a, QStringLiteral("管理角色"), QString::number(id),
             jsonOf({{QStringLiteral("l_role"), before}, {QStringLiteral("vc_role"), admin::roleName(before)}}),
             jsonOf({{QStringLiteral("l_role"), role}, {QStringLiteral("vc_role"), admin::roleName(role)}}));
}

} // namespace business

// The pattern for most methods below: the actor is built from the names kept by setAdministrator,
// writeAs opens the write, and the function in business does the checking, changing and logging. A
// refusal comes back as false with its text in error.
bool BusinessServer::addUser(int id, const QString &name, const QString &password, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminAddUser(db, a, id, name, password); });
}

// Works in two transactions: a reading one collects what the checks need, the checks run with no
// transaction open, and only a password that passes them all reaches the write.
bool BusinessServer::setPassword(int id, const QString &password, QString *error)
{
    if (password.isEmpty())
        return failWith(error, QStringLiteral("密码不能为空"));
    // The rules and the history first, outside the write: comparing with earlier hashes takes a while.
    IdentityParams params;
    QString name;
    QStringList hashes;
    // Kept apart from name, so that a user is not taken for missing merely because the name reads
    // as empty.
    bool known = false;
    try {
        d->transact(false, [&](Db &db) {
            params = readIdentityParams(db);
            const auto row = db.selectOne(QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = ?"), {id});
            known = row.has_value();
            name = row ? (*row)[0].toString() : QString();
            // params.history decides which earlier hashes are fetched, so the parameters have to
            // be read first.
            hashes = recentPasswordHashes(db, id, params.history);
        });
    } catch (const Failure &f) {
        return failWith(error, d->errorText(f));
    }
    if (!known)
        return failWith(error, QStringLiteral("用户%1不存在").arg(id));
    // The rules come first, and the slow comparison with the earlier hashes runs only if they find
    // nothing.
    QString problem = business::passwordRuleProblem(params, id, name, password);
    if (problem.isEmpty())
        problem = historyProblem(params, hashes, password);
    if (!problem.isEmpty())
        return failWith(error, problem);
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminSetPassword(db, a, id, password); });
}

bool BusinessServer::unlockUser(int id, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminUnlockUser(db, a, id); });
}

bool BusinessServer::resetSecondFactor(int id, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminResetSecondFactor(db, a, id); });
}

bool BusinessServer::disableUser(int id, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminDisableUser(db, a, id); });
}

bool BusinessServer::enableUser(int id, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminEnableUser(db, a, id); });
}

bool BusinessServer::grantBook(int userId, int book, int mask, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminGrantBook(db, a, userId, book, mask); });
}

// Short form for the program's own FunctionCode; it passes through the same checks and log as the
// overload below.
bool BusinessServer::grantForm(int userId, int mask, QString *error)
{
    return grantForm(userId, FunctionCode, mask, error);
}

bool BusinessServer::grantForm(int userId, const QString &funcCode, int mask, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminGrantForm(db, a, userId, funcCode, mask); });
}

bool BusinessServer::setRole(int userId, int role, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminSetRole(db, a, userId, role); });
}

// What the arguments alone can show is refused before a write is opened; what needs the tables is
// checked inside it.
bool BusinessServer::addBook(int id, const QString &name, int type, QString *error)
{
    if (id <= 0)
        return failWith(error, QStringLiteral("账套编号必须是正整数"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 100)
        return failWith(error, QStringLiteral("账套名称不能为空，且最多100个字符"));
    return d->write([&](Db &db) {
        // Check, insert and log row share one write, so an account set never appears without its
        // log entry.
        if (db.exists(QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {id}))
            refuse(QStringLiteral("账套%1已存在").arg(id));
        db.exec(QStringLiteral("INSERT INTO qz_book (l_id, vc_name, l_type) VALUES (?, ?, ?)"),
                {id, name.trimmed(), type});
        logAdmin(db, AdminActor{d->osUser, d->host}, QStringLiteral("新增账套"), QString::number(id), QString(),
                 jsonOf({{QStringLiteral("l_id"), id}, {QStringLiteral("vc_name"), name.trimmed()},
                         {QStringLiteral("l_type"), type}}));
    }, error);
}

bool BusinessServer::addFund(int book, const QString &code, const QString &name, QString *error)
{
    // c is used throughout in place of code, so that the length check, the search for duplicates,
    // the insert and the log all see the same trimmed text.
    const QString c = code.trimmed();
    if (c.isEmpty() || c.size() > 20)
        return failWith(error, QStringLiteral("分级基金代码不能为空，且最多20个字符"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 100)
        return failWith(error, QStringLiteral("分级基金名称不能为空，且最多100个字符"));
    return d->write([&](Db &db) {
        if (!db.exists(QStringLiteral("SELECT 1 FROM qz_book WHERE l_id = ?"), {book}))
            refuse(text::UnknownBook.arg(book));
        // Codes are unique within an account set only: sets 1 and 2 may both have a fund A01.
        if (db.exists(QStringLiteral("SELECT 1 FROM qz_fund WHERE l_ztbh = ? AND vc_code = ?"), {book, c}))
            refuse(QStringLiteral("账套%1已有分级基金代码%2").arg(book).arg(c));
        db.exec(QStringLiteral("INSERT INTO qz_fund (l_ztbh, vc_code, vc_name) VALUES (?, ?, ?)"),
                {book, c, name.trimmed()});
        logAdmin(db, AdminActor{d->osUser, d->host}, QStringLiteral("新增分级基金"), QStringLiteral("账套%1 %2").arg(book).arg(c),
                 QString(),
                 jsonOf({{QStringLiteral("l_ztbh"), book}, {QStringLiteral("vc_code"), c},
                         {QStringLiteral("vc_name"), name.trimmed()}}));
    }, error);
}

bool BusinessServer::addAgent(const QString &code, const QString &name, QString *error)
{
    const QString c = code.trimmed();
    if (c.isEmpty() || c.size() > 20)
        return failWith(error, QStringLiteral("销售商代码不能为空，且最多20个字符"));
    // Compared without regard to case and after trimming, so "all" and " All " are refused like
    // "ALL".
    if (c.compare(GeneralAgent, Qt::CaseInsensitive) == 0)
        return failWith(error, QStringLiteral("销售商代码ALL留给通用配置，不能使用"));
    if (name.trimmed().isEmpty() || name.trimmed().size() > 100)
        return failWith(error, QStringLiteral("销售商名称不能为空，且最多100个字符"));
    return d->write([&](Db &db) {
        if (db.exists(QStringLiteral("SELECT 1 FROM qz_agent WHERE vc_jgdm = ?"), {c}))
            refuse(QStringLiteral("销售商%1已存在").arg(c));
        db.exec(QStringLiteral("INSERT INTO qz_agent (vc_jgdm, vc_jgmc) VALUES (?, ?)"), {c, name.trimmed()});
        logAdmin(db, AdminActor{d->osUser, d->host}, QStringLiteral("新增销售商"), c, QString(),
                 jsonOf({{QStringLiteral("vc_jgdm"), c}, {QStringLiteral("vc_jgmc"), name.trimmed()}}));
    }, error);
}

bool BusinessServer::setParam(const QString &name, const QString &value, QString *error)
{
    return writeAs(*d, AdminActor{d->osUser, d->host}, error, [&](Db &db, const AdminActor &a) { adminSetParam(db, a, name, value); });
}

// Takes the place of any function set before. It is kept in d beyond this call, so whatever it
// captures must live as long as it may be called.
void BusinessServer::setFailureLog(std::function<void(const QString &)> log)
{
    d->failureLog = std::move(log);
}

// Belongs before the changes: each changing method copies both names from d when it is called, so
// a later call affects only the log rows that follow.
void BusinessServer::setAdministrator(const QString &osUser, const QString &host)
{
    d->osUser = osUser.trimmed().isEmpty() ? QStringLiteral("unknown") : osUser.trimmed();
    // Never taken for a user of the gateway in the log.
    static const QRegularExpression gatewayName(QStringLiteral("^用户[0-9]+$"));
    // The pattern is anchored at both ends: "用户12" becomes "os:用户12", while "用户甲" or "用户12a" stays
    // as it is.
    if (gatewayName.match(d->osUser).hasMatch())
        d->osUser.prepend(QStringLiteral("os:"));
    d->host = host.trimmed().isEmpty() ? QStringLiteral("unknown") : host.trimmed();
}

// Both days are included, and an invalid date leaves its side open; with both invalid the whole
// log is returned. rows must not be null.
bool BusinessServer::adminLog(const QDate &from, const QDate &to, QVector<AdminLogEntry> *rows, QString *error)
{
    // A condition that is true for every row, so that each bound can be appended with AND whether
    // or not the other is there.
    QString where = QStringLiteral("1 = 1");
    QVariantList binds;
    if (from.isValid()) {
        where += QStringLiteral(" AND d_time >= ?");
        binds << from.toString(Qt::ISODate);
    }
    if (to.isValid()) {
        where += QStringLiteral(" AND d_time < ?");
        // The bound is the start of the following day: to = 31 March asks for times before 1 April
        // and so takes in all of the 31st. Comparing with the 31st itself would lose everything
        // after its midnight.
        binds << to.addDays(1).toString(Qt::ISODate);
    }
    try {
        d->transact(false, [&](Db &db) {
            rows->clear();
            // id settles the order of rows with the same time. Text columns that are NULL, such as
            // vc_before for something newly added, come out as empty strings.
            for (const Row &r : db.select(QStringLiteral("SELECT id, d_time, vc_os_user, vc_host, vc_action, vc_target, "
                                                         "vc_before, vc_after FROM qz_admin_log WHERE %1 "
                                                         "ORDER BY d_time, id")
                                              .arg(where),
                                          binds))
                rows->append({r[0].toLongLong(), r[1].toString(), r[2].toString(), r[3].toString(), r[4].toString(),
                              r[5].toString(), r[6].toString(), r[7].toString()});
        });
    } catch (const Failure &f) {
        return failWith(error, d->errorText(f));
    }
    return true;
}

} // namespace qz
