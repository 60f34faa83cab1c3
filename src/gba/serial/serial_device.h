#pragma once
// A device on the link port. While attached it serves SIODATA/SIOMULTI,
// SIOCNT, SIODATA8 (0x120-0x12B) and RCNT (0x134-0x135) in place of the
// built-in transfer model, and is stepped with the rest of the hardware.
#include <cstdint>

namespace gba {

class IoBlock;

class GbaSerialDevice {
public:
    virtual ~GbaSerialDevice();
    virtual std::uint16_t read16(std::uint32_t offset) = 0;
    // mask is 0xFFFF for a halfword, 0x00FF or 0xFF00 for a byte.
    virtual void write16(std::uint32_t offset, std::uint16_t value, std::uint16_t mask) = 0;
    virtual void advance(std::uint32_t cycles) = 0;
    virtual std::uint32_t cycles_until_event() = 0;  // 0xFFFFFFFF for none
    virtual void on_attach_changed() {}

    void raise_serial_irq();
    IoBlock* owner() const { return owner_; }

private:
    friend class IoBlock;
    IoBlock* owner_ = nullptr;
};

}  // namespace gba
