// The session's settings menu hooks: clamps, two-press quit, requests,
// gating of the assist items and the hand-off to the game's callbacks.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/config/run_options.h"
#include "host/session/settings_hooks.h"
#include "host/window/host_window.h"
#include "platform/dialog.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// The tests tell items apart by key alone, so the remaining fields hold the same filler for each
// item.
SettingsItem item(const char* key) { return SettingsItem{key, nullptr, key, nullptr, 0, 0, 1, 1, nullptr, 0, nullptr}; }

// The game callbacks receive a key but no context pointer, so what they record has to live in
// globals. SetUp clears both, which keeps one test's values out of the next.
std::map<std::string, std::int32_t> g_game_values;
std::string g_game_action;

// A key that was never set returns 0 and leaves the output untouched, which is how the game says
// it does not know a setting.
int game_get(const char* key, std::int32_t* out) {
    auto it = g_game_values.find(key);
    if (it == g_game_values.end()) return 0;
    *out = it->second;
    return 1;
}
int game_set(const char* key, std::int32_t value) {
    g_game_values[key] = value;
    return 1;
}
int game_action(const char* key) {
    g_game_action = key;
    return 1;
}
int game_enabled(const char* key) { return std::string(key) != "game.hidden"; }

// The state holds pointers into this fixture, so writes through the hooks show up in gyro and
// resolution. A test that points it at a local object must not let the hooks use that pointer
// after the object is gone.
struct HooksTest : testing::Test {
    HostWindow window;  // never created: its own keys answer defaults
    float gyro = 1.0f;
    std::int32_t resolution = 1;
    SettingsState s;
    void SetUp() override {
        s.window = &window;
        s.gyro_sensitivity = &gyro;
        s.resolution = &resolution;
        // This is the upper limit for the state slot: writing 12 reads back as 9.
        s.slot_count = 9;
        g_game_values.clear();
        g_game_action.clear();
    }
    std::int32_t get(const char* key) {
        const SettingsItem it = item(key);
        // The odd start value exposes a hook that reports success without storing a result.
        std::int32_t v = -999;
        EXPECT_TRUE(settings_get_int(&s, &it, &v)) << key;
        return v;
    }
    bool set(const char* key, std::int32_t v) {
        const SettingsItem it = item(key);
        return settings_set_int(&s, &it, v);
    }
};

TEST_F(HooksTest, StoredValuesAreClampedAndReadBack) {
    struct Case {
        const char* key;
        std::int32_t written, read;
    };
    // The rows try values below, above and inside a range: 1 to 64 for the resolution scale, 1 to
    // 9 for the slot, 2 to 10 for the fast-forward speed and 25 to 400 for the gyro.
    const Case cases[] = {
        {"graphics.resolution_scale", 0, 1},   {"graphics.resolution_scale", 100, 64},
        {"graphics.resolution_scale", 4, 4},   {"system.state_slot", 12, 9},
        {"system.state_slot", 0, 1},           {"system.state_slot", -3, 1},
        {"system.state_slot", 5, 5},           {"assist.fast_forward_speed", 1, 2},
        {"assist.fast_forward_speed", 11, 10}, {"assist.fast_forward_speed", 6, 6},
        {"input.gyro_sensitivity", 10, 25},    {"input.gyro_sensitivity", 500, 400},
        {"input.gyro_sensitivity", 150, 150},  {"display.view_mode", 2, 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set(c.key, c.written)) << c.key;
        EXPECT_EQ(get(c.key), c.read) << c.key << " " << c.written;
    }
    EXPECT_EQ(s.view_mode_changed, 1);
    set("input.gyro_sensitivity", 10);
    // The menu works in percent while the session holds a factor: 10 is raised to 25 and stored as
    // 0.25. That value is exact in binary, so plain equality is enough.
    EXPECT_EQ(gyro, 0.25f);
}

// What the menu changes goes into config.ini's [Display] once the change is
// applied, beside the file's other sections (read back here by Python's
// configparser); a file that cannot be written is said once.
TEST_F(HooksTest, LastingChangesReachConfigIniAndAFailedSaveIsOneLine) {
    EnvGuard env;
    // SDL's dummy drivers let a real window be created on a machine with no display or sound
    // device.
    env.set("SDL_VIDEODRIVER", "dummy");
    env.set("SDL_AUDIODRIVER", "dummy");
    HostWindow shown;
    testing::internal::CaptureStderr();
    const bool created = shown.create(3, 720, 480, "Orrivane", nullptr, false, false, false, false);
    testing::internal::GetCapturedStderr();
    // The check waits until the capture has ended, because a failed ASSERT returns at once and
    // would leave stderr captured.
    ASSERT_TRUE(created);
    s.window = &shown;
    quenlo_test::ScratchDir dir;
    const std::string path = dir / "config.ini";
    // The file starts with a foreign section, so the later read can show that saving adds
    // [Display] without losing the key binding.
    quenlo_test::write_text(path, "[KeyMap]\nPause = Shift+P\n");
    s.settings_file = path;
    ASSERT_TRUE(set("display.view_mode", 1));
    ASSERT_TRUE(set("graphics.linear_filter", 1));
    ASSERT_TRUE(set("audio.volume", 35));
    settings_changed(&s);
    const corvantel::platform::ProgramRun parsed = corvantel::platform::run_program(
        {"python3", "-c",
         "import configparser, sys\nc = configparser.ConfigParser()\nc.read(sys.argv[1])\n"
         "d = c['Display']\nprint(d['view_mode'], d['linear_filter'], d['volume'], d['window_scale'], c['KeyMap']['Pause'])\n",
         path});
    // View mode 1 is stored by name, as "fixed". The window scale of 3 was not set through the
    // menu; it matches the scale passed to create.
    EXPECT_EQ(parsed.output, "fixed 1 35 3 Shift+P\n") << parsed.errors;

    // A change that does not last leaves the file as it is.
    const std::optional<std::string> kept = quenlo_test::read_text(path);
    // Without this check two failed reads would compare equal as empty optionals, and the
    // comparison below would pass with no file at all.
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(set("system.state_slot", 3));
    settings_changed(&s);
    EXPECT_EQ(quenlo_test::read_text(path), kept);

    // A plain file stands where the path needs a folder, so opening config.ini below it fails
    // whatever the user's permissions are.
    quenlo_test::write_text(dir / "file", "not a folder\n");
    s.settings_file = dir / "file/config.ini";
    testing::internal::CaptureStderr();
    // The mode was 1, so 2 and then 0 are both real changes and both try to save. The single line
    // expected below shows that the second failure stays silent.
    for (std::int32_t mode : {2, 0}) {
        ASSERT_TRUE(set("display.view_mode", mode));
        settings_changed(&s);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[corvantel:runtime] settings not saved: " + s.settings_file +
                       " cannot be written; they last until the game closes\n");
    // The shown window is destroyed when this body ends, before the fixture is, so the state goes
    // back to the fixture's own window.
    s.window = &window;
}

TEST_F(HooksTest, TurningAssistOffClearsFastForward) {
    set("assist.enabled", 1);
    set("assist.fast_forward", 5);
    // Fast-forward is a flag, so the 5 written above is stored as 1.
    EXPECT_EQ(s.fast_forward, 1);
    set("assist.enabled", 0);
    EXPECT_EQ(s.assist_enabled, 0);
    EXPECT_EQ(s.fast_forward, 0);
}

TEST_F(HooksTest, QuitNeedsTwoPressesWithinThreeSeconds) {
    const SettingsItem quit = item("system.quit");
    EXPECT_TRUE(settings_action(&s, &quit));
    EXPECT_EQ(s.quit_request, 0);
    // A non-zero deadline means the first press has armed the quit. The second press raises the
    // request and puts the deadline back to 0, so a later press would have to arm again.
    EXPECT_NE(s.quit_deadline, 0);
    EXPECT_TRUE(settings_action(&s, &quit));
    EXPECT_EQ(s.quit_request, 1);
    EXPECT_EQ(s.quit_deadline, 0);

    // A confirmation whose window has passed only arms again.
    s.quit_request = 0;
    // 1 is non-zero, so the quit counts as armed, but that moment is long past. The press must
    // therefore set a new deadline instead of quitting.
    s.quit_deadline = 1;
    EXPECT_TRUE(settings_action(&s, &quit));
    EXPECT_EQ(s.quit_request, 0);
    EXPECT_GT(s.quit_deadline, 1);
}

TEST_F(HooksTest, StateActionsRequestTheSlotAndCloseTheMenu) {
    SettingsMenuDesc d{};
    d.capabilities = 1u << 12;
    s.menu = settings_menu_create(&d);
    s.state_slot = 4;
    const char* const keys[] = {"system.save_state", "system.load_state", "assist.rewind", "system.resume"};
    for (const char* key : keys) {
        // The previous action closed the menu, so it is opened again on each pass. Otherwise the
        // closed check would hold even if the action did nothing.
        settings_menu_open(s.menu);
        const SettingsItem it = item(key);
        EXPECT_TRUE(settings_action(&s, &it)) << key;
        EXPECT_FALSE(settings_menu_is_open(s.menu)) << key;
    }
    // Save and load requests carry the slot number itself, here 4, while rewind is a plain flag.
    // Resume has no request to check and is covered by the closed menu alone.
    EXPECT_EQ(s.save_request, 4);
    EXPECT_EQ(s.load_request, 4);
    EXPECT_EQ(s.rewind_request, 1);
    settings_menu_destroy(s.menu);
}

TEST_F(HooksTest, AssistGatingAndTheGamesEnabledCallback) {
    RunOptions game{};
    game.game_settings_enabled = game_enabled;
    s.game = &game;
    s.assist_gated = 1;
    struct Case {
        const char* key;
        bool off, on;  // enabled with assist off, with assist on
    };
    // With gating on, the assist switch itself must stay enabled, or assist could never be turned
    // on from the menu. The game's callback refuses game.hidden in both states.
    const Case cases[] = {
        {"assist.fast_forward", false, true}, {"assist.rewind", false, true},     {"assist.enabled", true, true},
        {"system.state_slot", false, true},   {"system.save_state", false, true}, {"system.load_state", false, true},
        {"system.reset", true, true},         {"game.hidden", false, false},      {"display.window_scale", true, true},
    };
    for (const Case& c : cases) {
        const SettingsItem it = item(c.key);
        s.assist_enabled = 0;
        EXPECT_EQ(settings_enabled(&s, &it), c.off) << c.key;
        s.assist_enabled = 1;
        EXPECT_EQ(settings_enabled(&s, &it), c.on) << c.key;
    }
    // Without gating the slot is usable even though assist is off, so assist matters for this item
    // only while gating is on.
    s.assist_gated = 0;
    s.assist_enabled = 0;
    const SettingsItem slot = item("system.state_slot");
    EXPECT_TRUE(settings_enabled(&s, &slot));
}

TEST_F(HooksTest, UnknownKeysAndMissingPointersGoToTheGame) {
    const SettingsItem odd = item("game.speed");
    const SettingsItem res = item("graphics.resolution_scale");
    std::int32_t v = 0;
    EXPECT_FALSE(settings_get_int(&s, &odd, &v));  // no game callbacks
    EXPECT_FALSE(settings_set_int(&s, &odd, 3));
    EXPECT_FALSE(settings_action(&s, &odd));

    RunOptions game{};
    game.game_settings_get = game_get;
    game.game_settings_set = game_set;
    game.game_settings_action = game_action;
    s.game = &game;
    // The resolution key is one the session knows, but with no pointer to store into it is passed
    // to the game, which records the 7.
    s.resolution = nullptr;
    EXPECT_TRUE(settings_set_int(&s, &res, 7));
    EXPECT_EQ(g_game_values["graphics.resolution_scale"], 7);
    EXPECT_TRUE(settings_set_int(&s, &odd, 3));
    EXPECT_EQ(get("game.speed"), 3);
    EXPECT_TRUE(settings_action(&s, &odd));
    EXPECT_EQ(g_game_action, "game.speed");
    const SettingsItem enhanced = item("audio.enhanced");  // no sound unit
    // The session has no sound unit to answer from, and the game's map has no such key, so the
    // lookup fails on both sides.
    EXPECT_FALSE(settings_get_int(&s, &enhanced, &v));
}

TEST_F(HooksTest, NullStateKeyOrWindowAnswerNothing) {
    const SettingsItem slot = item("system.state_slot");
    const SettingsItem none = item(nullptr);
    std::int32_t v = 0;
    char text[4];
    EXPECT_FALSE(settings_get_int(nullptr, &slot, &v));
    EXPECT_FALSE(settings_get_int(&s, &none, &v));
    EXPECT_FALSE(settings_get_int(&s, &slot, nullptr));
    EXPECT_FALSE(settings_set_int(nullptr, &slot, 1));
    EXPECT_FALSE(settings_action(nullptr, &slot));
    // Enabled is the exception among these hooks: with a null state or key it answers true, while
    // the others report failure.
    EXPECT_TRUE(settings_enabled(nullptr, &slot));
    EXPECT_TRUE(settings_enabled(&s, &none));
    EXPECT_FALSE(settings_format(&s, &slot, text, sizeof text));
    EXPECT_FALSE(settings_edit(&s, &slot, "x", nullptr));
    s.window = nullptr;
    // The slot is kept in the state, yet get and set refuse it once the window is null. The
    // fixture's window was never created either, so it is the pointer that counts, not an open
    // window.
    EXPECT_FALSE(settings_get_int(&s, &slot, &v));
    EXPECT_FALSE(settings_set_int(&s, &slot, 2));
}

}  // namespace
}  // namespace corvantel
