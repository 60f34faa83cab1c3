/*
 * Prints the time since the previous mark and since the first one, using a monotonic clock and
 * state kept between calls.
 */
#include "launcher/platform/boot_timing.h"

#include <cstdint>
#include <cstdio>

#include "platform/env/env_switch.h"
#include "platform/timing.h"

namespace corvantel {
namespace {

struct BootTiming {
    int state = -1;  // -1 undecided, 0 off, 1 on
    std::int64_t first_ns = 0;
    std::int64_t previous_ns = 0;
};
BootTiming g_boot_timing;

bool boot_timing_wanted() {
    const char* value = runtime_env::nonempty_text("PSX_LAUNCHER_BOOT_TIMING");
    // The second name is read only when the first is unset or empty, so "0" in the first switches
    // timing off whatever the second holds.
    if (value == nullptr) value = runtime_env::nonempty_text("ZUB_BOOT_TIMING");
    return value != nullptr && value[0] != '0';
}

}  // namespace

void launcher_boot_mark(const char* tag) {
    BootTiming& t = g_boot_timing;
    if (t.state < 0) {
        t.state = boot_timing_wanted() ? 1 : 0;
        // Both times start at the first mark, whose own line therefore shows about zero.
        t.first_ns = t.previous_ns = platform::monotonic_now_ns();
    }
    if (t.state == 0) return;
    const std::int64_t now = platform::monotonic_now_ns();
    const double step = static_cast<double>(now - t.previous_ns) / 1e6;
    const double total = static_cast<double>(now - t.first_ns) / 1e6;
    t.previous_ns = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", step, total,
                 (tag == nullptr || tag[0] == '\0') ? "?" : tag);
    std::fflush(stderr);
}

}  // namespace corvantel
