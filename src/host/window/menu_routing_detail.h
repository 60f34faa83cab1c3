#pragma once
// Routing of keys, controller buttons, the left stick and touch to the
// settings menu: the repeat of a held menu action, the Start+Select chord
// and the fingers swallowed after the menu opened.
#include <SDL.h>

#include <cstdint>

namespace corvantel {

class SettingsMenu;
struct GameControllerSlot;

struct MenuRouting {
    SettingsMenu* settings_menu = nullptr;  // not owned
    std::int32_t swallow_fingers = 0;
    std::uint32_t swallow_until = 0;
    std::int32_t menu_held_action = -1;
    std::uint32_t menu_held_since = 0;
    std::uint32_t menu_last_repeat = 0;
    std::int32_t menu_axis_x = 0;
    std::int32_t menu_axis_y = 0;
    std::uint8_t chord_latch = 0;
};

// Menu routing of one event (true when the menu consumed it) and the repeat
// of a held menu action.
bool route_settings_menu_event(MenuRouting& r, const GameControllerSlot& controller, const SDL_Event& e);
void repeat_settings_menu(MenuRouting& r);
// True while the event belongs to the fingers of the touch that opened the
// menu (counted here), so nothing else sees it.
bool swallow_menu_touch(MenuRouting& r, const SDL_Event& e);

}  // namespace corvantel
