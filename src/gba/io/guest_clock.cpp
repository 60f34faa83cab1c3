/*
 * Keeps one process-wide pair of reader functions; registering replaces both, and a null reader
 * yields 0.
 */
#include "gba/io/guest_clock.h"

namespace gba {

namespace {
GuestClockSource g_source;
}

void register_guest_clock(const GuestClockSource& source) { g_source = source; }

std::uint64_t guest_clock_now() { return g_source.clock ? g_source.clock() : 0; }

std::uint32_t guest_pc_now() { return g_source.pc ? g_source.pc() : 0; }

}  // namespace gba
