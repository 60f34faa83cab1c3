#pragma once
// The host window's own part of config.ini: [Touch] and [Audio]. The file is
// shared with the launcher, whose lines every save keeps as they were.
#include <string>
#include <string_view>

#include "diagnostics/file_replace/file_replace.h"

namespace corvantel {

// The window's config.ini values; a `saved` flag says the value came from
// the file or from the user, and is then written back.
struct HostConfigValues {
    bool pad_visible = false;
    bool pad_visible_saved = false;
    float toggle_x = 0.0f;
    float toggle_y = 0.0f;
    bool toggle_saved = false;
    bool enhanced_audio = false;
    bool enhanced_audio_saved = false;
};

// Reads [Touch] and [Audio] (last occurrence wins). pad_visible reads as 0
// without touch controls.
void read_host_config_text(std::string_view text, bool touch_controls, HostConfigValues& values);

// The new config.ini: every line of `old_text` outside [Touch] and [Audio]
// (matched as the reader matches them, without case) in its order, then a
// blank line, the new [Touch] section and, when saved, [Audio]. Trailing
// carriage returns are removed; blank lines that ended the kept text are not
// kept, so saving again gives the same file.
std::string rewrite_host_config_text(std::string_view old_text, const HostConfigValues& values);

// Rewrites config.ini at `path` with rewrite_host_config_text through the
// atomic replacement; a file that exists but cannot be read (or is too
// large) is left alone. False when nothing was written.
bool save_host_config_file(const std::string& path, const HostConfigValues& values);
bool save_host_config_file(const std::string& path, const HostConfigValues& values, const FileReplaceOps& ops);

}  // namespace corvantel
