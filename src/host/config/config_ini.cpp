/*
 * Turns settings text into HostConfigValues and back again. The reader raises a saved flag beside
 * what it takes, and the writer emits only flagged values, so the flags carry what was present
 * from a read to the next save. Saving passes the rewrite as a callback to rewrite_settings_file,
 * which supplies the old text.
 */
#include "host/config/config_ini.h"

#include <cstdio>

#include "host/config/ini_file.h"

namespace corvantel {

void read_host_config_text(std::string_view text, bool touch_controls, HostConfigValues& values) {
    for_each_setting(text, [&](std::string_view section, std::string_view key, std::string_view value) {
        // Section names are compared exactly while keys ignore case, so this relies on
        // for_each_setting handing over sections in lower case.
        if (section == "touch") {
            if (equals_no_case(key, "pad_visible")) {
                values.pad_visible = touch_controls && settings_decimal(value) != 0;
                values.pad_visible_saved = true;
            } else if (equals_no_case(key, "toggle_x") || equals_no_case(key, "toggle_y")) {
                const double v = settings_fraction(value);
                // Positions are held within 0..1: 1.7 becomes 1 and -0.2 becomes 0.
                const float clamped = static_cast<float>(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
                (equals_no_case(key.substr(key.size() - 1), "x") ? values.toggle_x : values.toggle_y) = clamped;
                // One flag covers both axes, so a file holding only toggle_x gets both lines at
                // the next save.
                values.toggle_saved = true;
            }
        } else if (section == "audio" && equals_no_case(key, "enhanced")) {
            values.enhanced_audio = settings_decimal(value) != 0;
            values.enhanced_audio_saved = true;
        }
    });
}

std::string rewrite_host_config_text(std::string_view old_text, const HostConfigValues& values) {
    std::string out = settings_text_without(old_text, {"touch", "audio"});
    out += "[Touch]\n";
    if (values.pad_visible_saved) out += values.pad_visible ? "pad_visible = 1\n" : "pad_visible = 0\n";
    if (values.toggle_saved) {
        char line[64];
        // %g keeps six significant digits, so a third is written as 0.333333.
        std::snprintf(line, sizeof line, "toggle_x = %g\n", static_cast<double>(values.toggle_x));
        out += line;
        std::snprintf(line, sizeof line, "toggle_y = %g\n", static_cast<double>(values.toggle_y));
        out += line;
    }
    if (values.enhanced_audio_saved) {
        out += "\n[Audio]\n";
        out += values.enhanced_audio ? "enhanced = 1\n" : "enhanced = 0\n";
    }
    return out;
}

bool save_host_config_file(const std::string& path, const HostConfigValues& values) {
    return save_host_config_file(path, values, FileReplaceOps{});
}

bool save_host_config_file(const std::string& path, const HostConfigValues& values, const FileReplaceOps& ops) {
    return rewrite_settings_file(
        path, [&](std::string_view old_text) { return rewrite_host_config_text(old_text, values); }, ops);
}

}  // namespace corvantel
