#pragma once
// The open settings menu as a Dear ImGui window. The host window calls it
// between its ImGui new-frame and render calls; without a current ImGui
// context it does nothing.
#include <string>

namespace corvantel {

class SettingsMenu;
struct SettingsItem;

// Draws the menu window when the menu is open, then the notification box
// when one is set.
void settings_menu_draw_imgui(SettingsMenu* menu);
// The value shown on an item's row ("On", a choice's label, "OPEN", ...).
std::string settings_menu_imgui_value_text(const SettingsMenu* menu, const SettingsItem* item);

}  // namespace corvantel
