#pragma once
// The Genesis port's bindings in its settings.ini: [input.p1]..[input.p4],
// a key code and a pad binding for each of twelve buttons.
#include <cstdint>

namespace corvantel {

inline constexpr int kGenesisPlayers = 4;
inline constexpr int kGenesisButtons = 12;

extern const char* const kGenesisButtonNames[kGenesisButtons];

void genesis_bindings_load(const char* path);
std::int32_t genesis_key_get(const char* path, std::int32_t player, std::int32_t button);
void genesis_key_set(const char* path, std::int32_t player, std::int32_t button, std::int32_t code);
// kind 0 none, 1 button, 2 axis; the direction (returned) is -1 or +1 for an axis.
std::int32_t genesis_pad_binding_get(const char* path, std::int32_t player, std::int32_t button, std::int32_t* kind,
                                     std::int32_t* index, std::int32_t* direction);
void genesis_pad_binding_set(const char* path, std::int32_t player, std::int32_t button, std::int32_t kind,
                             std::int32_t index, std::int32_t direction);
void genesis_player_reset(const char* path, std::int32_t player);

}  // namespace corvantel
