#pragma once
// One frame of the launcher window: backdrop, the "##launcher" window with
// its header and navigation buttons, the divider, the current view's body,
// the footer and then every open dialog in a fixed order.
namespace corvantel {

struct LauncherModel;
struct LauncherTheme;
struct LauncherPlatform;
struct LauncherLaunchCommit;

void launcher_frame(LauncherModel* model, const LauncherTheme& theme, int window_width);

// The header's navigation buttons of a view: how many the dashboard shows.
int launcher_header_button_count(const LauncherModel* model);
// Where "< Back" leads from a view.
int launcher_back_target(int view);

// Published by backend_run for the footer and the frame (null outside it).
LauncherLaunchCommit* launcher_active_commit();
bool launcher_gamepad_used();

// Game controller buttons (SDL numbers) pressed since the last frame drawn:
// this ImGui has no key for Start, and its Cancel input is Escape as well.
void launcher_note_gamepad_press(int button);
bool launcher_gamepad_pressed(int button);
void launcher_gamepad_presses_clear();

}  // namespace corvantel
