// The settings menu in the host window on SDL's dummy video driver: Escape
// and the Start+Back chord open it, keys steer it, and the game sees no keys
// while it is open.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "host/menu/settings_menu.h"
#include "host/window/host_window_detail.h"

namespace corvantel {
namespace {

std::vector<std::tuple<int, int, int>> g_open_calls;
void on_open_changed(void*, int open, int a, int b) { g_open_calls.emplace_back(open, a, b); }

class WindowMenuRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (!window.create(1, 240, 160, "menu test", nullptr, false, false, false, false))
            GTEST_SKIP() << "no window on this video driver: " << SDL_GetError();
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g_open_calls.clear();
        SettingsMenuDesc d{};
        d.capabilities = (1u << 10) | (1u << 11) | (1u << 12);  // Audio and System sections
        d.on_open_changed = on_open_changed;
        menu = settings_menu_create(&d);
        window.set_settings_menu(menu);
    }
    void TearDown() override {
        window.set_settings_menu(nullptr);
        settings_menu_destroy(menu);
        window.shutdown();
    }
    static void push_key(SDL_Keycode key, bool down = true, Uint16 mod = 0) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        SDL_PushEvent(&e);
    }

    HostWindow window;
    SettingsMenu* menu = nullptr;
};

TEST_F(WindowMenuRoutingTest, EscapeOpensTheMenuInsteadOfQuitting) {
    push_key(SDLK_ESCAPE);
    HostInput in = window.poll_input();
    EXPECT_EQ(in.quit, 0);
    EXPECT_TRUE(settings_menu_is_open(menu));
    ASSERT_EQ(g_open_calls.size(), 1u);
    EXPECT_EQ(std::get<0>(g_open_calls[0]), 1);

    // Keys steer the menu and never reach the hotkeys.
    push_key(SDLK_DOWN);
    push_key(SDLK_DOWN, false);
    push_key(SDLK_RETURN);
    in = window.poll_input();
    EXPECT_EQ(menu->current_section, 1u);
    EXPECT_EQ(menu->focus, 1);
    EXPECT_EQ(in.toggle_fullscreen, 0);
    EXPECT_EQ(in.keys, 0x3FF);

    // Escape is back while open: to the sections, then closed.
    push_key(SDLK_ESCAPE);
    push_key(SDLK_ESCAPE);
    in = window.poll_input();
    EXPECT_EQ(in.quit, 0);
    EXPECT_FALSE(settings_menu_is_open(menu));

    // Closed, unmapped keys reach the general handling again.
    push_key(SDLK_F3);
    EXPECT_EQ(window.poll_input().load_slot, 3);
}

TEST_F(WindowMenuRoutingTest, StartBackChordOpensOnceAndHidesBothButtons) {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
    auto button = [&](SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0);
        SDL_JoystickUpdate();
    };
    // The added event opens the controller; a pad left by an earlier test in
    // this process goes with its removal event first.
    auto ours = [&] {
        SDL_GameController* c = window.impl->input.controller.device;
        return c != nullptr && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == SDL_JoystickInstanceID(pad);
    };
    for (int i = 0; i < 5 && !ours(); ++i) window.poll_input();
    ASSERT_TRUE(ours()) << "the window holds another virtual pad";

    button(SDL_CONTROLLER_BUTTON_BACK, true);
    window.poll_input();
    EXPECT_FALSE(settings_menu_is_open(menu));
    button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(window.poll_input().keys, 0x3FF);
    EXPECT_TRUE(settings_menu_is_open(menu));
    EXPECT_EQ(window.impl->menu.chord_latch, 1);

    // Releasing Start first does not close it; the latch stays until both are up.
    button(SDL_CONTROLLER_BUTTON_START, false);
    window.poll_input();
    EXPECT_TRUE(settings_menu_is_open(menu));
    button(SDL_CONTROLLER_BUTTON_BACK, false);
    window.poll_input();
    EXPECT_EQ(window.impl->menu.chord_latch, 0);

    // Start alone closes the open menu; then the game sees Start again.
    button(SDL_CONTROLLER_BUTTON_START, true);
    window.poll_input();
    EXPECT_FALSE(settings_menu_is_open(menu));
    EXPECT_EQ(window.poll_input().keys, 0x3F7);
    button(SDL_CONTROLLER_BUTTON_START, false);
    EXPECT_EQ(g_open_calls.size(), 2u);

    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    window.poll_input();
}

TEST_F(WindowMenuRoutingTest, HeldDirectionRepeatsAfterTheDelay) {
    settings_menu_open(menu);
    push_key(SDLK_RETURN);
    window.poll_input();
    ASSERT_EQ(menu->focus, 1);
    window.impl->menu.menu_held_action = kSettingsEventDown;
    window.impl->menu.menu_held_since = window.impl->menu.menu_last_repeat = SDL_GetTicks() - 400;
    window.poll_input();
    EXPECT_EQ(menu->selected, 1u);  // one repeat step
    window.poll_input();
    EXPECT_EQ(menu->selected, 1u);  // the next waits 90 ms
    settings_menu_close(menu);
    window.poll_input();
    EXPECT_EQ(window.impl->menu.menu_held_action, -1);
}

// With the menu closed every hotkey reaches its action, also those on the
// keys that steer the open menu (Return, Space, the arrows).
TEST_F(WindowMenuRoutingTest, ClosedMenuLeavesEveryHotkeyToItsAction) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "quenlo_closed_menu_hotkeys";
    std::filesystem::create_directories(dir);
    {
        std::FILE* f = std::fopen((dir / "config.ini").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "[KeyMap]\nPause = Space\nWindowBigger = Up\nWindowSmaller = Down\nVolumeUp = Right\n"
            "VolumeDown = Left\nSolarBrighter = Return\n",
            f);
        std::fclose(f);
    }
    window.load_key_config(dir.c_str(), true, 4);
    std::filesystem::remove_all(dir);

    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        std::uint8_t HostInput::*action;
    };
    const Case cases[] = {
        {SDLK_RETURN, KMOD_LALT, &HostInput::toggle_fullscreen},  // the default Alt+Return
        {SDLK_f, 0, &HostInput::toggle_fps},                      // the default F
        {SDLK_SPACE, 0, &HostInput::toggle_pause},
        {SDLK_UP, 0, &HostInput::window_bigger},
        {SDLK_DOWN, 0, &HostInput::window_smaller},
        {SDLK_RIGHT, 0, &HostInput::volume_up},
        {SDLK_LEFT, 0, &HostInput::volume_down},
        {SDLK_RETURN, 0, &HostInput::solar_brighter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.key));
        push_key(c.key, true, c.mod);
        push_key(c.key, false, c.mod);
        const HostInput in = window.poll_input();
        EXPECT_EQ(in.*c.action, 1);
        EXPECT_FALSE(settings_menu_is_open(menu));
    }
    EXPECT_TRUE(g_open_calls.empty());
}

}  // namespace
}  // namespace corvantel
