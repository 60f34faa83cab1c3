#pragma once
// The guest clock and the cycle scheduler. Every executed guest instruction
// charges its cycles with runtime_tick; the timed hardware (sound, timers,
// serial port, PPU) lags the clock by the pending cycles and is stepped, in
// slices that never cross an event, only when the nearest event is due.
#include <cstdint>
#include <functional>
#include <string>

#include "gba/io/io_block.h"
#include "platform/snapshot/snapshot_section.h"
#include "runtime/scheduler/core_links.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

// The clock state; its 40-byte little-endian image is the "TIME" payload.
struct RuntimeClockState {
    std::uint64_t clock = 0;
    std::uint64_t vblank_count = 0;
    std::uint64_t last_yield_vblank = 0;
    std::uint64_t pending_cycles = 0;
    std::int64_t countdown = 0;
};

inline constexpr std::size_t kRuntimeClockPayloadSize = 40;

// Where IE AND IF last rose, where the IRQ line (the same with IME) rose and
// where the CPU halted, as cycles before the CPU's position on the clock
// (negative: still ahead, a DMA's flag rising at its transfer's end). A
// state saved between a rise and the interrupt it leads to needs them to
// take that interrupt at the cycle the uninterrupted run takes it.
struct RuntimeInterruptRises {
    enum : std::uint32_t { kFlag = 1, kLine = 2, kHalt = 4 };
    std::uint32_t present = 0;  // which of the three are noted
    std::int64_t age[3] = {};   // flag, line, halt
};
// Any rise older than this behaves alike (the synchroniser and the wake-up
// are shorter), so older ones are kept at this age.
inline constexpr std::int64_t kRuntimeRiseAgeCap = 16;
// "IRQ0" payload: the mask of noted positions (u32), then the three ages (u64).
inline constexpr std::size_t kRuntimeRisesPayloadSize = 4 + 3 * 8;
inline constexpr std::uint64_t kRuntimeCyclesPerFrame = 280896;  // 228 lines of 1,232 cycles

extern std::uint64_t g_runtime_clock;
extern std::uint64_t g_runtime_pending_cycles;
extern std::int64_t g_runtime_event_countdown;
extern std::uint64_t g_runtime_vblank_count;
extern std::uint64_t g_runtime_last_yield_vblank;
// Set when a frame starts while a present hook is installed: the first
// yield check that may present does the frame's work there, at the
// instruction where interpretation returns to the frame loop for it.
extern std::uint8_t g_runtime_frame_yield_due;
extern std::uint32_t g_runtime_shadow_tick;
extern std::uint64_t g_runtime_shadow_clock;
// Nonzero: the shadow clock value at which a side run is stopped (a stop
// request is raised; the runner that set the budget clears it again).
extern std::uint64_t g_runtime_shadow_budget;
void runtime_shadow_budget_spent();
extern std::uint8_t g_runtime_native_region_mode;
extern std::uint8_t g_runtime_in_hardware_advance;
extern std::uint64_t g_runtime_io_sync_count;
extern std::uint64_t g_runtime_state_generation;
extern std::uint32_t g_runtime_irq_from_halt;
extern gba::GbaBus* g_runtime_bus;
extern gba::GbaPpu* g_runtime_ppu;
extern std::uint32_t g_runtime_host_pump_ticks;
extern std::int64_t g_runtime_host_pump_last_ns;

// Hook slots of the game session host.
extern std::function<bool(std::uint64_t vblank_count, bool halted)> g_runtime_present_hook;
extern std::function<void()> g_runtime_vblank_hook;
extern std::function<void()> g_runtime_frame_start_hook;
extern std::function<void(std::int64_t elapsed_ns)> g_runtime_host_pump_hook;

// The attached bus's I/O block while a bus and a PPU are both attached.
extern gba::IoBlock* g_runtime_tick_io;

// Nonzero while emitted code may take its shortcuts (generated_code.h): a
// full yield check found nothing due, the plain charge in force, no DMA
// steal and no flagged enabled interrupt. Whatever could change one of
// those on the guest thread (a settle, the hardware stepping, an I/O or
// other slow bus access, a dispatch, a call's return, a switch of state)
// clears it, and the next check is a full one again.
extern std::uint32_t g_runtime_emitted_quiet;
// Its value from an emitted call or tail dispatch up to the dispatch that
// transfer makes: a plain table hit there keeps the spell (back to 1), any
// other dispatch ends it. A dispatch from host code always ends it.
inline constexpr std::uint32_t kRuntimeEmittedQuietTransfer = 3;
// Clears g_runtime_emitted_quiet on every way out of the scope.
struct RuntimeEmittedQuietEnd {
    RuntimeEmittedQuietEnd() = default;
    RuntimeEmittedQuietEnd(const RuntimeEmittedQuietEnd&) = delete;
    RuntimeEmittedQuietEnd& operator=(const RuntimeEmittedQuietEnd&) = delete;
    ~RuntimeEmittedQuietEnd() { g_runtime_emitted_quiet = 0; }
};

// Charging and synchronising.
void runtime_tick_slow(std::uint32_t cycles);
// The rest of a charge whose cycles were added already: event, DMA steal,
// HALT wake and interrupt delivery.
void runtime_tick_settle();
// After an IRQ handler's return that left an interrupt due: whether the CPU
// takes it before the next instruction, as the charge of the return
// instruction would have.
bool runtime_irq_due_after_return();
// runtime_tick out of line, for emitted code outside its quiet spells.
void runtime_emitted_tick_slow(std::uint32_t cycles);

// Called after every guest instruction; native-region mode wins over the
// shadow clock. A charge that reaches no event, finds no DMA steal and no
// flagged enabled interrupt is settled inline.
inline void runtime_tick(std::uint32_t cycles) {
    if (g_runtime_native_region_mode) [[unlikely]] {
        g_runtime_clock += cycles;
        return;
    }
    if (g_runtime_shadow_tick) [[unlikely]] {
        g_runtime_shadow_clock += cycles;
        if (g_runtime_shadow_budget && g_runtime_shadow_clock >= g_runtime_shadow_budget) runtime_shadow_budget_spent();
        return;
    }
    gba::IoBlock* const io = g_runtime_tick_io;
    if (io && cycles != 0 && !g_runtime_host_pump_hook && !g_runtime_core_links.cycle_probe) [[likely]] {
        g_runtime_clock += cycles;
        g_runtime_pending_cycles += cycles;
        g_runtime_event_countdown -= cycles;
        const std::uint32_t ie_if = io->load32(gba::io_reg::IE);
        if (g_runtime_event_countdown >= 1 && io->pending_dma_cycles == 0 && (ie_if & (ie_if >> 16) & 0xFFFFu) == 0)
            [[likely]]
            return;
        runtime_tick_settle();
        return;
    }
    runtime_tick_slow(cycles);
}

void advance_hardware(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t cycles);
void runtime_flush_pending_cycles();
void runtime_resync_cycles();
void runtime_resync_now();
bool runtime_hardware_live();
void runtime_host_pump_check(std::uint32_t ticks);
// Distance to the nearest hardware event (at least 1); needs bus and PPU.
std::uint32_t runtime_next_event_distance(gba::GbaBus* bus, gba::GbaPpu* ppu);

// Attachment.
void runtime_attach_bus(gba::GbaBus* bus);
void runtime_set_ppu(gba::GbaPpu* ppu);
// Inline: the session's core step reads both at every step.
inline gba::GbaPpu* runtime_get_ppu() { return g_runtime_ppu; }
inline gba::GbaBus* runtime_get_bus() { return g_runtime_bus; }

// Hook setters: the new function is installed, then the old one destroyed.
void runtime_set_present_hook(std::function<bool(std::uint64_t, bool)> hook);
void runtime_set_vblank_hook(std::function<void()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_host_pump_hook(std::function<void(std::int64_t)> hook);

// Clock state.
void runtime_clock_save(RuntimeClockState& out);
void runtime_clock_restore(const RuntimeClockState& in);
void runtime_clock_load(const RuntimeClockState& in);
// The scheduler's record as a new process has it: clock and shadow clock,
// counters and generations, frame hooks, host pump, interrupt rises. The
// attached bus and picture unit are the session's and its detach clears them.
void runtime_scheduler_reset();
void runtime_interrupt_rises_save(RuntimeInterruptRises& out);
// Call after runtime_clock_load: the ages count back from the loaded clock.
void runtime_interrupt_rises_load(const RuntimeInterruptRises& in);

// "TIME" payload (clock_snapshot.cpp).
void runtime_clock_write_payload(SnapshotBytes& out);
// Checks a payload without changing anything; false with the refusal text.
bool runtime_clock_check_payload(const std::uint8_t* data, std::size_t size, std::string* error);
// Checks, then applies through runtime_clock_load; a refused payload changes nothing.
bool runtime_clock_read_payload(const std::uint8_t* data, std::size_t size, std::string* error);

// "IRQ0" payload (clock_snapshot.cpp), an optional section after "TIME".
// Appends nothing and returns false while no position is noted: a state
// without the section loads with the positions forgotten, which is the same.
bool runtime_rises_write_payload(SnapshotBytes& out);
bool runtime_rises_check_payload(const std::uint8_t* data, std::size_t size, std::string* error);
// Checks, then applies through runtime_interrupt_rises_load (after the clock).
bool runtime_rises_read_payload(const std::uint8_t* data, std::size_t size, std::string* error);
