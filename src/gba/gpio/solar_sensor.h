#pragma once
// Light sensor of the Boktai cartridges: a reset latches a threshold from
// the light level, then the game counts clock pulses until pin 3 rises.
#include <cstdint>
#include <functional>

#include <optional>

#include "gba/gpio/gpio_device.h"
#include "gba/options/console_options.h"

namespace gba {

class GbaSolarSensor : public GpioDevice {
public:
    using LevelProvider = std::function<std::uint8_t(const GbaSolarSensor&)>;

    // Keeps `solar_off` and `solar_fixed` for configure.
    explicit GbaSolarSensor(const ConsoleOptions& options = {})
        : switched_off_(options.solar_off), fixed_level_(options.solar_fixed) {}

    bool enabled() const override { return enabled_ != 0; }
    void write_pins(std::uint8_t value) override;
    int read_pin(int pin) const override;

    // Fitted when `enable` and the sensor is not switched off; a fixed level
    // (0-255) pins the level.
    void configure(bool enable);
    // Override, else pinned level, else the provider; -1 without a provider.
    int light_level() const;
    // The threshold a reset would latch (NOT of the level); all ones
    // without a provider.
    std::uint32_t threshold_value() const;

    std::uint8_t enabled_ = 0;
    LevelProvider level_provider;
    std::uint16_t counter = 0;  // 12 bits
    std::uint8_t threshold = 0xFF;
    std::uint8_t clock_low = 0;
    std::uint8_t selected = 0;
    std::uint8_t pinned = 0;
    std::int32_t override_level = -1;
    std::uint8_t pinned_level = 0;

private:
    bool switched_off_ = false;
    std::optional<std::int64_t> fixed_level_;
};

}  // namespace gba
