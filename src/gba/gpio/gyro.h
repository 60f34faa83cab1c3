#pragma once
// Rotation sensor of the WarioWare Twisted cartridges: a 12-bit sample
// latched on pin 0 and shifted out on pin 2, most significant bit first,
// one bit per falling edge of the clock on pin 1.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "gba/gpio/gpio_device.h"
#include "gba/options/console_options.h"

namespace gba {

class GbaGyro : public GpioDevice {
public:
    static constexpr int kMinOffset = -1792;
    static constexpr int kMaxOffset = 2303;
    static constexpr std::uint16_t kCentre = 0x700;

    // Keeps the test input (`gyro_sweep`, `gyro_offset`) for configure.
    explicit GbaGyro(const ConsoleOptions& options = {})
        : test_sweep_(options.gyro_sweep), test_offset_(options.gyro_offset) {}

    bool enabled() const override { return enabled_ != 0; }
    void write_pins(std::uint8_t value) override;
    int read_pin(int pin) const override;

    // Presence from the game code at 0xAC; the test input pins a value or
    // selects the test sweep.
    void configure(const std::uint8_t* rom, std::size_t size);
    void set_offset(int value);
    // Next sample into `shift` (unshifted); returns it.
    std::uint16_t sample();

    std::uint8_t enabled_ = 0;
    std::uint8_t clock_level = 0;
    std::uint8_t output_valid = 0;
    std::uint8_t output_bit = 0;
    std::uint8_t pin3_level = 0;
    std::uint8_t sweep = 0;
    std::int32_t offset = 0;
    std::uint16_t shift = 0;
    std::uint32_t sweep_counter = 0;

private:
    std::uint16_t next_value();

    bool test_sweep_ = false;
    std::optional<std::int64_t> test_offset_;
};

}  // namespace gba
