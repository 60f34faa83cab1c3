/*
 * Keeps the PlayStation keyboard bindings in one in-memory table and mirrors it to a text file.
 * Reads load the file on first use; each change updates the table and rewrites the whole file. The
 * table is not tied to a path: once loaded, a different path is not read until psx_keybinds_load
 * is called, yet a save goes to whichever path it is given.
 */
#include "launcher/ports/psx_keybinds.h"

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ports/port_text.h"

namespace corvantel {

// The order is the input index used by the tables, the defaults and the callers' slots; the
// strings are also the keys in the file. Reordering them must be matched in kDefaults and
// own_input.
const char* const kPsxInputNames[kPsxInputs] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                                "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                                "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                                "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};

namespace {

// SDL scancodes in the order of kPsxInputNames, so start is 40 and select is 229. The left stick
// repeats the d-pad's codes, and the right stick is unbound (0).
constexpr std::int32_t kDefaults[kPsxInputs] = {82, 81, 80, 79,  4,  22, 27, 29, 20, 8, 26, 21,
                                                23, 28, 40, 229, 82, 81, 80, 79, 0,  0, 0,  0};

// Codes by player and input, both from 0, where 0 means unbound. loaded turns true after the first
// load, even if no file was found.
struct PsxTables {
    std::int32_t primary[kPsxPlayers][kPsxInputs];
    std::int32_t alternate[kPsxPlayers][kPsxInputs];
    bool loaded;
};

PsxTables g_psx{};

// All players get the same primary keys and no alternates.
void set_defaults() {
    for (int p = 0; p < kPsxPlayers; ++p) {
        std::memcpy(g_psx.primary[p], kDefaults, sizeof(kDefaults));
        std::memset(g_psx.alternate[p], 0, sizeof(g_psx.alternate[p]));
    }
}

int input_index(const std::string& name) {
    for (int i = 0; i < kPsxInputs; ++i)
        if (name == kPsxInputNames[i]) return i;
    return -1;
}

// Inputs only this format has: the face buttons, l1, r1 and the sticks.
bool own_input(int i) { return (i >= 4 && i <= 8) || i == 10 || i >= 16; }

// Writes mouse codes in a form psx_key_from_name reads back: 514 becomes "Mouse2", which parses as
// 512 + 2. A code without a name is written as "None" and so returns as 0.
std::string code_text(std::int32_t code) {
    if (code >= kPsxMouseFirst && code <= kPsxMouseLast) return "Mouse" + std::to_string(code - kPsxMouseFirst + 1);
    const std::string name = port_scancode_name(code);
    return name.empty() ? "None" : name;
}

bool in_range(std::int32_t player, std::int32_t input) {
    return player >= 0 && player < kPsxPlayers && input >= 0 && input < kPsxInputs;
}

// psx_keybinds_save must not call this: the load saves while loaded is still false, and the two
// would call each other without end.
void ensure_loaded(const char* path) {
    if (!g_psx.loaded) psx_keybinds_load(path);
}

}  // namespace

// Tries SDL's own names first, then the short aliases, then mouse1 to mouse5. Unknown text gives
// 0, the same result as "none".
std::int32_t psx_key_from_name(const char* text) {
    if (!text || !*text) return 0;
    if (const std::int32_t code = port_scancode_from_name(text)) return code;
    const std::string n = port_lower(text, 31);
    struct Alias {
        const char* name;
        std::int32_t code;
    };
    static constexpr Alias kAliases[] = {
        {"enter", 40},  {"return", 40},    {"tab", 43},   {"space", 44}, {"lshift", 225},   {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228},    {"lalt", 226}, {"ralt", 230}, {"backslash", 49}, {"escape", 41},
        {"esc", 41},    {"backspace", 42}, {"none", 0},   {"lmb", 513},  {"mmb", 514},      {"rmb", 515}};
    for (const Alias& a : kAliases)
        if (n == a.name) return a.code;
    if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5') return 512 + (n[5] - '0');
    return 0;
}

// Starts from the defaults, so an input the file does not mention keeps its default key, while an
// unknown key name unbinds it.
void psx_keybinds_load(const char* path) {
    set_defaults();
    std::vector<std::string> lines;
    const bool found = port_read_lines(path, 255, lines);
    int own_entries = 0;
    int player = -1;
    for (const std::string& raw : lines) {
        const std::string line = port_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Cleared before the name is checked, so entries under an unknown section are skipped
            // rather than given to the previous player.
            player = -1;
            // Accepts one or two digits after "player", which keeps the number small enough for
            // stoi. "player3" gives index 2; "player12" parses but is above the five players and
            // is ignored.
            if (name.compare(0, 6, "player") == 0 && name.size() > 6 && name.size() <= 8 &&
                name.find_first_not_of("0123456789", 6) == std::string::npos) {
                const int n = std::stoi(name.substr(6));
                if (n >= 1 && n <= kPsxPlayers) player = n - 1;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        const int input = input_index(port_lower(port_trim(line.substr(0, eq)), 64));
        if (input < 0) continue;
        std::string value = port_trim(line.substr(eq + 1));
        std::string alternate;
        const std::size_t comma = value.find(',');
        // "lshift, rmb" gives primary 225 and alternate 515. Without a comma the alternate is
        // empty and becomes 0.
        if (comma != std::string::npos) {
            alternate = port_trim(value.substr(comma + 1));
            value = port_trim(value.substr(0, comma));
        }
        g_psx.primary[player][input] = psx_key_from_name(value.c_str());
        g_psx.alternate[player][input] = psx_key_from_name(alternate.c_str());
        // Counts entries by input name, even when the value is "None", since the name alone shows
        // which format the file is in.
        if (own_input(input)) ++own_entries;
    }
    if (!found || own_entries == 0) {
        // No file, or the generic keybinds.ini: this port's own file replaces it.
        set_defaults();
        // Overwrites the file at path with the defaults, including any entries just read from it.
        psx_keybinds_save(path);
    } else {
        // A player with no primary key at all gets the default primaries back, keeping any
        // alternates, so unbinding all of them does not survive the next load. This changes only
        // the table, not the file.
        for (int p = 0; p < kPsxPlayers; ++p) {
            bool any = false;
            for (int i = 0; i < kPsxInputs; ++i) any = any || g_psx.primary[p][i] != 0;
            if (!any) std::memcpy(g_psx.primary[p], kDefaults, sizeof(kDefaults));
        }
    }
    g_psx.loaded = true;
}

// Rebuilds the file from the table alone, so comments or unknown entries added by hand are lost.
// It does not load first; call it only once the table is filled.
void psx_keybinds_save(const char* path) {
    std::string out =
        "# PSXQuenlo Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Written by quenlo-ui's launcher (psx_keybinds-compatible format);\n"
        "# also read/regenerated by the game's own runtime. Edit values and\n"
        "# restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names, or \"None\" to leave an input unbound.\n"
        "\n";
    char line[160];
    for (int p = 0; p < kPsxPlayers; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int i = 0; i < kPsxInputs; ++i) {
            const std::string primary = code_text(g_psx.primary[p][i]);
            // An unbound primary is still written as "None" before an alternate, so the alternate
            // keeps its place after the comma.
            if (g_psx.alternate[p][i])
                std::snprintf(line, sizeof(line), "%-9s = %s, %s\n", kPsxInputNames[i], primary.c_str(),
                              code_text(g_psx.alternate[p][i]).c_str());
            else std::snprintf(line, sizeof(line), "%-9s = %s\n", kPsxInputNames[i], primary.c_str());
            out += line;
        }
        out += "\n";
    }
    port_write_text(path, out);
}

// Loads before saving, since an unloaded table is all zeros and would wipe the file's bindings.
void psx_keybinds_flush(const char* path) {
    ensure_loaded(path);
    psx_keybinds_save(path);
}

std::int32_t psx_keybind_get(const char* path, std::int32_t player, std::int32_t input) {
    return psx_keybind_get_slot(path, player, input, 0);
}

// Slot 1 is the alternate; any other value reads the primary. Out-of-range players or inputs give
// 0 without touching the file.
std::int32_t psx_keybind_get_slot(const char* path, std::int32_t player, std::int32_t input, std::int32_t slot) {
    if (!in_range(player, input)) return 0;
    ensure_loaded(path);
    return slot == 1 ? g_psx.alternate[player][input] : g_psx.primary[player][input];
}

void psx_keybind_set(const char* path, std::int32_t player, std::int32_t input, std::int32_t code) {
    psx_keybind_set_slot(path, player, input, 0, code);
}

void psx_keybind_set_slot(const char* path, std::int32_t player, std::int32_t input, std::int32_t slot,
                          std::int32_t code) {
    if (!in_range(player, input)) return;
    ensure_loaded(path);
    std::int32_t& mine = slot == 1 ? g_psx.alternate[player][input] : g_psx.primary[player][input];
    std::int32_t& other = slot == 1 ? g_psx.primary[player][input] : g_psx.alternate[player][input];
    mine = code;
    // A key sits in only one slot of an input. With primary 40, setting the alternate to 40 clears
    // the primary. Other inputs may share the key, as the defaults do.
    if (code != 0 && other == code) other = 0;
    psx_keybinds_save(path);
}

// Resets one player's keys and alternates; the save then writes the others back unchanged.
void psx_keybinds_reset_player(const char* path, std::int32_t player) {
    if (player < 0 || player >= kPsxPlayers) return;
    ensure_loaded(path);
    std::memcpy(g_psx.primary[player], kDefaults, sizeof(kDefaults));
    std::memset(g_psx.alternate[player], 0, sizeof(g_psx.alternate[player]));
    psx_keybinds_save(path);
}

}  // namespace corvantel
