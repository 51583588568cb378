// SPDX-License-Identifier: MIT
#pragma once
// The persisted-rowset XML of result sets (s:Schema / rs:data / z:row).
#include "Recordset.h"
#include <QByteArray>
#include <QString>

// Writes the whole recordset (all visible rows, in order) as rowset XML.
QString WriteRowsetXml(const Recordset &rs);
// Writes from plain definitions and rows, for callers that do not hold a recordset. Values are
// converted to their column's type; one that is not of it is written as its text (the reader then
// refuses the result with a clear error rather than showing a wrong value). Null writes no attribute.
// Column names that are no XML names are written as "c<n>" with the real name in rs:name.
QString WriteRowsetXml(const QVector<FieldDef> &fields, const QVector<QVector<QVariant>> &rows);

// Reads rowset XML. Prefixes come from the namespace declarations. Bytes are UTF-8 unless the
// XML declaration names another encoding (e.g. GB18030). Returns null and sets
// *error (a clear text) for malformed XML or a schema it cannot read; never throws.
RecordsetPtr ReadRowsetXml(const QByteArray &xml, QString *error = nullptr);
RecordsetPtr ReadRowsetXml(const QString &xml, QString *error = nullptr);
// Reads UTF-8 bytes as they are, whatever encoding a declaration in them names (the caller has
// settled the encoding, as for text). An unshared array is parsed in place, without a copy.
RecordsetPtr ReadRowsetXmlUtf8(QByteArray xml, QString *error = nullptr);
// A copy of bytes that are well-formed UTF-8 (as QByteArrayView::isValidUtf8 decides), made for
// ReadRowsetXmlUtf8 in one pass; a null array when they are not UTF-8.
QByteArray CopyIfUtf8(QByteArrayView bytes);
