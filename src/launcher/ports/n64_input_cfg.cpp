/*
 * Holds the N64 port's bindings in one table, g_n64, and mirrors it to a text file of
 * <dev>.<input>.<idx>=<field> lines. The first valid get or set, or a device reset, loads the
 * table: defaults, then the lines that parse. Changes go to the table first, and write_file then
 * puts out the whole table, so text added to the file by hand does not survive a save.
 * n64_binding_text turns a kind and value pair into a label and needs no loaded table.
 */
#include "launcher/ports/n64_input_cfg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ports/port_text.h"
#include "launcher/records/launcher_files.h"

namespace corvantel {

// The names are matched exactly when the file is read, and their order is the input index that
// kDefaults must follow.
const char* const kN64InputNames[kN64Inputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

namespace {

struct Slot {
    std::int32_t kind;
    std::int32_t value;
};

// The value -1 goes with kN64None, since 0 is a real button or axis number.
constexpr Slot kEmpty{kN64None, -1};

struct Defaults {
    Slot kb[2];
    Slot pad[2];
};

// One row per input in kN64InputNames order, keyboard slots before controller slots, as {kind,
// value}. The third row is Z: keys 225 and 44, then axis+ 4 and axis+ 5.
constexpr Defaults kDefaults[kN64Inputs] = {
    {{{1, 27}, kEmpty}, {{2, 0}, kEmpty}},   {{{1, 29}, kEmpty}, {{2, 1}, kEmpty}},
    {{{1, 225}, {1, 44}}, {{3, 4}, {3, 5}}}, {{{1, 40}, {1, 88}}, {{2, 6}, kEmpty}},
    {{{1, 82}, kEmpty}, {{2, 11}, kEmpty}},  {{{1, 81}, kEmpty}, {{2, 12}, kEmpty}},
    {{{1, 80}, kEmpty}, {{2, 13}, kEmpty}},  {{{1, 79}, kEmpty}, {{2, 14}, kEmpty}},
    {{{1, 20}, kEmpty}, {{2, 9}, kEmpty}},   {{{1, 8}, kEmpty}, {{2, 10}, kEmpty}},
    {{{1, 12}, kEmpty}, {{4, 3}, kEmpty}},   {{{1, 14}, kEmpty}, {{3, 3}, kEmpty}},
    {{{1, 13}, kEmpty}, {{4, 2}, kEmpty}},   {{{1, 15}, kEmpty}, {{3, 2}, kEmpty}},
    {{{1, 26}, kEmpty}, {{4, 1}, kEmpty}},   {{{1, 22}, kEmpty}, {{3, 1}, kEmpty}},
    {{{1, 4}, kEmpty}, {{4, 0}, kEmpty}},    {{{1, 7}, kEmpty}, {{3, 0}, kEmpty}},
};

struct N64Tables {
    Slot slot[kN64Devices][kN64Inputs][2];
    bool loaded;
};

N64Tables g_n64{};

const char* kDeviceNames[kN64Devices] = {"kb", "pad"};

struct Field {
    const char* word;
    std::int32_t kind;
};
// Used in both directions, to parse a field and to write it. There is no word for kind 0, which
// the reader and the writer handle as "none".
constexpr Field kFields[] = {{"key", 1},    {"button", 2},   {"axis+", 3},   {"axis-", 4},
                             {"joybtn", 5}, {"joyaxis+", 6}, {"joyaxis-", 7}};

// A null or empty path means input.cfg in the working directory. Loading and saving both go
// through here, so they agree on the file.
const char* or_default(const char* path) { return path && *path ? path : "input.cfg"; }

void set_device_defaults(int device) {
    for (int i = 0; i < kN64Inputs; ++i)
        for (int s = 0; s < 2; ++s) g_n64.slot[device][i][s] = device == 0 ? kDefaults[i].kb[s] : kDefaults[i].pad[s];
}

// Unlike a plain digit check this accepts a leading minus. At most nine characters get through,
// and a lone "-" is refused, so stoi has no reason to throw.
bool decimal(const std::string& text, std::int32_t& out) {
    if (text.empty() || text.size() > 9) return false;
    std::size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.find_first_not_of("0123456789", at) != std::string::npos) return false;
    out = std::stoi(text);
    return true;
}

void read_file(const char* path) {
    // Defaults come first, so an input without a valid line keeps them, and so does everything
    // when the file cannot be read.
    for (int d = 0; d < kN64Devices; ++d) set_device_defaults(d);
    std::vector<std::string> lines;
    if (!port_read_lines(path, 255, lines)) return;
    for (std::string line : lines) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Nothing is trimmed around '=': "kb.A.0 = key:4" yields the slot name "0 " with a blank
        // and is skipped.
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        const std::size_t first = key.find('.');
        const std::size_t last = key.rfind('.');
        // Two separate dots are needed. In "kb.C_UP.1" they are at 2 and 7, which leaves the four
        // characters "C_UP" between them.
        if (first == std::string::npos || first == last) continue;
        const std::string device_name = key.substr(0, first);
        const std::string input_name = key.substr(first + 1, last - first - 1);
        const std::string slot_name = key.substr(last + 1);
        int device = -1;
        for (int d = 0; d < kN64Devices; ++d)
            if (device_name == kDeviceNames[d]) device = d;
        int input = -1;
        for (int i = 0; i < kN64Inputs; ++i)
            if (input_name == kN64InputNames[i]) input = i;
        if (device < 0 || input < 0 || (slot_name != "0" && slot_name != "1")) continue;
        const int slot = slot_name[0] - '0';
        Slot parsed = kEmpty;
        if (value != "none") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos) continue;
            const std::string word = value.substr(0, colon);
            std::int32_t number = 0;
            // A field that does not parse skips the line before anything is stored, so the slot
            // keeps what it had.
            if (!decimal(value.substr(colon + 1), number)) continue;
            std::int32_t kind = 0;
            for (const Field& f : kFields)
                if (word == f.word) kind = f.kind;
            if (kind == 0) continue;
            parsed = {kind, number};
        }
        // With only "kb.Z.0=key:29" in the file, Z loses its second default, key 44. A line for
        // slot 1 therefore has to follow the one for slot 0 to take effect.
        g_n64.slot[device][input][slot] = parsed;
        // A first slot stands alone until a later line names the second.
        if (slot == 0) g_n64.slot[device][input][1] = kEmpty;
    }
}

// Writes slot 0 before slot 1 for each input, the order read_file depends on.
void write_file(const char* path) {
    std::string out =
        "# Brindlemoor input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    // The longest line, such as "pad.STICK_RIGHT.0=joyaxis-:-2147483648" with its newline, is 39
    // characters, so nothing is cut off.
    char line[96];
    for (int d = 0; d < kN64Devices; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const Slot& b = g_n64.slot[d][i][s];
                std::string field = "none";
                for (const Field& f : kFields)
                    if (b.kind == f.kind) field = std::string(f.word) + ":" + std::to_string(b.value);
                // An unbound slot is written as "none" too, or it would read back as the default.
                std::snprintf(line, sizeof(line), "%s.%s.%d=%s\n", kDeviceNames[d], kN64InputNames[i], s,
                              field.c_str());
                out += line;
            }
    port_write_text(path, out);
}

bool in_range(std::int32_t device, std::int32_t input, std::int32_t slot) {
    return device >= 0 && device < kN64Devices && input >= 0 && input < kN64Inputs && slot >= 0 && slot < 2;
}

void ensure_loaded(const char* path) {
    if (!g_n64.loaded) n64_input_cfg_load(path);
}

}  // namespace

void n64_input_cfg_load(const char* path) {
    // Replaces the whole table, so an explicit load also picks up changes made to the file since
    // the last one.
    read_file(or_default(path));
    g_n64.loaded = true;
}

void n64_binding_get(const char* path, std::int32_t device, std::int32_t input, std::int32_t slot, std::int32_t* kind,
                     std::int32_t* value) {
    // An index out of range reads as an unbound slot, kN64None with -1, and does not trigger a
    // load.
    Slot b = kEmpty;
    if (in_range(device, input, slot)) {
        ensure_loaded(path);
        b = g_n64.slot[device][input][slot];
    }
    if (kind) *kind = b.kind;
    if (value) *value = b.value;
}

void n64_binding_set(const char* path, std::int32_t device, std::int32_t input, std::int32_t slot, std::int32_t kind,
                     std::int32_t value) {
    if (!in_range(device, input, slot)) return;
    ensure_loaded(path);
    // Kind and value are stored unchecked. A kind without a word in kFields is written as "none"
    // and comes back as an empty slot on the next load.
    g_n64.slot[device][input][slot] = {kind, value};
    write_file(or_default(path));
}

void n64_bindings_reset_device(const char* path, std::int32_t device) {
    if (device < 0 || device >= kN64Devices) return;
    // The file holds both devices, so the other device's bindings must be in the table before
    // everything is written out.
    ensure_loaded(path);
    set_device_defaults(device);
    write_file(or_default(path));
}

void n64_binding_text(std::int32_t kind, std::int32_t value, char* buffer, std::size_t size) {
    // With no room for even a terminator, nothing is written.
    if (!buffer || size == 0) return;
    static const char* const kButtons[15] = {"A",     "B",        "X",          "Y",          "Back",
                                             "Guide", "Start",    "L3",         "R3",         "LB",
                                             "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    // Axes 4 and 5 carry the same label in both directions, while the stick axes are named by the
    // way they are pushed.
    static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                             "R-Stick Down",  "LT",           "RT"};
    static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    std::string text;
    switch (kind) {
        case kN64Key: {
            text = port_scancode_name(value);
            // A code without a name still gets a distinct label, such as "Key 300".
            if (text.empty()) text = "Key " + std::to_string(value);
            break;
        }
        case kN64Button: text = value >= 0 && value < 15 ? kButtons[value] : "Button"; break;
        case kN64AxisPlus: text = value >= 0 && value < 6 ? kAxisPlus[value] : "Axis+"; break;
        case kN64AxisMinus: text = value >= 0 && value < 6 ? kAxisMinus[value] : "Axis-"; break;
        // The joy kinds have no table of names and show the raw number, so button 3 reads "Btn 3".
        case kN64JoyButton: text = "Btn " + std::to_string(value); break;
        case kN64JoyAxisPlus: text = "Axis " + std::to_string(value) + "+"; break;
        case kN64JoyAxisMinus: text = "Axis " + std::to_string(value) + "-"; break;
        default: text = "\xE2\x80\x94"; break;  // an em dash
    }
    launcher_copy_text(buffer, size, text.c_str());
}

void n64_input_ini_path(const char* path, char* buffer, std::size_t size) {
    // Uses the same fallback name as loading and saving, so the result is derived from the binding
    // file in use.
    sibling_path(or_default(path), "input.ini", buffer, size);
}

}  // namespace corvantel
