// SPDX-License-Identifier: MIT
#include "qzstrutils.h"

#include <QRegularExpression>

// Splits texts at a literal separator and tests by regular expression whether a text is a decimal
// number.
QStringList StrToArray(const QString &text, const QString &separator)
{
    if (text.isEmpty())
        return {};
    if (separator.isEmpty())
        return {text};
    return text.split(separator, Qt::KeepEmptyParts);
}

bool isNumeric(const QString &text)
{
    // Static, so the pattern is built once; "5." passes, "." does not.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    return pattern.match(text).hasMatch();
}
