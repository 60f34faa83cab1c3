// The serial port: the built-in model completes an internally clocked
// transfer after its wire time with no partner answering; an attached
// device takes the registers over.
#include <stdexcept>

#include "gba/io/io_block.h"
#include "gba/serial/serial_device.h"
#include "gba/serial/serial_port.h"

namespace gba {

namespace {

// 8-bit at 256 KHz, 8-bit at 2 MHz, 32-bit at 256 KHz, 32-bit at 2 MHz.
constexpr std::uint32_t kTransferCycles[4] = {512, 64, 2048, 256};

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
    if (!start || !(value & 0x01) || sio_busy) return;  // an external clock never arrives
    sio_busy = 1;
    sio_countdown = kTransferCycles[((value & 0x1000) ? 2 : 0) + ((value & 0x02) ? 1 : 0)];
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
