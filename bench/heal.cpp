// What run-time healing costs the guest: a cold heal of one function (the
// finder, the overlay source, the compiler and the load) with tcc and with
// the gcc-compatible backend, and, in the asynchronous mode over a run of
// the CPU-bound cartridge from an empty cache, the longest time the guest
// thread spent on heals within one frame (queueing misses and applying
// finished heals). Targets: a cold tcc heal under 50 ms, no frame stalled
// by heals for more than 2 ms.
//
// usage: bench_heal [frames] (default 600)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/heal/healed_registry.h"
#include "selfheal/compile/heal_compile.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "selfheal/worker/heal_worker.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBoundThumb = 0x0800011Cu;  // the cartridge's Thumb loop
constexpr int kColdRuns = 7;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Median and worst of kColdRuns heals of one function, each into an empty folder.
bool cold_heal(int backend, const std::vector<std::uint8_t>& rom) {
    std::string program, why;
    if (!selfheal::resolve_overlay_compiler(backend, program, why)) {
        std::printf("cold heal (%s): skipped, %s\n", backend == 1 ? "tcc" : "gcc", why.c_str());
        return true;
    }
    GbaOverlayCallbacks callbacks{};
    overlay_callbacks_fill(&callbacks);
    std::vector<double> times;
    for (int i = 0; i < kColdRuns; ++i) {
        quenlo_test::ScratchDir dir;
        HealJob job;
        job.pc = kBoundThumb;
        job.thumb = 1;
        job.code = rom.data();
        job.size = rom.size();
        job.base = 0x08000000u;
        HealProduct product;
        std::string error;
        const auto start = Clock::now();
        if (!heal_compile(job, dir / "cache", &callbacks, true, backend, &product, &error)) {
            std::printf("cold heal (%s): FAILED: %s\n", backend == 1 ? "tcc" : "gcc", error.c_str());
            return false;
        }
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    std::printf("cold heal of 0x%08X (%s): median %.2f ms, worst %.2f ms over %d heals (target < 50 ms for tcc)\n",
                kBoundThumb, backend == 1 ? "tcc" : "gcc", times[times.size() / 2], times.back(), kColdRuns);
    return true;
}

// The guest thread's time in heal requests during the current frame.
double g_request_ms = 0;
std::uint64_t g_requests = 0;
RuntimeHealRequestSlot g_real_request = nullptr;

int timed_request(std::uint32_t pc, bool thumb) {
    const auto start = Clock::now();
    const int r = g_real_request(pc, thumb);
    g_request_ms += ms_since(start);
    ++g_requests;
    return r;
}

bool async_stalls(int frames, const std::vector<std::uint8_t>& bios, const std::vector<std::uint8_t>& rom) {
    quenlo_test::ScratchDir dir;
    EnvGuard env;
    for (const char* k : {"CORVANTEL_STRICT_STATIC", "CORVANTEL_SELFHEAL_RECOMPILE", "CORVANTEL_SYNC_OVERLAY_HEAL",
                          "CORVANTEL_FORCE_INTERP"})
        env.unset(k);
    const std::string cache = dir / "cache";
    env.set("CORVANTEL_HEAL_CACHE", cache.c_str());
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    if (!machine.load(bios, rom, &error)) {
        std::printf("async heal: %s\n", error.c_str());
        return false;
    }
    machine.attach();
    selfheal_init("quenlo_cache", "0123456789abcdef0123456789abcdef01234567", nullptr);
    g_real_request = g_runtime_heal_request_slot;
    if (!g_real_request) {
        std::printf("async heal: healing is off\n");
        return false;
    }
    g_runtime_heal_request_slot = timed_request;
    double worst_heal = 0, worst_frame = 0, worst_drain = 0;
    int worst_at = -1;
    std::uint64_t healed_at_end = 0;
    for (int f = 0; f < frames; ++f) {
        g_request_ms = 0;
        const auto frame_start = Clock::now();
        const auto drain_start = Clock::now();
        selfheal_drain_results();
        const double drain = ms_since(drain_start);
        runtime_harness::run_frame_budget();
        const double frame = ms_since(frame_start);
        const double heal = drain + g_request_ms;
        worst_drain = std::max(worst_drain, drain);
        if (heal > worst_heal) worst_heal = heal, worst_at = f;
        worst_frame = std::max(worst_frame, frame);
    }
    selfheal_shutdown();
    selfheal_stats(&healed_at_end, nullptr, nullptr, nullptr);
    std::printf(
        "async heal over %d frames: %llu heal requests, %llu functions healed; longest time on heals in one "
        "frame %.3f ms (frame %d; drain alone %.3f ms), longest frame %.3f ms (target: heals < 2 ms a frame)\n",
        frames, static_cast<unsigned long long>(g_requests), static_cast<unsigned long long>(healed_at_end), worst_heal,
        worst_at, worst_drain, worst_frame);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::vector<std::uint8_t> bios = quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile);
    const std::vector<std::uint8_t> rom = quenlo::fixtures::read_fixture("cart_cpu_bound.gba");
    bool ok = cold_heal(1, rom);
    ok = cold_heal(0, rom) && ok;
    ok = async_stalls(frames, bios, rom) && ok;
    return ok ? 0 : 1;
}
