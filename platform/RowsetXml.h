#pragma once
// The persisted-rowset XML of result sets (s:Schema / rs:data / z:row).
#include "Recordset.h"
#include <QByteArray>
#include <QString>

// Writes the whole recordset (all visible rows, in order) as rowset XML.
QString WriteRowsetXml(const Recordset &rs);
// Writes from plain definitions and rows, for callers that do not hold a recordset.
QString WriteRowsetXml(const QVector<FieldDef> &fields, const QVector<QVector<QVariant>> &rows);

// Reads rowset XML. Prefixes come from the namespace declarations. Returns null and sets
// *error (a clear text) for malformed XML or a schema it cannot read; never throws.
RecordsetPtr ReadRowsetXml(const QByteArray &utf8Xml, QString *error = nullptr);
RecordsetPtr ReadRowsetXml(const QString &xml, QString *error = nullptr);
