/*
 * Carries launcher settings between LauncherSettings and the SNES ini file, and does nothing for
 * other consoles. One table, kRows, ties a section and key to a field's offset, its spelling, its
 * range and the feature it depends on, and both loading and saving run from it. Loading goes
 * through the file line by line and leaves a field as it was when its value does not convert, so
 * defaults must be in place first. Saving compares the settings with a snapshot from the start and
 * writes only the rows that changed.
 */
#include "launcher/ui/snes_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/config/ini_file.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

// How a value is spelled in the file. Every form but text is held in a std::int32_t field; text is
// a char array inside the settings.
enum class Form { number, onoff, text, output_method, vsync, aspect };
// The feature a row depends on. While it is not offered the row is neither read nor written, so
// its key in the file has no effect and is not changed.
enum class Gate { none, shaders, aspect, frame_blend, vsync, renderer, msu1, run_ahead, rewind };

// Offset and form must agree with the real field: number_field and text_field cast without a
// check. For forms other than text, min and max also decide whether a value may be saved.
struct Row {
    const char* section;
    const char* key;
    std::size_t offset;
    std::size_t size;  // bytes of a text field
    Form form;
    std::int32_t min;
    std::int32_t max;
    Gate gate;
};

// Each macro fills two members of Row, offset and size; the size is 0 for numbers, which do not
// use it.
#define NUM(field) offsetof(LauncherSettings, field), 0
#define TXT(field) offsetof(LauncherSettings, field), sizeof(LauncherSettings::field)

// A field named through NUM must be a std::int32_t and one named through TXT a char array, not a
// pointer, because sizeof gives the room for the text.
const Row kRows[] = {
    {"Graphics", "WindowScale", NUM(window_scale), Form::number, 1, 8, Gate::none},
    {"Graphics", "Fullscreen", NUM(window_mode), Form::number, 0, 2, Gate::none},
    {"Graphics", "IgnoreAspectRatio", NUM(ignore_aspect), Form::onoff, 0, 1, Gate::none},
    {"Graphics", "LinearFiltering", NUM(linear_filter), Form::onoff, 0, 1, Gate::none},
    {"Graphics", "OutputMethod", NUM(render_path), Form::output_method, 0, 2, Gate::none},
    {"Graphics", "Shader", TXT(shader_preset), Form::text, 0, 0, Gate::shaders},
    {"Graphics", "DisplayAspect", NUM(aspect_index), Form::aspect, 0, 2, Gate::aspect},
    {"Graphics", "FrameBlend", NUM(frame_blend), Form::onoff, 0, 1, Gate::frame_blend},
    {"Graphics", "VSync", NUM(vsync), Form::vsync, 1, 3, Gate::vsync},
    {"Graphics", "Renderer", TXT(renderer_id), Form::text, 0, 0, Gate::renderer},
    {"Sound", "EnableAudio", NUM(audio_enabled), Form::onoff, 0, 1, Gate::none},
    {"Sound", "AudioFreq", NUM(sample_rate), Form::number, 8000, 96000, Gate::none},
    {"Sound", "Volume", NUM(volume), Form::number, 0, 100, Gate::none},
    {"Sound", "Msu1Enabled", NUM(msu1_enabled), Form::onoff, 0, 1, Gate::msu1},
    {"Sound", "Msu1Dir", TXT(msu1_folder), Form::text, 0, 0, Gate::msu1},
    {"General", "SkipLauncher", NUM(skip_launcher), Form::onoff, 0, 1, Gate::none},
    {"General", "RunAhead", NUM(run_ahead), Form::number, 0, 4, Gate::run_ahead},
    {"Rewind", "Enabled", NUM(rewind_enabled), Form::onoff, 0, 1, Gate::rewind},
    {"Rewind", "Depth", NUM(rewind_depth), Form::number, 1, 600, Gate::rewind},
    {"Rewind", "Interval", NUM(rewind_interval), Form::number, 1, 60, Gate::rewind},
    {"Controller", "SourceP1", NUM(player_source[0]), Form::number, 0, 2, Gate::none},
    {"Controller", "SourceP2", NUM(player_source[1]), Form::number, 0, 2, Gate::none},
    {"GamepadMap", "Deadzone", NUM(pad_deadzone[0]), Form::number, 0, 100, Gate::none},
    {"GamepadMap", "DeadzoneP2", NUM(pad_deadzone[1]), Form::number, 0, 100, Gate::none},
    {"Controller", "GuidP1", TXT(pad_device_name[0]), Form::text, 0, 0, Gate::none},
    {"Controller", "GuidP2", TXT(pad_device_name[1]), Form::text, 0, 0, Gate::none},
};
#undef NUM
#undef TXT

bool is_snes(const LauncherLaunchConfig* config) {
    return config != nullptr && config->console_name != nullptr &&
           equals_no_case(config->console_name, "SUPER NINTENDO");
}

bool gate_open(Gate gate, const LauncherLaunchConfig& c) {
    switch (gate) {
        case Gate::none: return true;
        case Gate::shaders: return c.shaders_offered != 0;
        // Either a mask or a non-empty list of names is enough to offer the aspect setting.
        case Gate::aspect: return c.aspect_mask != 0 || (c.aspect_names != nullptr && c.aspect_count > 0);
        case Gate::frame_blend: return c.frame_blend_offered != 0;
        case Gate::vsync: return c.vsync_offered != 0;
        case Gate::renderer: return c.renderer_offered != 0;
        case Gate::msu1: return c.msu1_offered != 0;
        case Gate::run_ahead: return c.run_ahead_offered != 0;
        case Gate::rewind: return c.rewind_offered != 0;
    }
    return false;
}

// Load and save both ask here, so they use the same file; a null or empty settings_file means
// "config.ini".
std::string config_path(const LauncherLaunchConfig& c) {
    return (c.settings_file && c.settings_file[0]) ? c.settings_file : "config.ini";
}

std::int32_t* number_field(LauncherSettings* s, const Row& r) {
    return reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(s) + r.offset);
}
const std::int32_t* number_field(const LauncherSettings* s, const Row& r) {
    return reinterpret_cast<const std::int32_t*>(reinterpret_cast<const char*>(s) + r.offset);
}
char* text_field(LauncherSettings* s, const Row& r) { return reinterpret_cast<char*>(s) + r.offset; }
const char* text_field(const LauncherSettings* s, const Row& r) { return reinterpret_cast<const char*>(s) + r.offset; }

// Takes an optional sign and decimal digits, nothing else: "+5" gives 5, while "", "-", "4.5" and
// "0x10" are refused. `out` is written only on success.
bool parse_number(std::string_view v, std::int32_t min, std::int32_t max, std::int32_t& out) {
    // At most 15 characters always fit in a long long, so the sum below cannot overflow before the
    // range is tested.
    if (v.empty() || v.size() > 15) return false;
    std::size_t i = 0;
    bool negative = false;
    if (v[0] == '+' || v[0] == '-') {
        negative = v[0] == '-';
        i = 1;
    }
    if (i == v.size()) return false;
    long long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        n = n * 10 + (v[i] - '0');
    }
    if (negative) n = -n;
    if (n < min || n > max) return false;
    out = static_cast<std::int32_t>(n);
    return true;
}

// Turns the file's spelling into the field's number. On false `out` is untouched, and the loader
// then keeps the old setting.
bool convert(const Row& r, std::string_view v, std::int32_t& out) {
    switch (r.form) {
        case Form::number: return parse_number(v, r.min, r.max, out);
        case Form::onoff:
            if (equals_no_case(v, "true")) return out = 1, true;
            if (equals_no_case(v, "false")) return out = 0, true;
            // The digits 0 and 1 are accepted beside the words, and they are also what written()
            // produces for this form.
            return parse_number(v, 0, 1, out);
        case Form::output_method: {
            static const char* const kNames[] = {"SDL", "SDL-Software", "OpenGL"};
            for (std::int32_t i = 0; i < 3; ++i) {
                if (equals_no_case(v, kNames[i])) return out = i, true;
            }
            return false;
        }
        case Form::vsync:
            // The field's numbers differ from the file's: on is 1 in both, but off is "0" in the
            // file and 2 in the field, and adaptive is 3.
            if (v == "1" || equals_no_case(v, "true")) return out = 1, true;
            if (v == "0" || equals_no_case(v, "false")) return out = 2, true;
            if (equals_no_case(v, "adaptive")) return out = 3, true;
            return false;
        case Form::aspect:
            // Each shape has three spellings, its ratio, a name and its index, and all are read.
            // Saving writes the ratio.
            if (v == "4:3" || equals_no_case(v, "CRT") || v == "0") return out = 0, true;
            if (v == "8:7" || equals_no_case(v, "SquarePixels") || v == "1") return out = 1, true;
            if (v == "1:1" || equals_no_case(v, "SquareFrame") || v == "2") return out = 2, true;
            return false;
        // Text rows are copied by the loader itself and have no number to convert.
        case Form::text: return false;
    }
    return false;
}

// The reverse of convert: vsync 2 is written as "0", which loads as 2 again. `v` must lie within
// the row's min and max, since it indexes the name arrays unchecked; snes_config_save tests that
// first. Keep the arrays in the same order as in convert.
std::string written(const Row& r, std::int32_t v) {
    switch (r.form) {
        case Form::output_method: {
            static const char* const kNames[] = {"SDL", "SDL-Software", "OpenGL"};
            return kNames[v];
        }
        case Form::vsync: return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
        case Form::aspect: {
            static const char* const kNames[] = {"4:3", "8:7", "1:1"};
            return kNames[v];
        }
        default: return std::to_string(v);
    }
}

// Returns a view into the same characters. Dropping '\r' lets files with CRLF line ends read like
// the others.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

void snes_config_load(LauncherSettings* settings, const LauncherLaunchConfig* config) {
    if (settings == nullptr || !is_snes(config)) return;
    const std::optional<std::string> file = read_settings_file(config_path(*config));
    // With no file to read, the settings stay as the caller filled them.
    if (!file) return;
    // The line, key and value below are views into `file`, which therefore has to live until the
    // loop ends.
    std::string_view rest = *file;
    std::string section;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        // For a last line without a newline `nl` is npos, and substr then takes all that is left.
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // An overlong line is skipped whole, before its kind is known, so an overlong section
        // header leaves the previous section in force.
        if (line.size() > 2047) continue;
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A header without "]" gives an empty section. No row has one, so the keys after it
            // are ignored until the next header.
            section = close == std::string_view::npos ? std::string() : std::string(trim(line.substr(1, close - 1)));
            if (section.size() > 63) section.resize(63);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // The first row that fits takes the line. When a key is repeated in the file each line is
        // applied in turn, so the last usable value wins.
        for (const Row& r : kRows) {
            if (!equals_no_case(section, r.section) || !equals_no_case(key, r.key) || !gate_open(r.gate, *config))
                continue;
            if (r.form == Form::text) {
                // Text that does not fit with its terminator is ignored, not cut, as a shortened
                // path would name something else. A field of 64 bytes takes up to 63. An empty
                // value empties the field.
                if (value.size() < r.size) {
                    char* out = text_field(settings, r);
                    std::memcpy(out, value.data(), value.size());
                    out[value.size()] = '\0';
                }
            } else {
                // Numbers and words may be followed by a comment: "3 ; triple" is read as "3".
                // Text values keep "#" and ";", which can be part of a path.
                const std::size_t cut = value.find_first_of("#;");
                if (cut != std::string_view::npos) value = trim(value.substr(0, cut));
                std::int32_t v = 0;
                if (convert(r, value, v)) *number_field(settings, r) = v;
            }
            break;
        }
    }
}

// at_start must hold the settings as they were before the player changed them; a row equal in both
// is not written.
void snes_config_save(const LauncherSettings* current, const LauncherSettings* at_start,
                      const LauncherLaunchConfig* config) {
    if (current == nullptr || at_start == nullptr || !is_snes(config)) return;
    const std::string path = config_path(*config);
    for (const Row& r : kRows) {
        if (!gate_open(r.gate, *config)) continue;
        if (r.form == Form::text) {
            const char* now = text_field(current, r);
            const char* then = text_field(at_start, r);
            // strcmp and strpbrk below need a terminator inside the field, so a row lacking one on
            // either side is passed over.
            if (std::memchr(now, '\0', r.size) == nullptr || std::memchr(then, '\0', r.size) == nullptr) continue;
            // A line break in the value would end the line in the ini file and turn the rest into
            // a line of its own.
            if (std::strcmp(now, then) == 0 || std::strpbrk(now, "\r\n") != nullptr) continue;
            ini_set_value(path.c_str(), r.section, r.key, now);
        } else {
            const std::int32_t now = *number_field(current, r);
            // A number outside the row's range is not written, which also keeps written() inside
            // its name arrays.
            if (now == *number_field(at_start, r) || now < r.min || now > r.max) continue;
            ini_set_value(path.c_str(), r.section, r.key, written(r, now).c_str());
        }
    }
    // Two more keys follow from the player source: "true" when it is 2, "false" for any other
    // value. The loader has no row for them and takes the source from SourceP1 and SourceP2.
    for (int player = 0; player < 2; ++player) {
        if (current->player_source[player] == at_start->player_source[player]) continue;
        ini_set_value(path.c_str(), "GamepadMap", player == 0 ? "EnableGamepad1" : "EnableGamepad2",
                      current->player_source[player] == 2 ? "true" : "false");
    }
}

}  // namespace corvantel
