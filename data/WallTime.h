// SPDX-License-Identifier: MIT
#pragma once
// Wall times as the wire and the database clock write them ("yyyy-MM-ddTHH:mm:ss.zzz" and its
// shorter forms), read without the date parser, and whether such a time is one local time as
// it is written. The rowset reader and the server's rowset writer both take their fast path
// on these; anything else goes through Qt's conversions.
#include <QtGlobal>

namespace qz {

struct WallTime {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
};

// Reads the wall time at p: "yyyy-MM-dd", optionally followed by 'T' or ' ' and "HH:mm:ss",
// optionally followed by '.' and three digits. Returns how many characters it read (10, 19 or
// 23), or 0 when p does not start with a valid date (and time) of that form, or when a 'T', ' '
// or '.' is not followed by what it begins. Each character is looked at only after the one
// before it matched, so the text may end (NUL) anywhere.
int ReadWallTime(const char *p, WallTime *w);

// Whether the local zone keeps one offset through the day (a Julian day number), so that a
// local wall time on it is exactly the time written: no gap of a change to summer time. The
// days of about eleven years are remembered per thread (a list's times spread over hundreds
// of days, and asking the zone costs a look at its rules).
bool SteadyLocalDay(qint64 julianDay);

} // namespace qz
