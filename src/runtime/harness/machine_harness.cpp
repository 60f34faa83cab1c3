/*
 * Drives a console on the process-wide execution core. After power_on_reset, a Machine is loaded
 * and attached, and run_frame_budget then calls step until the guest clock has advanced far
 * enough. The CPU record, clock and bus link are globals, so steps act on whichever machine is
 * attached at the time.
 */
#include "runtime/harness/machine_harness.h"

#include <algorithm>
#include <cstdio>

#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fatal/fatal.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/guest_run.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"

namespace runtime_harness {

void power_on_reset() { runtime_reset_process_state(); }

Machine::Machine() = default;

Machine::~Machine() { detach(); }

bool Machine::load(const std::vector<std::uint8_t>& bios, const std::vector<std::uint8_t>& rom, std::string* error) {
    // A refused BIOS returns before the cartridge or the bus is touched.
    if (!bios_.load_from_memory(bios.data(), bios.size(), {}, error)) return false;
    rom_ = rom;
    gba::GbaBus& bus = console_.bus();
    bus.bios = &bios_;
    // The bus borrows the bytes of rom_, so rom_ must not be resized or replaced without setting
    // these pointers again. An empty cartridge gives null and size 0.
    bus.rom = rom_.empty() ? nullptr : rom_.data();
    bus.rom_size = rom_.size();
    bus.mapper.reset(bus.rom, rom_.size());
    if (bus.mapper.active)
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", rom_.size(),
                    std::size_t{gba::MatrixMapper::kWindow}, std::size_t{gba::MatrixMapper::kPageSize});
    return true;
}

void Machine::attach() {
    gba::g_cart_read32_hook = nullptr;
    gba::g_cart_read16_hook = nullptr;
    runtime_set_ppu(&console_.ppu());
    runtime_attach_bus(&console_.bus());
    runtime_bridge_bind_core_links();
    attached_ = true;
}

void Machine::detach() {
    if (!attached_) return;
    attached_ = false;
    // Each link is cleared only if it still points at this console; a machine attached later keeps
    // its own.
    if (runtime_get_bus() == &console_.bus()) runtime_attach_bus(nullptr);
    if (runtime_get_ppu() == &console_.ppu()) runtime_set_ppu(nullptr);
}

void step() {
    const RuntimeGuestRun guest_run;
    // The predicate is asked only when interpretation is not already forced. It gets the PC with
    // bit 0 cleared, and 1 for Thumb or 0 for ARM.
    if (g_force_interp || (g_runtime_force_interp_predicate &&
                           g_runtime_force_interp_predicate(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u))) {
        force_interp();
        return;
    }
    // As the session's frame loop runs native code: an interrupt due inside
    // it is entered in place once it has returned, not on the host's stack.
    runtime_loop_dispatch();
}

FrameRun run_frame_budget(std::uint64_t budget, StepObserver* observer) {
    FrameRun run;
    gba::GbaBus* const bus = runtime_get_bus();
    if (!bus || !runtime_get_ppu()) return run;
    const std::uint64_t start = g_runtime_clock;
    // The budget is tested only between steps, so the last one may overshoot: with 280890 of
    // 280896 cycles done, a 10-cycle step ends the run at 280900.
    while (g_runtime_clock - start < budget) {
        if (g_runtime_stop_requested) {
            run.stopped = true;
            break;
        }
        const std::uint64_t remaining = budget - (g_runtime_clock - start);
        if (bus->io.halt_requested) {
            // Up to the next event the hardware is due at; at least one cycle.
            // The interrupt that ends the halt is entered in place: the next
            // steps run its handler.
            const std::int64_t due = std::max<std::int64_t>(g_runtime_event_countdown, 1);
            const RuntimeIrqInPlaceScope in_place;
            // The slice never passes the budget: with an event due in 1000 cycles and 300
            // remaining, it ticks 300.
            runtime_tick(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(due), remaining)));
            // Halted slices skip the observer, the step count and the stall test.
            continue;
        }
        const std::uint64_t clock_before = g_runtime_clock;
        const std::uint32_t pc_before = g_cpu.R[15];
        const std::uint64_t vblank_yields_before = g_runtime_last_yield_vblank;
        if (observer) observer->before_step();
        step();
        if (observer) observer->after_step();
        ++run.steps;
        // A step that moved neither clock nor PC would repeat forever, so the run ends here. A
        // vblank yield, a halt or a stop request also counts as progress. A branch to itself that
        // costs cycles is no stall, since the clock moves.
        if (g_runtime_clock == clock_before && g_cpu.R[15] == pc_before &&
            g_runtime_last_yield_vblank == vblank_yields_before && !bus->io.halt_requested &&
            !g_runtime_stop_requested) {
            run.stalled = true;
            run.stall_pc = pc_before;
            break;
        }
    }
    run.cycles = g_runtime_clock - start;
    return run;
}

}  // namespace runtime_harness
