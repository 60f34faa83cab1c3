#pragma once
// The binding operations' branches for the consoles whose ports keep their
// bindings in files of their own (psx, n64, nes, genesis, gb and gbc). Each
// answers true when the model's console is one of them (and the branch ran),
// false when the generic family applies.
#include <cstddef>
#include <cstdint>

namespace corvantel {

struct LauncherModel;
struct LauncherGamepadInfo;

bool port_store_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t code);
bool port_store_dual_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t alternate,
                                 std::int32_t code);
// kind 1 button, 2 axis (direction by sign), 0 none.
bool port_store_pad_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t kind,
                            std::int32_t index, std::int32_t direction);
bool port_player_bindings_default(LauncherModel* m, std::int32_t player);
bool port_player_binding_labels_load(LauncherModel* m, std::int32_t player);
// The SNES gamepad half after the generic keyboard half.
void port_after_generic_default(LauncherModel* m, std::int32_t player);
void port_after_generic_labels(LauncherModel* m, std::int32_t player);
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
void launcher_psx_pad_profile_apply(LauncherModel* m, std::int32_t player);  // player 0..7
// Players 1..8.
void launcher_psx_pad_rename(LauncherModel* m, std::int32_t player, const char* name);
void launcher_n64_pad_rename(LauncherModel* m, std::int32_t player, const char* name);
void launcher_psx_pad_profile_save(LauncherModel* m, std::int32_t player);
void launcher_n64_pad_profile_save(LauncherModel* m, std::int32_t player);
// Every gamepad player on the deleted pad becomes a keyboard player.
void launcher_psx_pad_delete(LauncherModel* m, std::int32_t player);
void launcher_n64_pad_delete(LauncherModel* m, std::int32_t player);

// After each scan of the connected pads: a gamepad player waiting for a pad
// gets one, and known pads get their names and instance ids.
void launcher_psx_pads_autoassign(LauncherModel* m, const LauncherGamepadInfo* pads, std::int32_t count);
void launcher_psx_pads_commit(LauncherModel* m, const LauncherGamepadInfo* pads, std::int32_t count);
void launcher_snes_pads_autoassign(LauncherModel* m, const LauncherGamepadInfo* pads, std::int32_t count);

}  // namespace corvantel
