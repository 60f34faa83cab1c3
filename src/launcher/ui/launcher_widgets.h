#pragma once
// Drawing pieces every launcher page shares. They draw into the current
// ImGui window; the section header, the backdrop and the action button read
// the theme backend_run publishes (launcher_active_theme).
#include <imgui.h>

#include <cstddef>

struct QuenloLauncherCModOption;

namespace corvantel {

struct LauncherTheme;

void draw_section_header(const char* title);
bool action_button(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon);
void draw_launcher_backdrop(ImVec2 position, ImVec2 size);
void draw_verdict_icon(bool ok, const LauncherTheme& theme);
bool draw_text_field(const QuenloLauncherCModOption& option, char value_out[128]);
void draw_readonly_field(const char* label, char* text, std::size_t size, const LauncherTheme& theme);
// The text, or its tail behind "…", fitted to `max_width`; cuts fall on
// whole UTF-8 characters.
void fit_text_ellipsis(const char* text, float max_width, char* out, std::size_t out_size);
void draw_image_fit(unsigned texture, int width, int height, float box_width, float box_height);
// Puts each colour-emoji code point's own sequence back (at most 1,023 bytes).
void restore_emoji_text(const char* text, char out[1024]);

// The forms this ImGui lacks.
// A child whose height follows its content (measured the frame before);
// `size.y` is ignored. Pair with end_child_auto_height.
bool begin_child_auto_height(const char* id, ImVec2 size, bool border);
void end_child_auto_height();
// The last item has been hovered for at least `seconds`.
bool item_hovered_for(float seconds);
// A text link in the theme's highlight; a click opens http and https
// addresses with the desktop's URL handler. True when clicked.
bool link_widget(const char* label, const char* url);
// A bar whose filled part sweeps back and forth (progress unknown).
void indeterminate_bar(ImVec2 size);

// The addresses link_widget opens: http:// or https:// only.
bool launcher_url_openable(const char* url);

// Hands an address to the desktop's URL handler (SDL_OpenURL, which passes
// it on as one argument); 0 on success. Tests put a recorder here.
using LauncherUrlOpener = int (*)(const char* url);
extern LauncherUrlOpener g_launcher_url_opener;
// Puts a recorder in place; null brings back SDL_OpenURL.
void launcher_set_url_opener(LauncherUrlOpener opener);
// Any address, a file:// folder included, for the launcher's own buttons.
int launcher_open_url(const char* url);

}  // namespace corvantel
