// Every workload image (bench/workloads, and the CPU-bound test cartridge)
// in every mode of the real program, headless and uncapped:
//   forced     CORVANTEL_FORCE_INTERP=1
//   cold       the default run (self-heal on) with an empty private cache
//   warm       the default run again with that cache
//   generated  the workload's generated build (bench_program_<workload>) in
//              the default run, its own cache warmed by a run before
// For each: guest fps over `frames` frames, and callgrind's host
// instructions per guest instruction: the difference of two runs (at
// `cg_frames` and at `cg_base` frames, which takes out the start) over the
// forced run's interpreted instructions between the same frames. The final
// pictures (--dump-bmp) of every mode must equal the forced one; a third
// default run shows whether a second warm run heals anything new (new
// objects in the cache). Then the targets, each PASS or FAIL. The bench
// itself fails only when a run cannot be made.
//
// usage: bench_speed_matrix [--frames N] [--cg-frames N] [--cg-base N] [--no-callgrind] [workload...]
//        bench_speed_matrix --check N   (pictures of every mode after N frames only; fails on a difference)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/process_info.h"
#include "program_run.h"

namespace {

using namespace quenlo::bench;

struct Workload {
    const char* name;
    const char* generated_program;
};

const Workload kWorkloads[] = {
#include "speed_matrix_workloads.inc"
};

enum Mode { kForced, kCold, kWarm, kGenerated, kModes };
constexpr const char* kModeNames[kModes] = {"forced", "default cold", "default warm", "generated"};

std::string image_of(const std::string& workload) {
    if (workload == "cpu_bound") return fixture("cart_cpu_bound.gba");
    return std::string(QUENLO_BENCH_WORKLOAD_DIR) + "/bench_" + workload + ".gba";
}

// Images made to misbehave: slower than forced by at most 5% passes.
bool bad_input(const std::string& workload) {
    return workload == "spin" || workload == "selfmod" || workload == "interwork";
}

struct Run {
    bool ok = false;
    double fps = 0;
    std::uint64_t host = 0;         // callgrind's total
    std::uint64_t interpreted = 0;  // interpreted_insns of the coverage line
    std::string picture;            // bytes of the final frame's BMP
    std::string warm_loaded;        // heal objects the start loaded from the cache
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Heal objects in a cache folder.
std::size_t cached_objects(const fs::path& cache) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".so") ++n;
    return n;
}

class Bench {
public:
    explicit Bench(fs::path dir) : dir_(std::move(dir)) {}

    bool prepare() {
        std::error_code ec;
        fs::create_directories(dir_ / "caches", ec);
        // A copy of each program per workload: the files a run keeps beside
        // its program stay apart when workloads run at once.
        for (const Workload& w : kWorkloads) {
            for (const char* form : {"main", "generated"}) {
                if (!ec) fs::create_directories(dir_ / w.name / form, ec);
                if (!ec)
                    fs::copy_file(std::string(form) == "main" ? QUENLO_PROGRAM_PATH : w.generated_program,
                                  dir_ / w.name / form / "OrrivaneQuenlo", fs::copy_options::overwrite_existing, ec);
            }
        }
        if (!ec && file_sha1(fixture("test_bios.bin"), bios_sha1_)) return true;
        std::fprintf(stderr, "speed_matrix bench: cannot prepare %s\n", dir_.c_str());
        return false;
    }

    fs::path cache(const std::string& workload, Mode mode) const {
        return dir_ / "caches" / (workload + (mode == kGenerated ? "_generated" : mode == kForced ? "_forced" : ""));
    }

    void forget_cache(const std::string& workload, Mode mode) const {
        std::error_code ec;
        fs::remove_all(cache(workload, mode), ec);
    }

    // One run of `workload` in `mode`; the picture when `picture` is set.
    // `fresh_cache` runs on an empty cache of its own instead.
    Run run(const std::string& workload, Mode mode, int frames, bool callgrind, bool picture, bool fresh_cache = false,
            const char* extra_env = nullptr) {
        const std::string rom = image_of(workload);
        std::string rom_sha1;
        if (!file_sha1(rom, rom_sha1)) {
            std::fprintf(stderr, "speed_matrix bench: cannot read %s\n", rom.c_str());
            return {};
        }
        const fs::path bmp = dir_ / workload / "final.bmp";
        std::error_code ec;
        fs::remove(bmp, ec);
        std::vector<std::string> argv;
        if (callgrind)
            argv = {"valgrind", "--tool=callgrind", "--trace-children=yes",
                    std::string("--trace-children-skip=") + kCallgrindSkip,
                    "--callgrind-out-file=" + (dir_ / "callgrind.%p").string()};
        for (const char* a :
             {"env", "-u", "CORVANTEL_FORCE_INTERP", "-u", "CORVANTEL_SELFHEAL_RECOMPILE", "-u",
              "CORVANTEL_SYNC_OVERLAY_HEAL", "-u", "CORVANTEL_HEAL_CACHE", "-u", "CORVANTEL_HEAL_BACKEND", "-u",
              "CORVANTEL_DEMO_INPUT", "-u", "CORVANTEL_INPUT_REPLAY", "-u", "CORVANTEL_RAM_OVERLAY_HEAL"})
            argv.push_back(a);
        const fs::path scratch = dir_ / "caches" / (workload + "_scratch");
        fs::remove_all(scratch, ec);
        argv.push_back("XDG_CACHE_HOME=" + (fresh_cache ? scratch : cache(workload, mode)).string());
        if (mode == kForced) argv.push_back("CORVANTEL_FORCE_INTERP=1");
        if (extra_env) argv.push_back(extra_env);
        const fs::path program = dir_ / workload / (mode == kGenerated ? "generated" : "main") / "OrrivaneQuenlo";
        for (const std::string& a :
             {program.string(), std::string("--no-launcher"), std::string("--bios"), fixture("test_bios.bin"),
              std::string("--bios-sha1"), bios_sha1_, std::string("--rom"), rom, std::string("--rom-sha1"), rom_sha1,
              std::string("--save"), (dir_ / workload / "run.sav").string(), std::string("--uncapped"),
              std::string("--frames"), std::to_string(frames)})
            argv.push_back(a);
        if (picture) {
            argv.push_back("--dump-bmp");
            argv.push_back(bmp.string());
        }
        const corvantel::platform::ProgramRun r = corvantel::platform::run_program(argv);
        const std::string line = line_starting(r.output, "bounded_run ");
        if (!r.started || !r.exited || r.exit_status != 0 || line.empty()) {
            std::fprintf(stderr, "speed_matrix bench: %s %s run failed (exit %d)\n%s", workload.c_str(),
                         kModeNames[mode], r.exit_status, r.errors.c_str());
            return {};
        }
        Run out;
        out.ok = true;
        out.fps = std::atof(field(line, "guest_fps").c_str());
        out.interpreted = std::strtoull(
            field(line_starting(r.output, "self_heal_coverage="), "interpreted_insns").c_str(), nullptr, 10);
        if (callgrind) {
            // valgrind's own summary on standard error: "==pid== Collected : N".
            const std::size_t at = r.errors.rfind("Collected : ");
            if (at == std::string::npos) {
                std::fprintf(stderr, "speed_matrix bench: no callgrind total for %s %s\n", workload.c_str(),
                             kModeNames[mode]);
                return {};
            }
            out.host = std::strtoull(r.errors.c_str() + at + 12, nullptr, 10);
        }
        if (picture) out.picture = read_file(bmp);
        out.warm_loaded = field(line_starting(r.output, "self_heal_recompile="), "warm_loaded");
        return out;
    }

private:
    fs::path dir_;
    std::string bios_sha1_;
};

struct Options {
    int frames = 3000;
    int cg_frames = 60;
    int cg_base = 10;
    bool callgrind = true;
    int check_frames = 0;  // --check
    std::vector<std::string> only;
};

bool selected(const Options& o, const char* name) {
    if (o.only.empty()) return true;
    for (const std::string& n : o.only)
        if (n == name) return true;
    return false;
}

// --check: the pictures of every mode after a few frames, nothing timed;
// the workloads at once, each in its own folders.
int check_pictures(Bench& bench, const Options& o) {
    struct Result {
        std::string lines;
        bool ok = true;
    };
    std::vector<const Workload*> chosen;
    for (const Workload& w : kWorkloads)
        if (selected(o, w.name)) chosen.push_back(&w);
    std::vector<Result> results(chosen.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < chosen.size(); ++i)
        threads.emplace_back([&, i] {
            const char* name = chosen[i]->name;
            Result& result = results[i];
            bench.forget_cache(name, kCold);
            bench.forget_cache(name, kGenerated);
            Run runs[kModes];
            runs[kForced] = bench.run(name, kForced, o.check_frames, false, true);
            runs[kCold] = bench.run(name, kCold, o.check_frames, false, true);
            // Heals on the guest thread, so the warm runs have every one of them.
            for (const Mode fill : {kCold, kGenerated})
                if (!bench.run(name, fill, o.check_frames, false, false, false, "CORVANTEL_SYNC_OVERLAY_HEAL=1").ok)
                    result.ok = false;
            runs[kWarm] = bench.run(name, kWarm, o.check_frames, false, true);
            runs[kGenerated] = bench.run(name, kGenerated, o.check_frames, false, true);
            for (int m = 0; m < kModes; ++m) {
                const bool same = runs[m].ok && !runs[m].picture.empty() && runs[m].picture == runs[kForced].picture;
                // Every mode but forced is the default run: self-heal must be on.
                const bool healing = m == kForced || (runs[m].ok && runs[m].warm_loaded != "?");
                char line[160];
                std::snprintf(line, sizeof line, "%-10s %-13s picture %s (warm_loaded=%s)%s\n", name, kModeNames[m],
                              !runs[m].ok ? "RUN FAILED"
                              : same      ? "equal to forced"
                                          : "DIFFERS from forced",
                              runs[m].warm_loaded.c_str(), healing ? "" : ", self-heal is not on");
                result.lines += line;
                result.ok = result.ok && same && healing;
            }
        });
    bool ok = true;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        threads[i].join();
        std::fputs(results[i].lines.c_str(), stdout);
        ok = ok && results[i].ok;
    }
    std::printf("speed_matrix check: %s\n", ok ? "every mode draws the forced pictures" : "FAILED");
    return ok ? 0 : 1;
}

struct Row {
    Run fps[kModes];
    double host_per_guest[kModes] = {};
    bool pictures_equal[kModes] = {};
    std::size_t new_heals_second_warm = 0;
    std::size_t new_heals_first_warm = 0;
};

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](int& out) {
            if (i + 1 < argc) out = std::atoi(argv[++i]);
        };
        if (a == "--frames") value(o.frames);
        else if (a == "--cg-frames") value(o.cg_frames);
        else if (a == "--cg-base") value(o.cg_base);
        else if (a == "--no-callgrind") o.callgrind = false;
        else if (a == "--check") value(o.check_frames);
        else if (a == "--help") {
            std::printf(
                "usage: bench_speed_matrix [--frames N] [--cg-frames N] [--cg-base N] [--no-callgrind] [workload...]\n"
                "       bench_speed_matrix --check N\nworkloads:");
            for (const Workload& w : kWorkloads) std::printf(" %s", w.name);
            std::printf("\n");
            return 0;
        } else o.only.push_back(a);
    }
    const fs::path dir =
        fs::temp_directory_path() / ("quenlo_bench_speed_matrix_" + std::to_string(corvantel::platform::process_id()));
    Bench bench(dir);
    if (!bench.prepare()) return 1;
    const auto done = [&](int code) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return code;
    };
    if (o.check_frames > 0) return done(check_pictures(bench, o));

    std::vector<std::pair<std::string, Row>> rows;  // in the workloads' order
    for (const Workload& w : kWorkloads) {
        if (!selected(o, w.name)) continue;
        Row& row = rows.emplace_back(w.name, Row{}).second;
        bench.forget_cache(w.name, kCold);
        bench.forget_cache(w.name, kGenerated);
        row.fps[kForced] = bench.run(w.name, kForced, o.frames, false, true);
        row.fps[kCold] = bench.run(w.name, kCold, o.frames, false, true);
        const std::size_t after_cold = cached_objects(bench.cache(w.name, kCold));
        row.fps[kWarm] = bench.run(w.name, kWarm, o.frames, false, true);
        const std::size_t after_warm = cached_objects(bench.cache(w.name, kCold));
        const Run second = bench.run(w.name, kWarm, o.frames, false, false);
        const std::size_t after_second = cached_objects(bench.cache(w.name, kCold));
        // The generated build's own cache, filled by a run before the one timed.
        const Run fill = bench.run(w.name, kGenerated, o.frames, false, false);
        row.fps[kGenerated] = bench.run(w.name, kGenerated, o.frames, false, true);
        for (int m = 0; m < kModes; ++m)
            if (!row.fps[m].ok) return done(1);
        if (!second.ok || !fill.ok) return done(1);
        row.new_heals_first_warm = after_warm - after_cold;
        row.new_heals_second_warm = after_second - after_warm;
        for (int m = 0; m < kModes; ++m)
            row.pictures_equal[m] = !row.fps[m].picture.empty() && row.fps[m].picture == row.fps[kForced].picture;

        if (o.callgrind) {
            // The forced run's instructions between the two frame counts are the guest work.
            Run base[kModes], full[kModes];
            for (int m = 0; m < kModes; ++m) {
                // The cold count on an empty cache both times; the warm one on
                // the cache the runs above filled.
                const auto mode = static_cast<Mode>(m);
                full[m] = bench.run(w.name, mode, o.cg_frames, true, false, m == kCold);
                base[m] = bench.run(w.name, mode, o.cg_base, true, false, m == kCold);
                if (!full[m].ok || !base[m].ok) return done(1);
            }
            const double guest = static_cast<double>(full[kForced].interpreted - base[kForced].interpreted);
            for (int m = 0; m < kModes; ++m)
                row.host_per_guest[m] =
                    guest > 0
                        ? static_cast<double>(full[m].host > base[m].host ? full[m].host - base[m].host : 0) / guest
                        : 0;
        }
        std::printf("measured %s\n", w.name);
        std::fflush(stdout);
    }

    std::printf("\nspeed matrix: %d frames uncapped (fps); host instructions per guest instruction over frames %d-%d\n",
                o.frames, o.cg_base, o.cg_frames);
    std::printf("%-10s %-13s %10s %9s %11s  %s\n", "workload", "mode", "guest_fps", "x_forced", "host/guest",
                "picture");
    for (const auto& [name, row] : rows) {
        for (int m = 0; m < kModes; ++m) {
            char cost[32] = "-";
            if (o.callgrind) std::snprintf(cost, sizeof cost, "%.1f", row.host_per_guest[m]);
            std::printf("%-10s %-13s %10.1f %9.2f %11s  %s\n", m == 0 ? name.c_str() : "", kModeNames[m],
                        row.fps[m].fps, row.fps[kForced].fps > 0 ? row.fps[m].fps / row.fps[kForced].fps : 0.0, cost,
                        m == kForced            ? "reference"
                        : row.pictures_equal[m] ? "equal"
                                                : "DIFFERS");
        }
        std::printf("%-10s new heals: first warm run %zu, second warm run %zu\n", "", row.new_heals_first_warm,
                    row.new_heals_second_warm);
    }

    std::printf("\ntargets:\n");
    for (const auto& [name, row] : rows) {
        const double forced = row.fps[kForced].fps;
        const double floor = bad_input(name) ? 0.95 : 1.0;
        bool not_slower = true;
        for (int m = 1; m < kModes; ++m) not_slower = not_slower && row.fps[m].fps >= floor * forced;
        std::printf("  %s %-10s no mode slower than forced%s\n", verdict(not_slower), name.c_str(),
                    bad_input(name) ? " by more than 5%" : "");
        bool pictures = true;
        for (int m = 1; m < kModes; ++m) pictures = pictures && row.pictures_equal[m];
        std::printf("  %s %-10s pictures of every mode equal\n", verdict(pictures), name.c_str());
        std::printf("  %s %-10s second warm run heals nothing new (%zu)\n", verdict(row.new_heals_second_warm == 0),
                    name.c_str(), row.new_heals_second_warm);
        if (name == "cpu_bound" || name == "game") {
            std::printf("  %s %-10s default warm >= 2x forced (%.2fx)\n", verdict(row.fps[kWarm].fps >= 2 * forced),
                        name.c_str(), forced > 0 ? row.fps[kWarm].fps / forced : 0.0);
            std::printf("  %s %-10s generated >= 3x forced (%.2fx)\n", verdict(row.fps[kGenerated].fps >= 3 * forced),
                        name.c_str(), forced > 0 ? row.fps[kGenerated].fps / forced : 0.0);
        }
        if (name == "cpu_bound" && o.callgrind)
            std::printf("  %s %-10s forced <= 45 host instructions per guest instruction (%.1f)\n",
                        verdict(row.host_per_guest[kForced] <= 45), name.c_str(), row.host_per_guest[kForced]);
    }
    return done(0);
}
