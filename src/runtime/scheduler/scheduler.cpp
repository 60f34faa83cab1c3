#include "runtime/scheduler/scheduler.h"

#include <algorithm>
#include <utility>

#include "gba/bus/gba_bus.h"
#include "gba/bus/wait_states.h"
#include "gba/io/guest_clock.h"
#include "gba/ppu/ppu.h"
#include "platform/clock_time.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/memory/memory.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/guest_run.h"
#include "runtime/yield/yield.h"

std::uint64_t g_runtime_clock = 0;
std::uint64_t g_runtime_pending_cycles = 0;
std::int64_t g_runtime_event_countdown = 0;
std::uint64_t g_runtime_vblank_count = 0;
std::uint64_t g_runtime_last_yield_vblank = 0;
std::uint8_t g_runtime_frame_yield_due = 0;
std::uint32_t g_runtime_shadow_tick = 0;
std::uint64_t g_runtime_shadow_clock = 0;
std::uint64_t g_runtime_shadow_budget = 0;
std::uint8_t g_runtime_native_region_mode = 0;
std::uint8_t g_runtime_in_hardware_advance = 0;
std::uint64_t g_runtime_io_sync_count = 0;
std::uint64_t g_runtime_state_generation = 0;
std::uint32_t g_runtime_irq_from_halt = 0;
std::uint32_t g_runtime_guest_running = 0;
std::uint32_t g_runtime_emitted_quiet = 0;
gba::GbaBus* g_runtime_bus = nullptr;
gba::GbaPpu* g_runtime_ppu = nullptr;
gba::IoBlock* g_runtime_tick_io = nullptr;
std::uint32_t g_runtime_host_pump_ticks = 0;
std::int64_t g_runtime_host_pump_last_ns = 0;

std::function<bool(std::uint64_t, bool)> g_runtime_present_hook;
std::function<void()> g_runtime_vblank_hook;
std::function<void()> g_runtime_frame_start_hook;
std::function<void(std::int64_t)> g_runtime_host_pump_hook;

RuntimeCoreLinks g_runtime_core_links{};

namespace {

// Cycles a halted CPU needs to resume, counted from the rise of IE AND IF
// (or from the halt, when the flag was already up). GBATEK gives no figure;
// this one comes from measurement.
constexpr std::uint32_t kHaltWakeCycles = 7;
// IE AND IF with IME reaches the core through its interrupt synchroniser:
// the interrupt is taken at the first instruction boundary at least this
// many cycles after the line rose (a timer's flag a cycle after its
// overflowing increment, an IE or IME write at its data cycle).
constexpr std::uint32_t kIrqSyncCycles = 4;
constexpr std::uint64_t kNoRise = ~std::uint64_t{0};
// The interrupt flags of DMA0-3.
constexpr std::uint16_t kDmaIrqBits = gba::kIrqDma0 * 0xF;
constexpr std::uint32_t kHostPumpChargeMask = 0x3FFF;  // one clock reading per 16,384 charges
constexpr std::int64_t kHostPumpMinimumNs = 7999999;   // pump only when more than this passed
constexpr std::uint32_t kDmaTimingVBlank = 1;
constexpr std::uint32_t kDmaTimingHBlank = 2;

// The scheduler's own record beside its named globals.
struct SchedulerState {
    bool host_pump_started = false;
    // Cycles the hardware has been advanced by: positions of the interrupt
    // line are kept on this count, which lags the clock by the pending cycles.
    std::uint64_t hardware_position = 0;
    // Where IE AND IF last became nonzero, where the IRQ line (the same with
    // IME) last rose and where the CPU halted; kNoRise while down or unknown.
    std::uint64_t flag_rise = kNoRise;
    std::uint64_t line_rise = kNoRise;
    std::uint64_t halt_start = kNoRise;
    // Set while the hardware steps through the CPU's own cycles with an
    // opcode fetch slower than one cycle, or a data access, in flight: a DMA
    // due to take the bus waits until those cycles end.
    bool fetch_in_flight = false;
    // A DMA due to take the bus has waited for the fetch in flight.
    bool dma_waited = false;
    // The executing instruction's last access made at its data cycle, its
    // cycles not yet stepped through (the next access of an LDM, STM or SWP
    // begins where it ends), and the clock it was made at, which the
    // instruction's charge moves on.
    RuntimeDataAccess access{};
    std::uint32_t access_behind = 0;
    std::uint64_t access_clock = kNoRise;
};
SchedulerState g_scheduler;

// Wraps back below the hardware while an instruction's data access has
// stepped the hardware ahead of its charge.
std::uint64_t cpu_position() { return g_scheduler.hardware_position + g_runtime_pending_cycles; }

// Pending cycles below zero: the hardware stands at a data cycle ahead.
bool hardware_ahead() { return static_cast<std::int64_t>(g_runtime_pending_cycles) < 0; }

// Where a bus access made now lands: the data cycle while one is ahead.
std::uint64_t access_position() { return hardware_ahead() ? g_scheduler.hardware_position : cpu_position(); }

// Another machine or a loaded state: what was noted belongs to the old one.
void forget_interrupt_lines() {
    g_scheduler.flag_rise = kNoRise;
    g_scheduler.line_rise = kNoRise;
    g_scheduler.halt_start = kNoRise;
}

// A line found up that no hardware step or I/O write raised (a loaded state,
// a flag set from outside the guest) counts as synchronised already.
constexpr std::uint64_t kRoseLongAgo = kNoRise - 1;

void note_interrupt_lines(const gba::IoBlock& io, std::uint64_t at, bool seen_late = false) {
    const bool flagged = (io.irq_enable() & io.irq_flags()) != 0;
    if (!flagged) g_scheduler.flag_rise = kNoRise;
    else if (g_scheduler.flag_rise == kNoRise) g_scheduler.flag_rise = at;
    if (!flagged || io.irq_master_enable() == 0) g_scheduler.line_rise = kNoRise;
    else if (g_scheduler.line_rise == kNoRise) g_scheduler.line_rise = seen_late ? kRoseLongAgo : at;
    if (!io.halt_requested) g_scheduler.halt_start = kNoRise;
    else if (g_scheduler.halt_start == kNoRise) g_scheduler.halt_start = at;
}

// Whether the CPU at its position has the risen line through the synchroniser.
bool line_synchronised() {
    return g_scheduler.line_rise == kRoseLongAgo || cpu_position() >= g_scheduler.line_rise + kIrqSyncCycles;
}

// Puts the in-advance flag back on every way out, exceptions from hooks included.
class HardwareAdvanceScope {
public:
    HardwareAdvanceScope() : saved_(g_runtime_in_hardware_advance) { g_runtime_in_hardware_advance = 1; }
    ~HardwareAdvanceScope() { g_runtime_in_hardware_advance = saved_; }
    HardwareAdvanceScope(const HardwareAdvanceScope&) = delete;
    HardwareAdvanceScope& operator=(const HardwareAdvanceScope&) = delete;

private:
    std::uint8_t saved_;
};

// The serial port counts only while a transfer is under way or a device is
// attached; DMA runs at a blank only on a channel enabled with that timing.
// Both are idle on almost every slice, so they are asked cheaply first.
bool serial_live(const gba::IoBlock& io) { return io.serial_device != nullptr || io.serial().busy(); }

std::uint32_t serial_distance(const gba::IoBlock& io) {
    return serial_live(io) ? io.cycles_to_serial_event() : 0xFFFFFFFFu;
}

constexpr std::uint32_t kDmaControlHigh = gba::io_reg::DMA0SAD + 10;  // DMA0CNT_H; 12 bytes a channel

bool timed_dma_armed(const gba::IoBlock& io, std::uint32_t timing) {
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = io.load16(kDmaControlHigh + 12 * x);
        if ((control & 0x8000) != 0 && ((control >> 12) & 3) == timing) return true;
    }
    return false;
}

void run_timed_dma(gba::IoBlock& io, std::uint32_t timing) {
    if (timed_dma_armed(io, timing)) io.run_timed_dma(timing);
}

// An immediate DMA due to take the bus now waits for the CPU's fetch.
bool dma_start_held(const gba::IoBlock& io) {
    if (!g_scheduler.fetch_in_flight || io.dma().cycles_to_start() != gba::DmaController::kBusTakeoverLead)
        return false;
    g_scheduler.dma_waited = true;
    return true;
}

// The CPU's cycles from here on begin with an opcode fetch that takes more
// than one cycle (a sequential one; the prefetch buffer hands the cartridge's
// over at once); a halted CPU fetches nothing.
bool slow_fetch_ahead(const gba::GbaBus* bus) {
    const std::uint32_t pc = g_cpu.R[15];
    if (pc >> 28 != 0 || bus->io.halt_requested) return false;
    const std::uint32_t r = pc >> 24;
    if (r >= 8 && r <= 13 && bus->waits->prefetch_enabled) return false;
    return ((g_cpu.cpsr & CPSR_T_BIT) != 0 ? bus->waits->s16[r] : bus->waits->s32[r]) != 0;
}

// Cycles to the nearest due unit: sound step, timer overflow, serial
// transfer end, display event or immediate DMA start (0 when one is due now).
// A hardware slice may run through sound steps: the sound unit is stepped
// first in every slice, and what it reads changes only where slices end.
std::uint32_t nearest_unit_event(gba::GbaBus* bus, gba::GbaPpu* ppu, bool sound = true) {
    const gba::IoBlock& io = bus->io;
    std::uint32_t d = ppu->cycles_to_next_event();
    d = std::min(d, io.cycles_to_timer_overflow());
    if (sound) d = std::min(d, bus->apu.cycles_until_step());
    d = std::min(d, serial_distance(io));
    // An immediate DMA holds the bus from the cycle before its first read.
    const std::uint32_t start = io.dma().cycles_to_start();  // kNoStart when idle
    if (start == gba::DmaController::kNoStart || dma_start_held(io)) return d;
    constexpr std::uint32_t kLead = gba::DmaController::kBusTakeoverLead;
    return std::min(d, start > kLead ? start - kLead : 0u);
}

void update_tick_io() {
    g_runtime_tick_io = (g_runtime_bus && g_runtime_ppu) ? &g_runtime_bus->io : nullptr;
    g_runtime_emitted_quiet = 0;
}

void refresh_countdown(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    g_runtime_event_countdown = runtime_next_event_distance(bus, ppu);
}

// Steps the hardware through the CPU's own cycles; a DMA due to take the bus
// meanwhile waits for a slow opcode fetch in flight.
void advance_cpu_cycles(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t cycles) {
    const bool held = bus->io.dma().cycles_to_start() != gba::DmaController::kNoStart && slow_fetch_ahead(bus);
    g_scheduler.fetch_in_flight = held;
    advance_hardware(bus, ppu, cycles);
    g_scheduler.fetch_in_flight = false;
}

void flush_pending(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    if (g_runtime_pending_cycles == 0 || hardware_ahead()) return;
    const std::uint64_t pending = g_runtime_pending_cycles;
    g_runtime_pending_cycles = 0;
    advance_cpu_cycles(bus, ppu, static_cast<std::uint32_t>(pending));
}

// A transfer moves the cartridge's own address counter, so code running in
// the cartridge fetches its next opcode non-sequentially (the buffer, when
// on, fetches in its own time). The difference may be negative.
std::int32_t cartridge_refetch_cycles(const gba::GbaBus* bus) {
    const std::uint32_t r = g_cpu.R[15] >> 24;
    if (r < 8 || r > 13 || bus->io.halt_requested || bus->waits->prefetch_enabled) return 0;
    return static_cast<std::int32_t>(bus->waits->n16[r]) - static_cast<std::int32_t>(bus->waits->s16[r]);
}

// An immediate DMA holds the bus from the cycle before its first read. With
// the hardware brought to the clock there, the CPU waits out that internal
// cycle, which the transfer's cost already holds, and the units run.
void take_dma_bus(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    const gba::DmaController& dma = bus->io.dma();
    if (dma.cycles_to_start() == gba::DmaController::kNoStart) {
        g_scheduler.dma_waited = false;
        return;
    }
    if (g_runtime_in_hardware_advance) return;
    flush_pending(bus, ppu);
    constexpr std::uint32_t kLead = gba::DmaController::kBusTakeoverLead;
    if (dma.cycles_to_start() != kLead) return;
    // Between two instructions the next one's fetch begins now: a slow one
    // finishes first (once; the DMA then goes before anything else).
    if (!g_scheduler.dma_waited && !hardware_ahead() && slow_fetch_ahead(bus)) {
        g_scheduler.dma_waited = true;
        return;
    }
    g_scheduler.dma_waited = false;
    const bool between = !hardware_ahead();
    const std::uint32_t before = bus->io.pending_dma_cycles;
    g_runtime_clock += kLead;
    advance_hardware(bus, ppu, kLead);
    if (bus->io.pending_dma_cycles - before >= kLead) bus->io.pending_dma_cycles -= kLead;
    // Between two instructions the CPU resumes with an opcode fetch, which
    // takes the transfer's last word off the bus before any access of its own.
    if (between && bus->dma_bus_word_live == 1) bus->dma_bus_word_live = 0;
}

// Cycles that DMA took from the CPU since the last look. Inside an advance
// (a hook charging cycles) they are only deferred into the pending cycles.
void take_dma_steal(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    take_dma_bus(bus, ppu);
    std::uint32_t d = bus->io.pending_dma_cycles;
    bus->io.pending_dma_cycles = 0;
    if (d == 0) return;
    runtime_link_probe("dma_steal", d);
    d = static_cast<std::uint32_t>(static_cast<std::int32_t>(d) + cartridge_refetch_cycles(bus));
    g_runtime_clock += d;
    // The bus keeps the transfer's last word until the CPU fetches again,
    // which it does as soon as its clock moves on from here.
    if (bus->dma_bus_word_live == 1) {
        bus->dma_bus_word_live = 2;
        bus->dma_bus_word_clock = g_runtime_clock;
    }
    if (g_runtime_in_hardware_advance) {
        g_runtime_event_countdown -= d;
        g_runtime_pending_cycles += d;
        return;
    }
    flush_pending(bus, ppu);
    advance_hardware(bus, ppu, d);
    refresh_countdown(bus, ppu);
}

void render_visible_line(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    const auto line = static_cast<std::uint16_t>(ppu->line);
    if (g_runtime_core_links.render_profiled) {
        // Profiled from the DISPCNT read to the end of the render.
        const std::int64_t start = corvantel::platform::steady_nanoseconds();
        const auto dispcnt = static_cast<std::uint16_t>(bus->io.read16(gba::io_reg::DISPCNT));
        ppu->render_line(line, dispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
        const std::int64_t spent = corvantel::platform::steady_nanoseconds() - start;
        g_runtime_core_links.render_profiled(static_cast<std::uint64_t>(std::max<std::int64_t>(spent, 0)));
        return;
    }
    const auto dispcnt = static_cast<std::uint16_t>(bus->io.read16(gba::io_reg::DISPCNT));
    ppu->render_line(line, dispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
}

void call_frame_start_hook(bool wrapped) {
    if (!wrapped || g_runtime_native_region_mode) return;
    if (g_runtime_present_hook) g_runtime_frame_yield_due = 1;
    if (g_runtime_frame_start_hook) g_runtime_frame_start_hook();
}

// The events of one slice, in the console's order.
void handle_ppu_events(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t events) {
    const std::uint16_t stat = bus->io.dispstat();
    const bool hblank = (events & 0x0000FF00u) != 0;
    const bool lyc_match = (events & 0x00FF0000u) != 0;
    const bool wrapped = (events & 0xFF000000u) != 0;
    if (hblank && ppu->line < gba::kPpuVisibleLines) {
        render_visible_line(bus, ppu);
        run_timed_dma(bus->io, kDmaTimingHBlank);
    }
    if (events & gba::kPpuEventVBlank) {
        ppu->end_frame();
        ++g_runtime_vblank_count;
        run_timed_dma(bus->io, kDmaTimingVBlank);
        if (!g_runtime_native_region_mode && g_runtime_vblank_hook) g_runtime_vblank_hook();
        call_frame_start_hook(wrapped);
        if (stat & 0x0008) bus->io.raise_irq(gba::kIrqVBlank);
        if (hblank && (stat & 0x0010)) bus->io.raise_irq(gba::kIrqHBlank);
    } else {
        call_frame_start_hook(wrapped);
        if (hblank && (stat & 0x0010)) bus->io.raise_irq(gba::kIrqHBlank);
    }
    if (lyc_match && (stat & 0x0020)) bus->io.raise_irq(gba::kIrqVCount);
}

}  // namespace

std::uint32_t runtime_next_event_distance(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    const std::uint32_t d = nearest_unit_event(bus, ppu);
    return d == 0 ? 1 : d;
}

void runtime_tick_slow(std::uint32_t cycles) {
    gba::GbaBus* const bus = g_runtime_bus;
    gba::GbaPpu* const ppu = g_runtime_ppu;
    if (!bus || !ppu || cycles == 0) return;
    if (g_runtime_host_pump_hook) runtime_host_pump_check(1);
    runtime_link_probe("tick", cycles);

    g_runtime_clock += cycles;
    g_runtime_pending_cycles += cycles;
    g_runtime_event_countdown -= cycles;
    runtime_tick_settle();
}

void runtime_emitted_tick_slow(std::uint32_t cycles) { runtime_tick(cycles); }

void runtime_tick_settle() {
    // Ended before anything runs here too: an interrupt handler's dispatches
    // must not find a call's transfer mark still set.
    g_runtime_emitted_quiet = 0;
    const RuntimeEmittedQuietEnd quiet_end;  // also after an interrupt handler ran in here
    gba::GbaBus* const bus = g_runtime_bus;
    gba::GbaPpu* const ppu = g_runtime_ppu;
    if (g_runtime_event_countdown < 1) {
        flush_pending(bus, ppu);
        refresh_countdown(bus, ppu);
    }
    take_dma_steal(bus, ppu);

    gba::IoBlock& io = bus->io;
    note_interrupt_lines(io, cpu_position(), true);
    // HALT ends as soon as an enabled interrupt is flagged, whatever IME and
    // CPSR.I say; only the taking of the interrupt depends on them.
    bool woke = false;
    if (io.halt_requested && (io.irq_enable() & io.irq_flags()) != 0) {
        const std::uint64_t wake_at = std::max(g_scheduler.flag_rise, g_scheduler.halt_start) + kHaltWakeCycles;
        io.halt_requested = 0;
        g_scheduler.halt_start = kNoRise;
        flush_pending(bus, ppu);
        const std::uint64_t now = g_scheduler.hardware_position;
        const auto wake = static_cast<std::uint32_t>(wake_at > now ? wake_at - now : 0);
        runtime_link_probe("irq_wake", wake);
        if (wake != 0) {
            g_runtime_clock += wake;
            advance_hardware(bus, ppu, wake);
            note_interrupt_lines(io, g_scheduler.hardware_position);
        }
        refresh_countdown(bus, ppu);
        woke = true;
    }
    if (!io.irq_pending()) return;
    if (g_cpu.cpsr & CPSR_I_BIT) return;
    if (!line_synchronised()) return;
    g_runtime_irq_from_halt = woke ? 1u : 0u;
    runtime_irq(g_cpu.R[15]);
}

bool runtime_irq_due_after_return() {
    if (g_runtime_bus == nullptr) return false;
    const gba::IoBlock& io = g_runtime_bus->io;
    if (!io.irq_pending() || (g_cpu.cpsr & CPSR_I_BIT) != 0) return false;
    if (!line_synchronised()) return false;
    g_runtime_irq_from_halt = 0;
    return true;
}

void advance_hardware(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t cycles) {
    HardwareAdvanceScope scope;
    const RuntimeEmittedQuietEnd quiet_end;  // events, hooks, DMA and interrupt flags
    ++g_runtime_io_sync_count;
    gba::IoBlock& io = bus->io;
    std::uint32_t remaining = cycles;
    while (remaining != 0) {
        const std::uint32_t dma_before = io.pending_dma_cycles;
        std::uint32_t slice = std::min(nearest_unit_event(bus, ppu, false), remaining);
        if (slice == 0) slice = 1;

        bus->apu.advance(slice);
        io.dma().advance_timed(slice);  // before this slice's triggers
        io.advance_timers(slice);
        if (serial_live(io)) io.advance_serial(slice);
        const auto lyc = static_cast<std::uint16_t>(io.dispstat() >> 8);
        const std::uint32_t events = ppu->step(slice, lyc);
        if (events != 0) handle_ppu_events(bus, ppu, events);
        const std::uint32_t immediate_before = io.pending_dma_cycles;
        if (!dma_start_held(io)) io.dma().advance(slice);  // runs immediate DMA whose start-up ends here
        remaining -= slice;
        g_scheduler.hardware_position += slice;
        // A DMA's interrupt flag rises when its transfer ends; any other
        // waits for the stalled CPU anyway. An immediate one held the bus
        // from the cycle before its first read, which has passed.
        std::uint32_t dma_cycles = io.pending_dma_cycles - dma_before;
        if (io.pending_dma_cycles != immediate_before) dma_cycles -= gba::DmaController::kBusTakeoverLead;
        const bool dma_flag = (io.irq_enable() & io.irq_flags() & kDmaIrqBits) != 0;
        note_interrupt_lines(io, g_scheduler.hardware_position + (dma_flag ? dma_cycles : 0));
    }
}

// The hardware runs through `cycles` of a CPU access with a DMA due to take
// the bus held at its takeover; the DMA takes it once the access ends.
void step_through_access(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t cycles) {
    g_runtime_pending_cycles -= cycles;
    g_scheduler.fetch_in_flight = true;
    advance_hardware(bus, ppu, cycles);
    g_scheduler.fetch_in_flight = false;
    take_dma_steal(bus, ppu);
}

// Whether `now` is the next access of the instruction whose access was
// noted last (made at its data cycle, not yet charged): the next word of an
// LDM or STM, or a swap's store after its load.
bool next_access_of_instruction(const RuntimeDataAccess& now) {
    if (!hardware_ahead() || g_scheduler.access_clock != g_runtime_clock || g_runtime_in_hardware_advance != 0)
        return false;
    const RuntimeDataAccess& before = g_scheduler.access;
    if (now.width == 4 && before.width == 4 && now.write == before.write) return now.address == before.address + 4;
    return now.write && !before.write && now.address == before.address && now.width == before.width;
}

void runtime_advance_to_data_cycle(gba::GbaBus* bus, gba::GbaPpu* ppu, std::uint32_t lead,
                                   const RuntimeDataAccess& access) {
    if (hardware_ahead()) {
        // The instruction's next access begins after the one before, and a
        // DMA due meanwhile takes the bus between the two.
        if (g_scheduler.access_behind != 0 && next_access_of_instruction(access)) {
            const std::uint32_t behind = g_scheduler.access_behind;
            g_scheduler.access_behind = 0;
            step_through_access(bus, ppu, behind);
            g_scheduler.access_clock = g_runtime_clock;
        }
        return;
    }
    g_scheduler.access_clock = kNoRise;  // the instruction's first access
    const std::uint64_t steps = g_runtime_pending_cycles + lead;
    if (steps == 0) return;
    g_runtime_pending_cycles = std::uint64_t{0} - lead;
    advance_cpu_cycles(bus, ppu, static_cast<std::uint32_t>(steps));
    // A DMA that holds the bus by this data cycle goes first: the access
    // waits for the whole transfer.
    if (bus->io.pending_dma_cycles != 0 || bus->io.dma().cycles_to_start() != gba::DmaController::kNoStart)
        take_dma_steal(bus, ppu);
}

void runtime_note_data_access(gba::GbaBus* bus, gba::GbaPpu* ppu, const RuntimeDataAccess& access) {
    // Not at a data cycle (host accesses act at once), or made by the stepping hardware.
    if (!hardware_ahead() || g_runtime_in_hardware_advance != 0) return;
    // A block transfer's next word is sequential, except one entering the
    // cartridge from below (its counter starts there).
    const bool sequential = next_access_of_instruction(access) && access.write == g_scheduler.access.write &&
                            (access.address & ~3u) != 0x08000000u;
    const std::uint32_t cycles = bus->access_cycles(access.address, access.width, sequential);
    g_scheduler.access = access;
    constexpr std::uint32_t kLead = gba::DmaController::kBusTakeoverLead;
    const std::uint32_t start = bus->io.dma().cycles_to_start();
    if (start != gba::DmaController::kNoStart && start > kLead && start - kLead < cycles) {
        // A DMA due inside the access waits for its end.
        g_scheduler.access_behind = 0;
        step_through_access(bus, ppu, cycles);
    } else {
        g_scheduler.access_behind = cycles;
    }
    g_scheduler.access_clock = g_runtime_clock;
}

void runtime_guest_run_end() {
    if (!hardware_ahead()) return;
    g_runtime_clock -= g_runtime_pending_cycles;
    g_runtime_pending_cycles = 0;
}

void runtime_flush_pending_cycles() {
    if (g_runtime_native_region_mode || g_runtime_shadow_tick) return;
    if (!g_runtime_bus || !g_runtime_ppu) return;
    flush_pending(g_runtime_bus, g_runtime_ppu);
}

void runtime_resync_cycles() {
    if (g_runtime_native_region_mode || g_runtime_shadow_tick) return;
    runtime_resync_now();
}

void runtime_resync_now() {
    gba::GbaBus* const bus = g_runtime_bus;
    gba::GbaPpu* const ppu = g_runtime_ppu;
    if (!bus || !ppu) return;
    runtime_link_probe("resync", 0);
    // An I/O write may have raised or dropped the interrupt line or halted.
    note_interrupt_lines(bus->io, access_position());
    take_dma_steal(bus, ppu);
    refresh_countdown(bus, ppu);
}

bool runtime_hardware_live() { return !g_runtime_native_region_mode && !g_runtime_shadow_tick; }

void runtime_host_pump_check(std::uint32_t ticks) {
    const std::uint32_t old = g_runtime_host_pump_ticks;
    g_runtime_host_pump_ticks = old + ticks;
    if (!g_runtime_host_pump_hook) return;
    if (std::uint64_t{old & kHostPumpChargeMask} + ticks <= kHostPumpChargeMask) return;
    const std::int64_t now = corvantel::platform::steady_nanoseconds();
    if (!g_scheduler.host_pump_started) {
        g_scheduler.host_pump_started = true;
        g_runtime_host_pump_last_ns = now;
    }
    const std::int64_t elapsed = now - g_runtime_host_pump_last_ns;
    if (elapsed <= kHostPumpMinimumNs) return;
    {
        const RuntimeHostCall host;
        g_runtime_host_pump_hook(elapsed);
    }
    g_runtime_host_pump_last_ns = now;
}

void runtime_attach_bus(gba::GbaBus* bus) {
    forget_interrupt_lines();
    g_runtime_guest_memory_view = runtime_guest_memory_view;
    g_runtime_bus = bus;
    update_tick_io();
    if (bus) {
        g_runtime_ram_code_memory = {runtime_guest_memory_view, bus->ewram, bus->iwram};
        gba::bind_bus(bus, &g_runtime_waits);
    } else {
        g_runtime_ram_code_memory = {runtime_guest_memory_view, nullptr, nullptr};
        if (gba::GbaBus* bound = gba::current_bus()) {
            gba::bind_bus(bound, nullptr);
            gba::reset_wait_states(&g_runtime_waits);
        }
    }
    // What the I/O block's capture records and warnings show.
    gba::register_guest_clock({[] { return g_runtime_clock; }, [] { return g_cpu.R[15]; }});
    runtime_exceptions_bind_cpu();
    static bool sampler_started = false;
    if (!sampler_started && runtime_options().sample && g_runtime_core_links.sampler_start) {
        sampler_started = true;
        g_runtime_core_links.sampler_start();
    }
}

void runtime_set_ppu(gba::GbaPpu* ppu) {
    g_runtime_ppu = ppu;
    update_tick_io();
}

namespace {

template <typename Slot>
void replace_hook(Slot& slot, Slot hook) {
    Slot old = std::move(slot);
    slot = std::move(hook);
    // `old` is destroyed here, after the new hook is in place.
}

}  // namespace

void runtime_set_present_hook(std::function<bool(std::uint64_t, bool)> hook) {
    replace_hook(g_runtime_present_hook, std::move(hook));
    g_runtime_stop_requested = 0;
    g_runtime_unwind_requested = 0;
}

void runtime_set_vblank_hook(std::function<void()> hook) { replace_hook(g_runtime_vblank_hook, std::move(hook)); }

void runtime_set_frame_start_hook(std::function<void()> hook) {
    replace_hook(g_runtime_frame_start_hook, std::move(hook));
}

void runtime_set_host_pump_hook(std::function<void(std::int64_t)> hook) {
    replace_hook(g_runtime_host_pump_hook, std::move(hook));
    g_runtime_emitted_quiet = 0;
}

void runtime_clock_save(RuntimeClockState& out) {
    out.clock = g_runtime_clock;
    out.vblank_count = g_runtime_vblank_count;
    out.last_yield_vblank = g_runtime_last_yield_vblank;
    out.pending_cycles = g_runtime_pending_cycles;
    out.countdown = g_runtime_event_countdown;
}

void runtime_clock_restore(const RuntimeClockState& in) {
    g_runtime_emitted_quiet = 0;
    g_runtime_clock = in.clock;
    g_runtime_vblank_count = in.vblank_count;
    g_runtime_last_yield_vblank = in.last_yield_vblank;
    g_runtime_frame_yield_due = 0;
    g_runtime_pending_cycles = in.pending_cycles;
    g_runtime_event_countdown = in.countdown;
}

namespace {

std::uint64_t* const kRisePositions[3] = {&g_scheduler.flag_rise, &g_scheduler.line_rise, &g_scheduler.halt_start};

}  // namespace

void runtime_interrupt_rises_save(RuntimeInterruptRises& out) {
    out = {};
    const std::uint64_t now = cpu_position();
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t rise = *kRisePositions[i];
        if (rise == kNoRise) continue;
        out.present |= 1u << i;
        if (rise == kRoseLongAgo) {
            out.age[i] = kRuntimeRiseAgeCap;
            continue;
        }
        out.age[i] = rise > now ? -static_cast<std::int64_t>(rise - now)
                                : static_cast<std::int64_t>(std::min<std::uint64_t>(now - rise, kRuntimeRiseAgeCap));
    }
}

void runtime_interrupt_rises_load(const RuntimeInterruptRises& in) {
    // Positions count from an arbitrary base; keep room below the CPU for the oldest age.
    g_scheduler.hardware_position = std::max<std::uint64_t>(g_scheduler.hardware_position, kRuntimeRiseAgeCap);
    const std::uint64_t now = cpu_position();
    for (int i = 0; i < 3; ++i) {
        const std::int64_t age = std::min(in.age[i], kRuntimeRiseAgeCap);
        *kRisePositions[i] = (in.present & (1u << i)) == 0 ? kNoRise
                             : age >= 0                    ? now - static_cast<std::uint64_t>(age)
                                                           : now + static_cast<std::uint64_t>(-age);
    }
    g_runtime_emitted_quiet = 0;
}

void runtime_scheduler_reset() {
    runtime_clock_restore(RuntimeClockState{});
    g_runtime_shadow_tick = 0;
    g_runtime_shadow_clock = 0;
    g_runtime_shadow_budget = 0;
    g_runtime_native_region_mode = 0;
    g_runtime_in_hardware_advance = 0;
    g_runtime_io_sync_count = 0;
    g_runtime_state_generation = 0;
    g_runtime_irq_from_halt = 0;
    g_runtime_host_pump_ticks = 0;
    g_runtime_host_pump_last_ns = 0;
    runtime_set_present_hook({});
    runtime_set_vblank_hook({});
    runtime_set_frame_start_hook({});
    runtime_set_host_pump_hook({});
    g_scheduler = SchedulerState{};
    update_tick_io();
}

void runtime_clock_load(const RuntimeClockState& in) {
    runtime_clock_restore(in);
    forget_interrupt_lines();
    if (g_runtime_core_links.idle_elision_reset) g_runtime_core_links.idle_elision_reset();
    g_runtime_last_io_read = {};
    ++g_runtime_io_sync_count;
    ++g_runtime_state_generation;
}
