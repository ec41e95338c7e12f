/*
 * Turns a count of seconds since the Unix epoch into civil UTC text by peeling off the time of
 * day, then whole years, then whole months. now_iso feeds it the wall clock, clamping a clock set
 * before the epoch to zero.
 */
#include "chrono_lite/chrono_lite.h"

#include <chrono>

#include <fmt/format.h>

namespace vexil::chrono_lite {

namespace {

// Gregorian rule: 2000 is a leap year, 2100 is not.
bool is_leap(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string iso_from_epoch(uint64_t s) {
    const uint64_t second = s % 60, minute = (s / 60) % 60, hour = (s / 3600) % 24;
    uint64_t days = s / 86400;
    // Walk years, then months, subtracting their lengths: plain and obviously
    // right, and a sweep calls it once.
    uint64_t year = 1970;
    for (;;) {
        const uint64_t len = is_leap(year) ? 366 : 365;
        if (days < len) break;
        days -= len;
        ++year;
    }
    // February's length depends on the year the loop stopped on.
    const uint64_t month_len[12] = {31, is_leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint64_t month = 0;
    // The month < 11 stop hands December whatever days remain. For 951782400 s, 59 days are left
    // after the year loop; January takes 31, leaving month 1 and day 28, printed as 02-29.
    while (month < 11 && days >= month_len[month]) {
        days -= month_len[month];
        ++month;
    }
    const std::string civil = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month + 1, days + 1,
                                          hour, minute, second);
    return fmt::format("{} (epoch+{}s)", civil, s);
}

std::string now_iso() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return iso_from_epoch(secs > 0 ? static_cast<uint64_t>(secs) : 0);
}

}  // namespace vexil::chrono_lite
