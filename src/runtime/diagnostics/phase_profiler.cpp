/*
 * Logs total render time, call count and mean from the shared phase counters, which it leaves
 * unchanged, so successive reports are cumulative until something resets them.
 */
#include "platform/log/messages.h"
#include "runtime/diagnostics/run_diagnostics.h"

using quenlo::log::Module;

bool g_runtime_phase_prof = false;
std::uint64_t g_runtime_phase_render_calls = 0;
std::uint64_t g_runtime_phase_render_ns = 0;

void runtime_phase_report() {
    // Avoids dividing by zero; 3000 ns over 2 calls gives 1500.0.
    const double average = g_runtime_phase_render_calls == 0 ? 0.0
                                                             : static_cast<double>(g_runtime_phase_render_ns) /
                                                                   static_cast<double>(g_runtime_phase_render_calls);
    quenlo::log::message(Module::phase, "render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
                         static_cast<unsigned long long>(g_runtime_phase_render_ns),
                         static_cast<unsigned long long>(g_runtime_phase_render_calls), average);
}
