// The real launcher entry with a scripted launcher window: which starts run
// the window, the argument list the session gets, the result and the files
// (config.ini, rom.cfg, bios.cfg) left behind.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "gba/digest/sha1.h"
#include "host/config/run_options.h"
#include "launcher/bios/launcher_bios.h"
#include "launcher/entry/launcher_entry.h"
#include "launcher/image/launcher_image.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings/launcher_settings_file.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// What the scripted window does and what it saw.
struct WindowScript {
    // What the window returns: 0 is Play, 1 closed, 2 could not open and 3 relaunch. Of these only
    // 1 makes launcher_entry return 1.
    std::int32_t result = 0;
    std::string chosen_image;  // written into the result buffer on Play
    // Runs after seen has been copied, so seen keeps what the entry handed over and the changes go
    // only to the entry's own settings.
    std::function<void(LauncherSettings&)> edit;
    int calls = 0;
    std::string title;
    std::string image_path;
    std::string base_dir;
    LauncherSettings seen{};
    std::string console_name;
    std::string expected_sha1;
    std::int32_t aspect_count = 0;
    std::int32_t bios_required = 0;
    // Both start at -1 so that a 0 handed over by the entry can be told from a window that never
    // ran.
    std::int32_t assist_offered = -1;
    std::int32_t assist_slot_count = -1;
};
// The window is a plain function pointer without a user argument, so the script has to reach it
// through a global.
WindowScript* g_script = nullptr;

std::int32_t scripted_window(const char* title, LauncherSettings* settings, const LauncherLaunchConfig* config,
                             const char* base_dir, const char* image_path, char* result, std::size_t size) {
    WindowScript& s = *g_script;
    ++s.calls;
    s.title = title;
    s.image_path = image_path;
    // Text is copied into strings of the script's own, so the tests can look at it after the entry
    // has returned.
    s.base_dir = base_dir;
    // Taken before the edit below, which writes to the same settings.
    s.seen = *settings;
    s.console_name = config->console_name;
    // The list may be empty, so its first entry is read only when the count is not 0.
    s.expected_sha1 = config->expected_sha1_count ? config->expected_sha1[0] : "";
    s.aspect_count = config->aspect_count;
    s.bios_required = config->bios_required;
    s.assist_offered = config->assist_offered;
    s.assist_slot_count = config->assist_slot_count;
    if (s.edit) s.edit(*settings);
    // The result buffer is filled only on Play. With any other result it stays as the entry passed
    // it, even if the script names an image.
    if (s.result == 0 && !s.chosen_image.empty()) std::snprintf(result, size, "%s", s.chosen_image.c_str());
    return s.result;
}

// Puts the scripted window in place for one scope. The script is only pointed to and has to
// outlive this object, so tests declare it first. Two of these cannot be nested, because leaving
// the inner one clears g_script.
class ScriptedWindow {
public:
    explicit ScriptedWindow(WindowScript& script) {
        // The script is set before the window can be called, and the destructor undoes both in
        // reverse, so scripted_window never finds a null script.
        g_script = &script;
        old_ = set_launcher_window(scripted_window);
    }
    ~ScriptedWindow() {
        set_launcher_window(old_);
        g_script = nullptr;
    }

private:
    LauncherRunWindow old_;
};

struct HandOverCase {
    const char* name;
    std::vector<std::string> args;  // after the program path
    const char* env;                // CORVANTEL_NO_LAUNCHER; null = unset
    const char* config_ini;         // null = no file
    std::int32_t window_result;
    bool with_bios;  // the window hands back a BIOS path
    // A change the window makes to the settings before it returns; null where the row needs none.
    std::function<void(LauncherSettings&)> edit;
    bool window_runs;
    int entry_result;
    // The whole list expected after the program path, kept arguments included.
    std::vector<std::string> appended;  // after the kept arguments; "$ROM"/"$BIOS" are the chosen files
    // True when Play wrote config.ini and rom.cfg. When false, all three files must be just as
    // they were before the start.
    bool files_written;
    std::vector<std::string> config_lines = {};  // lines config.ini must hold afterwards
};

// The session arguments that come from the default settings alone: the view width of 240 belongs
// to aspect index 0. Indexes 1, 2 and 3 give 288, 384 and 480.
const std::vector<std::string> kPlainRun = {"--scale",  "3",   "--volume",     "100", "--linear-filter", "0",
                                            "--screen", "raw", "--view-width", "240", "--no-resize-view"};

// Play puts the kept arguments and the chosen files first and the settings after them. head is a
// copy, so it can be extended in place.
std::vector<std::string> after_play(std::vector<std::string> head, const std::vector<std::string>& tail = kPlainRun) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Each row varies one thing around a plain Play. A stored skip_launcher hides the window but still
// turns the stored settings into arguments, whereas --no-launcher, a variable of "1" or --rom adds
// nothing. Unusable stored values fall back: aspect 9 and -1 both give 240, and screen 7 gives
// raw. The last three rows hand back a BIOS without Play, which must leave no trace.
std::vector<HandOverCase> hand_over_cases() {
    return {
        {"ForcedWithDebugPort",
         {"--launcher", "--tcp", "9"},
         nullptr,
         nullptr,
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--tcp", "9", "--rom", "$ROM"}),
         true},
        {"NoLauncherSwitch",
         {"--no-launcher"},
         nullptr,
         "[Launcher]\nskip_launcher = 1\n",
         0,
         false,
         nullptr,
         false,
         0,
         {},
         false},
        {"EnvZero", {}, "0", nullptr, 0, false, nullptr, true, 0, after_play({"--rom", "$ROM"}), true},
        {"EnvZeroText", {}, "0ff", nullptr, 0, false, nullptr, true, 0, after_play({"--rom", "$ROM"}), true},
        {"EnvEmpty", {}, "", nullptr, 0, false, nullptr, true, 0, after_play({"--rom", "$ROM"}), true},
        {"EnvOne", {}, "1", nullptr, 0, false, nullptr, false, 0, {}, false},
        {"RomArgument", {"--rom", "p"}, nullptr, nullptr, 0, false, nullptr, false, 0, {"--rom", "p"}, false},
        {"SkipLauncherStored",
         {},
         nullptr,
         "[Launcher]\nskip_launcher = 1\nscale = 2\naspect_index = 1\n",
         0,
         false,
         nullptr,
         false,
         0,
         {"--scale", "2", "--volume", "100", "--linear-filter", "0", "--screen", "raw", "--view-width", "288",
          "--no-resize-view"},
         false},
        {"SkipLauncherForced",
         {"--launcher"},
         nullptr,
         "[Launcher]\nskip_launcher = 1\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}),
         true},
        {"PlayWithBios",
         {},
         nullptr,
         nullptr,
         0,
         true,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM", "--bios", "$BIOS"}),
         true},
        {"ScreenSevenReadsRaw",
         {},
         nullptr,
         "[Launcher]\nscreen = 7\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}),
         true},
        {"ScreenByName",
         {},
         nullptr,
         "[Launcher]\nscreen = backlit\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "3", "--volume", "100", "--linear-filter", "0", "--screen",
                                        "backlit", "--view-width", "240", "--no-resize-view"}),
         true},
        {"AspectTwo",
         {},
         nullptr,
         "[Launcher]\naspect_index = 2\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "3", "--volume", "100", "--linear-filter", "0", "--screen", "raw",
                                        "--view-width", "384", "--no-resize-view"}),
         true},
        {"AspectNine",
         {},
         nullptr,
         "[Launcher]\naspect_index = 9\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}),
         true},
        {"AspectNegative",
         {},
         nullptr,
         "[Launcher]\naspect_index = -1\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}),
         true},
        {"FullscreenTwo",
         {},
         nullptr,
         "[Launcher]\nfullscreen = 2\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "3", "--volume", "100", "--linear-filter", "0", "--screen", "raw",
                                        "--fullscreen=2", "--view-width", "240", "--no-resize-view"}),
         true},
        {"WindowEdits",
         {},
         nullptr,
         nullptr,
         0,
         false,
         [](LauncherSettings& s) {
             // Each value has to turn up in the arguments: any linear_filter other than 0 is
             // passed as 1, screen model 3 as "backlit", window mode 1 as --fullscreen=1 and
             // aspect index 3 as a view width of 480.
             s.window_scale = 5;
             s.volume = 40;
             s.linear_filter = 7;
             s.screen_model = 3;
             s.window_mode = 1;
             s.aspect_index = 3;
         },
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "5", "--volume", "40", "--linear-filter", "1", "--screen", "backlit",
                                        "--fullscreen=1", "--view-width", "480", "--no-resize-view"}),
         true},
        {"StoredScaleEightKept",
         {},
         nullptr,
         "[Launcher]\nscale = 8\n",
         0,
         false,
         nullptr,
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "8", "--volume", "100", "--linear-filter", "0", "--screen", "raw",
                                        "--view-width", "240", "--no-resize-view"}),
         true},
        // A window may hand back more than config.ini and the session take.
        {"WindowScaleAndVolumeAboveTheRange",
         {},
         nullptr,
         nullptr,
         0,
         false,
         [](LauncherSettings& s) {
             // 12 is cut to 8 and 140 to 100, both in the arguments and in config.ini, so the next
             // start reads the same values the session got.
             s.window_scale = 12;
             s.volume = 140;
         },
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "8", "--volume", "100", "--linear-filter", "0", "--screen", "raw",
                                        "--view-width", "240", "--no-resize-view"}),
         true,
         {"scale = 8", "volume = 100"}},
        {"WindowScaleNineAndVolumeBelowZero",
         {},
         nullptr,
         "[Launcher]\nscale = 2\nvolume = 30\n",
         0,
         false,
         [](LauncherSettings& s) {
             // 9 is the first scale above the range and becomes 8; -20 becomes 0. The stored 2 and
             // 30 must both be replaced, which shows that the limits apply to what the window
             // returned.
             s.window_scale = 9;
             s.volume = -20;
         },
         true,
         0,
         after_play({"--rom", "$ROM"}, {"--scale", "8", "--volume", "0", "--linear-filter", "0", "--screen", "raw",
                                        "--view-width", "240", "--no-resize-view"}),
         true,
         {"scale = 8", "volume = 0"}},
        {"Closed", {"game.toml"}, nullptr, "[Launcher]\nscale = 4\n", 1, true, nullptr, true, 1, {"game.toml"}, false},
        {"WindowCannotOpen", {"game.toml"}, nullptr, nullptr, 2, true, nullptr, true, 0, {"game.toml"}, false},
        {"Relaunch", {}, nullptr, nullptr, 3, true, nullptr, true, 0, {}, false},
    };
}

class LauncherHandOverTest : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(LauncherHandOverTest, HandsTheSessionItsArguments) {
    const HandOverCase& c = GetParam();
    ScratchDir dir;
    // The entry works in the folder of the program path, so a program inside the scratch folder
    // keeps its files there. Nothing has to exist under that name.
    const std::string program = dir / "OrrivaneQuenlo";
    const std::string rom = dir / "chosen.gba";
    const std::string bios = dir / "chosen_bios.bin";
    // The contents do not matter here, since the scripted window checks neither file.
    write_text(rom, "rom");
    write_text(bios, "bios");
    if (c.config_ini) write_text(dir / "config.ini", c.config_ini);
    // Written beforehand so that a file left alone can be told from one written anew. The line
    // names no existing file, so it must not lead to a --bios argument either.
    write_text(dir / "bios.cfg", "old bios line\n");
    EnvGuard env;
    // Without a value the variable is removed, so one set in the shell that runs the tests cannot
    // change the outcome.
    if (c.env) env.set("CORVANTEL_NO_LAUNCHER", c.env);
    else env.unset("CORVANTEL_NO_LAUNCHER");

    WindowScript script;
    script.result = c.window_result;
    // Set for every row; scripted_window hands it over only when the result is 0.
    script.chosen_image = rom;
    // The BIOS path is filled in whatever the result, so the rows for closing, failing and
    // relaunching show that the entry drops the settings then. The lambda refers to locals, which
    // live until the test ends.
    script.edit = [&](LauncherSettings& s) {
        if (c.with_bios) std::snprintf(s.bios_path, sizeof(s.bios_path), "%s", bios.c_str());
        if (c.edit) c.edit(s);
    };
    // Declared after the script and therefore destroyed before it, so the installed window never
    // points at a dead script.
    ScriptedWindow window(script);

    const RunOptions options = make_game_run_options();
    std::vector<std::string> list{program};
    list.insert(list.end(), c.args.begin(), c.args.end());
    // Captured for the check on launcher messages further down and to explain a failed comparison
    // of the lists.
    testing::internal::CaptureStderr();
    const int result = launcher_entry(list, options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.entry_result);
    EXPECT_EQ(script.calls, c.window_runs ? 1 : 0);

    std::vector<std::string> expected{program};
    // The kept arguments come first, in order, without the launcher switches.
    for (const std::string& a : c.appended) expected.push_back(a == "$ROM" ? rom : (a == "$BIOS" ? bios : a));
    EXPECT_EQ(list, expected) << err;

    const std::optional<std::string> config = read_text(dir / "config.ini");
    if (c.files_written) {
        // The checks below dereference the text, so the test has to stop if the file is missing.
        ASSERT_TRUE(config.has_value());
        EXPECT_NE(config->find("[Launcher]\nscale = "), std::string::npos) << *config;
        // The newlines on both sides make this match a whole line; "scale = 8" cannot pass because
        // of "scale = 80".
        for (const std::string& line : c.config_lines)
            EXPECT_NE(config->find("\n" + line + "\n"), std::string::npos) << line << " in " << *config;
        EXPECT_EQ(read_text(dir / "rom.cfg"), rom + "\n");
        // bios.cfg is rewritten only when the window handed back a BIOS; Play without one leaves
        // the old line standing.
        EXPECT_EQ(read_text(dir / "bios.cfg"), c.with_bios ? bios + "\n" : std::string("old bios line\n"));
    } else {
        // If there was no config.ini before, there must be none afterwards: nullopt also stands
        // for a file that was not created.
        EXPECT_EQ(config, c.config_ini ? std::optional<std::string>(c.config_ini) : std::nullopt);
        EXPECT_FALSE(quenlo_test::exists(dir / "rom.cfg"));
        EXPECT_EQ(read_text(dir / "bios.cfg"), "old bios line\n");
    }
    // No row may produce a launcher message, as every file here can be written.
    EXPECT_EQ(err.find("[corvantel:launcher]"), std::string::npos) << err;
    if (script.calls) {
        EXPECT_EQ(script.title, "Orrivane \xE2\x80\x94 Launcher");
        EXPECT_EQ(script.base_dir, dir.str());
        EXPECT_EQ(script.console_name, "GAME BOY ADVANCE");
        EXPECT_EQ(script.aspect_count, 4);
        EXPECT_EQ(script.bios_required, 1);
        // No row's config.ini mentions these settings, so the values checked here are the ones the
        // entry starts from by itself.
        EXPECT_EQ(script.seen.sample_rate, 32768);
        EXPECT_EQ(script.seen.render_path, 2);
        EXPECT_EQ(script.seen.player_source[0], 1);
    }
}

// GoogleTest takes the row's name as the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeList, LauncherHandOverTest, ::testing::ValuesIn(hand_over_cases()),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// The window is handed the settings read from config.ini and the remembered
// files, and the images named in game.toml when nothing is remembered.
TEST(LauncherHandOverTest, WindowStartsFromTheStoredChoicesAndTheGameFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "images");
    write_text(dir / "images/game.gba", "rom");
    write_text(dir / "images/bios.bin", "bios");
    // Both paths are relative to the folder of game.toml. The comment holds quotes of its own,
    // which must not be taken into the value, and the BIOS path takes a detour through ".." that
    // has to be resolved.
    write_text(dir / "game.toml",
               "[rom]\npath = \"images/game.gba\" # a \"quoted\" comment\nsha1 = \"ABCDEF0123456789ABCDEF0123456789"
               "ABCDEF01\"\n[bios]\npath = \"images/../images/bios.bin\"\n");
    write_text(dir / "config.ini",
               "[Launcher]\nscale = 7\nvolume = 55\nlinear_filter = 1\nscreen = frontlit\nsharp_filter = 1\n");
    WindowScript script;
    // With 2 the entry carries on and changes nothing, so the test sees just what the window was
    // given.
    script.result = 2;
    ScriptedWindow window(script);
    std::vector<std::string> list{dir / "OrrivaneQuenlo", dir / "game.toml"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_entry(list, make_game_run_options()), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(script.calls, 1);
    // Compared in canonical form, because the scratch folder itself may be reached through a
    // symbolic link.
    EXPECT_EQ(script.image_path, std::filesystem::weakly_canonical(dir / "images/game.gba").string());
    EXPECT_STREQ(script.seen.bios_path, std::filesystem::weakly_canonical(dir / "images/bios.bin").c_str());
    // The scale the window gets is the stored one, not cut to the window's 1..6.
    EXPECT_EQ(script.seen.window_scale, 7);
    EXPECT_EQ(script.seen.volume, 55);
    EXPECT_EQ(script.seen.linear_filter, 1);
    // The file stores the screen by name; "frontlit" is model 2, next to "backlit", which is 3 in
    // the rows above.
    EXPECT_EQ(script.seen.screen_model, 2);
    // The stored key is sharp_filter while the field is sharp_fractional, so this also checks that
    // the two are connected.
    EXPECT_EQ(script.seen.sharp_fractional, 1);
    // The assist settings are not in config.ini and come from the defaults.
    EXPECT_EQ(script.seen.assist_enabled, 1);
    EXPECT_EQ(script.seen.assist_fast_forward_speed, 4);
    // The identity the session would check: game.toml's, lower-cased.
    EXPECT_EQ(script.expected_sha1, "abcdef0123456789abcdef0123456789abcdef01");
    // Still only the program and game.toml: the window could not open, so no settings are added.
    EXPECT_EQ(list.size(), 2u);
}

// The assist page and its two controls come with the game's assist tools;
// this game has none, so the window gets neither.
TEST(LauncherHandOverTest, AssistControlsComeOnlyWithTheGamesAssistTools) {
    for (const std::uint8_t supported : {std::uint8_t{0}, std::uint8_t{1}}) {
        ScratchDir dir;
        WindowScript script;
        script.result = 2;
        ScriptedWindow window(script);
        RunOptions options = make_game_run_options();
        // Makes sure the game's own options really are without assist tools; the assignment below
        // would otherwise hide a change there.
        if (supported == 0) {
            ASSERT_EQ(options.assist_tools_supported, 0) << "this game";
        }
        options.assist_tools_supported = supported;
        // --launcher makes the window run without regard to the other start-up rules, so the call
        // count below can be relied on.
        std::vector<std::string> list{dir / "OrrivaneQuenlo", "--launcher"};
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_entry(list, options), 0);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(script.calls, 1);
        EXPECT_EQ(script.assist_offered, supported);
        // Two slots go with the offer and none without it. The script starts both fields at -1, so
        // a 0 here was really passed.
        EXPECT_EQ(script.assist_slot_count, supported != 0 ? 2 : 0);
    }
}

// What a launcher window does with what the entry hands it: the image and
// BIOS of game.toml, checked against the identities the session would use.
struct Verdict {
    // The numbers start at -1, which none of the rows expects, so a window that was never called
    // fails the checks.
    int sha1_match = -1;
    int bios_usable = -1;
    std::string bios_status;
    int can_play = -1;
};
Verdict g_verdict;

// Stands in for the real window but uses its actual checks: it builds a model from what the entry
// passed, selects the image, tests the BIOS and notes the verdict. It returns Play even when
// can_play is 0, so every row gets its --rom and --bios arguments.
std::int32_t verifying_window(const char*, LauncherSettings* settings, const LauncherLaunchConfig* config, const char*,
                              const char* image_path, char* result, std::size_t size) {
    auto m = std::make_unique<LauncherModel>();
    m->expected_sha1 = config->expected_sha1;
    m->expected_sha1_count = config->expected_sha1_count;
    m->bios_required = static_cast<std::uint8_t>(config->bios_required);
    m->bios_check = config->bios_check;
    // Copied before the checks, because launcher_check_bios takes the BIOS path from the model's
    // settings.
    m->settings = *settings;
    launcher_select_rom(m.get(), image_path);
    launcher_check_bios(m.get());
    // can_play is asked last, once both files have been judged. The status text is copied into a
    // string because the model is gone when this function returns.
    g_verdict = {m->rom.sha1_match, m->bios_usable, m->bios_status, launcher_can_play(m.get())};
    std::snprintf(result, size, "%s", launcher_launch_path(m.get()));
    return 0;
}

TEST(LauncherHandOverTest, TestImagesNamedInGameTomlVerifyAndPlay) {
    const std::string fixtures = QUENLO_FIXTURE_DIR;
    struct Row {
        const char* name;
        const char* bios_file;
        bool right_sha1;
        int bios_usable;
        // Only the beginning is compared, as two of the messages go on with the digest or size
        // that was found.
        const char* status_start;
    };
    // The image is right in every row, so can_play follows the BIOS alone. The last row passes the
    // game image as the BIOS: its digest would be wrong too, but the message is about size, so
    // size is checked first.
    const Row rows[] = {
        {"fixture BIOS", "test_bios.bin", true, 1, "Retail Game Boy Advance BIOS verified (16 KB)."},
        {"other SHA-1", "test_bios.bin", false, 0, "BIOS SHA-1 mismatch: got "},
        {"not a BIOS", "session_key_probe.gba", true, 0, "BIOS size mismatch: expected 16384 bytes, got "},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        const std::string rom = fixtures + "/session_key_probe.gba";
        const std::string bios = fixtures + "/" + row.bios_file;
        // read_text gives an optional that is dereferenced unchecked, so the fixtures have to be
        // in place.
        const std::string rom_bytes = *read_text(rom);
        // Read from test_bios.bin even when the row names another file, since the digest written
        // to game.toml is that of the fixture BIOS.
        const std::string bios_bytes = *read_text(fixtures + "/test_bios.bin");
        // The digests are worked out from the fixtures, so these can change without touching the
        // test. The BIOS digest covers 16,384 bytes, or 16 KB. The wrong one is forty times 'e',
        // well-formed hex that fails by its value and not by its form.
        write_text(
            dir / "game.toml",
            "[rom]\npath = \"" + rom + "\"\nsha1 = \"" + gba::sha1_hex(gba::sha1(rom_bytes.data(), rom_bytes.size())) +
                "\"\n[bios]\npath = \"" + bios + "\"\nsha1 = \"" +
                (row.right_sha1 ? gba::sha1_hex(gba::sha1(bios_bytes.data(), 16384)) : std::string(40, 'e')) + "\"\n");
        // ScriptedWindow would install the other function, so the window is swapped by hand. It is
        // put back right after the entry returns, before an ASSERT could leave the loop.
        const LauncherRunWindow old = set_launcher_window(verifying_window);
        // Named on the command line, so the session reads the same file.
        std::vector<std::string> list{dir / "OrrivaneQuenlo", dir / "game.toml"};
        // Reset so that the verdict of the row before cannot pass for this one.
        g_verdict = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_entry(list, make_game_run_options()), 0);
        testing::internal::GetCapturedStderr();
        set_launcher_window(old);
        EXPECT_EQ(g_verdict.sha1_match, 1) << row.name;
        EXPECT_EQ(g_verdict.bios_usable, row.bios_usable) << row.name;
        EXPECT_THAT(g_verdict.bios_status, ::testing::StartsWith(row.status_start)) << row.name;
        EXPECT_EQ(g_verdict.can_play, row.bios_usable) << row.name;
        // Guards the fixed positions below: 0 is the program, 1 is game.toml, and 2 to 5 are the
        // two file options with their values.
        ASSERT_GE(list.size(), 6u);
        EXPECT_EQ(list[2], "--rom");
        EXPECT_EQ(list[3], rom);
        EXPECT_EQ(list[4], "--bios");
        EXPECT_EQ(list[5], bios);
        EXPECT_EQ(read_text(dir / "rom.cfg"), rom + "\n");
    }
}

// Remembered files that name a folder, a missing file or a device are no image.
TEST(LauncherHandOverTest, RememberedPathsThatAreNoFilesAreDropped) {
    struct Row {
        const char* rom_cfg;
        bool kept;
    };
    // One folder serves all rows; only rom.cfg is rewritten, so real.gba is there even for the
    // rows that are dropped.
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder");
    write_text(dir / "real.gba", "rom");
    // The first line alone would be fine, but the file is 100,009 bytes long and is turned down as
    // a whole.
    const std::string huge = "real.gba\n" + std::string(100000, 'x');
    // 18 counts the zero byte: 8 for the name, 1 for the zero, 8 for "trailing" and 1 for the
    // newline. What follows the zero is ignored, so the name still counts.
    const std::string nul = std::string("real.gba\0trailing\n", 18);
    // Blanks, tabs and a carriage return after the name are trimmed. /dev/zero exists but is no
    // regular file, and reading it would never end.
    const Row rows[] = {{huge.c_str(), false}, {nul.c_str(), true},        {"folder", false}, {"missing.gba", false},
                        {"/dev/zero", false},  {"real.gba  \t\r\n", true}, {"", false},       {"\0binary\n", false}};
    for (const Row& row : rows) {
        // The row holds only a pointer, and a string made from it would stop at the zero byte.
        // Comparing the address finds that row and writes all 18 bytes instead.
        write_text(dir / "rom.cfg", row.rom_cfg == nul.c_str() ? nul : std::string(row.rom_cfg));
        WindowScript script;
        script.result = 2;
        ScriptedWindow window(script);
        std::vector<std::string> list{dir / "OrrivaneQuenlo"};
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_entry(list, make_game_run_options()), 0);
        testing::internal::GetCapturedStderr();
        // A dropped entry reaches the window as an empty path. A kept one is resolved against the
        // program's folder.
        EXPECT_EQ(script.image_path, row.kept ? std::filesystem::weakly_canonical(dir / "real.gba").string() : "")
            << row.rom_cfg;
    }
}

// A file that cannot be written gets one line with the reason; the session
// still gets the arguments.
TEST(LauncherHandOverTest, UnwritableFilesAreSaidOnceAndTheArgumentsStillFollow) {
    ScratchDir dir;
    // A folder under the file's name makes the write fail for every user, which taking away
    // permissions would not do for root.
    std::filesystem::create_directory(dir / "config.ini");  // a folder where config.ini belongs
    std::filesystem::create_directory(dir / "rom.cfg");
    write_text(dir / "game.gba", "rom");
    WindowScript script;
    script.result = 0;
    script.chosen_image = dir / "game.gba";
    ScriptedWindow window(script);
    std::vector<std::string> list{dir / "OrrivaneQuenlo"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_entry(list, make_game_run_options()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // config.ini cannot be read either, so the settings are the defaults of kPlainRun.
    EXPECT_EQ(list, after_play({dir / "OrrivaneQuenlo", "--rom", dir / "game.gba"}));
    // The match stops after the colon because the reason that follows is the system's own wording.
    EXPECT_THAT(err, ::testing::HasSubstr("[corvantel:launcher] cannot write " + (dir / "config.ini") + ": "));
    EXPECT_THAT(err, ::testing::HasSubstr("[corvantel:launcher] cannot write " + (dir / "rom.cfg") + ": "));
    // The failed write must not have removed or replaced what stood in its place.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.ini"));
}

}  // namespace
}  // namespace corvantel
