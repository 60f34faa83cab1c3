#pragma once
// The cartridge GPIO port: data (0xC4), direction (0xC6) and control
// (0xC8) registers inside the ROM space, with up to four devices behind it.
#include <cstdint>

#include "gba/gpio/gpio_device.h"

namespace gba {

class GpioPort {
public:
    static constexpr int kMaxDevices = 4;
    static constexpr std::uint32_t kFirstOffset = 0xC4;
    static constexpr std::uint32_t kLastOffset = 0xC9;

    // Appends unless null, already held, or the port is full. Not owned.
    void add_device(GpioDevice* device);
    // Some held device is fitted; the bus routes the registers only then.
    bool active() const;

    std::uint8_t read_register(std::uint32_t rom_offset) const;
    void write_register(std::uint32_t rom_offset, std::uint32_t value);
    // Output pins from `data`, input pins from the devices.
    std::uint8_t data_value() const;
    void refresh_inputs();

    std::uint8_t data = 0;
    std::uint8_t inputs = 0;
    std::uint8_t direction = 0;  // bit set = the game drives that pin
    std::uint8_t read_enable = 0;
    GpioDevice* devices[kMaxDevices] = {};
    std::int32_t device_count = 0;
};

// The port carries a clock and sensors, but no rumble motor.
bool gpio_devices_supported();
bool gpio_rumble_supported();

}  // namespace gba
