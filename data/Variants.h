// SPDX-License-Identifier: MIT
#pragma once
// Value helpers shared by every layer. A variant is a QVariant; Null is the invalid QVariant().
#include <QString>
#include <QVariant>
#include <QVariantList>

// A Null variant: the invalid QVariant.
inline QVariant Null() { return QVariant(); }
bool VarIsNull(const QVariant &v);
bool VarIsArray(const QVariant &v);
bool VarIsNumeric(const QVariant &v);   // holds a number of any numeric type (not a text)

// Text of a variant; Null gives "". Numbers in the C locale, dates as "yyyy-MM-dd" (with
// " HH:mm:ss" when the time is not midnight), Booleans as "True"/"False".
QString VarToStr(const QVariant &v);

// Number of a variant: 0 for Null, the value of a numeric variant, 0 for anything else
// (a text that looks like a number still gives 0).
double VariantToFloat(const QVariant &v);

// 0 when equal: both Null; a number against a number or a numeric text compares as numbers;
// otherwise exact texts; arrays element by element. Non-zero otherwise (-1 / 1 ordering).
int VarCompareValue(const QVariant &a, const QVariant &b);

// 0-based variant array.
QVariant VarArrayOf(const QVariantList &items);
