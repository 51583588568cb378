// SPDX-License-Identifier: MIT
#pragma once
// Result sets written straight from a SQLite statement as rowset XML. Reading every cell into a
// QVariant (and SQLite converting each text to UTF-16 for it) and then writing the XML from
// those took most of a long list's time and held its rows twice; this writer reads each cell
// with SQLite's C interface and writes its text at once.
#include "Recordset.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

struct sqlite3_stmt;

namespace qz {

// The values of a result column as the server converts database values for it: integers as
// 32- or 64-bit numbers, texts as text, stored times ("yyyy-MM-ddTHH:mm:ss.zzz", the database
// clock's wall time) as dates and times without a zone (a local time would be looked up in the
// zone files for every value).
QVector<QVector<QVariant>> typedRows(const QVector<FieldDef> &fields, QVector<QVector<QVariant>> rows);

// The value Qt's SQLite driver reads from column c of the statement's row (an invalid variant
// for Null).
QVariant sqliteDriverValue(sqlite3_stmt *statement, int c);

// Writes what a statement answers as the rowset XML of fields (the statement's column i is
// field i): byte for byte WriteRowsetXml(fields, typedRows(fields, rows)), where rows are the
// values Qt's SQLite driver reads from the same statement. The database's text must be UTF-8.
class SqliteRowsetWriter {
public:
    explicit SqliteRowsetWriter(const QVector<FieldDef> &fields);

    // Steps the statement to its end, appending the whole document to *out. Returns SQLite's
    // result code of the last step: SQLITE_DONE when every row was written; on any other code
    // *out holds a part and is to be thrown away.
    int write(sqlite3_stmt *statement, QString *out) const;    // UTF-16
    int write(sqlite3_stmt *statement, QByteArray *out) const; // UTF-8

    const QVector<FieldDef> &fields() const { return m_fields; }

    // The rows of an answer that are not the statement's rows as they stand: a composer puts
    // each row's cells in field order, between beginRow() and endRow() (or dropRow(), which
    // leaves the row out). Each cell is written as write() would write a column of that value.
    class Cells {
    public:
        virtual void beginRow() = 0;
        virtual void null() = 0;
        virtual void column(int c) = 0;                       // the statement's column c
        virtual void integer(qint64 v) = 0;
        virtual void text(const char *utf8, qsizetype n) = 0; // UTF-8
        virtual void value(const QVariant &v) = 0;            // as WriteRowsetXml writes it
        virtual void endRow() = 0;
        virtual void dropRow() = 0;

    protected:
        ~Cells() = default;
    };
    // Called on each row the statement answers, and once after the last (statement null).
    using Composer = std::function<void(sqlite3_stmt *statement, Cells &cells)>;

    // As write(), each row of the statement made into rows of the answer by compose.
    int write(sqlite3_stmt *statement, QString *out, const Composer &compose) const;
    int write(sqlite3_stmt *statement, QByteArray *out, const Composer &compose) const;

private:
    template<typename Out>
    int writeRows(sqlite3_stmt *statement, Out &out) const;
    template<typename Out>
    int composeRows(sqlite3_stmt *statement, Out &out, const Composer &compose) const;

    QVector<FieldDef> m_fields;
    QString m_head; // the schema, up to and including the opening of the rows
    QString m_tail;
    QStringList m_attributes; // " name=\"" of each column
};

} // namespace qz
