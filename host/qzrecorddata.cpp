// SPDX-License-Identifier: MIT
#include "qzrecorddata.h"

#include <QRegularExpression>

// Looks up rows through a hash index over the chosen columns. The setters only mark the index
// stale; Locate has ensureIndex build it when needed and then moves the recordset's own cursor,
// from which FieldValue reads.
TADORecordData::TADORecordData(QObject *owner) : QObject(owner) {}

TADORecordData::~TADORecordData() = default;

void TADORecordData::SetRecordset(const RecordsetPtr &recordset)
{
    m_recordset = recordset;
    m_indexValid = false;
}

void TADORecordData::SetIndexFields(const QString &fields)
{
    m_fields.clear();
    // "a; b,,c" gives a, b and c: blanks around names and empty parts are dropped.
    for (const QString &f : fields.split(QRegularExpression(QStringLiteral("[,;]"))))
        if (!f.trimmed().isEmpty())
            m_fields << f.trimmed();
    m_indexValid = false;
}

// Dereferences m_recordset, so callers must rule out null first, as Locate does.
void TADORecordData::ensureIndex()
{
    // Cheap checks for the changes a caller can make to the recordset after handing it over.
    if (m_indexValid && m_indexedCount == m_recordset->recordCount() && m_indexedFilter == m_recordset->filter()
        && m_indexedSort == m_recordset->sort())
        return;
    m_index = m_recordset->buildIndex(m_fields, true);
    m_indexedCount = m_recordset->recordCount();
    m_indexedFilter = m_recordset->filter();
    m_indexedSort = m_recordset->sort();
    m_indexValid = true;
}

bool TADORecordData::Locate(const QVariant &key, int searchKind)
{
    Q_UNUSED(searchKind);
    if (!m_recordset || m_fields.isEmpty())
        return false;
    ensureIndex();
    const int row = m_index.find(key);
    if (row < 0)
        return false;
    // The index counts rows from 0 and the cursor from 1: row 0 becomes position 1.
    m_recordset->setAbsolutePosition(row + 1);
    return true;
}

QVariant TADORecordData::GetFieldValue(const RecordsetPtr &recordset, const QString &field)
{
    if (!recordset)
        return QVariant();
    return GetFieldValue(*recordset, field);
}

// The name is checked before the value is read, so a misspelt field raises an error and cannot
// pass for a null value.
QVariant TADORecordData::GetFieldValue(const ::Recordset &recordset, const QString &field)
{
    if (recordset.fieldIndex(field) < 0)
        throw RecordsetError(QStringLiteral("字段不存在：%1").arg(field));
    return recordset.value(field);
}

QVariant TADORecordData::FieldValue(const QString &field) const
{
    return GetFieldValue(m_recordset, field);
}
