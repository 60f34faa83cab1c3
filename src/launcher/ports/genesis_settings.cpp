/*
 * Keeps the Genesis players' key and pad bindings in one table, g_genesis, filled from an ini file
 * and written back one player section at a time. The first getter or setter with valid indexes
 * loads the table: defaults first, then the file's values over them. A setter changes one entry,
 * then merges all of that player's lines into the file and keeps the other sections. Getters read
 * the table, not the file, so after loading, a different path only says where to write until
 * genesis_bindings_load runs again.
 */
#include "launcher/ports/genesis_settings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ports/port_text.h"

namespace corvantel {

// These spellings are part of the file format, as in key.Up or pad.Mode, and their order is the
// button index that the default tables follow.
const char* const kGenesisButtonNames[kGenesisButtons] = {"Up", "Down",  "Left", "Right", "A", "B",
                                                          "C",  "Start", "X",    "Y",     "Z", "Mode"};

namespace {

// Kind decides how the rest is read: index is a button or an axis number, and direction counts for
// an axis only. A kind of 0 is written as "none" whatever the index holds.
struct PadBinding {
    std::int32_t kind;
    std::int32_t index;
    std::int32_t direction;
};

// One row each for players 1 and 2, in kGenesisButtonNames order: kKeys[1][4] = 17 is player 2's
// A.
constexpr std::int32_t kKeys[2][kGenesisButtons] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                                    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
constexpr std::int32_t kPadButtons[kGenesisButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct GenesisTables {
    std::int32_t key[kGenesisPlayers][kGenesisButtons];
    PadBinding pad[kGenesisPlayers][kGenesisButtons];
    // Set even when the file could not be read; the defaults then stand and later calls do not try
    // the file again.
    bool loaded;
};

GenesisTables g_genesis{};

void player_defaults(int p) {
    for (int b = 0; b < kGenesisButtons; ++b) {
        // Only two rows of default keys exist, so players 3 and 4 start with code 0. The pad
        // defaults are the same for each player.
        g_genesis.key[p][b] = p < 2 ? kKeys[p][b] : 0;
        g_genesis.pad[p][b] = {1, kPadButtons[b], 0};
    }
}

std::string trim_blanks(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

int button_index(const std::string& name) {
    for (int b = 0; b < kGenesisButtons; ++b)
        if (name == kGenesisButtonNames[b]) return b;
    return -1;
}

// Takes plain digits only, with no sign. The limit of nine digits keeps the largest value,
// 999999999, within 32 bits, so atoi cannot overflow. On failure out is left as it was.
bool decimal(const std::string& text, std::int32_t& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::atoi(text.c_str());
    return true;
}

void read_settings(const char* path) {
    std::vector<std::string> lines;
    // The caller has already filled in the defaults, so a file that cannot be read simply leaves
    // them in force.
    if (!port_read_lines(path, 511, lines)) return;
    int player = -1;
    for (const std::string& raw : lines) {
        std::string line = raw;
        const std::size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos) continue;
        line = line.substr(begin);
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A '[' line with no ']' is skipped and the current player stays selected.
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            // Cleared before the search, so that keys under a section of another name are ignored
            // and do not land on the previous player.
            player = -1;
            for (int p = 0; p < kGenesisPlayers; ++p)
                if (name == "input.p" + std::to_string(p + 1)) player = p;
            continue;
        }
        if (player < 0) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim_blanks(line.substr(0, eq));
        const std::string value = trim_blanks(line.substr(eq + 1));
        if (name.compare(0, 4, "key.") == 0) {
            const int b = button_index(name.substr(4));
            if (b < 0) continue;
            std::int32_t code = 0;
            // A value that is not a plain number, such as "none", replaces the default with 0.
            g_genesis.key[player][b] = decimal(value, code) ? code : 0;
        } else if (name.compare(0, 4, "pad.") == 0) {
            const int b = button_index(name.substr(4));
            if (b < 0) continue;
            PadBinding& binding = g_genesis.pad[player][b];
            // Unbinds first: "none" or a malformed value then leaves the button without a pad
            // binding, not with its default.
            binding = {0, 0, 0};
            std::int32_t n = 0;
            if (value.compare(0, 7, "button:") == 0 && decimal(value.substr(7), n)) {
                binding = {1, n, 0};
            } else if (value.compare(0, 5, "axis:") == 0) {
                const std::string rest = value.substr(5);
                const std::size_t colon = rest.find(':');
                // For "axis:2:-" rest is "2:-", so n becomes 2. With no second colon, substr takes
                // all of rest, and "axis:2" is accepted too.
                if (decimal(rest.substr(0, colon), n)) {
                    // Searching value and not rest means the colon of "axis:" is found at the
                    // least, so last is a valid position. "axis:2:-" has '-' after its last colon
                    // and gives -1; "axis:2" has '2' there and gives +1.
                    const std::size_t last = value.rfind(':');
                    const bool minus = last + 1 < value.size() && value[last + 1] == '-';
                    binding = {2, n, minus ? -1 : 1};
                }
            }
        }
    }
}

void ensure_loaded(const char* path) {
    if (!g_genesis.loaded) genesis_bindings_load(path);
}

bool in_range(std::int32_t player, std::int32_t button) {
    return player >= 0 && player < kGenesisPlayers && button >= 0 && button < kGenesisButtons;
}

// Whether `line` (after blanks) sets `name`: the name, optional blanks, '='.
bool sets(const std::string& line, const std::string& name) {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line.compare(begin, name.size(), name) != 0) return false;
    std::size_t at = begin + name.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // Requiring '=' right after the name and its blanks keeps "key.A" from matching a line such as
    // "key.Alt = 4".
    return at < line.size() && line[at] == '=';
}

// Merges one player's table entries into the file's text. The whole file is read, changed in
// memory and written out again, so comments and other sections survive, though line ends become a
// plain newline.
void write_player_section(const char* path, int player) {
    std::vector<std::string> lines;
    std::string bytes;
    if (port_read_bytes(path, bytes)) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t end = bytes.find('\n', at);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(at, end - at);
            while (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            at = end + 1;
        }
    }
    std::vector<std::string> wanted;
    for (int b = 0; b < kGenesisButtons; ++b)
        wanted.push_back("key." + std::string(kGenesisButtonNames[b]) + " = " +
                         std::to_string(g_genesis.key[player][b]));
    for (int b = 0; b < kGenesisButtons; ++b) {
        const PadBinding& p = g_genesis.pad[player][b];
        std::string value = "none";
        if (p.kind == 1) value = "button:" + std::to_string(p.index);
        if (p.kind == 2) value = "axis:" + std::to_string(p.index) + ":" + (p.direction < 0 ? "-" : "+");
        wanted.push_back("pad." + std::string(kGenesisButtonNames[b]) + " = " + value);
    }
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    std::size_t start = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t b = lines[i].find_first_not_of(" \t");
        // The header text includes its ']', so "[input.p1]" does not match "[input.p10]".
        if (b != std::string::npos && lines[i].compare(b, header.size(), header) == 0) {
            start = i;
            break;
        }
    }
    if (start == lines.size()) {
        // A new section is set off by one blank line, unless the file is empty or already ends in
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        lines.insert(lines.end(), wanted.begin(), wanted.end());
    } else {
        for (const std::string& line : wanted) {
            // Worked out anew for each wanted line, because an insertion below moves the end of
            // the section down by one.
            std::size_t end = start + 1;
            while (end < lines.size() && (lines[end].empty() || lines[end][0] != '[')) ++end;
            const std::string name = line.substr(0, line.find(' '));
            bool replaced = false;
            for (std::size_t i = start + 1; i < end && !replaced; ++i)
                if (sets(lines[i], name)) {
                    lines[i] = line;
                    replaced = true;
                }
            if (replaced) continue;
            // Inserting after the last non-blank line keeps new entries above the blank lines that
            // separate this section from the next. In an empty section that is right under the
            // header.
            std::size_t last = start;
            for (std::size_t i = start + 1; i < end; ++i)
                if (lines[i].find_first_not_of(" \t") != std::string::npos) last = i;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), line);
        }
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    port_write_text(path, out);
}

}  // namespace

// Starts from the defaults each time, so a button the file does not mention gets its default back
// and not a value from an earlier load.
void genesis_bindings_load(const char* path) {
    for (int p = 0; p < kGenesisPlayers; ++p) player_defaults(p);
    read_settings(path);
    g_genesis.loaded = true;
}

std::int32_t genesis_key_get(const char* path, std::int32_t player, std::int32_t button) {
    if (!in_range(player, button)) return 0;
    ensure_loaded(path);
    return g_genesis.key[player][button];
}

void genesis_key_set(const char* path, std::int32_t player, std::int32_t button, std::int32_t code) {
    if (!in_range(player, button)) return;
    // Must come before the change: the write below puts out the player's whole section, and
    // without the file's values in the table it would replace the other bindings too.
    ensure_loaded(path);
    g_genesis.key[player][button] = code;
    write_player_section(path, player);
}

std::int32_t genesis_pad_binding_get(const char* path, std::int32_t player, std::int32_t button, std::int32_t* kind,
                                     std::int32_t* index, std::int32_t* direction) {
    // Stays all zero for an index out of range, so the caller sees "none". Each out pointer may be
    // null.
    PadBinding b{0, 0, 0};
    if (in_range(player, button)) {
        ensure_loaded(path);
        b = g_genesis.pad[player][button];
    }
    if (kind) *kind = b.kind;
    if (index) *index = b.index;
    if (direction) *direction = b.direction;
    return b.direction;
}

void genesis_pad_binding_set(const char* path, std::int32_t player, std::int32_t button, std::int32_t kind,
                             std::int32_t index, std::int32_t direction) {
    if (!in_range(player, button)) return;
    ensure_loaded(path);
    // An axis direction is reduced to its sign, with 0 counting as plus: kind 2, index 3,
    // direction 0 is stored as +1 and written as "axis:3:+". Other kinds store 0.
    g_genesis.pad[player][button] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    write_player_section(path, player);
}

void genesis_player_reset(const char* path, std::int32_t player) {
    if (player < 0 || player >= kGenesisPlayers) return;
    ensure_loaded(path);
    // Resets keys and pad bindings together, for this player alone.
    player_defaults(player);
    write_player_section(path, player);
}

}  // namespace corvantel
