#pragma once
// The launcher window's frame loop: Dear ImGui on the platform's SDL window
// and OpenGL 3.3 context, the pictures and fonts, one frame after another
// until the model's exit action is set, then teardown.
#include <cstdint>
#include <string>

#include "launcher/platform/launcher_platform.h"

namespace corvantel {

struct LauncherModel;
struct LauncherSettings;
struct LauncherLaunchConfig;
struct LauncherTheme;
struct LauncherGamepadInfo;

// The model's exit action: 1 Play (or resume), 2 quit, 3 relaunch.
int backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme& theme);

// An absolute path as it is; anything else beside the executable.
std::string resolve_asset_path(const char* path);
// The path of one of the launcher's fonts: the file under assets/fonts when
// it is there, else the Debian font of the same family; empty when neither.
std::string launcher_font_path(const char* asset_name);
// True when the file holds a TrueType/OpenType table directory whose tables
// all lie inside it (a damaged font is never handed to the rasteriser).
bool launcher_font_file_sound(const std::string& path);

// Rebuilds the font atlas at `ui_scale` (not above 0 counts as 1) and the
// style from the theme. Fonts are rasterised at size x scale and drawn at
// 1/scale, so the layout stays in logical units. False when the main font
// could not be used and ImGui's own took its place.
bool build_fonts_and_style(const LauncherTheme& theme, float ui_scale, const char* main_font, const char* jp_font,
                           const char* symbols_font, const char* emoji_font);

// The launcher's pictures; a missing one has id 0.
enum class LauncherPicture {
    kBoxArt,
    kPad,
    kBrand,
    kVerdictOk,
    kVerdictWarn,
    kVerdictBad,
    kVerdictNone,
    kPadAnalog,
    kPadDigital,
    kWordmark,
    kCartEmpty,  // then red, blue, yellow and green: colours 1..4
    kCartRed,
    kCartBlue,
    kCartYellow,
    kCartGreen,
    kTpakEmpty,
    kMemcard,
    kCount
};
const LauncherTexture& launcher_picture(LauncherPicture which);

// Loads every picture the model's pages draw from files under `root`
// ("assets/img/..." below it), or beside the executable when `root` is
// null; a missing or unreadable file leaves its picture at id 0. Needs the
// window's GL context. Frees what an earlier call loaded first.
void launcher_pictures_load(const LauncherModel* model, const char* root);
void launcher_pictures_free();
// A picture given as it is (pages drawn without a GL context); the caller
// keeps owning its texture.
void launcher_picture_set(LauncherPicture which, const LauncherTexture& texture);
// True when the file's 18-byte TGA header gives 32 bits per pixel: such a
// pad picture carries its own transparency and is not colour-keyed.
bool launcher_tga_header_32bpp(const char* path);

// The gamepad list of this frame, read by the controller pages.
extern LauncherGamepadInfo g_launcher_gamepads[8];
extern int g_launcher_gamepad_count;

// Mouse motion and button coordinates of an event divided by the
// coordinate scale (truncated toward zero); nothing at a scale of 1.
void launcher_scale_mouse_event(SDL_Event& event, float pixel_scale);

// Window coordinates to logical units (truncated toward zero).
float launcher_to_logical(float window_coordinate, float pixel_scale);

}  // namespace corvantel
