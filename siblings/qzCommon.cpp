// SPDX-License-Identifier: MIT
// qzCommon: the host's dictionaries and the database date, read through the gateway.
#include "Dllinterface.h"
#include "QzExport.h"
#include "Variants.h"
#include "qzdateutils.h"
#include "QzWorkflow.h"

#include <QDateTime>
#include <QStringList>
#include <cstdint>

namespace {

struct DictionarySource {
    const char *name;
    const QString *method;
    const char *param;
};

// Code l_id, text vc_name in every one.
const DictionarySource kDictionaries[] = {
    {"用户列表", &qz::workflow::UserListMethod, ""},
    {"管理账套", &qz::workflow::BookListMethod, "<Param FundID=\"\"/>"},
    {"基金账套", &qz::workflow::BookListMethod, "<Param FundID=\"\"/>"},
    {"用户账套", &qz::workflow::UserBookListMethod, ""},
};

RecordsetPtr callRows(const QString &method, const QString &param)
{
    QVariant result;
    QString error;
    if (BussinessMethod(method, param, result, error) < 0) {
        qWarning("qzCommon: %s: %s", qPrintable(method), qPrintable(error));
        return RecordsetPtr();
    }
    return XmlToRecordSet(result.toString());
}

} // namespace

extern "C" {

// Appends the dictionary's codes and texts position by position; returns the count.
Q_DECL_EXPORT int32_t QZ_STDCALL FillDictionaryToItems(const char *name, QStringList *codes, QStringList *texts)
{
    if (!name)
        return 0;
    const QString wanted = QString::fromUtf8(name);
    for (const DictionarySource &source : kDictionaries) {
        if (wanted != QString::fromUtf8(source.name))
            continue;
        const RecordsetPtr rs = callRows(*source.method, QString::fromUtf8(source.param));
        if (!rs)
            return 0;
        const int codeField = rs->fieldIndex(QStringLiteral("l_id"));
        const int textField = rs->fieldIndex(QStringLiteral("vc_name"));
        if (codeField < 0 || textField < 0)
            return 0;
        const int n = rs->recordCount();
        for (int row = 0; row < n; ++row) {
            if (codes)
                codes->append(VarToStr(rs->valueAt(row, codeField)));
            if (texts)
                texts->append(VarToStr(rs->valueAt(row, textField)));
        }
        return n;
    }
    return 0;
}

// The server's now as an OLE date; the local clock when the server cannot be asked.
Q_DECL_EXPORT double QZ_STDCALL GetDatabaseDate()
{
    const RecordsetPtr rs = callRows(qz::workflow::DatabaseDateMethod, QString());
    if (rs && !rs->isEmpty()) {
        const int field = rs->fieldIndex(QStringLiteral("d_now"));
        if (field >= 0) {
            const QDateTime now = qzVarToDateTime(rs->valueAt(0, field));
            if (now.isValid())
                return qzDateTimeToOle(now);
        }
    }
    return qzDateTimeToOle(QDateTime::currentDateTime());
}

} // extern "C"
