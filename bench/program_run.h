/*
 * Starts the program as a child process and turns the text it prints into figures. run() builds
 * one command line from an optional valgrind prefix, an env call that fixes the environment, and
 * the program with its options, then picks values out of the output with line_starting() and
 * field(). best_of() repeats run() and keeps the fastest result. A failure comes back as a Figures
 * whose ok is false, so callers must test ok before using the numbers. The executable and the
 * fixtures must already be in place.
 */
#pragma once
// Runs of the real program on the CPU-bound test cartridge, headless and
// uncapped, from a copy in a bench's own folder: the figures of the run's
// summary lines. `bench` names the bench in error lines.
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

namespace quenlo::bench {

namespace fs = std::filesystem;

inline std::string fixture(const char* name) { return std::string(QUENLO_FIXTURE_DIR) + "/" + name; }

// Returns false, with `out` untouched, when the file cannot be opened.
inline bool file_sha1(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out = gba::sha1_hex(gba::sha1(bytes.data(), bytes.size()));
    return true;
}

// The first line of `output` that starts with `prefix`.
inline std::string line_starting(const std::string& output, const char* prefix) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return line;
    return {};
}

// The text after "key=" up to the next space.
inline std::string field(const std::string& line, const char* key) {
    // The leading space keeps a key from matching the tail of a longer one: "fps" does not match
    // inside "guest_fps=60". It also means that a key opening the line is not found and gives "?".
    const std::string k = std::string(" ") + key + "=";
    const std::size_t at = line.find(k);
    if (at == std::string::npos) return "?";
    const std::size_t start = at + k.size();
    // For the last field find() gives npos, and substr cuts the oversized length at the end of the
    // line.
    return line.substr(start, line.find(' ', start) - start);
}

// A default Figures stands for a failed run.
struct Figures {
    bool ok = false;
    double fps = 0;
    std::uint64_t host_insns = 0;  // callgrind's total, when counted
};

// The compilers a heal starts stay outside the count.
inline constexpr const char* kCallgrindSkip = "*g++*,*gcc*,*cc1*,*collect2*,*/as,*/ld,*ld.bfd,*tcc*";

// `dir` holds the program and receives its cache and callgrind files. `cache` names a folder below
// it, so runs given the same name share a cache.
inline Figures run(const char* bench, const fs::path& dir, const std::string& cache,
                   const std::vector<std::string>& env, const std::string& label, int frames, bool callgrind = false) {
    const std::string rom = fixture("cart_cpu_bound.gba");
    std::string bios_sha1, rom_sha1;
    if (!file_sha1(fixture("test_bios.bin"), bios_sha1) || !file_sha1(rom, rom_sha1)) {
        std::fprintf(stderr, "%s bench: cannot read the fixtures\n", bench);
        return {};
    }
    std::vector<std::string> argv;
    // env replaces itself with the program through exec, and valgrind follows that only with
    // --trace-children=yes. It puts the process id in place of %p, so each traced process writes
    // its own file.
    if (callgrind)
        argv = {"valgrind", "--tool=callgrind", "--trace-children=yes",
                std::string("--trace-children-skip=") + kCallgrindSkip,
                "--callgrind-out-file=" + (dir / "callgrind.%p").string()};
    // Variables inherited from the shell are removed first, so they cannot change what is
    // measured.
    for (const std::string& a :
         std::vector<std::string>{"env", "-u", "CORVANTEL_FORCE_INTERP", "-u", "CORVANTEL_SELFHEAL_RECOMPILE", "-u",
                                  "CORVANTEL_SYNC_OVERLAY_HEAL", "-u", "CORVANTEL_HEAL_CACHE", "-u",
                                  "CORVANTEL_HEAL_BACKEND", "XDG_CACHE_HOME=" + (dir / cache).string()})
        argv.push_back(a);
    // These follow the -u options, so they can set a removed variable again. Each must be
    // NAME=VALUE, since env takes the first word without "=" as the command.
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {(dir / "OrrivaneQuenlo").string(), std::string("--no-launcher"), std::string("--bios"),
                                 fixture("test_bios.bin"), std::string("--bios-sha1"), bios_sha1, std::string("--rom"),
                                 rom, std::string("--rom-sha1"), rom_sha1, std::string("--uncapped"),
                                 std::string("--frames"), std::to_string(frames)})
        argv.push_back(a);
    const corvantel::platform::ProgramRun r = corvantel::platform::run_program(argv);
    const std::string line = line_starting(r.output, "bounded_run ");
    // A clean exit without the summary line also counts as failure, as there would be nothing to
    // read.
    if (!r.started || !r.exited || r.exit_status != 0 || line.empty()) {
        std::fprintf(stderr, "%s bench: %s run failed (exit %d)\n%s", bench, label.c_str(), r.exit_status,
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
            std::fprintf(stderr, "%s bench: no callgrind total for the %s run\n", bench, label.c_str());
            return {};
        }
        // "Collected : " is 12 characters long, so parsing begins at the number and stops at the
        // first non-digit.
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
inline Figures best_of(const char* bench, int times, const fs::path& dir, const std::string& cache,
                       const std::vector<std::string>& env, const std::string& label, int frames) {
    Figures best;
    for (int i = 0; i < times; ++i) {
        const Figures f = run(bench, dir, cache, env, label, frames);
        if (!f.ok) return {};
        // The first run is taken whatever its rate, since best starts out not ok; after that only
        // a strictly faster one replaces it.
        if (!best.ok || f.fps > best.fps) best = f;
    }
    return best;
}

// Meant for run()'s `env`: sets again two of the variables that run() removes.
inline const std::vector<std::string> kForcedEnv = {"CORVANTEL_FORCE_INTERP=1", "CORVANTEL_SELFHEAL_RECOMPILE=0"};

}  // namespace quenlo::bench
