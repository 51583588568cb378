// SPDX-License-Identifier: MIT
#include "WallTime.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <limits>
#include <memory>

namespace qz {

namespace {

// Reads fixed-layout wall times by hand and tells whether a local day can be taken literally.
// ReadWallTime goes strictly left to right, and twoDigits keeps to that by looking at the second
// character only when the first is a digit; it returns -1 otherwise. SteadyLocalDay keeps its
// answers in a table per thread, so it needs no lock.
int twoDigits(const char *p)
{
    return unsigned(p[0] - '0') <= 9u && unsigned(p[1] - '0') <= 9u ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

} // namespace

int ReadWallTime(const char *p, WallTime *w)
{
    int y = 0;
    for (int k = 0; k < 4; ++k) {
        // As unsigned, a character below '0' wraps to a large number, so one test covers both
        // bounds and also stops at NUL.
        if (unsigned(p[k] - '0') > 9u)
            return 0;
        y = y * 10 + (p[k] - '0');
    }
    if (p[4] != '-')
        return 0;
    const int mo = twoDigits(p + 5);
    if (mo < 0 || p[7] != '-')
        return 0;
    const int d = twoDigits(p + 8);
    if (d < 0 || !QDate::isValid(y, mo, d))
        return 0;
    int n = 10;
    int h = 0, mi = 0, sec = 0, ms = 0;
    // Any other character here ends the read with the date alone: "2024-03-05x" returns 10.
    if (p[10] == 'T' || p[10] == ' ') {
        const char *t = p + 10;
        h = twoDigits(t + 1);
        if (h < 0 || t[3] != ':')
            return 0;
        mi = twoDigits(t + 4);
        if (mi < 0 || t[6] != ':')
            return 0;
        sec = twoDigits(t + 7);
        if (sec < 0)
            return 0;
        n = 19;
        if (p[19] == '.') {
            for (int k = 20; k < 23; ++k) {
                if (unsigned(p[k] - '0') > 9u)
                    return 0;
                ms = ms * 10 + (p[k] - '0');
            }
            n = 23;
        }
        if (h > 23 || mi > 59 || sec > 59)
            return 0;
    }
    *w = {y, mo, d, h, mi, sec, ms};
    return n;
}

bool SteadyLocalDay(qint64 julianDay)
{
    struct Entry {
        qint64 day = std::numeric_limits<qint64>::min();
        bool steady = false;
    };
    constexpr size_t kDays = 4096;
    static thread_local std::unique_ptr<Entry[]> cache;
    if (!cache)
        cache = std::make_unique<Entry[]>(kDays);
    // Days 4096 apart share a slot, and the newer one replaces the older; the stored day tells
    // them apart.
    Entry &e = cache[size_t(julianDay) & (kDays - 1)];
    if (e.day != julianDay) {
        const QDateTime a(QDate::fromJulianDay(julianDay), QTime(0, 0));
        const QDateTime b(QDate::fromJulianDay(julianDay + 1), QTime(0, 0));
        e.steady = a.isValid() && b.isValid() && a.offsetFromUtc() == b.offsetFromUtc()
                   && a.date().toJulianDay() == julianDay && a.time() == QTime(0, 0);
        e.day = julianDay;
    }
    return e.steady;
}

} // namespace qz
