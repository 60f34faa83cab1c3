// Two sessions in one process: whatever the first leaves behind (another
// cartridge, healing on, the extended view and its hooks, the interpreter
// forced, the BIOS in HLE) must not reach the second, which leaves the very
// bytes, picture and lines that the same run leaves in a new process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../host/session_program_support.h"
#include "app/game_run_options.h"
#include "host/config/run_options.h"
#include "host/session/session_runner.h"
#include "mods/cheats/codebreaker.h"
#include "mods/providers/mod_state_registry.h"
#include "mods/session/mod_session.h"
#include "selfheal/native_set.h"
#include "selfheal/worker/heal_worker.h"

namespace session_test {
namespace {

// Composed as the program's main composes it, before any session.
[[maybe_unused]] const bool g_adaptive_view_registered = register_adaptive_view_plugin();

void compose_like_the_program() {
    install_mod_cheat_slots();
    install_mod_session_slots();
    install_mod_state_registry();
}

using Env = std::vector<std::pair<std::string, std::string>>;

// What a run leaves: its lines (timings masked) and the files it wrote.
struct Left {
    int code = -1;
    std::string out;
    std::string err;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

std::string masked(std::string text, const std::string& work) {
    static const std::regex kTiming("(seconds|guest_fps|present_fps)=[0-9.]+");
    for (std::size_t at; (at = text.find(work)) != std::string::npos;) text.replace(at, work.size(), "<work>");
    return std::regex_replace(text, kTiming, "$1=*");
}

void collect_files(const std::filesystem::path& dir, Left& left) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "OrrivaneQuenlo" &&
            e.path().filename().string().rfind("std", 0) != 0)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) left.files.emplace_back(n, read_text(dir / n));
}

std::vector<std::string> run_arguments(const WorkDir& dir, const char* cart, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {(dir / "OrrivaneQuenlo").string(),
                                     "--bios",
                                     fixture("test_bios.bin"),
                                     "--bios-sha1",
                                     sha1_of(fixture("test_bios.bin")),
                                     "--rom",
                                     fixture(cart),
                                     "--rom-sha1",
                                     sha1_of(fixture(cart)),
                                     "--save",
                                     (dir / "game.sav").string(),
                                     "--frames",
                                     "40",
                                     "--dump-png",
                                     (dir / "frame.png").string(),
                                     "--dump-state",
                                     (dir / "frame.state").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The run in this process, in its own folder, with `env` set for it alone.
Left run_here(const char* cart, const std::vector<std::string>& extra, const Env& env) {
    WorkDir dir;
    const std::vector<std::string> args = run_arguments(dir, cart, extra);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Left left;
    left.code = corvantel::run_game(static_cast<int>(owned.size()), argv.data(), corvantel::make_game_run_options());
    left.out = masked(testing::internal::GetCapturedStdout(), dir.path().string());
    left.err = masked(testing::internal::GetCapturedStderr(), dir.path().string());
    std::filesystem::current_path(before);
    for (const auto& [name, value] : env) unsetenv(name.c_str());
    collect_files(dir.path(), left);
    return left;
}

// The same run as a new process of the program.
Left run_fresh(const char* cart, const std::vector<std::string>& extra, const Env& env) {
    WorkDir dir;
    std::vector<std::string> args = run_arguments(dir, cart, extra);
    args[0] = "--no-launcher";  // the program's own picker, which run_game never shows
    std::vector<std::string> settings;
    for (const auto& [name, value] : env) settings.push_back(name + "=" + value);
    const ProgramRun r = dir.run(args, settings);
    Left left;
    left.code = r.code;
    left.out = masked(r.out, dir.path().string());
    left.err = masked(r.err, dir.path().string());
    std::filesystem::remove(dir / "stdout.txt");
    std::filesystem::remove(dir / "stderr.txt");
    collect_files(dir.path(), left);
    return left;
}

// A cache folder for the healing run, removed with its contents.
struct ScratchCache {
    std::string path;
    ScratchCache() {
        char pattern[] = "/tmp/quenlo_reset_cache_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchCache() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Both runs the golden outputs make: healing off, a fixed clock chip epoch.
const Env kSteady = {{"CORVANTEL_SELFHEAL_RECOMPILE", "0"}, {"QUENLO_RTC_EPOCH", "1000000000"}};

// The sessions checked after the dirty ones, each against a new process:
// code copied to RAM and bridged with a picture, then DMA at VBlank.
using Checked = std::vector<const char*>;

class SessionResetTest : public ::testing::TestWithParam<Checked> {};

TEST_P(SessionResetTest, LaterSessionsInAProcessLeaveWhatANewProcessLeaves) {
    compose_like_the_program();
    ScratchCache cache;
    // Those that dirty: other cartridges; the extended view with its hooks,
    // the BIOS in HLE, the interpreter forced, both traces on and options
    // the core reads once per session; then healing on (the default) with
    // its compiles, in a cache folder of the test's own.
    const Left forced = run_here("bus_probe.gba", {"--view-width", "288", "--no-resize-view", "--bios-hle"},
                                 {{"QUENLO_RTC_EPOCH", "1"},
                                  {"XDG_CACHE_HOME", cache.path},
                                  {"CORVANTEL_FORCE_INTERP", "1"},
                                  {"CORVANTEL_RUNTIME_TRACE", "1"},
                                  {"CORVANTEL_INSN_TRACE", "1"},
                                  {"CORVANTEL_PRESENT_IN_PLACE_CALL_DEPTH", "2"},
                                  {"CORVANTEL_HANG_WATCHDOG", "1"}});
    ASSERT_EQ(forced.code, 0) << forced.out << forced.err;
    EXPECT_NE(forced.err.find("extended view ON"), std::string::npos) << forced.err;
    const Left healing = run_here("cart_irq_nesting.gba", {}, {{"XDG_CACHE_HOME", cache.path}});
    ASSERT_EQ(healing.code, 0) << healing.out << healing.err;
    EXPECT_NE(healing.out.find("self_heal_recompile=ENABLED"), std::string::npos) << healing.out;

    Env steady = kSteady;
    steady.emplace_back("XDG_CACHE_HOME", cache.path);
    for (const char* cart : GetParam()) {
        const Left later = run_here(cart, {}, steady);
        const Left fresh = run_fresh(cart, {}, steady);
        ASSERT_EQ(fresh.code, 0) << cart << fresh.out << fresh.err;
        EXPECT_EQ(later.code, fresh.code) << cart;
        EXPECT_EQ(later.out, fresh.out) << cart;
        EXPECT_EQ(later.err, fresh.err) << cart;
        ASSERT_EQ(later.files.size(), fresh.files.size()) << cart;
        for (std::size_t i = 0; i < fresh.files.size(); ++i) {
            EXPECT_EQ(later.files[i].first, fresh.files[i].first) << cart;
            EXPECT_TRUE(later.files[i].second == fresh.files[i].second) << cart << ": " << fresh.files[i].first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(reset, SessionResetTest,
                         ::testing::Values(Checked{"cart_ram_swap.gba", "cart_vblank_dma.gba"}));

}  // namespace
}  // namespace session_test
