#pragma once
// The PlayStation port's keyboard bindings (keybinds.ini in its own format:
// five players, 24 inputs, a primary and an alternate key each).
#include <cstdint>

namespace corvantel {

inline constexpr int kPsxPlayers = 5;
inline constexpr int kPsxInputs = 24;
// Mouse buttons 1..5 bind as these codes.
inline constexpr std::int32_t kPsxMouseFirst = 513;
inline constexpr std::int32_t kPsxMouseLast = 517;

extern const char* const kPsxInputNames[kPsxInputs];

std::int32_t psx_key_from_name(const char* text);
void psx_keybinds_load(const char* path);
void psx_keybinds_save(const char* path);
void psx_keybinds_flush(const char* path);
std::int32_t psx_keybind_get(const char* path, std::int32_t player, std::int32_t input);
std::int32_t psx_keybind_get_slot(const char* path, std::int32_t player, std::int32_t input, std::int32_t slot);
void psx_keybind_set(const char* path, std::int32_t player, std::int32_t input, std::int32_t code);
void psx_keybind_set_slot(const char* path, std::int32_t player, std::int32_t input, std::int32_t slot,
                          std::int32_t code);
void psx_keybinds_reset_player(const char* path, std::int32_t player);

}  // namespace corvantel
