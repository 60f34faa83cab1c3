// The four 16-bit timers: prescaled or cascaded counting, reload on
// overflow, overflow interrupts and the clock of the direct-sound FIFOs.
#include "gba/timer/timers.h"

#include <algorithm>

#include "gba/apu/apu.h"
#include "gba/dma/dma.h"

namespace gba {

namespace {

// Counts the four timers over a span of cycles and predicts the next overflow. write16 changes the
// registers at once but keeps a running timer's old settings, and the next advance goes through
// advance_held, which plays one cycle with them before the new ones count. advance_running does
// the counting, from timer 0 upwards so that overflows feed the cascaded timer above within the
// same call. The running_ and prescaled_ masks are derived from the controls, so note_running must
// follow each change of a control.
constexpr std::uint32_t kPrescaler[4] = {1, 64, 256, 1024};

std::uint32_t prescaler_of(std::uint16_t control) { return kPrescaler[control & 3]; }
bool timer_running(std::uint16_t control) { return (control & 0x80) != 0; }
// Timer 0 has no timer below it, so its cascade bit is ignored; this also keeps advance_running
// from indexing overflows[-1].
bool counts_up(std::uint32_t timer, std::uint16_t control) { return timer > 0 && (control & 0x04) != 0; }

}  // namespace

void Timers::write16(std::uint32_t offset, std::uint16_t value) {
    image_.store16(offset, value);
    if (offset & 1) return;
    // Each timer takes four bytes, the reload first and the control two bytes later: offset 0x10A
    // gives 0x0A >> 2 = 2, and its bit 1 marks the control of timer 2.
    const std::uint32_t x = (offset - io_reg::TM0CNT_L) >> 2;
    const auto bit = static_cast<std::uint8_t>(1u << x);
    // A second write before the next advance finds the bit set and leaves the held values alone,
    // so they stay those from before the first write.
    if (timer_running(state_.timer_control[x]) && (held_ & bit) == 0) {
        // The write acts one cycle later: a stop still lets that cycle's
        // increment happen, and an overflow in that cycle reloads the old value.
        held_ |= bit;
        held_control_[x] = state_.timer_control[x];
        held_reload_[x] = state_.timer_reload[x];
    }
    // A new reload does not disturb the live count; it is picked up at the next overflow or start.
    if ((offset & 2) == 0) {
        state_.timer_reload[x] = value;
        return;
    }
    const std::uint16_t old = state_.timer_control[x];
    state_.timer_control[x] = value;
    note_running();
    if (!timer_running(value)) return;
    if (!timer_running(old)) {
        // Reached with the bit set when a running timer is stopped and started again before any
        // cycle has passed.
        held_ &= static_cast<std::uint8_t>(~bit);  // a restart: the count begins again from the reload
        state_.timer_counter[x] = state_.timer_reload[x];
        image_.store16(io_reg::TM0CNT_L + 4 * x, state_.timer_reload[x]);
        // Two cycles are skipped, so at prescaler 1 the first increment is the third cycle after
        // the write.
        start_delay_[x] = kTimerStartLatency - 1;
    } else if (counts_up(x, value)) {
        return;
    }
    // The prescaler divides the free-running clock, so its phase is the clock's.
    state_.timer_prescale[x] = clock_ % prescaler_of(value);
}

void Timers::note_running() {
    running_ = 0;
    prescaled_ = 0;
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control)) continue;
        running_ |= static_cast<std::uint8_t>(1u << x);
        if (!counts_up(x, control)) prescaled_ |= static_cast<std::uint8_t>(1u << x);
    }
}

// Splits the span: of 10 cycles, one runs with the held settings and nine with the new ones. A
// span of 0 leaves the write waiting.
void Timers::advance_held(std::uint32_t cycles) {
    if (cycles == 0) return;
    const std::uint8_t held = held_;
    // Cleared before the closing advance call, which would otherwise come straight back here.
    held_ = 0;
    std::uint16_t control[4] = {};
    std::uint16_t reload[4] = {};
    for (std::uint32_t x = 0; x < 4; ++x) {
        if ((held & (1u << x)) == 0) continue;
        control[x] = state_.timer_control[x];
        reload[x] = state_.timer_reload[x];
        state_.timer_control[x] = held_control_[x];
        state_.timer_reload[x] = held_reload_[x];
        // write16 has already set the phase for the new prescaler, so the old one's phase is
        // worked out again from the clock.
        if (!counts_up(x, held_control_[x])) state_.timer_prescale[x] = clock_ % prescaler_of(held_control_[x]);
    }
    note_running();
    clock_ += 1;
    if (running_ != 0) advance_running(1);
    for (std::uint32_t x = 0; x < 4; ++x) {
        if ((held & (1u << x)) == 0) continue;
        state_.timer_control[x] = control[x];
        state_.timer_reload[x] = reload[x];
        // The clock has moved by one and the prescaler may differ, so the phase is taken afresh
        // for the cycles that remain.
        if (timer_running(control[x]) && !counts_up(x, control[x]))
            state_.timer_prescale[x] = clock_ % prescaler_of(control[x]);
    }
    note_running();
    if (cycles > 1) advance(cycles - 1);
}

// The widest prescaler decides the clock because the narrower ones divide it. A phase of 700 at
// 1024 gives clock 700, which is phase 60 at 64. A saved phase not below its prescaler is passed
// over.
void Timers::restore(const TimerState& state) {
    held_ = 0;
    state_ = state;
    note_running();
    std::uint32_t widest = 0;
    clock_ = 0;
    for (std::uint32_t x = 0; x < 4; ++x) {
        start_delay_[x] = 0;
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control) || counts_up(x, control)) continue;
        const std::uint32_t p = prescaler_of(control);
        if (p > widest && state_.timer_prescale[x] < p) {
            widest = p;
            clock_ = state_.timer_prescale[x];
        }
    }
}

void Timers::align_clock(std::uint32_t machine_clock) {
    std::uint32_t widest = 1, phase = 0;
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control) || counts_up(x, control)) continue;
        const std::uint32_t p = prescaler_of(control);
        if (p > widest && state_.timer_prescale[x] < p) {
            widest = p;
            phase = state_.timer_prescale[x];
        }
    }
    // Prescalers are powers of two, so this stays in phase across the wrap.
    clock_ = machine_clock - (machine_clock - phase) % widest;
}

void Timers::fifo_step(std::uint32_t timer) {
    Apu* const apu = apu_;
    if (!apu) return;
    const std::uint16_t soundcnt_h = image_.load16(io_reg::SOUNDCNT_H);
    const std::uint32_t a = (soundcnt_h >> 10) & 1;
    const std::uint32_t b = (soundcnt_h >> 14) & 1;
    // The need for data is asked before on_timer_overflow clocks the FIFOs, so a transfer depends
    // on their state ahead of this overflow. SOUNDCNT_H bits 10 and 14 choose timer 0 or 1 for
    // each FIFO.
    const bool need_a = a == timer && apu->fifo_wants_data(false);
    const bool need_b = b == timer && apu->fifo_wants_data(true);
    apu->on_timer_overflow(timer);
    if (need_a) dma_.run_sound(1);
    if (need_b) dma_.run_sound(2);
}

void Timers::advance_running(std::uint32_t cycles) {
    std::uint64_t overflows[4] = {};
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control)) continue;

        std::uint64_t ticks;
        if (counts_up(x, control)) {
            // The lower timer was handled earlier in this loop; if it is stopped its entry is
            // still 0.
            ticks = overflows[x - 1];
            start_delay_[x] = 0;
        } else {
            const std::uint32_t p = prescaler_of(control);
            std::uint64_t c = cycles;
            if (start_delay_[x] != 0) {
                // Still starting: the clock runs on, its crossings are not counted.
                const std::uint32_t skip = std::min<std::uint32_t>(start_delay_[x], cycles);
                state_.timer_prescale[x] = (state_.timer_prescale[x] + skip) % p;
                start_delay_[x] = static_cast<std::uint8_t>(start_delay_[x] - skip);
                c -= skip;
            }
            // At prescaler 64 with phase 60, 10 cycles make 70: one tick, and phase 6 is left.
            c += state_.timer_prescale[x];
            state_.timer_prescale[x] = static_cast<std::uint32_t>(c % p);
            ticks = c / p;
        }
        if (ticks == 0) continue;

        std::uint32_t counter = state_.timer_counter[x];
        // Between 1 and 0x10000, as the reload is 16 bits wide, so the division below cannot be by
        // zero.
        const std::uint32_t period = 0x10000u - state_.timer_reload[x];
        std::uint64_t n = 0;
        // The first overflow depends on the count, later ones on the period. From 0xFFFE with
        // reload 0xFFF0, 20 ticks spend 2 on the first overflow and 16 on a second; the last 2
        // leave 0xFFF2 and n is 2.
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
                // No sound transfer hangs on these overflows, so they are counted by division and
                // one interrupt request stands for the whole span.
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

// Cascaded timers are left out because they can overflow only in a cycle where the timer below
// does, which is no earlier than the result here.
std::uint32_t Timers::running_overflow() const {
    std::uint32_t best = 0xFFFFFFFFu;
    for (std::uint32_t x = 0; x < 4; ++x) {
        const std::uint16_t control = state_.timer_control[x];
        if (!timer_running(control) || counts_up(x, control)) continue;
        const std::uint32_t p = prescaler_of(control);
        const std::uint32_t a = state_.timer_prescale[x];
        const std::uint64_t product = std::uint64_t{0x10000u - state_.timer_counter[x]} * p;
        std::uint64_t d = a >= product ? 1 : product - a;
        const std::uint32_t delay = start_delay_[x];
        // With prescaler 64, phase 63 and a delay of 2, the crossing one cycle ahead is lost and
        // the estimate grows by 64. At prescaler 1 a delay of 2 loses two crossings.
        if (delay != 0 && a < p && p - a <= delay)
            d += std::uint64_t{p} * ((delay - (p - a)) / p + 1);  // crossings lost to the start
        if (d < best) best = static_cast<std::uint32_t>(d);
    }
    return best;
}

}  // namespace gba
