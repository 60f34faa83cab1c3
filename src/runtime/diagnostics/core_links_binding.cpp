#include <cstdlib>

#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"

namespace {

void add_render_time(std::uint64_t nanoseconds) {
    ++g_runtime_phase_render_calls;
    g_runtime_phase_render_ns += nanoseconds;
}

}  // namespace

void runtime_diagnostics_bind_core_links() {
    const RuntimeOptions& o = runtime_options();
    g_runtime_core_links.sampler_start = runtime_sampler_start;
    // An empty slot keeps runtime_tick and the yield check on their fast paths.
    g_runtime_core_links.cycle_probe = o.cycprobe_hi != 0 ? cycle_probe : nullptr;
    g_runtime_core_links.hang_watchdog = o.hang_watchdog ? runtime_hang_watchdog_check : nullptr;
    g_runtime_phase_prof = o.phase_prof;
    g_runtime_core_links.render_profiled = o.phase_prof ? add_render_time : nullptr;
    static bool phase_report_registered = false;
    if (o.phase_prof && !phase_report_registered) {
        phase_report_registered = true;
        std::atexit(runtime_phase_report);
    }
}

void runtime_diagnostics_reset() {
    // The sampler thread and the exit reports, once started or registered,
    // belong to the process.
    g_runtime_hang_watchdog = RuntimeHangWatchdog{};
    g_runtime_vcount_elisions = 0;
    g_runtime_cycprobe_lo = -1;
    g_runtime_cycprobe_hi = -1;
    g_runtime_phase_prof = false;
    g_runtime_phase_render_calls = 0;
    g_runtime_phase_render_ns = 0;
}
