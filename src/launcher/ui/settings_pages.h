#pragma once
// The settings view's own pages: DISPLAY with its shader presets, AUDIO,
// HOTKEYS and INPUT, the solar sensor panel, and the assist tools page.
// Free functions that draw one frame from the model and act on it at once.
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

// Seconds an item is hovered before its tooltip shows ("normal delay").
inline constexpr float kTooltipDelay = 0.40f;

// DISPLAY.
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_window_scale_row(LauncherModel* model, const LauncherTheme& theme);
void draw_window_mode_row(LauncherModel* model, const LauncherTheme& theme);
void draw_run_ahead_row(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
// The window scales the session takes: 1x up to this.
inline constexpr std::int32_t kWindowScaleMax = 8;

// Shader presets under assets/shaders beside the executable.
struct ShaderPreset {
    std::string name;
    std::string path;
};
extern std::vector<ShaderPreset> g_shader_presets;
// Rebuilds g_shader_presets from the presets folder: assets/shaders beside
// the executable, or the folder named by shader_presets_root_set.
void scan_shader_presets();
void shader_presets_root_set(const char* folder);
const std::string& shader_presets_root();
// How many times the presets folder has been walked (for the row's tests).
std::uint64_t shader_scan_count();
bool shader_path_matches(const char* preset_path, const char* stored_path);
// The "Shader" row: the folder is walked when the row shows after a frame
// without it, and after "Folder" or a Browse choice; never every frame.
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);
// "file://" and the absolute path, percent-encoded where a URL needs it.
std::string launcher_folder_url(const std::string& folder);

// AUDIO.
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);

// HOTKEYS and INPUT.
void draw_hotkeys_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_input_panel(LauncherModel* model, const LauncherTheme& theme);
// The launcher hotkeys the model's profile shows, bit i for hotkey i.
std::uint32_t launcher_hotkey_shown_mask(const LauncherModel* model);
// Hotkey table columns for a panel `width` wide: 1 to 3.
int hotkey_columns_for(float width);

// SOLAR SENSOR.
void draw_solar_panel(LauncherModel* model, const LauncherTheme& theme);

// Assist tools page.
void draw_assist_tools_page(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_shortcut_hint(LauncherModel* model, const LauncherTheme& theme);

}  // namespace corvantel
