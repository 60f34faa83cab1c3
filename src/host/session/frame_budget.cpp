#include "host/session/frame_budget.h"

#include <algorithm>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/bridge/bridge.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/scheduler/guest_run.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

namespace corvantel {
namespace {

constexpr std::uint32_t kNoEvent = 0xFFFFFFFFu;

std::uint32_t next_slice(const gba::GbaBus& bus, const gba::GbaPpu& ppu, std::uint32_t budget) {
    std::uint32_t slice = std::min({ppu.cycles_to_next_event(), bus.io.cycles_to_timer_overflow(),
                                    bus.io.cycles_to_serial_event(), bus.apu.cycles_until_step()});
    if (slice == 0 || slice == kNoEvent) slice = 1;
    return std::min(slice, budget);
}

bool interpretation_forced_here() {
    return g_runtime_force_interp_predicate &&
           g_runtime_force_interp_predicate(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u) != 0;
}

// Out of line, so that the running step (one instruction when interpreted)
// does not pay for the halted loop's registers.
[[gnu::noinline]] void run_halted(gba::GbaBus& bus, const gba::GbaPpu& ppu, FrameBudgetCounters& counters) {
    ++counters.halt_steps;
    // The interrupt that ends the halt is entered in place, as a charge of
    // interpreted code enters it: the loop's next steps run its handler, so
    // a handler that unmasks interrupts or never acknowledges its own nests
    // no host frames here.
    const RuntimeIrqInPlaceScope in_place;
    std::uint32_t budget = kHaltBudgetCycles;
    while (bus.io.halt_requested && budget > 0) {
        const std::uint32_t slice = next_slice(bus, ppu, budget);
        runtime_tick(slice);
        counters.cycles_elapsed += slice;
        counters.last_step_cycles += slice;
        budget -= slice;
    }
}

}  // namespace

void run_frame_budget(FrameBudgetCounters& counters) {
    gba::GbaBus* const bus = runtime_get_bus();
    gba::GbaPpu* const ppu = runtime_get_ppu();
    if (!bus || !ppu) return;
    const RuntimeGuestRun guest_run;
    counters.last_step_cycles = 0;
    std::uint64_t steps = 1;
    // Heals the worker finished take effect here, on the guest thread.
    selfheal_drain_results();
    if (bus->io.halt_requested) {
        run_halted(*bus, *ppu, counters);
    } else if (g_force_interp) {
        steps = force_interp_steps(counters.step_allowance);
    } else if (interpretation_forced_here()) {
        force_interp();
    } else {
        runtime_loop_dispatch();
    }
    counters.core_steps += steps;
    counters.last_steps = steps;
    counters.sync_frames = ppu->frame_count;
}

}  // namespace corvantel
