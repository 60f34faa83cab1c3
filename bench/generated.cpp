// The CPU-bound test cartridge translated by the generator at build time
// and linked as the program's tables, against the same frames under forced
// interpretation, uncapped. Forced interpretation runs twice: in batches up
// to the next event, as the program's CORVANTEL_FORCE_INTERP=1 run does
// (the figure the speed-up is taken against), and one instruction per step
// through the test harness (far slower: each step is a full bridge entry).
// Then the program itself with run-time healing (g++ heals, warm cache:
// earlier runs fill it) on the same cartridge, against the generated figure.
//   bench_generated [frames]   (default 3000)
//   bench_generated <frames> generated-untraced | batches-untraced | generated-count
// The best of three passes each: other load only ever slows a pass.
// generated-untraced and batches-untraced run one pass only, for callgrind (the
// difference of the totals at frames and at 0 frames, over the count that
// generated-count prints for the same frames, is the host instructions per
// guest instruction); generated-count counts the guest instructions of that
// pass in the instruction ring (which holds about 45 frames).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_bound_machine.h"
#include "fixtures/fixture_files.h"
#include "gba/ppu/ppu.h"
#include "platform/process_info.h"
#include "program_run.h"
#include "runtime/bridge/bridge.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/force_interp_slots.h"

namespace {

enum class Mode { generated, batches, steps };

double run(Mode mode, int frames, std::uint64_t* interpreted, bool traced = false) {
    const bool generated = mode == Mode::generated;
    runtime_harness::Machine machine;
    if (!quenlo::bench::boot_cpu_bound(machine, "generated")) std::exit(1);
    if (generated) {
        runtime_use_generated_dispatch_tables();
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_force_interp = 1;
    }
    runtime_insn_ring_clear();
    g_runtime_insn_trace = traced ? 1u : 0u;
    const std::uint64_t before = runtime_interpreted_insn_count();
    gba::GbaBus* const bus = runtime_get_bus();
    const gba::GbaPpu* const ppu = runtime_get_ppu();
    const std::uint64_t first = ppu->frame_count;
    const std::uint64_t end = first + static_cast<std::uint64_t>(frames);
    const auto start = std::chrono::steady_clock::now();
    // Frames counted at the console, not frame budgets: translated code runs
    // on until it yields, so one budget can hold more than one frame.
    if (mode == Mode::batches) {
        while (ppu->frame_count < end) {
            if (bus->io.halt_requested)
                runtime_tick(static_cast<std::uint32_t>(std::max<std::int64_t>(g_runtime_event_countdown, 1)));
            else force_interp_steps(~std::uint64_t{0});
        }
    } else {
        while (ppu->frame_count < end) runtime_harness::run_frame_budget();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last budget may run past the frame asked for.
    if (frames > 0) seconds *= static_cast<double>(frames) / static_cast<double>(ppu->frame_count - first);
    *interpreted = runtime_interpreted_insn_count() - before;
    g_runtime_insn_trace = 0;
    g_force_interp = 0;
    runtime_use_generated_dispatch_tables();
    return seconds;
}

double best(Mode mode, int frames, std::uint64_t* interpreted) {
    double b = run(mode, frames, interpreted);
    for (int i = 1; i < 3; ++i) b = std::min(b, run(mode, frames, interpreted));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    std::uint64_t gen_interp = 0, interp_interp = 0;
    if (argc > 2 && std::string(argv[2]) == "generated-untraced") {
        std::printf("generated untraced: %d frames in %.3f s\n", frames, run(Mode::generated, frames, &gen_interp));
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "batches-untraced") {
        std::printf("interpreted in batches: %d frames in %.3f s\n", frames,
                    run(Mode::batches, frames, &interp_interp));
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "generated-count") {
        run(Mode::generated, frames, &gen_interp, true);
        std::printf("generated: %d frames, %u guest instructions\n", frames, runtime_insn_ring_count());
        return 0;
    }
    std::uint64_t step_interp = 0;
    const double gen = best(Mode::generated, frames, &gen_interp);
    const double interp = best(Mode::batches, frames, &interp_interp);
    const double stepped = best(Mode::steps, frames, &step_interp);
    std::printf("generated:   %d frames in %.3f s (%llu instructions interpreted)\n", frames, gen,
                static_cast<unsigned long long>(gen_interp));
    std::printf("interpreted: %d frames in %.3f s (%llu instructions interpreted, in batches)\n", frames, interp,
                static_cast<unsigned long long>(interp_interp));
    std::printf("interpreted: %d frames in %.3f s (%llu instructions interpreted, one per step)\n", frames, stepped,
                static_cast<unsigned long long>(step_interp));
    std::printf("speed-up: %.1fx against forced interpretation in batches (%.1fx against single steps)\n", interp / gen,
                stepped / gen);

    namespace fs = std::filesystem;
    constexpr const char* kBench = "generated";
    const fs::path dir =
        fs::temp_directory_path() / ("quenlo_bench_generated_" + std::to_string(corvantel::platform::process_id()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) fs::copy_file(QUENLO_PROGRAM_PATH, dir / "OrrivaneQuenlo", fs::copy_options::overwrite_existing, ec);
    const std::vector<std::string> env = {"CORVANTEL_HEAL_BACKEND=gcc"};
    bool ok = !ec;
    // Heals still in flight when a run ends land in the next one's cache.
    for (int i = 0; i < 3 && ok; ++i)
        ok = quenlo::bench::run(kBench, dir, "cache_gcc", env, "filling the gcc cache", frames).ok;
    const quenlo::bench::Figures healed =
        ok ? quenlo::bench::best_of(kBench, 3, dir, "cache_gcc", env, "healing (gcc), warm cache", frames)
           : quenlo::bench::Figures{};
    fs::remove_all(dir, ec);
    if (!healed.ok || healed.fps <= 0) return 1;
    std::printf("speed-up: %.1fx against self-heal (gcc, warm cache, best of three program runs)\n",
                frames / gen / healed.fps);
    return 0;
}
