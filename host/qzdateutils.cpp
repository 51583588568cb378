// SPDX-License-Identifier: MIT
#include "qzdateutils.h"

#include "Variants.h"

#include <cmath>

namespace {
// Day 0 for both conversions below; qzDateTimeToOle and qzOleToDateTime agree only while they
// count from the same day.
const QDate kOleEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;
}

QString qzDateToStr(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTime.date().toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString qzDateToStr(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString qzTimeToStr(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTime.time().toString(QStringLiteral("HH:mm:ss")) : QString();
}

QString qzTimeToStr(const QTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss")) : QString();
}

QString qzDateTimeToStr(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// Tries a date with time first, then a date alone, taken at midnight, then a time alone. Blank or
// unreadable text gives defaultValue.
QDateTime qzStrToDateTime(const QString &text, const QDateTime &defaultValue)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return defaultValue;
    static const char *const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                                          "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-dd HH:mm"};
    // fromString must match the whole text, so the formats cannot shadow one another: "2024-05-01
    // 10:30" fails the first four and is read by the last.
    for (const char *f : formats) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(f));
        if (dt.isValid())
            return dt;
    }
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    const QTime tm = QTime::fromString(t, QStringLiteral("HH:mm:ss"));
    if (tm.isValid())
        return QDateTime(kOleEpoch, tm); // a time alone lies on day 0, as OLE dates have it
    return defaultValue;
}

QDateTime qzVarToDateTime(const QVariant &value)
{
    if (VarIsNull(value))
        return QDateTime();
    switch (value.typeId()) {
    case QMetaType::QDateTime: return value.toDateTime();
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
    }
    case QMetaType::QString: return qzStrToDateTime(value.toString());
    default: break;
    }
    if (VarIsNumeric(value)) {
        const double v = value.toDouble();
        // 0 is what qzDateTimeToOle returns for an invalid date-time, so it comes back as no date
        // and not as midnight of 1899-12-30.
        return v == 0 ? QDateTime() : qzOleToDateTime(v);
    }
    return QDateTime();
}

// 1899-12-31 06:00 gives 1 + 0.25 = 1.25, and 1899-12-29 06:00 gives -1 - 0.25 = -1.25, not -0.75.
double qzDateTimeToOle(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    const double days = double(kOleEpoch.daysTo(dateTime.date()));
    const double frac = double(dateTime.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    // Before the epoch the whole part counts back while the fraction still counts forward.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime qzOleToDateTime(double value)
{
    // NaN and infinity have no qint64 value, which the casts below need.
    if (!std::isfinite(value))
        return QDateTime();
    const double whole = qzOleTrunc(value);
    // The fraction counts forward on both sides of the epoch, hence its absolute value: -1.25
    // splits into day -1 and 0.25, which is 1899-12-29 06:00.
    const double frac = std::fabs(value - whole);
    // Rounding to whole milliseconds absorbs the error of the binary fraction, but 0.9999999999
    // becomes 86400000 ms, which is no time of day and is carried below.
    qint64 ms = qint64(std::llround(frac * double(kMsPerDay)));
    qint64 days = qint64(whole);
    if (ms >= kMsPerDay) { // rounding up to midnight
        ms -= kMsPerDay;
        days += 1; // the next calendar day, before the epoch as after it
    }
    return QDateTime(kOleEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)));
}
