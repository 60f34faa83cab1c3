#pragma once
// The launcher window's colours and metrics. run_window fills one per
// window from the console's platform code; every page reads it, none
// changes it.
#include <cstdint>

struct ImGuiStyle;

namespace corvantel {

struct ThemeColor {
    float r, g, b, a;
};

struct LauncherTheme {
    ThemeColor bg;
    ThemeColor bg_mid;
    ThemeColor panel;
    ThemeColor card;
    ThemeColor frame;
    ThemeColor frame_hover;
    ThemeColor border;
    ThemeColor accent;
    ThemeColor accent_dark;
    ThemeColor accent_text;
    ThemeColor highlight;
    ThemeColor text;
    ThemeColor text_dim;
    ThemeColor ok;
    ThemeColor warn;
    ThemeColor focus;
    ThemeColor scanline;
    float space_xs;
    float space_sm;
    float space_md;
    float space_lg;
    float frame_rounding;
    float panel_rounding;
    float font_size;
    float focus_thickness;
    std::int32_t scanlines;
};

// The colour sets, in the order the platform-code rule picks them.
enum class ThemeSet { kGba, kGbc, kGb, kGe, kNds, kN64, kNes, kPs, kDefault };

// The set a platform code gives (null or empty: the default set).
ThemeSet launcher_theme_set_for(const char* platform_code);
LauncherTheme launcher_theme_make(ThemeSet set);
inline LauncherTheme launcher_theme_for(const char* platform_code) {
    return launcher_theme_make(launcher_theme_set_for(platform_code));
}

// ImGui's defaults with its dark colours, then the theme's spacing and
// colours. The sizes are not scaled: only the fonts follow the UI scale.
void launcher_theme_apply_style(const LauncherTheme& theme, ImGuiStyle* style);

// The theme backend_run publishes for the shared widgets (null outside it).
const LauncherTheme* launcher_active_theme();
void launcher_set_active_theme(const LauncherTheme* theme);

}  // namespace corvantel
