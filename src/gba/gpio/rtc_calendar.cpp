// Guest seconds: seconds since 1970-01-01 00:00:00 of a calendar reading
// taken as it stands (no time zone), proleptic Gregorian calendar.
#include <algorithm>

#include "gba/gpio/rtc.h"
#include "platform/clock_time.h"

namespace gba {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// C++ division truncates towards zero, so times before 1970 would land a day late; this rounds
// down instead: -1 / 86400 is 0, but floor_div gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 (eras of 400 years, years starting in March).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count with the previous year, which puts the leap day at the very end
    // of a year.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // March is month 0; (153 * 1 + 2) / 5 = 31 gives the days before April.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

RtcCivilTime local_or_epoch() {
    corvantel::platform::LocalTime lt;
    if (!corvantel::platform::local_time_now(lt)) return GbaRtc::seconds_to_civil(0);
    RtcCivilTime t;
    t.year = lt.year;
    t.month = static_cast<std::uint8_t>(lt.month);
    t.day = static_cast<std::uint8_t>(lt.day);
    t.weekday = static_cast<std::uint8_t>(lt.weekday);
    t.hour = static_cast<std::uint8_t>(lt.hour);
    t.minute = static_cast<std::uint8_t>(lt.minute);
    t.second = static_cast<std::uint8_t>(lt.second);
    return t;
}

}  // namespace

RtcHostClock platform_rtc_host_clock() {
    return RtcHostClock{local_or_epoch, [] { return corvantel::platform::steady_nanoseconds() / 1000000000LL; }};
}

// The weekday is ignored and nothing is range-checked: an excess day or hour carries on, so 30
// February 2023 becomes 2 March.
std::int64_t GbaRtc::civil_to_seconds(const RtcCivilTime& t) {
    const std::int64_t days = days_from_civil(t.year, t.month, t.day);
    return days * kSecondsPerDay + std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
}

// Readings outside years 0000-9999 are held at the nearest end.
RtcCivilTime GbaRtc::seconds_to_civil(std::int64_t seconds) {
    seconds = std::clamp(seconds, kMinSeconds, kMaxSeconds);
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    // Rounding down keeps this within 0-86399: second -1 is day -1 with 86399 left, 23:59:59 on
    // 1969-12-31.
    const std::int64_t rem = seconds - days * kSecondsPerDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Without the last term, the final day of an
    // era (146096) would give year 400 instead of 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2);

    RtcCivilTime t;
    t.year = static_cast<std::int32_t>(y);
    t.month = static_cast<std::uint8_t>(m);
    t.day = static_cast<std::uint8_t>(d);
    // Day 0 was a Thursday (4). The second modulo lifts negative remainders: day -5 gives -1, then
    // 6, a Saturday.
    t.weekday = static_cast<std::uint8_t>(((days + 4) % 7 + 7) % 7);
    t.hour = static_cast<std::uint8_t>(rem / 3600);
    t.minute = static_cast<std::uint8_t>(rem % 3600 / 60);
    t.second = static_cast<std::uint8_t>(rem % 60);
    return t;
}

}  // namespace gba
