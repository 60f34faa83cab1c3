/*
 * Logs cycle charges made while the clock lies in a configured window, with the label of the code
 * charging them and the guest's registers; the window is loaded from the options on first use and
 * then kept.
 */
#include "platform/log/messages.h"
#include "runtime/bridge/cycprobe_label.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"

using quenlo::log::Module;

// Negative means not loaded yet; runtime_diagnostics_reset restores -1, so the next probe reads
// the options again.
std::int64_t g_runtime_cycprobe_lo = -1;
std::int64_t g_runtime_cycprobe_hi = -1;

// Called before the scheduler moves the clock by `amount`.
void cycle_probe(const char* event, std::uint32_t amount) {
    if (g_runtime_cycprobe_lo < 0) {
        g_runtime_cycprobe_lo = runtime_options().cycprobe_lo;
        g_runtime_cycprobe_hi = runtime_options().cycprobe_hi;
    }
    // An upper bound of 0 turns the probe off.
    if (g_runtime_cycprobe_hi == 0) return;
    const auto clock = static_cast<std::int64_t>(g_runtime_clock);
    // Both ends are inclusive and only the clock before the charge counts: with a window of 100 to
    // 200, +50 at 90 is skipped although it ends at 140, while +50 at 200 is logged.
    if (clock < g_runtime_cycprobe_lo || clock > g_runtime_cycprobe_hi) return;
    const unsigned long long before = g_runtime_clock;
    quenlo::log::message(Module::cycprobe, "%-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", event,
                         g_runtime_cycprobe_label, amount, before, before + amount, g_cpu.R[15], g_cpu.cpsr);
}
