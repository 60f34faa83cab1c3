/*
 * Passes sound-driver entry addresses on to the bus's APU and picks the light level the solar
 * sensor sees. An override index set by host actions wins over the game's callback, and with
 * neither the level is 0. Both are globals, shared by the provider and the stepping action.
 */
#include "host/session/sensor_feed.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "gba/bus/gba_bus.h"
#include "runtime/scheduler/scheduler.h"

namespace corvantel {

std::int32_t g_solar_override_index = -1;
LightLevelProvider g_solar_level_source = nullptr;

void mp2k_driver_watch(std::uint32_t pc, std::uint32_t thumb) {
    if (gba::GbaBus* bus = runtime_get_bus()) bus->apu.on_mp2k_driver_entry(pc, thumb != 0);
}

std::uint8_t solar_level_provider(const gba::GbaSolarSensor&) {
    if (g_solar_override_index >= 0 && g_solar_override_index < 9) return kSolarBrightness[g_solar_override_index];
    if (g_solar_level_source) return g_solar_level_source();
    return 0;
}

void step_solar_override(bool brighter, bool darker, bool reset) {
    if (reset) {
        g_solar_override_index = -1;
        std::printf("solar_override=off (%s)\n",
                    g_solar_level_source ? "game provider resumes" : "no provider, sensor dark");
        std::fflush(stdout);
        return;
    }
    if (brighter == darker) return;
    // From off, brighter enters at index 0 and darker at index 8; after that the index stops at
    // either end. A step up from 4 gives 5, printed as level 6/9 with brightness 63.
    if (brighter) g_solar_override_index = g_solar_override_index < 0 ? 0 : std::min(g_solar_override_index + 1, 8);
    else g_solar_override_index = g_solar_override_index < 0 ? 8 : std::max(g_solar_override_index - 1, 0);
    std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", g_solar_override_index + 1,
                unsigned{kSolarBrightness[g_solar_override_index]});
    std::fflush(stdout);
}

std::string lower_ascii(std::string text) {
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace corvantel
