#pragma once
// A device behind the cartridge's 4-pin GPIO port (clock, gyro, light
// sensor). The port hands every data-register write to each enabled device
// and asks them which pins they drive.
#include <cstdint>

namespace gba {

class GpioDevice {
public:
    virtual ~GpioDevice() = default;
    // The device is fitted on this cartridge; the port skips it otherwise.
    virtual bool enabled() const = 0;
    // The 4-bit value the game wrote to the data register (all pins,
    // whatever the direction register says).
    virtual void write_pins(std::uint8_t value) = 0;
    // 0 or 1 when the device drives `pin` (0-3), -1 when it does not.
    virtual int read_pin(int pin) const = 0;
};

}  // namespace gba
