#pragma once
// The dashboard's controller card and the controller view (input source,
// deadzone, binding grids and the other consoles' sections), the save rows
// with memory cards, the controller paks and the disc checklist. Pages draw
// one frame from the model and act on it through the core's operations.
#include <cstddef>
#include <cstdint>

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

// Controller card and input sources.
extern std::int32_t g_controller_tab;
void draw_controller_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_player_card(LauncherModel* model, const LauncherTheme& theme, int player, float width);
// The items of an input-source combo; the caller opens and closes it.
void draw_input_source_items(LauncherModel* model, int player);
const char* gamepad_button_name(int button);
// The text of a gamepad binding code: 0 or less unbound, 1..99 button
// code - 1, 100..999 axis code / 2 - 50 (odd positive), 1000 and above a
// mask of buttons held together.
void gamepad_binding_text(std::int32_t code, char* out, std::size_t size);
bool player1_pad_ready(LauncherModel* model);

// Binding grids and the controller view.
extern std::int32_t g_auto_map_step;
extern std::int32_t g_auto_map_player;
// ImGui-clock times until which "Input Profile Saved!" shows: N64 pad, PSX
// pad, PSX keyboard.
extern double g_profile_saved_until[3];
void draw_binding_grids(LauncherModel* model, const LauncherTheme& theme);
void draw_controller_config(LauncherModel* model, const LauncherTheme& theme);
void controller_config_entry(LauncherModel* model, const LauncherTheme& theme);

// Saves: memory cards, the battery save and the password row.
extern bool g_password_editing;
extern char g_password_edit_text[128];
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void draw_saves_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
// The save's file name shortened from its end to `width` as "%.*s…", cut on
// whole UTF-8 characters; "…" alone when not one character fits.
void shorten_save_name(const char* name, float width, char* out, std::size_t size);

// Controller paks.
struct PakKindRow {
    std::int32_t kind;
    const char* label;
    void (*body)(LauncherModel*, const LauncherTheme&, int slot);
};
extern const PakKindRow g_pak_kinds[2];
void draw_pak_kind_combo(LauncherModel* model, int slot, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int slot, float width);
void draw_tpak_panel(LauncherModel* model, const LauncherTheme& theme);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int slot);
// The row of the slot's kind has a body.
bool pak_slot_has_body(LauncherModel* model, int slot);

// Disc checklist of disc-based consoles.
void draw_disc_verdict(LauncherModel* model, const LauncherTheme& theme, float width);

}  // namespace corvantel
