#pragma once
// The first-run setup wizard of ports that build their game on the player's
// machine, and the "Setup progress" modal shown while its job runs. This
// game's description leaves the setup off, so neither ever opens here.
#include <cstddef>

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

enum class SetupConsoleClass { kPlayStation, kGameBoyAdvance, kSuperNintendo, kOther };

// The class a console name gives (letters compared without case; the
// first match in this order wins).
SetupConsoleClass setup_console_class(const char* console_name);

// `text`, or its longest prefix ending on a whole UTF-8 character with "…"
// appended, that wraps at `width` into at most two lines plus one pixel.
// Needs a current ImGui frame for the font.
void setup_status_cut(const char* text, float width, char* out, std::size_t out_size);

void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_body(LauncherModel* model, const LauncherTheme& theme);

}  // namespace corvantel
