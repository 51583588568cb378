// SPDX-License-Identifier: MIT
#include "Recordset.h"

#include "FilterExpr.h"
#include "RecordsetStore_p.h"
#include "TextFold_p.h"
#include "Variants.h"
#include "WallTime.h"

#include <QChar>
#include <QLocale>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

using namespace qzdata;

// ---------------------------------------------------------------------------------------------
// Values and conversions

namespace qzdata {

// Boolean and DateTime do not count as numeric although their cells are stored as whole numbers,
// so numbersAt turns such columns down. wholeNumberFields is narrower still and takes only Integer
// and BigInt.
bool isNumericType(FieldType t)
{
    return t == FieldType::Integer || t == FieldType::BigInt || t == FieldType::Decimal || t == FieldType::Double;
}

static const qint64 kMsPerDay = 86400000;

// Packs the wall-clock date and time into one number that sorts like the date-time itself: noon of
// a day is its Julian day times 86400000, plus 43200000. The zone of dt plays no part. Sorting,
// searching and hashing can therefore treat DateTime cells as plain 64-bit integers.
qint64 dateTimeKey(const QDateTime &dt)
{
    return dt.date().toJulianDay() * kMsPerDay + dt.time().msecsSinceStartOfDay();
}

QDateTime dateTimeFromKey(qint64 key)
{
    qint64 day = key / kMsPerDay;
    qint64 ms = key % kMsPerDay;
    // Division truncates toward zero, so a key before Julian day 0 leaves a negative remainder
    // that no QTime can hold. Key -1 gives day 0 and ms -1, which is carried to day -1 and ms
    // 86399999.
    if (ms < 0) {
        ms += kMsPerDay;
        --day;
    }
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// Returns an invalid QDateTime with *ok false for blank or unknown text. The fixed formats are
// tried first and the ISO parser last, so a text costs more the further down the list its form
// stands.
QDateTime parseDateTimeText(QStringView text, bool *ok)
{
    *ok = false;
    const QString s = text.trimmed().toString();
    if (s.isEmpty())
        return {};
    // A format has to match the whole text. "2024-03-05" therefore fails the six leading forms
    // with a time and is taken by "yyyy-MM-dd".
    static const char *const formats[] = {"yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                                          "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm", "yyyy-MM-dd HH:mm",
                                          "yyyy-MM-dd", "yyyyMMdd", "yyyy/M/d", "yyyy/M/d H:mm:ss"};
    for (const char *f : formats) {
        const QString fmt = QString::fromLatin1(f);
        // Formats without an hour go through QDate and get midnight added, so a plain date and the
        // same date written with 00:00:00 end up with the same key.
        if (fmt.contains(u'H')) {
            const QDateTime dt = QDateTime::fromString(s, fmt);
            if (dt.isValid()) {
                *ok = true;
                return dt;
            }
        } else {
            const QDate d = QDate::fromString(s, fmt);
            if (d.isValid()) {
                *ok = true;
                return QDateTime(d, QTime(0, 0));
            }
        }
    }
    // ISO texts with fractions of other lengths or a zone designator.
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (dt.isValid()) {
        *ok = true;
        // Rebuilt from date and time alone, which drops the zone without shifting the clock:
        // "2024-01-02T03:04:05Z" stays 03:04:05. dateTimeKey would ignore the zone too, so the
        // stored cell and the returned value agree.
        return QDateTime(dt.date(), dt.time());
    }
    return {};
}

// Rounds half away from zero at the given number of decimals. With scale 2, 1.005 * 100 is
// 100.49999999999999, prints with 15 digits as 100.5, rounds to 101 and returns 1.01. A scale
// outside 0 to 15, an infinity or a NaN comes back unchanged.
double roundToScale(double v, int scale)
{
    if (scale < 0 || scale > 15 || !std::isfinite(v))
        return v;
    const double f = std::pow(10.0, scale);
    const double scaled = v * f;
    // At this size neighbouring doubles are about 1 apart, so the scaled number has no fraction
    // left to round, and 15 printed digits would lose some of its whole digits.
    if (std::fabs(scaled) >= 9e15)
        return v;
    // The printed value decides the digit to round: 2.675 is stored as 2.67499.. but means 2.675.
    const double r = QLocale::c().toDouble(QString::number(scaled, 'g', 15));
    return std::round(r) / f;
}

// Takes whole numbers in any form the C locale reads: "12" by the integer parser, "12.0" and "1e3"
// by way of double. "12.5" fails the floor test. *out is written only on success.
static bool textToInt64(const QString &text, qint64 *out)
{
    const QString s = text.trimmed();
    bool ok = false;
    const qint64 v = QLocale::c().toLongLong(s, &ok);
    if (ok) {
        *out = v;
        return true;
    }
    const double d = QLocale::c().toDouble(s, &ok);
    // The bound lies just below the largest 64-bit value (about 9.223e18), because casting a
    // double beyond the target range is undefined.
    if (ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
        *out = qint64(d);
        return true;
    }
    return false;
}

// Accepts true, false, 1, 0 and -1, the words in any case. Other numbers are refused as text, so
// "2" fails here, while a numeric 2 is taken as true by convertToField.
static bool textToBool(const QString &text, bool *out)
{
    const QString s = text.trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1") || s == QLatin1String("-1")) {
        *out = true;
        return true;
    }
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0")) {
        *out = false;
        return true;
    }
    return false;
}

// The rule for what a column may store, shared by rows being added and by search keys. False means
// the value cannot be of the field's type. True with isNull set means Null. Integer, BigInt,
// DateTime and Boolean results are in i, Decimal and Double in f, text in s.
bool convertToField(const FieldDef &def, const QVariant &value, Converted *out)
{
    *out = Converted();
    if (!value.isValid())
        return true;
    const int t = value.typeId();
    const bool isText = t == QMetaType::QString;
    // An empty text is Null for every type but text: the wire writes no attribute for Null, but
    // other writers leave the attribute empty.
    if (isText && def.type != FieldType::String && value.toString().trimmed().isEmpty())
        return true;
    // Set before the value has been checked, so after a false return *out holds neither a value
    // nor a proper Null and must not be used.
    out->isNull = false;
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::BigInt: {
        qint64 v = 0;
        if (t == QMetaType::Bool) {
            v = value.toBool() ? 1 : 0;
        } else if (VarIsNumeric(value)) {
            const double d = value.toDouble();
            if (t == QMetaType::Double || t == QMetaType::Float) {
                // A fraction is refused rather than cut off: 3.0 becomes 3 and 3.5 fails. The
                // range test comes before the cast, which would be undefined for larger doubles.
                if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.2e18)
                    return false;
                v = qint64(d);
            } else {
                // Integer variants are read as 64 bits and not through d, since a double cannot
                // hold every whole number above 2^53.
                v = value.toLongLong();
            }
        } else if (isText) {
            if (!textToInt64(value.toString(), &v))
                return false;
        } else {
            return false;
        }
        // appendRow later narrows this value to qint32 without another test, so a number that does
        // not fit must be stopped here. 2147483648 fails for Integer and passes for BigInt.
        if (def.type == FieldType::Integer
            && (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()))
            return false;
        out->i = v;
        return true;
    }
    case FieldType::Decimal:
    case FieldType::Double: {
        double d = 0;
        if (t == QMetaType::Bool) {
            d = value.toBool() ? 1 : 0;
        } else if (VarIsNumeric(value)) {
            d = value.toDouble();
        } else if (isText) {
            bool ok = false;
            d = QLocale::c().toDouble(value.toString().trimmed(), &ok);
            if (!ok)
                return false;
        } else {
            return false;
        }
        if (!std::isfinite(d))
            return false;
        // Decimals are rounded when stored and also when used as a key, so a search for 1.005 in a
        // scale 2 column looks for 1.01, the number such a cell would hold.
        out->f = def.type == FieldType::Decimal ? roundToScale(d, def.scale) : d;
        return true;
    }
    case FieldType::String:
        out->s = isText ? value.toString() : VarToStr(value);
        return true;
    case FieldType::DateTime: {
        QDateTime dt;
        if (t == QMetaType::QDateTime) {
            dt = value.toDateTime();
        } else if (t == QMetaType::QDate) {
            dt = QDateTime(value.toDate(), QTime(0, 0));
        } else if (t == QMetaType::Double || t == QMetaType::Float) {
            // OLE date: days since 1899-12-30, the fraction the time of day.
            const double d = value.toDouble();
            if (!std::isfinite(d) || std::fabs(d) > 3e6)
                return false;
            const double day = std::floor(d);
            // 2.5 gives day 2 and 43200000 ms, which is 1900-01-01 12:00. A fraction that rounds
            // up to a full 86400000 ms is added to the key as a number, so it rolls over to
            // midnight of the next day instead of making an invalid time.
            const qint64 ms = qint64(std::llround((d - day) * kMsPerDay));
            dt = dateTimeFromKey((QDate(1899, 12, 30).toJulianDay() + qint64(day)) * kMsPerDay + ms);
        } else if (isText) {
            bool ok = false;
            dt = parseDateTimeText(value.toString(), &ok);
            if (!ok)
                return false;
        } else {
            return false;
        }
        // A variant that holds an invalid date is an error, not a Null. Only an invalid variant or
        // a blank text gives Null for this type.
        if (!dt.isValid())
            return false;
        out->i = dateTimeKey(dt);
        return true;
    }
    case FieldType::Boolean: {
        bool b = false;
        if (t == QMetaType::Bool)
            b = value.toBool();
        else if (VarIsNumeric(value))
            b = value.toDouble() != 0;
        else if (!isText || !textToBool(value.toString(), &b))
            return false;
        out->i = b ? 1 : 0;
        return true;
    }
    }
    return false;
}

template<typename V>
static size_t bytesOf(const V &v)
{
    return v.capacity() * sizeof(*v.data());
}

// Counts capacity and not size, so reserved but unused room is included; that is the part
// Recordset::squeeze can bring down.
size_t Store::byteSize() const
{
    size_t n = sizeof(Store) + bytesOf(dead);
    for (const Column &c : cols)
        n += sizeof(Column) + bytesOf(c.i32) + bytesOf(c.i64) + bytesOf(c.f64) + bytesOf(c.u8) + bytesOf(c.offsets)
             + bytesOf(c.chars) + bytesOf(c.nulls);
    return n;
}

} // namespace qzdata

static QString typeName(FieldType t)
{
    switch (t) {
    case FieldType::Integer: return QStringLiteral("整数");
    case FieldType::BigInt: return QStringLiteral("长整数");
    case FieldType::Decimal: return QStringLiteral("数值");
    case FieldType::Double: return QStringLiteral("浮点数");
    case FieldType::String: return QStringLiteral("文本");
    case FieldType::DateTime: return QStringLiteral("日期时间");
    case FieldType::Boolean: return QStringLiteral("逻辑值");
    }
    return QString();
}

// Reads a cell by stored row number, not by visible position, so callers map through visible
// first. Null comes back as an invalid QVariant, and a text is copied out of the column.
static QVariant cellValue(const Column &c, int row)
{
    if (c.isNull(row))
        return QVariant();
    switch (c.def.type) {
    case FieldType::Integer: return QVariant(int(c.i32[size_t(row)]));
    case FieldType::BigInt: return QVariant(qlonglong(c.i64[size_t(row)]));
    case FieldType::Decimal:
    case FieldType::Double: return QVariant(c.f64[size_t(row)]);
    case FieldType::String: return QVariant(c.text(row).toString());
    case FieldType::DateTime: return QVariant(dateTimeFromKey(c.i64[size_t(row)]));
    case FieldType::Boolean: return QVariant(c.u8[size_t(row)] != 0);
    }
    return QVariant();
}

// ---------------------------------------------------------------------------------------------
// Private

namespace {
struct SortKey {
    int field;
    bool desc;
};

// Sorting works on one record per row holding, for each of the first two sort keys, a word
// whose order is that key's order (Null first, texts folded, DESC inverted), so that nearly
// every compare is two integer compares on the record in hand. A key whose equal words may
// hide different values (a text longer than a word holds) marks the row; such ties go to the
// full compare of the rows.
struct SortRecord {
    quint64 w0 = 0, w1 = 0;
    int row = 0;
    quint32 inexact = 0; // bit k: word k does not hold the whole value
};

class SortWord {
public:
    SortWord(const Column &c, bool desc) : m_c(c), m_desc(desc), m_fold(foldPages())
    {
        // The units of all texts are OR-ed together, so the result is below 0x80 only if no unit
        // reaches 0x80. Texts of deleted rows count as well. One wider character merely switches
        // the column to the four-unit form.
        if (c.def.type == FieldType::String) {
            // A column of ASCII texts packs nine characters in a word, any other four.
            char16_t any = 0;
            for (const char16_t u : c.chars)
                any |= u;
            m_ascii = any < 0x80;
        }
    }

    quint64 operator()(int row, bool *exact) const
    {
        const quint64 w = word(row, exact);
        // Inverting reverses the order of the words and keeps equal words equal. Null's 0 becomes
        // all ones, so Null comes first in ascending and last in descending order, as in
        // compareRows.
        return m_desc ? ~w : w;
    }

private:
    quint64 word(int row, bool *exact) const
    {
        if (m_c.isNull(row))
            return 0;
        const size_t r = size_t(row);
        switch (m_c.def.type) {
        // Shifts the range to start at 1: the smallest qint32 becomes 1, which leaves 0 to Null.
        // The sum is done in 64 bits, where it cannot overflow.
        case FieldType::Integer: return quint64(qint64(m_c.i32[r]) - qint64(std::numeric_limits<qint32>::min()) + 1);
        case FieldType::Boolean: return quint64(m_c.u8[r]) + 1;
        case FieldType::BigInt:
        case FieldType::DateTime: {
            // Flipping the sign bit makes signed order equal to unsigned order: -1 becomes
            // 0x7FFF..., 0 becomes 0x8000.... The 64-bit range leaves no word spare for Null,
            // hence the special case for 0.
            const quint64 w = quint64(m_c.i64[r]) ^ (quint64(1) << 63);
            if (w == 0)
                *exact = false; // the smallest value shares Null's word
            return w;
        }
        case FieldType::Decimal:
        case FieldType::Double: {
            double v = m_c.f64[r];
            if (v != v) {
                *exact = false;
                return 0;
            }
            if (v == 0)
                v = 0; // -0 and 0 compare equal
            quint64 b;
            std::memcpy(&b, &v, sizeof b);
            // Positive doubles already sort by their bits and get the top bit set to stand above
            // the negatives. Negative ones are inverted whole, so that a larger magnitude gives a
            // smaller word: -2 sorts below -1.
            return (b >> 63) ? ~b : (b | (quint64(1) << 63));
        }
        case FieldType::String: return textWord(m_c.text(row), exact);
        }
        return 0;
    }

    // The order of QStringView::compare with Qt::CaseInsensitive: units folded one by one, a
    // low surrogate after a high one compared as the whole code point (above every unit).
    quint64 textWord(QStringView t, bool *exact) const
    {
        // The top bit is set for every text, so even an empty text sorts above Null's word 0.
        quint64 w = quint64(1) << 63;
        const qsizetype n = t.size();
        if (m_ascii) {
            const qsizetype k = qMin<qsizetype>(n, 9);
            for (qsizetype i = 0; i < k; ++i) {
                char16_t u = t[i].unicode();
                if (unsigned(u - u'A') < 26u)
                    u += 32;
                // A missing character also leaves zero bits, so "a" and "a" followed by U+0000
                // share a word. Marking it inexact sends the tie to the full compare.
                if (u == 0)
                    *exact = false;
                // Seven bits a character from bit 62 down: the first is shifted by 56, the ninth
                // by 0. Together with the top bit, nine characters fill the 64 bits exactly.
                w |= quint64(u) << (56 - 7 * i);
            }
            if (n > 9)
                *exact = false;
            return w;
        }
        const qsizetype k = qMin<qsizetype>(n, 4);
        for (qsizetype i = 0; i < k; ++i) {
            const char16_t u = t[i].unicode();
            char16_t e;
            if (isSurrogateUnit(u)) {
                e = u;
                if (QChar::isLowSurrogate(u) && i > 0 && QChar::isHighSurrogate(t[i - 1].unicode()))
                    e = 0xFFFF;
            } else {
                e = foldUnit(m_fold, u);
            }
            static const int shifts[] = {47, 31, 15};
            // Three units of 16 bits take bits 62 to 15. For the fourth only 15 bits remain, so
            // its lowest bit is dropped.
            w |= i < 3 ? quint64(e) << shifts[i] : quint64(e) >> 1;
            if (e == 0)
                *exact = false;
            if (e == 0xFFFF) {
                // U+FFFF and a code point above it share the unit: what follows must not count.
                *exact = false;
                break;
            }
        }
        // From four units on the word is incomplete: the fourth has lost its lowest bit and later
        // ones are absent. Three units or fewer fit whole.
        if (n > 3)
            *exact = false;
        return w;
    }

    const Column &m_c;
    bool m_desc;
    const FoldPages &m_fold;
    bool m_ascii = false;
};
} // namespace

// One view of a Store that several recordsets may share. visible holds stored row numbers, and cur
// is an index into visible, not a stored row. Whatever changes visible has to clear posValid and
// keep cur within -1 to count().
struct Recordset::Private {
    std::shared_ptr<Store> store;
    std::vector<int> visible; // stored rows shown, in order
    quint64 gen = 0;          // store generation `visible` reflects
    int cur = 0;              // index in visible; -1 before the first, size() after the last
    QString filterText;
    std::shared_ptr<const FilterExpr> filterExpr;
    QString sortText;
    QVector<SortKey> sortKeys;
    std::function<void()> listener;
    std::vector<int> posOfRow; // stored row -> visible index; built on demand
    bool posValid = false;

    int count() const { return int(visible.size()); }
    bool hasCurrent() const { return cur >= 0 && cur < count(); }

    // Drops rows deleted through another recordset over the same store.
    void sync()
    {
        // Deletions raise the store's generation, so equal numbers mean no row has gone since
        // visible was last brought up to date. Appends do not raise it: a row added through
        // another recordset shows up here at the next rebuild.
        if (gen == store->generation)
            return;
        const int oldCur = cur;
        const bool hadCurrent = hasCurrent();
        int newCur = 0, kept = 0;
        const int n = count();
        // The new index of the current row is the number of surviving rows before it. With rows
        // {2, 5, 7, 9}, cur on 7, and 5 and 7 deleted, one survives before it, so cur becomes 1
        // and stands on 9, the next row left.
        if (oldCur >= 0 && oldCur < n) {
            for (int i = 0; i < oldCur; ++i)
                kept += !store->isDead(visible[size_t(i)]);
            newCur = kept;
            kept = 0;
        }
        // Without a branch on which rows are gone: many of them may be, in no order.
        int *v = visible.data();
        const quint8 *dead = store->dead.data();
        for (int i = 0; i < n; ++i) {
            // Each row is written to the next free place, but kept moves on only for a live one,
            // so a dead row is overwritten by its successor. kept never passes i, so no unread
            // entry is lost.
            const int r = v[i];
            v[kept] = r;
            kept += !dead[r];
        }
        if (oldCur >= count())
            newCur = kept;
        visible.resize(size_t(kept));
        // Before the first stays before the first, and past the end stays past the end. A cursor
        // whose row and everything after it are gone falls back to the last remaining row, or to 0
        // when none is left.
        if (oldCur < 0)
            cur = -1;
        else if (hadCurrent && newCur >= kept)
            cur = kept > 0 ? kept - 1 : 0;
        else
            cur = newCur;
        gen = store->generation;
        posValid = false;
    }

    const Column &column(int field) const
    {
        if (field < 0 || field >= int(store->cols.size()))
            throw RecordsetError(QStringLiteral("字段序号%1超出范围").arg(field));
        return store->cols[size_t(field)];
    }

    // Raises for an unknown name, where Recordset::fieldIndex returns -1. Names match without
    // regard to case or outer blanks, in the way create builds the keys of byName.
    int fieldOf(const QString &name) const
    {
        const int i = store->byName.value(name.trimmed().toLower(), -1);
        if (i < 0)
            throw RecordsetError(QStringLiteral("没有字段“%1”").arg(name));
        return i;
    }

    // Takes stored row numbers. It gives the exact order that the words of SortWord shorten, so
    // the two must agree on Null, case and DESC; otherwise rows settled by word and rows settled
    // here would contradict each other.
    int compareRows(int a, int b) const
    {
        for (const SortKey &k : sortKeys) {
            const Column &c = store->cols[size_t(k.field)];
            const bool na = c.isNull(a), nb = c.isNull(b);
            int r = 0;
            if (na || nb) {
                r = na == nb ? 0 : (na ? -1 : 1); // Null first
            } else {
                switch (c.def.type) {
                case FieldType::Integer: {
                    const qint32 x = c.i32[size_t(a)], y = c.i32[size_t(b)];
                    r = x < y ? -1 : (x > y ? 1 : 0);
                    break;
                }
                case FieldType::BigInt:
                case FieldType::DateTime: {
                    const qint64 x = c.i64[size_t(a)], y = c.i64[size_t(b)];
                    r = x < y ? -1 : (x > y ? 1 : 0);
                    break;
                }
                case FieldType::Decimal:
                case FieldType::Double: {
                    const double x = c.f64[size_t(a)], y = c.f64[size_t(b)];
                    r = x < y ? -1 : (x > y ? 1 : 0);
                    break;
                }
                case FieldType::Boolean: r = int(c.u8[size_t(a)]) - int(c.u8[size_t(b)]); break;
                case FieldType::String: {
                    const QStringView x = c.text(a), y = c.text(b);
                    r = x.compare(y, Qt::CaseInsensitive); // ties go to the next key, then store order
                    break;
                }
                }
            }
            if (r != 0)
                return k.desc ? -r : r;
        }
        return 0;
    }

    // Stable sort of the visible rows by the sort keys.
    void sortVisible()
    {
        const size_t n = visible.size();
        if (n < 2 || sortKeys.isEmpty())
            return;
        // Keys beyond the second have no word. more records that they exist, so that rows equal in
        // both words are still sent to compareRows for the rest.
        const int words = qMin(2, int(sortKeys.size()));
        const bool more = sortKeys.size() > words;
        std::vector<SortRecord> recs(n);
        for (int k = 0; k < words; ++k) {
            const SortWord word(store->cols[size_t(sortKeys.at(k).field)], sortKeys.at(k).desc);
            // Filled one key at a time, so a pass reads a single column. Bit k of inexact is set
            // when word k alone cannot prove two values equal.
            for (size_t i = 0; i < n; ++i) {
                SortRecord &rec = recs[i];
                rec.row = visible[i];
                bool exact = true;
                (k == 0 ? rec.w0 : rec.w1) = word(rec.row, &exact);
                if (!exact)
                    rec.inexact |= 1u << k;
            }
        }
        if (words == 1) {
            std::stable_sort(recs.begin(), recs.end(), [this, more](const SortRecord &a, const SortRecord &b) {
                if (a.w0 != b.w0)
                    return a.w0 < b.w0;
                // Equal words mean equal rows only if there is no further key and both words are
                // exact. Returning false then leaves the rows in their present order, which
                // stable_sort preserves.
                if (!more && !((a.inexact | b.inexact) & 1u))
                    return false;
                return compareRows(a.row, b.row) < 0;
            });
        } else {
            std::stable_sort(recs.begin(), recs.end(), [this, more](const SortRecord &a, const SortRecord &b) {
                if (a.w0 != b.w0)
                    return a.w0 < b.w0;
                const quint32 inexact = a.inexact | b.inexact;
                // The second word must not decide while the first key is still open. "abcdefghij"
                // and "abcdefghik" share their first nine characters, so their order has to come
                // from the first key through compareRows.
                if (inexact & 1u)
                    return compareRows(a.row, b.row) < 0;
                if (a.w1 != b.w1)
                    return a.w1 < b.w1;
                if (!more && !(inexact & 2u))
                    return false;
                return compareRows(a.row, b.row) < 0;
            });
        }
        for (size_t i = 0; i < n; ++i)
            visible[i] = recs[i].row;
    }

    // Recomputes the visible rows from filter and sort. keepCurrent: stay on the same stored row
    // when it is still shown, else go to the first row.
    void rebuild(bool keepCurrent)
    {
        // The stored row is noted before visible is cleared, because cur means nothing once the
        // list is built anew.
        const int curRow = keepCurrent && hasCurrent() ? visible[size_t(cur)] : -1;
        gen = store->generation;
        visible.clear();
        visible.reserve(size_t(store->rows - store->deadCount));
        if (filterExpr) {
            // The whole filter over all rows at once, column by column.
            const int n = store->rows;
            std::vector<quint8> holds(static_cast<size_t>(n)), live;
            // live is handed over only when there are deleted rows. Without any, a null pointer
            // spares filling and reading a second array.
            if (store->deadCount > 0) {
                live.resize(size_t(n));
                for (int r = 0; r < n; ++r)
                    live[size_t(r)] = quint8(!store->dead[size_t(r)]);
            }
            filterExpr->evalRows(*store, n, holds.data(), live.empty() ? nullptr : live.data());
            const quint8 *h = holds.data();
            for (int r = 0; r < n; ++r) {
                // Eight result bytes are read as one number. If it is zero, none of the eight rows
                // holds: r += 7 here and ++r in the loop skip them together. The bound r + 8 <= n
                // keeps the read inside the array, and the last few rows are tested singly.
                if (r + 8 <= n) { // eight rows that fail at once
                    quint64 w;
                    std::memcpy(&w, h + r, sizeof w);
                    if (w == 0) {
                        r += 7;
                        continue;
                    }
                }
                if (h[r] && !store->isDead(r))
                    visible.push_back(r);
            }
        } else if (store->deadCount == 0) {
            visible.resize(size_t(store->rows));
            std::iota(visible.begin(), visible.end(), 0);
        } else {
            // The list is sized for all stored rows and cut afterwards, so that every row can be
            // written first and kept or overwritten next, without a branch on whether it is
            // deleted.
            visible.resize(size_t(store->rows));
            int kept = 0;
            for (int r = 0; r < store->rows; ++r) {
                visible[size_t(kept)] = r;
                kept += !store->isDead(r);
            }
            visible.resize(size_t(kept));
        }
        // Rows are in store order at this point, and the sort is stable, so rows with equal keys
        // end in store order whatever the previous sort was.
        sortVisible();
        posValid = false;
        cur = 0;
        if (curRow >= 0) {
            // If the former row was filtered out or deleted, cur keeps the 0 set above. The search
            // is linear, since visible is ordered by the sort and not by row number.
            const auto it = std::find(visible.begin(), visible.end(), curRow);
            if (it != visible.end())
                cur = int(it - visible.begin());
        }
    }

    void buildPositions()
    {
        // The size is tested too, because another recordset over the same store may have appended
        // rows without touching this posValid. Rows that are not shown keep -1.
        if (posValid && posOfRow.size() == size_t(store->rows))
            return;
        posOfRow.assign(size_t(store->rows), -1);
        for (int i = 0; i < count(); ++i)
            posOfRow[size_t(visible[size_t(i)])] = i;
        posValid = true;
    }

    // The recordset that made the change hears of it last, after the other views over the store.
    // With a null argument every view that has a listener is called once in the loop.
    void notifyAll(Private *except)
    {
        const std::vector<void *> views = store->views;
        for (void *v : views) {
            Private *p = static_cast<Private *>(v);
            if (p != except && p->listener)
                p->listener();
        }
        if (except && except->listener)
            except->listener();
    }
};

// ---------------------------------------------------------------------------------------------
// Recordset

Recordset::Recordset() : d(std::make_unique<Private>()) {}

Recordset::~Recordset()
{
    // The store keeps raw pointers to its views. This one must be taken out before Private is
    // freed, or a later notifyAll over the shared store would follow a dangling pointer.
    if (d && d->store) {
        auto &v = d->store->views;
        v.erase(std::remove(v.begin(), v.end(), static_cast<void *>(d.get())), v.end());
    }
}

RecordsetPtr Recordset::create(const QVector<FieldDef> &fields)
{
    RecordsetPtr rs(new Recordset());
    auto store = std::make_shared<Store>();
    store->fields = fields;
    store->cols.resize(size_t(fields.size()));
    for (int i = 0; i < fields.size(); ++i) {
        store->cols[size_t(i)].def = fields.at(i);
        // Texts lie end to end, row r running from offsets[r] to offsets[r + 1]. The leading 0
        // gives the first row its start, so n rows need n + 1 offsets.
        if (fields.at(i).type == FieldType::String)
            store->cols[size_t(i)].offsets.push_back(0);
        const QString key = fields.at(i).name.trimmed().toLower();
        if (!store->byName.contains(key)) // the first of two equal names wins
            store->byName.insert(key, i);
    }
    rs->d->store = store;
    store->views.push_back(rs->d.get());
    return rs;
}

void Recordset::reserve(int rows)
{
    Store &s = *d->store;
    s.dead.reserve(size_t(rows));
    for (Column &c : s.cols) {
        // One bit a row in 64-bit words, rounded up: 65 rows need 2 words. No room is reserved for
        // the characters of texts, since the number of rows says nothing about their length.
        c.nulls.reserve(size_t(rows + 63) / 64);
        switch (c.def.type) {
        case FieldType::Integer: c.i32.reserve(size_t(rows)); break;
        case FieldType::BigInt:
        case FieldType::DateTime: c.i64.reserve(size_t(rows)); break;
        case FieldType::Decimal:
        case FieldType::Double: c.f64.reserve(size_t(rows)); break;
        case FieldType::Boolean: c.u8.reserve(size_t(rows)); break;
        case FieldType::String: c.offsets.reserve(size_t(rows) + 1); break;
        }
    }
    d->visible.reserve(size_t(rows));
}

// Adds one row from values in field order. Too many values raise an error, and missing ones at the
// end become Null. No listener is called from here.
void Recordset::appendRow(const QVector<QVariant> &values)
{
    Store &s = *d->store;
    if (values.size() > int(s.cols.size()))
        throw RecordsetError(QStringLiteral("行的值有%1个，多于字段数%2").arg(values.size()).arg(s.cols.size()));
    // Convert everything first so that a bad value leaves the rows as they were.
    QVector<Converted> conv(int(s.cols.size()));
    for (int i = 0; i < int(s.cols.size()); ++i) {
        const QVariant v = i < values.size() ? values.at(i) : QVariant();
        if (!convertToField(s.cols[size_t(i)].def, v, &conv[i]))
            throw RecordsetError(QStringLiteral("字段“%1”的值“%2”不是有效的%3")
                                     .arg(s.cols[size_t(i)].def.name, VarToStr(v), typeName(s.cols[size_t(i)].def.type)));
    }
    const int row = s.rows;
    for (int i = 0; i < int(s.cols.size()); ++i) {
        Column &c = s.cols[size_t(i)];
        const Converted &v = conv.at(i);
        // Each Null word covers 64 rows, so rows 0, 64, 128 and so on start a new one. Bits begin
        // clear and are set only for Null. Row 70 is bit 6 of word 1.
        if ((row & 63) == 0)
            c.nulls.push_back(0);
        if (v.isNull)
            c.nulls[size_t(row) >> 6] |= quint64(1) << (row & 63);
        // A Null cell also gets an entry in its array, because arrays are addressed by row number
        // and must all grow by one. The Null bit alone tells it from a real value.
        switch (c.def.type) {
        case FieldType::Integer: c.i32.push_back(qint32(v.i)); break;
        case FieldType::BigInt:
        case FieldType::DateTime: c.i64.push_back(v.i); break;
        case FieldType::Decimal:
        case FieldType::Double: c.f64.push_back(v.f); break;
        case FieldType::Boolean: c.u8.push_back(quint8(v.i)); break;
        case FieldType::String: {
            const char16_t *p = reinterpret_cast<const char16_t *>(v.s.utf16());
            c.chars.append(p, p + v.s.size());
            c.offsets.push_back(quint32(c.chars.size()));
            break;
        }
        }
    }
    s.dead.push_back(0);
    ++s.rows;
    // A recordset being built shows its rows in store order, unless it is filtered or sorted.
    if (d->filterExpr || !d->sortKeys.isEmpty()) {
        // The new row may be filtered out or belong in the middle, so the list is worked out
        // again. That costs a full pass for each append; filling first and then setting filter or
        // sort costs one.
        d->rebuild(true);
    } else {
        // Deletions made elsewhere are dropped before the new row goes on the end. If the cursor
        // stood past the last row, or the set was empty, its index now names the appended row.
        d->sync();
        d->visible.push_back(row);
        d->posValid = false;
    }
}

// A vector shrinks by a copy: a spare of a few items (a reservation for the rows expected, a
// little above the rows that came) is kept rather than copied away.
template <class V>
static void shrinkSpare(V &v)
{
    // The spare room tolerated is 64 items plus a 64th of the size: 6400 items may keep up to 164
    // unused places before the vector is copied into a smaller one.
    if (v.capacity() - v.size() > v.size() / 64 + 64)
        v.shrink_to_fit();
}

void Recordset::squeeze()
{
    Store &s = *d->store;
    shrinkSpare(s.dead);
    for (Column &c : s.cols) {
        shrinkSpare(c.i32);
        shrinkSpare(c.i64);
        shrinkSpare(c.f64);
        shrinkSpare(c.u8);
        shrinkSpare(c.offsets);
        c.chars.shrink_to_fit(); // realloc: shrinks in place
        shrinkSpare(c.nulls);
    }
    shrinkSpare(d->visible);
}

// The store is counted in full for each recordset that shares it, so adding up the figures of a
// recordset and its clone counts the common columns twice.
size_t Recordset::memoryUsage() const
{
    return d->store->byteSize() + d->visible.capacity() * sizeof(int) + d->posOfRow.capacity() * sizeof(int);
}

int Recordset::fieldCount() const
{
    return int(d->store->fields.size());
}

const FieldDef &Recordset::field(int index) const
{
    if (index < 0 || index >= d->store->fields.size())
        throw RecordsetError(QStringLiteral("字段序号%1超出范围").arg(index));
    return d->store->fields.at(index);
}

int Recordset::fieldIndex(const QString &name) const
{
    return d->store->byName.value(name.trimmed().toLower(), -1);
}

QStringList Recordset::fieldNames() const
{
    QStringList names;
    for (const FieldDef &f : d->store->fields)
        names << f.name;
    return names;
}

// The clone shares the stored rows and has its own cursor, filter and sort, which start out empty
// and are not taken from this one. A row deleted through either disappears from both, while moving
// one leaves the other where it is.
RecordsetPtr Recordset::clone() const
{
    RecordsetPtr rs(new Recordset());
    rs->d->store = d->store;
    d->store->views.push_back(rs->d.get());
    rs->d->rebuild(false);
    return rs;
}

int Recordset::recordCount() const
{
    d->sync();
    return d->count();
}

// An empty recordset is at both ends at once, so bof and eof are both true although cur is 0. With
// rows, only a cursor at -1 counts as before the first.
bool Recordset::bof() const
{
    d->sync();
    return d->count() == 0 || d->cur < 0;
}

bool Recordset::eof() const
{
    d->sync();
    return d->count() == 0 || d->cur >= d->count();
}

// Positions count from 1 here, and 0 means no current row. valueAt, bookmarkAt and deleteRows
// count from 0.
int Recordset::absolutePosition() const
{
    d->sync();
    return d->hasCurrent() ? d->cur + 1 : 0;
}

void Recordset::setAbsolutePosition(int position)
{
    d->sync();
    if (position < 1 || position > d->count())
        throw RecordsetError(QStringLiteral("记录位置%1超出范围（共%2条记录）").arg(position).arg(d->count()));
    d->cur = position - 1;
}

void Recordset::moveFirst()
{
    d->sync();
    d->cur = 0;
}

void Recordset::moveLast()
{
    d->sync();
    d->cur = d->count() > 0 ? d->count() - 1 : 0;
}

void Recordset::moveNext()
{
    d->sync();
    // Stops at count(), the place past the last row, so repeated calls cannot run further. From
    // before the first, -1, it moves to row 0.
    if (d->cur < d->count())
        ++d->cur;
}

void Recordset::movePrevious()
{
    d->sync();
    if (d->cur >= 0)
        --d->cur;
    // With no rows the cursor rests at 0 and not at -1, so that the first row appended later
    // becomes the current one.
    if (d->count() == 0)
        d->cur = 0;
}

QVariant Recordset::value(int field) const
{
    d->sync();
    // The field is checked before the cursor, so a wrong index raises even when there is no
    // current row. A valid field without a current row gives an invalid QVariant, which looks the
    // same as a Null.
    const Column &c = d->column(field);
    if (!d->hasCurrent())
        return QVariant();
    return cellValue(c, d->visible[size_t(d->cur)]);
}

QVariant Recordset::value(const QString &name) const
{
    return value(d->fieldOf(name));
}

// Reads any visible row without moving the cursor. A row outside the range raises an error,
// whereas isNullAt answers true for it.
QVariant Recordset::valueAt(int row, int field) const
{
    d->sync();
    const Column &c = d->column(field);
    if (row < 0 || row >= d->count())
        throw RecordsetError(QStringLiteral("记录位置%1超出范围（共%2条记录）").arg(row + 1).arg(d->count()));
    return cellValue(c, d->visible[size_t(row)]);
}

bool Recordset::isNullAt(int row, int field) const
{
    d->sync();
    const Column &c = d->column(field);
    if (row < 0 || row >= d->count())
        return true;
    return c.isNull(d->visible[size_t(row)]);
}

Recordset::Bookmark Recordset::bookmark() const
{
    d->sync();
    // A bookmark is the stored row number. Deleting marks a row and does not move others, and
    // sorting or filtering rearranges only visible, so the number keeps naming the same row. -1
    // stands for no current row.
    return d->hasCurrent() ? d->visible[size_t(d->cur)] : -1;
}

Recordset::Bookmark Recordset::bookmarkAt(int row) const
{
    d->sync();
    if (row < 0 || row >= d->count())
        return -1;
    return d->visible[size_t(row)];
}

// Gives the present visible position of a bookmark, or -1 if the row is deleted, filtered out or
// the number is out of range. The first call after a change builds a table over all stored rows,
// and further calls are a single lookup.
int Recordset::rowOfBookmark(Bookmark b) const
{
    d->sync();
    if (b < 0 || b >= d->store->rows || d->store->isDead(b))
        return -1;
    d->buildPositions();
    return d->posOfRow[size_t(b)];
}

bool Recordset::gotoBookmark(Bookmark b)
{
    const int row = rowOfBookmark(b);
    if (row < 0)
        return false;
    d->cur = row;
    return true;
}

void Recordset::deleteCurrent()
{
    d->sync();
    if (!d->hasCurrent())
        throw RecordsetError(QStringLiteral("没有当前记录，无法删除"));
    Store &s = *d->store;
    const int row = d->visible[size_t(d->cur)];
    // The cells stay in the columns and only the mark changes. Raising the generation is what
    // makes other recordsets over the store drop the row at their next sync.
    s.dead[size_t(row)] = 1;
    ++s.deadCount;
    ++s.generation;
    d->visible.erase(d->visible.begin() + d->cur);
    // This view has just removed the row itself, so it takes over the new generation. Otherwise
    // the next sync would walk the whole list and find nothing to drop.
    d->gen = s.generation;
    d->posValid = false;
    // After the erase the same index already names the following row. Only when the last row was
    // deleted must cur step back, to the new last row or to 0.
    if (d->cur >= d->count())
        d->cur = d->count() > 0 ? d->count() - 1 : 0;
    d->notifyAll(d.get());
}

// Takes visible positions from 0, in any order and with repeats. They are all checked before the
// first row is marked, so a position out of range raises and deletes nothing.
void Recordset::deleteRows(const QVector<int> &visibleRows)
{
    d->sync();
    if (visibleRows.isEmpty())
        return;
    const unsigned n = unsigned(d->count());
    // The cast turns a negative position into a very large number, -1 into 4294967295, so one
    // compare catches both ends of the range.
    for (int r : visibleRows)
        if (unsigned(r) >= n)
            throw RecordsetError(QStringLiteral("记录位置%1超出范围（共%2条记录）").arg(r + 1).arg(d->count()));
    Store &s = *d->store;
    // No branch on whether a row was gone already: a find removes most rows in no order.
    const int *visible = d->visible.data();
    quint8 *dead = s.dead.data();
    int added = 0;
    for (int r : visibleRows) {
        quint8 &mark = dead[size_t(visible[size_t(r)])];
        // mark is 0 for a live row and 1 for one already marked, so a position given twice adds 1
        // and then 0. deadCount thus stays exact, and rebuild relies on it for its sizes.
        added += 1 - mark;
        mark = 1;
    }
    s.deadCount += added;
    ++s.generation;
    // Since the generation has moved on, sync removes the marked rows and places the cursor.
    // Positions are read through the old visible list, so this must not run before the marking
    // loop is done.
    d->sync(); // one linear pass over the visible rows
    d->notifyAll(d.get());
}

QString Recordset::filter() const
{
    return d->filterText;
}

void Recordset::setFilter(const QString &filter)
{
    d->sync();
    // Parse first: a malformed text raises and leaves the old filter in place.
    std::shared_ptr<const FilterExpr> expr = parseFilter(filter, *d->store);
    // A text without any condition yields no expression, and then the kept text is empty as well,
    // so filter() reports a text only while a filter is active. The rebuild goes to the first row,
    // unlike that of setSort.
    d->filterExpr = std::move(expr);
    d->filterText = d->filterExpr ? filter : QString();
    d->rebuild(false);
    if (d->listener)
        d->listener();
}

QString Recordset::sort() const
{
    return d->sortText;
}

// Reads "Name DESC, [Order Date]" into keys in order of weight. Keys are gathered in a local list
// first, so an unknown field or a wrong word raises and the former sort stays. An empty text
// removes the sort and brings back store order.
void Recordset::setSort(const QString &sort)
{
    d->sync();
    QVector<SortKey> keys;
    const QStringList parts = sort.split(u',', Qt::SkipEmptyParts);
    for (const QString &rawPart : parts) {
        QString part = rawPart.trimmed();
        if (part.isEmpty())
            continue;
        bool desc = false;
        const QStringList words = part.split(u' ', Qt::SkipEmptyParts);
        QString name = part;
        // The last of several words may be ASC or DESC. A single word is taken as a field name,
        // even if it reads DESC. Two or more words without a direction are accepted only when the
        // part starts with a bracket, as in [Order Date].
        if (words.size() >= 2) {
            const QString last = words.last();
            if (last.compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0) {
                desc = true;
                name = words.mid(0, words.size() - 1).join(u' ');
            } else if (last.compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0) {
                name = words.mid(0, words.size() - 1).join(u' ');
            } else if (!part.startsWith(u'[')) {
                throw RecordsetError(QStringLiteral("排序条件有误：“%1”应为“字段名 ASC”或“字段名 DESC”").arg(part));
            }
        }
        name = name.trimmed();
        if (name.startsWith(u'[') && name.endsWith(u']'))
            name = name.mid(1, name.size() - 2);
        const int f = d->store->byName.value(name.trimmed().toLower(), -1);
        if (f < 0)
            throw RecordsetError(QStringLiteral("排序条件有误：没有字段“%1”").arg(name));
        keys.push_back({f, desc});
    }
    d->sortKeys = keys;
    d->sortText = keys.isEmpty() ? QString() : sort.trimmed();
    // Keeps the cursor on the same stored row, which may now have another position.
    d->rebuild(true);
    if (d->listener)
        d->listener();
}

// ---------------------------------------------------------------------------------------------
// Locate and index

namespace {

// One value per key field, converted to the field's type; texts folded when the compare is
// without regard to case. `cmp` holds a text folded unit by unit for the compare of locate
// (empty with cmpOk false when the text has surrogates).
struct ProbePart {
    Converted v;
    QString cmp;
    bool cmpOk = false;
};
using Probe = QVarLengthArray<ProbePart, 4>;

// The common key values converted without the general conversion (same results).
bool convertKeyPart(const FieldDef &def, const QVariant &value, Converted *out)
{
    const int t = value.typeId();
    // An int fits both field types, so the value is read straight from the variant without a range
    // check. Other types go through convertToField.
    if (t == QMetaType::Int && (def.type == FieldType::Integer || def.type == FieldType::BigInt)) {
        *out = Converted();
        out->isNull = false;
        out->i = *static_cast<const int *>(value.constData());
        return true;
    }
    // For a text field an empty text is a value and not Null, as in convertToField, so nothing
    // needs testing before the copy.
    if (t == QMetaType::QString && def.type == FieldType::String) {
        *out = Converted();
        out->isNull = false;
        out->s = *static_cast<const QString *>(value.constData());
        return true;
    }
    return convertToField(def, value, out);
}

// Splits a key into one value per field and converts each to its field's type. False when a
// value cannot be that field's (nothing can match it).
bool makeProbe(const Store &s, const QVector<int> &fields, const QVariant &key, bool caseInsensitive, Probe *probe)
{
    const QVariantList *parts = nullptr;
    QVariantList converted;
    if (key.typeId() == QMetaType::QVariantList) {
        parts = static_cast<const QVariantList *>(key.constData());
    } else if (VarIsArray(key)) {
        converted = key.toList();
        parts = &converted;
    }
    const qsizetype count = parts ? parts->size() : 1;
    // The key must have as many values as there are fields. A single field takes a plain value or
    // a list of one; a longer or shorter list matches nothing and is not an error.
    if (count != fields.size())
        return false;
    probe->resize(fields.size());
    const FoldPages &fold = foldPages();
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &def = s.cols[size_t(fields.at(i))].def;
        ProbePart &part = (*probe)[i];
        if (!convertKeyPart(def, parts ? parts->at(i) : key, &part.v))
            return false;
        if (def.type != FieldType::String || part.v.isNull)
            continue;
        if (caseInsensitive)
            part.v.s = part.v.s.toCaseFolded();
        // Folded ahead unit by unit, so that locate folds only the stored side while it walks the
        // rows. The first surrogate makes this form unusable, and textEqualsCi then relies on v.s.
        part.cmpOk = true;
        part.cmp.resize(part.v.s.size());
        for (qsizetype k = 0; k < part.v.s.size(); ++k) {
            const char16_t u = part.v.s[k].unicode();
            if (isSurrogateUnit(u)) {
                part.cmpOk = false;
                part.cmp.clear();
                break;
            }
            part.cmp[k] = QChar(foldUnit(fold, u));
        }
    }
    return true;
}

// A stored text equal to a probe's without regard to case, as QStringView::compare finds it.
bool textEqualsCi(const FoldPages &fold, QStringView t, const ProbePart &p)
{
    if (t.size() != p.v.s.size())
        return false;
    if (p.cmpOk) {
        qsizetype i = 0;
        for (; i < t.size(); ++i) {
            const char16_t u = t[i].unicode();
            // A surrogate cannot be folded as a single unit, so the loop is left and the whole
            // text is compared again by QStringView::compare. A difference found before it has
            // already settled the answer.
            if (isSurrogateUnit(u))
                break;
            if (foldUnit(fold, u) != p.cmp[i].unicode())
                return false;
        }
        if (i == t.size())
            return true;
    }
    return t.compare(QStringView(p.v.s), Qt::CaseInsensitive) == 0;
}

bool partMatches(const FoldPages &fold, const Column &c, int row, const ProbePart &p, bool caseInsensitive)
{
    const Converted &v = p.v;
    const bool null = c.isNull(row);
    // Null matches Null and nothing else: a Null key value finds a row with an empty cell but not
    // one holding 0 or an empty text.
    if (null || v.isNull)
        return null == v.isNull;
    switch (c.def.type) {
    case FieldType::Integer: return c.i32[size_t(row)] == v.i;
    case FieldType::BigInt:
    case FieldType::DateTime: return c.i64[size_t(row)] == v.i;
    case FieldType::Decimal:
    case FieldType::Double: return c.f64[size_t(row)] == v.f;
    case FieldType::Boolean: return c.u8[size_t(row)] == v.i;
    case FieldType::String:
        return caseInsensitive ? textEqualsCi(fold, c.text(row), p) : c.text(row) == QStringView(v.s);
    }
    return false;
}

bool rowMatches(const Store &s, int row, const QVector<int> &fields, const Probe &p, bool caseInsensitive)
{
    const FoldPages &fold = foldPages();
    for (int i = 0; i < fields.size(); ++i)
        if (!partMatches(fold, s.cols[size_t(fields.at(i))], row, p[i], caseInsensitive))
            return false;
    return true;
}

// First visible position whose row matches: the rows are walked on the cheapest key field
// (a number compared in a tight loop), the other fields checked only where it matches.
int scanRows(const Store &s, const std::vector<int> &visible, const QVector<int> &fields, const Probe &p,
             bool caseInsensitive)
{
    // Picks the first key field that is not text and whose value is not Null. If there is none,
    // lead stays -1 and the scan goes by the text length or tries every row.
    int lead = -1;
    for (int i = 0; i < fields.size() && lead < 0; ++i) {
        const FieldType t = s.cols[size_t(fields.at(i))].def.type;
        if (!p[i].v.isNull && t != FieldType::String)
            lead = i;
    }
    const int n = int(visible.size());
    const int *rows = visible.data();
    // quick is a cheap test on one column, and rowMatches then confirms all the fields. As quick
    // is a template argument, each kind of column gets a loop of its own without a call through a
    // pointer.
    auto scan = [&](auto quick) {
        for (int i = 0; i < n; ++i)
            if (quick(rows[i]) && rowMatches(s, rows[i], fields, p, caseInsensitive))
                return i;
        return -1;
    };
    if (lead < 0) {
        // Texts (or Nulls) only: a text of another length cannot be equal.
        const int f = fields.at(0);
        const Column &c = s.cols[size_t(f)];
        if (c.def.type == FieldType::String && !p[0].v.isNull) {
            const quint32 len = quint32(p[0].v.s.size());
            const quint32 *off = c.offsets.data();
            // The Null test is needed beside the length, because a Null text takes no characters
            // and would pass for an empty one.
            return scan([&](int row) { return off[row + 1] - off[row] == len && !c.isNull(row); });
        }
        return scan([](int) { return true; });
    }
    const Column &c = s.cols[size_t(fields.at(lead))];
    const Converted &v = p[lead].v;
    switch (c.def.type) {
    case FieldType::Integer: {
        if (v.i < std::numeric_limits<qint32>::min() || v.i > std::numeric_limits<qint32>::max())
            return -1;
        const qint32 want = qint32(v.i);
        const qint32 *col = c.i32.data();
        // The slot of a Null cell still holds a number, so a search for 0 would stop at a Null
        // without the second test. The test comes last because few rows get that far.
        return scan([&](int row) { return col[row] == want && !c.isNull(row); });
    }
    case FieldType::BigInt:
    case FieldType::DateTime: {
        const qint64 *col = c.i64.data();
        return scan([&](int row) { return col[row] == v.i && !c.isNull(row); });
    }
    case FieldType::Decimal:
    case FieldType::Double: {
        const double *col = c.f64.data();
        return scan([&](int row) { return col[row] == v.f && !c.isNull(row); });
    }
    case FieldType::Boolean: {
        const quint8 *col = c.u8.data();
        return scan([&](int row) { return col[row] == v.i && !c.isNull(row); });
    }
    case FieldType::String: break;
    }
    return scan([](int) { return true; });
}

// Turns names into column numbers in the given order, which is the order of the values in a key.
// Blank names are skipped, an unknown name raises, and so does a list with no field left.
QVector<int> resolveFields(const Store &s, const QStringList &names)
{
    QVector<int> fields;
    for (const QString &n : names) {
        const QString name = n.trimmed();
        if (name.isEmpty())
            continue;
        const int f = s.byName.value(name.toLower(), -1);
        if (f < 0)
            throw RecordsetError(QStringLiteral("没有字段“%1”").arg(name));
        fields << f;
    }
    if (fields.isEmpty())
        throw RecordsetError(QStringLiteral("没有给出查找的字段"));
    return fields;
}

// Keys of an index: the values of the key fields as stored, texts compared (and hashed) after
// QString::toCaseFolded when without regard to case; hashed from the columns themselves.
quint64 mix64(quint64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Stands for a Null in a hash. A field that really holds this number gets the same hash, which is
// harmless because the compare after it looks at the Null state itself.
const quint64 kNullPart = 0x6e756c6c9e3779b9ULL;

quint64 unitsHash(const char16_t *p, qsizetype n)
{
    quint64 h = 0xcbf29ce484222325ULL ^ quint64(n);
    for (qsizetype i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// Hash and compare both work on these bits, so equal keys cannot get different hashes. Without the
// step for zero, -0 and 0 would be two keys, since their bits differ.
quint64 doubleBits(double v)
{
    if (v == 0)
        v = 0; // -0 and 0 are one key
    quint64 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A stored text as the index sees it: folded through the table, or by QString when it holds a
// surrogate (*slow then holds the folded copy).
QStringView keyText(const FoldPages &fold, QStringView t, bool caseInsensitive, char16_t *buf, QString *slow)
{
    if (!caseInsensitive)
        return t;
    // buf must have room for as many units as t. The result is a view of t, of buf or of *slow, so
    // it holds only until one of these is written again.
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t u = t[i].unicode();
        if (isSurrogateUnit(u)) {
            *slow = t.toString().toCaseFolded();
            return *slow;
        }
        buf[i] = foldUnit(fold, u);
    }
    return QStringView(buf, t.size());
}

// Computes hashes for stored rows and for probes and compares the two. Folding writes to the
// object's buffers, so it is made for one call and not shared. It also keeps references to the
// store and the field list, which have to outlive it.
class KeyHasher {
public:
    KeyHasher(const Store &s, const QVector<int> &fields, bool caseInsensitive)
        : m_s(s), m_fields(fields), m_ci(caseInsensitive), m_fold(foldPages())
    {
        m_int32 = true;
        for (int f : fields) {
            m_cols.push_back(&s.cols[size_t(f)]);
            m_int32 = m_int32 && s.cols[size_t(f)].def.type == FieldType::Integer;
        }
    }

    quint64 row(int row)
    {
        // A shortcut with the same result as the general loop: an Integer is widened with its sign
        // in both, and in probe() too, so -1 becomes 64 set bits everywhere. A change to one of
        // the three must be made in the others.
        if (m_int32) {
            quint64 h = kSeed;
            for (const Column *c : m_cols) {
                const quint64 part = c->isNull(row) ? kNullPart : quint64(qint64(c->i32[size_t(row)]));
                h = (h ^ part) * kStep;
            }
            return mix64(h);
        }
        quint64 h = kSeed;
        for (int f : m_fields) {
            const Column &c = m_s.cols[size_t(f)];
            quint64 part;
            if (c.isNull(row)) {
                part = kNullPart;
            } else {
                switch (c.def.type) {
                case FieldType::Integer: part = quint64(qint64(c.i32[size_t(row)])); break;
                case FieldType::BigInt:
                case FieldType::DateTime: part = quint64(c.i64[size_t(row)]); break;
                case FieldType::Decimal:
                case FieldType::Double: part = doubleBits(c.f64[size_t(row)]); break;
                case FieldType::Boolean: part = c.u8[size_t(row)]; break;
                case FieldType::String: {
                    const QStringView t = text(c, row);
                    part = unitsHash(reinterpret_cast<const char16_t *>(t.utf16()), t.size());
                    break;
                }
                default: part = 0; break;
                }
            }
            h = (h ^ part) * kStep;
        }
        return mix64(h);
    }

    // Must mix the same numbers in the same order as row(), or a key would be looked up in another
    // slot than the row it equals. Its texts are hashed as they are, since makeProbe has already
    // folded them.
    quint64 probe(const Probe &p) const
    {
        quint64 h = kSeed;
        for (int i = 0; i < m_fields.size(); ++i) {
            const Converted &v = p[i].v;
            quint64 part;
            if (v.isNull) {
                part = kNullPart;
            } else {
                switch (m_s.cols[size_t(m_fields.at(i))].def.type) {
                case FieldType::Integer:
                case FieldType::BigInt:
                case FieldType::DateTime:
                case FieldType::Boolean: part = quint64(v.i); break;
                case FieldType::Decimal:
                case FieldType::Double: part = doubleBits(v.f); break;
                case FieldType::String:
                    part = unitsHash(reinterpret_cast<const char16_t *>(v.s.utf16()), v.s.size());
                    break;
                default: part = 0; break;
                }
            }
            h = (h ^ part) * kStep;
        }
        return mix64(h);
    }

    // The key of a stored row equals a probe's (the probe's texts already folded).
    bool rowEqualsProbe(int row, const Probe &p)
    {
        for (int i = 0; i < m_fields.size(); ++i) {
            const Column &c = m_s.cols[size_t(m_fields.at(i))];
            const Converted &v = p[i].v;
            const bool null = c.isNull(row);
            if (null || v.isNull) {
                if (null != v.isNull)
                    return false;
                continue;
            }
            if (c.def.type == FieldType::String) {
                if (text(c, row, 0) != QStringView(v.s))
                    return false;
                continue;
            }
            if (!sameValue(c, row, v))
                return false;
        }
        return true;
    }

    bool rowsEqual(int a, int b)
    {
        for (int f : m_fields) {
            const Column &c = m_s.cols[size_t(f)];
            const bool na = c.isNull(a), nb = c.isNull(b);
            if (na || nb) {
                if (na != nb)
                    return false;
                continue;
            }
            switch (c.def.type) {
            case FieldType::Integer:
                if (c.i32[size_t(a)] != c.i32[size_t(b)])
                    return false;
                break;
            case FieldType::BigInt:
            case FieldType::DateTime:
                if (c.i64[size_t(a)] != c.i64[size_t(b)])
                    return false;
                break;
            case FieldType::Decimal:
            case FieldType::Double:
                if (doubleBits(c.f64[size_t(a)]) != doubleBits(c.f64[size_t(b)]))
                    return false;
                break;
            case FieldType::Boolean:
                if (c.u8[size_t(a)] != c.u8[size_t(b)])
                    return false;
                break;
            case FieldType::String:
                // Each row gets its own buffer. With one buffer, folding the second text would
                // overwrite the first and the two would look equal.
                if (text(c, a, 0) != text(c, b, 1))
                    return false;
                break;
            }
        }
        return true;
    }

private:
    static bool sameValue(const Column &c, int row, const Converted &v)
    {
        switch (c.def.type) {
        case FieldType::Integer: return c.i32[size_t(row)] == v.i;
        case FieldType::BigInt:
        case FieldType::DateTime: return c.i64[size_t(row)] == v.i;
        case FieldType::Decimal:
        case FieldType::Double: return doubleBits(c.f64[size_t(row)]) == doubleBits(v.f);
        case FieldType::Boolean: return c.u8[size_t(row)] == v.i;
        case FieldType::String: break;
        }
        return false;
    }

    // A stored text folded into buffer `which` (two, so that two rows can be held at once).
    QStringView text(const Column &c, int row, int which = 0)
    {
        const QStringView t = c.text(row);
        if (!m_ci)
            return t;
        std::vector<char16_t> &buf = m_buf[which];
        // The buffers grow to the longest text met and are kept, so a walk over many rows soon
        // stops allocating.
        if (size_t(t.size()) > buf.size())
            buf.resize(size_t(t.size()));
        return keyText(m_fold, t, true, buf.data(), &m_slow[which]);
    }

    static constexpr quint64 kSeed = 0x9e3779b97f4a7c15ULL;
    // The final OR makes the factor odd. Multiplying by an odd number modulo 2^64 is reversible,
    // so the step itself does not merge different states.
    static constexpr quint64 kStep = 0x100000001b3ULL * 0x9e3779b97f4a7c15ULL | 1;

    const Store &m_s;
    const QVector<int> &m_fields;
    QVarLengthArray<const Column *, 4> m_cols;
    bool m_int32 = false; // every key field an Integer: the common NodeID
    bool m_ci;
    const FoldPages &m_fold;
    std::vector<char16_t> m_buf[2];
    QString m_slow[2];
};

// Open addressing: a slot holds the hash's upper half and 1 + the entry's number (0 = empty).
class SlotTable {
public:
    explicit SlotTable(size_t entries)
    {
        // The size is a power of two so that a mask can replace the division, and at least one and
        // a half times the entries: 100 entries need 150 places and get 256. Some slots therefore
        // stay empty, and the loops in find and insert need one to end.
        size_t cap = 16;
        while (cap < entries + entries / 2)
            cap <<= 1;
        m_slots.assign(cap, 0);
        m_mask = cap - 1;
    }
    // Calls visit(entry) for every entry stored under the hash until it returns true; then
    // returns that entry, else -1.
    template <class Visit>
    int find(quint64 h, Visit visit) const
    {
        const quint64 tag = h >> 32;
        for (size_t i = size_t(h) & m_mask;; i = (i + 1) & m_mask) {
            const quint64 s = m_slots[i];
            if (s == 0)
                return -1;
            // Different keys may share a tag, so the tag only spares most of the compares and
            // visit decides. A visit that returns false makes the walk go on to the next slot in
            // the run.
            if ((s >> 32) == tag && visit(int(quint32(s) - 1)))
                return int(quint32(s) - 1);
        }
    }
    // Does not look whether the key is there already, so callers use find first. The entry is
    // stored plus 1, which keeps entry 0 apart from an empty slot.
    void insert(quint64 h, int entry)
    {
        size_t i = size_t(h) & m_mask;
        while (m_slots[i] != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = (h >> 32 << 32) | quint64(quint32(entry) + 1);
    }
    void prefetch(quint64 h) const
    {
#if defined(Q_CC_GNU) || defined(Q_CC_CLANG)
        __builtin_prefetch(&m_slots[size_t(h) & m_mask]);
#else
        Q_UNUSED(h);
#endif
    }
    size_t bytes() const { return m_slots.capacity() * sizeof(quint64); }

private:
    std::vector<quint64> m_slots;
    size_t m_mask = 0;
};

} // namespace

namespace {

// Whether every field stores whole numbers as they are (Integer, BigInt): their keys are those
// numbers.
bool wholeNumberFields(const Store &s, const QVector<int> &fields)
{
    // The Null bits of a key are held in one 32-bit word, and probing uses arrays of 32 numbers,
    // so wider keys take the general way.
    if (fields.size() > 32)
        return false;
    for (int f : fields) {
        const FieldType t = s.cols[size_t(f)].def.type;
        if (t != FieldType::Integer && t != FieldType::BigInt)
            return false;
    }
    return true;
}

// Writes the keys one after another: the value of field i of key k goes to values[k * w + i]. With
// two fields, the second fills places 1, 3, 5. values needs count * w places and nulls needs
// count.
void readWholeKeys(const Store &s, const QVector<int> &fields, const int *rows, int count, qint64 *values,
                   quint32 *nulls)
{
    const int w = int(fields.size());
    std::fill(nulls, nulls + count, 0u);
    for (int i = 0; i < w; ++i) {
        const Column &c = s.cols[size_t(fields.at(i))];
        qint64 *out = values + i;
        if (c.def.type == FieldType::Integer) {
            const qint32 *v = c.i32.data();
            for (int k = 0; k < count; ++k)
                out[qsizetype(k) * w] = v[rows[k]];
        } else {
            const qint64 *v = c.i64.data();
            for (int k = 0; k < count; ++k)
                out[qsizetype(k) * w] = v[rows[k]];
        }
        // The placeholder under a Null is replaced by 0 and bit i is set, so two keys with the
        // same Nulls have the same numbers and can be compared and hashed as plain words.
        for (int k = 0; k < count; ++k) {
            const bool null = c.isNull(rows[k]);
            nulls[k] |= quint32(null) << i;
            if (null)
                out[qsizetype(k) * w] = 0;
        }
    }
}

} // namespace

// The table of an index on whole-number fields: each slot holds its key itself (the numbers,
// 32 bits each when every field is an Integer, and the Null bits) beside the visible position of
// its first row, so that a probe reads one place in memory. Keys of up to four fields are probed
// by code made for their width.
class WholeKeyTable {
public:
    WholeKeyTable() = default;
    // nullable: some key field may be Null (a word of Null bits per slot, else none).
    WholeKeyTable(int width, bool narrow, bool nullable, size_t entries)
        : m_width(width), m_narrow(narrow), m_nullable(nullable)
    {
        // At most two thirds of the slots are used, as in SlotTable, so a search for an absent key
        // ends at an empty slot.
        size_t cap = 16;
        while (cap < entries + entries / 2)
            cap <<= 1;
        m_mask = cap - 1;
        m_head = nullable ? 2 : 1;
        // Slots are runs of 32-bit words: the entry plus 1, the Null bits if needed, then the
        // numbers. Two Integer fields with Nulls take 4 words, two BigInt fields without Nulls
        // take 5.
        m_stride = m_head + size_t(narrow ? width : 2 * width);
        m_words.assign(cap * m_stride, 0);
        m_probe = &WholeKeyTable::probeAny;
        if (width <= 4) {
            // Indexed by narrow, nullable and width. Width 0 has no function of its own, and wider
            // keys keep probeAny, which reads the width at run time.
            static constexpr ProbeFn of[2][2][5] = {
                {{nullptr, &WholeKeyTable::probeOf<1, false, false>, &WholeKeyTable::probeOf<2, false, false>,
                  &WholeKeyTable::probeOf<3, false, false>, &WholeKeyTable::probeOf<4, false, false>},
                 {nullptr, &WholeKeyTable::probeOf<1, false, true>, &WholeKeyTable::probeOf<2, false, true>,
                  &WholeKeyTable::probeOf<3, false, true>, &WholeKeyTable::probeOf<4, false, true>}},
                {{nullptr, &WholeKeyTable::probeOf<1, true, false>, &WholeKeyTable::probeOf<2, true, false>,
                  &WholeKeyTable::probeOf<3, true, false>, &WholeKeyTable::probeOf<4, true, false>},
                 {nullptr, &WholeKeyTable::probeOf<1, true, true>, &WholeKeyTable::probeOf<2, true, true>,
                  &WholeKeyTable::probeOf<3, true, true>, &WholeKeyTable::probeOf<4, true, true>}}};
            m_probe = of[narrow][nullable][width];
        }
    }
    // Visible position of the key, -1 when absent; `v` holds 0 for a Null field.
    int find(const qint64 *v, quint32 nulls) const { return (this->*m_probe)(v, nulls); }
    // Stores the key for `entry` unless it is there already (the first row of a key keeps it).
    void insert(const qint64 *v, quint32 nulls, int entry)
    {
        // Insert relies on v holding 0 for Null fields, as readWholeKeys leaves them, because the
        // hash and the stored words come straight from v. The answer of pack is not needed: in a
        // narrow table the numbers come from Integer columns.
        quint32 want[2 * 32];
        pack(v, m_width, m_narrow, want);
        const size_t n = m_stride - m_head;
        size_t i = size_t(hashOf(v, m_width, nulls)) & m_mask;
        for (;; i = (i + 1) & m_mask) {
            const quint32 *slot = m_words.data() + i * m_stride;
            if (slot[0] == 0)
                break;
            if ((!m_nullable || slot[1] == nulls) && std::equal(want, want + n, slot + m_head))
                return;
        }
        quint32 *slot = m_words.data() + i * m_stride;
        slot[0] = quint32(entry) + 1;
        if (m_nullable)
            slot[1] = nulls;
        std::copy(want, want + n, slot + m_head);
    }

private:
    using ProbeFn = int (WholeKeyTable::*)(const qint64 *, quint32) const;

    // The numbers multiplied each by a constant of its own (independent multiplies), then mixed.
    static Q_ALWAYS_INLINE quint64 hashOf(const qint64 *v, int width, quint32 nulls)
    {
        static constexpr quint64 k[4] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                                         0xd6e8feb86659fd93ULL};
        // The Null bits enter the hash, so a Null and a real 0 usually start at different slots.
        // Insert and both probe functions must go through this one function to agree on where a
        // key begins.
        quint64 h = quint64(nulls) * 0xff51afd7ed558ccdULL;
        for (int i = 0; i < width; ++i)
            h += (quint64(v[i]) + quint64(i)) * (k[i & 3] + 2 * quint64(i));
        h ^= h >> 32;
        h *= 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }
    // False when a number is beyond an Integer and so in no row.
    static Q_ALWAYS_INLINE bool pack(const qint64 *v, int width, bool narrow, quint32 *out)
    {
        if (narrow) {
            bool fits = true;
            for (int i = 0; i < width; ++i) {
                // A number that changes when cut to 32 bits cannot be in an Integer column.
                // 4294967296 would be cut to 0 and wrongly match a row holding 0 if the caller did
                // not look at the result.
                fits = fits && v[i] == qint64(qint32(v[i]));
                out[i] = quint32(qint32(v[i]));
            }
            return fits;
        }
        for (int i = 0; i < width; ++i) {
            out[2 * i] = quint32(quint64(v[i]));
            out[2 * i + 1] = quint32(quint64(v[i]) >> 32);
        }
        return true;
    }
    template <int W, bool Narrow, bool Nullable>
    int probeOf(const qint64 *v, quint32 nulls) const
    {
        constexpr int n = Narrow ? W : 2 * W, head = Nullable ? 2 : 1;
        quint32 want[n];
        // A table without the word for Null bits was built from columns that have no Null, so a
        // key with one is absent.
        if (!Nullable && nulls)
            return -1;
        qint64 plain[W];
        if (Nullable && nulls) { // a Null field's number is 0 in the table, whatever the caller left
            for (int i = 0; i < W; ++i)
                plain[i] = (nulls >> i) & 1u ? 0 : v[i];
            v = plain;
        }
        if (!pack(v, W, Narrow, want))
            return -1;
        const quint32 *words = m_words.data();
        for (size_t i = size_t(hashOf(v, W, nulls)) & m_mask;; i = (i + 1) & m_mask) {
            const quint32 *slot = words + i * (head + n);
            if (slot[0] == 0)
                return -1;
            // Differences are gathered with OR over the whole key and tested once. For the small
            // fixed widths that is one branch in place of one per word.
            quint32 diff = Nullable ? slot[1] ^ nulls : 0;
            for (int k = 0; k < n; ++k)
                diff |= slot[head + k] ^ want[k];
            if (diff == 0)
                return int(slot[0] - 1);
        }
    }
    // The same search as probeOf for widths known only at run time. The two must treat Nulls,
    // out-of-range numbers and the end of a run alike.
    int probeAny(const qint64 *v, quint32 nulls) const
    {
        quint32 want[2 * 32];
        if (!m_nullable && nulls)
            return -1;
        qint64 plain[32];
        if (nulls) {
            for (int i = 0; i < m_width; ++i)
                plain[i] = (nulls >> i) & 1u ? 0 : v[i];
            v = plain;
        }
        if (!pack(v, m_width, m_narrow, want))
            return -1;
        const size_t n = m_stride - m_head;
        for (size_t i = size_t(hashOf(v, m_width, nulls)) & m_mask;; i = (i + 1) & m_mask) {
            const quint32 *slot = m_words.data() + i * m_stride;
            if (slot[0] == 0)
                return -1;
            if ((!m_nullable || slot[1] == nulls) && std::equal(want, want + n, slot + m_head))
                return int(slot[0] - 1);
        }
    }

    int m_width = 0;
    bool m_narrow = false, m_nullable = false;
    size_t m_mask = 0, m_head = 1, m_stride = 1;
    // A default table consists of a single empty slot with mask 0, so a search in it ends at once
    // with -1.
    std::vector<quint32> m_words{0};
    ProbeFn m_probe = &WholeKeyTable::probeAny;
};

// A snapshot: the positions are those of the visible rows when the index was built, and later
// sorting, filtering or deleting does not change them. An index has to be built again after such a
// change. It shares ownership of the store, so the columns outlive the recordset.
struct Recordset::Index::Data {
    std::shared_ptr<Store> store;
    QVector<int> fields;
    bool caseInsensitive = true;
    std::vector<int> rowOf; // visible position -> stored row, as when the index was built
    SlotTable table{0};     // entries: visible positions of the first row of each key
    // Whole-number fields: the keys themselves in their own table (rowOf and table unused).
    bool whole = false;
    WholeKeyTable wholeTable;

    int findWhole(const qint64 *v, quint32 nulls) const { return wholeTable.find(v, nulls); }
};

Recordset::Index Recordset::buildIndex(const QStringList &fields, bool caseInsensitive) const
{
    d->sync();
    auto data = std::make_shared<Index::Data>();
    data->store = d->store;
    data->fields = resolveFields(*d->store, fields);
    data->caseInsensitive = caseInsensitive;
    // Whole-number keys are never folded, so caseInsensitive has no effect on this branch. Other
    // keys are not copied: their table holds positions, and the compares read the columns.
    if (wholeNumberFields(*d->store, data->fields)) {
        data->whole = true;
        const int n = d->count(), w = int(data->fields.size());
        bool narrow = true, nullable = false;
        for (int f : data->fields) {
            const Column &c = d->store->cols[size_t(f)];
            narrow = narrow && c.def.type == FieldType::Integer;
            // Looks at the bits of the whole column, deleted and hidden rows included. A Null
            // there only costs one more word per slot; it does not change what is found.
            nullable = nullable || std::any_of(c.nulls.begin(), c.nulls.end(), [](quint64 b) { return b != 0; });
        }
        data->wholeTable = WholeKeyTable(w, narrow, nullable, size_t(n));
        // A stretch of rows at a time: their keys read from the columns, then put in the table.
        const int stretch = 4096;
        std::vector<qint64> keys(size_t(stretch) * size_t(w));
        std::vector<quint32> nulls(static_cast<size_t>(stretch));
        for (int first = 0; first < n; first += stretch) {
            // Reading 4096 keys at a time goes through each column in a tight loop and keeps the
            // scratch arrays small however many rows there are. The last stretch may be shorter.
            const int count = std::min(stretch, n - first);
            readWholeKeys(*d->store, data->fields, d->visible.data() + first, count, keys.data(), nulls.data());
            for (int k = 0; k < count; ++k) {
                const qint64 *v = keys.data() + qsizetype(k) * w;
                // The first row of a key keeps it.
                data->wholeTable.insert(v, nulls[size_t(k)], first + k);
            }
        }
        Index idx;
        idx.d = data;
        return idx;
    }
    // The list is copied because the table refers to rows by position, and the recordset's own
    // list may be rearranged while the index is in use.
    data->rowOf = d->visible;
    data->table = SlotTable(data->rowOf.size());
    KeyHasher hasher(*d->store, data->fields, caseInsensitive);
    const std::vector<int> &rows = data->rowOf;
    for (int i = 0; i < int(rows.size()); ++i) {
        const int row = rows[size_t(i)];
        const quint64 h = hasher.row(row);
        // The first row of a key keeps it.
        if (data->table.find(h, [&](int e) { return hasher.rowsEqual(rows[size_t(e)], row); }) < 0)
            data->table.insert(h, i);
    }
    Index idx;
    idx.d = data;
    return idx;
}

bool Recordset::Index::wholeNumbers() const
{
    return d && d->whole;
}

// values needs one number per key field, in the order given to buildIndex, and bit i of nulls
// marks field i as Null. That is the layout wholeKeysAt delivers. An index that was not built
// finds nothing.
int Recordset::Index::find(const qint64 *values, quint32 nulls) const
{
    if (Q_LIKELY(d && d->whole))
        return d->wholeTable.find(values, nulls);
    if (!d)
        return -1;
    // An index over other field types gets the numbers wrapped as variants and converted to each
    // field's type. A single field is passed as a plain value instead of a list of one.
    QVariantList key;
    for (int i = 0; i < d->fields.size(); ++i)
        key << ((nulls >> i) & 1u ? QVariant() : QVariant(qlonglong(values[i])));
    return find(d->fields.size() == 1 ? key.first() : QVariant(key));
}

int Recordset::Index::find(const QVariant &key) const
{
    if (!d)
        return -1;
    if (d->whole) {
        // The usual NodeID, int values (or Nulls) in a list or alone, read as they are; any
        // other form goes through the general conversion below.
        const int w = int(d->fields.size());
        const QVariant *parts = &key;
        // For one field the key itself serves as the list of values. A list of the wrong length,
        // or a plain value for several fields, clears parts and leaves the answer to makeProbe.
        if (w > 1 || key.typeId() == QMetaType::QVariantList) {
            if (key.typeId() != QMetaType::QVariantList)
                parts = nullptr;
            else if (const auto *l = static_cast<const QVariantList *>(key.constData()); l->size() == w)
                parts = l->constData();
            else
                parts = nullptr;
        }
        if (parts) {
            qint64 v[32];
            quint32 nulls = 0;
            int i = 0;
            for (; i < w; ++i) {
                const int t = parts[i].typeId();
                if (t == QMetaType::Int) {
                    v[i] = *static_cast<const int *>(parts[i].constData());
                } else if (t == QMetaType::UnknownType) {
                    v[i] = 0;
                    nulls |= 1u << i;
                } else {
                    // One value of another kind, such as a text or a 64-bit number, ends the quick
                    // way for the whole key; i then stays below w and the lookup below is skipped.
                    break;
                }
            }
            if (i == w)
                return d->findWhole(v, nulls);
        }
    }
    Probe p;
    // A key that cannot be converted, such as "abc" for an Integer field, equals no stored row, so
    // the answer is not found rather than an error.
    if (!makeProbe(*d->store, d->fields, key, d->caseInsensitive, &p))
        return -1;
    if (d->whole) {
        qint64 v[32];
        quint32 nulls = 0;
        for (int i = 0; i < d->fields.size(); ++i) {
            v[i] = p[i].v.isNull ? 0 : p[i].v.i;
            nulls |= quint32(p[i].v.isNull) << i;
        }
        return d->findWhole(v, nulls);
    }
    // Made for each call because it folds texts into its own buffers, while the index data is
    // shared between copies of the Index.
    KeyHasher hasher(*d->store, d->fields, d->caseInsensitive);
    return d->table.find(hasher.probe(p), [&](int e) { return hasher.rowEqualsProbe(d->rowOf[size_t(e)], p); });
}

namespace {

// The keys of findKeys once converted. Keys whose fields all store whole numbers (the usual
// NodeID) are kept as those numbers and a bit per Null, a few bytes a key; others as probes.
class KeySet {
public:
    KeySet(const Store &s, const QVector<int> &fields) : m_s(s), m_fields(fields), m_width(int(fields.size()))
    {
        // Integer, BigInt, DateTime and Boolean all leave their value in Converted::i, so one
        // 64-bit number holds any of them. A single text, Decimal or Double field switches the set
        // to whole probes.
        m_packed = m_width <= 32;
        for (int f : fields) {
            const FieldType t = s.cols[size_t(f)].def.type;
            m_packed = m_packed && (t == FieldType::Integer || t == FieldType::BigInt || t == FieldType::DateTime
                                    || t == FieldType::Boolean);
        }
    }
    void reserve(size_t keys)
    {
        if (m_packed) {
            m_values.reserve(keys * size_t(m_width));
            m_nulls.reserve(keys);
        }
    }
    // Appends the key converted in p; returns its number.
    int add(const Probe &p)
    {
        if (!m_packed) {
            m_probes.push_back(p);
            return int(m_probes.size()) - 1;
        }
        quint32 nulls = 0;
        for (int i = 0; i < m_width; ++i) {
            if (p[i].v.isNull)
                nulls |= 1u << i;
            m_values.push_back(p[i].v.isNull ? 0 : p[i].v.i);
        }
        m_nulls.push_back(nulls);
        return int(m_nulls.size()) - 1;
    }
    // Takes back the entry added last and frees its number for the next add. findKeys depends on
    // this: entry numbers stay in step with the list of hashes.
    void dropLast()
    {
        if (!m_packed) {
            m_probes.pop_back();
            return;
        }
        m_nulls.pop_back();
        m_values.resize(m_values.size() - size_t(m_width));
    }
    bool sameKeys(int a, int b) const
    {
        if (m_packed)
            return m_nulls[size_t(a)] == m_nulls[size_t(b)]
                   && std::equal(m_values.begin() + qsizetype(a) * m_width, m_values.begin() + qsizetype(a + 1) * m_width,
                                 m_values.begin() + qsizetype(b) * m_width);
        const Probe &p = m_probes[size_t(a)], &q = m_probes[size_t(b)];
        for (int i = 0; i < m_width; ++i) {
            const Converted &x = p[i].v, &y = q[i].v;
            if (x.isNull != y.isNull || (!x.isNull && (x.i != y.i || doubleBits(x.f) != doubleBits(y.f) || x.s != y.s)))
                return false;
        }
        return true;
    }
    bool rowEquals(KeyHasher &hasher, int row, int key) const
    {
        if (!m_packed)
            return hasher.rowEqualsProbe(row, m_probes[size_t(key)]);
        const quint32 nulls = m_nulls[size_t(key)];
        const qint64 *v = m_values.data() + qsizetype(key) * m_width;
        for (int i = 0; i < m_width; ++i) {
            const Column &c = m_s.cols[size_t(m_fields.at(i))];
            const bool null = c.isNull(row);
            if (null != bool((nulls >> i) & 1u))
                return false;
            if (null)
                continue;
            const size_t r = size_t(row);
            // The stored cell is widened to 64 bits from whichever array its type uses; BigInt and
            // DateTime share i64.
            const qint64 stored = c.def.type == FieldType::Integer ? qint64(c.i32[r])
                                  : c.def.type == FieldType::Boolean ? qint64(c.u8[r])
                                                                     : c.i64[r];
            if (stored != v[i])
                return false;
        }
        return true;
    }

private:
    const Store &m_s;
    const QVector<int> &m_fields;
    int m_width;
    bool m_packed = false;
    std::vector<qint64> m_values;
    std::vector<quint32> m_nulls;
    std::vector<Probe> m_probes;
};

} // namespace

// Looks up many keys in one walk over the visible rows. The result has one position per key in the
// order of keys, -1 where nothing matches, and the cursor does not move. For keys {5, 7, 5} the
// first and third share an entry and get the same position.
QVector<int> Recordset::findKeys(const QStringList &fields, const QVector<QVariant> &keys, bool caseInsensitive) const
{
    d->sync();
    const Store &s = *d->store;
    const QVector<int> f = resolveFields(s, fields);
    QVector<int> found(keys.size(), -1);
    if (keys.isEmpty())
        return found;
    // A table of the keys (each distinct key once), then one walk over the rows.
    KeyHasher hasher(s, f, caseInsensitive);
    KeySet set(s, f);
    set.reserve(size_t(keys.size()));
    std::vector<int> entryOf(size_t(keys.size()), -1); // key -> its entry in set, -1: matches nothing
    std::vector<int> foundOf;                           // entry -> visible row of its first match
    std::vector<quint64> hashes;
    SlotTable table(size_t(keys.size()));
    Probe p;
    for (int k = 0; k < keys.size(); ++k) {
        if (!makeProbe(s, f, keys.at(k), caseInsensitive, &p))
            continue;
        const quint64 h = hasher.probe(p);
        // The key is added before the search for a twin so that sameKeys can compare two entries
        // by number. If an equal one exists, the addition is undone and the key points to the
        // earlier entry.
        const int e = set.add(p);
        const int twin = table.find(h, [&](int other) { return set.sameKeys(e, other); });
        if (twin >= 0) {
            set.dropLast();
            entryOf[size_t(k)] = twin;
        } else {
            table.insert(h, e);
            hashes.push_back(h);
            entryOf[size_t(k)] = e;
        }
    }
    foundOf.assign(hashes.size(), -1);
    // Counts the distinct keys still without a row. When it reaches 0 the walk stops, so keys
    // found near the top do not cost a pass over all rows.
    int open = int(hashes.size());
    // Most rows match no key: a bit per hash value's top bits rules them out before the table.
    std::vector<quint64> maybe(1024, 0);
    // 1024 words give 65536 bits, chosen by the top 16 bits of the hash: ten pick the word and six
    // the bit. A clear bit proves that no key has this hash, while a set bit only means the table
    // must be asked.
    for (const quint64 h : hashes)
        maybe[h >> 54] |= quint64(1) << ((h >> 48) & 63);
    // The hashes a few rows ahead, their slots fetched meanwhile: a table of many keys is larger
    // than the caches.
    const int n = d->count();
    const int *rows = d->visible.data();
    constexpr int ahead = 8;
    // A ring of eight hashes. At row 3 slot 3 is used and refilled with the hash of row 11, whose
    // table slot is fetched meanwhile. Near the end nothing is refilled, and the remaining hashes
    // are used up.
    quint64 next[ahead];
    for (int i = 0; i < ahead && i < n; ++i)
        next[i] = hasher.row(rows[i]);
    for (int i = 0; i < n && open > 0; ++i) {
        const int row = rows[i];
        const quint64 h = next[i % ahead];
        if (i + ahead < n) {
            const quint64 later = hasher.row(rows[i + ahead]);
            next[i % ahead] = later;
            table.prefetch(later);
        }
        if (!((maybe[h >> 54] >> ((h >> 48) & 63)) & 1u))
            continue;
        table.find(h, [&](int e) {
            // Rows come in visible order and an entry once filled is left alone, so the first
            // matching row wins.
            if (foundOf[size_t(e)] < 0 && set.rowEquals(hasher, row, e)) {
                foundOf[size_t(e)] = i;
                --open;
            }
            return false; // every key under this hash
        });
    }
    for (int k = 0; k < keys.size(); ++k)
        if (entryOf[size_t(k)] >= 0)
            found[k] = foundOf[size_t(entryOf[size_t(k)])];
    return found;
}

// Searches from the first visible row, whatever the cursor's place, and moves to the first match.
// If nothing matches, the cursor stays. Unknown fields raise, while a key value of the wrong type
// just returns false.
bool Recordset::locate(const QStringList &fields, const QVariant &key, bool caseInsensitive)
{
    d->sync();
    const QVector<int> f = resolveFields(*d->store, fields);
    Probe p;
    if (!makeProbe(*d->store, f, key, caseInsensitive, &p))
        return false;
    const int i = scanRows(*d->store, d->visible, f, p, caseInsensitive);
    if (i < 0)
        return false;
    d->cur = i;
    return true;
}

// Copies a stretch of one column into the caller's arrays, which need room for count items. False,
// with nothing written, for a column that is not numeric or a stretch beyond the visible rows. A
// Null has isNull 1 and a placeholder in values.
bool Recordset::numbersAt(int field, int first, int count, double *values, quint8 *isNull) const
{
    d->sync();
    const Column &c = d->column(field);
    // Written as a subtraction because first + count could overflow. With 10 rows, first 8 and
    // count 3, 8 > 7 refuses the call. An empty stretch at the very end is allowed.
    if (!isNumericType(c.def.type) || first < 0 || count < 0 || first > d->count() - count)
        return false;
    const int *rows = d->visible.data() + first;
    auto read = [&](auto get) {
        for (int i = 0; i < count; ++i) {
            const int r = rows[i];
            isNull[i] = quint8(c.isNull(r));
            values[i] = get(r);
        }
    };
    switch (c.def.type) {
    case FieldType::Integer: read([&](int r) { return double(c.i32[size_t(r)]); }); break;
    // Whole numbers beyond 2^53 may lose their last digits as a double: 9007199254740993 arrives
    // as 9007199254740992. wholeKeysAt gives such numbers unchanged.
    case FieldType::BigInt: read([&](int r) { return double(c.i64[size_t(r)]); }); break;
    default: read([&](int r) { return c.f64[size_t(r)]; }); break;
    }
    return true;
}

// Hands out views and not copies, so the texts should be used before the recordset changes. The
// limits are those of numbersAt, but for text columns alone.
bool Recordset::textsAt(int field, int first, int count, QStringView *texts, quint8 *isNull) const
{
    d->sync();
    const Column &c = d->column(field);
    if (c.def.type != FieldType::String || first < 0 || count < 0 || first > d->count() - count)
        return false;
    const int *rows = d->visible.data() + first;
    for (int i = 0; i < count; ++i) {
        const int r = rows[i];
        isNull[i] = quint8(c.isNull(r));
        texts[i] = c.text(r);
    }
    return true;
}

// Reads the keys of a stretch of rows in the layout Index::find takes: key k starts at values + k
// * number of fields. False when a field is neither Integer nor BigInt or the stretch does not
// fit.
bool Recordset::wholeKeysAt(const QVector<int> &fields, int first, int count, qint64 *values, quint32 *nulls) const
{
    d->sync();
    for (int f : fields)
        d->column(f); // an unknown field raises, as elsewhere
    if (!wholeNumberFields(*d->store, fields) || first < 0 || count < 0 || first > d->count() - count)
        return false;
    readWholeKeys(*d->store, fields, d->visible.data() + first, count, values, nulls);
    return true;
}

// There is one listener per recordset, and a new one replaces the old. An empty function turns
// notices off, as callers test it before calling.
void Recordset::setChangeListener(std::function<void()> listener)
{
    d->listener = std::move(listener);
}

// ---------------------------------------------------------------------------------------------
// RowAppender

#include <charconv>
#include <cstring>

namespace qzdata {

// QString::fromUtf8 puts U+FFFD where the bytes are not valid UTF-8, so malformed input still
// yields a text and is not refused.
void appendUtf8Replacing(TextBuffer &out, const char *utf8, size_t length)
{
    const QString text = QString::fromUtf8(utf8, qsizetype(length));
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    out.append(p, p + text.size());
}

// While rows are appended, the Null bits of rows still to come are set: a row begins as Nulls
// and a value clears its bit. Outside of it they are clear, as appendRow expects them.
RowAppender::RowAppender(Recordset &rs, int expectedRows, bool paddedTexts)
    : m_rs(rs), m_store(*rs.d->store), m_cols(m_store.cols.data()), m_colCount(int(m_store.cols.size())),
      m_setIn(m_store.cols.size(), 0), m_expected(expectedRows), m_firstRow(m_store.rows), m_padded(paddedTexts)
{
    const int rows = m_store.rows;
    for (Column &c : m_store.cols) {
        // With 70 rows stored, bits 6 to 63 of the last word belong to rows still to come and are
        // set. At a multiple of 64 there is no partly used word, and beginRow adds a full one.
        if (rows & 63)
            c.nulls.back() |= ~quint64(0) << (rows & 63);
        switch (c.def.type) {
        // Columns are sorted into lists by storage once, so beginRow can extend them in plain
        // loops without looking at a type for each cell. The pointers need the store's column list
        // to keep its size and place meanwhile.
        case FieldType::Integer: m_i32.push_back(&c); break;
        case FieldType::BigInt:
        case FieldType::DateTime: m_i64.push_back(&c); break;
        case FieldType::Decimal:
        case FieldType::Double: m_f64.push_back(&c); break;
        case FieldType::Boolean: m_u8.push_back(&c); break;
        case FieldType::String: m_texts.push_back(&c); break;
        }
    }
}

// Clears the bits beyond the last row again. appendRow only sets bits for Null and does not clear
// any, so bits left over would turn its values into Nulls.
RowAppender::~RowAppender()
{
    const int rows = m_store.rows;
    for (Column &c : m_store.cols)
        if (rows & 63)
            c.nulls.back() &= ~(~quint64(0) << (rows & 63));
}

// Gives every column an entry for a row that does not count yet: the store's row number rises only
// in endRow. Between the two calls the row can be filled in any field order or taken back with
// abandonRow.
void RowAppender::beginRow()
{
    const int row = m_store.rows;
    ++m_row;
    if ((row & 63) == 0)
        for (Column &c : m_store.cols)
            c.nulls.push_back(~quint64(0));
    for (Column *c : m_i32)
        c->i32.push_back(0);
    for (Column *c : m_i64)
        c->i64.push_back(0);
    for (Column *c : m_f64)
        c->f64.push_back(0);
    for (Column *c : m_u8)
        c->u8.push_back(0);
    // The text starts out empty, its end equal to the end of the characters so far. setText moves
    // that end when a value arrives.
    for (Column *c : m_texts)
        c->offsets.push_back(quint32(c->chars.size()));
}

void RowAppender::abandonRow()
{
    const int row = m_store.rows;
    for (Column &c : m_store.cols) {
        // A row at a multiple of 64 had a word of its own, which goes with it. In any other word
        // the bit is set again, so that the next row starts as Null there too.
        if ((row & 63) == 0)
            c.nulls.pop_back();
        else
            c.nulls[size_t(row) >> 6] |= quint64(1) << (row & 63); // back to a row still to come
        switch (c.def.type) {
        case FieldType::Integer: c.i32.pop_back(); break;
        case FieldType::BigInt:
        case FieldType::DateTime: c.i64.pop_back(); break;
        case FieldType::Decimal:
        case FieldType::Double: c.f64.pop_back(); break;
        case FieldType::Boolean: c.u8.pop_back(); break;
        case FieldType::String:
            // Once this row's end is removed, the last offset is the end of the previous row, and
            // cutting the characters there discards whatever text had been added.
            c.offsets.pop_back();
            c.chars.truncate(c.offsets.back());
            break;
        }
    }
}

// "yyyy-MM-dd", "yyyy-MM-ddTHH:mm:ss" or "yyyy-MM-dd HH:mm:ss", the seconds with three digits
// of fraction or none, blanks around: the forms the wire writes, read without the date parser.
static bool wireDateTime(const char *p, qint64 *key)
{
    while (isBlank(*p))
        ++p;
    qz::WallTime w;
    // Zero means the text does not start with one of the known forms; otherwise n is the length
    // read. Anything but blanks after it makes the text one for the general parser.
    const int n = qz::ReadWallTime(p, &w);
    if (!n)
        return false;
    p += n;
    while (isBlank(*p))
        ++p;
    if (*p)
        return false;
    // Builds the same number as dateTimeKey without a QDateTime: 01:02:03.004 is ((1 * 60 + 2) *
    // 60 + 3) * 1000 + 4 = 3723004 ms after midnight. Days that SteadyLocalDay turns down go
    // through the general parser. *key is written only on success.
    const qint64 day = QDate(w.y, w.mo, w.d).toJulianDay();
    if (!qz::SteadyLocalDay(day))
        return false;
    *key = day * kMsPerDay + ((w.h * 60 + w.mi) * 60 + w.s) * 1000 + w.ms;
    return true;
}

// Needs a text that ends in a zero byte, as wireDateTime and strlen read up to it. Dates in the
// usual form are stored directly and the rest goes to setText.
bool RowAppender::setTextSlow(int column, const char *utf8z)
{
    // m_setIn holds the number of the row in which a column was last set. beginRow raises m_row,
    // so the marks of earlier rows lapse without being cleared. An unknown column is passed over
    // without an error.
    if (column < 0 || column >= m_colCount || m_setIn[size_t(column)] == m_row)
        return true; // a repeated attribute: the first one counts
    Column &c = m_store.cols[size_t(column)];
    if (c.def.type == FieldType::DateTime && wireDateTime(utf8z, &c.i64.back())) {
        m_setIn[size_t(column)] = m_row;
        c.nulls[size_t(m_store.rows) >> 6] &= ~(quint64(1) << (m_store.rows & 63));
        return true;
    }
    // The column must not be marked as set before this call, or setText would take the value for a
    // repeat and drop it.
    return setText(column, utf8z, std::strlen(utf8z));
}

bool RowAppender::setText(int column, const char *utf8, size_t length)
{
    if (column < 0 || column >= m_colCount || m_setIn[size_t(column)] == m_row)
        return true; // a repeated attribute: the first one counts
    // Marked before the value is parsed, so a repeat is ignored even when the first value was
    // blank or could not be converted.
    m_setIn[size_t(column)] = m_row;
    Column &c = m_store.cols[size_t(column)];
    const int row = m_store.rows;
    const quint64 bit = quint64(1) << (row & 63);
    if (c.def.type == FieldType::String) {
        // The bit is cleared whatever the length, so an empty text is stored as an empty text.
        // Only a column that gets no value in this row stays Null.
        c.nulls[size_t(row) >> 6] &= ~bit;
        appendUtf8(c.chars, utf8, length);
        c.offsets.back() = quint32(c.chars.size());
        return true;
    }
    const char *b = utf8, *e = utf8 + length;
    while (b < e && isBlank(*b))
        ++b;
    while (e > b && isBlank(e[-1]))
        --e;
    if (b == e)
        return true; // an empty value of a non-text column is Null
    // The common forms parsed directly; anything else through the general conversion.
    switch (c.def.type) {
    case FieldType::Integer: {
        qint32 v = 0;
        const auto r = std::from_chars(b, e, v);
        // The number must fill the whole trimmed text. For "12.0" parsing stops at the dot, so the
        // general conversion takes over and gives 12. A number too large for the column also gets
        // there and is refused.
        if (r.ec == std::errc() && r.ptr == e) {
            c.i32.back() = v;
            c.nulls[size_t(row) >> 6] &= ~bit;
            return true;
        }
        break;
    }
    case FieldType::BigInt: {
        qint64 v = 0;
        const auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
            c.i64.back() = v;
            c.nulls[size_t(row) >> 6] &= ~bit;
            return true;
        }
        break;
    }
    default: break;
    }
    return setConverted(c, b, e);
}

// False means the text is not a value of this type; the cell then still holds its placeholder and
// counts as Null, and the caller decides what happens to the row. A text that converts to Null
// also leaves the cell as beginRow made it.
bool RowAppender::setConverted(Column &c, const char *b, const char *e)
{
    const int row = m_store.rows;
    Converted v;
    if (!convertToField(c.def, QVariant(QString::fromUtf8(b, qsizetype(e - b))), &v))
        return false;
    if (v.isNull)
        return true;
    c.nulls[size_t(row) >> 6] &= ~(quint64(1) << (row & 63));
    switch (c.def.type) {
    case FieldType::Integer: c.i32.back() = qint32(v.i); break;
    case FieldType::BigInt:
    case FieldType::DateTime: c.i64.back() = v.i; break;
    case FieldType::Decimal:
    case FieldType::Double: c.f64.back() = v.f; break;
    case FieldType::Boolean: c.u8.back() = quint8(v.i); break;
    case FieldType::String: break;
    }
    return true;
}

// Sizes the text buffers for the rows still to come from the texts of the rows read so far.
void RowAppender::reserveTexts()
{
    const int done = m_store.rows - m_firstRow;
    if (done <= 0 || m_expected <= done)
        return;
    for (Column &c : m_store.cols) {
        if (c.def.type != FieldType::String)
            continue;
        // Counts only the texts added by this appender, from the start of its first row, so rows
        // stored earlier do not affect the average.
        const size_t read = c.chars.size() - c.offsets[size_t(m_firstRow)];
        const double perRow = double(read) / done;
        // The average so far is applied to the rows still expected, with 4% added. After 512 rows
        // with 10240 units and 10000 rows expected: 20 a row, 9488 rows to come, 197350 more
        // units, 207606 in all.
        const size_t want = c.chars.size() + size_t(perRow * (m_expected - done) * 1.04) + 16;
        if (want > c.chars.capacity())
            c.chars.reserve(want);
    }
}

// Makes the row real: from here it counts in the store and is shown at the end of this recordset.
// beginRow has to come first, as nothing here extends the columns.
void RowAppender::endRow()
{
    const int row = m_store.rows;
    m_store.dead.push_back(0);
    ++m_store.rows;
    Recordset::Private &p = *m_rs.d;
    p.visible.push_back(row);
    p.gen = m_store.generation;
    p.posValid = false;
    // Sizes the text buffers once, when 512 rows give a fair average. Shorter loads never get here
    // and let the buffers grow as needed.
    if (m_store.rows - m_firstRow == 512)
        reserveTexts();
}

} // namespace qzdata
