/*
 * Reads, writes and applies the lasting display choices, with an absent optional meaning "not
 * chosen" all the way through. The numeric keys share one table, which drives both the reader's
 * range check and the writer's output; the view mode is handled apart because it is stored by
 * name. Applying copies only present values, so whatever the configuration held before shows
 * through elsewhere.
 */
#include "host/config/display_settings.h"

#include <cstdio>

#include "host/config/ini_file.h"
#include "host/config/session_config.h"
#include "host/config/text_parse.h"

namespace corvantel {
namespace {

// The member pointer lets one row serve both reading and writing, so the two cannot disagree on a
// key's name. Both bounds are inclusive.
struct RangeKey {
    const char* key;
    std::optional<std::int32_t> DisplaySettings::*field;
    std::int32_t low, high;
};

constexpr RangeKey kRangeKeys[] = {
    {"window_scale", &DisplaySettings::window_scale, 1, 8},
    {"fullscreen", &DisplaySettings::fullscreen, 0, 2},
    {"linear_filter", &DisplaySettings::linear_filter, 0, 1},
    {"volume", &DisplaySettings::volume, 0, 100},
};

// The name's position in kViewModeNames is the stored value, so "Adaptive" gives 2; reordering
// that array would change what each number means.
std::optional<std::int32_t> view_mode_of(std::string_view name) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kViewModeNames)); ++i) {
        if (equals_no_case(name, kViewModeNames[i])) return i;
    }
    return std::nullopt;
}

}  // namespace

DisplaySettings read_display_settings(std::string_view text, std::vector<std::string>* refused) {
    DisplaySettings out;
    auto refuse = [&](std::string_view key, std::string_view value, const char* expected) {
        if (refused != nullptr)
            refused->push_back("config.ini [Display] " + std::string(key) + " = '" + std::string(value) +
                               "' ignored (expected " + expected + ")");
    };
    for_each_setting(text, [&](std::string_view section, std::string_view key, std::string_view value) {
        if (section != "display") return;
        if (equals_no_case(key, "view_mode")) {
            // Assigned even when the name is unknown, so a bad later line clears an earlier good
            // one.
            out.view_mode = view_mode_of(value);
            if (!out.view_mode) refuse(key, value, "native, fixed or adaptive");
            return;
        }
        for (const RangeKey& k : kRangeKeys) {
            if (!equals_no_case(key, k.key)) continue;
            std::int32_t v = 0;
            if (parse_int32(value, &v) && v >= k.low && v <= k.high) {
                out.*k.field = v;
            } else {
                // The last line decides even when it is refused: "volume = 50" followed by "volume
                // = 150" leaves the volume absent.
                out.*k.field = std::nullopt;
                const std::string expected = std::to_string(k.low) + ".." + std::to_string(k.high);
                refuse(key, value, expected.c_str());
            }
        }
    });
    return out;
}

std::string rewrite_display_settings_text(std::string_view old_text, const DisplaySettings& settings) {
    std::string out = settings_text_without(old_text, {"display"});
    out += "[Display]\n";
    for (const RangeKey& k : kRangeKeys) {
        if (const auto& v = settings.*k.field) out += std::string(k.key) + " = " + std::to_string(*v) + "\n";
    }
    // The caller may pass any index, so one outside the name array is dropped instead of being
    // used to read past its end.
    if (settings.view_mode && *settings.view_mode >= 0 &&
        *settings.view_mode < static_cast<std::int32_t>(std::size(kViewModeNames)))
        out += std::string("view_mode = ") + kViewModeNames[*settings.view_mode] + "\n";
    return out;
}

bool save_display_settings_file(const std::string& path, const DisplaySettings& settings, const FileReplaceOps& ops) {
    return rewrite_settings_file(
        path, [&](std::string_view old_text) { return rewrite_display_settings_text(old_text, settings); }, ops);
}

void apply_display_settings(const DisplaySettings& settings, SessionConfig& config) {
    if (settings.window_scale) config.scale = *settings.window_scale;
    if (settings.fullscreen) config.fullscreen = *settings.fullscreen;
    if (settings.linear_filter) config.linear_filter = static_cast<std::uint8_t>(*settings.linear_filter);
    if (settings.volume) config.volume = *settings.volume;
}

}  // namespace corvantel
