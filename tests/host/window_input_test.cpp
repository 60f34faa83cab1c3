// The host window's input side on SDL's dummy video driver: hotkey texts,
// controller codes and hot-plug through SDL's virtual joystick, key events
// turned into hotkey requests, and the key map files.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/window/host_window_detail.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::HostInput;
using corvantel::HostWindow;
using corvantel::Hotkey;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Checks the text parser and `unpack_hotkey` together, so the packed layout and its reader cannot
// drift apart. Text that names no key gives 0 for the whole value, modifiers included.
TEST(HotkeyTextTest, PrefixesAndKeyNames) {
    struct Case {
        const char* text;
        SDL_Keycode key;
        std::uint16_t modifiers;
    };
    // Each modifier stands for both its left and right key: Shift adds 0x0003, Ctrl 0x00C0 and Alt
    // 0x0300, so Shift+Ctrl gives 0x00C3. Prefixes are combined as bits, so their order does not
    // matter and a repeated Ctrl changes nothing.
    const Case cases[] = {
        {"Alt+Return", SDLK_RETURN, 0x0300},
        {"Shift+Ctrl+P", SDLK_p, 0x00C3},
        {"Ctrl+Shift+Alt+F5", SDLK_F5, 0x03C3},
        {"Ctrl+Ctrl+A", SDLK_a, 0x00C0},
        {"F", SDLK_f, 0},
        {"Tab", SDLK_TAB, 0},
        {"Left Shift", SDLK_LSHIFT, 0},
        {"ctrl+P", 0, 0},  // prefixes are case-sensitive: the whole text is no key name
        {"Alt+", 0, 0},    // no key: the modifiers go too
        {"Shift+NoSuchKey", 0, 0},
        {"None", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // One 64-bit value: the keycode low, the modifier mask high.
        const std::uint64_t value = corvantel::parse_hotkey(c.text, corvantel::sdl_keycode_of_name);
        // `SDL_Keycode` is signed, so it is cast to compare as the same 32 bits that sit in the
        // low half.
        EXPECT_EQ(value & 0xFFFFFFFFu, static_cast<std::uint32_t>(c.key)) << c.text;
        EXPECT_EQ(value >> 32, c.modifiers) << c.text;
        const Hotkey hotkey = corvantel::unpack_hotkey(value);
        EXPECT_EQ(hotkey.keycode, c.key) << c.text;
        EXPECT_EQ(hotkey.modifiers, c.modifiers) << c.text;
    }
    // A null text is accepted and gives the same 0 as text without a key.
    EXPECT_EQ(corvantel::parse_hotkey(nullptr, corvantel::sdl_keycode_of_name), 0u);
}

// A window on the dummy video driver; the whole fixture needs SDL's video.
class HostWindowInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing has the input focus on the dummy driver; SDL would drop the controller's presses.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Without a window there is nothing to test, so the test is skipped instead of failed.
        // GoogleTest still calls `TearDown` after that, which works because shutting down a window
        // that was not created does nothing.
        if (!window.create(1, 240, 160, "input test", nullptr, false, false, false, false))
            GTEST_SKIP() << "no window on this video driver: " << SDL_GetError();
        // Creating the window queues events of its own. Pumping first brings them into the queue
        // so that the flush removes them, and the tests then start with an empty queue.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { window.shutdown(); }

    // Queues a key press as an event only. `SDL_PushEvent` does not change SDL's keyboard state,
    // so this exercises hotkeys and not the keys held down for the game.
    static void push_key(SDL_Keycode key, Uint16 mod, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }

    HostWindow window;
};

TEST_F(HostWindowInputTest, KeyEventsBecomeSlotAndHotkeyRequests) {
    struct Case {
        const char* name;
        SDL_Keycode key;
        Uint16 mod;
        bool repeat;
        std::int32_t save_slot, load_slot;
        // A pointer to member lets one table row name the single field that should be set; null
        // means that none of them may be.
        std::uint8_t HostInput::*flag;  // the one hotkey flag expected, or none
        bool quit;
    };
    // Either Shift key turns a load into a save, and Num Lock or Caps Lock has no influence. An
    // extra Ctrl does matter: Ctrl+Shift+P must not act as Shift+P. Slots end at F9, and 0 means
    // no slot was asked for.
    const Case cases[] = {
        {"Shift+F3 saves", SDLK_F3, KMOD_LSHIFT, false, 3, 0, nullptr, false},
        {"right Shift+F9 saves", SDLK_F9, KMOD_RSHIFT, false, 9, 0, nullptr, false},
        {"F3 loads", SDLK_F3, KMOD_NONE, false, 0, 3, nullptr, false},
        {"F1 with Num Lock loads", SDLK_F1, KMOD_NUM, false, 0, 1, nullptr, false},
        {"F10 is no slot", SDLK_F10, KMOD_NONE, false, 0, 0, nullptr, false},
        {"a repeat does nothing", SDLK_F2, KMOD_NONE, true, 0, 0, nullptr, false},
        {"Shift+P pauses", SDLK_p, KMOD_LSHIFT, false, 0, 0, &HostInput::toggle_pause, false},
        {"Ctrl+Shift+P is not Shift+P", SDLK_p, KMOD_LSHIFT | KMOD_RCTRL, false, 0, 0, nullptr, false},
        {"P alone is no hotkey", SDLK_p, KMOD_NONE, false, 0, 0, nullptr, false},
        {"right Alt+Return", SDLK_RETURN, KMOD_RALT, false, 0, 0, &HostInput::toggle_fullscreen, false},
        {"Return alone", SDLK_RETURN, KMOD_NONE, false, 0, 0, nullptr, false},
        {"F shows the frame rate", SDLK_f, KMOD_CAPS, false, 0, 0, &HostInput::toggle_fps, false},
        {"Escape quits", SDLK_ESCAPE, KMOD_NONE, false, 0, 0, nullptr, true},
    };
    std::uint8_t HostInput::*const all_flags[] = {
        &HostInput::toggle_fullscreen, &HostInput::toggle_pause, &HostInput::window_bigger, &HostInput::window_smaller,
        &HostInput::volume_up,         &HostInput::volume_down,  &HostInput::toggle_fps,    &HostInput::solar_brighter,
        &HostInput::solar_dimmer,      &HostInput::solar_live,
    };
    // All rows share one window, so a request that outlived its own poll would show up as a
    // failure in a later row.
    for (const Case& c : cases) {
        push_key(c.key, c.mod, c.repeat);
        const HostInput in = window.poll_input();
        EXPECT_EQ(in.save_slot, c.save_slot) << c.name;
        EXPECT_EQ(in.load_slot, c.load_slot) << c.name;
        EXPECT_EQ(in.quit != 0, c.quit) << c.name;
        // Checks the whole list for every row, so a key that sets its own flag and a second one is
        // caught too.
        for (const auto flag : all_flags) EXPECT_EQ(in.*flag != 0, flag == c.flag) << c.name;
    }
}

// Without a window the poll asks to quit, which lets a main loop end instead of spinning. Key bits
// are 0 when pressed, so 0x3FF means that none of the ten is down. The getters answer with their
// defaults although there is no `impl`.
TEST_F(HostWindowInputTest, NotCreatedPollsQuitWithNothingPressed) {
    HostWindow idle;
    const HostInput in = idle.poll_input();
    EXPECT_EQ(in.quit, 1);
    EXPECT_EQ(in.keys, 0x3FF);
    EXPECT_EQ(idle.volume(), 100);
    EXPECT_EQ(idle.fast_forward_multiplier(), 4);
    EXPECT_TRUE(idle.assist_tools_enabled());
}

TEST_F(HostWindowInputTest, KeyFilesSetTheMapHotkeysAndAssistSettings) {
    ScratchDir dir;
    // Covers both spellings of a key name, an unknown name, an empty value and a trailing comment.
    // The unknown and empty ones store 0, which unbinds the button, while a button that is not
    // listed keeps its default.
    write_text(dir / "keybinds.ini",
               "[player1]\na = Left Shift\nb = lshift\nselect = NoSuchKey\nstart =\nup = W # comment\n");
    write_text(dir / "config.ini",
               "[KeyMap]\nPause = Shift+Ctrl+P\nFullscreen = None\nVolumeUp = ctrl+P\nSolarLive = Alt+F6\n"
               "[Launcher]\nassist_tools = 0\nassist_fast_forward_multiplier = 50\nassist_rewind_key = x\n"
               "assist_fast_pad = 3\n");
    window.load_key_config(dir.str().c_str(), true, 4);
    const HostWindow::Impl& m = *window.impl;
    EXPECT_EQ(m.input.key_map[0], SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(m.input.key_map[1], 225);
    EXPECT_EQ(m.input.key_map[2], 0);
    EXPECT_EQ(m.input.key_map[3], 0);
    EXPECT_EQ(m.input.key_map[4], SDL_SCANCODE_RIGHT);  // untouched default
    EXPECT_EQ(m.input.key_map[6], SDL_SCANCODE_W);
    EXPECT_EQ(m.input.hotkeys[corvantel::kHotkeyPause].keycode, SDLK_p);
    EXPECT_EQ(m.input.hotkeys[corvantel::kHotkeyPause].modifiers, 0x00C3);
    EXPECT_EQ(m.input.hotkeys[corvantel::kHotkeyFullscreen].keycode, 0);
    // Text that cannot be parsed leaves the action without a key, just as "None" does for
    // fullscreen.
    EXPECT_EQ(m.input.hotkeys[corvantel::kHotkeyVolumeUp].keycode, 0);
    EXPECT_EQ(m.input.hotkeys[corvantel::kHotkeySolarLive].keycode, SDLK_F6);
    EXPECT_EQ(m.input.hotkeys[corvantel::kHotkeyTurbo].keycode, SDLK_TAB);  // default kept
    EXPECT_FALSE(window.assist_tools_enabled());
    // The file asks for 50, which is lowered to the upper limit of 10.
    EXPECT_EQ(window.fast_forward_multiplier(), 10);
    // Unreadable text is stored as 0 and does not fall back to the default of 30, unlike a setting
    // missing from the file, such as the fast key below.
    EXPECT_EQ(m.input.assist_rewind_key, 0);  // not a number
    EXPECT_EQ(m.input.assist_fast_key, 31);
    EXPECT_EQ(m.input.assist_fast_pad, 3);

    // A low multiplier is raised to 2; files full of junk leave every default.
    ScratchDir junk;
    std::string bytes;
    // The product wraps as an unsigned number, so the bytes look random but are the same on every
    // run and a failure can be repeated.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 2654435761u) >> 13));
    write_text(junk / "keybinds.ini", bytes);
    // The valid section comes after the junk and starts on a new line. Reading the multiplier as 2
    // therefore also shows that the parser got through all 70000 bytes.
    write_text(junk / "config.ini", bytes + "\n[Launcher]\nassist_fast_forward_multiplier = 1\n");
    HostWindow other;
    ASSERT_TRUE(other.create(1, 240, 160, nullptr, nullptr, false, false, false, false));
    other.load_key_config(junk.str().c_str(), true, 4);
    EXPECT_EQ(other.fast_forward_multiplier(), 2);
    EXPECT_EQ(other.impl->input.key_map[0], SDL_SCANCODE_X);
    EXPECT_EQ(other.impl->input.hotkeys[corvantel::kHotkeyFullscreen].keycode, SDLK_RETURN);
    other.shutdown();
}

// Out-of-range settings are moved to the nearest limit, not refused: volume to 0..100 and window
// scale to 1..8. The second half checks what a save does to a file that also holds another
// program's section.
TEST_F(HostWindowInputTest, SettingsClampAndTheFileKeepsTheLauncherLines) {
    window.set_volume(150);
    EXPECT_EQ(window.volume(), 100);
    window.set_volume(-5);
    EXPECT_EQ(window.volume(), 0);
    const std::int32_t scale = window.window_scale();
    // Ten steps up pass the limit from any starting scale, and the -100 below passes the other end
    // in a single call.
    for (int i = 0; i < 10; ++i) window.change_window_scale(+1);
    EXPECT_EQ(window.window_scale(), 8);
    window.change_window_scale(-100);
    EXPECT_EQ(window.window_scale(), 1);
    (void)scale;

    ScratchDir dir;
    const std::string launcher = "[Launcher]\nlast_rom = a.gba\n[touch]\npad_visible = 1\ntoggle_x = 1.5\n";
    write_text(dir / "config.ini", launcher);
    // Has to come first: it reads the touch settings and tells the window which directory later
    // saves go to.
    window.load_host_config(dir.str().c_str());
    EXPECT_FALSE(window.touch_pad_visible());  // no touch controls
    // The file's 1.5 is cut to 1, and the save below writes the corrected value back.
    EXPECT_FLOAT_EQ(window.impl->pad.toggle_x, 1.0f);
    // Changing the setting saves the file at once, with no separate save call.
    window.set_enhanced_audio(true);
    bool on = false;
    EXPECT_TRUE(window.enhanced_audio(&on));
    EXPECT_TRUE(on);
    // The launcher's section survives word for word, while the lower-case [touch] section is
    // replaced by [Touch] instead of being kept beside it. `toggle_y` is written although the file
    // never had it.
    EXPECT_EQ(quenlo_test::read_text(dir / "config.ini"),
              "[Launcher]\nlast_rom = a.gba\n\n[Touch]\npad_visible = 0\ntoggle_x = 1\ntoggle_y = 0\n\n[Audio]\n"
              "enhanced = 1\n");
}

// SDL's virtual joystick stands in for a controller plugged into the machine.
class VirtualController {
public:
    // Attaching queues the added event that the window acts on at its next poll. The handle opened
    // here is the test's own, needed to set buttons and axes, so `ok` must be checked before using
    // them.
    VirtualController() {
        index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
        if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
    }
    ~VirtualController() { unplug(); }
    bool ok() const { return joystick_ != nullptr; }
    void button(SDL_GameControllerButton b, bool down) {
        // The new value only takes effect in the update that follows, which also queues the
        // matching SDL event.
        SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    void axis(SDL_GameControllerAxis a, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, value);
        SDL_JoystickUpdate();
    }
    // Closes the handle before detaching the device. Resetting both members makes a second call
    // harmless, so the destructor can run after a test has already unplugged the controller.
    void unplug() {
        if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
        index_ = -1;
    }

private:
    int index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

TEST_F(HostWindowInputTest, ControllerButtonsHotPlugAndUnplugMidFrame) {
    VirtualController pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    EXPECT_EQ(window.poll_input().keys, 0x3FF);  // the added event opens it
    ASSERT_NE(window.impl->input.controller.device, nullptr);
    // A pressed button clears its bit in 0x3FF: A is bit 0 and gives 0x3FE, the left shoulder is
    // bit 9 and gives 0x1FF. X and Guide have no bit, so the value stays the same.
    const struct {
        SDL_GameControllerButton button;
        std::uint16_t keys;
    } buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 0x3FE},
        {SDL_CONTROLLER_BUTTON_B, 0x3FD},
        {SDL_CONTROLLER_BUTTON_BACK, 0x3FB},
        {SDL_CONTROLLER_BUTTON_START, 0x3F7},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x3EF},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x3DF},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x3BF},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x37F},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x2FF},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x1FF},
        {SDL_CONTROLLER_BUTTON_X, 0x3FF},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0x3FF},
    };
    for (const auto& b : buttons) {
        pad.button(b.button, true);
        EXPECT_EQ(window.poll_input().keys, b.keys) << int(b.button);
        // Releases the button before the next row, so each expected value has one cleared bit at
        // most.
        pad.button(b.button, false);
    }

    // Controller codes: buttons are code - 1, half axes from 100, triggers 108..111.
    SDL_GameController* controller = window.impl->input.controller.device;
    pad.button(SDL_CONTROLLER_BUTTON_Y, true);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -16000);
    // The codes are read straight from the controller with no poll in between, so its state has to
    // be refreshed here.
    SDL_GameControllerUpdate();
    // Each stick direction has its own code: pushing the left stick to -16000 presses 100 but not
    // 101. The codes 0, 22 and 99 match no input and must read as not pressed.
    const std::pair<int, bool> codes[] = {
        {SDL_CONTROLLER_BUTTON_Y + 1, true},
        {SDL_CONTROLLER_BUTTON_A + 1, false},
        {109, true},
        {108, false},
        {100, true},
        {101, false},
        {22, false},
        {99, false},
        {0, false},
    };
    for (const auto& [code, pressed] : codes) EXPECT_EQ(corvantel::pad_code_pressed(controller, code), pressed) << code;
    EXPECT_FALSE(corvantel::pad_code_pressed(nullptr, 1));
    // The right trigger is the default fast-forward pad code; here the left one
    // (rewind) is held, so fast-forward stays off and one rewind step fires.
    const HostInput held = window.poll_input();
    EXPECT_EQ(held.fast_forward, 0);
    EXPECT_EQ(held.rewind, 1);
    EXPECT_EQ(window.poll_input().rewind, 0);  // the next step waits 500 ms

    // Unplugged with a button down, before the removal event is seen.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.unplug();
    EXPECT_EQ(window.poll_input().keys, 0x3FF);
    EXPECT_EQ(window.impl->input.controller.device, nullptr);
    EXPECT_EQ(window.impl->input.controller.id, -1);

    VirtualController again;
    ASSERT_TRUE(again.ok());
    // This poll only opens the new controller; the button is pressed afterwards, so the next poll
    // has to see it.
    window.poll_input();
    ASSERT_NE(window.impl->input.controller.device, nullptr);
    again.button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(window.poll_input().keys, 0x3FD);
}

}  // namespace

// The window uses one controller at a time. A second one is neither opened nor read until the
// first goes away, and then it takes over without being plugged in again.
TEST_F(HostWindowInputTest, ASecondControllerWaitsUntilTheFirstIsUnplugged) {
    VirtualController first;
    ASSERT_TRUE(first.ok()) << SDL_GetError();
    window.poll_input();
    SDL_GameController* in_use = window.impl->input.controller.device;
    ASSERT_NE(in_use, nullptr);
    const std::int32_t first_id = window.impl->input.controller.id;

    VirtualController second;
    ASSERT_TRUE(second.ok());
    window.poll_input();
    window.impl->input.controller.open_first("host_window");  // one is open: nothing happens
    EXPECT_EQ(window.impl->input.controller.device, in_use);
    EXPECT_EQ(window.impl->input.controller.id, first_id);
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(window.poll_input().keys, 0x3FF);  // not the controller in use

    first.unplug();
    // A single poll has to handle the removal, open the remaining controller and read its buttons,
    // or the held A would be reported a frame late.
    const HostInput in = window.poll_input();
    ASSERT_NE(window.impl->input.controller.device, nullptr);
    EXPECT_NE(window.impl->input.controller.id, first_id);
    EXPECT_EQ(in.keys, 0x3FE);  // the second one's A, held all along
}

TEST_F(HostWindowInputTest, PadVisibilityNeedsTouchControlsAndIsSavedOnce) {
    ScratchDir dir;
    window.load_host_config(dir.str().c_str());
    ::testing::internal::CaptureStderr();
    // Without touch controls the request to show the pad is turned into hidden. The second,
    // identical call changes nothing, so it neither prints nor saves again.
    window.set_touch_pad_visible(true);
    window.set_touch_pad_visible(true);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "host_window: touch pad hidden\n");
    EXPECT_FALSE(window.touch_pad_visible());
    // The file did not exist before, and only the setting that was saved appears in it, with no
    // toggle position.
    EXPECT_EQ(quenlo_test::read_text(dir / "config.ini"), "[Touch]\npad_visible = 0\n");
}

TEST_F(HostWindowInputTest, FullscreenModesClampAndFpsReadoutToggles) {
    // Modes outside 0..2 go to the nearest limit: 5 becomes 2 and -1 becomes 0. The repeated 1
    // checks that asking for the current mode keeps it.
    const std::pair<std::int32_t, std::int32_t> modes[] = {{5, 2}, {-1, 0}, {1, 1}, {1, 1}, {0, 0}};
    for (const auto& [asked, stored] : modes) {
        window.set_fullscreen_mode(asked);
        // A driver that cannot go fullscreen skips the test. Windowed mode must work everywhere,
        // so a mismatch when 0 is expected still fails below.
        if (window.fullscreen_mode() != stored && stored != 0)
            GTEST_SKIP() << "this video driver has no fullscreen: " << SDL_GetError();
        EXPECT_EQ(window.fullscreen_mode(), stored) << asked;
    }
    window.set_fullscreen_mode(1);
    const std::int32_t scale = window.window_scale();
    window.change_window_scale(+1);  // ignored in fullscreen
    EXPECT_EQ(window.window_scale(), scale);
    window.set_fullscreen_mode(0);

    EXPECT_FALSE(window.fps_readout());
    window.set_fps_readout(true);
    EXPECT_TRUE(window.fps_readout());
    window.set_fps_readout(false);
    // Turning the readout off leaves the plain base title on the window.
    EXPECT_STREQ(SDL_GetWindowTitle(window.impl->video.window), "input test");
}

TEST_F(HostWindowInputTest, RumbleLooksForAHapticDeviceOnce) {
    ::testing::internal::CaptureStderr();
    window.rumble(0, 1.0f);  // nothing to play: no look-up either
    // The free function takes no window and reaches the fixture's one by itself. It makes the
    // first real request, so the device is looked up here.
    corvantel::host_rumble(100, 0.5f);
    // The result of the look-up is remembered, so this call prints nothing more, and a strength
    // above 1 is accepted.
    window.rumble(100, 2.0f);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Whether a device exists depends on the machine, so either answer passes. Comparing the whole
    // text shows that exactly one line was printed for all three calls.
    const bool available = said == "host_window: haptics available\n";
    EXPECT_TRUE(available || said == "host_window: haptics unavailable\n") << said;
    HostWindow idle;
    idle.rumble(100, 1.0f);  // not created: silent
}
