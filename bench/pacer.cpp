// The frame pacer held at the console's rate for 600 frames on the real
// clock, with a few milliseconds of simulated guest work per frame. Prints
// the achieved rate, its error against 59.7275 Hz, how late frames started
// and how much processor time the waits took.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "host/pacer/frame_pacer.h"
#include "platform/timing.h"

namespace {

constexpr int kFrames = 600;

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Busy work of about `ns` nanoseconds, as a guest frame would be.
void work_for(std::int64_t ns) {
    const std::int64_t until = corvantel::platform::monotonic_now_ns() + ns;
    volatile std::uint64_t sink = 0;
    while (corvantel::platform::monotonic_now_ns() < until) sink = sink + 1;
}

}  // namespace

int main() {
    using corvantel::FramePacer;
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond);
    std::vector<std::int64_t> lateness;
    lateness.reserve(kFrames);
    const std::int64_t start = corvantel::platform::monotonic_now_ns();
    const std::int64_t first_deadline = pacer.deadline;
    double wait_cpu = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        work_for(2000000 + (frame % 7) * 500000);
        const std::int64_t due = pacer.deadline;
        const double cpu_before = cpu_seconds();
        pacer.wait(1);
        wait_cpu += cpu_seconds() - cpu_before;
        lateness.push_back(corvantel::platform::monotonic_now_ns() - due);
    }
    const std::int64_t end = corvantel::platform::monotonic_now_ns();
    // Frames ran from the first deadline to the last frame's start.
    const double elapsed_s = static_cast<double>(end - first_deadline) / 1e9;
    const double fps = (kFrames - 1) / elapsed_s;
    const double error_pct = (fps / FramePacer::kConsoleFramesPerSecond - 1.0) * 100.0;
    std::sort(lateness.begin(), lateness.end());
    const long rebased = std::count_if(lateness.begin(), lateness.end(),
                                       [](std::int64_t ns) { return ns > FramePacer::kLateToleranceNs; });
    std::printf("pacer frames=%d fps=%.4f target=%.4f error=%+.4f%% (%s within 0.1%%)\n", kFrames, fps,
                FramePacer::kConsoleFramesPerSecond, error_pct, std::fabs(error_pct) <= 0.1 ? "" : "NOT");
    std::printf(
        "pacer start_late_us median=%.1f p99=%.1f max=%.1f wait_cpu=%.1f%% of %.2fs timer_slack=%s "
        "late_over_1.5ms=%ld\n",
        lateness[lateness.size() / 2] / 1e3, lateness[lateness.size() * 99 / 100] / 1e3, lateness.back() / 1e3,
        wait_cpu / (static_cast<double>(end - start) / 1e9) * 100.0, static_cast<double>(end - start) / 1e9,
        pacer.timer_resolution_raised ? "lowered" : "default", rebased);
    return 0;
}
