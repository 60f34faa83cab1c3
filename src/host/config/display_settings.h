#pragma once
// The settings menu's lasting choices in config.ini [Display]: window scale,
// fullscreen mode, view mode, linear filter and volume. The session writes
// the section when the menu changes one of them and reads it at the next
// start as the layer between game.toml and the command line, so an option
// given on the command line still wins. The file's other sections are kept
// as they were.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"

namespace corvantel {

struct SessionConfig;

// The view modes as [Display] view_mode names them, in menu value order.
inline constexpr const char* kViewModeNames[] = {"native", "fixed", "adaptive"};

// Each value is absent when the file does not hold it (or holds a refused
// one); only present values are written.
struct DisplaySettings {
    std::optional<std::int32_t> window_scale;   // 1..8
    std::optional<std::int32_t> fullscreen;     // 0 windowed, 1 borderless, 2 exclusive
    std::optional<std::int32_t> view_mode;      // index into kViewModeNames
    std::optional<std::int32_t> linear_filter;  // 0 or 1
    std::optional<std::int32_t> volume;         // 0..100

    bool operator==(const DisplaySettings&) const = default;
};

// Reads [Display] (last occurrence wins). A value out of its range or not
// a number is left out, with one line for it in `refused` (when given),
// naming the accepted values.
DisplaySettings read_display_settings(std::string_view text, std::vector<std::string>* refused = nullptr);

// The new config.ini: every line outside [Display] as it was, then the
// section with the present values.
std::string rewrite_display_settings_text(std::string_view old_text, const DisplaySettings& settings);

// Rewrites config.ini at `path` through the atomic replacement; a file that
// exists but cannot be read is left alone. False when nothing was written.
bool save_display_settings_file(const std::string& path, const DisplaySettings& settings,
                                const FileReplaceOps& ops = {});

// The saved layer of the session configuration: scale, fullscreen mode,
// filter and volume. The view mode is the settings menu's, applied by the
// first drawn frame.
void apply_display_settings(const DisplaySettings& settings, SessionConfig& config);

}  // namespace corvantel
