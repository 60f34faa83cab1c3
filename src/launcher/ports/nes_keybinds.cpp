/*
 * Keeps the NES port's keys, zapper switches and camera keys in one table, g_nes, backed by an ini
 * file that stores keys by name. Loading fills in defaults, lays the file's values over them, and
 * either adds camera lines the file lacks or creates a missing file from a template. The getters
 * read the table and load it on first use. Setters change the table and then write just the
 * affected lines with ini_set_value. A different path is not read until nes_keybinds_load is
 * called with it.
 */
#include "launcher/ports/nes_keybinds.h"

#include <cstring>
#include <string>
#include <vector>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/ports/port_text.h"
#include "platform/file_io.h"

namespace corvantel {

// These are both the ini names and, by position, the indexes used by callers. They must stay lower
// case, since a name from the file goes through port_lower before it is compared.
const char* const kNesButtonNames[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraNames[kNesCameraKeys] = {"look_up",        "look_down",     "look_left", "look_right",
                                                     "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                                     "sprite_smaller", "sprite_larger", "reset",     "toggle"};

namespace {

// Columns follow kNesButtonNames: kPlayerDefaults[1][7] = 229 is player 2's select, the code that
// the alias list calls rshift.
constexpr std::int32_t kPlayerDefaults[2][kNesButtons] = {{82, 81, 80, 79, 29, 27, 40, 49},
                                                          {26, 22, 4, 7, 14, 15, 49, 229}};
constexpr std::int32_t kCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

struct NesTables {
    std::int32_t key[kNesPlayers][kNesButtons];
    std::int32_t camera[kNesCameraKeys];
    // Marks the camera names found in the file, so that loading adds only those that are not
    // there.
    bool camera_present[kNesCameraKeys];
    std::int32_t zapper_mouse;
    std::int32_t zapper_crosshair;
    bool loaded;
};

NesTables g_nes{};

void player_defaults(int p) {
    // Only two rows of defaults exist; a player past the second starts with code 0 on each button.
    for (int b = 0; b < kNesButtons; ++b) g_nes.key[p][b] = p < 2 ? kPlayerDefaults[p][b] : 0;
}

// A code without a name, such as that of an unbound key, is written as "None" so that the line in
// the file is not left blank.
std::string code_text(std::int32_t code) {
    const std::string name = port_scancode_name(code);
    return name.empty() ? "None" : name;
}

void read_file(const std::vector<std::string>& lines) {
    enum class Section { none, player, zapper, camera } section = Section::none;
    int player = -1;
    for (const std::string& raw : lines) {
        const std::string line = port_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Back to none for a header that matches nothing below. This matters for [gamepad1],
            // whose "a = a,b" line would otherwise be taken as a key of the player before it.
            section = Section::none;
            for (int p = 0; p < kNesPlayers; ++p)
                if (name == "player" + std::to_string(p + 1)) {
                    section = Section::player;
                    player = p;
                }
            if (name == "zapper") section = Section::zapper;
            if (name == "camera") section = Section::camera;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || section == Section::none) continue;
        const std::string name = port_lower(port_trim(line.substr(0, eq)), 64);
        const std::string value = port_trim(line.substr(eq + 1));
        if (section == Section::player) {
            // A key name that nes_key_from_name does not know gives 0, which replaces the default
            // and leaves the button unbound.
            for (int b = 0; b < kNesButtons; ++b)
                if (name == kNesButtonNames[b]) g_nes.key[player][b] = nes_key_from_name(value.c_str());
        } else if (section == Section::camera) {
            for (int i = 0; i < kNesCameraKeys; ++i)
                if (name == kNesCameraNames[i]) {
                    g_nes.camera[i] = nes_key_from_name(value.c_str());
                    // Set even if the value gave code 0, so a key the user has unbound is not
                    // written over with its default.
                    g_nes.camera_present[i] = true;
                }
        } else {
            const std::string v = port_lower(value, 15);
            // Just these three words switch a setting on; other text, an empty value included,
            // switches it off.
            const std::int32_t on = v == "true" || v == "1" || v == "yes" ? 1 : 0;
            if (name == "mouse") g_nes.zapper_mouse = on;
            if (name == "crosshair") g_nes.zapper_crosshair = on;
        }
    }
}

// Builds the text of a new file from the table, so the defaults must already be in g_nes. Only
// players 1 and 2 get a section.
std::string template_text() {
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    static constexpr int kTemplateOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};  // a b select start up down left right
    for (int p = 0; p < 2; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int b : kTemplateOrder) out += std::string(kNesButtonNames[b]) + " = " + code_text(g_nes.key[p][b]) + "\n";
        out += "\n";
    }
    out +=
        "[zapper]\n"
        "# Mouse as the Zapper light gun (default on for Zapper games):\n"
        "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (g_nes.zapper_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (g_nes.zapper_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kNesCameraKeys; ++i)
        out += std::string(kNesCameraNames[i]) + " = " + code_text(g_nes.camera[i]) + "\n";
    out +=
        "\n"
        "# Gamepad bindings (SDL game-controller button names).\n"
        "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
        "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
        "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
        "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
        "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
        "\n";
    // These sections are fixed text: read_file skips them and g_nes has no fields for them.
    for (int g = 1; g <= 2; ++g)
        out += "[gamepad" + std::to_string(g) +
               "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return out;
}

void ensure_loaded(const char* path) {
    if (!g_nes.loaded) nes_keybinds_load(path);
}

void write_key(const char* path, const std::string& section, const char* name, std::int32_t code) {
    ini_set_value(path, section.c_str(), name, code_text(code).c_str());
}

}  // namespace

std::int32_t nes_key_from_name(const char* text) {
    if (!text || !*text) return 0;
    // A result of 0 counts as not found and moves on to the aliases, which cover short forms such
    // as "lshift" and "esc".
    if (const std::int32_t code = port_scancode_from_name(text)) return code;
    const std::string n = port_lower(text, 31);
    struct Alias {
        const char* name;
        std::int32_t code;
    };
    static constexpr Alias kAliases[] = {{"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
                                         {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                                         {"backslash", 49}, {"escape", 41},  {"esc", 41},    {"backspace", 42}};
    for (const Alias& a : kAliases)
        if (n == a.name) return a.code;
    return 0;
}

void nes_keybinds_load(const char* path) {
    for (int p = 0; p < kNesPlayers; ++p) player_defaults(p);
    std::memcpy(g_nes.camera, kCameraDefaults, sizeof(kCameraDefaults));
    // Has to be cleared on each load, or names found in an earlier file would count as present in
    // this one.
    for (bool& present : g_nes.camera_present) present = false;
    g_nes.zapper_mouse = 1;
    g_nes.zapper_crosshair = 1;
    // Set before the early return below. Without it, each later call with an empty path would load
    // again and put the defaults back over keys set in the meantime.
    g_nes.loaded = true;
    if (!path || !*path) return;
    std::vector<std::string> lines;
    if (port_read_lines(path, 255, lines)) {
        // The camera lines are added after reading, so the code written for a missing name is the
        // default still in the table.
        read_file(lines);
        // Older files gain the camera section.
        for (int i = 0; i < kNesCameraKeys; ++i)
            if (!g_nes.camera_present[i]) write_key(path, "camera", kNesCameraNames[i], g_nes.camera[i]);
    } else if (!platform::file_exists(path)) {
        // The template is written only if no file exists; one that exists but could not be read is
        // left as it is.
        port_write_text(path, template_text());
    }
}

std::int32_t nes_key_get(const char* path, std::int32_t player, std::int32_t button) {
    if (player < 0 || player >= kNesPlayers || button < 0 || button >= kNesButtons) return 0;
    ensure_loaded(path);
    return g_nes.key[player][button];
}

void nes_key_set(const char* path, std::int32_t player, std::int32_t button, std::int32_t code) {
    if (player < 0 || player >= kNesPlayers || button < 0 || button >= kNesButtons) return;
    // Loading must come before the change, as a first load afterwards would overwrite the new code
    // with the default or the file's value.
    ensure_loaded(path);
    g_nes.key[player][button] = code;
    write_key(path, "player" + std::to_string(player + 1), kNesButtonNames[button], code);
}

void nes_player_keys_reset(const char* path, std::int32_t player) {
    if (player < 0 || player >= kNesPlayers) return;
    ensure_loaded(path);
    player_defaults(player);
    // One ini_set_value call per button, so the rest of the file is not rebuilt from the table.
    for (int b = 0; b < kNesButtons; ++b)
        write_key(path, "player" + std::to_string(player + 1), kNesButtonNames[b], g_nes.key[player][b]);
}

void nes_zapper_get(const char* path, std::int32_t* mouse, std::int32_t* crosshair) {
    // Both switches start as on, so that is the answer when the file does not mention them. Either
    // pointer may be null.
    ensure_loaded(path);
    if (mouse) *mouse = g_nes.zapper_mouse;
    if (crosshair) *crosshair = g_nes.zapper_crosshair;
}

void nes_zapper_set(const char* path, std::int32_t mouse, std::int32_t crosshair) {
    // Any nonzero argument becomes 1, and is then stored in the file as "true", one of the words
    // read_file takes as on.
    g_nes.zapper_mouse = mouse ? 1 : 0;
    g_nes.zapper_crosshair = crosshair ? 1 : 0;
    ini_set_value(path, "zapper", "mouse", g_nes.zapper_mouse ? "true" : "false");
    ini_set_value(path, "zapper", "crosshair", g_nes.zapper_crosshair ? "true" : "false");
}

std::int32_t nes_camera_key_get(const char* path, std::int32_t index) {
    // An index out of range reads as code 0, the same as an unbound key, and does not load or
    // create the file.
    if (index < 0 || index >= kNesCameraKeys) return 0;
    ensure_loaded(path);
    return g_nes.camera[index];
}

void nes_camera_key_set(const char* path, std::int32_t index, std::int32_t code) {
    if (index < 0 || index >= kNesCameraKeys) return;
    ensure_loaded(path);
    g_nes.camera[index] = code;
    write_key(path, "camera", kNesCameraNames[index], code);
}

void nes_camera_keys_reset(const char* path) {
    ensure_loaded(path);
    // The sizes match because the table and the defaults both have kNesCameraKeys entries of the
    // same type.
    std::memcpy(g_nes.camera, kCameraDefaults, sizeof(kCameraDefaults));
    for (int i = 0; i < kNesCameraKeys; ++i) write_key(path, "camera", kNesCameraNames[i], g_nes.camera[i]);
}

}  // namespace corvantel
