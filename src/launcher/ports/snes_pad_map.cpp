/*
 * Keeps the SNES pad bindings in the config file as comma-separated lists of twelve tokens and
 * mirrors them as labels in the launcher model. There are two stores: the map in use, one key per
 * player in [GamepadMap], and one [Controller.<GUID>] section per pad. Saving a profile copies the
 * first into the second, and applying one copies it back. Nothing is cached: a read parses the
 * file again, and a new binding reads the whole map, replaces one token and writes the list back.
 * The map functions take a zero-based player_index, the profile functions a player counted from 1.
 */
#include "launcher/ports/snes_pad_map.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/ports/port_text.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {

// The position in this list is the position in the saved comma list, so a new order would change
// what existing config files mean.
const char* const kSnesDefaultTokens[kSnesPadTokens] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                        "B",      "A",        "Y",        "X",         "Lb",   "Rb"};

namespace {

// Token index of each SNES binding slot (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select).
constexpr int kSlotToken[kSnesPadTokens] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by the button number of a kind 1 binding, 0 to 14; snes_pad_binding_store checks that
// range before it reads here.
constexpr const char* kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                           "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// Tolerates a null model, profile or id, so callers may dereference m once this has returned true.
bool is_snes(const LauncherModel* m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "snes") == 0;
}

bool same_without_case(const std::string& a, const char* b) { return launcher_name_equals(a.c_str(), b) != 0; }

std::string strip(const std::string& line) {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    // Also drops a trailing '\r', so a file with CRLF line ends parses like one with plain
    // newlines.
    std::size_t end = line.size();
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
    return line.substr(begin, end - begin);
}

// The config file's lines, stripped; empty when it cannot be read.
std::vector<std::string> config_lines() {
    std::vector<std::string> lines;
    std::string bytes;
    if (!port_read_bytes(launcher_config_path(), bytes)) return lines;
    std::size_t at = 0;
    // The <= lets the text after the last newline count as a line, so a file that ends in a
    // newline yields one extra empty line, which section_value skips.
    while (at <= bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(strip(bytes.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

// The value of the first `key` line of [section] (both without case).
bool section_value(const char* section, const char* key, std::string& value, bool hash_comments_only) {
    // Recomputed at each header, so when a section appears twice the search goes on in its second
    // block.
    bool inside = false;
    for (const std::string& line : config_lines()) {
        if (line.empty() || line[0] == '#' || (!hash_comments_only && line[0] == ';')) continue;
        if (line[0] == '[') {
            // For "[GamepadMap]" the bracket closes at 11, and substr(1, 10) is the bare name.
            // Without a closing bracket the rest of the line is taken as the name.
            const std::size_t close = line.find(']');
            inside =
                same_without_case(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (!same_without_case(name, key)) continue;
        value = strip(line.substr(eq + 1));
        // A key that is present but empty still counts as found here; snes_controller_value_read
        // is the one that treats it as absent.
        return true;
    }
    return false;
}

std::string joined(const char tokens[kSnesPadTokens][48]) {
    std::string out;
    for (int i = 0; i < kSnesPadTokens; ++i) {
        if (i) out += ", ";
        out += tokens[i];
    }
    // Keeps the list within the 768-byte buffers the profile readers use. Twelve tokens of 47
    // characters with their separators come to 12 * 47 + 11 * 2 = 586, so full tokens still fit.
    return out.substr(0, 767);
}

// Overwrites tokens from the front and leaves the others as they were, so the caller must fill the
// array first. "A, B" changes entries 0 and 1 only.
void parse_map(const std::string& value, char tokens[kSnesPadTokens][48]) {
    // A '#' starts a comment inside the value too, so a token cannot contain one.
    std::string text = value.substr(0, value.find('#'));
    int i = 0;
    std::size_t at = 0;
    // An empty piece between two commas is stored as an empty token, which means unbound, and
    // still takes up its position.
    while (i < kSnesPadTokens && at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string token = strip(text.substr(at, comma - at)).substr(0, 47);
        launcher_copy_text(tokens[i], 48, token.c_str());
        ++i;
        at = comma + 1;
    }
}

// "Controller." takes 11 of the 95 usable characters, so a GUID longer than 84 characters is cut.
std::string controller_section(const char* guid) {
    char section[96];
    std::snprintf(section, sizeof(section), "Controller.%s", guid);
    return section;
}

// Expects a non-null model; the callers test is_snes first. A player other than 1 or 2 gives "",
// which the callers treat as no pad.
const char* guid_of(const LauncherModel* m, std::int32_t player) {
    return player >= 1 && player <= 2 ? m->settings.pad_device_name[player - 1] : "";
}

}  // namespace

void snes_pad_map_read(std::int32_t player_index, char tokens[kSnesPadTokens][48]) {
    // The defaults go in first, so a missing file, a missing key or a short list still leaves
    // twelve usable tokens.
    for (int i = 0; i < kSnesPadTokens; ++i) launcher_copy_text(tokens[i], 48, kSnesDefaultTokens[i]);
    std::string value;
    if (section_value("GamepadMap", player_index == 1 ? "ControlsP2" : "Controls", value, true))
        parse_map(value, tokens);
}

void snes_pad_map_write(std::int32_t player_index, const char tokens[kSnesPadTokens][48]) {
    ini_set_value(launcher_config_path(), "GamepadMap", player_index == 1 ? "ControlsP2" : "Controls",
                  joined(tokens).c_str());
}

void snes_pad_map_defaults(std::int32_t player_index) {
    char tokens[kSnesPadTokens][48];
    for (int i = 0; i < kSnesPadTokens; ++i) launcher_copy_text(tokens[i], 48, kSnesDefaultTokens[i]);
    snes_pad_map_write(player_index, tokens);
}

std::int32_t snes_controller_value_read(const char* guid, const char* key, char* buffer, std::size_t size) {
    // Cleared before the checks, so the caller finds an empty string after each failing return. A
    // null buffer is accepted when only the result matters.
    if (buffer && size) buffer[0] = '\0';
    if (!guid || !*guid || !key) return 0;
    std::string value;
    if (!section_value(controller_section(guid).c_str(), key, value, false)) return 0;
    if (buffer && size) launcher_copy_text(buffer, size, value.c_str());
    // Profile deletion blanks keys instead of removing them, so an empty value has to read as
    // missing.
    return value.empty() ? 0 : 1;
}

void snes_pad_token_label(const char* token, char* buffer, std::size_t size) {
    if (!buffer || !size) return;
    const std::string t = token ? token : "";
    std::string label = t.substr(0, 31);
    if (t.empty()) {
        label = "(unbound)";
    } else if (t.size() == 2 && (t[0] == 'L' || t[0] == 'l' || t[0] == 'R' || t[0] == 'r')) {
        const char side = static_cast<char>(t[0] == 'l' || t[0] == 'L' ? 'L' : 'R');
        const char n = t[1];
        // Shoulder tokens become numbered names: "Lb" and "l1" give "L1", "R3" stays "R3". Another
        // second character leaves the token text as it is.
        if (n == '1' || n == 'b' || n == 'B') label = std::string(1, side) + "1";
        if (n == '2' || n == '3') label = std::string(1, side) + n;
    } else {
        static constexpr const char* kNamed[][2] = {
            {"Back", "Back"},           {"Guide", "Guide"},         {"Start", "Start"},          {"DpadUp", "D-Pad Up"},
            {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"}};
        for (const auto& n : kNamed)
            if (launcher_name_equals(t.c_str(), n[0])) label = n[1];
    }
    launcher_copy_text(buffer, size, label.c_str());
}

void snes_pad_labels_load(LauncherModel* m, std::int32_t player_index) {
    if (!is_snes(m) || player_index < 0 || player_index > 1) return;
    char tokens[kSnesPadTokens][48];
    snes_pad_map_read(player_index, tokens);
    // Labels follow slot order, tokens follow file order. Slot 4 (A) reads token 6, which is "B"
    // by default: the names differ.
    for (int slot = 0; slot < kSnesPadTokens; ++slot)
        snes_pad_token_label(tokens[kSlotToken[slot]], m->pad_labels[player_index][slot],
                             sizeof(m->pad_labels[player_index][slot]));
}

void snes_pad_binding_store(LauncherModel* m, std::int32_t player_index, std::int32_t slot, std::int32_t kind,
                            std::int32_t index, std::int32_t direction) {
    // Each check comes before the file is touched, so a rejected binding changes neither the
    // config nor the label.
    if (!m || player_index < 0 || player_index > 1 || slot < 0 || slot >= kSnesPadTokens) return;
    std::string token;
    if (kind == 1) {
        if (index < 0 || index > 14) return;
        token = kButtonTokens[index];
    } else if (kind == 2) {
        // Only axes 4 and 5 have tokens, and a negative direction is refused. Kind 0 matches no
        // branch that sets a token and so stores an empty one, which unbinds the slot.
        if (direction < 0 || (index != 4 && index != 5)) return;
        token = index == 4 ? "L2" : "R2";
    } else if (kind != 0) {
        return;
    }
    char tokens[kSnesPadTokens][48];
    snes_pad_map_read(player_index, tokens);
    launcher_copy_text(tokens[kSlotToken[slot]], 48, token.c_str());
    snes_pad_map_write(player_index, tokens);
    snes_pad_token_label(token.c_str(), m->pad_labels[player_index][slot], sizeof(m->pad_labels[player_index][slot]));
}

void launcher_snes_pad_profile_save(LauncherModel* m, std::int32_t player) {
    if (!is_snes(m) || player < 1 || player > 2 || !guid_of(m, player)[0]) return;
    const std::string section = controller_section(guid_of(m, player));
    char tokens[kSnesPadTokens][48];
    // The profile is taken from the map in the file, not from the labels in the model, so only
    // bindings already stored are saved.
    snes_pad_map_read(player - 1, tokens);
    ini_set_value(launcher_config_path(), section.c_str(), "Controls", joined(tokens).c_str());
    const std::string deadzone = std::to_string(std::clamp(m->settings.pad_deadzone[player - 1], 0, 100));
    ini_set_value(launcher_config_path(), section.c_str(), "Deadzone", deadzone.c_str());
    // Without a name in the model the key is not written, so a name saved earlier survives.
    if (m->pad_custom_name[player - 1][0])
        ini_set_value(launcher_config_path(), section.c_str(), "Name", m->pad_custom_name[player - 1]);
}

void launcher_snes_pad_rename(LauncherModel* m, std::int32_t player, const char* name) {
    if (!is_snes(m) || player < 1 || player > 2 || !guid_of(m, player)[0] || !name || !*name) return;
    const std::string section = controller_section(guid_of(m, player));
    ini_set_value(launcher_config_path(), section.c_str(), "Name", name);
    ini_set_value(launcher_config_path(), section.c_str(), "NameCustom", "1");
    launcher_copy_text(m->pad_custom_name[player - 1], sizeof(m->pad_custom_name[player - 1]), name);
}

void launcher_snes_pad_profile_delete(LauncherModel* m, std::int32_t player) {
    if (!is_snes(m) || player < 1 || player > 2 || !guid_of(m, player)[0]) return;
    const std::string section = controller_section(guid_of(m, player));
    // Blank values make the section read as having no profile, because snes_pad_profile_exists
    // looks for a non-empty Controls or Name.
    for (const char* key : {"Controls", "Name", "Deadzone"})
        ini_set_value(launcher_config_path(), section.c_str(), key, "");
    ini_set_value(launcher_config_path(), section.c_str(), "NameCustom", "0");
}

void launcher_snes_pad_map_apply(LauncherModel* m, std::int32_t player) {
    if (!is_snes(m) || player < 1 || player > 2 || !guid_of(m, player)[0]) return;
    const char* guid = guid_of(m, player);
    char value[768];
    if (snes_controller_value_read(guid, "Controls", value, sizeof(value))) {
        char tokens[kSnesPadTokens][48];
        // Starts from the current map, so a saved list with fewer than twelve tokens keeps the
        // present bindings for the rest.
        snes_pad_map_read(player - 1, tokens);
        parse_map(value, tokens);
        snes_pad_map_write(player - 1, tokens);
    }
    char deadzone[16];
    // A pad without a saved deadzone gets 10. Saved text is limited to 0 to 100: "150" gives 100,
    // and text that is no number gives 0.
    m->settings.pad_deadzone[player - 1] =
        snes_controller_value_read(guid, "Deadzone", deadzone, sizeof(deadzone))
            ? std::clamp(static_cast<std::int32_t>(std::strtol(deadzone, nullptr, 10)), 0, 100)
            : 10;
    char name[64];
    if (snes_controller_value_read(guid, "Name", name, sizeof(name)))
        launcher_copy_text(m->pad_custom_name[player - 1], sizeof(m->pad_custom_name[player - 1]), name);
    // Has to come after the map is written, since the labels are built by reading it back from the
    // file.
    snes_pad_labels_load(m, player - 1);
}

std::int32_t snes_pad_profile_exists(const LauncherModel* m, std::int32_t player) {
    if (!is_snes(m) || player < 1 || player > 2) return 0;
    char value[768];
    const char* guid = guid_of(m, player);
    // A section holding just a Deadzone does not count as a profile, while one holding just a name
    // does.
    return snes_controller_value_read(guid, "Controls", value, sizeof(value)) ||
                   snes_controller_value_read(guid, "Name", value, sizeof(value))
               ? 1
               : 0;
}

}  // namespace corvantel
