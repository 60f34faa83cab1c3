// Guest frames per second of the real program on the CPU-bound test
// cartridge, headless and uncapped: run-time healing on with a warm cache
// (a first run fills it) against CORVANTEL_FORCE_INTERP=1, and their ratio
// (target: healed at least 10x). The heals are built by the backend named,
// the gcc-compatible one (g++ -O2) first and then tcc, each with a cache of
// its own; a backend whose compiler is missing is left out. Prints each
// run's summary figures.
//
// usage: bench_heal_program [frames] (default 3000)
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
};

Figures run(const fs::path& dir, const std::string& cache, const std::vector<std::string>& env,
            const std::string& label, int frames) {
    const std::string rom = fixture("cart_cpu_bound.gba");
    std::string bios_sha1, rom_sha1;
    if (!file_sha1(fixture("test_bios.bin"), bios_sha1) || !file_sha1(rom, rom_sha1)) {
        std::fprintf(stderr, "heal_program bench: cannot read the fixtures\n");
        return {};
    }
    std::vector<std::string> argv = {"env",
                                     "-u",
                                     "CORVANTEL_FORCE_INTERP",
                                     "-u",
                                     "CORVANTEL_SELFHEAL_RECOMPILE",
                                     "-u",
                                     "CORVANTEL_SYNC_OVERLAY_HEAL",
                                     "-u",
                                     "CORVANTEL_HEAL_CACHE",
                                     "-u",
                                     "CORVANTEL_HEAL_BACKEND",
                                     "XDG_CACHE_HOME=" + (dir / cache).string()};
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
    std::printf("%-28s %s frames in %s s, guest_fps=%s  [%s] [warm_loaded=%s interpreted_insns=%s native_calls=%s]\n",
                label.c_str(), field(line, "end_frame").c_str(), field(line, "seconds").c_str(),
                field(line, "guest_fps").c_str(), status.substr(0, status.find(' ')).c_str(),
                field(status, "warm_loaded").c_str(), field(coverage, "interpreted_insns").c_str(),
                field(coverage, "native_calls").c_str());
    return {true, std::atof(field(line, "guest_fps").c_str())};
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
    Figures forced;
    if (ok)
        forced = run(dir, "cache", {"CORVANTEL_FORCE_INTERP=1", "CORVANTEL_SELFHEAL_RECOMPILE=0"},
                     "forced interpretation", frames);
    ok = forced.ok;
    int backends_run = 0;
    for (const int backend : {0, 1}) {
        std::string program, why;
        if (!ok || !selfheal::resolve_overlay_compiler(backend, program, why)) continue;
        const std::string name = heal_backend_name(backend);
        const std::vector<std::string> env = {"CORVANTEL_HEAL_BACKEND=" + name};
        const Figures cold = run(dir, "cache_" + name, env, "healing (" + name + "), cold cache", frames);
        const Figures warm =
            cold.ok ? run(dir, "cache_" + name, env, "healing (" + name + "), warm cache", frames) : Figures{};
        ok = cold.ok && warm.ok;
        if (ok && forced.fps > 0)
            std::printf("healed (%s, warm) / forced interpretation: %.2fx (target 10x)\n", name.c_str(),
                        warm.fps / forced.fps);
        ++backends_run;
    }
    if (ok && backends_run == 0) std::fprintf(stderr, "heal_program bench: no overlay compiler installed\n");
    fs::remove_all(dir, ec);
    return ok && backends_run > 0 ? 0 : 1;
}
