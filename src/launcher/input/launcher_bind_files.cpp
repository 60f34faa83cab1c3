/*
 * Keeps the launcher's key choices in two text files. One half edits a single line of an ini text:
 * ini_set_value reads the file, ini_set_value_text rebuilds it line by line, and the result
 * replaces the file. The other half holds the keyboard table g_controller_keybinds, which
 * controller_keybinds_load fills, the set and defaults calls change in memory, and
 * controller_keybinds_save writes back, using the path and the unreadable flag the load left
 * behind. The hotkey functions turn SDL key codes into text, store it under [KeyMap] through
 * ini_set_value and mirror it in the model's display texts.
 */
#include "launcher/input/launcher_bind_files.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/config/ini_file.h"
#include "host/config/key_bindings.h"
#include "host/config/key_names.h"
#include "launcher/records/launcher_records.h"
#include "platform/folder_write.h"

namespace corvantel {

// launcher_bindings_load stores the caller's pointers here without copying, so the strings must
// stay alive as long as hotkeys are read or written.
const char* g_launcher_config_path = nullptr;
const char* g_launcher_bindings_path = nullptr;
char g_controller_keybinds_path[512] = {};

namespace {

// SDL scancodes in the order of ControllerKeybindRowIndex: the first entry is the key of kRowA,
// and the two zeros at the end leave l3 and r3 unbound.
constexpr std::int32_t kDefaultRows[kControllerKeybindRows] = {27, 29, 22, 4,  6,  25, 40, 229,
                                                               82, 81, 80, 79, 20, 8,  0,  0};

// Initialises g_controller_keybinds, so both players have usable keys even when no file is ever
// read.
ControllerKeybinds default_table() {
    ControllerKeybinds t{};
    for (auto& block : t.player) std::memcpy(block, kDefaultRows, sizeof block);
    return t;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The result is a view into the same text, as with the other line helpers here, so the text must
// outlive it.
std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

bool blank_only(std::string_view s) { return skip_blanks(s).empty(); }

// The length test comes first, so the loop cannot index past the end of a short line.
bool starts_no_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// The line assigns `key`: it begins with the key, then blanks and "=".
bool assigns(std::string_view line, std::string_view key) {
    if (!starts_no_case(line, key)) return false;
    line.remove_prefix(key.size());
    line = skip_blanks(line);
    // The "=" test keeps one key from matching a longer one: for "Turbo", the line "TurboToggle =
    // F9" goes on with "T" and is refused.
    return !line.empty() && line.front() == '=';
}

// The name of a section header line, or empty optional for other lines.
std::optional<std::string_view> header_name(std::string_view line) {
    line = skip_blanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    // Anything after the bracket is dropped. Without a closing bracket find gives npos, and the
    // rest of the line counts as the name.
    return line.substr(0, line.find(']'));
}

// A final newline makes no extra empty line: "a\nb\n" gives "a" and "b". The "\r" of a CRLF line
// is dropped, so a rewritten file ends its lines with "\n" alone.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(64);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

// Needs a size of at least 1, since size - 1 would wrap at 0. Longer text is cut to leave room for
// the terminator.
void copy_text(char* out, std::size_t size, std::string_view text) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::int32_t scancode_of_name(const char* name) { return SDL_GetScancodeFromName(name); }
std::int32_t keycode_of_name(const char* name) { return SDL_GetKeyFromName(name); }

// Gives an empty string for the unbound 0 and for codes outside SDL's table, so callers need only
// test the first character.
const char* scancode_name(std::int32_t code) {
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "";
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
}

// The loaded path names a file that is there but could not be read: the
// saves leave it to the user rather than replace its lines.
bool g_keybinds_unreadable = false;

// Players count from 1 here. Any number other than 2 lands on the first block, so the index cannot
// leave the table.
std::int32_t* block_of(std::int32_t player) { return g_controller_keybinds.player[player == 2 ? 1 : 0]; }

}  // namespace

ControllerKeybinds g_controller_keybinds = default_table();

// The order must match ControllerKeybindRowIndex, because the text, the parser and the mask all
// use the same row numbers. Each offset is the row times 4, the size of one entry; the null name
// ends the list.
const ControllerKeybindRow g_controller_keybind_rows[kControllerKeybindRows + 1] = {
    {"a", 0},      {"b", 4},       {"x", 8},   {"y", 12},    {"l", 16},    {"r", 20},
    {"start", 24}, {"select", 28}, {"up", 32}, {"down", 36}, {"left", 40}, {"right", 44},
    {"l2", 48},    {"r2", 52},     {"l3", 56}, {"r3", 60},   {nullptr, 0},
};

const char* launcher_config_path() {
    return g_launcher_config_path != nullptr && *g_launcher_config_path != '\0' ? g_launcher_config_path : "config.ini";
}

// Works in three passes: find the section, choose the index of the target line, then copy the
// lines with the new one put in. Null section, key or value counts as empty text.
std::string ini_set_value_text(const std::optional<std::string_view>& old_text, const char* section, const char* key,
                               const char* value) {
    const std::string key_text = key != nullptr ? key : "";
    const std::string new_line = cut(key_text + " = " + (value != nullptr ? value : ""), 767);
    // The name is cut, not the bracket, so the header still closes.
    const std::string header = "[" + cut(section != nullptr ? section : "", 93) + "]";
    // The key as the line holds it (cut with the line).
    const std::string_view key_view = std::string_view(new_line).substr(0, key_text.size());
    // Strips both brackets, so "[KeyMap]" gives "KeyMap". It is taken from the cut header, so an
    // overlong section name is searched for in the form it is written.
    const std::string_view name = std::string_view(header).substr(1, header.size() - 2);

    std::vector<std::string_view> lines;
    if (old_text) lines = split_lines(*old_text);
    // A missing file and an empty one end the same way, as a text of just the header and the line.
    if (lines.empty()) return header + "\n" + new_line + "\n";

    // The value lines.size() stands for "no such section". Otherwise start is the first header of
    // that name, compared without case.
    std::size_t start = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto found = header_name(lines[i]);
        if (found && equals_no_case(*found, name)) {
            start = i;
            break;
        }
    }

    std::vector<std::string_view> out;
    // At most three lines are added: a blank one, the header and the assignment.
    out.reserve(lines.size() + 3);
    if (start == lines.size()) {
        out = lines;
        // Sets the new section off with a blank line unless the text already ends with one.
        if (!out.back().empty()) out.push_back("");
        out.push_back(header);
        out.push_back(new_line);
    } else {
        // The first section of the name runs from its header up to the next header or the end of
        // the text.
        std::size_t end = start + 1;
        while (end < lines.size() && !header_name(lines[end])) ++end;
        std::size_t target = lines.size();
        bool replace = false;
        // The readers take the last assignment of every section of the name,
        // so that is the one the new value replaces.
        bool inside = false;
        // Runs past `end` and does not stop at a hit: with two [KeyMap] sections that both set
        // Turbo, target ends on the later line.
        for (std::size_t i = start; i < lines.size(); ++i) {
            if (const auto found = header_name(lines[i])) {
                inside = equals_no_case(*found, name);
                continue;
            }
            const std::string_view body = skip_blanks(lines[i]);
            if (inside && !body.empty() && body.front() != '#' && assigns(body, key_view)) target = i, replace = true;
        }
        // Reached only without an active assignment, and looks just in the first section of the
        // name. The first match wins, so "# Turbo = Tab" gives way to the live line.
        for (std::size_t i = start + 1; i < end && !replace; ++i) {
            std::string_view body = skip_blanks(lines[i]);
            if (body.empty() || body.front() != '#') continue;
            body = skip_blanks(body.substr(1));
            if (assigns(body, key_view)) target = i, replace = true;
        }
        if (!replace) {
            // With the header at index 4, keys at 5 and 6 and a blank line at 7, target becomes 7.
            // The new line then joins the keys and the blank line still separates the next
            // section.
            target = start + 1;
            for (std::size_t i = start + 1; i < end; ++i) {
                if (!blank_only(lines[i])) target = i + 1;
            }
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == target) out.push_back(new_line);
            // A replaced line is left out, while an insertion keeps the line it lands before.
            if (!(replace && i == target)) out.push_back(lines[i]);
        }
        // An insertion after the last line has the index lines.size(), which the loop never
        // reaches.
        if (target == lines.size()) out.push_back(new_line);
    }

    std::size_t size = 0;
    // One byte more for each line's newline, so the reserved size is exact.
    for (const std::string_view line : out) size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (const std::string_view line : out) {
        text.append(line);
        text.push_back('\n');
    }
    return text;
}

void ini_set_value(const char* path, const char* section, const char* key, const char* value) {
    if (path == nullptr || *path == '\0') return;
    bool missing = false;
    const std::optional<std::string> old_text = read_settings_file(path, &missing);
    // A file that is there but cannot be read whole keeps every line.
    if (!old_text && !missing) return;
    // This view looks into old_text, which must live until the new text is built.
    std::optional<std::string_view> old_view;
    if (old_text) old_view = *old_text;
    const std::string text = ini_set_value_text(old_view, section, key, value);
    platform::write_made_file(path, text.data(), text.size());
}

// Builds the whole file from the table alone, so a save drops any comment or extra line a user
// added to keybinds.ini, unlike ini_set_value.
std::string controller_keybinds_text(const ControllerKeybinds& table) {
    std::string text =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
        "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n";
    char line[128];
    for (int p = 0; p < 2; ++p) {
        text += p == 0 ? "[player1]\n" : "[player2]\n";
        for (int row = 0; row < kControllerKeybindRows; ++row) {
            // An unbound row and a code SDL has no name for both come out as "None".
            const char* name = scancode_name(table.player[p][row]);
            std::snprintf(line, sizeof line, "%-7s = %s\n", g_controller_keybind_rows[row].name,
                          *name != '\0' ? key_text_for_file(name).c_str() : "None");
            text += line;
        }
        text += "\n";
    }
    return text;
}

// Rows the text does not name keep what the table already holds, so the caller passes a table with
// its defaults in place. A later line for the same row overwrites an earlier one.
void controller_keybinds_parse(std::string_view text, ControllerKeybinds& table) {
    // The session's own rules: sections and row names without case, its
    // line limit and its aliases.
    for_each_setting(text, [&](std::string_view section, std::string_view key, std::string_view value) {
        const int player = section == "player1" ? 0 : section == "player2" ? 1 : -1;
        if (player < 0) return;
        key = settings_trim(key);
        for (int row = 0; row < kControllerKeybindRows; ++row) {
            if (equals_no_case(key, g_controller_keybind_rows[row].name)) {
                table.player[player][row] = binding_scancode(value, scancode_of_name);
                return;
            }
        }
    });
}

void controller_keybinds_load(const char* sibling) {
    std::string path = "keybinds.ini";
    if (sibling != nullptr) {
        const std::string s(sibling);
        const std::size_t sep = s.find_last_of("\\/");
        // Keeps the directory and drops the file name: "cfg/game.ini" gives "cfg/keybinds.ini".
        // The directory takes sep + 1 characters, the name 12 and the terminator 1, hence the 14.
        // A path too long for the buffer falls back to the working directory.
        if (sep != std::string::npos && sep + 14 <= 511) path = s.substr(0, sep + 1) + "keybinds.ini";
    }
    copy_text(g_controller_keybinds_path, sizeof g_controller_keybinds_path, path);
    bool missing = false;
    const std::optional<std::string> text = read_settings_file(path, &missing);
    g_keybinds_unreadable = !text && !missing;
    if (!text) {
        // Only a missing file is made; one that is there but unreadable
        // keeps the user's lines.
        if (!missing) return;
        const std::string made = controller_keybinds_text(g_controller_keybinds);
        if (platform::write_made_file(path, made.data(), made.size()) != platform::WriteStatus::ok) return;
        std::printf("[Keybinds] Wrote %s\n", path.c_str());
        return;
    }
    controller_keybinds_parse(*text, g_controller_keybinds);
    std::printf("[Keybinds] Loaded %s\n", path.c_str());
}

void controller_keybinds_save() {
    if (g_keybinds_unreadable) return;
    const char* path = g_controller_keybinds_path[0] != '\0' ? g_controller_keybinds_path : "keybinds.ini";
    const std::string text = controller_keybinds_text(g_controller_keybinds);
    if (platform::write_made_file(path, text.data(), text.size()) != platform::WriteStatus::ok) return;
    std::printf("[Keybinds] Wrote %s\n", path);
}

// A row out of range reads as 0, the same as an unbound one.
std::int32_t controller_keybind_get(std::int32_t player, std::int32_t row) {
    if (row < 0 || row >= kControllerKeybindRows) return 0;
    return block_of(player)[row];
}

// Changes the table in memory only; the caller must follow with controller_keybinds_save to keep
// it.
void controller_keybind_set(std::int32_t player, std::int32_t row, std::int32_t scancode) {
    if (row < 0 || row >= kControllerKeybindRows) return;
    block_of(player)[row] = scancode;
}

void controller_keybinds_defaults(std::int32_t player) {
    std::memcpy(block_of(player), kDefaultRows, sizeof kDefaultRows);
}

const char* controller_keybind_name(std::int32_t row) {
    return row >= 0 && row < kControllerKeybindRows ? g_controller_keybind_rows[row].name : "?";
}

std::int32_t controller_keybind_count() { return kControllerKeybindRows; }

ControllerKeybinds* controller_keybinds_table() { return &g_controller_keybinds; }

std::uint32_t controller_keybinds_snes_mask(const std::uint8_t* keyboard_state, std::int32_t player) {
    if (keyboard_state == nullptr) return 0;
    // Indexed by bit number. With the keys of A and Start held, bits 3 and 8 are set and the mask
    // is 0x108. The rows l2, r2, l3 and r3 have no bit.
    static constexpr std::int32_t kRowOfBit[12] = {kRowR,    kRowL,  kRowX,     kRowA,      kRowRight, kRowLeft,
                                                   kRowDown, kRowUp, kRowStart, kRowSelect, kRowY,     kRowB};
    const std::int32_t* block = block_of(player);
    std::uint32_t mask = 0;
    for (std::uint32_t bit = 0; bit < 12; ++bit) {
        const std::int32_t code = block[kRowOfBit[bit]];
        // The range test keeps a code read from the file from indexing outside keyboard_state,
        // which needs SDL_NUM_SCANCODES entries.
        if (code > 0 && code < SDL_NUM_SCANCODES && keyboard_state[code] != 0) mask |= 1u << bit;
    }
    return mask;
}

void keybinds_trim(char* text) {
    if (text == nullptr) return;
    const std::string_view trimmed = settings_trim(text);
    const std::size_t n = trimmed.size();
    // The trimmed view lies in the same buffer, so source and target may overlap and memcpy would
    // not do.
    std::memmove(text, trimmed.data(), n);
    text[n] = '\0';
}

namespace {

// key is the name of the ini line, name what the launcher shows, and text a default used only when
// the session's own table lacks the key.
struct HotkeyRow {
    const char* key;
    const char* name;
    const char* text;
};

// The position is the hotkey index used by the public functions, the capture and m->hotkey_text,
// so reordering rows means changing all users of these numbers.
constexpr HotkeyRow kHotkeys[kLauncherHotkeyCount] = {
    {"Fullscreen", "Fullscreen", "Alt+Return"},
    {"Reset", "Reset", "Ctrl+R"},
    {"Pause", "Pause", "Shift+P"},
    {"PauseDimmed", "Pause (dimmed)", "P"},
    {"Turbo", "Fast-forward", "Tab"},
    {"WindowBigger", "Window bigger", ""},
    {"WindowSmaller", "Window smaller", ""},
    {"VolumeUp", "Volume up", "Keypad +"},
    {"VolumeDown", "Volume down", "Keypad -"},
    {"DisplayPerf", "FPS readout", "F"},
    {"ToggleRenderer", "Toggle renderer", "R"},
    {"SolarBrighter", "Solar level up", ""},
    {"SolarDimmer", "Solar level down", ""},
    {"SolarLive", "Resume live solar", ""},
    {"Rewind", "Rewind", "F8"},
    {"SaveStateMenu", "Save states menu", "F7"},
    {"OpenLauncher", "Open launcher", "Ctrl+L"},
    {"TurboToggle", "Fast-forward toggle", "F9"},
};

// The session's entry of a hotkey it reads from [KeyMap], or -1.
int session_hotkey(std::int32_t index) {
    // The index must already be checked. Names are compared with case, so the spelling here has to
    // equal the session's exactly.
    for (std::size_t i = 0; i < kHotkeyTableSize; ++i) {
        if (std::strcmp(kHotkeyNames[i], kHotkeys[index].key) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Accepts both the word written to the file and the one shown on screen.
bool shows_unbound(std::string_view value) {
    return value.empty() || equals_no_case(value, "None") || equals_no_case(value, "(unbound)");
}

}  // namespace

const char* launcher_hotkey_name(std::int32_t index) {
    return index >= 0 && index < kLauncherHotkeyCount ? kHotkeys[index].name : "?";
}

const char* launcher_hotkey_key(std::int32_t index) {
    return index >= 0 && index < kLauncherHotkeyCount ? kHotkeys[index].key : "?";
}

const char* launcher_hotkey_default_text(std::int32_t index) {
    if (index < 0 || index >= kLauncherHotkeyCount) return "";
    // The keys the game reads show the game's own defaults.
    const int s = session_hotkey(index);
    return s >= 0 ? kHotkeyDefaults[s] : kHotkeys[index].text;
}

std::string launcher_hotkey_text(std::int32_t keycode, std::uint16_t modifiers) {
    if (keycode == 0) return "None";
    const char* name = SDL_GetKeyName(keycode);
    if (name == nullptr || *name == '\0') return "None";
    std::string text;
    // The modifiers come in a fixed order, and left and right count alike: R with either Ctrl and
    // Shift held gives "Ctrl+Shift+R". Modifiers other than these three are left out.
    if ((modifiers & KMOD_CTRL) != 0) text += "Ctrl+";
    if ((modifiers & KMOD_ALT) != 0) text += "Alt+";
    if ((modifiers & KMOD_SHIFT) != 0) text += "Shift+";
    text += name;
    return cut(cut(text, 95), 63);
}

void launcher_hotkey_bind(LauncherModel* m, std::int32_t index, std::int32_t keycode, std::uint16_t modifiers) {
    if (index < 0 || index >= kLauncherHotkeyCount) return;
    const std::string text = launcher_hotkey_text(keycode, modifiers);
    ini_set_value(launcher_config_path(), "KeyMap", kHotkeys[index].key, key_text_for_file(text).c_str());
    // The file is written even without a model; only the display text needs one.
    if (m != nullptr)
        copy_text(m->hotkey_text[index], sizeof m->hotkey_text[index], text == "None" ? "(unbound)" : text);
}

void launcher_hotkey_texts_load(LauncherModel* m) {
    if (m == nullptr) return;
    for (int i = 0; i < kLauncherHotkeyCount; ++i)
        copy_text(m->hotkey_text[i], sizeof m->hotkey_text[i], launcher_hotkey_default_text(i));
    const std::optional<std::string> text = read_settings_file(launcher_config_path());
    if (!text) return;
    for_each_setting(*text, [&](std::string_view section, std::string_view key, std::string_view value) {
        // Compared with lower-case text, so this relies on for_each_setting handing sections over
        // in lower case.
        if (section != "keymap") return;
        for (int i = 0; i < kLauncherHotkeyCount; ++i) {
            // The loop goes on over later lines, so the last assignment is the one shown, the same
            // one ini_set_value_text would replace.
            if (!equals_no_case(key, kHotkeys[i].key)) continue;
            // A text the game would not bind shows as unbound.
            const bool unbound =
                shows_unbound(value) ||
                (session_hotkey(i) >= 0 && parse_hotkey(std::string(value).c_str(), keycode_of_name) == 0);
            copy_text(m->hotkey_text[i], sizeof m->hotkey_text[i], unbound ? "(unbound)" : key_text_from_file(value));
        }
    });
}

}  // namespace corvantel
