// The session's calls into run-time healing: start-up once with the cache
// root, the cartridge's SHA-1 and the loaded BIOS, the stop once at the end
// of the run, seen through what healing leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/config/run_options.h"
#include "host/session/session_runner.h"
#include "runtime/heal/healed_registry.h"
#include "selfheal/worker/heal_worker.h"
#include "session_program_support.h"
#include "support/env_guard.h"

namespace session_test {
namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Also when the session leaves before its loop (a replay refused beside the
// debug server): a worker left running would end the process badly.
TEST(SessionSelfHealTest, HealingStartsOnceAndStopsWithTheSession) {
    struct Case {
        std::vector<std::string> extra;
        int code;
    };
    const Case cases[] = {{{}, 0}, {{"--tcp", "1", "--replay-diagnostic", "missing.rec"}, 2}};
    for (const Case& c : cases) {
        WorkDir dir;
        EnvGuard env;
        for (const char* k : {"CORVANTEL_STRICT_STATIC", "CORVANTEL_SELFHEAL_RECOMPILE", "CORVANTEL_HEAL_CACHE"})
            env.unset(k);
        // g++ is what the build itself needs, so the healing always starts.
        env.set("CORVANTEL_HEAL_BACKEND", "gcc");
        env.set("XDG_CACHE_HOME", dir.path().c_str());
        const std::string cart = fixture("cart_vblank_counter.gba");
        const std::string bios = fixture("test_bios.bin");
        std::vector<std::string> args = {"OrrivaneQuenlo",
                                         "--bios",
                                         bios,
                                         "--bios-sha1",
                                         sha1_of(bios),
                                         "--rom",
                                         cart,
                                         "--rom-sha1",
                                         sha1_of(cart),
                                         "--save",
                                         (dir / "default.sav").string(),
                                         "--frames",
                                         "2"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        const corvantel::RunOptions options = corvantel::make_game_run_options();
        ::testing::internal::CaptureStdout();
        const int code = corvantel::run_game(static_cast<int>(argv.size()), argv.data(), options);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << c.extra.size();
        // Started once, under the session's cache root for this cartridge.
        EXPECT_EQ(count_of(out, "self_heal_recompile="), 1u) << out;
        const std::string enabled = "self_heal_recompile=ENABLED backend=gcc cache=\"" + dir.path().string() +
                                    "/quenlo_cache/" + sha1_of(cart) + "/gcc/";
        EXPECT_NE(out.find(enabled), std::string::npos) << out;
        EXPECT_EQ(g_selfheal_enabled, 1u);
        // With the loaded BIOS's bytes.
        const std::vector<std::uint8_t> image = file_bytes(bios);
        ASSERT_EQ(g_selfheal_bios_copy.size(), 0x4000u);
        EXPECT_TRUE(std::equal(g_selfheal_bios_copy.begin(), g_selfheal_bios_copy.end(), image.begin()));
        // Stopped: no worker left, healing off.
        EXPECT_FALSE(g_heal_worker_thread.joinable()) << c.extra.size();
        EXPECT_EQ(g_selfheal_active, 0u) << c.extra.size();
        selfheal_registry_reset();
    }
}

}  // namespace
}  // namespace session_test
