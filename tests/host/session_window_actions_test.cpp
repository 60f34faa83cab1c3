// The host actions of a real window session on SDL's dummy video driver,
// driven by the assist script: state slots, rewind and fast-forward.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "session_program_support.h"

namespace {

using session_test::fixture;
using session_test::ProgramRun;
using session_test::sha1_of;
using session_test::WorkDir;

ProgramRun run_window(const WorkDir& dir, const std::string& script, const char* frames) {
    const std::string rom = (dir / "probe.gba").string();
    std::filesystem::copy_file(fixture("session_key_probe.gba"), rom,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string bios = fixture("test_bios.bin");
    return dir.run({"--no-launcher", "--window", "--uncapped", "--frames", frames, "--bios", bios, "--bios-sha1",
                    sha1_of(bios), "--rom", rom, "--rom-sha1", sha1_of(rom), "--save", "game.sav"},
                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "CORVANTEL_ASSIST_SCRIPT=" + script});
}

std::uint64_t number_after(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return ~std::uint64_t{0};
    return std::stoull(m[1].str());
}

TEST(WindowHostActionsTest, ScriptedSlotsSaveLoadAndRewindReportsNoHistory) {
    WorkDir dir;
    const ProgramRun r = run_window(dir, "10:save3;40:load3;41:rewind;42:load7", "60");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string slot = (dir / "probe.state3").string();
    EXPECT_NE(r.out.find("assist_script_event pump=10 action=save3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("savestate_saved slot=3 path=\"" + slot + "\"\n"), std::string::npos) << r.out;
    // The load goes back to the frame of the save, some 30 frames earlier.
    const std::uint64_t loaded =
        number_after(r.out, "savestate_loaded slot=3 path=\"[^\"]+\" pc=0x[0-9a-f]{8} frame=(\\d+)");
    ASSERT_NE(loaded, ~std::uint64_t{0}) << r.out;
    EXPECT_GE(loaded, 8u);
    EXPECT_LE(loaded, 12u);
    // This game keeps no rewind history; a slot that was never saved fails to load.
    EXPECT_NE(r.err.find("[corvantel:runtime] rewind history is not ready yet\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[corvantel:runtime] savestate load (slot 7) failed: "), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(slot));
}

TEST(WindowHostActionsTest, ScriptedFastForwardPresentsEveryFourthFrame) {
    WorkDir dir;
    const ProgramRun r = run_window(dir, "5:fast_on;85:fast_off", "100");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::uint64_t guest = number_after(r.out, "ppu_frames=(\\d+)");
    const std::uint64_t presented = number_after(r.out, "frames_presented=(\\d+)");
    ASSERT_EQ(presented, 100u) << r.out;
    // 80 host pumps under fast-forward present 20 of their frames: 60 more guest frames than presented.
    EXPECT_GE(guest, presented + 55) << r.out;
    EXPECT_LE(guest, presented + 65) << r.out;
}

}  // namespace
