/*
 * Keeps two key codes per button in one table in memory, backed by a text file of "name=value"
 * lines. The first get or set loads the table: defaults, then the file's values, then a pass that
 * leaves each key in one slot. Later gets answer from memory without looking at the path. A set or
 * reset changes the table and, given a path, writes every slot back while keeping the file's other
 * lines.
 */
#include "launcher/ports/gb_prefs.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ports/port_text.h"

namespace corvantel {

// The order is the button index used throughout, and the names are part of the saved setting
// names, so changing either breaks existing files.
const char* const kGbButtonNames[kGbButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

// Rows follow kGbButtonNames, columns are slots 0 and 1.
constexpr std::int32_t kDefaults[kGbButtons][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                   {29, 13}, {27, 14}, {40, 0}, {42, 229}};

struct GbTables {
    std::int32_t key[kGbButtons][2];
    // Tells a table not yet filled from one whose keys were all cleared.
    bool loaded;
};

GbTables g_gb{};

// Button 0, slot 1 gives "keyboard.up.1".
std::string slot_name(int button, int slot) {
    return std::string("keyboard.") + kGbButtonNames[button] + "." + std::to_string(slot);
}

// The carriage return is trimmed too, so files with Windows line ends read the same.
std::string trim_blanks(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

void read_prefs(const char* path) {
    std::vector<std::string> lines;
    // An unreadable file changes nothing, which leaves the defaults set by gb_keys_load.
    if (!port_read_lines(path, 255, lines)) return;
    for (const std::string& raw : lines) {
        const std::string line = trim_blanks(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim_blanks(line.substr(0, eq));
        const std::string value = trim_blanks(line.substr(eq + 1));
        for (int b = 0; b < kGbButtons; ++b)
            for (int s = 0; s < 2; ++s) {
                if (name != slot_name(b, s)) continue;
                // 0 stands for an unbound slot, here and in the rest of the table.
                if (value == "none") {
                    g_gb.key[b][s] = 0;
                } else if (value.compare(0, 4, "key:") == 0) {
                    const std::string digits = value.substr(4);
                    // Nine digits at most keep the number within an int. A malformed value leaves
                    // the slot as it was.
                    if (!digits.empty() && digits.size() <= 9 &&
                        digits.find_first_not_of("0123456789") == std::string::npos)
                        g_gb.key[b][s] = std::atoi(digits.c_str());
                }
            }
    }
}

// One slot keeps a key held by several: a user's choice over a default,
// then the first in button and slot order.
void resolve_duplicates() {
    {
        for (int b = 0; b < kGbButtons; ++b)
            for (int s = 0; s < 2; ++s) {
                const std::int32_t code = g_gb.key[b][s];
                // Unbound slots may repeat.
                if (!code) continue;
                int keeper = -1;
                // Slots are numbered 0 up, with i / 2 the button and i % 2 the slot. If the file
                // gives "up" slot 0 the code 81, the default of "down" slot 0, the first pass
                // picks "up" because 81 isn't its own default, and "down" is cleared. The second
                // pass decides only when all holders have their default.
                for (int i = 0; i < kGbButtons * 2 && keeper < 0; ++i)
                    if (g_gb.key[i / 2][i % 2] == code && code != kDefaults[i / 2][i % 2]) keeper = i;
                for (int i = 0; i < kGbButtons * 2 && keeper < 0; ++i)
                    if (g_gb.key[i / 2][i % 2] == code) keeper = i;
                for (int i = 0; i < kGbButtons * 2; ++i)
                    if (i != keeper && g_gb.key[i / 2][i % 2] == code) g_gb.key[i / 2][i % 2] = 0;
            }
    }
}

// Blanks may surround the name, but an equals sign must follow, so a longer name with the same
// beginning doesn't match.
bool sets(const std::string& line, const std::string& name) {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line.compare(begin, name.size(), name) != 0) return false;
    std::size_t at = begin + name.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at < line.size() && line[at] == '=';
}

void write_prefs(const char* path) {
    std::vector<std::string> lines;
    std::string bytes;
    // If the file can't be read the list starts empty and the slots below make up a new file.
    if (port_read_bytes(path, bytes)) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t end = bytes.find('\n', at);
            const bool last = end == std::string::npos;
            if (last) end = bytes.size();
            std::string line = bytes.substr(at, end - at);
            // Lines are written back with a plain newline, so Windows line ends aren't kept.
            if (!last && !line.empty() && line.back() == '\r') line.pop_back();
            if (!(last && line.empty())) lines.push_back(line);
            at = end + 1;
        }
    }
    for (int b = 0; b < kGbButtons; ++b)
        for (int s = 0; s < 2; ++s) {
            const std::string name = slot_name(b, s);
            const std::string line = g_gb.key[b][s] ? name + "=key:" + std::to_string(g_gb.key[b][s]) : name + "=none";
            bool replaced = false;
            for (std::string& old : lines)
                if (!replaced && sets(old, name)) {
                    old = line;
                    replaced = true;
                }
            // Settings the file didn't have yet go to its end in button and slot order.
            if (!replaced) lines.push_back(line);
        }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    port_write_text(path, out);
}

void ensure_loaded(const char* path) {
    if (!g_gb.loaded) gb_keys_load(path);
}

}  // namespace

void gb_keys_load(const char* path) {
    // Defaults come first, so a slot the file doesn't mention keeps its default.
    std::memcpy(g_gb.key, kDefaults, sizeof(kDefaults));
    if (path) read_prefs(path);
    // Changes memory only; the file keeps its duplicates until the next set or reset.
    resolve_duplicates();
    g_gb.loaded = true;
}

std::int32_t gb_key_get(const char* path, std::int32_t button, std::int32_t slot) {
    if (button < 0 || button >= kGbButtons || slot < 0 || slot > 1) return 0;
    ensure_loaded(path);
    return g_gb.key[button][slot];
}

std::int32_t gb_key_get_primary(const char* path, std::int32_t button) { return gb_key_get(path, button, 0); }

void gb_key_set(const char* path, std::int32_t button, std::int32_t slot, std::int32_t code) {
    if (button < 0 || button >= kGbButtons || slot < 0 || slot > 1 || code < 0 || code >= 512) return;
    // Must come before the change: the write below saves every slot, and an unloaded table would
    // save them as "none".
    ensure_loaded(path);
    // The new binding takes the key away from its other holder, so a key stays in one slot. Code 0
    // unbinds the slot and has nothing to take.
    if (code)
        for (auto& row : g_gb.key)
            for (std::int32_t& k : row)
                if (k == code) k = 0;
    g_gb.key[button][slot] = code;
    if (path) write_prefs(path);
}

void gb_key_set_primary(const char* path, std::int32_t button, std::int32_t code) { gb_key_set(path, button, 0, code); }

void gb_keys_reset(const char* path) {
    std::memcpy(g_gb.key, kDefaults, sizeof(kDefaults));
    // Marked as loaded, so the next get doesn't bring the file's old keys back, even when a null
    // path left the file untouched.
    g_gb.loaded = true;
    if (path) write_prefs(path);
}

}  // namespace corvantel
