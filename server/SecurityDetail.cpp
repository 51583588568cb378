// SPDX-License-Identifier: MIT
// The security events' details in the auditor's words: a refusal's as it is stored, and the
// reasons' codes (and the English forms older servers stored) as they are read.
#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "SecurityEvent.h"

#include <QHash>
#include <QRegularExpression>

namespace qz::security {

namespace {

// Returns the display name of a right's code. An unknown code gives an empty string, which
// refusalDetail takes as the sign to show the code itself.
QString ruleName(const QString &code)
{
    using namespace qz::workflow::text;
    static const QHash<QString, QString> names = {
        {QStringLiteral("maintain"), RightMaintainName}, {QStringLiteral("delete"), RightDeleteName},
        {QStringLiteral("verify"), RightVerifyName},     {QStringLiteral("audit"), RightAuditName},
        {QStringLiteral("any"), QStringLiteral("任一")},
    };
    return names.value(code);
}

} // namespace

// The rules are tried first because they concern the caller's role or own records, so their texts
// leave book out even when it is above 0. Any other code is taken as a right, of the account set
// when book is positive and of the window otherwise.
QString refusalDetail(int book, const QString &code)
{
    using namespace qz::admin;
    static const QHash<QString, QString> rules = {
        {QStringLiteral("system_admin"), QStringLiteral("需要角色：%1").arg(roleName(SystemAdmin))},
        {QStringLiteral("security_admin"), QStringLiteral("需要角色：%1").arg(roleName(SecurityAdmin))},
        {QStringLiteral("audit_admin"), QStringLiteral("需要角色：%1").arg(roleName(AuditAdmin))},
        {QStringLiteral("own_account"), QStringLiteral("不能对本人的账户操作")},
        {QStringLiteral("own_change"), QStringLiteral("不能复核本人提交的变更")},
        {QStringLiteral("not_maker"), QStringLiteral("只能撤回本人提交的变更")},
        {QStringLiteral("audit_admin_write"), QStringLiteral("审计管理员只能查阅")},
    };
    if (const auto rule = rules.constFind(code); rule != rules.constEnd()) return *rule;
    const QString right = ruleName(code);
    const QString shown = right.isEmpty() ? code : right;
    // shown is filled in last, so a percent sign in an unknown code is not taken as a placeholder.
    return book > 0 ? QStringLiteral("账套%1权限：%2").arg(book).arg(shown)
                    : QStringLiteral("窗口权限：%1").arg(shown);
}

// Tries the whole text as a reason first, then the patterns. Text that refusalDetail has already
// put into Chinese matches none of them and comes back unchanged, so new and old rows can go
// through the same call.
QString detailText(const QString &stored)
{
    // Serves two lookups: the whole stored text, and the words before " by <user ID>".
    static const QHash<QString, QString> reasons = {
        {WrongPassword, QStringLiteral("密码错误")},
        {Locked, QStringLiteral("账户已锁定")},
        {Disabled, QStringLiteral("账户已停用")},
        {UnknownId, QStringLiteral("用户不存在")},
        {CodeWrong, QStringLiteral("动态口令错误")},
        {ByPasswordChange, QStringLiteral("密码已修改")},
        {ByDisable, QStringLiteral("用户已停用")},
        {ByIdle, QStringLiteral("空闲超时")},
        {ByRestore, QStringLiteral("数据库已恢复")},
        {ByNewerSession, QStringLiteral("已有更新的会话")},
        {QStringLiteral("admin"), QStringLiteral("管理员操作")},
        {QStringLiteral("self"), QStringLiteral("本人修改")},
        {QStringLiteral("self after admin"), QStringLiteral("本人修改（管理员重置后）")},
        {QStringLiteral("self after age"), QStringLiteral("本人修改（密码到期）")},
        {QStringLiteral("login"), QStringLiteral("登录时登记")},
        {QStringLiteral("session"), QStringLiteral("登录后登记")},
    };
    // Stored texts are at most kDetailChars long, so each pattern runs over a bounded text.
    static const QRegularExpression window(QStringLiteral("^window right=([a-z_]{1,32})$"));
    // Nine digits at most keep the number within an int when refusalDetail's argument is converted
    // below.
    static const QRegularExpression book(QStringLiteral("^book=([0-9]{1,9}) right=([a-z_]{1,32})$"));
    static const QRegularExpression by(QStringLiteral("^([a-z_ ]{1,32}) by ([0-9]{1,9})$"));
    static const QRegularExpression lockout(QStringLiteral("^failures=([0-9]{1,9}) minutes=([0-9]{1,9})$"));
    static const QRegularExpression pid(QStringLiteral("^pid=([0-9]{1,12})$"));
    // The limit is inclusive: a text of exactly kDetailChars characters is still looked up.
    if (stored.isEmpty() || stored.size() > kDetailChars) return stored;
    if (const auto r = reasons.constFind(stored); r != reasons.constEnd()) return *r;
    // "window right=any" becomes "窗口权限：任一", the same words a refusal stored today gets, since both
    // come from refusalDetail.
    if (const auto m = window.match(stored); m.hasMatch()) return refusalDetail(0, m.captured(1));
    if (const auto m = book.match(stored); m.hasMatch())
        return refusalDetail(m.captured(1).toInt(), m.captured(2));
    if (const auto m = by.match(stored); m.hasMatch()) {
        // Must come before the table, which also holds "admin" and would name the administrator
        // twice. "admin by 3002" reads "管理员 3002 操作".
        if (m.captured(1) == QLatin1String("admin"))
            return QStringLiteral("管理员 %1 操作").arg(m.captured(2));
        // "disable by 3002" reads "用户已停用（管理员 3002）".
        if (const auto r = reasons.constFind(m.captured(1)); r != reasons.constEnd())
            return QStringLiteral("%1（管理员 %2）").arg(*r, m.captured(2));
    }
    // The numbers stay text: "failures=5 minutes=15" reads "连续失败 5 次，锁定 15 分钟".
    if (const auto m = lockout.match(stored); m.hasMatch())
        return QStringLiteral("连续失败 %1 次，锁定 %2 分钟").arg(m.captured(1), m.captured(2));
    // Never converted to a number, so twelve digits cannot overflow.
    if (const auto m = pid.match(stored); m.hasMatch()) return QStringLiteral("进程号 %1").arg(m.captured(1));
    return stored;
}

} // namespace qz::security
