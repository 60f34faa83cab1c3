#pragma once
// Opt-in instruments that watch the running guest without changing what it
// does: the hang watchdog, the guest-PC sampler thread, the cycle probe and
// the phase profiler. Each one is reached through its link slot, which is
// filled only while the instrument is on, so the hot paths pay one null test.
#include <atomic>
#include <cstdint>
#include <unordered_map>

// Fills the diagnostics' link slots from runtime_options(); an instrument
// that is off leaves its slot empty. Called before the bus is attached.
void runtime_diagnostics_bind_core_links();
// The diagnostics' record as a new process has it: watchdog, cycle probe
// window (read again at its next use) and phase counts.
void runtime_diagnostics_reset();

// Hang watchdog.
struct RuntimeHangWatchdog {
    bool started = false;  // hang seconds and first progress taken
    bool dumped = false;   // at most one dump per session
    std::uint64_t checks = 0;
    std::int64_t last_progress_ns = 0;
    std::uint64_t vblank_at_progress = 0;
    std::uint64_t elisions_at_progress = 0;
    std::int64_t hang_seconds = 4;
};
extern RuntimeHangWatchdog g_runtime_hang_watchdog;
// Fast-forwards of VCOUNT spin loops; a guest that spins on VCOUNT across
// VBlanks counts as alive.
extern std::uint64_t g_runtime_vcount_elisions;

void runtime_hang_watchdog_check(bool halted);
void hang_watchdog_dump();

// Guest-PC sampler.
extern std::atomic<std::uint8_t> g_runtime_sampler_running;
extern std::unordered_map<std::uint32_t, std::uint64_t> g_runtime_sample_counts;
// Samples the thread has taken since the process started (any thread may read it).
extern std::atomic<std::uint64_t> g_runtime_samples_taken;

// Starts the thread once per process and registers its stop for exit.
void runtime_sampler_start();
void runtime_sampler_thread();
void runtime_sampler_report(const char* label);
void runtime_sampler_stop();

// Cycle probe: both bounds -1 until read; a high bound of 0 keeps it quiet.
extern std::int64_t g_runtime_cycprobe_lo;
extern std::int64_t g_runtime_cycprobe_hi;

void cycle_probe(const char* event, std::uint32_t amount);

// Phase profiler.
extern bool g_runtime_phase_prof;
extern std::uint64_t g_runtime_phase_render_calls;
extern std::uint64_t g_runtime_phase_render_ns;

void runtime_phase_report();
