/*
 * Turns program arguments into session settings in two passes. The pre-scan finds just the TOML
 * path, stepping over option values; the full parse then walks the same arguments and looks each
 * one up in the value options, the switches and the fullscreen prefix form, in that order. Both
 * passes rely on the shared list of value options, which has to agree with the table here.
 * Settings are written as the walk goes on, so later arguments override earlier ones, and a
 * refusal leaves the earlier ones applied.
 */
#include "host/config/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/colour/lcd_color_lut.h"
#include "host/config/session_config.h"
#include "host/config/text_parse.h"

namespace corvantel {
namespace {

// A value option: stores its value, or answers false to refuse it.
using ValueApply = bool (*)(SessionConfig& config, const char* value);
// One row of the value table. An `apply` that can return false needs a `refusal` text, because the
// parser passes that pointer on as the message.
struct ValueOption {
    std::string_view name;
    ValueApply apply;
    const char* refusal;  // message for a refused value; null: never refused
    // A path taken as given: an empty one would silently mean "not given"
    // (the remembered image, no dump, no replay), so it is refused instead.
    bool path = false;
};

// An option without a value.
using SwitchApply = void (*)(SessionConfig& config);
struct SwitchOption {
    std::string_view name;
    SwitchApply apply;
};

// Whole-text integer within an inclusive range.
bool int_in_range(const char* value, std::int32_t low, std::int32_t high, std::int32_t& out) {
    // Parses into a local, so `out` keeps its old value when the text is no integer or lies
    // outside the range. Both ends are accepted.
    std::int32_t v = 0;
    if (!parse_int32(value, &v) || v < low || v > high) return false;
    out = v;
    return true;
}

bool flag_0_or_1(const char* value, std::uint8_t& out) {
    std::int32_t v = 0;
    if (!int_in_range(value, 0, 1, v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

// strtof over the whole text: leading blanks allowed, nothing after the number.
bool parse_finite_float(const char* value, float& out) {
    char* end = nullptr;
    const float v = std::strtof(value, &end);
    // `end == value` means no number was found, and a character left at `end` means trailing text,
    // as in "1.5x". The last test turns away "inf", "nan" and numbers too large for a float.
    if (end == value || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Each name here must also stand in kCliValueFlags: fetch_option_value refuses one that does not,
// and the pre-scan would take its value for the TOML path.
const ValueOption kValueOptions[] = {
    {"--config", [](SessionConfig&, const char*) { return true; }, nullptr, true},  // taken by the pre-scan
    {"--bios",
     [](SessionConfig& c, const char* v) {
         c.bios_path = v;
         return true;
     },
     nullptr, true},
    {"--rom",
     [](SessionConfig& c, const char* v) {
         c.rom_path = v;
         return true;
     },
     nullptr, true},
    {"--bios-sha1",
     [](SessionConfig& c, const char* v) {
         // Lower case makes the stored text the same whichever letter case the user typed.
         c.bios_sha1 = ascii_lower(v);
         return true;
     },
     nullptr},
    {"--rom-sha1",
     [](SessionConfig& c, const char* v) {
         c.rom_sha1 = ascii_lower(v);
         return true;
     },
     nullptr},
    {"--rom-crc32",
     [](SessionConfig& c, const char* v) {
         c.rom_crc32 = parse_hex_u32(v, std::strlen(v));
         return true;
     },
     nullptr},
    {"--steps",
     [](SessionConfig& c, const char* v) {
         if (!parse_int32(v, &c.steps)) return false;
         // Marks the count as given by the user, so that it can be told from a default of the same
         // value. --frames does the same.
         c.steps_set = 1;
         return true;
     },
     "invalid --steps value"},
    {"--frames",
     [](SessionConfig& c, const char* v) {
         if (!parse_int32(v, &c.frames)) return false;
         c.frames_set = 1;
         return true;
     },
     "invalid --frames value"},
    {"--scale", [](SessionConfig& c, const char* v) { return int_in_range(v, 1, 8, c.scale); },
     "invalid --scale value (expected 1..8)"},
    {"--tcp",
     [](SessionConfig& c, const char* v) {
         // 0 asks the system for a free port.
         if (!int_in_range(v, 0, 65535, c.tcp_port)) return false;
         // Choosing a port also turns on quiet, and no option here turns it off again.
         c.quiet = 1;
         c.tcp_set = 1;
         return true;
     },
     "invalid --tcp port (expected 1-65535, or 0 for any free port)"},
    {"--dump-bmp",
     [](SessionConfig& c, const char* v) {
         c.dump_bmp_path = v;
         return true;
     },
     nullptr, true},
    {"--dump-png",
     [](SessionConfig& c, const char* v) {
         c.dump_png_path = v;
         return true;
     },
     nullptr, true},
    {"--dump-state",
     [](SessionConfig& c, const char* v) {
         c.dump_state_path = v;
         return true;
     },
     nullptr, true},
    {"--load-state",
     [](SessionConfig& c, const char* v) {
         c.load_state_path = v;
         return true;
     },
     nullptr, true},
    {"--view-width", [](SessionConfig& c, const char* v) { return int_in_range(v, 240, INT32_MAX, c.view_width); },
     "invalid --view-width value (expected >= 240)"},
    {"--tcp-observe", [](SessionConfig& c, const char* v) { return int_in_range(v, 1, 65535, c.tcp_observe_port); },
     "invalid --tcp-observe port"},
    {"--widescreen",
     [](SessionConfig& c, const char* v) {
         std::int32_t n = 0;
         // Works on the same view_width field as --view-width. The && keeps a text that is no
         // integer from reaching the width calculation.
         return parse_int32(v, &n) && widescreen_view_width(n, c.view_width);
     },
     "invalid --widescreen value (expected >= 0)"},
    {"--save",
     [](SessionConfig& c, const char* v) {
         // --save and --save-path fill the same field, so the later of the two decides.
         c.save_path = v;
         return true;
     },
     nullptr, true},
    {"--save-path",
     [](SessionConfig& c, const char* v) {
         c.save_path = v;
         return true;
     },
     nullptr, true},
    {"--replay-diagnostic",
     [](SessionConfig& c, const char* v) {
         c.replay_diagnostic_path = v;
         return true;
     },
     nullptr, true},
    {"--state-dir",
     [](SessionConfig& c, const char* v) {
         c.state_dir = v;
         return true;
     },
     nullptr, true},
    {"--screen",
     [](SessionConfig& c, const char* v) {
         ScreenProfile profile{};
         // The parsed profile serves as a check alone; the session keeps the name as text.
         if (!parse_screen_profile(v, std::strlen(v), &profile)) return false;
         c.screen = v;
         return true;
     },
     "invalid --screen value (expected raw, unlit, frontlit, backlit or classic)"},
    {"--volume", [](SessionConfig& c, const char* v) { return int_in_range(v, 0, 100, c.volume); },
     "invalid --volume value (expected 0..100)"},
    {"--linear-filter", [](SessionConfig& c, const char* v) { return flag_0_or_1(v, c.linear_filter); },
     "invalid --linear-filter value (expected 0 or 1)"},
    {"--sharp-filter", [](SessionConfig& c, const char* v) { return flag_0_or_1(v, c.sharp_filter); },
     "invalid --sharp-filter value (expected 0 or 1)"},
    {"--internal-resolution",
     [](SessionConfig& c, const char* v) {
         if (!int_in_range(v, 1, 64, c.internal_resolution)) return false;
         c.internal_resolution_set = 1;
         return true;
     },
     "--internal-resolution must be from 1 through 64"},
    {"--affine-filter", [](SessionConfig& c, const char* v) { return flag_0_or_1(v, c.affine_filter); },
     "invalid --affine-filter value (expected 0 or 1)"},
    {"--gyro-sensitivity",
     [](SessionConfig& c, const char* v) {
         float g = 0.0f;
         // The parser has already refused values that are not finite, so two comparisons complete
         // the check. 0.25 and 4.0 themselves are accepted.
         if (!parse_finite_float(v, g) || g < 0.25f || g > 4.0f) return false;
         c.gyro_sensitivity = g;
         return true;
     },
     "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
};

// Switches take no value and cannot be refused. Pairs such as --window and --no-window write the
// same field, so the last one given holds.
const SwitchOption kSwitchOptions[] = {
    {"--resize-view",
     [](SessionConfig& c) {
         c.resize_view = 1;
         // Set by both forms, so an explicit "no" can be told from an option that was not given.
         c.resize_view_set = 1;
     }},
    {"--no-resize-view",
     [](SessionConfig& c) {
         c.resize_view = 0;
         c.resize_view_set = 1;
     }},
    {"--touch-emulation", [](SessionConfig& c) { c.touch_emulation = 1; }},
    {"--view-density", [](SessionConfig& c) { c.view_density = 1; }},
    {"--fullscreen", [](SessionConfig& c) { c.fullscreen = 1; }},
    {"--quiet", [](SessionConfig& c) { c.quiet = 1; }},
    {"--bios-hle", [](SessionConfig& c) { c.bios_hle = 1; }},
    {"--no-bios-hle", [](SessionConfig& c) { c.bios_hle = 0; }},
    {"--bios-hle-keep-intro", [](SessionConfig& c) { c.bios_hle_keep_intro = 1; }},
    {"--bios-skip-intro", [](SessionConfig& c) { c.bios_skip_intro = 1; }},
    {"--no-bios-skip-intro", [](SessionConfig& c) { c.bios_skip_intro = 0; }},
    {"--uncapped", [](SessionConfig& c) { c.uncapped = 1; }},
    {"--window",
     [](SessionConfig& c) {
         c.window = 1;
         c.window_set = 1;
         // Opening a window also turns on quiet; --no-window resets the window alone and leaves
         // quiet as it is.
         c.quiet = 1;
     }},
    {"--no-window",
     [](SessionConfig& c) {
         c.window = 0;
         c.window_set = 1;
     }},
    // The usage text belongs to the program entry.
    {"--help", [](SessionConfig&) {}},
    {"-h", [](SessionConfig&) {}},
};

// The '=' keeps this form apart from the plain --fullscreen switch, which stores mode 1.
constexpr std::string_view kFullscreenPrefix = "--fullscreen=";

}  // namespace

std::vector<std::string> command_line_option_names() {
    std::vector<std::string> names;
    for (const ValueOption& option : kValueOptions) names.emplace_back(option.name);
    for (const SwitchOption& option : kSwitchOptions) names.emplace_back(option.name);
    names.emplace_back(kFullscreenPrefix);
    return names;
}

bool is_cli_value_flag(std::string_view argument) {
    for (const CliValueFlag& flag : kCliValueFlags) {
        if (flag.length == argument.size() && std::memcmp(flag.name, argument.data(), argument.size()) == 0)
            return true;
    }
    return false;
}

void prescan_config_path(int argc, const char* const* argv, SessionConfig& config) {
    int i = 1;
    while (i < argc) {
        const std::string_view arg = argv[i];
        // A --config in last place fails this test, reaches the value-flag branch below and is
        // passed over without changing the path.
        if (arg == "--config" && i + 1 < argc) {
            config.config_path = argv[i + 1];
            i += 2;
        } else if (arg.empty()) {
            // Has to come before the test of the first character, which an empty argument does not
            // have.
            i += 1;
        } else if (is_cli_value_flag(arg)) {
            // Steps over the option and its value together. In "--rom game.gba my.toml" this keeps
            // game.gba from becoming the TOML path, while my.toml does.
            i += (i + 1 < argc) ? 2 : 1;
        } else if (arg[0] != '-') {
            config.config_path = std::string(arg);
            i += 1;
        } else {
            i += 1;
        }
    }
}

void CommandLineCursor::fail(std::string message) const {
    if (error_ != nullptr) *error_ = std::move(message);
}

// Advances the shared index, so the parser's loop goes on after the value. For "prog --scale 3"
// the index moves from 1 to 2 and "3" is returned. The table check comes first, so a name missing
// there is reported even when a value follows.
const char* CommandLineCursor::fetch_option_value(std::string_view name) {
    if (!is_cli_value_flag(name)) {
        fail("internal: value flag " + std::string(name) + " is missing from kCliValueFlags");
        return nullptr;
    }
    if (index_ + 1 < argc_) {
        ++index_;
        return argv_[index_];
    }
    fail("missing value for " + std::string(name));
    return nullptr;
}

// Expects the pre-scan to have dealt with the TOML path: --config and bare arguments are accepted
// here but change nothing.
bool parse_command_line(int argc, const char* const* argv, SessionConfig& config, std::string* error) {
    CommandLineCursor cursor(argc, argv, error);
    // Steps on from wherever the cursor stands, so a value taken in the body is not read again as
    // an argument.
    for (; cursor.index() < argc; cursor.set_index(cursor.index() + 1)) {
        const std::string_view arg = argv[cursor.index()];

        const ValueOption* value_option = nullptr;
        for (const ValueOption& option : kValueOptions) {
            if (option.name == arg) value_option = &option;
        }
        if (value_option != nullptr) {
            const char* value = cursor.fetch_option_value(value_option->name);
            if (value == nullptr) return false;
            // Tested before `apply`, since the path options accept any text. Options not marked as
            // paths pass an empty value on to their own check.
            if (*value == '\0' && value_option->path) {
                // The cursor now stands on the value, so the option's name is one place back.
                cursor.fail("empty value for " + std::string(argv[cursor.index() - 1]));
                return false;
            }
            if (!value_option->apply(config, value)) {
                cursor.fail(value_option->refusal);
                return false;
            }
            continue;
        }

        const SwitchOption* switch_option = nullptr;
        for (const SwitchOption& option : kSwitchOptions) {
            if (option.name == arg) switch_option = &option;
        }
        if (switch_option != nullptr) {
            switch_option->apply(config);
            continue;
        }

        // substr shortens its count for a brief argument, so one smaller than the prefix compares
        // unequal without reading past its end.
        if (arg.substr(0, kFullscreenPrefix.size()) == kFullscreenPrefix) {
            std::int32_t mode = 0;
            // "--fullscreen=2" hands "2" to the integer parser; 0, 1 and 2 are the accepted modes.
            if (!parse_int32(arg.substr(kFullscreenPrefix.size()), &mode) || mode < 0 || mode > 2) {
                cursor.fail("invalid --fullscreen value (expected 0, 1 or 2)");
                return false;
            }
            config.fullscreen = mode;
            continue;
        }

        // Reached when no table and no prefix matched, so a leading '-' means an unknown option.
        // An empty argument, which the pre-scan steps over, is refused here; testing it first also
        // guards the look at arg[0].
        if (arg.empty() || arg[0] == '-') {
            cursor.fail("unknown argument " + std::string(arg));
            return false;
        }
        // A bare argument is the TOML path, already taken by the pre-scan.
    }
    return true;
}

}  // namespace corvantel
