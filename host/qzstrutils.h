// SPDX-License-Identifier: MIT
#pragma once
// Text and value routines.
#include "Variants.h" // VarCompareValue, VarToStr, VarIsNull
#include <QString>
#include <QStringList>
#include <QVariant>

// The first value when the condition holds, else the second.
inline QVariant IIF(bool condition, const QVariant &whenTrue, const QVariant &whenFalse)
{
    return condition ? whenTrue : whenFalse;
}

// The parts of text between separators, in order, empty parts kept ("a,,b" gives "a", "", "b");
// an empty text gives no parts. An empty separator gives the whole text as one part.
QStringList StrToArray(const QString &text, const QString &separator);

// Whether the text is a decimal number: optional blanks and sign, digits with at most one
// point, an optional exponent ("12", "-3.5", ".5", "1e3"); not "", "1,000", "inf" or "0x10".
bool isNumeric(const QString &text);
