// The controller card and view, the binding grids, the battery-save row and
// the other consoles' save, pak and disc pages, drawn headless and driven
// through ImGui's input, SDL events, SDL virtual joysticks and a stand-in
// file dialog; keybinds.ini is read back with Python's configparser.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_driver.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/lobby_fake_table.h"
#include "launcher/media/launcher_media.h"
#include "launcher/mod_pages_support.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "support/env_guard.h"
#include "support/fake_dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ImGuiDriver;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Rebuilds the id ImGui makes for an integer pushed on its id stack, by hashing the int's bytes
// with the parent id as the seed. Chained calls must follow the order in which the page pushes its
// ids, or the result matches no item.
ImGuiID id_int(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }
// The length 0 tells ImGui to hash up to the terminating null. ImGui starts again from the seed at
// "###", so the text before that mark has no effect on the id.
ImGuiID id_str(ImGuiID seed, const char* s) { return ImHashStr(s, 0, seed); }

// ImGui builds a child window's name from its parent's name, its own and a hash, so the tests look
// it up by the part they know. Callers check for null, which means the page did not draw that
// window.
ImGuiWindow* window_of(const std::string& part) { return ImGuiDriver::window("*" + part); }

// Moves the pointer over the window until the item is hovered, then clicks
// it with the button (none for -1); false when it never was hovered.
bool click_id(ImGuiDriver& ui, const std::string& part, ImGuiID id, int button = 0) {
    ImGuiWindow* w = window_of(part);
    if (w == nullptr) return false;
    // The clip rectangle limits the search to the visible part of the window, so an item scrolled
    // out of view is not found.
    const ImRect area = w->InnerClipRect;
    ImGuiIO& io = ImGui::GetIO();
    // The pointer moves in steps of 5 pixels down and 10 across, so an item smaller than a step
    // may be missed. Each position costs a frame, because ImGui works out the hovered item while
    // the page is drawn.
    for (float y = area.Min.y + 2; y < area.Max.y; y += 5) {
        for (float x = area.Min.x + 3; x < area.Max.x; x += 10) {
            io.MousePos = ImVec2(x, y);
            ui.frame();
            if (ImGui::GetCurrentContext()->HoveredId != id) continue;
            if (button < 0) return true;
            // Press and release need a frame each, since an ImGui button normally fires when it is
            // released while still hovered. The click has taken effect when this returns, but text
            // drawn earlier in that same frame may still be the old one.
            io.MouseDown[button] = true;
            ui.frame();
            io.MouseDown[button] = false;
            ui.frame();
            return true;
        }
    }
    return false;
}

// The table of the window (by a part of its name) with this name.
ImGuiTable* table_in(const std::string& part, const char* name) {
    // The id is hashed from the window's id and the table's name alone, so this finds a table only
    // if the page begins it with no other id pushed.
    ImGuiWindow* w = window_of(part);
    return w != nullptr ? ImGui::TableFindByID(id_str(w->ID, name)) : nullptr;
}

// Vertices drawn in the window's list with exactly this colour.
int vertices_coloured(const std::string& part, const ThemeColor& c) {
    ImGuiWindow* w = window_of(part);
    // -1 tells a missing window from one that drew nothing in this colour, which gives 0.
    if (w == nullptr) return -1;
    // The theme colour is packed into 32 bits by ImGui's own conversion, so the comparison below
    // can be exact. Faded edge vertices have another alpha and are not counted.
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
    int n = 0;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == want ? 1 : 0;
    return n;
}

// A key press as SDL reports it (the key code from SDL's default layout).
void key_event(LauncherModel* m, SDL_Scancode code) {
    // The event is built by hand and passed straight to the capture code. It does not go through
    // SDL's queue, so its effect is there as soon as this returns.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = code;
    // This form is right for keys without a character, such as F9 or the arrows. SDL gives
    // letters, digits, Escape and Backspace character codes instead, so the lines below replace it
    // for those.
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(code);
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) e.key.keysym.sym = SDLK_a + (code - SDL_SCANCODE_A);
    // Scancodes run from 1 to 9 and then 0, while the character codes put 0 before 1. The offset
    // therefore works for 1 to 9 only, and 0 gets a line of its own.
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) e.key.keysym.sym = SDLK_1 + (code - SDL_SCANCODE_1);
    if (code == SDL_SCANCODE_0) e.key.keysym.sym = SDLK_0;
    if (code == SDL_SCANCODE_ESCAPE) e.key.keysym.sym = SDLK_ESCAPE;
    if (code == SDL_SCANCODE_BACKSPACE) e.key.keysym.sym = SDLK_BACKSPACE;
    launcher_capture_event(m, e);
}

// Runs a script in the scratch folder and answers whether it exited with 0. Python is named by its
// full path because the fixture cuts PATH down to its own folder. The path is wrapped in single
// quotes for the shell, so it must not contain one itself.
bool python(const std::string& dir, const std::string& script, const std::string& args) {
    const std::string path = dir + "/check.py";
    write_text(path, script);
    return std::system(("/usr/bin/python3 '" + path + "' " + args).c_str()) == 0;
}

// Sets up a model, a theme and a headless ImGui for one test, with the settings files in a scratch
// folder. Tests install a page as the body, run frames, and then look at the drawn text, the
// model, or the files. The launcher also keeps state in globals, which the constructor resets so
// that tests do not depend on their order.
class ControllerPagesTest : public ::testing::Test {
protected:
    ControllerPagesTest() {
        std::filesystem::create_directory(bin_);
        // With PATH reduced to this folder, a program looked up by name is found only if a test
        // has put it there.
        env_.set("PATH", bin_.c_str());
        env_.set("HOME", dir_.str().c_str());
        builtin_picker = BuiltinPickerState{};
        desktop_picker_failed = false;
        g_controller_tab = 0;
        g_auto_map_step = -1;
        g_auto_map_player = -1;
        g_launcher_gamepad_count = 0;
        // The binding table is the process's: each test starts from the defaults.
        controller_keybinds_defaults(1);
        // The defaults go back in for both players before use_profile loads the bindings, so keys
        // stored by an earlier test cannot show up in this one.
        controller_keybinds_defaults(2);
        // The launcher is given the address of a member, so the destructor has to withdraw it
        // before theme_ goes away.
        launcher_set_active_theme(&theme_);
        use_profile("gba");
        model_->player_limit = 1;
        // Source 1 goes with the keyboard bindings here; other tests use 0 for a player who is not
        // assigned and 2 for a gamepad.
        model_->settings.player_source[0] = 1;
    }
    ~ControllerPagesTest() override {
        launcher_set_active_theme(nullptr);
        builtin_picker = BuiltinPickerState{};
        g_launcher_gamepad_count = 0;
    }
    // Switches the console and loads the bindings again, because slots and labels depend on the
    // profile. Tests that need only the profile set model_->profile directly.
    void use_profile(const char* id) {
        model_->profile = console_profile_by_id(id);
        launcher_bindings_load(model_.get(), config_.c_str(), keybinds_.c_str());
    }
    // The body stays installed, so later calls to frame() draw the same page again. Three frames
    // are run first because ImGui carries sizes of windows and tables from one frame to the next,
    // and the first frame is not settled yet.
    void show(void (*draw)(LauncherModel*, const LauncherTheme&)) {
        ui_.set_body([this, draw] { draw(model_.get(), theme_); });
        ui_.frames(3);
    }
    // The id of a binding button of the generic grid.
    ImGuiID grid_button(int slot, const char* label) {
        ImGuiWindow* w = window_of("cfg_binds");
        // The id is built from window, table, slot and label in that order. The label is the key
        // now bound, so after slot 4 changes from X to S its button must be asked for as "S".
        return w != nullptr ? id_str(id_int(id_str(w->ID, "binds"), slot), label) : 0;
    }
    // Reads a key of [player1] from the file on disk, not from the model, so a test using it
    // proves that the binding was saved. A missing section or key makes the script fail, which
    // comes back as "(python failed)" and cannot be mistaken for a value.
    std::string keybind(const char* key) {
        const std::string out = dir_ / "value.txt";
        const std::string script =
            "import configparser,sys\nk=configparser.ConfigParser()\nk.read(sys.argv[1])\n"
            "open(sys.argv[3],'w').write(k['player1'][sys.argv[2]])\n";
        if (!python(dir_.str(), script, "'" + keybinds_ + "' '" + key + "' '" + out + "'")) return "(python failed)";
        return quenlo_test::read_text(out).value_or("");
    }

    EnvGuard env_;
    // The paths below are built from dir_ while the members are initialised, so dir_ has to stay
    // declared above them.
    ScratchDir dir_;
    const std::string bin_ = dir_ / "bin";
    const std::string config_ = dir_ / "config.ini";
    const std::string keybinds_ = dir_ / "keybinds.ini";
    LauncherTheme theme_ = launcher_theme_make(ThemeSet::kGba);
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    // Declared last and so destroyed first, while the model and theme that its body draws from
    // still exist.
    ImGuiDriver ui_;
};

TEST(GamepadBindingTextTest, CodesReadAsTheirButtonsAxesAndChords) {
    // Small codes are buttons counted from 1. From 100 on they come in pairs per axis, the even
    // one negative: 101 is axis 0 upwards, "leftx+", and 111 is axis 5, "righttrigger+". Above
    // 1000 the rest is a bit mask of buttons, so 1003 has bits 0 and 1 and reads "a + b", while
    // 1000 has none and reads "(unbound)". Codes 99 and 998 fit the ranges but match no known
    // button or axis, and get a general word.
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {101, "leftx+"},
        {100, "leftx-"},
        {103, "lefty+"},
        {111, "righttrigger+"},
        {1, "a"},
        {2, "b"},
        {5, "select"},
        {6, "guide"},
        {8, "l3"},
        {9, "r3"},
        {10, "l1"},
        {11, "r1"},
        {1003, "a + b"},
        {1000, "(unbound)"},
        {0, "(unbound)"},
        {-7, "(unbound)"},
        {1000 + 16, "select"},
        {99, "button"},
        {998, "axis-"},
        {1000 + (1 << 9) + (1 << 10), "l1 + r1"},
    };
    for (const auto& c : cases) {
        char out[96];
        gamepad_binding_text(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
    // Four bytes hold three characters and the terminating null, so "leftx+" must come out as
    // "lef".
    char small[4];
    gamepad_binding_text(101, small, sizeof small);
    EXPECT_STREQ(small, "lef");
    // Every button of a 32-bit chord: the text stops within its buffer.
    char all[96];
    gamepad_binding_text(1000 + 0x3FFFFFFF, all, sizeof all);
    // The first 13 characters are four names with three " + " between them. They show that a text
    // too long for the buffer keeps its beginning.
    EXPECT_EQ(std::strncmp(all, "a + b + x + y", 13), 0) << all;
    EXPECT_LE(std::strlen(all), 95u);
}

TEST_F(ControllerPagesTest, TheGameShowsOneCardWithItsSourceAndStatus) {
    show(draw_controller_panel);
    EXPECT_FALSE(ui_.shows("PLAYER 2"));
    EXPECT_TRUE(ui_.shows("connected"));
    EXPECT_NE(window_of("player0"), nullptr);
    // One player: no tab row, whatever tab was shown before.
    g_controller_tab = 5;
    ui_.frames(2);
    EXPECT_EQ(g_controller_tab, 0);

    // The status text has to follow the model: nothing but the source changes here, and the page
    // is not installed again.
    model_->settings.player_source[0] = 0;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("not assigned"));
    // "Configure" opens the controller view for this player.
    ImGuiWindow* card = window_of("player0");
    ASSERT_NE(card, nullptr);
    // The card pushes the player's number before its buttons, so the id is made of the card, 0 and
    // the label.
    ASSERT_TRUE(click_id(ui_, "player0", id_str(id_int(card->ID, 0), "Configure")));
    EXPECT_EQ(model_->view, kLauncherViewController);
    EXPECT_EQ(model_->current_player, 0);
}

TEST_F(ControllerPagesTest, TabsChooseTheCardFromTheNextFrame) {
    model_->profile = console_profile_by_id("nes");
    // Three players are enough to bring up the tab row, while only the chosen player's card is
    // drawn below it.
    model_->player_limit = 3;
    show(draw_controller_panel);
    EXPECT_TRUE(ui_.shows("PLAYER 3"));
    EXPECT_NE(window_of("player0"), nullptr);
    ImGuiWindow* host = ImGui::FindWindowByName("##launcher");
    // The hash restarts at "###", so this id rests on "###ptab1" alone. The tabs count from 0,
    // which makes ptab1 the tab of player 2.
    ASSERT_TRUE(click_id(ui_, "##launcher", id_str(host->ID, "PLAYER 2###ptab1")));
    EXPECT_EQ(g_controller_tab, 1);
    ui_.frame();
    EXPECT_NE(window_of("player1"), nullptr);
    // The count shrinks below the tab shown: back to the first player.
    model_->player_limit = 1;
    ui_.frames(2);
    EXPECT_EQ(g_controller_tab, 0);
}

// Adds SDL with virtual joysticks to the page fixture. Attaching a pad changes nothing in the
// launcher until scan() refreshes the global list that the pages read, so tests call the two in
// that order.
class VirtualPadTest : public ControllerPagesTest {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test goes on without
    // SDL.
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
    void TearDown() override {
        // The launcher lets go of its open pads first, then the virtual devices are detached, and
        // SDL is shut down last. Closing a pad after SDL_Quit would use a library that is no
        // longer running.
        launcher_gamepads_close_all();
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_Quit();
    }
    // The virtual pad has 6 axes, 21 buttons and no hats. The result is a device index, or
    // negative when SDL refuses.
    int attach() { return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0); }
    // Refills the global list, which is given room for 8 pads, and stores the number found.
    // Entries read before a scan may be overwritten by it.
    void scan() { g_launcher_gamepad_count = launcher_gamepads_scan(g_launcher_gamepads, 8, 0); }
    // Opens the card's "##src" combo; the popup's window.
    ImGuiWindow* open_source_combo() {
        ImGuiWindow* card = window_of("player0");
        if (card == nullptr || !click_id(ui_, "player0", id_str(id_int(card->ID, 0), "##src"))) return nullptr;
        // ImGui names combo popups by their depth on the popup stack, so the first one open is
        // "##Combo_00" whichever combo it belongs to.
        return ImGuiDriver::window("##Combo_00");
    }
};

TEST_F(VirtualPadTest, APluggedPadIsListedChosenAndReadsConnected) {
    model_->settings.player_source[0] = 0;
    show(draw_controller_panel);
    ImGuiWindow* popup = open_source_combo();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(ui_.shows("(no gamepad connected)"));
    ASSERT_GE(attach(), 0) << SDL_GetError();
    // The combo is still open from before, so this also checks that an open list picks up a new
    // pad.
    scan();
    ASSERT_EQ(g_launcher_gamepad_count, 1);
    ui_.frames(2);
    // The name is copied because the scan after unplugging refills the list, and the test needs
    // the old name at its end.
    const std::string name = g_launcher_gamepads[0].name;
    EXPECT_TRUE(ui_.shows(name)) << ui_.text();
    ASSERT_TRUE(click_id(ui_, "##Combo_00", id_str(id_int(popup->ID, 0), name.c_str())));
    // Choosing a pad stores three things: source 2, the pad's guid, and the instance id SDL gave
    // this connection. The guid stays the same when a pad is plugged in again, while SDL gives out
    // a new instance id.
    EXPECT_EQ(model_->settings.player_source[0], 2);
    EXPECT_STREQ(model_->settings.pad_device_name[0], g_launcher_gamepads[0].guid);
    EXPECT_EQ(model_->pad_instance_id[0], g_launcher_gamepads[0].instance_id);
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("connected"));
    EXPECT_FALSE(ui_.shows("not assigned"));

    // Unplugged: the player keeps the pad, listed as disconnected.
    SDL_JoystickDetachVirtual(0);
    scan();
    ASSERT_EQ(g_launcher_gamepad_count, 0);
    // Choosing an entry closed the popup, so it has to be opened again to see the list without the
    // pad.
    ASSERT_NE(open_source_combo(), nullptr);
    EXPECT_TRUE(ui_.shows(name + " (disconnected)")) << ui_.text();
}

TEST_F(VirtualPadTest, PadsComingAndGoingDuringACaptureLeaveTheBindingsAlone) {
    show(draw_controller_config);
    const std::string before = quenlo_test::read_text(keybinds_).value_or("");
    // Slot 4 is the A button, and X is its default key. The click starts a keyboard capture that
    // must last through the three rounds below.
    ASSERT_TRUE(click_id(ui_, "cfg_binds", grid_button(4, "X")));
    ASSERT_TRUE(model_->capture.active);
    for (int round = 0; round < 3; ++round) {
        ASSERT_GE(attach(), 0);
        scan();
        ui_.frames(2);
        SDL_Event pad{};
        pad.type = SDL_CONTROLLERBUTTONDOWN;
        // The event carries the instance id of the pad just attached, so it is not ignored merely
        // for coming from an unknown device.
        pad.cbutton.which = g_launcher_gamepads[0].instance_id;
        pad.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        launcher_capture_event(model_.get(), pad);
        SDL_JoystickDetachVirtual(0);
        scan();
        ui_.frames(2);
    }
    // A keyboard capture takes no pad input; the file is as it was.
    EXPECT_TRUE(model_->capture.active);
    EXPECT_EQ(quenlo_test::read_text(keybinds_).value_or(""), before);
    // A key still ends the capture and is stored, which shows that it was really listening all
    // along and not just flagged as active.
    key_event(model_.get(), SDL_SCANCODE_S);
    EXPECT_FALSE(model_->capture.active);
    EXPECT_EQ(keybind("a"), "S");
}

TEST_F(ControllerPagesTest, TheGameViewShowsSourceDeadzoneAndTheTenKeys) {
    show(draw_controller_config);
    for (const char* piece : {"CONTROLLER - PLAYER 1", "Input source", "Deadzone", "KEYBOARD BINDINGS - PLAYER 1",
                              "Auto Map All", "Reset to Defaults"}) {
        EXPECT_TRUE(ui_.shows(piece)) << piece;
    }
    for (const char* name : {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Start", "Select"}) {
        EXPECT_TRUE(ui_.shows(name)) << name;
    }
    // Sections the game does not have.
    for (const char* part : {"cfg_pak", "cfg_mouse", "cfg_motion", "cfg_zapper", "cfg_assist_binds"}) {
        EXPECT_EQ(window_of(part), nullptr) << part;
    }
    ImGuiTable* t = table_in("cfg_binds", "binds");
    ASSERT_NE(t, nullptr);
    // The same grid drops to one column in the narrow window tested further down, so this number
    // belongs to the width used here.
    EXPECT_EQ(t->ColumnsCount, 4);
}

TEST_F(ControllerPagesTest, AClickAndAKeyStoreTheKeyInKeybindsIniAtOnce) {
    show(draw_controller_config);
    ASSERT_EQ(keybind("a"), "X");
    // The click only starts the capture. The prompt is checked after one more frame, because the
    // button had already been drawn with its old label when the click took effect.
    ASSERT_TRUE(click_id(ui_, "cfg_binds", grid_button(4, "X")));
    ASSERT_TRUE(model_->capture.active);
    ui_.frame();
    EXPECT_TRUE(ui_.shows("[ press a key... ]"));
    EXPECT_TRUE(ui_.shows("Listening... (Esc cancels, Backspace unbinds)"));
    key_event(model_.get(), SDL_SCANCODE_S);
    // Written in the frame that took the key, before any other frame.
    EXPECT_EQ(keybind("a"), "S");
    ui_.frame();
    // Labels are indexed by player and then slot, both from 0. They are looked at after a frame,
    // whereas the file is checked right after the event.
    EXPECT_STREQ(model_->key_labels[0][4], "S");
    EXPECT_FALSE(ui_.shows("[ press a key... ]"));

    // Backspace unbinds; Escape leaves the key as it is.
    ASSERT_TRUE(click_id(ui_, "cfg_binds", grid_button(5, "Z")));
    key_event(model_.get(), SDL_SCANCODE_BACKSPACE);
    // An unbound key is written as the word None, so the entry stays in the file.
    EXPECT_EQ(keybind("b"), "None");
    ui_.frame();
    // Slot 4 now carries the label S, and its id has changed with it.
    ASSERT_TRUE(click_id(ui_, "cfg_binds", grid_button(4, "S")));
    key_event(model_.get(), SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(model_->capture.active);
    EXPECT_EQ(keybind("a"), "S");
}

TEST_F(ControllerPagesTest, AutoMapAllFillsEverySlotAndResetBringsTheDefaultsBack) {
    show(draw_controller_config);
    // The whole text is kept so that the reset at the end can be compared with it character for
    // character.
    const std::string defaults = quenlo_test::read_text(keybinds_).value_or("");
    ImGuiWindow* binds = window_of("cfg_binds");
    ASSERT_NE(binds, nullptr);
    ASSERT_TRUE(click_id(ui_, "cfg_binds", id_str(binds->ID, "Auto Map All")));
    // The click sets the sequence going, and this frame lets the page open the capture for the
    // first slot.
    ui_.frame();
    const SDL_Scancode keys[10] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5,
                                   SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9, SDL_SCANCODE_0};
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(model_->capture.active) << i;
        EXPECT_EQ(model_->capture.slot, i);
        EXPECT_TRUE(ui_.shows("Auto Map " + std::to_string(i + 1) + "/10")) << ui_.text();
        // The key closes the capture for slot i, and the next frame opens the one for slot i + 1.
        // Without a frame between two keys, the second would have no capture to go to.
        key_event(model_.get(), keys[i]);
        ui_.frame();
    }
    ui_.frame();
    EXPECT_FALSE(model_->capture.active);
    EXPECT_EQ(g_auto_map_step, -1);
    const char* rows[10] = {"up", "down", "left", "right", "a", "b", "l", "r", "start", "select"};
    // The keys were pressed in the order 1 to 9 and then 0, so slot 0 holds "1" and slot 9 holds
    // (9 + 1) % 10, which is "0".
    for (int i = 0; i < 10; ++i) EXPECT_EQ(keybind(rows[i]), std::to_string((i + 1) % 10)) << rows[i];

    ASSERT_TRUE(click_id(ui_, "cfg_binds", id_str(binds->ID, "Reset to Defaults")));
    // There is no frame between the click and this check, so the reset must write the file at
    // once, as a single binding does.
    EXPECT_EQ(quenlo_test::read_text(keybinds_).value_or(""), defaults);
    ui_.frame();
    EXPECT_STREQ(model_->key_labels[0][4], "X");
}

TEST_F(ControllerPagesTest, EscapeDuringAutoMapEndsTheWholeSequence) {
    show(draw_controller_config);
    ImGuiWindow* binds = window_of("cfg_binds");
    ASSERT_TRUE(click_id(ui_, "cfg_binds", id_str(binds->ID, "Auto Map All")));
    ui_.frame();
    // K goes to slot 0, which is Up. The sequence then waits on slot 1, and that is where Escape
    // arrives.
    key_event(model_.get(), SDL_SCANCODE_K);
    ui_.frame();
    ASSERT_EQ(model_->capture.slot, 1);
    // The event loop keeps Escape from ImGui while a capture listens.
    key_event(model_.get(), SDL_SCANCODE_ESCAPE);
    // Several frames are run because the page itself opens the next capture. If Escape ended only
    // the current one, the sequence would start listening again here.
    ui_.frames(3);
    EXPECT_FALSE(model_->capture.active);
    EXPECT_EQ(g_auto_map_step, -1);
    EXPECT_TRUE(ui_.shows("Auto Map All"));
    // Keys taken before Escape stay stored, so cancelling is not an undo. Down was being waited
    // for and keeps its default.
    EXPECT_EQ(keybind("up"), "K");
    EXPECT_EQ(keybind("down"), "Down");
}

TEST_F(ControllerPagesTest, LongLabelsAndNarrowWindowsStillDrawOneColumn) {
    for (int s = 0; s < 24; ++s) {
        // Fills the labels with 31 letters, a different letter per slot, which is far wider than
        // the 120-pixel window can show.
        std::snprintf(model_->key_labels[0][s], sizeof model_->key_labels[0][s], "%s",
                      std::string(31, static_cast<char>('a' + s % 26)).c_str());
    }
    ui_.set_body([this] {
        ImGui::BeginChild("narrow", ImVec2(120, 700), false);
        draw_binding_grids(model_.get(), theme_);
        ImGui::EndChild();
    });
    const std::string before = quenlo_test::read_text(keybinds_).value_or("");
    ui_.frames(3);
    ImGuiTable* t = table_in("narrow", "binds");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ColumnsCount, 1);
    // Drawing must not write anything: the made-up labels live in the model only and may not reach
    // the file.
    EXPECT_EQ(quenlo_test::read_text(keybinds_).value_or(""), before);
    EXPECT_FALSE(model_->capture.active);
}

TEST_F(ControllerPagesTest, TheDeadzoneSliderReachesFiftyOrAHundred) {
    const struct {
        int stored;
        int top;
    } cases[] = {{60, 100}, {50, 50}, {51, 100}, {0, 50}};
    // The slider's range depends on the stored value: up to 50 it ends at 50, above that at 100.
    // So 50 gives 50, 51 gives 100, and a value of 60 is not cut down by being shown.
    for (const auto& c : cases) {
        model_->settings.pad_deadzone[0] = c.stored;
        show(draw_controller_config);
        ImGuiWindow* src = window_of("cfg_src");
        ASSERT_NE(src, nullptr);
        ASSERT_TRUE(ui_.hover("*cfg_src", "##dz"));
        // Pressed at the slider's right end and dragged on: its top.
        ImGuiIO& io = ImGui::GetIO();
        const ImGuiID dz = ImGui::GetCurrentContext()->HoveredId;
        // Moves right pixel by pixel until the slider is no longer hovered, then steps back to the
        // last position that was. That finds the right end without knowing the layout.
        for (float x = io.MousePos.x;; x += 1) {
            io.MousePos.x = x + 1;
            ui_.frame();
            if (ImGui::GetCurrentContext()->HoveredId != dz) {
                io.MousePos.x = x;
                break;
            }
        }
        // The last frame was drawn with the pointer just outside, so one more is needed to make
        // the slider hovered again before the press.
        ui_.frame();
        io.MouseDown[0] = true;
        ui_.frame();
        // An ImGui slider held by the mouse keeps following the pointer outside its own box and
        // stops at its limit, so a large move gives the top value.
        io.MousePos.x += 2000;
        ui_.frames(2);
        io.MouseDown[0] = false;
        ui_.frame();
        EXPECT_EQ(model_->settings.pad_deadzone[0], c.top) << c.stored;
    }
}

TEST_F(ControllerPagesTest, PlayStationKeysBoundTwiceAreYellowAndARightClickClearsOne) {
    use_profile("psx");
    model_->player_limit = 2;
    ui_.set_body([this] { draw_binding_grids(model_.get(), theme_); });
    // The player counts from 1 here but from 0 in the label arrays. The next two numbers are the
    // slot and the column, with 0 for the primary key and 1 for the second. F9 thus lands in slot
    // 0 as primary and in slot 5 as second.
    launcher_store_dual_key_binding(model_.get(), 1, 0, 0, SDL_SCANCODE_F9);
    launcher_store_dual_key_binding(model_.get(), 1, 5, 1, SDL_SCANCODE_F9);
    ASSERT_STREQ(model_->key_labels[0][0], "F9");
    ASSERT_STREQ(model_->alt_key_labels[0][5], "F9");
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("KEYBOARD BINDINGS - PLAYER 1"));
    EXPECT_TRUE(ui_.shows("yellow = bound more than once"));
    ImGuiTable* t = table_in("##launcher", "psx_key_binds");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ColumnsCount, 3);
    // Taken while both F9 labels are yellow. The check at the end uses the difference, so other
    // text in the warning colour cancels out.
    const int yellow = vertices_coloured("##launcher", theme_.warn);

    // The id follows table, row 0, column 0 and the label, so the primary and second key of one
    // button stay distinct even with the same key.
    const ImGuiID up_primary = id_str(id_int(id_int(t->ID, 0), 0), "F9");
    // The other place shows in the tooltip.
    ASSERT_TRUE(click_id(ui_, "##launcher", up_primary, -1));
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Also bound to: Circle")) << ui_.text();
    // Button 1 is the right one. Only the place clicked loses its key, and the other then is no
    // longer a double binding.
    ASSERT_TRUE(click_id(ui_, "##launcher", up_primary, 1));
    EXPECT_STRNE(model_->key_labels[0][0], "F9");
    EXPECT_STREQ(model_->alt_key_labels[0][5], "F9");
    ui_.frames(2);
    // Both buttons lost their yellow "F9" (two glyphs of four vertices each).
    EXPECT_EQ(vertices_coloured("##launcher", theme_.warn), yellow - 16);
}

TEST_F(ControllerPagesTest, AMemoryCardCountsItsBlocks) {
    use_profile("psx");
    const struct {
        std::uint32_t mask;
        const char* text;
    } cases[] = {{0, "0 / 15"}, {0x7FFF, "15 / 15"}, {0x5, "2 / 15"}, {0xFFFF8001u, "1 / 15"}};
    // Only the low 15 bits stand for blocks. 0x5 has bits 0 and 2, so two are used; 0xFFFF8001 has
    // bit 0 and a run of bits from 15 up, which are ignored, so one is.
    for (const auto& c : cases) {
        model_->memcard_valid[0] = 1;
        model_->memcard_used_mask[0] = c.mask;
        ui_.set_body([this] { draw_memcard_slot(model_.get(), theme_, 0); });
        ui_.frames(2);
        EXPECT_TRUE(ui_.shows(c.text)) << c.mask << ": " << ui_.text();
        EXPECT_TRUE(ui_.shows("Memory Card 1"));
    }
    model_->settings.memcard_enabled[0] = 1;
    std::snprintf(model_->settings.memcard_path[0], sizeof model_->settings.memcard_path[0], "%s",
                  "/cards/slot one.mcd");
    ui_.frames(2);
    // The card shows the file's name without its folder, and a space in the name does not cut it
    // short.
    EXPECT_TRUE(ui_.shows("slot one.mcd"));
}

TEST_F(ControllerPagesTest, TwoCardsSitSideBySideOrStacked) {
    use_profile("psx");
    // Two cards of 300 fit next to each other from 608 pixels on, which leaves 8 for the gap. At
    // 700 they share a row, and at 400 the second goes below while both keep their width.
    for (const float width : {700.0f, 400.0f}) {
        ui_.set_body([this, width] {
            ImGui::BeginChild("host", ImVec2(width, 800), false);
            draw_saves_panel(model_.get(), theme_);
            ImGui::EndChild();
        });
        ui_.frames(3);
        ImGuiWindow* a = window_of("mcc0");
        ImGuiWindow* b = window_of("mcc1");
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_FLOAT_EQ(a->Size.x, 300);
        if (width >= 608) EXPECT_FLOAT_EQ(b->Pos.y, a->Pos.y);
        else EXPECT_GT(b->Pos.y, a->Pos.y + a->Size.y);
    }
}

TEST_F(ControllerPagesTest, FourTransferPaksIn700PixelsMakeTwoColumns) {
    use_profile("n64");
    model_->paks_offered = 1;
    model_->player_limit = 4;
    for (int i = 0; i < 4; ++i) model_->settings.pak_state[i] = 1;
    // Fixes the gap so that the widths below can be worked out: (700 - 16) / 2 is 342 for a card
    // in two columns. Four cards then make two rows.
    theme_.space_md = 16;
    EXPECT_TRUE(tpak_panel_visible(model_.get()));
    ui_.set_body([this] {
        ImGui::BeginChild("host", ImVec2(700, 800), false);
        draw_tpak_panel(model_.get(), theme_);
        ImGui::EndChild();
    });
    ui_.frames(3);
    ImGuiWindow* cards[4];
    for (int i = 0; i < 4; ++i) {
        // ImGui puts an underscore and a hash after a child's name, so the underscore here marks
        // the end of the name.
        cards[i] = window_of("pk" + std::to_string(i) + "_");
        ASSERT_NE(cards[i], nullptr) << i;
        EXPECT_FLOAT_EQ(cards[i]->Size.x, 342) << i;
    }
    EXPECT_FLOAT_EQ(cards[1]->Pos.y, cards[0]->Pos.y);
    EXPECT_FLOAT_EQ(cards[1]->Pos.x, cards[0]->Pos.x + 342 + 16);
    EXPECT_GT(cards[2]->Pos.y, cards[0]->Pos.y);
    EXPECT_FLOAT_EQ(cards[2]->Pos.x, cards[0]->Pos.x);
    for (const char* piece : {"Empty", "No cartridge", "Insert cartridge..."}) {
        EXPECT_TRUE(ui_.shows(piece)) << piece;
    }
    // Every slot off: the panel is gone.
    for (int i = 0; i < 4; ++i) model_->settings.pak_state[i] = -1;
    // State 1 brought the card up, while -1 means the slot is off. With the four slots off, the
    // panel reports itself hidden although the paks are still offered.
    EXPECT_FALSE(tpak_panel_visible(model_.get()));
}

TEST_F(ControllerPagesTest, TheDiscChecklistHasATracksRowOnlyWithNetplay) {
    use_profile("psx");
    model_->rom.selected = 1;
    LauncherDiscIdentity& d = model_->disc_identity;
    // These fields drive the texts checked below: verdict 1 reads "Disc verified", iso_ok 1 reads
    // "OK" and sbi_state 1 reads "Missing". The track count is already set, so the missing row is
    // due to netplay being off and not to a lack of data.
    std::snprintf(d.serial, sizeof d.serial, "SLUS-00001");
    d.verdict = 1;
    d.iso_ok = 1;
    d.sbi_state = 1;
    d.track_count = 3;
    ui_.set_body([this] { draw_disc_verdict(model_.get(), theme_, 380); });
    ui_.frames(2);
    for (const char* piece :
         {"Disc verified", "Serial", "SLUS-00001", "Region", "ISO header", "OK", "SBI File", "Missing"}) {
        EXPECT_TRUE(ui_.shows(piece)) << piece;
    }
    EXPECT_FALSE(ui_.shows("Tracks"));
    model_->netplay_enabled = 1;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Tracks"));
    // The identity is left filled in on purpose: without a selected disc its serial must not be
    // shown, however recent it is.
    model_->rom.selected = 0;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("No disc selected"));
    EXPECT_FALSE(ui_.shows("Tracks"));
    EXPECT_FALSE(ui_.shows("SLUS-00001"));
}

TEST_F(ControllerPagesTest, TheGamePanelCarriesTheSaveRowAndADiscsChecklist) {
    const std::string save = dir_ / "game.sav";
    // The save row depends on this flag and not on the file, which does not exist yet. That is why
    // the row appears with "no save yet".
    model_->has_battery_save = 1;
    model_->battery_save_path = save.c_str();
    ui_.set_body([this] { draw_game_panel(model_.get(), theme_, false); });
    ui_.frames(3);
    EXPECT_TRUE(ui_.shows("no save yet")) << ui_.text();
    EXPECT_TRUE(ui_.shows("Import"));
    EXPECT_FALSE(ui_.shows("Serial"));
    model_->has_battery_save = 0;
    // On a disc console the same panel shows the checklist instead, even before a disc is chosen.
    use_profile("psx");
    ui_.frames(3);
    EXPECT_FALSE(ui_.shows("no save yet"));
    EXPECT_TRUE(ui_.shows("No disc selected")) << ui_.text();
    EXPECT_TRUE(ui_.shows("SBI File"));
}

// Draws the save row on its own and answers its file dialog with a fake zenity. A test names the
// file to be picked in FAKE_PICK before it presses Import.
class SaveRowTest : public ControllerPagesTest {
protected:
    SaveRowTest() {
        quenlo_test::install_fake_dialog(bin_, "zenity");
        env_.set("FAKE_LOG", (dir_ / "dialog.log").c_str());
        // The two display variables are set to fixed states so that the choice of dialog does not
        // depend on the desktop session running the tests.
        env_.set("DISPLAY", "stand-in:0");
        env_.unset("WAYLAND_DISPLAY");
        env_.set("FAKE_EXIT", "0");
        model_->has_battery_save = 1;
        model_->battery_save_path = save_.c_str();
        ui_.set_body([this] { draw_save_row(model_.get(), theme_); });
    }
    bool press(const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
        // The row is drawn straight into the host window with no id pushed, so window and label
        // are enough to find a button.
        return click_id(ui_, "##launcher", id_str(w->ID, label));
    }
    const std::string save_ = dir_ / "game.sav";
};

TEST_F(SaveRowTest, WithoutASaveClearIsDisabledAndImportMakesOne) {
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("no save yet"));
    // The result is ignored because a disabled button need not count as hovered. What matters is
    // that neither the save nor a .bak file appears.
    press("Clear");
    EXPECT_FALSE(std::filesystem::exists(save_ + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(save_));
    const std::string chosen = dir_ / "new.srm";
    write_text(chosen, std::string(32768, '\x5A'));
    env_.set("FAKE_PICK", chosen.c_str());
    ASSERT_TRUE(press("Import"));
    ui_.frames(2);
    // Compares the contents byte for byte. The chosen file was written above, so two missing files
    // cannot pass as equal.
    EXPECT_EQ(quenlo_test::read_text(save_), quenlo_test::read_text(chosen));
    EXPECT_TRUE(ui_.shows("game.sav"));
    EXPECT_FALSE(ui_.shows("no save yet"));
}

TEST_F(SaveRowTest, ImportKeepsTheOldSaveAsBakAndClearRemovesIt) {
    const std::string old(32768, '\x11');
    write_text(save_, old);
    const std::string chosen = dir_ / "other.sav";
    write_text(chosen, std::string(32768, '\x22'));
    env_.set("FAKE_PICK", chosen.c_str());
    ui_.frames(2);
    // Import moves the content along one step: the old save (0x11) goes to .bak and the chosen
    // file (0x22) becomes the save.
    ASSERT_TRUE(press("Import"));
    ui_.frames(2);
    EXPECT_EQ(quenlo_test::read_text(save_), quenlo_test::read_text(chosen));
    EXPECT_EQ(quenlo_test::read_text(save_ + ".bak").value_or(""), old);
    EXPECT_TRUE(ui_.shows("Imported 32768 bytes"));

    ASSERT_TRUE(press("Clear"));
    ui_.frames(2);
    EXPECT_FALSE(std::filesystem::exists(save_));
    // Clear takes the same way, so .bak now holds the imported 0x22 and the older 0x11 is gone.
    // There is one backup, not a history.
    EXPECT_EQ(quenlo_test::read_text(save_ + ".bak"), quenlo_test::read_text(chosen));
    EXPECT_TRUE(ui_.shows("no save yet"));
    EXPECT_TRUE(ui_.shows("Cleared the battery save"));
}

TEST_F(SaveRowTest, ARefusedImportSaysWhyAndKeepsTheSave) {
    write_text(save_, "kept");
    const struct {
        std::string pick;
        const char* why;
    } cases[] = {
        {dir_ / "huge.sav", "larger than the largest save chip"},
        {dir_ / "empty.sav", "it is empty"},
    };
    // 200 * 1024 is 204800 bytes, which is over the limit, while the 32768 bytes used in the other
    // tests are accepted. An empty file is refused at the other end of the range.
    write_text(dir_ / "huge.sav", std::string(200 * 1024, 'h'));
    write_text(dir_ / "empty.sav", "");
    for (const auto& c : cases) {
        env_.set("FAKE_PICK", c.pick.c_str());
        ui_.frames(2);
        ASSERT_TRUE(press("Import")) << c.pick;
        ui_.frames(2);
        EXPECT_TRUE(ui_.shows("Import refused")) << c.pick << ": " << ui_.text();
        EXPECT_TRUE(ui_.shows(c.why)) << c.pick << ": " << ui_.text();
        // The save must survive a refusal, so the file has to be checked before the old one is
        // touched.
        EXPECT_EQ(quenlo_test::read_text(save_).value_or(""), "kept");
        EXPECT_GT(vertices_coloured("##launcher", theme_.warn), 0);
    }
}

TEST_F(SaveRowTest, ASaveThatComesAndGoesShowsInTheNextFrame) {
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("no save yet"));
    write_text(save_, "x");
    // A single frame has to be enough, which means that the row looks at the disk as it draws and
    // does not keep an earlier answer.
    ui_.frame();
    EXPECT_TRUE(ui_.shows("game.sav"));
    write_text(save_, std::string(65536, 'y'));
    ui_.frame();
    EXPECT_TRUE(ui_.shows("game.sav"));
    std::filesystem::remove(save_);
    ui_.frame();
    EXPECT_TRUE(ui_.shows("no save yet"));
    // A folder in its place is no save either.
    std::filesystem::create_directory(save_);
    ui_.frame();
    EXPECT_TRUE(ui_.shows("no save yet"));
    press("Clear");
    // Clear must leave the folder where it is. Moving it to .bak would take away whatever the user
    // keeps in it.
    EXPECT_TRUE(std::filesystem::is_directory(save_));
    EXPECT_FALSE(std::filesystem::exists(save_ + ".bak"));
}

TEST_F(ControllerPagesTest, AShortenedSaveNameEndsOnAWholeCharacter) {
    ui_.set_body([] {});
    ui_.frame();
    // Measuring text needs ImGui's current font, which is set up within a frame. The frame is
    // opened by hand here and closed by EndFrame at the end.
    ImGui::NewFrame();
    const std::string name = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.sav";  // é x 8
    const float full = ImGui::CalcTextSize(name.c_str()).x;
    // Half-pixel steps from 1 to just past the full width try the cuts between characters, as well
    // as the point where the name first fits.
    for (float width = 1; width < full + 10; width += 0.5f) {
        char out[64];
        shorten_save_name(name.c_str(), width, out, sizeof out);
        const std::string got = out;
        // Valid UTF-8 throughout: Python decodes it.
        for (std::size_t i = 0; i < got.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(got[i]);
            // A byte of the form 110xxxxx begins a two-byte character and needs a 10xxxxxx byte
            // after it. Cutting an é in half would leave 0xC3 followed by 0xE2, the first byte of
            // the ellipsis, and fail here.
            if ((c & 0xE0) == 0xC0) {
                ASSERT_LT(i + 1, got.size()) << width;
                ASSERT_EQ(static_cast<unsigned char>(got[i + 1]) & 0xC0, 0x80) << width;
            }
        }
        if (width >= full) {
            EXPECT_EQ(got, name);
        } else {
            // The ellipsis takes three bytes in UTF-8, hence the last three of the result.
            EXPECT_EQ(got.substr(got.size() - 3), "\xE2\x80\xA6") << width;
        }
        // The ellipsis alone is exempt, since at very small widths even that is too wide and
        // nothing shorter is left to show.
        if (got != name && got != "\xE2\x80\xA6") {
            EXPECT_LE(ImGui::CalcTextSize(out).x, width);
        }
    }
    ImGui::EndFrame();
}

// The rectangle the picture with this texture id takes in the window's
// draw list; empty when the window drew no such picture.
ImRect picture_rect(const std::string& part, unsigned texture) {
    // Starts inside out, so the first point added sets both corners. If no point is added, Min
    // stays above Max and the last line turns that into an empty rectangle.
    ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    ImGuiWindow* w = window_of(part);
    if (w == nullptr) return ImRect();
    const ImDrawList* dl = w->DrawList;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
        if (cmd.TextureId != reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture))) continue;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            // Indices count from the command's own vertex offset, so both offsets are needed to
            // reach the right vertex once a draw list has several commands.
            const ImDrawVert& v = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]];
            r.Add(v.pos);
        }
    }
    return r.Min.x <= r.Max.x ? r : ImRect();
}

// Pictures given to the pages for one test, as if the window had loaded them.
struct PicturesGiven {
    PicturesGiven(std::initializer_list<std::pair<LauncherPicture, LauncherTexture>> list) {
        for (const auto& [which, texture] : list) launcher_picture_set(which, texture);
    }
    // Frees the pictures when the test leaves its scope, including after a failed ASSERT, so they
    // do not show up in the next test.
    ~PicturesGiven() { launcher_pictures_free(); }
};

TEST_F(ControllerPagesTest, TheCardShowsTheProfilesPadPictureFittedAndCentred) {
    constexpr unsigned kMain = 501, kAnalog = 502, kDigital = 503;
    // The sizes are fitted into 120 x 78 with their shape kept. 240 x 78 is halved to 120 x 39, 60
    // x 78 fits as it is, and 100 x 100 shrinks by 0.78 to 78 x 78.
    const PicturesGiven given{{LauncherPicture::kPad, {kMain, 240, 78}},
                              {LauncherPicture::kPadAnalog, {kAnalog, 60, 78}},
                              {LauncherPicture::kPadDigital, {kDigital, 100, 100}}};
    const struct {
        const char* profile;
        std::int32_t source;
        std::int32_t pad_type;
        unsigned shown;
        float width, height;  // fitted into 120 x 78
    } cases[] = {
        {"gba", 1, 0, kMain, 120, 39},     {"gba", 2, 2, kMain, 120, 39},   {"psx", 1, 1, kDigital, 78, 78},
        {"psx", 2, 1, kAnalog, 60, 78},    {"psx", 2, 2, kDigital, 78, 78}, {"psx", 0, 0, kAnalog, 60, 78},
        {"genesis", 1, 1, kMain, 120, 39},
    };
    for (const auto& c : cases) {
        use_profile(c.profile);
        model_->settings.player_source[0] = c.source;
        model_->settings.pad_type[0] = c.pad_type;
        show(draw_controller_panel);
        const std::string label =
            std::string(c.profile) + " source " + std::to_string(c.source) + " type " + std::to_string(c.pad_type);
        // The other two must not be drawn at all. An absent picture has width 0.
        for (const unsigned other : {kMain, kAnalog, kDigital}) {
            if (other != c.shown) {
                EXPECT_EQ(picture_rect("player0", other).GetWidth(), 0) << label;
            }
        }
        const ImRect r = picture_rect("player0", c.shown);
        EXPECT_FLOAT_EQ(r.GetWidth(), c.width) << label;
        EXPECT_FLOAT_EQ(r.GetHeight(), c.height) << label;
        ImGuiWindow* card = window_of("player0");
        ASSERT_NE(card, nullptr);
        const float content = card->ContentRegionRect.GetWidth();
        // The space left over is split evenly, so the left margin is half of it. One pixel is
        // allowed for rounding.
        EXPECT_NEAR(r.Min.x - card->ContentRegionRect.Min.x, (content - c.width) / 2, 1) << label;
    }
}

TEST_F(ControllerPagesTest, TheMemoryCardPictureSetsTheTextColumn) {
    use_profile("psx");
    ui_.set_body([this] { draw_memcard_slot(model_.get(), theme_, 0); });
    const struct {
        bool picture;
        float width;  // of the picture, 108 high
    } cases[] = {{true, 54}, {false, 97.46f}};
    for (const auto& c : cases) {
        // The pictures are freed before each case, so the second one really runs without the
        // picture of the first.
        launcher_pictures_free();
        if (c.picture) launcher_picture_set(LauncherPicture::kMemcard, {601, 50, 100});
        ui_.frames(2);
        const ImRect r = picture_rect("##launcher", 601);
        EXPECT_FLOAT_EQ(r.GetWidth(), c.picture ? 54 : 0);
        EXPECT_FLOAT_EQ(r.GetHeight(), c.picture ? 108 : 0);
        // The checkbox's box starts 14 px right of the picture.
        ImGuiWindow* w = window_of("##launcher");
        const ImGuiID check = id_str(id_int(w->ID, 0), "Enabled");
        ImGuiContext& g = *ImGui::GetCurrentContext();
        bool found = false;
        for (float y = w->InnerClipRect.Min.y + 2; y < w->InnerClipRect.Min.y + 40 && !found; y += 2) {
            // Goes right one pixel at a time, so the first position that hovers the checkbox is
            // its left edge to within a pixel. The tolerance below allows for that step.
            for (float x = w->InnerClipRect.Min.x; x < w->InnerClipRect.Min.x + 200 && !found; x += 1) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                ui_.frame();
                if (g.HoveredId != check) continue;
                found = true;
                EXPECT_NEAR(x - w->ContentRegionRect.Min.x, c.width + 14, 1.01f) << c.picture;
            }
        }
        EXPECT_TRUE(found) << c.picture;
    }
    launcher_pictures_free();
}

TEST_F(ControllerPagesTest, ATransferPakShowsItsPictureAndTheCartridgeColour) {
    use_profile("n64");
    model_->paks_offered = 1;
    model_->player_limit = 1;
    model_->settings.pak_state[0] = 1;
    const PicturesGiven given{
        {LauncherPicture::kTpakEmpty, {700, 44, 112}}, {LauncherPicture::kCartEmpty, {710, 28, 28}},
        {LauncherPicture::kCartRed, {711, 28, 28}},    {LauncherPicture::kCartBlue, {712, 28, 28}},
        {LauncherPicture::kCartYellow, {713, 28, 28}}, {LauncherPicture::kCartGreen, {714, 56, 28}}};
    const struct {
        bool present, known;
        std::int32_t colour;
        unsigned icon;
        float icon_width;
    } cases[] = {
        {false, false, 0, 710, 28}, {true, false, 3, 710, 28}, {true, true, 0, 710, 28},
        {true, true, 1, 711, 28},   {true, true, 2, 712, 28},  {true, true, 3, 713, 28},
        {true, true, 4, 714, 28},   {true, true, 5, 710, 28},  {true, true, -1, 710, 28},
    };
    ui_.set_body([this] { draw_pak_card(model_.get(), theme_, 0, 420); });
    for (const auto& c : cases) {
        std::snprintf(model_->settings.pak_cart_path[0], sizeof model_->settings.pak_cart_path[0], "%s",
                      c.present ? "/carts/red.gbc" : "");
        model_->pak_info_valid[0] = c.known ? 1 : 0;
        model_->pak_info[0].colour = c.colour;
        ui_.frames(2);
        const std::string label =
            std::to_string(c.present) + std::to_string(c.known) + " colour " + std::to_string(c.colour);
        const ImRect pak = picture_rect("pak0", 700);
        EXPECT_FLOAT_EQ(pak.GetWidth(), 44) << label;
        EXPECT_FLOAT_EQ(pak.GetHeight(), 112) << label;
        const ImRect icon = picture_rect("pak0", c.icon);
        EXPECT_FLOAT_EQ(icon.GetWidth(), c.icon_width) << label;
        // The icon sits 12 px right of the pak's 88 px column, at its top.
        EXPECT_FLOAT_EQ(icon.Min.x - pak.Min.x, 100) << label;
        EXPECT_FLOAT_EQ(icon.Min.y, pak.Min.y) << label;
        for (unsigned other = 710; other <= 714; ++other) {
            if (other != c.icon) {
                EXPECT_EQ(picture_rect("pak0", other).GetWidth(), 0) << label << " " << other;
            }
        }
    }
}

TEST_F(ControllerPagesTest, ATransferPakCardNamesTheCartridgeAndItsSave) {
    use_profile("n64");
    model_->paks_offered = 1;
    model_->player_limit = 1;
    model_->settings.pak_state[0] = 1;
    // What is known about a cartridge and the two lines its card must show. `present` decides
    // whether a path is set, and `known` whether the details read from it count.
    struct Case {
        bool present, known;
        const char* title;
        const char* save_label;
        const char* save_id;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {false, false, "", "", "", "Empty", "No cartridge"},
        {false, true, "RED", "SRAM", "AAUE", "Empty", "No cartridge"},
        {true, false, "RED", "SRAM", "AAUE", "red.gbc", "No save data"},
        {true, true, "POCKET RED", "Battery RAM 32 KiB", "AAUE", "POCKET RED",
         "Battery RAM 32 KiB  \xC2\xB7  ID AAUE"},
        {true, true, "POCKET RED", "SRAM", "", "POCKET RED", "SRAM"},
        {true, true, "", "", "AAUE", "red.gbc", "No save data"},
    };
    ui_.set_body([this] { draw_pak_card(model_.get(), theme_, 0, 420); });
    for (const Case& c : cases) {
        std::snprintf(model_->settings.pak_cart_path[0], sizeof model_->settings.pak_cart_path[0], "%s",
                      c.present ? "/carts/red.gbc" : "");
        model_->pak_info_valid[0] = c.known ? 1 : 0;
        LauncherPakInfo& info = model_->pak_info[0];
        // Cleared for each case, so no text from the one before can make a check pass.
        info = LauncherPakInfo{};
        std::snprintf(info.title, sizeof info.title, "%s", c.title);
        std::snprintf(info.save_label, sizeof info.save_label, "%s", c.save_label);
        std::snprintf(info.save_id, sizeof info.save_id, "%s", c.save_id);
        ui_.frames(2);
        const std::string text = ui_.text();
        // The texts are searched for as two lines in a row, which checks their order and that
        // nothing is drawn between them.
        const std::string lines = std::string(c.first) + "\n" + c.second + "\n";
        EXPECT_NE(text.find(lines), std::string::npos) << c.first << " / " << c.second << " in " << text;
    }
}

// Gives the pages a fake mod table on a console with two players. The camera section depends on
// the features in that table, so a test adds them before it draws.
class CameraSectionTest : public ControllerPagesTest {
protected:
    CameraSectionTest() {
        use_profile("nes");
        model_->player_limit = 2;
        model_->mod_ops = &mods_.ops;
    }
    void add_feature(const char* id, bool enabled, bool camera) {
        mod_pages_test::FakeFeature f;
        mod_pages_test::put(f.record.id, id);
        mod_pages_test::put(f.record.package_id, "voxel");
        mod_pages_test::put(f.record.name, id);
        f.record.enabled = enabled ? 1 : 0;
        f.record.camera = camera ? 1 : 0;
        mods_.features.push_back(f);
    }
    std::string camera_key(const char* key) {
        const std::string out = dir_ / "camera.txt";
        const std::string script =
            "import configparser,sys\nk=configparser.ConfigParser(inline_comment_prefixes=('#',))\n"
            "k.read(sys.argv[1])\nopen(sys.argv[3],'w').write(k['camera'][sys.argv[2]])\n";
        if (!python(dir_.str(), script, "'" + keybinds_ + "' '" + key + "' '" + out + "'")) return "(python failed)";
        return quenlo_test::read_text(out).value_or("");
    }
    mod_pages_test::FakeMods mods_;
};

TEST_F(CameraSectionTest, OnlyAnEnabledCameraFeatureShowsTheSectionAndOnlyForPlayerOne) {
    const struct {
        const char* what;
        bool table;
        std::vector<std::pair<bool, bool>> features;  // enabled, camera
        int player;
        bool shown;
    } cases[] = {
        {"no mod table", false, {{true, true}}, 0, false},
        {"no features", true, {}, 0, false},
        {"enabled, no camera", true, {{true, false}}, 0, false},
        {"camera, disabled", true, {{false, true}}, 0, false},
        {"second feature", true, {{true, false}, {true, true}}, 0, true},
        {"player 2", true, {{true, true}}, 1, false},
    };
    for (const auto& c : cases) {
        mods_.features.clear();
        for (const auto& [enabled, camera] : c.features) add_feature("f", enabled, camera);
        // The features stay filled in when the table is withheld, so the first case tests the null
        // table and not an empty list.
        model_->mod_ops = c.table ? &mods_.ops : nullptr;
        model_->current_player = c.player;
        show(draw_controller_config);
        EXPECT_EQ(window_of("cfg_camera") != nullptr, c.shown) << c.what;
        EXPECT_EQ(ui_.shows("Active while the enabled Voxel mod is running."), c.shown) << c.what;
        // The binding grid always follows.
        EXPECT_NE(window_of("cfg_binds"), nullptr) << c.what;
    }
}

TEST_F(CameraSectionTest, AClickedActionTakesTheNextKeyAndResetRestoresTheNumpad) {
    add_feature("voxel3d", true, true);
    model_->current_player = 0;
    show(draw_controller_config);
    ImGuiTable* t = table_in("cfg_camera", "camera_binds");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ColumnsCount, 3);
    for (const char* piece : {"Action", "Keyboard", "Gamepad default", "Look up", "Right stick up", "Toggle Voxel 3D",
                              "Keypad 8", "Reset Camera Bindings"}) {
        EXPECT_TRUE(ui_.shows(piece)) << piece;
    }
    EXPECT_FALSE(ui_.shows("Listening..."));
    // The id is made of the table, row 0 and the present key name, as in the psx table but with no
    // column pushed.
    ASSERT_TRUE(click_id(ui_, "cfg_camera", id_str(id_int(t->ID, 0), "Keypad 8")));
    EXPECT_TRUE(model_->capture.camera);
    // Camera actions have their own slot numbers and their own flag in the capture, so slot 0
    // means "Look up" here and not the first button of the pad.
    EXPECT_EQ(model_->capture.camera_slot, 0);
    ui_.frame();
    EXPECT_TRUE(ui_.shows("[ press a key... ]"));
    EXPECT_TRUE(ui_.shows("Listening... (Esc cancels, Backspace unbinds)"));
    key_event(model_.get(), SDL_SCANCODE_U);
    EXPECT_FALSE(model_->capture.camera);
    // The key goes into the [camera] section as soon as the event arrives, before another frame is
    // drawn.
    EXPECT_EQ(camera_key("look_up"), "U");
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Look up"));
    EXPECT_STREQ(model_->camera_key_labels[0], "U");
    EXPECT_FALSE(ui_.shows("[ press a key... ]"));

    ImGuiWindow* w = window_of("cfg_camera");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(click_id(ui_, "cfg_camera", id_str(w->ID, "Reset Camera Bindings")));
    // The label is back without a further frame, so the reset updates the model and the file
    // within the click.
    EXPECT_STREQ(model_->camera_key_labels[0], "Keypad 8");
    EXPECT_NE(camera_key("look_up"), "U");
}

// The glyphs the window drew in this colour (section headers go straight to
// the draw list), read back from their atlas corners; spaces leave no glyph.
std::string glyphs_coloured(const std::string& part, const ThemeColor& c) {
    ImGuiWindow* w = window_of(part);
    if (w == nullptr) return "(no window)";
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
    // Only the first font of the atlas is searched. Text drawn in another font would have other
    // corners and be left out.
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::string out;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        if (v.col != want) continue;
        for (const ImFontGlyph& g : font->Glyphs) {
            // A glyph is drawn as four vertices, and only the first has both U0 and V0, so a
            // letter is added once. Drawing order gives the reading order, and codes from 128 up
            // are skipped because they do not fit a char.
            if (g.Visible && g.U0 == v.uv.x && g.V0 == v.uv.y && g.Codepoint < 128) {
                out += static_cast<char>(g.Codepoint);
                break;
            }
        }
    }
    return out;
}

TEST_F(ControllerPagesTest, TheNetplayHeaderTakesTheMatchSeatElseTheMemberWithOurName) {
    lobby_test::FakeLobby lobby;
    LauncherNetplayOps ops = lobby_test::full_table(&lobby);
    model_->netplay_ops = &ops;
    model_->netplay_enabled = 1;
    // Seats and slots count from 0 and the header from 1. A pending match with seat 3 gives player
    // 4. Without one, our name is looked up: slot 2 gives player 3, and a member without a slot
    // counts by place in the list, so the second is player 2. An empty name matches nobody, and a
    // negative seat falls back to the name, where slot 5 gives player 6.
    const struct {
        const char* what;
        std::uint32_t pending;
        std::int32_t seat;
        std::vector<NetplayMember> members;
        const char* name;
        const char* header;  // as drawn, without its spaces
    } cases[] = {
        {"pending match", 1, 3, {lobby_test::member(1, "Ann")}, "Ann", "PLAYER4/NETPLAY"},
        {"member by name", 0, 3, {lobby_test::member(0, "Bo"), lobby_test::member(2, "Ann")}, "Ann", "PLAYER3/NETPLAY"},
        {"member without a slot",
         0,
         0,
         {lobby_test::member(0, "Bo"), lobby_test::member(-1, "Ann")},
         "Ann",
         "PLAYER2/NETPLAY"},
        {"nobody of our name", 0, 0, {lobby_test::member(2, "Bo")}, "Ann", "PLAYER1/NETPLAY"},
        {"no name", 0, 0, {lobby_test::member(2, "")}, "", "PLAYER1/NETPLAY"},
        {"negative match seat", 1, -1, {lobby_test::member(5, "Ann")}, "Ann", "PLAYER6/NETPLAY"},
    };
    for (const auto& c : cases) {
        // The launch record is reset for each case, so only the two fields set below differ
        // between them.
        lobby.launch = NetplayLaunch{};
        lobby.launch.pending = c.pending;
        lobby.launch.seat = c.seat;
        lobby.members = c.members;
        std::snprintf(model_->settings.player_name, sizeof model_->settings.player_name, "%s", c.name);
        show(draw_controller_panel);
        EXPECT_EQ(glyphs_coloured("player0", theme_.highlight), c.header) << c.what;
    }
    // ops and lobby are locals of this test, while the model lives on into the fixture's teardown,
    // so the pointer is taken back first.
    model_->netplay_ops = nullptr;
}

}  // namespace
}  // namespace corvantel
