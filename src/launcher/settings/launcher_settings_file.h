#pragma once
// config.ini's [Launcher] and [Solar] sections (the launcher entry's own),
// the game.toml path reader and the BIOS check the entry hands the window.
#include <cstdint>
#include <string>

#include "diagnostics/file_replace/file_replace.h"

namespace corvantel {

struct LauncherBiosCheck;

// [Launcher], one field per key in the order they are written.
struct GbaLauncherConfig {
    std::int32_t scale = 3;
    std::int32_t fullscreen = 0;
    std::int32_t linear_filter = 0;
    std::int32_t sharp_filter = -1;
    std::int32_t affine_filter = -1;
    std::int32_t screen = 0;
    std::int32_t volume = 100;
    std::int32_t skip_launcher = 0;
    std::int32_t widescreen = 0;
    std::int32_t aspect_index = 0;
    std::int32_t adaptive_view = 0;
    std::int32_t netplay_view = 0;
    float gyro_sensitivity = 1.0f;
    std::int32_t assist_tools = -1;
    std::int32_t assist_fast_forward_multiplier = 0;
    std::int32_t assist_rewind_key = 30;
    std::int32_t assist_fast_key = 31;
    std::int32_t assist_rewind_pad = 109;
    std::int32_t assist_fast_pad = 111;
    std::int32_t rom_patch_enabled = 0;
    std::string rom_patch_path;
};

// [Solar] of a cartridge with a solar sensor.
struct GbaSolarConfig {
    std::string zip;
    std::string country = "us";
    std::int32_t source = 0;  // 1 manual, 0 live
    std::int32_t manual_step = 0;
    std::int32_t full_sun = 900;
};

// "raw", "unlit", "frontlit", "backlit", "classic" for 0..4 ("raw" otherwise).
const char* gba_screen_name(std::int32_t screen);

// Reads [Launcher] over the values given; a file that cannot be read
// changes nothing, not even the ranges.
void gba_launcher_read_config(const std::string& path, GbaLauncherConfig& config);
void gba_launcher_read_solar(const std::string& path, GbaSolarConfig& config);

// The section text as the writers put it at the end of the file.
std::string gba_launcher_config_text(const GbaLauncherConfig& config);

// Rewrite the one section at the end of config.ini through the atomic
// replacement, keeping every other line; [Solar] keeps its unknown keys.
// A file that is there but cannot be read is left alone. On false `reason`
// says why nothing was written.
bool gba_launcher_write_config(const std::string& path, const GbaLauncherConfig& config, std::string* reason = nullptr);
bool gba_launcher_write_config(const std::string& path, const GbaLauncherConfig& config, std::string* reason,
                               const FileReplaceOps& ops);
bool gba_launcher_write_solar(const std::string& path, const GbaSolarConfig& config, std::string* reason = nullptr);

// The value of `key` in [section] of the game's TOML file as the session
// reads it, as a path against the file's directory; empty when absent.
std::string toml_string_value(const std::string& toml_path, const std::string& section, const std::string& key);

// The retail BIOS identity gba_bios_check compares with (40 lower-case hex
// digits, or empty for any 16 KiB image): the one the session would use.
void gba_bios_check_set_identity(const std::string& expected_sha1);
const std::string& gba_bios_check_identity();
// Fills the record from the BIOS file; 0 only for a null record.
std::int32_t gba_bios_check(const char* bios_path, LauncherBiosCheck* out);

}  // namespace corvantel
