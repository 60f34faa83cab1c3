#pragma once
// The four 16-bit timers, owned by the I/O block: prescaled or cascaded
// counting, reload on overflow, overflow interrupts and the clock of the
// direct-sound FIFOs.
#include <cstdint>

#include "gba/io/register_image.h"

namespace gba {

class Apu;
class DmaController;

struct TimerState {
    std::uint16_t timer_reload[4] = {};
    std::uint16_t timer_counter[4] = {};   // the live count; the image lags it
    std::uint16_t timer_control[4] = {};   // as last written by a 16-bit write
    std::uint32_t timer_prescale[4] = {};  // cycles toward the next tick
};

class Timers {
public:
    // `apu` is the I/O block's sound-unit pointer, which the machine sets after
    // construction; overflows of timers 0 and 1 clock its FIFOs and pull the
    // FIFO transfers of `dma`.
    Timers(RegisterImage image, Apu* const& apu, DmaController& dma) : image_(image), apu_(apu), dma_(dma) {}
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // A 16-bit write of TMxCNT_L or TMxCNT_H (0x100-0x10E).
    void write16(std::uint32_t offset, std::uint16_t value);
    std::uint16_t counter(std::uint32_t timer) const { return state_.timer_counter[timer]; }
    void advance(std::uint32_t cycles);
    std::uint32_t cycles_to_overflow() const;

    const TimerState& state() const { return state_; }
    void restore(const TimerState& state) { state_ = state; }

private:
    void fifo_step(std::uint32_t timer);

    RegisterImage image_;
    Apu* const& apu_;
    DmaController& dma_;
    TimerState state_;
};

}  // namespace gba
