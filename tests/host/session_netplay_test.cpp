// The netplay hand-over of the session start, with a host table of the
// test's own (this game's options carry none): the refusals through the
// real session runner, and the launch record a host is handed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/config/run_options.h"
#include "host/session/session_runner.h"
#include "host/session/session_state.h"
#include "session_program_support.h"
#include "support/env_guard.h"

namespace session_test {
namespace {

constexpr const char* kCart = "session_picture_sram.gba";

// Collects what the host callback receives. The result of 7 differs from the session's own codes 0
// and 1, so an exit code of 7 can only have come from the host.
struct Launches {
    std::vector<corvantel::NetplayLaunch> seen;
    int result = 7;
};

// The launch function is a plain function pointer, so its state arrives through the context
// pointer. The record is copied into the list, to be examined after the call has returned.
int record_launch(const corvantel::NetplayLaunch& launch, void* context) {
    auto* launches = static_cast<Launches*>(context);
    launches->seen.push_back(launch);
    return launches->result;
}

// The braces select the vector's iterator-range constructor, since stream iterators do not convert
// to bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test BIOS is no retail BIOS: a netplay session refuses it, as it
// refuses a cartridge other than the build's; without the flag the session
// runs here as always.
TEST(SessionNetplayTest, OnlyTheBuildsCartridgeAndTheRetailBiosAreHandedOver) {
    const std::string cart = fixture(kCart);
    const std::string bios = fixture("test_bios.bin");
    const std::string cart_sha1 = sha1_of(cart);
    struct Case {
        const char* what;
        std::uint8_t netplay;
        // Kept as a string in the case table because the options store only a pointer to its
        // characters, which must stay valid through the run.
        std::string build_sha1;  // the options' cartridge identity
        int code;
        const char* line;
    };
    // The second identity has the 40 digits of a SHA-1 but is not the cartridge's. In the last
    // case the host table is still attached, which shows that the netplay flag, not the presence
    // of a table, decides the hand-over.
    const Case cases[] = {
        {"the test BIOS", 1, cart_sha1, 1,
         "[corvantel:netplay] netplay requires this build's original ROM and retail BIOS\n"},
        {"another cartridge", 1, std::string(40, 'a'), 1,
         "[corvantel:netplay] netplay requires this build's original ROM and retail BIOS\n"},
        {"no netplay", 0, cart_sha1, 0, nullptr},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        EnvGuard env;
        env.set("SDL_VIDEODRIVER", "dummy");
        env.set("CORVANTEL_SELFHEAL_RECOMPILE", "0");
        Launches launches;
        corvantel::NetplayHost host;
        host.netplay = c.netplay;
        host.launch = record_launch;
        host.context = &launches;
        corvantel::RunOptions options = corvantel::make_game_run_options();
        options.rom_sha1 = c.build_sha1.c_str();
        options.netplay_host = &host;
        std::vector<std::string> args = {"OrrivaneQuenlo",
                                         "--bios",
                                         bios,
                                         "--bios-sha1",
                                         sha1_of(bios),
                                         "--rom",
                                         cart,
                                         "--rom-sha1",
                                         cart_sha1,
                                         "--save",
                                         (dir / "game.sav").string(),
                                         "--frames",
                                         "1",
                                         "--no-window"};
        // These pointers lead into the strings of args, so args must not be changed until run_game
        // returns.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int code = corvantel::run_game(static_cast<int>(argv.size()), argv.data(), options);
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.what << "\n" << err;
        // The launch function is not reached in any of the three cases: two are refused, and the
        // third runs as an ordinary session.
        EXPECT_TRUE(launches.seen.empty()) << c.what;
        // A null line means that no netplay message at all may appear, not merely that one
        // particular message is absent.
        if (c.line) {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.what << "\n" << err;
        } else {
            EXPECT_EQ(err.find("[corvantel:netplay]"), std::string::npos) << c.what << "\n" << err;
        }
    }
}

// With the identities right, the host gets the launch record and its result
// is the session's exit code; a frame limit below 1 is refused.
TEST(SessionNetplayTest, TheHostIsHandedTheLaunchRecordAndDecidesTheExitCode) {
    const std::string cart = fixture(kCart);
    const std::string bios_sha1 = sha1_of(fixture("test_bios.bin"));
    struct Case {
        const char* what;
        // An absent value and 0 are different cases: no limit is handed on as -1, while an
        // explicit 0 is refused.
        std::optional<std::int32_t> frames;
        int code;
        std::int64_t frame_limit;  // -1: none
        const char* line;
    };
    const Case cases[] = {
        {"no frame limit", std::nullopt, 7, -1, nullptr},
        {"a limit of 5", 5, 7, 5, nullptr},
        {"a limit of 0", 0, 1, 0, "[corvantel:netplay] invalid netplay frame limit\n"},
        {"a negative limit", -3, 1, 0, "[corvantel:netplay] invalid netplay frame limit\n"},
    };
    for (const Case& c : cases) {
        Launches launches;
        corvantel::NetplayHost host{1, record_launch, &launches};
        corvantel::RunOptions options = corvantel::make_game_run_options();
        // Both the options and the session's use of them rely on this string's buffer, so it is
        // declared before the session and outlives it.
        const std::string cart_sha1 = sha1_of(cart);
        options.rom_sha1 = cart_sha1.c_str();
        options.netplay_host = &host;
        // The session is filled in by hand instead of through run_game, so the hand-over can be
        // called directly with chosen identities.
        corvantel::Session s(options);
        // The cartridge bytes come from the fixture while rom_path below names a different place,
        // so the save type expected further down has to be found in these bytes.
        s.rom = file_bytes(cart);
        s.rom_sha1 = cart_sha1;
        s.bios_sha1 = bios_sha1;
        s.exe_dir = "/opt/game";
        s.config.rom_path = "/carts/picture.gba";
        s.config.bios_path = "/bios/gba_bios.bin";
        s.config.scale = 4;
        s.config.volume = 55;
        if (c.frames) {
            s.config.frames = *c.frames;
            // The frame count alone cannot say whether a limit was given; this flag can, and it is
            // what makes an explicit 0 an error.
            s.config.frames_set = 1;
        }
        ASSERT_TRUE(corvantel::netplay_requested(s));
        ::testing::internal::CaptureStderr();
        // The BIOS digest to accept is a parameter. Passing the test BIOS's own digest lets it
        // stand where a normal run demands the retail one.
        const int start = corvantel::hand_over_to_netplay(s, bios_sha1.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        // A refusal is reported through the return value, 1, with the host never called and
        // netplay_code left empty, so there is no launch record to check.
        if (c.line) {
            EXPECT_EQ(start, c.code) << c.what;
            EXPECT_EQ(err, c.line) << c.what;
            EXPECT_TRUE(launches.seen.empty()) << c.what;
            EXPECT_FALSE(s.netplay_code) << c.what;
            continue;
        }
        // A return of 0 means only that the hand-over took place. The host's own result, 7 here,
        // travels separately in netplay_code.
        EXPECT_EQ(start, 0) << c.what << err;
        ASSERT_EQ(launches.seen.size(), 1u) << c.what;
        ASSERT_TRUE(s.netplay_code) << c.what;
        EXPECT_EQ(*s.netplay_code, c.code) << c.what;
        const corvantel::NetplayLaunch& l = launches.seen[0];
        EXPECT_EQ(l.expected_rom_sha1, cart_sha1);
        EXPECT_EQ(l.rom_path, "/carts/picture.gba");
        EXPECT_EQ(l.bios_path, "/bios/gba_bios.bin");
        EXPECT_EQ(l.title, "Orrivane");
        EXPECT_EQ(l.scale, 4);
        EXPECT_EQ(l.volume, 55);
        // Without a limit the record carries -1, which cannot be confused with a real limit
        // because values below 1 are refused before the launch.
        EXPECT_EQ(l.frame_limit, c.frame_limit) << c.what;
        EXPECT_EQ(l.save_type, static_cast<std::uint32_t>(gba::SaveType::Sram)) << "the cartridge's SRAM signature";
        EXPECT_EQ(l.save_source, 0u);
        // No save path was configured, so it is derived from the cartridge's path by replacing its
        // extension: picture.gba gives picture.sav in the same folder.
        EXPECT_EQ(l.save_path, "/carts/picture.sav");
        EXPECT_EQ(l.exe_dir, "/opt/game");
    }
}

}  // namespace
}  // namespace session_test
