#pragma once
// Instructions in flight on the bus: an executing load or store reaches the
// bus at its data cycle, after the instruction's opcode fetch.
#include <cstdint>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

// Nonzero while guest instructions run (the session's and the harness's
// steps, interpreted runs). Host-side accesses outside a run act at the clock.
extern std::uint32_t g_runtime_guest_running;

struct RuntimeGuestRun {
    RuntimeGuestRun() : saved_(g_runtime_guest_running) { g_runtime_guest_running = 1; }
    ~RuntimeGuestRun() { g_runtime_guest_running = saved_; }
    RuntimeGuestRun(const RuntimeGuestRun&) = delete;
    RuntimeGuestRun& operator=(const RuntimeGuestRun&) = delete;

private:
    std::uint32_t saved_;
};

// Steps the hardware to the executing instruction's data cycle, `lead`
// cycles after its start. The clock stays at the start until the
// instruction's charge, so the pending cycles hold minus the lead until then;
// a later access of the same instruction finds the hardware there already.
void runtime_advance_to_data_cycle(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t lead);
