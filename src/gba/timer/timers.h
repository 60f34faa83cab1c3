#pragma once
// The four 16-bit timers, owned by the I/O block: prescaled or cascaded
// counting, reload on overflow, overflow interrupts and the clock of the
// direct-sound FIFOs. Prescaled timers tick on the free-running system
// clock: a tick falls where the cycle count crosses a multiple of the
// prescaler, whenever the timer was started.
#include <cstdint>

#include "gba/io/register_image.h"

namespace gba {

class Apu;
class DmaController;

struct TimerState {
    std::uint16_t timer_reload[4] = {};
    std::uint16_t timer_counter[4] = {};   // the live count; the image lags it
    std::uint16_t timer_control[4] = {};   // as last written by a 16-bit write
    std::uint32_t timer_prescale[4] = {};  // cycles toward the next tick: the clock's phase modulo the prescaler
};

// A timer register write takes effect one cycle after its data cycle: a
// write in cycle w acts at w+1, and at prescaler 1 a start's increments fall
// in cycles w+2, w+3, ... This is the count of cycles from the write to the
// end of the first increment; until then the counter holds its reload value.
inline constexpr std::uint32_t kTimerStartLatency = 3;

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
    // Inline: every hardware slice asks, and mostly no timer runs.
    void advance(std::uint32_t cycles) {
        if (held_ != 0) [[unlikely]] {
            advance_held(cycles);
            return;
        }
        clock_ += cycles;
        if (running_ != 0) advance_running(cycles);
    }
    // A write still waiting for its cycle is the nearest event.
    std::uint32_t cycles_to_overflow() const {
        if (held_ != 0) [[unlikely]]
            return 1;
        return prescaled_ != 0 ? running_overflow() : 0xFFFFFFFFu;
    }

    const TimerState& state() const { return state_; }
    // Loads a saved state. The saved state has no free-running clock of its
    // own: its phase is taken back from the running timers' accumulators,
    // and a start latency still under way is dropped.
    void restore(const TimerState& state);
    // Sets the free-running clock from the machine's clock (cycles the
    // hardware has run since reset), kept in the phase of the widest running
    // prescaler. A loaded state has no phase for prescalers no timer uses,
    // and every run that loads it must start a later timer in the same one.
    void align_clock(std::uint32_t machine_clock);
    // The free-running clock, in cycles (it wraps; only its phase matters).
    std::uint32_t clock() const { return clock_; }

private:
    void fifo_step(std::uint32_t timer);
    void note_running();
    void advance_running(std::uint32_t cycles);
    void advance_held(std::uint32_t cycles);
    std::uint32_t running_overflow() const;

    RegisterImage image_;
    Apu* const& apu_;
    DmaController& dma_;
    TimerState state_;
    std::uint32_t clock_ = 0;  // advanced by every step, running timers or not
    // Cycles after a start in which a prescaler crossing does not count yet.
    std::uint8_t start_delay_[4] = {};
    // Bit x: timer x was running when it was written, and the write's own
    // cycle still counts with the control and reload it had before.
    std::uint8_t held_ = 0;
    std::uint16_t held_control_[4] = {};
    std::uint16_t held_reload_[4] = {};
    // Bit x: timer x is enabled / enabled and prescaled (not cascaded).
    std::uint8_t running_ = 0;
    std::uint8_t prescaled_ = 0;
};

}  // namespace gba
