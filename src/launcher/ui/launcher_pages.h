#pragma once
// The dashboard's game panel, the settings view with its SYSTEM panel, the
// footer action bar and the frame's dialogs: free functions that draw one
// frame from the model and act on it at once.
#include <cstdint>

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;
struct LauncherPickerRequest;

// Game panel.
void game_panel_entry(LauncherModel* model, const LauncherTheme& theme);
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool alone);
void make_game_picker_request(LauncherPickerRequest& out, LauncherModel* model, const char* title,
                              const char* const* patterns, int count, const char* description, bool in_setup_wizard);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_setup_wizard);
void request_game_file(LauncherModel* model);

// SYSTEM panel.
void system_panel_entry(LauncherModel* model, const LauncherTheme& theme);
void draw_system_panel(LauncherModel* model, const LauncherTheme& theme);
void request_bios_picker(LauncherModel* model, const char* title, bool in_setup_wizard);

// Settings view.
extern bool g_settings_two_columns;
void draw_settings_view(LauncherModel* model, const LauncherTheme& theme);
void draw_video_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_row_label(const LauncherTheme& theme, const char* label, float control_width);

// Footer. Play commits through the backend loop's commit record when the
// loop runs (launcher_active_commit), else directly.
void launcher_footer(LauncherModel* model, const LauncherTheme& theme);

// The frame's dialogs after the footer, in their fixed order: "Switch
// BIOS?", "BIOS not ready to Play", the two FMV prompts, the built-in
// browser's host and "Skip the launcher on boot?". The restore-defaults
// dialog comes last, after the netplay dialogs.
void draw_frame_dialogs(LauncherModel* model, const LauncherTheme& theme);
void draw_restore_defaults_dialog(LauncherModel* model, const LauncherTheme& theme);

}  // namespace corvantel
