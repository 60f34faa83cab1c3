#pragma once
// Instructions in flight on the bus: an executing load or store reaches the
// bus at its data cycle, after the instruction's opcode fetch.
#include <cstdint>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

// Nonzero while guest instructions run (the session's and the harness's
// steps). Host-side accesses outside a run act at the clock.
extern std::uint32_t g_runtime_guest_running;

extern std::uint64_t g_runtime_pending_cycles;

// Ends the outermost run: a clock still behind hardware stepped to a data
// cycle (an access no instruction's charge followed) catches up with it.
void runtime_guest_run_end();

struct RuntimeGuestRun {
    RuntimeGuestRun() : saved_(g_runtime_guest_running) { g_runtime_guest_running = 1; }
    ~RuntimeGuestRun() {
        g_runtime_guest_running = saved_;
        if (saved_ == 0 && static_cast<std::int64_t>(g_runtime_pending_cycles) < 0) [[unlikely]]
            runtime_guest_run_end();
    }
    RuntimeGuestRun(const RuntimeGuestRun&) = delete;
    RuntimeGuestRun& operator=(const RuntimeGuestRun&) = delete;

private:
    std::uint32_t saved_;
};

// Host code called from inside a run (the frame's presentation, the host
// pump): its bus accesses act at the clock, as outside a run.
struct RuntimeHostCall {
    RuntimeHostCall() : saved_(g_runtime_guest_running) { g_runtime_guest_running = 0; }
    ~RuntimeHostCall() { g_runtime_guest_running = saved_; }
    RuntimeHostCall(const RuntimeHostCall&) = delete;
    RuntimeHostCall& operator=(const RuntimeHostCall&) = delete;

private:
    std::uint32_t saved_;
};

// A CPU load or store: its address, width in bytes and direction.
struct RuntimeDataAccess {
    std::uint32_t address = 0;
    std::uint8_t width = 0;
    bool write = false;
};

// Steps the hardware to the executing instruction's data cycle, `lead`
// cycles after its start, for `access`. The clock stays at the start until
// the instruction's charge, so the pending cycles hold minus the lead until
// then. A later access of the same instruction finds the hardware ahead
// already; the next word of an LDM or STM, or a swap's store, steps it on
// past the access before.
void runtime_advance_to_data_cycle(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t lead,
                                   const RuntimeDataAccess& access);

// After `access`, made at its data cycle: an immediate DMA due to take the
// bus inside it waits for its end, then takes it; otherwise its cycles wait
// for the instruction's next access, which begins after them, or for its
// charge.
void runtime_note_data_access(gba::GbaBus* bus, gba::GbaPpu* ppu, const RuntimeDataAccess& access);
