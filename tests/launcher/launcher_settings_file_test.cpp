// config.ini's [Launcher] and [Solar]: the reader's ranges, the rewrite
// that keeps every other line (also beside the window's own sections), the
// game.toml path reader and the BIOS check the window is handed.
#include <gmock/gmock.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/digest/sha1.h"
#include "host/config/config_ini.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings/launcher_settings_file.h"
#include "platform/dialog.h"
#include "platform/file_crash_child.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// The order counts: the rewrite test joins these names and compares them with the keys as they
// stand in the written section. A key added to, removed from or moved in the written section needs
// the same change here.
constexpr const char* kKeys[] = {"scale",
                                 "fullscreen",
                                 "linear_filter",
                                 "sharp_filter",
                                 "affine_filter",
                                 "screen",
                                 "volume",
                                 "skip_launcher",
                                 "widescreen",
                                 "aspect_index",
                                 "adaptive_view",
                                 "netplay_view",
                                 "gyro_sensitivity",
                                 "assist_tools",
                                 "assist_fast_forward_multiplier",
                                 "assist_rewind_key",
                                 "assist_fast_key",
                                 "assist_rewind_pad",
                                 "assist_fast_pad",
                                 "rom_patch_enabled",
                                 "rom_patch_path"};

// The predicate looks only at the fields its text is about. A failed lambda cannot show what it
// compared, so what names the case in the message.
struct ReadCase {
    const char* text;
    std::function<bool(const GbaLauncherConfig&)> holds;
    const char* what;
};

TEST(LauncherSettingsFileTest, ReaderAppliesTheRangesAndDefaults) {
    // Bad values are not all treated alike. Numbers outside a range go to its nearest end for
    // scale, volume and gyro_sensitivity, so scale 12 gives 8, while fullscreen 3 falls back to 0.
    // Letters for scale give 1, not the default 3. Screen names must match in case, but section
    // headers need not, and headers may be indented or carry a comment. A patch counts as enabled
    // only with a path, and any 5 there becomes 1. When a key is repeated, the last one wins.
    const ReadCase cases[] = {
        {"[Launcher]\nscale = 12\n", [](const GbaLauncherConfig& c) { return c.scale == 8; }, "scale 12 -> 8"},
        {"[Launcher]\nscale = abc\n", [](const GbaLauncherConfig& c) { return c.scale == 1; }, "letters -> 1"},
        {"[Launcher]\nscale = 7\n", [](const GbaLauncherConfig& c) { return c.scale == 7; }, "7 kept"},
        {"[Launcher]\nvolume = -5\n", [](const GbaLauncherConfig& c) { return c.volume == 0; }, "volume -5 -> 0"},
        {"[Launcher]\nscreen = Backlit\n", [](const GbaLauncherConfig& c) { return c.screen == 0; }, "wrong case raw"},
        {"[Launcher]\nscreen = classic\n", [](const GbaLauncherConfig& c) { return c.screen == 4; }, "classic"},
        {"[Launcher]\ngyro_sensitivity = 10\n", [](const GbaLauncherConfig& c) { return c.gyro_sensitivity == 4.0f; },
         "gyro 10 -> 4"},
        {"[Launcher]\nrom_patch_enabled = 1\n", [](const GbaLauncherConfig& c) { return c.rom_patch_enabled == 0; },
         "patch without path"},
        {"[Launcher]\nrom_patch_enabled = 5\nrom_patch_path = p.ips\n",
         [](const GbaLauncherConfig& c) { return c.rom_patch_enabled == 1; }, "patch with path"},
        {"[Launcher]\nfullscreen = 3\n", [](const GbaLauncherConfig& c) { return c.fullscreen == 0; }, "fs 3 -> 0"},
        {"[Launcher]\nassist_tools = 9\n", [](const GbaLauncherConfig& c) { return c.assist_tools == 1; }, "assist"},
        {"  [Launcher] ; note\r\nscale = 2\r\n[Audio]\nscale = 5",
         [](const GbaLauncherConfig& c) { return c.scale == 2; }, "indented header, CRLF, other section"},
        {"[launcher]\nscale = 4\n", [](const GbaLauncherConfig& c) { return c.scale == 4; }, "lower-case header"},
        {"[Launcher]\nscale = 2\nscale = 5", [](const GbaLauncherConfig& c) { return c.scale == 5; }, "last wins"},
        {"", [](const GbaLauncherConfig& c) { return c.sharp_filter == -1 && c.assist_tools == -1; }, "empty"},
        {"\x01\x02\xff[Launcher\n\0\0scale=\x80\n",
         [](const GbaLauncherConfig& c) { return c.scale == 3 && c.volume == 100; }, "binary"},
    };
    ScratchDir dir;
    for (const ReadCase& c : cases) {
        write_text(dir / "config.ini", c.text);
        // A new config for each case, because a key that the text lacks leaves its field as it was
        // and an earlier case's value would show through.
        GbaLauncherConfig config;
        gba_launcher_read_config(dir / "config.ini", config);
        EXPECT_TRUE(c.holds(config)) << c.what;
    }
    // No file: every default stays, even the unset markers.
    GbaLauncherConfig none;
    // 99 is neither the default nor within the range, so it survives only if a missing file makes
    // the reader touch nothing, not even to clamp.
    none.scale = 99;
    gba_launcher_read_config(dir / "missing.ini", none);
    EXPECT_EQ(none.scale, 99);
    EXPECT_EQ(none.sharp_filter, -1);
}

TEST(LauncherSettingsFileTest, RewriteMovesLauncherLastAndKeepsEveryOtherLine) {
    ScratchDir dir;
    const std::string path = dir / "config.ini";
    // Mixes what a hand-edited file may hold: CRLF and LF endings, an indented lower-case header
    // with a comment, and a last line without a line end.
    write_text(path,
               "; top\r\n[Touch]\r\npad_visible = 1\r\n\r\n  [launcher] # old\nscale = 2\n# gone too\n"
               "[Audio]\nenhanced = 1\n[KeyMap]\nPause = P");
    GbaLauncherConfig config;
    gba_launcher_read_config(path, config);
    // Changed after the read, so the written section must hold one new value, 1.5, beside the
    // scale of 2 that came from the old section.
    config.gyro_sensitivity = 1.5f;
    ASSERT_TRUE(gba_launcher_write_config(path, config));
    const std::string first = *read_text(path);
    // Everything ahead of the new section: the other lines in their old order, CRLF turned into
    // LF, the missing last line end added and one blank line as separator. The comment inside the
    // old section goes with it.
    EXPECT_EQ(first.substr(0, first.find("[Launcher]")),
              "; top\n[Touch]\npad_visible = 1\n\n[Audio]\nenhanced = 1\n[KeyMap]\nPause = P\n\n");
    EXPECT_EQ(first.find("[launcher]"), std::string::npos);
    // The line ends on both sides make this match a whole line, so "scale = 20" would not pass.
    EXPECT_THAT(first, ::testing::HasSubstr("\nscale = 2\n"));
    EXPECT_THAT(first, ::testing::HasSubstr("\ngyro_sensitivity = 1.5\n"));
    // Read back and written again: the same bytes.
    GbaLauncherConfig again;
    gba_launcher_read_config(path, again);
    // Writing the same settings twice must not change the file; a separator added on each write
    // would make it grow by a blank line every time.
    ASSERT_TRUE(gba_launcher_write_config(path, again));
    EXPECT_EQ(*read_text(path), first);

    // Python's configparser sees the 21 keys in their order with the values written.
    const platform::ProgramRun run = platform::run_program(
        {"python3", "-c",
         "import configparser, sys\nc = configparser.ConfigParser(interpolation=None)\nc.read(sys.argv[1])\n"
         "print(','.join(c['Launcher'].keys()))\nprint(c['Launcher']['gyro_sensitivity'], c['Launcher']['screen'])",
         path});
    // configparser is strict by default: a second [Launcher] section or a repeated key raises an
    // error, so a clean exit also proves that there are no duplicates.
    ASSERT_TRUE(run.exited && run.exit_status == 0) << run.errors;
    std::string keys;
    // No comma before the first name, as in Python's join.
    for (const char* k : kKeys) keys += std::string(keys.empty() ? "" : ",") + k;
    // The 1.5 was set above. The file never named a screen, so "raw" shows that settings left at
    // their defaults are written out too.
    EXPECT_EQ(run.output, keys + "\n1.5 raw\n");
}

TEST(LauncherSettingsFileTest, LauncherAndWindowRewritesTakeTurnsWithoutLosingLines) {
    ScratchDir dir;
    const std::string path = dir / "config.ini";
    // Contains neither [Launcher], [Touch] nor [Audio], so the headers found later for those three
    // were added by the two writers.
    const std::string others = "# mine\n[Diagnostics]\nreplay_capture = 0\n[KeyMap]\nPause = P\n";
    write_text(path, others);
    GbaLauncherConfig config;
    config.volume = 40;
    HostConfigValues window;
    window.pad_visible_saved = true;
    window.enhanced_audio = true;
    window.enhanced_audio_saved = true;
    // Several turns, so that each writer meets the other's output and its own earlier section. A
    // section appended instead of replaced would show up twice.
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_TRUE(gba_launcher_write_config(path, config));
        ASSERT_TRUE(save_host_config_file(path, window));
    }
    const std::string text = *read_text(path);
    // The lines that were there first stay at the top, byte for byte, through all six rewrites.
    EXPECT_EQ(text.substr(0, others.size()), others);
    for (const char* header : {"[Launcher]", "[Touch]", "[Audio]", "[Diagnostics]", "[KeyMap]"}) {
        const std::size_t at = text.find(header);
        ASSERT_NE(at, std::string::npos) << header;
        // The search starts one character past the first match, so it finds only a second copy of
        // the header.
        EXPECT_EQ(text.find(header, at + 1), std::string::npos) << header << " twice:\n" << text;
    }
    GbaLauncherConfig back;
    gba_launcher_read_config(path, back);
    // The window's save ran last in every turn, so this shows that it keeps the launcher's section
    // with its values.
    EXPECT_EQ(back.volume, 40);
}

TEST(LauncherSettingsFileTest, OddLinesOutsideLauncherSurviveTheRewrite) {
    ScratchDir dir;
    const std::string path = dir / "config.ini";
    // 3007 bytes on one line. A rewrite that read lines into a short fixed buffer would split or
    // cut it.
    const std::string overlong = "note = " + std::string(3000, 'n');
    const std::string with_nul = std::string("bin = a\0b\x01\xff", 15);
    const std::string kept = "[Audio]\n" + overlong + "\n" + with_nul + "\n[KeyMap]\nPause = P\n";
    // The 5000 letters stand inside [Launcher], ahead of the scale. The reader has to get past
    // them as one meaningless line and still find the 2.
    write_text(path, kept + "[Launcher]\n" + std::string(5000, 'x') + "\nscale = 2\n");
    GbaLauncherConfig config;
    gba_launcher_read_config(path, config);
    EXPECT_EQ(config.scale, 2);
    ASSERT_TRUE(gba_launcher_write_config(path, config));
    // The foreign line inside the old section is gone with it, while all lines outside are
    // compared byte for byte. One blank line separates them from the new section.
    EXPECT_EQ(*read_text(path), kept + "\n" + gba_launcher_config_text(config));
}

TEST(LauncherSettingsFileTest, FilesThatCannotBeReadAreLeftAlone) {
    ScratchDir dir;
    // Over the settings files' size limit: not read, not cut down to [Launcher].
    const std::string huge = dir / "huge.ini";
    std::string big = "[Audio]\nenhanced = 1\n";
    // 17 MiB that begin like a normal settings file, so only the size can be the ground for
    // refusing it.
    big.resize(17u << 20, 'x');
    write_text(huge, big);
    std::string reason;
    EXPECT_FALSE(gba_launcher_write_config(huge, GbaLauncherConfig{}, &reason));
    EXPECT_THAT(reason, ::testing::HasSubstr("left as it is"));
    // The refused write must not have shortened the file.
    EXPECT_EQ(std::filesystem::file_size(huge), big.size());
    // A folder in the file's place is not replaced either.
    std::filesystem::create_directory(dir / "folder.ini");
    EXPECT_FALSE(gba_launcher_write_config(dir / "folder.ini", GbaLauncherConfig{}, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));
}

TEST(LauncherSettingsFileTest, KilledRewriteLeavesTheOldOrTheNewFile) {
    // The points of the replacement at which the process is killed, one run for each: after the
    // temporary file is written, after it has replaced the old one and after the folder is synced.
    const ReplaceStep steps[] = {ReplaceStep::temp_written, ReplaceStep::replaced, ReplaceStep::directory_synced};
    for (ReplaceStep step : steps) {
        // A fresh folder for each step, so nothing that a killed rewrite leaves behind can
        // influence the next one.
        ScratchDir dir;
        const std::string path = dir / "config.ini";
        const std::string old_text = "[Audio]\nenhanced = 1\n[Launcher]\nscale = 2\n";
        write_text(path, old_text);
        GbaLauncherConfig config;
        config.scale = 6;
        // The text a completed rewrite would give: the other section, a blank line, then the new
        // [Launcher] with scale 6.
        const std::string new_text = "[Audio]\nenhanced = 1\n\n" + gba_launcher_config_text(config);
        // The crash has to happen in a child process, as it would otherwise take the test program
        // with it. The parent then looks at the file that the child left on disk.
        const platform::ChildOutcome outcome = platform::run_in_child([&] {
            FileReplaceOps ops;
            ops.on_step = [step](ReplaceStep now) {
                if (now == step) platform::crash_this_process();
            };
            gba_launcher_write_config(path, config, nullptr, ops);
        });
        // A child that never reached the chosen step would end normally, so the SIGKILL also
        // proves that the hook was called for it.
        EXPECT_TRUE(outcome.killed && outcome.signal == SIGKILL);
        const std::optional<std::string> left = read_text(path);
        ASSERT_TRUE(left.has_value());
        // Either text is accepted, but only as a whole: a missing, empty, cut or mixed file fails.
        EXPECT_TRUE(*left == old_text || *left == new_text) << *left;
    }
}

TEST(LauncherSettingsFileTest, SolarRewriteKeepsUnknownKeysAfterTheKnownOnes) {
    ScratchDir dir;
    const std::string path = dir / "config.ini";
    // Known keys out of the written order, an unknown key, a comment and a section after [Solar]
    // that has to survive.
    write_text(path, "[Solar]\nzip = 1\nmystery = 42\n# note\nsource = manual\n[Audio]\nx = 1\n");
    GbaSolarConfig solar;
    gba_launcher_read_solar(path, solar);
    EXPECT_EQ(solar.source, 1);
    EXPECT_EQ(solar.zip, "1");
    // The only value changed between reading and writing.
    solar.full_sun = 1000;
    ASSERT_TRUE(gba_launcher_write_solar(path, solar));
    // [Solar] moves behind the other section. Its known keys come in the writer's own order, with
    // country and manual_step added at their defaults, and the unknown key follows with its value.
    // The comment inside the section is not kept.
    EXPECT_EQ(*read_text(path),
              "[Audio]\nx = 1\n\n[Solar]\nzip = 1\ncountry = us\nsource = manual\nmanual_step = 0\n"
              "full_sun = 1000\nmystery = 42\n");
}

TEST(LauncherSettingsFileTest, TomlPathsAreReadAsTheSessionReadsThem) {
    struct Row {
        const char* toml;
        const char* expected;  // relative to the TOML file's folder; "" none
    };
    ScratchDir dir;
    // weakly_canonical resolves what exists on disk, so the folders are made. The ROM files are
    // not, because a path is returned whether or not its file exists.
    std::filesystem::create_directories(dir / "sub/roms");
    // Relative paths start from the folder of the TOML file, so "../sub/roms/a.gba" read in sub
    // leads back to sub/roms/a.gba. A value may stand without quotes, and a comment after it may
    // contain quotes of its own. "TBD" counts as no path, a path under [bios] is not taken for the
    // one under [rom], and an empty second path does not replace the first.
    const Row rows[] = {
        {"[rom]\npath = \"../sub/roms/a.gba\"\n", "sub/roms/a.gba"},
        {"[rom]\npath = \"a.gba\" # see \"notes\"\n", "sub/a.gba"},
        {"[rom]\npath = a.gba\n", "sub/a.gba"},
        {"[rom]\npath = \"TBD\"\n", ""},
        {"[rom]\nsha1 = \"x\"\n[bios]\npath = \"a.gba\"\n", ""},
        {"[ rom ]\npath = \"first.gba\"\npath = \"\"\n", "sub/first.gba"},
        {"", ""},
    };
    for (const Row& row : rows) {
        write_text(dir / "sub/game.toml", row.toml);
        // An empty expectation must stay empty: joined to the folder it would name the folder
        // itself.
        const std::string expected =
            *row.expected ? std::filesystem::weakly_canonical(dir / row.expected).string() : std::string();
        EXPECT_EQ(toml_string_value(dir / "sub/game.toml", "rom", "path"), expected) << row.toml;
    }
    EXPECT_EQ(toml_string_value(dir / "missing.toml", "rom", "path"), "");
    // Binary and oversized files name no path.
    write_text(dir / "sub/game.toml", std::string("[rom]\npath = \"\0\xff\"\n\x01\x02", 18));
    EXPECT_EQ(toml_string_value(dir / "sub/game.toml", "rom", "path").find('\0'), std::string::npos);
    std::string huge = "[rom]\npath = \"a.gba\"\n";
    // The valid path stands at the very start, so the empty result comes from the file's size and
    // not from a missing key.
    huge.resize(17u << 20, '#');
    write_text(dir / "sub/game.toml", huge);
    EXPECT_EQ(toml_string_value(dir / "sub/game.toml", "rom", "path"), "");
    write_text(dir / "sub/game.toml", "[rom]\npath = \"/abs/x.gba\"\n");
    // An absolute path comes back as it is, without the TOML file's folder in front.
    EXPECT_EQ(toml_string_value(dir / "sub/game.toml", "rom", "path"), "/abs/x.gba");
}

TEST(LauncherSettingsFileTest, BiosCheckSaysWhatTheFileIs) {
    ScratchDir dir;
    std::string bios(16384, '\0');
    // A repeating pattern that is not all zeros, so bios.bin and zeros.bin have the same size and
    // only the digest can tell them apart.
    for (std::size_t i = 0; i < bios.size(); ++i) bios[i] = static_cast<char>(i * 7);
    write_text(dir / "bios.bin", bios);
    write_text(dir / "small.bin", std::string(32, 'b'));
    write_text(dir / "zeros.bin", std::string(16384, '\0'));
    std::filesystem::create_directory(dir / "folder");
    const std::string sha1 = gba::sha1_hex(gba::sha1(bios.data(), bios.size()));
    const std::string zeros_sha1 = gba::sha1_hex(gba::sha1(std::string(16384, '\0').data(), 16384));
    // The check compares against the digest set here, so the test can use a file of its own making
    // and needs no real BIOS.
    gba_bios_check_set_identity(sha1);
    struct Row {
        std::string path;
        int usable;
        std::string status;
    };
    // The size is judged before the digest: the 32-byte file gets the size message. An empty path
    // and a missing file get the same "required" message.
    const Row rows[] = {
        {dir / "bios.bin", 1, "Retail Game Boy Advance BIOS verified (16 KB)."},
        {dir / "small.bin", 0, "BIOS size mismatch: expected 16384 bytes, got 32"},
        {dir / "zeros.bin", 0, "BIOS SHA-1 mismatch: got " + zeros_sha1 + " expected " + sha1},
        {"", 0, "Retail Game Boy Advance BIOS required (16 KB)."},
        {dir / "missing.bin", 0, "Retail Game Boy Advance BIOS required (16 KB)."},
    };
    for (const Row& row : rows) {
        LauncherBiosCheck check;
        // Filled with a pattern first, so a field that the check forgets to set shows as garbage
        // instead of passing for a correct 0.
        std::memset(&check, 0x55, sizeof(check));
        // The 1 says that the check has given an answer, not that the file is good; the unusable
        // files below return it as well.
        EXPECT_EQ(gba_bios_check(row.path.c_str(), &check), 1);
        EXPECT_EQ(check.usable, row.usable) << row.path;
        EXPECT_EQ(check.identified, 0);
        EXPECT_EQ(check.needs_build, 0);
        EXPECT_EQ(check.builtin, 0);
        // Only the first 40 characters count. They tell "verified" from "required", reach as far
        // as "16384 bytes" in the size message and cover the first 15 digits of the digest that
        // was found.
        EXPECT_THAT(std::string(check.status), ::testing::StartsWith(row.status.substr(0, 40))) << row.path;
    }
    LauncherBiosCheck folder{};
    EXPECT_EQ(gba_bios_check((dir / "folder").c_str(), &folder), 1);
    EXPECT_EQ(folder.usable, 0);
    // For a folder the wording is left open, but the window must get some text to show.
    EXPECT_NE(folder.status[0], '\0');
    // With nowhere to put the answer the call returns 0, the one case here that does.
    EXPECT_EQ(gba_bios_check("x", nullptr), 0);
    gba_bios_check_set_identity("");
}

}  // namespace
}  // namespace corvantel
