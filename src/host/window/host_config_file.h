#pragma once
// The text side of the host window's two settings files: config.ini (shared
// with the launcher: the window owns only [Touch] and [Audio], reads [KeyMap]
// and [Launcher]) and keybinds.ini ([player1]). Both follow one line rule
// set; nothing here knows SDL, the key names are resolved by the caller.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/file_replace/file_replace.h"

namespace corvantel {

// Longest line the readers look at; the rest of a longer line is ignored
// (it never starts a line of its own).
inline constexpr std::size_t kSettingsLineLimit = 511;
// Larger files are treated as unreadable: defaults for the readers, and the
// rewrite leaves such a file alone rather than cut it.
inline constexpr std::uint64_t kSettingsFileLimit = 16u * 1024u * 1024u;

// The section a line opens: its text after "[" up to "]" (or the line end),
// lower-cased, after the reader's trim of the line. Empty optional when the
// line is no section header. The rewrite drops sections by this same test.
std::optional<std::string> settings_section_of(std::string_view line);

// Visits every key = value line of the text: section (lower case, "" before
// the first header), key (case kept, trailing blanks removed) and value
// (leading blanks skipped, cut at its first "#", trailing blanks removed).
using SettingsVisitor = std::function<void(std::string_view section, std::string_view key, std::string_view value)>;
void for_each_setting(std::string_view text, const SettingsVisitor& visit);

// Decimal numbers as C's atoi/atof read them (leading blanks, sign, digits;
// the rest ignored), 0 for no number. The integer saturates at 32 bits; a
// fraction that is not a number is 0.
std::int32_t settings_decimal(std::string_view value);
double settings_fraction(std::string_view value);

bool equals_no_case(std::string_view a, std::string_view b);

// The host window's own config.ini values; a `saved` flag says the value came
// from the file or from the user, and is then written back.
struct HostConfigValues {
    bool pad_visible = false;
    bool pad_visible_saved = false;
    float toggle_x = 0.0f;
    float toggle_y = 0.0f;
    bool toggle_saved = false;
    bool enhanced_audio = false;
    bool enhanced_audio_saved = false;
};

// Reads [Touch] and [Audio] (last occurrence wins). pad_visible reads as 0
// without touch controls.
void read_host_config_text(std::string_view text, bool touch_controls, HostConfigValues& values);

// The new config.ini: every line of `old_text` outside [Touch] and [Audio]
// (matched as the reader matches them, without case) in its order, then a
// blank line, the new [Touch] section and, when saved, [Audio]. Trailing
// carriage returns are removed; blank lines that ended the kept text are not
// kept, so saving again gives the same file.
std::string rewrite_host_config_text(std::string_view old_text, const HostConfigValues& values);

// Rewrites config.ini at `path` with rewrite_host_config_text through the
// atomic replacement, so a crash or a full disk leaves the old file whole.
// A file that exists but cannot be read (or is too large) is left alone.
// False when nothing was written.
bool save_host_config_file(const std::string& path, const HostConfigValues& values);
bool save_host_config_file(const std::string& path, const HostConfigValues& values, const FileReplaceOps& ops);

// The ten keys in KEYINPUT bit order, as keybinds.ini [player1] names them.
inline constexpr std::array<const char*, 10> kKeyBindingNames = {"a",    "b",  "select", "start", "right",
                                                                 "left", "up", "down",   "r",     "l"};
// The hotkeys in table order with their [KeyMap] names and default texts.
inline constexpr std::size_t kHotkeyTableSize = 11;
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

// The key-name aliases keybinds.ini accepts beside SDL's names: the
// scancode, or 0 when the lower-cased name is none of them.
std::int32_t key_alias_scancode(std::string_view name);

// Reads a settings file whole; empty optional when it is missing, not a
// regular file, unreadable or larger than kSettingsFileLimit. `missing` (when
// given) tells the first case apart.
std::optional<std::string> read_settings_file(const std::string& path, bool* missing = nullptr);

}  // namespace corvantel
