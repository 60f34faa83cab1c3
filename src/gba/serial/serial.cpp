// The serial port: the built-in model completes an internally clocked
// transfer after its wire time with no partner answering; an attached
// device takes the registers over.
#include <stdexcept>

#include "gba/io/io_block.h"
#include "gba/serial/serial_device.h"
#include "gba/serial/serial_port.h"

namespace gba {

namespace {

// Bit periods at 256 KHz and 2 MHz.
constexpr std::uint32_t kBitCycles[2] = {64, 8};
// A normal-mode transfer ends 4 cycles after its wire time (the bits times
// the bit period) at either clock and width: the first bit goes out 4
// cycles after the write that starts it, not in the write's own cycle.
constexpr std::uint32_t kStartCycles = 4;
// SIOCNT bits 12-13: 8-bit normal (0), 32-bit normal (1), multi-player (2),
// UART (3). Outside normal mode bits 0-1 are the baud rate.
constexpr std::uint16_t kModeMultiOrUart = 0x2000;

}  // namespace

GbaSerialDevice::~GbaSerialDevice() {
    if (owner_) {
        owner_->serial_device = nullptr;
        owner_->serial().cancel();
        owner_ = nullptr;
    }
}

void GbaSerialDevice::raise_serial_irq() {
    if (owner_) owner_->raise_irq(kIrqSerial);
}

void SerialPort::write_control(std::uint16_t value) {
    const std::uint16_t old = image_.load16(io_reg::SIOCNT);
    image_.store16(io_reg::SIOCNT, value);
    const bool start = !(old & 0x80) && (value & 0x80);
    // An external clock never arrives, and a multi-player transfer waits for
    // partners that are not there: both stay busy.
    if (!start || (value & kModeMultiOrUart) || !(value & 0x01) || sio_busy) return;
    sio_busy = 1;
    sio_countdown = ((value & 0x1000) ? 32 : 8) * kBitCycles[(value & 0x02) ? 1 : 0] + kStartCycles;
}

void SerialPort::advance(std::uint32_t cycles) {
    if (!sio_busy) return;
    if (cycles < sio_countdown) {
        sio_countdown -= cycles;
        return;
    }
    cancel();
    image_.store32(io_reg::SIODATA32, 0xFFFFFFFFu);
    const std::uint16_t control = image_.load16(io_reg::SIOCNT);
    image_.store16(io_reg::SIOCNT, control & ~0x80u);
    if (control & 0x4000) image_.raise_irq(kIrqSerial);
}

void IoBlock::advance_serial(std::uint32_t cycles) {
    if (serial_device) {
        serial_device->advance(cycles);
        return;
    }
    serial_.advance(cycles);
}

std::uint32_t IoBlock::cycles_to_serial_event() const {
    if (serial_device) return serial_device->cycles_until_event();
    return serial_.cycles_to_event();
}

void IoBlock::attach_serial_device(GbaSerialDevice* device) {
    if (device && device == serial_device) return;
    if (device && device->owner_) throw std::logic_error("serial device already belongs to a GBA");
    if (GbaSerialDevice* current = serial_device) {
        serial_device = nullptr;
        current->owner_ = nullptr;
        current->on_attach_changed();
    }
    serial_.cancel();
    if (!device) return;
    serial_device = device;
    device->owner_ = this;
    device->on_attach_changed();
}

}  // namespace gba
