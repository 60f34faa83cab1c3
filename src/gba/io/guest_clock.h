#pragma once
// The execution core's cycle clock and current guest PC, as the I/O block's
// capture records and warnings show them. The core registers its readers
// when it attaches a bus; until then both read as 0.
#include <cstdint>

namespace gba {

struct GuestClockSource {
    std::uint64_t (*clock)() = nullptr;  // g_runtime_clock
    std::uint32_t (*pc)() = nullptr;     // R15 of the running instruction
};

void register_guest_clock(const GuestClockSource& source);
std::uint64_t guest_clock_now();
std::uint32_t guest_pc_now();

}  // namespace gba
