// The Super Nintendo port's own config.ini keys: read and written only for
// that console, every other line kept.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/records/launcher_records.h"
#include "launcher/ui/snes_config.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Runs the loader and the saver on small config.ini texts in a scratch folder, then checks the
// settings record or the exact file text. The configuration record decides what counts: the
// console name switches the whole feature on, and fields such as shaders_offered open single keys.
// Saving compares an old record with a new one and writes the fields that differ. The folder is
// declared before the path built from it, and the configuration keeps a pointer into that path
// string, so the string must stay unchanged while a test runs.
class SnesConfigTest : public ::testing::Test {
protected:
    SnesConfigTest() {
        config_.console_name = "SUPER NINTENDO";
        config_.settings_file = path_.c_str();
        config_.vsync_offered = 1;
        config_.aspect_mask = 7;
    }
    LauncherSettings load(const std::string& text) {
        write_text(path_, text);
        LauncherSettings s{};
        // A starting value other than zero makes an ignored WindowScale visible: the field is
        // still 2 afterwards, while the other fields stay 0.
        s.window_scale = 2;
        snes_config_load(&s, &config_);
        return s;
    }

    ScratchDir dir_;
    const std::string path_ = dir_ / "config.ini";
    LauncherLaunchConfig config_{};
};

TEST_F(SnesConfigTest, KeysAreReadWithoutCaseAndOutOfRangeValuesIgnored) {
    // Member pointers let one table check different fields. WindowScale = 9 is out of range and
    // leaves the 2 from load. "80 ; loud" loses its comment and gives 80, but "80x" is refused
    // whole. A header without its closing bracket opens no section, and the last of two equal keys
    // wins.
    struct Case {
        const char* text;
        std::int32_t LauncherSettings::*field;
        std::int32_t expected;
    } cases[] = {
        {"[graphics]\nwindowscale = 3\n", &LauncherSettings::window_scale, 3},
        {"[Graphics]\nWindowScale = 9\n", &LauncherSettings::window_scale, 2},
        {"[Graphics]\nVSync = Adaptive\n", &LauncherSettings::vsync, 3},
        {"[Graphics]\nVSync = false\n", &LauncherSettings::vsync, 2},
        {"[Graphics]\nDisplayAspect = SquarePixels\n", &LauncherSettings::aspect_index, 1},
        {"[Graphics]\nOutputMethod = opengl\n", &LauncherSettings::render_path, 2},
        {"[Sound]\nVolume = 80 ; loud\n", &LauncherSettings::volume, 80},
        {"[Sound]\nVolume = 80x\n", &LauncherSettings::volume, 0},
        {"[General]\nSkipLauncher = TRUE\n", &LauncherSettings::skip_launcher, 1},
        {"[Graphics\nWindowScale = 4\n", &LauncherSettings::window_scale, 2},
        {"[Graphics]\nWindowScale = 4\nWindowScale = 5\n", &LauncherSettings::window_scale, 5},
    };
    for (const Case& c : cases) {
        const LauncherSettings s = load(c.text);
        EXPECT_EQ(s.*c.field, c.expected) << c.text;
    }
}

// Players count from 1 in the keys and from 0 in the arrays, so SourceP2 lands in
// player_source[1], and player 1, who has no such key, stays at 0.
TEST_F(SnesConfigTest, PlayerRowsReachTheirPlayer) {
    const LauncherSettings s =
        load("[Controller]\nSourceP2 = 2\nGuidP1 = 030000005e04\n[GamepadMap]\nDeadzoneP2 = 40\n");
    EXPECT_EQ(s.player_source[1], 2);
    EXPECT_EQ(s.player_source[0], 0);
    EXPECT_EQ(s.pad_deadzone[1], 40);
    EXPECT_STREQ(s.pad_device_name[0], "030000005e04");
}

TEST_F(SnesConfigTest, TextsStayWholeAndGatedKeysNeedTheirOffer) {
    config_.shaders_offered = 1;
    // A semicolon inside a text value is part of it, unlike the one after a number, where it
    // starts a comment.
    LauncherSettings s = load("[Graphics]\nShader = crt;hq.glslp\n");
    EXPECT_STREQ(s.shader_preset, "crt;hq.glslp");
    config_.shaders_offered = 0;
    s = load("[Graphics]\nShader = other.glslp\n");
    EXPECT_STREQ(s.shader_preset, "");
}

TEST_F(SnesConfigTest, OnlyThatConsoleCountsWhateverItsCase) {
    for (const char* name : {"Super Nintendo", "super nintendo"}) {
        config_.console_name = name;
        EXPECT_EQ(load("[Graphics]\nWindowScale = 4\n").window_scale, 4) << name;
    }
    // The whole name has to match, so a longer name that begins the same way does not count.
    for (const char* name : {"SUPER NINTENDO ENTERTAINMENT SYSTEM", "GAME BOY ADVANCE", ""}) {
        config_.console_name = name;
        EXPECT_EQ(load("[Graphics]\nWindowScale = 4\n").window_scale, 2) << name;
        LauncherSettings now{};
        LauncherSettings then{};
        // The two records differ here, so a save for the right console would have something to
        // write; the file must still hold what load put there.
        now.window_scale = 5;
        snes_config_save(&now, &then, &config_);
        EXPECT_EQ(read_text(path_).value(), "[Graphics]\nWindowScale = 4\n") << name;
    }
}

TEST_F(SnesConfigTest, SavingWritesOnlyChangesAndKeepsEveryOtherLine) {
    const std::string before = "; mine\n[Graphics]\nVSync = 1\nKeep = me\n\n[Other]\nx = 1\n";
    write_text(path_, before);
    LauncherSettings then{};
    then.vsync = 1;
    then.aspect_index = 0;
    LauncherSettings now = then;
    // A vsync of 2 is written as 0, in place of the old line. Player 2's source has no section
    // yet, so [Controller] is added at the end, along with the [GamepadMap] line that enables that
    // gamepad. The aspect is equal in both records and is not written.
    now.vsync = 2;
    now.player_source[1] = 2;
    snes_config_save(&now, &then, &config_);
    EXPECT_EQ(read_text(path_).value(),
              "; mine\n[Graphics]\nVSync = 0\nKeep = me\n\n[Other]\nx = 1\n\n[Controller]\nSourceP2 = 2\n\n"
              "[GamepadMap]\nEnableGamepad2 = true\n");
}

}  // namespace
}  // namespace corvantel
