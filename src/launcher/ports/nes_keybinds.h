/*
 * Declares path-based access to the NES port's bindings: the getters and setters take the file's
 * path on each call, and key codes travel as 32-bit integers rather than as text.
 */
#pragma once
// The NES port's keybinds.ini: four players of eight keys, twelve 3D-camera
// keys and the two Zapper flags.
#include <cstdint>

namespace corvantel {

inline constexpr int kNesPlayers = 4;
inline constexpr int kNesButtons = 8;
inline constexpr int kNesCameraKeys = 12;

// The bounds are part of these types, so definitions compiled with this header must have exactly 8
// and 12 elements.
extern const char* const kNesButtonNames[kNesButtons];
extern const char* const kNesCameraNames[kNesCameraKeys];

std::int32_t nes_key_from_name(const char* text);
void nes_keybinds_load(const char* path);
std::int32_t nes_key_get(const char* path, std::int32_t player, std::int32_t button);
void nes_key_set(const char* path, std::int32_t player, std::int32_t button, std::int32_t code);
void nes_player_keys_reset(const char* path, std::int32_t player);
void nes_zapper_get(const char* path, std::int32_t* mouse, std::int32_t* crosshair);
void nes_zapper_set(const char* path, std::int32_t mouse, std::int32_t crosshair);
std::int32_t nes_camera_key_get(const char* path, std::int32_t index);
void nes_camera_key_set(const char* path, std::int32_t index, std::int32_t code);
void nes_camera_keys_reset(const char* path);

}  // namespace corvantel
