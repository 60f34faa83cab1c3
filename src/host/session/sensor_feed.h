#pragma once
// Hooks through which the session feeds host data into the machine: the
// sound driver's entry watch and the solar sensor's light level.
#include <cstdint>
#include <string>

#include "host/config/run_options.h"

namespace gba {
class GbaSolarSensor;
}

namespace corvantel {

// -1: no override; else an index into kSolarBrightness (shown as levels 1..9).
extern std::int32_t g_solar_override_index;
// The game's own light level callback, or null.
extern LightLevelProvider g_solar_level_source;

inline constexpr std::uint8_t kSolarBrightness[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};

// Dispatch watch hook for the sound driver's entry points.
void mp2k_driver_watch(std::uint32_t pc, std::uint32_t thumb);
// The solar sensor's level provider: the override, else the game's source, else dark.
std::uint8_t solar_level_provider(const gba::GbaSolarSensor& sensor);
// Host action: move the override one level brighter or darker, or release it.
void step_solar_override(bool brighter, bool darker, bool reset);
std::string lower_ascii(std::string text);

}  // namespace corvantel
