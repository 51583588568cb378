// SPDX-License-Identifier: MIT
#pragma once
// Reading a table back from a file: the first sheet of an .xlsx workbook (the layout the export
// writes, or any workbook saved by a spreadsheet program) or a CSV file (RFC 4180; UTF-8 with or
// without its byte-order mark, else GB18030 as Excel writes it on Chinese systems).
//
// What comes from outside is bounded: the file's size, what its archive unpacks to, the rows, the
// columns and the length of a cell; every step is linear in the input. Every refusal is a
// Chinese text that names the limit or the fault, never a library's words or a path.
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

struct TImportLimits {
    qint64 fileBytes = 32 * 1024 * 1024;     // the file as it lies on disk
    qint64 unpackedBytes = 64 * 1024 * 1024; // all that is unpacked from an .xlsx, together
    int rows = 10100;                        // rows that hold a value, headings included
    int columns = 64;                        // of a row that holds a value
    int cellLength = 1000;                   // characters of one cell
};

// The cells of a sheet as texts, row by row; rows without any value are left out.
struct TImportTable {
    QVector<QStringList> rows;
    QVector<int> lines; // each row's number in the file (the sheet's row, the CSV's record), from 1
};

// Progress in per cent; answers false when the user cancelled.
using TImportProgress = std::function<bool(int percent)>;

// An .xlsx or a CSV file, told apart by its content. False with *error (Chinese) when the file
// cannot be read or breaks a limit; *cancelled when progress answered false.
bool ReadImportFile(const QString &file, const TImportLimits &limits, TImportTable *table, QString *error,
                    const TImportProgress &progress = {}, bool *cancelled = nullptr);
bool ReadXlsxTable(const QString &file, const TImportLimits &limits, TImportTable *table, QString *error,
                   const TImportProgress &progress = {}, bool *cancelled = nullptr);
// CSV from bytes already read; the encoding is found from them.
bool ReadCsvTable(const QByteArray &bytes, const TImportLimits &limits, TImportTable *table, QString *error,
                  const TImportProgress &progress = {}, bool *cancelled = nullptr);
// The encoding ReadCsvTable takes the bytes to be in: "UTF-8" or "GB18030".
QString CsvEncodingOf(const QByteArray &bytes);
