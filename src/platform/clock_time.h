#pragma once
// Host clocks: the local calendar time and a monotonic clock.
#include <cstdint>

namespace corvantel::platform {

struct LocalTime {
    int year = 1970;
    int month = 1;    // 1-12
    int day = 1;      // 1-31
    int weekday = 4;  // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local date and time now; false (and `out` untouched) when the system
// cannot say.
bool local_time_now(LocalTime& out);

// Monotonic clock in nanoseconds since an arbitrary start.
std::int64_t steady_nanoseconds();

}  // namespace corvantel::platform
