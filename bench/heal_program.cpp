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
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/toolchain/overlay_toolchain.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return std::string(QUENLO_FIXTURE_DIR) + "/" + name; }

bool file_sha1(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out = gba::sha1_hex(gba::sha1(bytes.data(), bytes.size()));
    return true;
}

// The first line of `output` that starts with `prefix`.
std::string line_starting(const std::string& output, const char* prefix) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return line;
    return {};
}

// The text after "key=" up to the next space.
std::string field(const std::string& line, const char* key) {
    const std::string k = std::string(" ") + key + "=";
    const std::size_t at = line.find(k);
    if (at == std::string::npos) return "?";
    const std::size_t start = at + k.size();
    return line.substr(start, line.find(' ', start) - start);
}

struct Figures {
    bool ok = false;
    double fps = 0;
    std::uint64_t host_insns = 0;  // callgrind's total, when counted
};

// The compilers a heal starts stay outside the count.
constexpr const char* kCallgrindSkip = "*g++*,*gcc*,*cc1*,*collect2*,*/as,*/ld,*ld.bfd,*tcc*";

Figures run(const fs::path& dir, const std::string& cache, const std::vector<std::string>& env,
            const std::string& label, int frames, bool callgrind = false) {
    const std::string rom = fixture("cart_cpu_bound.gba");
    std::string bios_sha1, rom_sha1;
    if (!file_sha1(fixture("test_bios.bin"), bios_sha1) || !file_sha1(rom, rom_sha1)) {
        std::fprintf(stderr, "heal_program bench: cannot read the fixtures\n");
        return {};
    }
    std::vector<std::string> argv;
    if (callgrind)
        argv = {"valgrind", "--tool=callgrind", "--trace-children=yes",
                std::string("--trace-children-skip=") + kCallgrindSkip,
                "--callgrind-out-file=" + (dir / "callgrind.%p").string()};
    for (const std::string& a :
         std::vector<std::string>{"env", "-u", "CORVANTEL_FORCE_INTERP", "-u", "CORVANTEL_SELFHEAL_RECOMPILE", "-u",
                                  "CORVANTEL_SYNC_OVERLAY_HEAL", "-u", "CORVANTEL_HEAL_CACHE", "-u",
                                  "CORVANTEL_HEAL_BACKEND", "XDG_CACHE_HOME=" + (dir / cache).string()})
        argv.push_back(a);
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {(dir / "OrrivaneQuenlo").string(), std::string("--no-launcher"), std::string("--bios"),
                                 fixture("test_bios.bin"), std::string("--bios-sha1"), bios_sha1, std::string("--rom"),
                                 rom, std::string("--rom-sha1"), rom_sha1, std::string("--uncapped"),
                                 std::string("--frames"), std::to_string(frames)})
        argv.push_back(a);
    const corvantel::platform::ProgramRun r = corvantel::platform::run_program(argv);
    const std::string line = line_starting(r.output, "bounded_run ");
    if (!r.started || !r.exited || r.exit_status != 0 || line.empty()) {
        std::fprintf(stderr, "heal_program bench: %s run failed (exit %d)\n%s", label.c_str(), r.exit_status,
                     r.errors.c_str());
        return {};
    }
    const std::string status = line_starting(r.output, "self_heal_recompile=");
    const std::string coverage = line_starting(r.output, "self_heal_coverage=");
    Figures f{true, std::atof(field(line, "guest_fps").c_str()), 0};
    std::string counted;
    if (callgrind) {
        // valgrind's own summary on standard error: "==pid== Collected : N".
        const std::size_t at = r.errors.rfind("Collected : ");
        if (at == std::string::npos) {
            std::fprintf(stderr, "heal_program bench: no callgrind total for the %s run\n", label.c_str());
            return {};
        }
        f.host_insns = std::strtoull(r.errors.c_str() + at + 12, nullptr, 10);
        counted = " host_insns=" + std::to_string(f.host_insns);
    }
    std::printf("%-28s %s frames in %s s, guest_fps=%s%s  [%s] [warm_loaded=%s interpreted_insns=%s native_calls=%s]\n",
                label.c_str(), field(line, "end_frame").c_str(), field(line, "seconds").c_str(),
                field(line, "guest_fps").c_str(), counted.c_str(), status.substr(0, status.find(' ')).c_str(),
                field(status, "warm_loaded").c_str(), field(coverage, "interpreted_insns").c_str(),
                field(coverage, "native_calls").c_str());
    return f;
}

// The best of `times` runs (each printed); not ok when one fails.
Figures best_of(int times, const fs::path& dir, const std::string& cache, const std::vector<std::string>& env,
                const std::string& label, int frames) {
    Figures best;
    for (int i = 0; i < times; ++i) {
        const Figures f = run(dir, cache, env, label, frames);
        if (!f.ok) return {};
        if (!best.ok || f.fps > best.fps) best = f;
    }
    return best;
}

const std::vector<std::string> kForcedEnv = {"CORVANTEL_FORCE_INTERP=1", "CORVANTEL_SELFHEAL_RECOMPILE=0"};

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
        if (!run(dir, "cache_gcc", env, "filling the gcc cache", frames).ok) return false;
    const Figures forced = run(dir, "cache", kForcedEnv, "forced interpretation", frames, true);
    const Figures warm = forced.ok ? run(dir, "cache_gcc", env, "healing (gcc), warm cache", frames, true) : Figures{};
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
    if (ok) forced = best_of(3, dir, "cache", kForcedEnv, "forced interpretation", frames);
    ok = forced.ok;
    int backends_run = 0;
    for (const int backend : {0, 1}) {
        std::string program, why;
        if (!ok || !selfheal::resolve_overlay_compiler(backend, program, why)) continue;
        const std::string name = heal_backend_name(backend);
        const std::vector<std::string> env = {"CORVANTEL_HEAL_BACKEND=" + name};
        const Figures cold = run(dir, "cache_" + name, env, "healing (" + name + "), cold cache", frames);
        const Figures warm =
            cold.ok ? best_of(3, dir, "cache_" + name, env, "healing (" + name + "), warm cache", frames) : Figures{};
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
