// The binding capture fed with real SDL events (dummy video driver), on this
// game's profile: what each press stores, what it writes to keybinds.ini and
// config.ini, and what the pages show.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/config/key_bindings.h"
#include "launcher/entry/launcher_entry.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// The tests start a capture on the model, queue SDL events, and let pump hand them to
// launcher_capture_event. They then compare the places a press can reach: the session's key table
// behind controller_keybind_get, the label texts in the model, and the text of the ini files. Each
// test gets a new model and new scratch folders, while the key table, its path and SDL's event
// queue are shared by the process, so SetUp puts them back to a known state. The last test goes
// through launcher_entry instead, with a window function that makes the same capture calls.
class InputCaptureTest : public ::testing::Test {
protected:
    // Runs once for the suite. The hint has to come before SDL_Init, because SDL picks its video
    // driver during that call; set later, the tests would need a real display.
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // The order matters: the profile and player limit are in place before the bindings load, the
    // defaults are then written over whatever an earlier test left in the table, and the save
    // gives each test a keybinds.ini to compare with. controller_keybinds_defaults takes no model,
    // so the labels must be refreshed after it.
    void SetUp() override {
        model = std::make_unique<LauncherModel>();
        // The tests count on zeros here: no capture running, offer flags off and texts empty, so
        // each one sets just the flags it is about.
        std::memset(model.get(), 0, sizeof *model);
        model->profile = console_profile_by_id("gba");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on with a
        // null profile.
        ASSERT_NE(model->profile, nullptr);
        model->player_limit = 1;
        // The path is a global and would otherwise still name a file in the previous test's
        // scratch folder.
        g_controller_keybinds_path[0] = '\0';
        config = dir / "config.ini";
        keybinds = dir / "keybinds.ini";
        launcher_bindings_load(model.get(), config.c_str(), keybinds.c_str());
        controller_keybinds_defaults(1);
        controller_keybinds_save();
        launcher_binding_labels_refresh(model.get());
        // Events left by SDL's start or by an earlier test would reach the first pump and could
        // end a capture before the test's own key arrives.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // Queues a press and then its release, as a keyboard would. The release reaches the capture
    // after the press has already been taken, so these tests also show that a release stores
    // nothing. It returns void because ASSERT_EQ can be used only in void functions.
    static void push_key(SDL_Keycode key, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
        for (const bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.key.repeat = repeat;
            e.key.keysym.sym = key;
            // The key table holds scancodes (S is 22, X is 27, Z is 29), so the event needs one
            // beside the keycode. SDL derives it from the current keyboard layout.
            e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
            e.key.keysym.mod = mod;
            ASSERT_EQ(SDL_PushEvent(&e), 1);
        }
    }

    // What the window's loop does: every queued event to the capture.
    void pump() {
        // Drains the whole queue, so everything pushed since the last call is handled in order
        // before a test looks at the result.
        SDL_Event e;
        while (SDL_PollEvent(&e)) launcher_capture_event(model.get(), e);
    }

    // Players count from 1 in the key table but from 0 in key_labels, so player 1's A button is
    // row_a() here and key_labels[0][4] in the model.
    std::int32_t row_a() const { return controller_keybind_get(1, kRowA); }

    std::unique_ptr<LauncherModel> model;
    ScratchDir dir;
    // Used by the last test as the working directory, apart from the program's folder, so that a
    // file written to a relative path shows up here.
    ScratchDir cwd_dir;
    std::string config;
    std::string keybinds;
};

// A slot is a button's position on this game's page, and a row is its place in the session's key
// table. Slot 4 is A, which is why most tests below capture slot 4 and then read kRowA.
TEST_F(InputCaptureTest, SlotsOfThisGameMapToTheSessionsRows) {
    const std::int32_t rows[10] = {kRowUp, kRowDown, kRowLeft, kRowRight, kRowA,
                                   kRowB,  kRowL,    kRowR,    kRowStart, kRowSelect};
    // These are the default keys, not button names: the "X" at slot 4 is the keyboard's X key
    // bound to A.
    const char* labels[10] = {"Up", "Down", "Left", "Right", "X", "Z", "C", "V", "Return", "Right Shift"};
    for (int slot = 0; slot < 10; ++slot) {
        EXPECT_EQ(launcher_slot_row(model.get(), slot), rows[slot]);
        EXPECT_STREQ(model->key_labels[0][slot], labels[slot]);
    }
    // Slot 10 is the first one past this game's ten buttons, and -1 marks it as having no row.
    EXPECT_EQ(launcher_slot_row(model.get(), 10), -1);
}

// launcher_capture_key_begin returns 1 when it starts and the slot count when it refuses, so a
// caller has to compare with 1; a test for nonzero would take a refusal for a start. Without a
// profile the count is 12, so slot 12 is the first one refused.
TEST_F(InputCaptureTest, SlotTenIsRefusedWithTheSlotCount) {
    EXPECT_EQ(launcher_capture_key_begin(model.get(), 10), 10);
    EXPECT_EQ(launcher_capture_key_begin(model.get(), -1), 10);
    EXPECT_FALSE(launcher_capture_listening(model.get()));
    model->profile = nullptr;
    EXPECT_EQ(launcher_capture_key_begin(model.get(), 12), 12);
}

// Follows one press all the way: slot 4 leads to kRowA, scancode 27 (X) becomes 22 (S), the label
// changes, the capture ends and the file is written, with no separate save call.
TEST_F(InputCaptureTest, APressOfSRebindsAAndRewritesTheFile) {
    ASSERT_EQ(launcher_capture_key_begin(model.get(), 4), 1);
    EXPECT_TRUE(model->capture.active);
    // The flag is set for a key capture on this profile too, yet NoCaptureEndsByItself shows that
    // a left click is neither stored nor ends the capture.
    EXPECT_TRUE(model->capture.mouse_accepted);
    push_key(SDLK_s);
    pump();
    EXPECT_EQ(row_a(), 22);
    EXPECT_STREQ(model->key_labels[0][4], "S");
    EXPECT_FALSE(launcher_capture_listening(model.get()));
    const auto text = read_text(keybinds);
    // Stops the test here if the file is missing, since the next lines dereference the optional.
    ASSERT_TRUE(text.has_value());
    // Compares the file with the text made from the table in memory, so the two cannot drift
    // apart. The literal search after it pins the format itself, which this comparison would not
    // notice changing.
    EXPECT_EQ(*text, controller_keybinds_text(g_controller_keybinds));
    EXPECT_NE(text->find("[player1]\na       = S\n"), std::string::npos);
    // The other rows keep their keys.
    EXPECT_EQ(controller_keybind_get(1, kRowB), 29);
}

// Starting a capture replaces the one before it: after key, hotkey and key again, a single Escape
// leaves nothing listening. The file text taken beforehand shows that a cancelled capture leaves
// the bindings file as it was.
TEST_F(InputCaptureTest, EscapeStoresNothing) {
    const auto before = read_text(keybinds);
    launcher_capture_key_begin(model.get(), 4);
    launcher_capture_hotkey_begin(model.get(), 4);
    launcher_capture_key_begin(model.get(), 4);
    push_key(SDLK_ESCAPE);
    pump();
    EXPECT_FALSE(launcher_capture_listening(model.get()));
    EXPECT_EQ(row_a(), 27);
    EXPECT_STREQ(model->key_labels[0][4], "X");
    EXPECT_EQ(read_text(keybinds), before);
    // SetUp saves only the key bindings, so config.ini does not exist until a hotkey is stored.
    EXPECT_FALSE(read_text(config).has_value());
}

// The repeat flag decides what Backspace means. A fresh press clears the slot: 0 in the table,
// "(unbound)" on the page and None in the file. An auto-repeated one, as sent while the key is
// held down, is stored as an ordinary key.
TEST_F(InputCaptureTest, BackspaceUnbindsAndARepeatedOneBindsBackspace) {
    launcher_capture_key_begin(model.get(), 4);
    push_key(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(row_a(), 0);
    EXPECT_STREQ(model->key_labels[0][4], "(unbound)");
    // The leading newline ties the match to the start of a line, so a longer name ending in "a"
    // cannot satisfy it.
    EXPECT_NE(read_text(keybinds)->find("\na       = None\n"), std::string::npos);

    launcher_capture_key_begin(model.get(), 5);
    push_key(SDLK_BACKSPACE, KMOD_NONE, 1);
    pump();
    EXPECT_EQ(controller_keybind_get(1, kRowB), SDL_SCANCODE_BACKSPACE);
    EXPECT_STREQ(model->key_labels[0][5], "Backspace");
}

// Ctrl arrives as a key press of its own before F5. If that press were stored, no chord could ever
// be entered, so the capture waits for a key that is not a modifier and takes Ctrl from that
// event's mod field.
TEST_F(InputCaptureTest, HotkeyCaptureIgnoresALoneCtrlAndBindsCtrlF5) {
    launcher_capture_hotkey_begin(model.get(), 4);
    push_key(SDLK_LCTRL, KMOD_LCTRL);
    pump();
    EXPECT_TRUE(model->capture.hotkey);
    EXPECT_FALSE(read_text(config).has_value());
    push_key(SDLK_F5, KMOD_LCTRL);
    pump();
    EXPECT_FALSE(model->capture.hotkey);
    EXPECT_STREQ(model->hotkey_text[4], "Ctrl+F5");
    // The whole file is compared, so this also shows that Turbo is the single entry written.
    // Hotkey index 4 is Turbo.
    EXPECT_EQ(read_text(config), "[KeyMap]\nTurbo = Ctrl+F5\n");

    launcher_capture_hotkey_begin(model.get(), 4);
    push_key(SDLK_BACKSPACE);
    pump();
    EXPECT_STREQ(model->hotkey_text[4], "(unbound)");
    // Unbinding replaces the old line with None; it neither removes the entry nor adds a second
    // one.
    EXPECT_EQ(read_text(config), "[KeyMap]\nTurbo = None\n");
}

// Sends a hundred events that are not key presses: motion, text input and key releases in turn,
// each followed by a left click. The capture must still be listening afterwards, with A on its old
// key 27.
TEST_F(InputCaptureTest, NoCaptureEndsByItself) {
    launcher_capture_key_begin(model.get(), 4);
    for (int i = 0; i < 50; ++i) {
        SDL_Event e{};
        e.type = i % 3 == 0 ? SDL_MOUSEMOTION : i % 3 == 1 ? SDL_TEXTINPUT : SDL_KEYUP;
        SDL_PushEvent(&e);
        SDL_Event b{};
        b.type = SDL_MOUSEBUTTONDOWN;  // one key column: mouse buttons are no keys here
        b.button.button = 1;
        SDL_PushEvent(&b);
        pump();
    }
    EXPECT_TRUE(model->capture.active);
    EXPECT_EQ(row_a(), 27);
    // Starting the hotkey capture while the key capture still listens needs no cancel in between,
    // and a pump with nothing pushed leaves it waiting.
    launcher_capture_hotkey_begin(model.get(), 2);
    pump();
    EXPECT_TRUE(model->capture.hotkey);
}

// The player number counts from 1 in these two calls. Only the first store is within range: it
// moves A from 27 to K, and restoring the defaults brings back 27, the label and the file
// together.
TEST_F(InputCaptureTest, BindingsDefaultRestoresTheFile) {
    launcher_store_key_binding(model.get(), 1, 4, SDL_SCANCODE_K);
    launcher_store_key_binding(model.get(), 1, 10, SDL_SCANCODE_K);  // past this game's buttons
    launcher_store_key_binding(model.get(), 3, 4, SDL_SCANCODE_K);   // no third player here
    EXPECT_EQ(row_a(), SDL_SCANCODE_K);
    // The table has a row for X although this game has no such button. Its default, 22, would have
    // changed if slot 10 had been let through.
    EXPECT_EQ(controller_keybind_get(1, kRowX), 22);
    launcher_player_bindings_default(model.get(), 1);
    EXPECT_EQ(row_a(), 27);
    EXPECT_STREQ(model->key_labels[0][4], "X");
    EXPECT_EQ(read_text(keybinds), controller_keybinds_text(g_controller_keybinds));
}

// Covers the settings operations that limit their input instead of refusing it. The player index
// counts from 0 here, unlike in the binding calls.
TEST_F(InputCaptureTest, PlayerInputOperations) {
    // Source 5 is limited to 2, a gamepad. The pad reference is the instance id plus one (7 gives
    // 8), so 0 is free to mean no pad. With no name given, "Gamepad" is stored, but the label
    // prefers the device text over that general name.
    launcher_player_input_set(model.get(), 0, 5, 7, nullptr, "0300abcd");
    EXPECT_EQ(model->settings.player_source[0], 2);
    EXPECT_EQ(model->pad_instance_id[0], 7);
    EXPECT_EQ(model->settings.player_pad_ref[0], 8);
    EXPECT_STREQ(model->pad_custom_name[0], "Gamepad");
    EXPECT_STREQ(launcher_player_input_label(model.get(), 0), "0300abcd");
    // Source -1 is limited to 0, none. The id, reference and both names are then cleared, even
    // though the call passes values for them.
    launcher_player_input_set(model.get(), 0, -1, 7, "Pad", "g");
    EXPECT_EQ(model->settings.player_source[0], 0);
    EXPECT_EQ(model->pad_instance_id[0], 0);
    EXPECT_EQ(model->settings.player_pad_ref[0], 0);
    EXPECT_STREQ(model->pad_custom_name[0], "");
    EXPECT_STREQ(model->settings.pad_device_name[0], "");
    EXPECT_STREQ(launcher_player_input_label(model.get(), 0), "None");
    // Player 9 is limited to the last index, 7. The overlong names are cut to 63 and 39
    // characters, and the label uses the custom name because one was given.
    launcher_player_input_set(model.get(), 9, 2, 1, std::string(100, 'n').c_str(), std::string(60, 'g').c_str());
    EXPECT_EQ(std::strlen(model->pad_custom_name[7]), 63u);
    EXPECT_EQ(std::strlen(model->settings.pad_device_name[7]), 39u);
    EXPECT_EQ(std::string(launcher_player_input_label(model.get(), 7)), std::string(63, 'n'));

    launcher_player_input_set(model.get(), 0, 1, 0, nullptr, nullptr);
    // The stored setting alone does not change the label; the port must offer mouse play as well.
    // Source 1 is the keyboard.
    model->settings.keyboard_mouse = 1;
    EXPECT_STREQ(launcher_player_input_label(model.get(), 0), "Keyboard");  // not offered
    model->keyboard_mouse_offered = 1;
    EXPECT_STREQ(launcher_player_input_label(model.get(), 0), "Keyboard + Mouse");

    // Mouse sensitivity is held between 0.01 and 0.5. Gyro sensitivity is not stored at all until
    // the port offers it, and is then limited to 4.
    launcher_mouse_sensitivity_set(model.get(), 0.005f);
    EXPECT_FLOAT_EQ(model->settings.mouse_sensitivity, 0.01f);
    launcher_mouse_sensitivity_set(model.get(), 0.9f);
    EXPECT_FLOAT_EQ(model->settings.mouse_sensitivity, 0.5f);
    launcher_gyro_sensitivity_set(model.get(), 8.0f);
    EXPECT_FLOAT_EQ(model->settings.gyro_sensitivity, 0.0f);  // not offered
    model->gyro_offered = 1;
    launcher_gyro_sensitivity_set(model.get(), 8.0f);
    EXPECT_FLOAT_EQ(model->settings.gyro_sensitivity, 4.0f);

    // Turning the option on takes two steps: the toggle only raises the prompt, and the confirm
    // call sets the option. Turning it off is immediate and raises no prompt.
    launcher_skip_launcher_toggle(model.get());
    EXPECT_EQ(model->settings.skip_launcher, 0);
    EXPECT_EQ(model->skip_launcher_prompt, 1);
    launcher_skip_launcher_confirm(model.get());
    EXPECT_EQ(model->settings.skip_launcher, 1);
    EXPECT_EQ(model->skip_launcher_prompt, 0);
    launcher_skip_launcher_toggle(model.get());
    EXPECT_EQ(model->settings.skip_launcher, 0);
    EXPECT_EQ(model->skip_launcher_prompt, 0);

    // The dead zone stays between 0 and 100: 140 is stored as 100, and adjusting that by -250 ends
    // at 0.
    launcher_player_deadzone_set(model.get(), 0, 140);
    EXPECT_EQ(model->settings.pad_deadzone[0], 100);
    launcher_player_deadzone_adjust(model.get(), 0, -250);
    EXPECT_EQ(model->settings.pad_deadzone[0], 0);
    EXPECT_EQ(launcher_player_button_count(model.get(), 0), 10);
}

// This game offers no assist tools; a launch description that offers them
// gets the assist captures.
TEST_F(InputCaptureTest, AssistCapturesOfAPortThatOffersThem) {
    model->assist_offered = 1;
    model->assist_slot_count = 2;
    model->assist_chord_slot = 1;
    model->bindings_in_settings = 1;
    // In an ordinary slot a pad button is stored as its number plus one, so button 3 gives 4 and 0
    // can mean unbound. The chord slot uses another scale, not that code plus 1000: button 3 gives
    // 1008 here, and button 2 gives 1004 in the pad test below. Button 32 is out of range and
    // gives 0.
    EXPECT_EQ(launcher_assist_button_code(model.get(), 0, 3), 4);
    EXPECT_EQ(launcher_assist_button_code(model.get(), 1, 3), 1008);
    EXPECT_EQ(launcher_assist_button_code(model.get(), 0, 32), 0);

    // The last argument selects the device: 0 captures a key, 1 a pad input. Slot 2 is refused
    // because there are two slots, 0 and 1; the call reports nothing, so the test looks at the
    // active flag.
    launcher_capture_assist_begin(model.get(), 2, 0);  // past the slots
    EXPECT_FALSE(model->capture.active);
    launcher_capture_assist_begin(model.get(), 1, 0);
    EXPECT_TRUE(model->capture.assist);
    push_key(SDLK_q);
    pump();
    EXPECT_EQ(model->settings.assist_key_binding[1], SDL_SCANCODE_Q);
    EXPECT_FALSE(model->capture.active);
    EXPECT_EQ(row_a(), 27);  // the player table is untouched

    model->assist_default_keys[1] = 9;
    model->assist_default_pads[0] = 1004;
    // The reset copies the port's defaults over both tables, replacing the Q captured above with
    // 9.
    launcher_assist_binds_reset(model.get());
    EXPECT_EQ(model->settings.assist_key_binding[1], 9);
    EXPECT_EQ(model->settings.assist_pad_binding[0], 1004);
}

// Map All walks through the slots by itself, one fresh key press per step, and the same key is
// taken for each of them. push_key's release arrives when the next slot is already listening, so a
// release must not count as that slot's key.
TEST_F(InputCaptureTest, MapAllVisitsThePlayStationOrderAndEnds) {
    launcher_map_all_begin(model.get());  // this game: nothing
    EXPECT_FALSE(model->capture.map_all);
    EXPECT_FALSE(model->capture.active);

    model->profile = console_profile_by_id("psx");
    launcher_map_all_begin(model.get());
    ASSERT_TRUE(model->capture.map_all);
    // Each of the 24 slots appears once, in the order the player is asked for them, which is not
    // numeric: slots 16 to 19 come right after the first four.
    const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
    for (int step = 0; step < 24; ++step) {
        // A fatal check, because once the sequence has stopped early the remaining steps would
        // only repeat the same failure.
        ASSERT_TRUE(model->capture.active) << step;
        EXPECT_EQ(model->capture.slot, order[step]) << step;
        EXPECT_EQ(model->capture.map_all_step, step);
        push_key(SDLK_k, KMOD_NONE, 1);  // a repeat is no new key while Map All runs
        pump();
        EXPECT_EQ(model->capture.map_all_step, step);
        push_key(SDLK_k);
        pump();
    }
    EXPECT_FALSE(model->capture.map_all);
    EXPECT_FALSE(model->capture.active);
    EXPECT_EQ(model->capture.map_all_step, 0);
    // Escape ends the sequence at once.
    launcher_map_all_begin(model.get());
    push_key(SDLK_ESCAPE);
    pump();
    EXPECT_FALSE(model->capture.map_all);
    EXPECT_FALSE(model->capture.active);
}

// The events go straight to launcher_capture_event, without SDL's queue, so no controller has to
// be open. Instance id 5 in them belongs to no real device.
TEST_F(InputCaptureTest, AssistPadCodesFromControllerEvents) {
    model->assist_slot_count = 2;
    model->assist_chord_slot = 1;
    model->bindings_in_settings = 1;
    const auto button = [](int b) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.which = 5;
        e.cbutton.button = static_cast<Uint8>(b);
        e.cbutton.state = SDL_PRESSED;
        return e;
    };
    const auto axis = [](int a, int value) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = 5;
        e.caxis.axis = static_cast<Uint8>(a);
        e.caxis.value = static_cast<Sint16>(value);
        return e;
    };
    launcher_capture_assist_begin(model.get(), 0, 1);
    launcher_capture_event(model.get(), button(SDL_CONTROLLER_BUTTON_BACK));  // Back alone is ignored
    EXPECT_TRUE(model->capture.active);
    // Back did not use up the capture, so the next button goes into the same slot: 3 is stored as
    // 4.
    launcher_capture_event(model.get(), button(3));
    EXPECT_EQ(model->settings.assist_pad_binding[0], 4);
    EXPECT_FALSE(model->capture.active);

    launcher_capture_assist_begin(model.get(), 1, 1);
    launcher_capture_event(model.get(), button(2));
    EXPECT_EQ(model->settings.assist_pad_binding[1], 1004);  // the chord slot

    launcher_capture_assist_begin(model.get(), 0, 1);
    // The dead band ends exactly at 20000: 19999 leaves the capture waiting. The two stored codes
    // fit 100 plus twice the axis, plus 1 for the positive direction: axis 1 upward gives 103 and
    // axis 2 downward gives 104.
    launcher_capture_event(model.get(), axis(1, 19999));  // inside the dead band
    EXPECT_TRUE(model->capture.active);
    launcher_capture_event(model.get(), axis(1, 20000));
    EXPECT_EQ(model->settings.assist_pad_binding[0], 103);
    launcher_capture_assist_begin(model.get(), 0, 1);
    // The lowest 16-bit value has no positive counterpart in 16 bits, so a magnitude check must
    // widen it before negating.
    launcher_capture_event(model.get(), axis(2, -32768));
    EXPECT_EQ(model->settings.assist_pad_binding[0], 104);

    // A key during a pad capture is ignored; Backspace unbinds.
    launcher_capture_assist_begin(model.get(), 0, 1);
    push_key(SDLK_q);
    pump();
    EXPECT_TRUE(model->capture.active);
    push_key(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(model->settings.assist_pad_binding[0], 0);
    EXPECT_FALSE(model->capture.active);
}

// On a profile without camera keys the press is dropped: it gives no label and does not slip into
// the button table either.
TEST_F(InputCaptureTest, CameraKeysGoToThePortThatHasThem) {
    launcher_capture_camera_key_begin(model.get(), 2);
    push_key(SDLK_k);
    pump();
    EXPECT_FALSE(model->capture.camera);
    EXPECT_STREQ(model->camera_key_labels[2], "");  // this game has no camera keys
    EXPECT_EQ(row_a(), 27);

    model->profile = console_profile_by_id("nes");
    // The bindings are loaded again because the profile changed, with a file of their own so that
    // this game's keybinds.ini is left out of it.
    launcher_bindings_load(model.get(), config.c_str(), (dir / "nes_keybinds.ini").c_str());
    launcher_capture_camera_key_begin(model.get(), 2);
    push_key(SDLK_k);
    pump();
    EXPECT_FALSE(model->capture.camera);
    EXPECT_STREQ(model->camera_key_labels[2], "K");
    launcher_capture_camera_key_begin(model.get(), 2);
    push_key(SDLK_BACKSPACE);
    pump();
    EXPECT_STREQ(model->camera_key_labels[2], "(unbound)");
}

// An index just past a table gives "?" instead of reading beyond it, and a window scale of 0 is
// shown as 1x.
TEST_F(InputCaptureTest, NameTables) {
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
    EXPECT_STREQ(launcher_view_name(8), "?");
    model->settings.window_scale = 0;
    EXPECT_STREQ(launcher_window_scale_label(model.get()), "1x");
    // Null, empty and unknown codes all give a null pointer, so callers must test the result
    // before making a string of it. For a known code the second argument picks the wording.
    EXPECT_EQ(launcher_netplay_start_error_text(nullptr, 0), nullptr);
    EXPECT_EQ(launcher_netplay_start_error_text("", 0), nullptr);
    EXPECT_EQ(launcher_netplay_start_error_text("what", 0), nullptr);
    EXPECT_NE(std::string(launcher_netplay_start_error_text("relay_unavailable", 1)).find("no connection"),
              std::string::npos);
    EXPECT_NE(std::string(launcher_netplay_start_error_text("relay_unavailable", 0)).find("UPnP"), std::string::npos);
}

// The launcher window as the entry runs it: the model from this game's
// launch description, the bindings from the paths the entry hands over, two
// rebinds, then Play.
struct EntryRun {
    // Set by the test before the run and handed back by binding_window as the chosen image; the
    // members after it carry findings the other way.
    std::string rom;
    std::string seen_settings_file;
    std::string seen_bindings_file;
    std::string key_label;
    std::string hotkey;
    std::int32_t players = 0;
    bool generic_keys = false;
};
// The window function has a fixed signature with no room for test data, so it reaches the running
// test's record through this pointer. It must be set before launcher_entry is called, and it
// points at a local of the test.
EntryRun* g_run = nullptr;

// Takes the place of the launcher window: it builds the model from what the entry passes, makes
// two rebinds and returns as if Play had been pressed, with the image path in result. The bindings
// load from the paths in config, not from paths chosen here, because those paths are what the test
// checks.
std::int32_t binding_window(const char*, LauncherSettings* settings, const LauncherLaunchConfig* config, const char*,
                            const char* image_path, char* result, std::size_t size) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), settings, config, image_path);
    launcher_bindings_load(m.get(), config->settings_file, config->bindings_file);
    // A std::string cannot be made from a null pointer, so a missing path is recorded as empty
    // text. Both paths are used only in failure messages.
    g_run->seen_settings_file = config->settings_file != nullptr ? config->settings_file : "";
    g_run->seen_bindings_file = config->bindings_file != nullptr ? config->bindings_file : "";
    g_run->players = m->player_limit;
    launcher_capture_key_begin(m.get(), 4);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_s;
    e.key.keysym.scancode = SDL_SCANCODE_S;
    launcher_capture_event(m.get(), e);
    launcher_capture_hotkey_begin(m.get(), 4);
    // The event is reused, so it is still a key press; only the key and the modifier change.
    e.key.keysym.sym = SDLK_TAB;
    e.key.keysym.scancode = SDL_SCANCODE_TAB;
    e.key.keysym.mod = KMOD_LCTRL;
    launcher_capture_event(m.get(), e);
    g_run->key_label = m->key_labels[0][4];
    g_run->hotkey = m->hotkey_text[4];
    std::snprintf(result, size, "%s", g_run->rom.c_str());
    return 0;
}

TEST_F(InputCaptureTest, TheEntrysPathsLeadToTheFilesTheSessionReads) {
    ScratchDir base;
    EntryRun run;
    run.rom = std::string(QUENLO_FIXTURE_DIR) + "/session_key_probe.gba";
    g_run = &run;
    // The existing Pause entry shows whether storing Turbo keeps the other hotkeys or writes the
    // file anew.
    write_text(base / "config.ini", "[KeyMap]\nPause = F2\n");
    const auto cwd = std::filesystem::current_path();
    // The working directory and the window function belong to the whole process. Both are put back
    // before the first check, so a failing assertion cannot leave them changed for later tests.
    std::filesystem::current_path(cwd_dir.str());  // the working directory is not the base
    const LauncherRunWindow old = set_launcher_window(binding_window);
    // The first argument is the program's own path. Nothing needs to exist there; its folder is
    // where the entry should look for both ini files.
    std::vector<std::string> list{base / "OrrivaneQuenlo", "--launcher"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int entry = launcher_entry(list, make_game_run_options());
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    set_launcher_window(old);
    std::filesystem::current_path(cwd);
    g_run = nullptr;
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(run.players, 1);
    EXPECT_EQ(run.key_label, "S");
    EXPECT_EQ(run.hotkey, "Ctrl+Tab");
    EXPECT_FALSE(std::filesystem::exists(cwd_dir / "keybinds.ini"));
    EXPECT_FALSE(std::filesystem::exists(cwd_dir / "config.ini"));

    // After Play both files beside the program hold the rebinds, in the
    // forms the game's own readers take.
    const auto keys = read_text(base / "keybinds.ini");
    const auto config = read_text(base / "config.ini");
    ASSERT_TRUE(keys.has_value()) << run.seen_bindings_file;
    ASSERT_TRUE(config.has_value()) << run.seen_settings_file;
    // Reads the files back through read_key_binding_texts instead of the launcher's own code, so
    // an agreed but wrong format would fail. Its key list has its own order: A is index 0 here and
    // slot 4 in the launcher.
    const KeyBindingTexts texts = read_key_binding_texts(*keys, *config);
    ASSERT_TRUE(texts.keys[0].has_value());
    EXPECT_EQ(*texts.keys[0], "S");
    ASSERT_TRUE(texts.hotkeys[kHotkeyTurbo].has_value()) << *config;
    EXPECT_EQ(*texts.hotkeys[kHotkeyTurbo], "Ctrl+Tab");
    // F2 was in the file before the run and must still be there after Turbo was added.
    ASSERT_TRUE(texts.hotkeys[kHotkeyPause].has_value()) << *config;
    EXPECT_EQ(*texts.hotkeys[kHotkeyPause], "F2");
}

}  // namespace
}  // namespace corvantel
