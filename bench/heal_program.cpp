// Guest frames per second of the real program on the CPU-bound test
// cartridge, headless and uncapped: run-time healing on with a warm cache
// (a first run fills it) against CORVANTEL_FORCE_INTERP=1, and their ratio
// (target: healed at least 10x). The heals are built by the backend named,
// the gcc-compatible one (g++ -O2) first and then tcc, each with a cache of
// its own; a backend whose compiler is missing is left out. Wall clock swings
// with the machine's load, so the forced and the warm figures are the best
// of three runs each. Prints each run's summary figures.
//
// The callgrind mode counts host instructions instead (valgrind on PATH):
// one forced run and one warm g++ run under callgrind, whose totals do not
// depend on the load; the cache is filled by runs outside it first.
//
// usage: bench_heal_program [frames] (default 3000)
//        bench_heal_program <frames> callgrind
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest/sha1.h"
#include "platform/dialog.h"
#include "platform/process_info.h"
#include "program_run.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/toolchain/overlay_toolchain.h"

namespace {

using namespace quenlo::bench;

constexpr const char* kBench = "heal_program";

// Forced interpretation and the warm g++ heals, counted by callgrind.
bool count_host_instructions(const fs::path& dir, int frames) {
    std::string program, why;
    if (!selfheal::resolve_overlay_compiler(0, program, why)) {
        std::fprintf(stderr, "heal_program bench: %s\n", why.c_str());
        return false;
    }
    const std::vector<std::string> env = {"CORVANTEL_HEAL_BACKEND=gcc"};
    // Heals still in flight when a run ends land in the next one's cache.
    for (int i = 0; i < 3; ++i)
        if (!run(kBench, dir, "cache_gcc", env, "filling the gcc cache", frames).ok) return false;
    const Figures forced = run(kBench, dir, "cache", kForcedEnv, "forced interpretation", frames, true);
    const Figures warm =
        forced.ok ? run(kBench, dir, "cache_gcc", env, "healing (gcc), warm cache", frames, true) : Figures{};
    if (!warm.ok || warm.host_insns == 0) return false;
    std::printf("host instructions, forced interpretation / healed (gcc, warm): %.2fx (target 10x)\n",
                static_cast<double>(forced.host_insns) / static_cast<double>(warm.host_insns));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    const fs::path dir =
        fs::temp_directory_path() / ("quenlo_bench_heal_" + std::to_string(corvantel::platform::process_id()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) fs::copy_file(QUENLO_PROGRAM_PATH, dir / "OrrivaneQuenlo", fs::copy_options::overwrite_existing, ec);
    bool ok = !ec;
    if (ok && argc > 2 && std::string(argv[2]) == "callgrind") {
        ok = count_host_instructions(dir, frames);
        fs::remove_all(dir, ec);
        return ok ? 0 : 1;
    }
    Figures forced;
    if (ok) forced = best_of(kBench, 3, dir, "cache", kForcedEnv, "forced interpretation", frames);
    ok = forced.ok;
    int backends_run = 0;
    for (const int backend : {0, 1}) {
        std::string program, why;
        if (!ok || !selfheal::resolve_overlay_compiler(backend, program, why)) continue;
        const std::string name = heal_backend_name(backend);
        const std::vector<std::string> env = {"CORVANTEL_HEAL_BACKEND=" + name};
        const Figures cold = run(kBench, dir, "cache_" + name, env, "healing (" + name + "), cold cache", frames);
        const Figures warm =
            cold.ok ? best_of(kBench, 3, dir, "cache_" + name, env, "healing (" + name + "), warm cache", frames)
                    : Figures{};
        ok = cold.ok && warm.ok;
        if (ok && forced.fps > 0)
            std::printf("healed (%s, warm, best) / forced interpretation (best): %.2fx (target 10x)\n", name.c_str(),
                        warm.fps / forced.fps);
        ++backends_run;
    }
    if (ok && backends_run == 0) std::fprintf(stderr, "heal_program bench: no overlay compiler installed\n");
    fs::remove_all(dir, ec);
    return ok && backends_run > 0 ? 0 : 1;
}
