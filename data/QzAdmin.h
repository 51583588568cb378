// SPDX-License-Identifier: MIT
#pragma once
// The administration roles and their business methods: the roles as stored (qz_user.l_role), the
// methods each role may call, and the refusals the server answers. Server, qzbm, the shell and
// the tests read them from here.
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace qz::admin {

// One role per user at most; 0 none.
enum Role : int {
    NoRole = 0,
    SystemAdmin = 1,   // users, account-set and window rights
    SecurityAdmin = 2, // the security parameters, unlock, second-factor reset, sessions, the workflow setting
    AuditAdmin = 3,    // reads the audit trail, changes nothing
};

inline QString roleName(int role)
{
    switch (role) {
    case SystemAdmin:
        return QStringLiteral("系统管理员");
    case SecurityAdmin:
        return QStringLiteral("安全管理员");
    case AuditAdmin:
        return QStringLiteral("审计管理员");
    }
    return QStringLiteral("无");
}

// A role as qzbm takes it: its number, its name or its short code (system, security, audit, none).
inline std::optional<int> roleFromText(const QString &text)
{
    const QString t = text.trimmed();
    for (int r : {int(NoRole), int(SystemAdmin), int(SecurityAdmin), int(AuditAdmin)})
        if (t == QString::number(r) || t == roleName(r)) return r;
    if (t.compare(QLatin1StringView("none"), Qt::CaseInsensitive) == 0) return int(NoRole);
    if (t.compare(QLatin1StringView("system"), Qt::CaseInsensitive) == 0) return int(SystemAdmin);
    if (t.compare(QLatin1StringView("security"), Qt::CaseInsensitive) == 0) return int(SecurityAdmin);
    if (t.compare(QLatin1StringView("audit"), Qt::CaseInsensitive) == 0) return int(AuditAdmin);
    return std::nullopt;
}

// ---- methods (parameters as attributes of the root element) ---------------------------------

// System or security administrator: every user with L_ID, VC_NAME, L_DISABLED, L_ROLE,
// D_LAST_LOGIN, VC_LAST_ADDRESS, L_LOCKED, D_LOCKED_UNTIL.
inline const QString UsersMethod = QStringLiteral("Admin_Users");
// System administrator. UserID, Name: a new user with a temporary password, answered once
// (VC_PASSWORD), which the user changes at the first log-in.
inline const QString AddUserMethod = QStringLiteral("Admin_AddUser");
inline const QString RenameUserMethod = QStringLiteral("Admin_RenameUser");   // UserID, Name
inline const QString DisableUserMethod = QStringLiteral("Admin_DisableUser"); // UserID
inline const QString EnableUserMethod = QStringLiteral("Admin_EnableUser");   // UserID
// UserID: a temporary password, answered once (VC_PASSWORD), changed at the next log-in.
inline const QString ResetPasswordMethod = QStringLiteral("Admin_ResetPassword");
// Every grant: L_USER, L_BOOK (0 for a window's), VC_FUNC (empty for an account set's), L_GRANT.
inline const QString GrantsMethod = QStringLiteral("Admin_Grants");
inline const QString BookGrantMethod = QStringLiteral("Admin_BookGrant"); // UserID, FundID, Grant
inline const QString FormGrantMethod = QStringLiteral("Admin_FormGrant"); // UserID, Func (TAJZSZ), Grant
// Security administrator: the parameters with VC_NAME, VC_VALUE (null: the default), VC_RULE,
// VC_MEANING, VC_DEFAULT, VC_VALUES (the allowed values, comma-separated; empty for a whole number
// from L_MIN to L_MAX).
inline const QString ParamsMethod = QStringLiteral("Admin_Params");
inline const QString SetParamMethod = QStringLiteral("Admin_SetParam");                   // Name, Value
inline const QString UnlockMethod = QStringLiteral("Admin_Unlock");                       // UserID
inline const QString ResetSecondFactorMethod = QStringLiteral("Admin_ResetSecondFactor"); // UserID
inline const QString EndSessionsMethod = QStringLiteral("Admin_EndSessions");             // UserID

// Anyone logged in: the caller's own role (L_ROLE), by which the shell offers its windows.
inline const QString OwnRoleMethod = QStringLiteral("Admin_OwnRole");

// ---- roles through the gateway --------------------------------------------------------------

// System administrator. UserID, Role (0..3): pending under QZ_ADMIN_CHECK_RIGHTS.
inline const QString SetRoleMethod = QStringLiteral("Admin_SetRole");

// ---- pending administration changes (four eyes) ---------------------------------------------

// Set by the security administrator. "1": changes of account-set rights, window rights, roles and
// security parameters wait until a second holder of the same role verifies them.
inline const QString CheckRightsParam = QStringLiteral("QZ_ADMIN_CHECK_RIGHTS");
inline const QString CheckRightsDefault = QStringLiteral("1");
// "1": adding, renaming, disabling and enabling users waits likewise.
inline const QString CheckUsersParam = QStringLiteral("QZ_ADMIN_CHECK_USERS");
inline const QString CheckUsersDefault = QStringLiteral("0");
// Always pending whatever the two say: the settings' workflow switched off, and either of the
// two switched off. Never pending: password reset, unlock, second-factor reset, ending sessions.

// A change method that made its change pending answers one row with these columns (L_CHANGE
// present means "pending, not yet in force").
inline const QString PendingChangeColumn = QStringLiteral("L_CHANGE");

enum ChangeState : int {
    ChangePending = 0,
    ChangeVerified = 1,
    ChangeWithdrawn = 2,
    ChangeSentBack = 3,
};

inline QString changeStateName(int state)
{
    switch (state) {
    case ChangePending:
        return QStringLiteral("待复核");
    case ChangeVerified:
        return QStringLiteral("已复核");
    case ChangeWithdrawn:
        return QStringLiteral("已撤回");
    case ChangeSentBack:
        return QStringLiteral("已退回");
    }
    return QString();
}

// State (optional, -1 all; default pending and sent back): the changes the caller may see (holders
// of the change's role, and its maker): L_ID, L_VERSION, VC_METHOD, L_ROLE, L_TARGET_USER, L_BOOK,
// VC_FUNC, VC_NAME, VC_BEFORE, VC_AFTER, VC_SUMMARY (one Chinese line), L_MAKER, D_MADE,
// VC_MAKER_ADDRESS, L_STATE, L_CHECKER, D_CHECKED, VC_REASON.
inline const QString ChangesMethod = QStringLiteral("Admin_Changes");
// ID, Version. Another holder of the change's role puts it in force; answers as the method itself
// would have (VC_PASSWORD for a new user). Refused when the version is stale or the values it was
// made against have changed since.
inline const QString VerifyChangeMethod = QStringLiteral("Admin_VerifyChange");
inline const QString SendBackChangeMethod = QStringLiteral("Admin_SendBackChange"); // ID, Version, Reason
inline const QString WithdrawChangeMethod = QStringLiteral("Admin_WithdrawChange"); // ID, Version: the maker
// ID: every step of one change: L_STATE, L_USER, D_TIME, VC_ADDRESS, VC_REASON.
inline const QString ChangeHistoryMethod = QStringLiteral("Admin_ChangeHistory");

// The administration log's actions of a pending change's steps; their target is "变更<ID>".
inline const QString ChangeMadeAction = QStringLiteral("提交管理变更");
inline const QString ChangeVerifiedAction = QStringLiteral("复核管理变更");
inline const QString ChangeSentBackAction = QStringLiteral("退回管理变更");
inline const QString ChangeWithdrawnAction = QStringLiteral("撤回管理变更");
inline QString changeTarget(qint64 id)
{
    return QStringLiteral("变更%1").arg(id);
}

// Longest reason of a send-back.
constexpr int kReasonChars = 200;

// ---- refusals -------------------------------------------------------------------------------

namespace text {
inline const QString NeedRole = QStringLiteral("该操作只能由%1执行"); // %1: the role's name (or names)
inline const QString NotOnSelf = QStringLiteral("不能对自己的账户、权限或角色执行管理操作");
inline const QString TwoRoles = QStringLiteral("用户%1已担任%2，一个用户只能担任一种管理角色");
inline const QString LastHolder = QStringLiteral("用户%1是最后一位%2，请先指定另一位%2");
inline const QString AuditChangesNothing = QStringLiteral("审计管理员不能修改任何数据");
inline const QString NotSecurityParam = QStringLiteral("参数%1不是安全管理员可以设置的参数");
inline const QString UnknownRole = QStringLiteral("管理角色必须是系统管理员、安全管理员、审计管理员或无：%1");
// Pending administration changes.
inline const QString UnknownChange = QStringLiteral("管理变更%1不存在");
inline const QString ChangeStale = QStringLiteral("管理变更%1已被他人处理或修改，请刷新后重试");
inline const QString ChangeClosed = QStringLiteral("管理变更%1%2，不能再复核、退回或撤回"); // %2: its state's name
inline const QString ChangeValueChanged =
    QStringLiteral("管理变更%1提交后，它所修改的值已被改变（提交时为%2，现为%3）：复核只能复核提交时看到的内容，请退回或撤回");
inline const QString OwnChange = QStringLiteral("不能复核或退回自己提交的管理变更");
inline const QString NotChangeMaker = QStringLiteral("只有提交管理变更%1的管理员可以撤回");
inline const QString ChangeReason = QStringLiteral("退回原因不能为空，且最多%1个字符");
} // namespace text

} // namespace qz::admin
