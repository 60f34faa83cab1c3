#pragma once
// The table of dashboard, settings and controller panels. A view shows a
// panel when the console profile lists its id for that view and its
// visibility test (if any) passes for the model.
#include <cstdint>

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
    const char* id;       // null ends the table
    std::int32_t view;    // 0 dashboard, 1 settings, 2 controller
    std::int32_t column;  // 0 left, 1 right, 2 full width
    bool (*visible)(LauncherModel*);
    void (*draw)(LauncherModel*, const LauncherTheme&);  // null: drawn by a page still to come
};

extern const LauncherPanel g_launcher_panels[];

// A profile's three ordered lists of panel ids (null-terminated).
struct LauncherPanelLists {
    const char* const* dashboard;
    const char* const* settings;
    const char* const* controller;
};
LauncherPanelLists launcher_profile_panel_lists(const char* profile_id);
// The lists of the model's profile ("gba" when the model names none).
LauncherPanelLists launcher_model_panel_lists(const LauncherModel* model);

// The row for `id` when `ids` lists it, the table has it and it is visible.
const LauncherPanel* launcher_profile_panel(const char* const* ids, const char* id, LauncherModel* model);

const char* launcher_ui_backend_name();
const LauncherPanel* launcher_panel_table();
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_visible(const LauncherPanel* panel, LauncherModel* model);

bool save_panel_visible(LauncherModel* model);
bool solar_panel_visible(LauncherModel* model);
bool identity_panel_visible(LauncherModel* model);
bool tpak_panel_visible(LauncherModel* model);
bool system_panel_visible(LauncherModel* model);
bool input_panel_visible(LauncherModel* model);

// What dashboard_layout leaves for the panels it draws.
extern float dashboard_window_height;
extern bool game_panel_alone;
extern bool save_panel_fill;

// The dashboard body: two columns from 820 logical units up, else one.
void dashboard_layout(LauncherModel* model, const LauncherTheme& theme, int window_width);

}  // namespace corvantel
