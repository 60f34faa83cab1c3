// Guest instructions per second of forced interpretation: a CPU-bound test
// cartridge booted from the test BIOS, every instruction through
// force_interp, for a fixed number of frames.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu_bound_machine.h"
#include "fixtures/fixture_files.h"
#include "runtime/bridge/bridge.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    runtime_harness::Machine machine;
    if (!quenlo::bench::boot_cpu_bound(machine, "force_interp")) return 1;
    g_force_interp = 1;
    const std::uint64_t insns_before = runtime_interpreted_insn_count();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) runtime_harness::run_frame_budget();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double insns = static_cast<double>(runtime_interpreted_insn_count() - insns_before);
    std::printf(
        "force_interp: %d frames, %.0f guest instructions in %.3f s: %.1f M insns/s, %.1f frames/s "
        "(vblanks %llu)\n",
        frames, insns, seconds, insns / seconds / 1e6, frames / seconds,
        static_cast<unsigned long long>(g_runtime_vblank_count));
    return 0;
}
