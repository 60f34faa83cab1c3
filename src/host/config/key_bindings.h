#pragma once
// The key bindings the window reads: keybinds.ini [player1] (the ten keys)
// and config.ini [KeyMap] (the hotkeys) and [Launcher] (the assist tools),
// as texts for the window to resolve.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantel {

// The ten keys in KEYINPUT bit order, as keybinds.ini [player1] names them.
inline constexpr std::array<const char*, 10> kKeyBindingNames = {"a",    "b",  "select", "start", "right",
                                                                 "left", "up", "down",   "r",     "l"};
// Their scancodes without a keybinds.ini: X, Z, right Shift, Return, the
// arrows, V and C.
inline constexpr std::array<std::int32_t, 10> kDefaultKeyScancodes = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};

// The hotkey table's order.
enum HotkeyIndex : int {
    kHotkeyFullscreen,
    kHotkeyPause,
    kHotkeyTurbo,
    kHotkeyWindowBigger,
    kHotkeyWindowSmaller,
    kHotkeyVolumeUp,
    kHotkeyVolumeDown,
    kHotkeyDisplayPerf,
    kHotkeySolarBrighter,
    kHotkeySolarDimmer,
    kHotkeySolarLive,
    kHotkeyCount,
};

// The hotkeys in table order with their [KeyMap] names and default texts.
inline constexpr std::size_t kHotkeyTableSize = kHotkeyCount;
inline constexpr std::array<const char*, kHotkeyTableSize> kHotkeyNames = {
    "Fullscreen", "Pause",       "Turbo",         "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "SolarBrighter", "SolarDimmer",  "SolarLive"};
inline constexpr std::array<const char*, kHotkeyTableSize> kHotkeyDefaults = {
    "Alt+Return", "Shift+P", "Tab", "", "", "", "", "F", "", "", ""};

// The last text given for each binding; absent when the files do not name it.
struct KeyBindingTexts {
    std::array<std::optional<std::string>, 10> keys;
    std::array<std::optional<std::string>, kHotkeyTableSize> hotkeys;
    std::optional<std::string> assist_tools;
    std::optional<std::string> fast_forward_multiplier;
    std::optional<std::string> assist_rewind_key;
    std::optional<std::string> assist_fast_key;
    std::optional<std::string> assist_rewind_pad;
    std::optional<std::string> assist_fast_pad;
};

// keybinds.ini [player1] and config.ini [KeyMap] and [Launcher].
KeyBindingTexts read_key_binding_texts(std::string_view keybinds_text, std::string_view config_text);

}  // namespace corvantel
