#include "SystemParameters.h"

#include "PasswordHash.h"
#include "QzWorkflow.h"

#include <algorithm>

namespace qz {

const QVector<SystemParameter> &systemParameters()
{
    static const QVector<SystemParameter> list = {
        {workflow::WorkflowParam,
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
         0,
         0,
         QStringLiteral("1、2或3（1、2启用复核，2不允许修改人复核，3不启用复核）")},
        {QStringLiteral("QZ_ARGON2_MEMORY_KIB"), {}, kArgon2MinConfiguredMemoryKib, kArgon2MaxMemoryKib,
         QStringLiteral("%1到%2之间的整数（单位KiB）").arg(kArgon2MinConfiguredMemoryKib).arg(kArgon2MaxMemoryKib)},
    };
    return list;
}

const SystemParameter *findSystemParameter(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    for (const SystemParameter &p : systemParameters())
        if (p.name == n)
            return &p;
    return nullptr;
}

QString systemParameterProblem(const QString &name, const QString &value)
{
    const SystemParameter *p = findSystemParameter(name);
    if (!p) {
        QStringList known;
        for (const SystemParameter &k : systemParameters())
            known << k.name;
        // The name as typed, cut short: it is the administrator's own, but may be anything.
        const QString shown = name.trimmed().size() > 64 ? name.trimmed().left(64) + QStringLiteral("…") : name.trimmed();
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
        const int n = ok ? v.toInt() : 0;
        ok = ok && n >= p->minimum && n <= p->maximum;
    } else {
        ok = p->values.contains(v);
    }
    return ok ? QString() : QStringLiteral("%1 只能是%2").arg(p->name, p->rule);
}

} // namespace qz
