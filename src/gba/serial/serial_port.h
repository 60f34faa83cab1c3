#pragma once
// The built-in serial transfer model, owned by the I/O block: an internally
// clocked transfer completes after its wire time with no partner answering.
// An attached GbaSerialDevice takes the registers over instead.
#include <cstdint>

#include "gba/io/register_image.h"

namespace gba {

class SerialPort {
public:
    explicit SerialPort(RegisterImage image) : image_(image) {}
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // A 16-bit write of SIOCNT.
    void write_control(std::uint16_t value);
    void advance(std::uint32_t cycles);
    std::uint32_t cycles_to_event() const {
        if (!sio_busy) return 0xFFFFFFFFu;
        return sio_countdown ? sio_countdown : 1;
    }
    bool busy() const { return sio_busy != 0; }
    // Drops a transfer in flight (a device came or went, a state was loaded).
    void cancel() {
        sio_busy = 0;
        sio_countdown = 0;
    }

private:
    RegisterImage image_;
    std::uint8_t sio_busy = 0;
    std::uint32_t sio_countdown = 0;  // cycles left of the transfer
};

}  // namespace gba
