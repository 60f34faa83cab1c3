#pragma once
// The controller, hotkey and assist pages' operations on the model: each
// player's input source and pad, the binding capture with the rules by which
// the window's events end it, the binding labels and the small name tables.
// Players are 0..7 in the model and 1..8 in the binding operations. Main
// thread only.
#include <SDL.h>

#include <cstdint>

namespace corvantel {

struct LauncherModel;

void launcher_player_input_set(LauncherModel* m, std::int32_t player, std::int32_t source, std::int32_t pad_id,
                               const char* custom_name, const char* guid);
void launcher_player1_keyboard_mouse_set(LauncherModel* m, std::int32_t flag);
void launcher_player_pad_type_set(LauncherModel* m, std::int32_t player, std::int32_t type);
std::int32_t launcher_player_button_count(const LauncherModel* m, std::int32_t player);
void launcher_player_deadzone_set(LauncherModel* m, std::int32_t player, std::int32_t percent);
void launcher_player_deadzone_adjust(LauncherModel* m, std::int32_t player, std::int32_t delta);
std::int32_t launcher_player_source_cycle(LauncherModel* m, std::int32_t player);
void launcher_mouse_sensitivity_set(LauncherModel* m, float value);
void launcher_mouse_invert_x_toggle(LauncherModel* m);
void launcher_mouse_invert_y_toggle(LauncherModel* m);
void launcher_mouse_button_set(LauncherModel* m, std::int32_t index, std::int32_t button);
void launcher_gyro_sensitivity_set(LauncherModel* m, float value);
const char* launcher_player_input_label(const LauncherModel* m, std::int32_t player);

// Captures: the begins answer 1 when started, else the slot bound.
std::int32_t launcher_capture_key_begin(LauncherModel* m, std::int32_t slot);
std::int32_t launcher_capture_key_alt_begin(LauncherModel* m, std::int32_t slot, std::int32_t which);
std::int32_t launcher_capture_button_begin(LauncherModel* m, std::int32_t slot);
void launcher_map_all_begin(LauncherModel* m);
void launcher_map_all_next(LauncherModel* m);
void launcher_capture_assist_begin(LauncherModel* m, std::int32_t slot, std::int32_t gamepad);
void launcher_capture_hotkey_begin(LauncherModel* m, std::int32_t hotkey);
void launcher_capture_hotkey_end(LauncherModel* m);
void launcher_capture_camera_key_begin(LauncherModel* m, std::int32_t action);
void launcher_capture_camera_key_end(LauncherModel* m);
void launcher_capture_cancel(LauncherModel* m);
void launcher_capture_store_key(LauncherModel* m, std::int32_t code);
void launcher_capture_store_button(LauncherModel* m, std::int32_t code);
std::int32_t launcher_assist_button_code(const LauncherModel* m, std::int32_t slot, std::int32_t button);
void launcher_player_bindings_reset(LauncherModel* m, std::int32_t player);
void launcher_assist_binds_reset(LauncherModel* m);
// True while a capture listens (a slot, a hotkey or a camera key).
bool launcher_capture_listening(const LauncherModel* m);
// The window's event loop hands every event here while a capture listens;
// true when the capture took it.
bool launcher_capture_event(LauncherModel* m, const SDL_Event& event);

// Bindings of the generic family (this game's): keybinds.ini rows.
void launcher_store_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t scancode);
void launcher_store_pad_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t kind,
                                std::int32_t index, std::int32_t direction);
void launcher_store_dual_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t alternate,
                                     std::int32_t code);
void launcher_player_bindings_default(LauncherModel* m, std::int32_t player);
void launcher_player_binding_labels_load(LauncherModel* m, std::int32_t player);
void launcher_binding_labels_refresh(LauncherModel* m);
void launcher_bindings_load(LauncherModel* m, const char* config_path, const char* bindings_path);
// The keybinds.ini row of a slot for the model's console; -1 outside it.
std::int32_t launcher_slot_row(const LauncherModel* m, std::int32_t slot);

const char* launcher_window_scale_label(const LauncherModel* m);
const char* launcher_button_name(std::int32_t index);
const char* launcher_view_name(std::int32_t view);
const char* launcher_netplay_start_error_text(const char* id, std::int32_t flag);

}  // namespace corvantel
