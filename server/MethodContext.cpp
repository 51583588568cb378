// SPDX-License-Identifier: MIT
#include "internal/MethodContext.h"

#include "RowsetXml.h"
#include "SqliteRowset.h"

namespace qz::business {

using namespace qz::workflow;

// Small helpers shared by the business methods: the time of a call, the workflow switch and the
// making of a rowset. The time is read from the database on first use and kept in nowText, so
// later uses of the same context see the same moment.
QString Ctx::now()
{
    if (nowText.isEmpty())
        nowText = db.scalar(db.dialect().currentTimeQuery()).toString();
    return nowText;
}

int readWorkflowSetting(Db &db)
{
    const auto row = db.selectOne(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = ? AND vc_name = ?"),
                                  {0, WorkflowParam});
    // A missing row, a null and text that is no whole number all leave the workflow on.
    if (!row || (*row)[0].isNull())
        return WorkflowOn;
    bool ok = false;
    const int v = (*row)[0].toString().trimmed().toInt(&ok);
    return ok ? v : int(WorkflowOn);
}

FieldDef field(const QString &name, FieldType type, int maxLength)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.maxLength = maxLength;
    return f;
}

QString rowset(const QVector<FieldDef> &fields, const QVector<Row> &rows)
{
    return WriteRowsetXml(fields, typedRows(fields, rows));
}

} // namespace qz::business
