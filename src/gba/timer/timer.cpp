// The four 16-bit timers: prescaled or cascaded counting, reload on
// overflow, overflow interrupts and the clock of the direct-sound FIFOs.
#include "gba/timer/timers.h"

#include "gba/apu/apu.h"
#include "gba/dma/dma.h"

namespace gba {

namespace {

constexpr std::uint32_t kPrescaler[4] = {1, 64, 256, 1024};

std::uint32_t prescaler_of(std::uint16_t control) { return kPrescaler[control & 3]; }
bool timer_running(std::uint16_t control) { return (control & 0x80) != 0; }
bool counts_up(std::uint32_t timer, std::uint16_t control) { return timer > 0 && (control & 0x04) != 0; }

}  // namespace

void Timers::write16(std::uint32_t offset, std::uint16_t value) {
    image_.store16(offset, value);
    if (offset & 1) return;
    const std::uint32_t x = (offset - io_reg::TM0CNT_L) >> 2;
    if ((offset & 2) == 0) {
        state_.timer_reload[x] = value;
        return;
    }
    const std::uint16_t old = state_.timer_control[x];
    state_.timer_control[x] = value;
    if (!timer_running(old) && timer_running(value)) {
        state_.timer_counter[x] = state_.timer_reload[x];
        state_.timer_prescale[x] = 0;
        image_.store16(io_reg::TM0CNT_L + 4 * x, state_.timer_reload[x]);
    }
}

void Timers::fifo_step(std::uint32_t timer) {
    Apu* const apu = apu_;
    if (!apu) return;
    const std::uint16_t soundcnt_h = image_.load16(io_reg::SOUNDCNT_H);
    const std::uint32_t a = (soundcnt_h >> 10) & 1;
    const std::uint32_t b = (soundcnt_h >> 14) & 1;
    const bool need_a = a == timer && apu->fifo_wants_data(false);
    const bool need_b = b == timer && apu->fifo_wants_data(true);
    apu->on_timer_overflow(timer);
    if (need_a) dma_.run_sound(1);
    if (need_b) dma_.run_sound(2);
}

void Timers::advance(std::uint32_t cycles) {
    std::uint64_t overflows[4] = {};
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control)) continue;

        std::uint64_t ticks;
        if (counts_up(x, control)) {
            ticks = overflows[x - 1];
        } else {
            const std::uint32_t p = prescaler_of(control);
            const std::uint64_t c = std::uint64_t{cycles} + state_.timer_prescale[x];
            state_.timer_prescale[x] = static_cast<std::uint32_t>(c % p);
            ticks = c / p;
        }
        if (ticks == 0) continue;

        std::uint32_t counter = state_.timer_counter[x];
        const std::uint32_t period = 0x10000u - state_.timer_reload[x];
        std::uint64_t n = 0;
        if (ticks >= 0x10000u - counter) {
            ticks -= 0x10000u - counter;
            counter = state_.timer_reload[x];
            n = 1;
            const auto irq = static_cast<std::uint16_t>((control & 0x40) ? (kIrqTimer0 << x) : 0);
            if (apu_ != nullptr && x <= 1) {
                // Each overflow may pull a sound DMA, so they are taken one by one.
                image_.raise_irq(irq);
                fifo_step(x);
                while (ticks >= period) {
                    ticks -= period;
                    ++n;
                    image_.raise_irq(irq);
                    fifo_step(x);
                }
            } else {
                n += ticks / period;
                ticks %= period;
                image_.raise_irq(irq);
            }
        }
        counter = (counter + static_cast<std::uint32_t>(ticks)) & 0xFFFF;
        overflows[x] = n;
        state_.timer_counter[x] = static_cast<std::uint16_t>(counter);
        image_.store16(io_reg::TM0CNT_L + 4 * x, state_.timer_counter[x]);
    }
}

std::uint32_t Timers::cycles_to_overflow() const {
    std::uint32_t best = 0xFFFFFFFFu;
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control) || counts_up(x, control)) continue;
        const std::uint64_t product = std::uint64_t{0x10000u - state_.timer_counter[x]} * prescaler_of(control);
        const std::uint64_t d = state_.timer_prescale[x] >= product ? 1 : product - state_.timer_prescale[x];
        if (d < best) best = static_cast<std::uint32_t>(d);
    }
    return best;
}

}  // namespace gba
