/*
 * Passes pin levels between the game and the devices through three small registers. A data write
 * goes to the enabled devices first, then refresh_inputs stores the levels they drive; a read
 * joins those stored levels with the game's own output bits. Device pointers are only borrowed, so
 * the devices must outlive their use here.
 */
#include "gba/gpio/gpio_port.h"

namespace gba {
namespace {

constexpr std::uint32_t kDataRegister = 0xC4;
constexpr std::uint32_t kDirectionRegister = 0xC6;
constexpr std::uint32_t kControlRegister = 0xC8;
constexpr int kPins = 4;

}  // namespace

void GpioPort::add_device(GpioDevice* device) {
    if (device == nullptr || device_count >= kMaxDevices) return;
    for (int i = 0; i < device_count; ++i)
        if (devices[i] == device) return;
    devices[device_count++] = device;
}

bool GpioPort::active() const {
    for (int i = 0; i < device_count && i < kMaxDevices; ++i)
        if (devices[i]->enabled()) return true;
    return false;
}

std::uint8_t GpioPort::read_register(std::uint32_t rom_offset) const {
    // The enable bit gates reads only; writes still land while it is 0.
    if (!read_enable) return 0;
    switch (rom_offset) {
        case kDataRegister: return data_value();
        case kDirectionRegister: return direction;
        case kControlRegister: return 1;
        default: return 0;
    }
}

void GpioPort::write_register(std::uint32_t rom_offset, std::uint32_t value) {
    switch (rom_offset) {
        case kDataRegister:
            data = static_cast<std::uint8_t>(value & 0xF);
            for (int i = 0; i < device_count && i < kMaxDevices; ++i)
                if (devices[i]->enabled()) devices[i]->write_pins(data);
            // Sampled after the devices have seen the write, because a clock edge in it can change
            // what they drive.
            refresh_inputs();
            break;
        case kDirectionRegister:
            direction = static_cast<std::uint8_t>(value & 0xF);
            refresh_inputs();
            break;
        case kControlRegister: read_enable = static_cast<std::uint8_t>(value & 1); break;
        default: break;
    }
}

std::uint8_t GpioPort::data_value() const {
    // With direction 0b1011, data 0b0001 and inputs 0b0100 the result is 0b0101: pin 2 comes from
    // the devices, the others from data.
    return static_cast<std::uint8_t>(((data & direction) | (inputs & ~direction)) & 0xF);
}

void GpioPort::refresh_inputs() {
    std::uint8_t levels = 0;
    for (int pin = 0; pin < kPins; ++pin) {
        if (direction & (1u << pin)) continue;
        for (int i = 0; i < device_count && i < kMaxDevices; ++i) {
            if (!devices[i]->enabled()) continue;
            const int level = devices[i]->read_pin(pin);
            if (level < 0) continue;
            if (level) levels = static_cast<std::uint8_t>(levels | (1u << pin));
            // The first device added that drives the pin decides it, even with a 0; a pin that
            // none drives reads 0.
            break;
        }
    }
    inputs = levels;
}

bool gpio_devices_supported() { return true; }
bool gpio_rumble_supported() { return false; }

}  // namespace gba
