/*
 * Light level is read as a pulse count. While bit 2 is low, a write with bit 1 set zeroes the
 * counter and fixes the threshold, writes that raise bit 0 step the counter, and pin 3 reads 1
 * once the counter reaches the threshold. A changed level shows only after the next reset.
 */
#include "gba/gpio/solar_sensor.h"

#include <cstdio>

namespace gba {

void GbaSolarSensor::configure(bool enable) {
    enabled_ = enable && !switched_off_;
    counter = 0;
    threshold = 0xFF;
    clock_low = 0;
    selected = 0;
    pinned = 0;
    pinned_level = 0;
    if (const auto fixed = fixed_level_; fixed && *fixed >= 0 && *fixed <= 255) {
        pinned = 1;
        pinned_level = static_cast<std::uint8_t>(*fixed);
    }
    if (enabled_) std::printf("solar_sensor=ENABLED%s\n", pinned ? " (QUENLO_SOLAR_FIXED pinned)" : "");
}

int GbaSolarSensor::light_level() const {
    if (override_level >= 0) return override_level;
    if (pinned) return pinned_level;
    if (level_provider) return level_provider(*this);
    return -1;
}

std::uint32_t GbaSolarSensor::threshold_value() const {
    const int level = light_level();
    // Level 0x20 leaves 0xDF in the low byte, so a higher level needs fewer pulses.
    return level < 0 ? 0xFFFFFFFFu : ~static_cast<std::uint32_t>(level);
}

void GbaSolarSensor::write_pins(std::uint8_t value) {
    selected = (value & 4) == 0;
    if (!selected) return;
    bool was_low = clock_low != 0;
    if (value & 2) {  // reset: latch the threshold for the light now
        counter = 0;
        was_low = true;
        threshold = static_cast<std::uint8_t>(threshold_value() & 0xFF);
    }
    // A reset with bit 0 high counts at once, leaving the counter at 1.
    if ((value & 1) && was_low) counter = (counter + 1) & 0xFFF;
    clock_low = (value & 1) == 0;
}

int GbaSolarSensor::read_pin(int pin) const {
    if (pin != 3 || !selected) return -1;
    return counter >= threshold ? 1 : 0;
}

}  // namespace gba
