// SPDX-License-Identifier: MIT
#pragma once
// Record data: finds rows of a recordset by the values of its index columns.
#include "Recordset.h"
#include <QObject>
#include <QStringList>
#include <QVariant>

class TADORecordData : public QObject {
    Q_OBJECT
public:
    explicit TADORecordData(QObject *owner = nullptr);
    ~TADORecordData() override;

    void SetRecordset(const RecordsetPtr &recordset);
    RecordsetPtr Recordset() const { return m_recordset; }
    // Comma- (or semicolon-) separated column names; the key of Locate has one value per column.
    void SetIndexFields(const QString &fields);
    QStringList IndexFields() const { return m_fields; }

    // Puts the recordset's cursor on the first visible row whose index columns equal the key (one
    // value, or a variant array matched element by element; texts without regard to case).
    // False, cursor left where it was, when none matches or nothing is set. The search kind is
    // kept for callers; every kind uses the hash index, built once and rebuilt when the
    // recordset's rows, filter or sort have changed.
    bool Locate(const QVariant &key, int searchKind = 1);

    // The stored value of a field of the current row, exactly (Null for a null field or no row).
    // An unknown field raises RecordsetError.
    static QVariant GetFieldValue(const RecordsetPtr &recordset, const QString &field);
    static QVariant GetFieldValue(const ::Recordset &recordset, const QString &field);
    // Shorthand for the record data's own recordset.
    QVariant FieldValue(const QString &field) const;

private:
    void ensureIndex();

    RecordsetPtr m_recordset;
    QStringList m_fields;
    ::Recordset::Index m_index;
    bool m_indexValid = false;
    int m_indexedCount = -1;
    QString m_indexedFilter;
    QString m_indexedSort;
};
