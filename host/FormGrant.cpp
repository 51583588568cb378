// SPDX-License-Identifier: MIT
// The rights of a window's function, asked through the gateway. Apart from it so that the
// gateway itself links no widget library.
#include "Dllinterface.h"
#include "RowsetXml.h"
#include "qzxmloperate.h"
#include "QzWorkflow.h"

#include <QWidget>

uint32_t GetFormGrantFunc(QWidget *window)
{
    QString funcCode;
    for (QObject *o = window; o; o = o->parent()) {
        const QVariant v = o->property("qzFuncCode");
        if (v.isValid() && !v.toString().trimmed().isEmpty()) {
            funcCode = v.toString().trimmed();
            break;
        }
    }
    if (funcCode.isEmpty())
        return 0;
    TXMLOperator xml(QStringLiteral("<Param/>"));
    xml.SetElement(QString(), {QStringLiteral("FuncCode")}, {funcCode});
    QVariant result;
    QString error;
    if (BussinessMethod(qz::workflow::FormRightsMethod, xml.XML(), result, error) < 0) {
        qWarning("qzhost: Get_Form_Grant %s: %s", qPrintable(funcCode), qPrintable(error));
        return 0;
    }
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs || rs->isEmpty() || rs->fieldIndex(QStringLiteral("l_grant")) < 0)
        return 0;
    return uint32_t(rs->valueAt(0, rs->fieldIndex(QStringLiteral("l_grant"))).toLongLong());
}
