#pragma once
// The in-game settings menu of a window session and the per-frame touch key
// synthesis of a game with a touch handler.
#include <cstdint>
#include <string>
#include <vector>

#include "host/config/run_options.h"
#include "host/menu/settings_menu.h"
#include "host/session/settings_hooks.h"

namespace gba {
class IoBlock;
}

namespace corvantel {

struct Session;

// What the menu of one window session holds on to: the hooks' state and the
// items the session adds to the built-in list.
struct SessionMenu {
    SettingsState state;
    SettingsMenu* menu = nullptr;
    std::vector<SettingsItem> extra_items;
    std::uint32_t capabilities = 0;
    std::uint32_t view_modes = 0;
};

// The capability mask and view-mode mask the session offers for a game.
std::uint32_t session_menu_capabilities(const RunOptions& options);
std::uint32_t session_menu_view_modes(const RunOptions& options);
// The session's extra items, in their fixed order, for the given offers.
std::vector<SettingsItem> session_menu_items(const RunOptions& options, bool high_resolution, bool gyro,
                                             bool enhanced_audio);

// The session's menu descriptor: title, labels, hooks (user data m.state),
// the built-in items it offers and m's extra items, which it points into.
SettingsMenuDesc session_menu_descriptor(const RunOptions& options, SessionMenu& m, bool high_resolution, bool gyro,
                                         bool enhanced_audio);

// Builds the menu and attaches it to the window; Escape then opens it.
void attach_settings_menu(Session& s);
// Detaches and destroys it (before the window closes).
void detach_settings_menu(Session& s);

// Installs the VBlank touch hook when the game supplies a touch handler.
void arm_touch_keys(Session& s);
// One VBlank of the touch hook: the handler's keys become the console's
// second key source (KEYINPUT is the AND of both). 0x3FF, no key, while the
// settings menu is open or an input replay runs. Returns the synthesised word.
std::uint16_t feed_touch_keys(gba::IoBlock& io, TouchPolicyHook handler, std::uint64_t frame, bool pad_visible,
                              bool replay_suppressed);

}  // namespace corvantel
