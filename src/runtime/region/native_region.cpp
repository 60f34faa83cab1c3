/*
 * Decides whether a run of guest instructions may execute as one native region, and settles its
 * result into the guest CPU, bus and clock. Begin asks the registered callback, then refuses if
 * the worst-case cycle budget could reach a deadline or device event, or if something is active
 * that needs finer steps. Commit or the private settlement then copies registers back and charges
 * the cycles used. The entered, armed and strict flags link this to the yield check, which lets
 * execution in and later hands control back. Setting the mode clears the context, callback and
 * armed flag, so it must come before setting those.
 */
#include "runtime/region/native_region.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"

// Set once the yield check has let execution in or a private settlement is done. While it is set,
// begin refuses further regions; arming or setting the mode clears it.
std::uint8_t g_runtime_native_region_entered = 0;
std::uint8_t g_runtime_native_region_armed = 0;
// Makes the next yield check yield even at a break instruction before the deadline.
std::uint8_t g_runtime_native_region_strict = 0;
// Clock value that ends an armed run at break instructions; begin tests its budget against the
// separate context deadline instead.
std::uint64_t g_runtime_native_region_deadline = 0;
void* g_runtime_native_region_context = nullptr;
std::uint64_t g_runtime_native_region_context_deadline = 0;
RuntimeNativeRegionCallback g_runtime_native_region_callback = nullptr;
std::uint32_t g_runtime_native_regions_off = 1;

namespace {

// The settlement functions return nothing, so a failed check ends the process, before any guest
// state has been written.
[[noreturn]] void broken(const char* message) {
    std::fputs(message, stderr);
    std::abort();
}

void copy_back(const RuntimeNativeRegion& r) {
    for (int i = 0; i < 16; ++i) g_cpu.R[i] = r.cpu.R[i];
    g_cpu.cpsr = r.cpu.cpsr;
    g_runtime_waits = r.waits;
}

// Without a valid fetch the bus keeps its previous fetch state. The Thumb flag comes from the
// region's own cpsr, so it reflects the state at the region's end.
void publish_fetch_state(const RuntimeNativeRegion& r) {
    if (!r.fetch_valid || g_runtime_bus == nullptr) return;
    g_runtime_bus->bios_readable = 0;
    g_runtime_bus->fetch_pc = r.fetch_pc;
    g_runtime_bus->fetch_thumb = (r.cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
}

// A pending unmasked interrupt is taken; 1 when that left a pending yield.
bool deliver_pending_irq() {
    gba::GbaBus* const bus = g_runtime_bus;
    if (bus == nullptr || !bus->io.irq_pending() || (g_cpu.cpsr & CPSR_I_BIT)) return false;
    // An interrupt can be taken here and the result still be false; the caller then carries on
    // with whatever CPU state that left.
    runtime_irq(g_cpu.R[15]);
    return g_runtime_yield_pending != 0;
}

// The initializer is there for its side effect of storing the yield check in the core links; the
// value itself is always true.
const bool g_links_bound = [] {
    g_runtime_core_links.native_region_should_yield = runtime_native_region_should_yield;
    return true;
}();

}  // namespace

// Both directions start from a clean slate, but strict and the run deadline are left alone. The
// off flag is the inverse of the mode, so the two must change together.
void runtime_native_region_set_mode(std::uint8_t on) {
    (void)g_links_bound;
    g_runtime_native_region_entered = 0;
    g_runtime_native_region_armed = 0;
    g_runtime_native_region_context = nullptr;
    g_runtime_native_region_context_deadline = 0;
    g_runtime_native_region_callback = nullptr;
    g_runtime_native_region_mode = on ? 1 : 0;
    g_runtime_emitted_quiet = 0;
    g_runtime_native_regions_off = on ? 0u : 1u;
}

void runtime_native_region_reset() {
    runtime_native_region_set_mode(0);
    g_runtime_native_region_strict = 0;
    g_runtime_native_region_deadline = 0;
}

// Clearing entered and strict starts a new run: the yield check may let execution in again, and
// begin may accept regions if the mode is on and a callback is set.
void runtime_native_region_arm(std::uint64_t deadline) {
    g_runtime_native_region_entered = 0;
    g_runtime_native_region_armed = 1;
    g_runtime_native_region_strict = 0;
    g_runtime_native_region_deadline = deadline;
}

void runtime_set_native_region_context(void* context, std::uint64_t context_deadline,
                                       RuntimeNativeRegionCallback callback) {
    g_runtime_native_region_context = context;
    g_runtime_native_region_context_deadline = context_deadline;
    g_runtime_native_region_callback = callback;
}

namespace {

std::uint32_t largest_wait(std::uint32_t r) {
    const RuntimeWaits& t = g_runtime_waits;
    return std::max({t.n16[r], t.s16[r], t.n32[r], t.s32[r]});
}

}  // namespace

std::uint32_t runtime_native_region_cycle_bound(std::uint32_t count, std::uint32_t pc) {
    // A region instruction is one data-processing op or one single load or
    // store: its fetch from the region's code, at most one data access in
    // the memory a region may touch (RAM, cartridge ROM; each access one
    // cycle plus its waits), at most one internal cycle, and a prefetch
    // adjustment of at most one sequential halfword of the code's waits.
    const std::uint32_t code = (pc >> 24) & 15u;
    // Counts four bytes per instruction, which also covers Thumb. A region can cross into the next
    // area: pc 0x08FFFFF0 with 8 instructions ends at 0x09000010, so areas 8 and 9 are both
    // considered and the slower one counts.
    const std::uint32_t code_end = ((pc + 4u * count) >> 24) & 15u;
    const std::uint32_t fetch = std::max(largest_wait(code), largest_wait(code_end));
    const std::uint32_t adjust = std::max(g_runtime_waits.s16[code], g_runtime_waits.s16[code_end]);
    std::uint32_t data = 0;
    for (const std::uint32_t r : {2u, 3u, 8u, 9u, 10u, 11u}) data = std::max(data, largest_wait(r));
    // With waits of 5 for fetch, 8 for data and 3 for the adjustment, each instruction is bounded
    // by 5 + 1 + 8 + 1 + 1 + 3 = 19 cycles, so ten give 190. The product is 64 bits wide and then
    // clamped, so a huge count cannot wrap round to a small budget.
    const std::uint64_t bound = std::uint64_t{count} * (fetch + 1u + data + 1u + 1u + adjust);
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bound);
}

// The emitted call passes the region's instruction count as its cycles.
// Every instruction costs at least a cycle, and cartridge code more, so as
// a budget the count would fail every settlement; the budget and the
// checks against the deadline and the next events use the count's bound
// (the emitted text sets R15 to the region's start before the call).
bool runtime_native_region_begin(RuntimeNativeRegion* region, std::uint32_t cycles, std::uint32_t, std::uint32_t) {
    if (!g_runtime_native_region_mode || g_runtime_native_region_callback == nullptr || g_runtime_native_region_entered)
        return false;
    gba::GbaBus* const bus = g_runtime_bus;
    gba::GbaPpu* const ppu = g_runtime_ppu;
    if (bus == nullptr || ppu == nullptr || region == nullptr) return false;
    const std::uint32_t budget = runtime_native_region_cycle_bound(cycles, g_cpu.R[15]);
    // Agreement is necessary but not sufficient: the checks below can still refuse, so the
    // callback must not take its own yes as a sign that the region will run.
    const bool agreed = g_runtime_native_region_callback(g_runtime_native_region_context, bus, budget, region);
    if (!agreed) return false;
    if (cycles < 1 || cycles > 0x10000 || !(g_cpu.cpsr & CPSR_I_BIT)) return false;
    const std::uint64_t clock = g_runtime_clock;
    // The first comparison keeps the unsigned subtraction from wrapping once the deadline has
    // passed. With deadline 1000 and clock 900, a budget of 100 is accepted and 101 refused.
    if (g_runtime_native_region_context_deadline < clock || g_runtime_native_region_context_deadline - clock < budget)
        return false;
    if (g_runtime_force_interp_predicate || g_runtime_fn_entry_hook) return false;
    if (g_runtime_shadow_tick || g_runtime_insn_trace || g_runtime_trace_enabled || g_runtime_break_pc ||
        g_force_interp || g_runtime_force_interp_step)
        return false;
    if (g_runtime_read_watch_hook || g_runtime_thumb_alu_immediate_hook || gba::g_cart_read16_hook ||
        gba::g_cart_read32_hook)
        return false;
    if (bus->write_observer || bus->mapper.active || bus->io.halt_requested || bus->io.pending_dma_cycles != 0)
        return false;
    if (g_runtime_sampler_running.load()) return false;
    // The budget must end strictly before the next event: with 40 cycles to go, 39 is accepted and
    // 40 refused. This is what lets the settlement add to the clock without stepping the devices.
    if (budget >= ppu->cycles_to_next_event() || budget >= bus->io.cycles_to_timer_overflow()) return false;
    // The commit is held below the countdown too; a region that may reach
    // it would abort there instead of being skipped here.
    if (static_cast<std::int64_t>(budget) >= g_runtime_event_countdown) return false;
    region->bus = bus;
    region->clock_begin = clock;
    region->budget = budget;
    return agreed;
}

// The clock must still be where begin saw it, and the region may use less than its budget but not
// more. All checks come before the first write.
void runtime_native_region_commit(RuntimeNativeRegion* region) {
    if (region == nullptr || region->bus == nullptr || region->bus != g_runtime_bus ||
        region->clock_begin != g_runtime_clock || region->cycles_used > region->budget ||
        static_cast<std::int64_t>(region->cycles_used) >= g_runtime_event_countdown)
        broken("runtime: invalid native-region settlement\n");
    copy_back(*region);
    g_runtime_io_sync_count += region->access_count;
    publish_fetch_state(*region);
    // Marks the region as settled; a second settlement of it fails the null check and aborts.
    region->bus = nullptr;
    if (g_runtime_native_region_mode) g_runtime_clock += region->cycles_used;
    else if (g_runtime_shadow_tick) g_runtime_shadow_clock += region->cycles_used;
    else runtime_tick_slow(region->cycles_used);
    // A region of twelve instructions reports eleven here, and one of a single instruction reports
    // nothing.
    if (g_runtime_host_pump_hook && region->insn_count > 1) runtime_host_pump_check(region->insn_count - 1);
}

// Stricter than commit: the cycles used must equal the budget, and interrupts must be masked both
// before and after the region. It also marks the run entered and strict, so begin refuses more
// regions and the next yield check yields, unless the run is armed again or the mode is set.
void runtime_native_region_settle_private(RuntimeNativeRegion* region) {
    if (region == nullptr || !g_runtime_native_region_mode || region->bus == nullptr || region->bus != g_runtime_bus ||
        region->clock_begin != g_runtime_clock || region->cycles_used != region->budget ||
        g_runtime_native_region_context_deadline < g_runtime_clock ||
        g_runtime_native_region_context_deadline - g_runtime_clock < region->cycles_used ||
        !(g_cpu.cpsr & CPSR_I_BIT) || !(region->cpu.cpsr & CPSR_I_BIT))
        broken("runtime: invalid private-memory settlement\n");
    copy_back(*region);
    publish_fetch_state(*region);
    g_runtime_native_region_entered = 1;
    g_runtime_native_region_strict = 1;
    region->bus = nullptr;
    g_runtime_clock += region->cycles_used;
}

void runtime_native_region_leave(std::uint32_t pc) {
    if (!g_runtime_native_region_mode) return;
    if (g_runtime_native_region_entered) {
        // R15 must hold the resume address before the yield. If nothing was entered there is
        // nothing to hand back, and only the armed flag is dropped.
        g_cpu.R[15] = pc;
        (void)runtime_yield();
    } else {
        g_runtime_native_region_armed = 0;
    }
}

// Steps the devices on a clock supplied by the caller, and only when the cycles end before the
// next PPU event. The bus, PPU and clock loaded here stay in place afterwards; only R15 is put
// back.
bool runtime_native_region_run_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, RuntimeClockState* clock, std::uint32_t pc,
                                       std::uint32_t cycles) {
    if (!g_runtime_native_region_mode || bus == nullptr || ppu == nullptr || clock == nullptr || cycles == 0 ||
        cycles >= ppu->cycles_to_next_event() || bus->write_observer || gba::g_cart_read16_hook ||
        gba::g_cart_read32_hook || g_runtime_shadow_tick)
        return false;
    runtime_attach_bus(bus);
    runtime_set_ppu(ppu);
    runtime_clock_load(*clock);
    const std::uint32_t saved_pc = g_cpu.R[15];
    // A destructor restores R15, so the temporary pc does not outlive the call even if the device
    // step throws.
    struct RestorePc {
        std::uint32_t pc;
        ~RestorePc() { g_cpu.R[15] = pc; }
    } restore{saved_pc};
    g_cpu.R[15] = pc;
    advance_hardware(bus, ppu, cycles);
    runtime_clock_save(*clock);
    return true;
}

void runtime_advance_attached_hardware(std::uint32_t cycles) {
    if (g_runtime_bus && g_runtime_ppu) advance_hardware(g_runtime_bus, g_runtime_ppu, cycles);
}

// Returns 0 to go on and nonzero to give up control. In general the first check after arming
// enters and the next one yields. A break instruction in a run that is not strict is the
// exception: with deadline 5000 it goes on at clock 4990 and yields at 5000.
std::uint32_t runtime_native_region_should_yield() {
    // A yield already pending wins over everything else and leaves the region flags untouched.
    if (runtime_take_pending_yield()) return 1;
    gba::GbaBus* const bus = g_runtime_bus;
    const auto enter_strict = [] {
        g_runtime_native_region_entered = 1;
        g_runtime_native_region_strict = 1;
    };
    if (!g_runtime_native_region_armed) {
        if (g_runtime_native_region_entered) return static_cast<std::uint32_t>(runtime_yield());
        if (deliver_pending_irq()) return 1;
        enter_strict();
    } else if (bus == nullptr) {
        if (g_runtime_native_region_entered) return static_cast<std::uint32_t>(runtime_yield());
        enter_strict();
    } else if (classify_break_instruction(*bus, g_cpu) != 0) {
        if (g_runtime_native_region_entered &&
            (g_runtime_native_region_strict || g_runtime_clock >= g_runtime_native_region_deadline))
            return static_cast<std::uint32_t>(runtime_yield());
        if (deliver_pending_irq()) return 1;
        // Strict is not set here, unlike in the other branches, so later checks at break
        // instructions can go on until the deadline.
        g_runtime_native_region_entered = 1;
    } else {
        if (g_runtime_native_region_entered) return static_cast<std::uint32_t>(runtime_yield());
        if (deliver_pending_irq()) return 1;
        enter_strict();
    }
    // Reached only when execution goes on. For a pc inside the 16 KB BIOS, the latch is refreshed
    // from the value at that pc.
    if (bus && g_cpu.R[15] <= 0x3FFF)
        bus->bios_latch = bus->open_bus_value(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    return 0;
}
