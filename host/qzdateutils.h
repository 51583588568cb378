// SPDX-License-Identifier: MIT
#pragma once
// Date and time texts of the host ("yyyy-MM-dd", "HH:mm:ss") and OLE date values.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

QString qzDateToStr(const QDateTime &dateTime); // "yyyy-MM-dd"; "" for no date
QString qzDateToStr(const QDate &date);
QString qzTimeToStr(const QDateTime &dateTime); // "HH:mm:ss"; "" for no date
QString qzTimeToStr(const QTime &time);
QString qzDateTimeToStr(const QDateTime &dateTime); // "yyyy-MM-dd HH:mm:ss"

// The date-time of a variant: a QDate/QDateTime, an OLE date number, or a text in the host's
// formats. No date (Null, 0, empty or unreadable text) gives an invalid QDateTime, which
// qzDateTimeToOle turns into 0.
QDateTime qzVarToDateTime(const QVariant &value);
// Reads "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" (also with 'T') or "HH:mm:ss"; else the default.
QDateTime qzStrToDateTime(const QString &text, const QDateTime &defaultValue = QDateTime());

// OLE dates: days since 1899-12-30, the fraction the time of day (local wall-clock time).
double qzDateTimeToOle(const QDateTime &dateTime); // 0 for an invalid date-time
QDateTime qzOleToDateTime(double value);
// Whole days of an OLE date-time, truncated toward zero.
inline double qzOleTrunc(double value) { return value < 0 ? -double(qint64(-value)) : double(qint64(value)); }
