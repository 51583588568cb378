// SPDX-License-Identifier: MIT
#include "Variants.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <cmath>

// Classifies, converts and orders QVariant values, with the invalid QVariant standing for Null.
// The stored type decides the path: VarToStr picks one text form per type, and VarCompareValue
// tries Null, arrays and numbers in turn before it falls back to the texts VarToStr gives. A
// change to a text form therefore also changes how values of unlike types compare. Nothing here
// keeps state between calls.
bool VarIsNull(const QVariant &v)
{
    return !v.isValid();
}

bool VarIsArray(const QVariant &v)
{
    const int t = v.typeId();
    return t == QMetaType::QVariantList || t == QMetaType::QStringList;
}

static bool isIntegralType(int t)
{
    switch (t) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool VarIsNumeric(const QVariant &v)
{
    const int t = v.typeId();
    return isIntegralType(t) || t == QMetaType::Double || t == QMetaType::Float;
}

static QString numberText(double d)
{
    // A whole double below 1e15 goes through qint64, so 1200000.0 reads "1200000" and not an
    // exponent form. The isfinite test comes first because casting an infinity or NaN to an
    // integer is undefined.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString VarToStr(const QVariant &v)
{
    if (!v.isValid())
        return QString();
    const int t = v.typeId();
    if (t == QMetaType::QString)
        return v.toString();
    if (t == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // The unsigned types must come before the isIntegralType branch, which also accepts them: a
    // qint64 cannot hold the upper half of the ULongLong range.
    if (t == QMetaType::ULongLong || t == QMetaType::ULong || t == QMetaType::UInt || t == QMetaType::UShort
        || t == QMetaType::UChar)
        return QString::number(v.toULongLong());
    if (isIntegralType(t))
        return QString::number(v.toLongLong());
    if (t == QMetaType::Double || t == QMetaType::Float)
        return numberText(v.toDouble());
    if (t == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (t == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid())
            return QString();
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    if (t == QMetaType::QTime)
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    if (VarIsArray(v))
        return QString(); // an array has no text of its own
    return v.toString();
}

double VariantToFloat(const QVariant &v)
{
    if (!VarIsNumeric(v))
        return 0.0;
    return v.toDouble();
}

static int sign(double d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// A numeric text in the C locale (blanks around it allowed); false for anything else.
static bool textNumber(const QVariant &v, double *out)
{
    if (v.typeId() != QMetaType::QString)
        return false;
    const QString s = v.toString().trimmed();
    if (s.isEmpty())
        return false;
    bool ok = false;
    // The C locale reads "1.5" alike on every machine. The isfinite test refuses texts such as
    // "inf" and "nan", which the conversion itself accepts.
    const double d = QLocale::c().toDouble(s, &ok);
    if (ok && std::isfinite(d)) {
        *out = d;
        return true;
    }
    return false;
}

static int compareNumbers(const QVariant &a, const QVariant &b)
{
    // ULongLong is kept out of the exact path because its large values do not fit qint64; a pair
    // with one compares as doubles.
    const int ta = a.typeId(), tb = b.typeId();
    // Two integers compare exactly; doubles would lose the low digits of big values.
    if (isIntegralType(ta) && isIntegralType(tb) && ta != QMetaType::ULongLong && tb != QMetaType::ULongLong) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return sign(a.toDouble() - b.toDouble());
}

int VarCompareValue(const QVariant &a, const QVariant &b)
{
    const bool na = !a.isValid(), nb = !b.isValid();
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    const bool aa = VarIsArray(a), ab = VarIsArray(b);
    if (aa || ab) {
        // An array sorts after any single value that is not Null.
        if (aa != ab)
            return aa ? 1 : -1;
        const QVariantList la = a.toList(), lb = b.toList();
        // The first differing element decides; when the common part is equal the shorter list
        // comes first, so [1, 2] sorts before [1, 2, 3].
        const qsizetype n = qMin(la.size(), lb.size());
        for (qsizetype i = 0; i < n; ++i) {
            const int c = VarCompareValue(la.at(i), lb.at(i));
            if (c != 0)
                return c;
        }
        return la.size() == lb.size() ? 0 : (la.size() < lb.size() ? -1 : 1);
    }
    const bool numA = VarIsNumeric(a), numB = VarIsNumeric(b);
    if (numA && numB)
        return compareNumbers(a, b);
    double d = 0;
    // One side must really be a number: 10 equals the text " 10.0 ", but the texts "10" and "9"
    // reach the text compare below, where "10" comes first.
    if (numA && textNumber(b, &d))
        return sign(a.toDouble() - d);
    if (numB && textNumber(a, &d))
        return sign(d - b.toDouble());
    const int c = VarToStr(a).compare(VarToStr(b), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QVariant VarArrayOf(const QVariantList &items)
{
    return QVariant(items);
}
