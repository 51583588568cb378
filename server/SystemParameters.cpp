// SPDX-License-Identifier: MIT
#include "SystemParameters.h"

#include "PasswordHash.h"
#include "QzAdmin.h"
#include "QzWorkflow.h"

#include <algorithm>

namespace qz {

// Holds the one table of settable system parameters and checks a proposed name and value against
// it. The lookup searches the table, and the check starts from the lookup, then tests the value
// against the entry's list or range and answers with a message built from the entry's own rule
// text. Nothing here stores a value: the table is constant and the functions keep no other state.
const QVector<SystemParameter> &systemParameters()
{
    // Built on the first call and kept until the program ends, so references and pointers into it
    // stay valid. An entry with a list of values is checked against that list, and its two zero
    // bounds are not read by the check; an entry with an empty list is checked against its bounds,
    // both inclusive.
    static const QVector<SystemParameter> list = {
        {workflow::WorkflowParam,
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
         0,
         0,
         QStringLiteral("1、2或3（1、2启用复核，2不允许修改人复核，3不启用复核）"),
         workflow::WorkflowParamDefault,
         QStringLiteral("TA结转天数设置的复核流程")},
        {QStringLiteral("QZ_ARGON2_MEMORY_KIB"), {}, kArgon2MinConfiguredMemoryKib, kArgon2MaxMemoryKib,
         QStringLiteral("%1到%2之间的整数（单位KiB）").arg(kArgon2MinConfiguredMemoryKib).arg(kArgon2MaxMemoryKib),
         QString::number(kArgon2MinConfiguredMemoryKib), QStringLiteral("密码散列的内存")},
        {QStringLiteral("QZ_PASSWORD_MIN_LENGTH"), {}, 8, 64, QStringLiteral("8到64之间的整数（密码最短长度，默认8）"),
         QStringLiteral("8"), QStringLiteral("密码最短长度")},
        {QStringLiteral("QZ_PASSWORD_MIN_KINDS"), {}, 3, 4,
         QStringLiteral("3或4（密码至少包含大写字母、小写字母、数字、其他字符中的几种，默认3）"),
         QStringLiteral("3"), QStringLiteral("密码至少包含的字符种类")},
        {QStringLiteral("QZ_PASSWORD_HISTORY"), {}, 0, 24, QStringLiteral("0到24之间的整数（新密码不得与最近几次的密码相同，默认5）"),
         QStringLiteral("5"), QStringLiteral("新密码不得与最近几次的密码相同")},
        {QStringLiteral("QZ_PASSWORD_MAX_AGE_DAYS"), {}, 0, 365,
         QStringLiteral("0到365之间的整数（密码有效天数，0为不限，默认90）"), QStringLiteral("90"),
         QStringLiteral("密码有效天数")},
        {QStringLiteral("QZ_LOCKOUT_FAILURES"), {}, 3, 10, QStringLiteral("3到10之间的整数（连续登录失败几次锁定账户，默认5）"),
         QStringLiteral("5"), QStringLiteral("连续登录失败几次锁定账户")},
        {QStringLiteral("QZ_LOCKOUT_MINUTES"), {}, 1, 1440, QStringLiteral("1到1440之间的整数（锁定分钟数，默认30）"),
         QStringLiteral("30"), QStringLiteral("账户锁定的分钟数")},
        {QStringLiteral("QZ_TOTP_REQUIRED"),
         {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")},
         0,
         0,
         QStringLiteral("0、1或2（动态口令：0不要求，1要求有复核权限的用户，2要求所有用户；默认1）"),
         QStringLiteral("1"),
         QStringLiteral("要求动态口令的用户")},
        {QStringLiteral("QZ_IDLE_MINUTES"), {}, 0, 120,
         QStringLiteral("1到120之间的整数（无操作锁定并结束会话的分钟数，默认15；0不限，只用于演示数据库）"),
         QStringLiteral("15"), QStringLiteral("无操作锁定并结束会话的分钟数")},
        {QStringLiteral("QZ_SINGLE_SESSION"), {QStringLiteral("0"), QStringLiteral("1")}, 0, 0,
         QStringLiteral("0或1（1：每个用户只允许一个会话，新登录结束旧会话；默认0）"),
         QStringLiteral("0"), QStringLiteral("每个用户只允许一个会话")},
        {admin::CheckRightsParam, {QStringLiteral("0"), QStringLiteral("1")}, 0, 0,
         QStringLiteral("0或1（1：账套权限、窗口权限、管理角色和安全参数的修改须由另一位同角色管理员复核；默认1）"),
         admin::CheckRightsDefault, QStringLiteral("权限、角色和安全参数的修改须复核")},
        {admin::CheckUsersParam, {QStringLiteral("0"), QStringLiteral("1")}, 0, 0,
         QStringLiteral("0或1（1：新增、改名、停用和启用用户须由另一位系统管理员复核；默认0）"),
         admin::CheckUsersDefault, QStringLiteral("用户的新增、改名、停用和启用须复核")},
    };
    return list;
}

const SystemParameter *findSystemParameter(const QString &name)
{
    // Only the typed name is folded to upper case, so a table name containing a lower-case letter
    // would never be found.
    const QString n = name.trimmed().toUpper();
    for (const SystemParameter &p : systemParameters())
        if (p.name == n)
            return &p;
    return nullptr;
}

// Returns an empty string when the value is acceptable, otherwise the message to show. The trimmed
// value is not handed back, so " 8 " passes while the caller still holds the blanks.
QString systemParameterProblem(const QString &name, const QString &value)
{
    const SystemParameter *p = findSystemParameter(name);
    if (!p) {
        QStringList known;
        for (const SystemParameter &k : systemParameters())
            known << k.name;
        // The name as typed, cut short: it is the administrator's own, but may be anything.
        const QString shown = name.trimmed().size() > 64 ? name.trimmed().left(64) + QStringLiteral("…") : name.trimmed();
        // The two-argument arg() fills both places in one pass, so a "%2" inside the typed name
        // stays as typed.
        return shown.isEmpty() ? QStringLiteral("参数名不能为空（可设置的参数：%1）").arg(known.join(QStringLiteral("、")))
                               : QStringLiteral("未知的系统参数：%1（可设置的参数：%2）")
                                     .arg(shown, known.join(QStringLiteral("、")));
    }
    const QString v = value.trimmed();
    bool ok = false;
    if (p->values.isEmpty()) {
        // Digits only (no sign, no blanks inside), few enough to be an int.
        ok = !v.isEmpty() && v.size() <= 9
            && std::all_of(v.begin(), v.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // Nine digits give at most 999999999, which fits an int. Leading zeros pass: "08" is read
        // as 8.
        const int n = ok ? v.toInt() : 0;
        ok = ok && n >= p->minimum && n <= p->maximum;
    } else {
        // Compared as text, so "01" is refused where "1" is listed.
        ok = p->values.contains(v);
    }
    return ok ? QString() : QStringLiteral("%1 只能是%2").arg(p->name, p->rule);
}

} // namespace qz
