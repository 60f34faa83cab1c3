// Routing of keys, controller buttons, the left stick and touch to the
// settings menu, and the repeat of a held menu action.
#include <SDL.h>

#include "host/menu/settings_menu.h"
#include "host/window/menu_routing_detail.h"
#include "host/window/sdl_setup.h"

namespace corvantel {
namespace {

// Decides for each SDL event whether it belongs to the settings menu, and turns it into a menu
// action if so. poll_input asks swallow_menu_touch first, then route_settings_menu_event, where
// true means the event goes no further; repeat_settings_menu runs once per poll after the queue is
// empty. They share MenuRouting, which holds the repeating action, the stick's last direction, the
// chord latch and the count of fingers to ignore.
void toggle_menu(SettingsMenu* menu) {
    if (settings_menu_is_open(menu)) settings_menu_close(menu);
    else settings_menu_open(menu);
}

// Only one action is remembered, so a newer direction takes over the repeat from an older one.
void hold(MenuRouting& m, int action) {
    m.menu_held_action = action;
    m.menu_held_since = m.menu_last_repeat = SDL_GetTicks();
}

void release(MenuRouting& m, int action) {
    settings_menu_input(m.settings_menu, action, false, false);
    // Checked because another action may have taken over: with Up held and then Right, letting go
    // of Up leaves Right repeating.
    if (m.menu_held_action == action) m.menu_held_action = -1;
}

int dpad_action(Uint8 button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return kSettingsEventUp;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return kSettingsEventDown;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return kSettingsEventLeft;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return kSettingsEventRight;
        default: return -1;
    }
}

int key_action(SDL_Keycode code, SDL_Scancode scancode) {
    if (code == SDLK_RETURN || code == SDLK_SPACE) return kSettingsEventAccept;
    if (code == SDLK_ESCAPE || code == SDLK_AC_BACK || scancode == SDL_SCANCODE_AC_BACK) return kSettingsEventBack;
    if (code == SDLK_RIGHT) return kSettingsEventRight;
    if (code == SDLK_LEFT) return kSettingsEventLeft;
    if (code == SDLK_DOWN) return kSettingsEventDown;
    if (code == SDLK_UP) return kSettingsEventUp;
    return -1;
}

bool held_on(const GameControllerSlot& controller, SDL_GameControllerButton button) {
    return controller.device != nullptr && SDL_GameControllerGetButton(controller.device, button) != 0;
}

// The order of the tests matters: the chord comes before plain Start, which would otherwise close
// the menu by itself. A true result does not keep a button from the game, since poll_input samples
// the controller's state; the open menu and the latch do that there.
bool route_button(MenuRouting& m, const GameControllerSlot& controller, const SDL_ControllerButtonEvent& b, bool down) {
    SettingsMenu* menu = m.settings_menu;
    const bool open = settings_menu_is_open(menu);
    if (b.button == SDL_CONTROLLER_BUTTON_LEFTSTICK || b.button == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
        if (down) toggle_menu(menu);
        return true;
    }
    // Whichever of the two is pressed second completes the chord, as the other is then found held.
    if (down && ((b.button == SDL_CONTROLLER_BUTTON_START && held_on(controller, SDL_CONTROLLER_BUTTON_BACK)) ||
                 (b.button == SDL_CONTROLLER_BUTTON_BACK && held_on(controller, SDL_CONTROLLER_BUTTON_START)))) {
        // Set whether the chord opens or closes the menu; poll_input clears it once both buttons
        // are up. Until then another press of Start does not close the menu either.
        m.chord_latch = 1;
        toggle_menu(menu);
        return true;
    }
    if (b.button == SDL_CONTROLLER_BUTTON_START && open) {
        if (down && !m.chord_latch) settings_menu_close(menu);
        return true;
    }
    if (b.button == SDL_CONTROLLER_BUTTON_GUIDE) {
        if (down) toggle_menu(menu);
        return true;
    }
    if (b.button == SDL_CONTROLLER_BUTTON_A || b.button == SDL_CONTROLLER_BUTTON_B) {
        const int action = b.button == SDL_CONTROLLER_BUTTON_A ? kSettingsEventAccept : kSettingsEventBack;
        if (open) settings_menu_input(menu, action, down, false);
        return true;
    }
    const int action = dpad_action(b.button);
    if (!open) return false;
    if (action >= 0) {
        if (down) {
            settings_menu_input(menu, action, true, false);
            hold(m, action);
        } else {
            release(m, action);
        }
    }
    return true;
}

// Turns the left stick into direction presses, acting only when the direction changes. On the
// horizontal axis 20000 is state 1, Right; swinging over to -20000 releases Right and then presses
// Left. Other axes are consumed while the menu is open.
bool route_axis(MenuRouting& m, const SDL_ControllerAxisEvent& a) {
    if (!settings_menu_is_open(m.settings_menu)) return false;
    const bool horizontal = a.axis == SDL_CONTROLLER_AXIS_LEFTX;
    if (!horizontal && a.axis != SDL_CONTROLLER_AXIS_LEFTY) return true;
    const std::int32_t state = a.value < -16000 ? -1 : (a.value > 16000 ? 1 : 0);
    std::int32_t& old = horizontal ? m.menu_axis_x : m.menu_axis_y;
    if (state == old) return true;
    auto action_of = [horizontal](std::int32_t s) {
        if (horizontal) return s < 0 ? kSettingsEventLeft : kSettingsEventRight;
        return s < 0 ? kSettingsEventUp : kSettingsEventDown;
    };
    // Must run before old is overwritten, as it needs the former direction to know what to
    // release.
    if (old != 0) release(m, action_of(old));
    old = state;
    if (state != 0) {
        settings_menu_input(m.settings_menu, action_of(state), true, false);
        hold(m, action_of(state));
    }
    return true;
}

}  // namespace

bool route_settings_menu_event(MenuRouting& m, const GameControllerSlot& controller, const SDL_Event& e) {
    SettingsMenu* menu = m.settings_menu;
    if (menu == nullptr) return false;
    if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP) {
        if (settings_menu_is_editing(menu)) return true;
        return route_button(m, controller, e.cbutton, e.type == SDL_CONTROLLERBUTTONDOWN);
    }
    // Tested ahead of the general key handling below, which leaves a closed menu's keys alone.
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE && !settings_menu_is_open(menu)) {
        settings_menu_open(menu);
        return true;
    }
    if (settings_menu_is_editing(menu)) return true;
    if (e.type == SDL_CONTROLLERAXISMOTION) return route_axis(m, e.caxis);
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        // A closed menu leaves every key to the hotkeys and the game.
        if (!settings_menu_is_open(menu)) return false;
        const int action = key_action(e.key.keysym.sym, e.key.keysym.scancode);
        // Keys without a menu action are consumed too, so no hotkey fires behind an open menu.
        if (action < 0) return true;
        const bool down = e.type == SDL_KEYDOWN;
        // Keys carry the system's own repeat, so they do not go through hold(), which serves the
        // D-pad and the stick.
        settings_menu_input(menu, action, down, down && e.key.repeat != 0);
        return true;
    }
    return false;
}

void repeat_settings_menu(MenuRouting& m) {
    SettingsMenu* menu = m.settings_menu;
    if (menu == nullptr || !settings_menu_is_open(menu) || settings_menu_is_editing(menu)) {
        m.menu_held_action = -1;
        // Forgets the stick as well, so one that is still tilted when the menu opens again counts
        // as a new push at its next movement.
        m.menu_axis_x = m.menu_axis_y = 0;
        return;
    }
    if (m.menu_held_action < 0) return;
    const Uint32 now = SDL_GetTicks();
    // The first repeat comes 380 ms after the press, the next ones at least 90 ms apart: held from
    // 1000, at 1380, then 1470. Unsigned subtraction keeps this right when the tick counter wraps.
    if (now - m.menu_held_since > 379 && now - m.menu_last_repeat > 89) {
        m.menu_last_repeat = now;
        settings_menu_input(menu, m.menu_held_action, true, true);
    }
}

bool swallow_menu_touch(MenuRouting& m, const SDL_Event& e) {
    const Uint32 now = SDL_GetTicks();
    const bool swallowing =
        m.swallow_fingers > 0 || (m.swallow_until != 0 && SDL_TICKS_PASSED(m.swallow_until, now) == 0);
    if (!swallowing) return false;
    if (e.type == SDL_FINGERDOWN) {
        // A finger that lands meanwhile joins the count, so its own finger-up is swallowed as
        // well.
        ++m.swallow_fingers;
        return true;
    }
    if (e.type == SDL_FINGERUP) {
        if (--m.swallow_fingers <= 0) {
            m.swallow_fingers = 0;
            m.swallow_until = now + 250;
        }
        return true;
    }
    // Mouse events go too, since SDL can derive them from the same touches. Events of other kinds
    // pass on.
    return e.type == SDL_FINGERMOTION || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN ||
           e.type == SDL_MOUSEBUTTONUP;
}

}  // namespace corvantel
