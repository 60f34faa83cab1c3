#pragma once
// The binding operations' branches for the consoles whose ports keep their
// bindings in files of their own (psx, n64, nes, genesis, gb and gbc). Each
// answers true when the model's console is one of them (and the branch ran),
// false when the generic family applies.
#include <cstddef>
#include <cstdint>

namespace corvantel {

struct LauncherModel;

bool port_store_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t code);
bool port_store_dual_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t alternate,
                                 std::int32_t code);
// kind 1 button, 2 axis (direction by sign), 0 none.
bool port_store_pad_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t kind,
                            std::int32_t index, std::int32_t direction);
bool port_player_bindings_default(LauncherModel* m, std::int32_t player);
bool port_player_binding_labels_load(LauncherModel* m, std::int32_t player);
// Loads the console's own binding files; the generic keybinds.ini otherwise.
bool port_bindings_load(LauncherModel* m);

// N64: a binding of one input slot; a key always goes to the keyboard device.
void launcher_n64_binding_store(LauncherModel* m, std::int32_t player, std::int32_t input, std::int32_t slot,
                                std::int32_t kind, std::int32_t value);

// "(unbound)", a button name or an axis name with its sign, in 32 bytes.
void pad_binding_label(std::int32_t kind, std::int32_t index, std::int32_t direction, char* buffer, std::size_t size);

// The NES camera keys.
void launcher_camera_key_names_load(LauncherModel* m);
void launcher_camera_key_store(LauncherModel* m, std::int32_t action, std::int32_t code);
void launcher_camera_bindings_reset(LauncherModel* m);
void launcher_zapper_flags_write(std::int32_t mouse, std::int32_t crosshair);

// The PlayStation pad profiles kept in its input.ini.
void launcher_psx_pad_names_load(LauncherModel* m);
std::int32_t launcher_psx_saved_pad_count();
std::int32_t launcher_psx_saved_pad(std::int32_t index, char* key, std::size_t key_size, char* name,
                                    std::size_t name_size);
std::int32_t launcher_psx_saved_pad_find(const char* guid);
void launcher_psx_keyboard_save(LauncherModel* m, std::int32_t player);

}  // namespace corvantel
