/*
 * Profiles the guest by having a host thread read its program counter at short intervals and count
 * each address seen. Starting launches the thread and registers the stop for exit; stopping clears
 * the running flag, joins the thread and prints the final report. The count map has no lock: the
 * sampler thread fills it and prints live reports itself, and the exit report reads it only after
 * the join.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gba/ppu/ppu.h"
#include "platform/clock_time.h"
#include "platform/log/messages.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/guest_symbols.h"

using quenlo::log::Module;

std::atomic<std::uint8_t> g_runtime_sampler_running{0};
std::unordered_map<std::uint32_t, std::uint64_t> g_runtime_sample_counts;
std::atomic<std::uint64_t> g_runtime_samples_taken{0};

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::int64_t kNoLiveReport = 86400 * kNanosecondsPerSecond;
// A quarter of a millisecond, so at most about 4000 samples a second.
constexpr auto kSamplePeriod = std::chrono::nanoseconds(250000);
constexpr std::size_t kReportEntries = 30;

std::thread g_sampler;
std::int64_t g_live_seconds = 0;  // handed to the thread before it starts

// The guest thread writes these words without synchronisation; a whole
// word is read as it was last written, possibly a few instructions late.
template <typename T>
T guest_word(const T& word) {
    // atomic_ref needs a non-const object, hence the cast; nothing is written through it. Relaxed
    // loads give no order between words, so values in one report may come from slightly different
    // moments.
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

}  // namespace

void runtime_sampler_start() {
    // The exchange lets one caller through; assigning over a thread that is still joinable would
    // terminate the process.
    if (g_runtime_sampler_running.exchange(1) != 0) return;
    g_live_seconds = runtime_options().sample_live_seconds;
    g_sampler = std::thread(runtime_sampler_thread);
    static bool stop_registered = false;
    if (!stop_registered) {
        stop_registered = true;
        // The exit handler joins the thread, because destroying a joinable std::thread also
        // terminates.
        std::atexit(runtime_sampler_stop);
    }
}

void runtime_sampler_thread() {
    // Longer periods than a year would overflow the due time; they never fire anyway.
    const std::int64_t live = std::min<std::int64_t>(g_live_seconds, 366 * 86400);
    // The capped period is 31,622,400 seconds, about 3.2e16 ns, well within 64 signed bits.
    std::int64_t due =
        corvantel::platform::steady_nanoseconds() + (live > 0 ? live * kNanosecondsPerSecond : kNoLiveReport);
    while (g_runtime_sampler_running.load()) {
        ++g_runtime_sample_counts[guest_word(g_cpu.R[15])];
        g_runtime_samples_taken.fetch_add(1, std::memory_order_release);
        if (live > 0) {
            const std::int64_t now = corvantel::platform::steady_nanoseconds();
            if (now >= due) {
                runtime_sampler_report("live");
                // Counting from now rather than from the old due time keeps a late report from
                // setting off a burst of others.
                due = now + live * kNanosecondsPerSecond;
            }
        }
        std::this_thread::sleep_for(kSamplePeriod);  // resumes after a signal with the time left
    }
}

void runtime_sampler_report(const char* label) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> list(g_runtime_sample_counts.begin(),
                                                              g_runtime_sample_counts.end());
    // Ties in address order, so a report reads the same for the same counts.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    unsigned long long total = 0;
    for (const auto& entry : list) total += entry.second;
    if (total == 0) return;

    char text[256];
    std::snprintf(text, sizeof text, "%s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu", label, total,
                  guest_word(g_cpu.R[15]), guest_word(g_cpu.cpsr),
                  static_cast<unsigned long long>(guest_word(g_runtime_clock)));
    std::string head = text;
    // Before a PPU is attached the pointer is null and the heading goes out without frame and
    // line.
    if (gba::GbaPpu* const ppu = guest_word(g_runtime_ppu)) {
        std::snprintf(text, sizeof text, " ppu_frame=%llu vcount=%u",
                      static_cast<unsigned long long>(guest_word(ppu->frame_count)), guest_word(ppu->line));
        head += text;
    }
    quenlo::log::message(Module::sample, "%s\n", head.c_str());
    // Percentages are taken of all samples, so the 30 rows shown may add up to less than 100: 600
    // of 2400 prints 25.00%.
    const std::size_t shown = std::min(list.size(), kReportEntries);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto [pc, count] = list[i];
        char symbol[96] = "";
        std::uint32_t offset = 0;
        if (const char* name = runtime_guest_symbol(pc, &offset))
            std::snprintf(symbol, sizeof symbol, " <%s+0x%X>", name, offset);
        quenlo::log::message(Module::plain, "  0x%08X%s  %5.2f%%  (%llu)\n", pc, symbol,
                             100.0 * static_cast<double>(count) / static_cast<double>(total),
                             static_cast<unsigned long long>(count));
    }
    std::fflush(stderr);
}

void runtime_sampler_stop() {
    g_runtime_sampler_running.store(0);
    // A second stop, or one without a start, ends here and prints no report.
    if (!g_sampler.joinable()) return;
    g_sampler.join();
    runtime_sampler_report("exit");
}
