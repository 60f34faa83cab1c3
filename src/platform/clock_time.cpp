/*
 * Reads two host clocks: local calendar time, shifted from the C library's years since 1900 and
 * months from 0, and a monotonic count for intervals.
 */
#include "platform/clock_time.h"

#include <time.h>

namespace corvantel::platform {

bool local_time_now(LocalTime& out) {
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) return false;
    struct tm tm_local {};
    if (localtime_r(&now, &tm_local) == nullptr) return false;
    out.year = tm_local.tm_year + 1900;
    out.month = tm_local.tm_mon + 1;
    out.day = tm_local.tm_mday;
    out.weekday = tm_local.tm_wday;
    out.hour = tm_local.tm_hour;
    out.minute = tm_local.tm_min;
    // A leap second reads as :59 so the BCD registers stay in range.
    out.second = tm_local.tm_sec > 59 ? 59 : tm_local.tm_sec;
    return true;
}

std::int64_t steady_nanoseconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes first so the product is formed in 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace corvantel::platform
