// SPDX-License-Identifier: MIT
#pragma once
// The audit trail's vocabulary: the security events' types and results as stored and as the
// auditor reads them, the business methods that read the trail, and their bound. The server
// writes the codes, the shell's audit window shows the names; both read them from here.
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

namespace qz {

namespace security {

// Event types (vc_event).
inline const QString LoginOk = QStringLiteral("login_ok");
inline const QString LoginFailed = QStringLiteral("login_failed");
inline const QString Logout = QStringLiteral("logout");
inline const QString SessionEnded = QStringLiteral("session_ended");
inline const QString Lockout = QStringLiteral("lockout");
inline const QString Unlock = QStringLiteral("unlock");
inline const QString PasswordChange = QStringLiteral("password_change");
inline const QString TotpEnrol = QStringLiteral("totp_enrol");
inline const QString TotpReset = QStringLiteral("totp_reset");
inline const QString RightRefused = QStringLiteral("right_refused");
inline const QString ServerStart = QStringLiteral("server_start");
inline const QString ServerStop = QStringLiteral("server_stop");

// Results (vc_result).
inline const QString Success = QStringLiteral("success");
inline const QString Failure = QStringLiteral("failure");

struct Named {
    QString code;
    QString name;
};

// Every event type with its name, in the order the audit window offers them.
inline const QList<Named> &eventTypes()
{
    static const QList<Named> types = {
        {LoginOk, QStringLiteral("登录成功")},          {LoginFailed, QStringLiteral("登录失败")},
        {Logout, QStringLiteral("退出登录")},           {SessionEnded, QStringLiteral("会话结束")},
        {Lockout, QStringLiteral("锁定")},              {Unlock, QStringLiteral("解锁")},
        {PasswordChange, QStringLiteral("修改密码")},   {TotpEnrol, QStringLiteral("登记动态口令")},
        {TotpReset, QStringLiteral("重置动态口令")},    {RightRefused, QStringLiteral("越权被拒")},
        {ServerStart, QStringLiteral("服务启动")},      {ServerStop, QStringLiteral("服务停止")},
    };
    return types;
}

inline const QList<Named> &results()
{
    static const QList<Named> list = {{Success, QStringLiteral("成功")}, {Failure, QStringLiteral("失败")}};
    return list;
}

} // namespace security

namespace audit {

using security::Named;

// The history's operations as stored (vc_op), and the names the history gives them.
inline const QList<Named> &historyOperations()
{
    static const QList<Named> ops = {
        {QStringLiteral("ADD"), QStringLiteral("新增")},    {QStringLiteral("EDIT"), QStringLiteral("修改")},
        {QStringLiteral("DEL"), QStringLiteral("删除")},    {QStringLiteral("VERIFY"), QStringLiteral("复核")},
        {QStringLiteral("UNDO"), QStringLiteral("撤回")},   {QStringLiteral("REJECT"), QStringLiteral("退回")},
        {QStringLiteral("INIT"), QStringLiteral("初始化")},
    };
    return ops;
}

// The administration log's actions (vc_action), which are their own names.
inline const QStringList &adminActions()
{
    static const QStringList actions = {
        QStringLiteral("新增用户"), QStringLiteral("修改密码"), QStringLiteral("停用用户"),   QStringLiteral("启用用户"),
        QStringLiteral("账套权限"), QStringLiteral("窗口权限"), QStringLiteral("新增账套"),   QStringLiteral("新增分级基金"),
        QStringLiteral("新增销售商"), QStringLiteral("系统参数"), QStringLiteral("修改用户名"), QStringLiteral("结束会话"),
        QStringLiteral("管理角色"), QStringLiteral("解除锁定"), QStringLiteral("重置动态口令"),
        QStringLiteral("提交管理变更"), QStringLiteral("复核管理变更"), QStringLiteral("退回管理变更"),
        QStringLiteral("撤回管理变更"),
    };
    return actions;
}
// Of them, those whose target is a user's ID alone.
inline const QStringList &adminUserActions()
{
    static const QStringList actions = {QStringLiteral("新增用户"), QStringLiteral("修改密码"), QStringLiteral("停用用户"),
                                        QStringLiteral("启用用户"), QStringLiteral("修改用户名"), QStringLiteral("结束会话"),
                                        QStringLiteral("管理角色"), QStringLiteral("解除锁定"), QStringLiteral("重置动态口令")};
    return actions;
}

// The methods that read the audit trail; each needs the audit right on the settings function.
// Parameters (all optional): From, To (yyyy-MM-dd, both inclusive), User (a user's ID), Event
// (an event type, an administration action or a history operation's code), Result (success or
// failure), FundID (account sets "1,2", 0 for all the caller's; the history only) and MaxRows.
inline const QString SecurityEventsMethod = QStringLiteral("Audit_SecurityEvents");
inline const QString AdminLogMethod = QStringLiteral("Audit_AdminLog");
inline const QString HistoryMethod = QStringLiteral("Audit_History");
// The walk of the hash chain, as qzbm audit verify runs it: one row (L_WHOLE, the head checked,
// the first row at fault).
inline const QString VerifyMethod = QStringLiteral("Audit_Verify");
// UserID, FundID, Grant (each optional, bits as in the grants): every change of a user's
// account-set right that touched those bits, in one answer: L_USER, L_BOOK, L_GRANT_BEFORE,
// L_GRANT_AFTER, L_MAKER, D_MADE, VC_MAKER_ADDRESS, L_CHECKER, D_CHECKED, VC_VIA.
inline const QString GrantTrailMethod = QStringLiteral("Audit_GrantTrail");

// Most rows one answer holds (MaxRows may ask for fewer); the newest come first, and a call
// cut there answers kCut instead of 0.
constexpr int kMaxRows = 10000;
constexpr int kCut = 1;

// What the window says of an answer cut at n rows.
inline QString cutNote(int n)
{
    return QStringLiteral("记录超过%1条，只列出最新的%1条：请缩短期间或加上筛选条件").arg(n);
}

} // namespace audit

} // namespace qz
