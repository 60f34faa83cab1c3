// Emitted code through the real runtime: the CPU-bound test cartridge with
// its Thumb functions emitted and compiled in (-O2), against the same
// frames under forced interpretation as the program runs it (in batches up
// to the next event, a halt advanced to the next event, not one step per
// frame-loop turn), plus the emitter's own writing speed.
//   bench_emitted [frames] [emitted|untraced|interpreted-untraced]
// emitted: only the emitted passes; untraced / interpreted-untraced: only
// one untraced pass of that kind, for callgrind (the difference of the
// totals at frames and at 0 frames, over the count the full run prints, is
// the host instructions per guest instruction).
// Guest instructions are counted in a first traced pass of the same frames;
// the timed passes run untraced, the best of several counts (the machine
// may be shared).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "armv4t/emitter/emit_function.h"
#include "cpu_bound_machine.h"
#include "fixtures/fixture_files.h"
#include "gba/ppu/ppu.h"
#include "runtime/bridge/bridge.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/force_interp_slots.h"

extern const GuestDispatchEntry g_emitted_cpu_bound_table[];
extern const std::uint32_t g_emitted_cpu_bound_table_count;

namespace {

enum class Mode { Emitted, Interpreted };

// Frames of forced interpretation in batches, counted at the console.
void interpret_frames(int frames) {
    gba::GbaBus* const bus = runtime_get_bus();
    const gba::GbaPpu* const ppu = runtime_get_ppu();
    const std::uint64_t end = ppu->frame_count + static_cast<std::uint64_t>(frames);
    while (ppu->frame_count < end) {
        if (bus->io.halt_requested)
            runtime_tick(static_cast<std::uint32_t>(std::max<std::int64_t>(g_runtime_event_countdown, 1)));
        else force_interp_steps(~std::uint64_t{0});
    }
}

// Guest instructions executed (traced) or seconds taken (untraced).
double run(Mode mode, int frames, bool traced) {
    runtime_harness::Machine machine;
    if (!quenlo::bench::boot_cpu_bound(machine, "emitted")) std::exit(1);
    if (mode == Mode::Emitted) {
        runtime_set_dispatch_tables(g_emitted_cpu_bound_table, g_emitted_cpu_bound_table_count, nullptr, 0);
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_force_interp = 1;
    }
    runtime_insn_ring_clear();
    g_runtime_insn_trace = traced ? 1u : 0u;
    const std::uint64_t interpreted_before = runtime_interpreted_insn_count();
    const auto start = std::chrono::steady_clock::now();
    if (mode == Mode::Interpreted) interpret_frames(frames);
    else
        for (int f = 0; f < frames; ++f) runtime_harness::run_frame_budget();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_runtime_insn_trace = 0;
    g_force_interp = 0;
    runtime_use_generated_dispatch_tables();
    // The batches count what they interpret; emitted code is counted in the ring.
    if (mode == Mode::Interpreted && traced)
        return static_cast<double>(runtime_interpreted_insn_count() - interpreted_before);
    return traced ? static_cast<double>(runtime_insn_ring_count()) : seconds;
}

double emitter_megabytes_per_second() {
    const std::vector<std::uint8_t> rom = quenlo::fixtures::read_fixture("cart_cpu_bound.gba");
    armv4t::FoundFunction fn;
    fn.entry = 0x0800011Cu;
    fn.end = 0x08000138u;
    fn.thumb = 1;
    for (std::uint32_t pc = fn.entry + 2; pc < fn.end; pc += 2) fn.resume_points.push_back(pc);
    const armv4t::KeySet own = {(std::uint64_t{fn.entry} << 1) | 1u};
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        for (int i = 0; i < 100; ++i) {
            bytes += armv4t::emit_function_body(fn, rom.data(), rom.size(), 0x08000000u, nullptr, nullptr, &own, false,
                                                false)
                         .size();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.5);
    return static_cast<double>(bytes) / seconds / 1e6;
}

// The fastest of a few untraced passes: other load only ever slows a pass.
double best_seconds(Mode mode, int frames) {
    double best = run(mode, frames, false);
    for (int i = 1; i < 5; ++i) best = std::min(best, run(mode, frames, false));
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 30;  // the ring holds about 45 frames
    if (argc > 2 && std::string(argv[2]) == "untraced") {
        std::printf("emitted untraced: %d frames in %.3f s\n", frames, run(Mode::Emitted, frames, false));
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "interpreted-untraced") {
        std::printf("interpreted untraced: %d frames in %.3f s\n", frames, run(Mode::Interpreted, frames, false));
        return 0;
    }
    const double emitted_insns = run(Mode::Emitted, frames, true);
    const double emitted_seconds = best_seconds(Mode::Emitted, frames);
    if (argc > 2 && std::string(argv[2]) == "emitted") {
        std::printf("emitted:     %d frames, %.0f guest instructions in %.3f s: %.1f M insns/s\n", frames,
                    emitted_insns, emitted_seconds, emitted_insns / emitted_seconds / 1e6);
        return 0;
    }
    // The interpreted run ends at the frame's end, the emitted one at the
    // VBlank after the frame budget; rates are per instruction, so both are fair.
    const double interp_insns = run(Mode::Interpreted, frames, true);
    const double interp_seconds = best_seconds(Mode::Interpreted, frames);
    const double emitted_rate = emitted_insns / emitted_seconds;
    const double interp_rate = interp_insns / interp_seconds;
    std::printf("emitted:     %d frames, %.0f guest instructions in %.3f s: %.1f M insns/s\n", frames, emitted_insns,
                emitted_seconds, emitted_rate / 1e6);
    std::printf("interpreted: %d frames, %.0f guest instructions in %.3f s: %.1f M insns/s\n", frames, interp_insns,
                interp_seconds, interp_rate / 1e6);
    std::printf("speed-up: %.1fx\n", emitted_rate / interp_rate);
    std::printf("emitter: %.1f MB of source per second\n", emitter_megabytes_per_second());
    return 0;
}
