#pragma once
// The SNES port's gamepad map in config.ini: [GamepadMap] Controls (player 1)
// and ControlsP2 (player 2), twelve pad tokens each, and one
// [Controller.<GUID>] section per pad the user saved.
#include <cstddef>
#include <cstdint>

namespace corvantel {

struct LauncherModel;

inline constexpr int kSnesPadTokens = 12;

extern const char* const kSnesDefaultTokens[kSnesPadTokens];

// Player index 1 is player 2, anything else player 1.
void snes_pad_map_read(std::int32_t player_index, char tokens[kSnesPadTokens][48]);
void snes_pad_map_write(std::int32_t player_index, const char tokens[kSnesPadTokens][48]);
void snes_pad_map_defaults(std::int32_t player_index);
// The value of `key` in [Controller.<guid>]; 1 when it is not empty.
std::int32_t snes_controller_value_read(const char* guid, const char* key, char* buffer, std::size_t size);
void snes_pad_binding_store(LauncherModel* m, std::int32_t player_index, std::int32_t slot, std::int32_t kind,
                            std::int32_t index, std::int32_t direction);
// "(unbound)", "L1".."R3", "D-Pad Up".. or the token as it is.
void snes_pad_token_label(const char* token, char* buffer, std::size_t size);
// The player's pad labels from the map.
void snes_pad_labels_load(LauncherModel* m, std::int32_t player_index);

void launcher_snes_pad_profile_save(LauncherModel* m, std::int32_t player);
void launcher_snes_pad_rename(LauncherModel* m, std::int32_t player, const char* name);
void launcher_snes_pad_profile_delete(LauncherModel* m, std::int32_t player);
void launcher_snes_pad_map_apply(LauncherModel* m, std::int32_t player);
std::int32_t snes_pad_profile_exists(const LauncherModel* m, std::int32_t player);

}  // namespace corvantel
