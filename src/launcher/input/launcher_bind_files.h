#pragma once
// The launcher's two hand-editable input files: keybinds.ini (the keyboard
// table of the consoles without a binding file of their own, this game among
// them) and config.ini [KeyMap] (the launcher hotkeys). The game session
// reads both again at its start with the same rules (host/config), so what
// the launcher writes and shows is what the game does. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantel {

struct LauncherModel;

// The paths the port handed to launcher_bindings_load; null or empty means
// "config.ini" and the console's own binding-file name.
extern const char* g_launcher_config_path;
extern const char* g_launcher_bindings_path;
const char* launcher_config_path();

// Sets the line "key = value" in [section] of the ini file at `path` and
// keeps every other line: an active assignment of the key is replaced, else
// a commented-out one, else the line goes after the section's last non-blank
// line; a missing section is appended, a missing file made. An existing file
// that cannot be read whole is left as it is. The new file replaces the old
// one whole (a crash leaves the old or the new).
void ini_set_value(const char* path, const char* section, const char* key, const char* value);
// The same rewrite on a text: `old_text` empty optional for a missing file.
std::string ini_set_value_text(const std::optional<std::string_view>& old_text, const char* section, const char* key,
                               const char* value);

// One row of the keyboard table: its name and byte offset in a player block.
struct ControllerKeybindRow {
    const char* name;
    std::int32_t offset;
};
inline constexpr int kControllerKeybindRows = 16;
struct ControllerKeybinds {
    std::int32_t player[2][kControllerKeybindRows];  // SDL scancodes, 0 unbound
};
extern ControllerKeybinds g_controller_keybinds;
extern const ControllerKeybindRow g_controller_keybind_rows[kControllerKeybindRows + 1];
extern char g_controller_keybinds_path[512];

// Rows of the table (the names keybinds.ini uses).
enum ControllerKeybindRowIndex : std::int32_t {
    kRowA,
    kRowB,
    kRowX,
    kRowY,
    kRowL,
    kRowR,
    kRowStart,
    kRowSelect,
    kRowUp,
    kRowDown,
    kRowLeft,
    kRowRight,
    kRowL2,
    kRowR2,
    kRowL3,
    kRowR3,
};

// keybinds.ini beside `sibling` (in the working directory without one): made
// from the table when it does not exist, else read into it.
void controller_keybinds_load(const char* sibling);
// Writes the whole table to the loaded path ("keybinds.ini" before a load).
void controller_keybinds_save();
std::int32_t controller_keybind_get(std::int32_t player, std::int32_t row);
void controller_keybind_set(std::int32_t player, std::int32_t row, std::int32_t scancode);
void controller_keybinds_defaults(std::int32_t player);
const char* controller_keybind_name(std::int32_t row);
std::int32_t controller_keybind_count();
ControllerKeybinds* controller_keybinds_table();
// Bit 11 down to 0: b, y, select, start, up, down, left, right, a, x, l, r.
std::uint32_t controller_keybinds_snes_mask(const std::uint8_t* keyboard_state, std::int32_t player);
void keybinds_trim(char* text);

// The file's text as the writer makes it, and the table read from a text.
std::string controller_keybinds_text(const ControllerKeybinds& table);
void controller_keybinds_parse(std::string_view text, ControllerKeybinds& table);

// The eighteen launcher hotkeys.
inline constexpr int kLauncherHotkeyCount = 18;
const char* launcher_hotkey_name(std::int32_t index);
const char* launcher_hotkey_key(std::int32_t index);  // its [KeyMap] key, "?" beyond
// The text the launcher shows before [KeyMap] names the hotkey.
const char* launcher_hotkey_default_text(std::int32_t index);
// Writes [KeyMap] of the configuration file and the hotkey's display text;
// keycode 0 unbinds ("None", shown as "(unbound)").
void launcher_hotkey_bind(LauncherModel* m, std::int32_t index, std::int32_t keycode, std::uint16_t modifiers);
// The display texts: the defaults, then what [KeyMap] of the configuration
// file names.
void launcher_hotkey_texts_load(LauncherModel* m);
// The [KeyMap] text of a key and modifier state ("None" for keycode 0).
std::string launcher_hotkey_text(std::int32_t keycode, std::uint16_t modifiers);

}  // namespace corvantel
