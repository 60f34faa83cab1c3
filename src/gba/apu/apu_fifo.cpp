// Direct-sound FIFOs: DMA pushes words, timer overflows pop one byte each.
#include <algorithm>

#include "gba/apu/apu.h"
#include "gba/options/console_options.h"

namespace gba {

// Queues sound words in an eight-entry ring and turns them into the per-slot values that sample
// rendering reads. An overflow of timer 0 or 1 pops one byte, lowest first, from each FIFO
// assigned to that timer, and a new word is loaded once the previous four bytes are spent. The
// popped value fills the rest of the current step, so cycle_accumulator must be up to date when a
// pop happens.
void DirectSoundFifo::clear() { *this = DirectSoundFifo{}; }

void DirectSoundFifo::reset() {
    write_index = 0;
    read_index = 0;
    count = 0;
}

void DirectSoundFifo::push(std::uint32_t word) {
    words[write_index & 7] = word;
    write_index = static_cast<std::uint8_t>((write_index + 1) & 7);
    if (count >= 8) {
        // When full, write_index equals read_index, so the store above replaced the oldest word;
        // reading must move on to the next oldest.
        read_index = static_cast<std::uint8_t>((read_index + 1) & 7);
        count = 8;
    } else {
        ++count;
    }
}

bool audio_fifo_trace_enabled() {
    static const bool on = process_options().audio_fifo_trace;  // decided once per process
    return on;
}

void Apu::on_timer_overflow(std::uint32_t timer) {
    if (timer > 1) return;
    if (a_timer1 == timer) fifo_pop(fifo_a, 0);
    if (b_timer1 == timer) fifo_pop(fifo_b, 1);
}

void Apu::fifo_pop(DirectSoundFifo& fifo, std::uint32_t which) {
    // With the queue empty nothing is loaded; four shifts have left shift_word at 0, so an
    // underrun plays silence.
    if (fifo.bytes_remaining == 0 && fifo.count > 0) {
        fifo.shift_word = fifo.words[fifo.read_index & 7];
        fifo.read_index = static_cast<std::uint8_t>((fifo.read_index + 1) & 7);
        --fifo.count;
        fifo.bytes_remaining = 4;
    }
    const auto sample = static_cast<std::int8_t>(fifo.shift_word & 0xFF);

    // The value holds from the slot where this pop falls to the end of the step.
    const std::uint32_t n = samples_per_step();
    const std::uint32_t until = cycle_accumulator >= kStepCycles ? 1 : kStepCycles - cycle_accumulator;
    // Rounds up so the slot in progress is included. At 256 cycles per sample and accumulator 300,
    // until is 724, k is 979 / 256 = 3 and start is 4 - 3 = 1, the slot covering cycles 256 to
    // 511.
    const std::uint32_t k = std::min(n, cycles_to_samples(until + cycles_per_sample - 1));
    const std::uint32_t start = n - k;
    for (std::uint32_t i = start; i < n && i < 16; ++i) fifo.samples[i] = sample;

    if (audio_fifo_trace_enabled()) record_fifo_trace(fifo, which, until, start, n, sample);

    if (fifo.bytes_remaining > 0) {
        fifo.shift_word >>= 8;
        --fifo.bytes_remaining;
    }
}

void Apu::record_fifo_trace(const DirectSoundFifo& fifo, std::uint32_t which, std::uint32_t until, std::uint32_t start,
                            std::uint32_t slots, std::int8_t sample) {
    if (fifo_trace.empty()) fifo_trace.assign(kFifoTraceCapacity, FifoTraceRecord{});
    FifoTraceRecord r;
    r.base = samples_generated;
    r.fifo = static_cast<std::uint8_t>(which);
    r.until = until;
    r.start = start;
    r.slots = slots;
    // Taken after any reload but before the shift, so a word's first byte is recorded with 4
    // remaining.
    r.count = fifo.count;
    r.remaining = fifo.bytes_remaining;
    r.sample = sample;
    fifo_trace[trace_write % kFifoTraceCapacity] = r;
    trace_write = (trace_write + 1) & (kFifoTraceCapacity - 1);
    trace_count = std::min(trace_count + 1, kFifoTraceCapacity);
}

FifoTraceRecord Apu::fifo_trace_entry(std::uint32_t index) const {
    if (fifo_trace.empty() || index >= trace_count) return {};
    // Index 0 is the oldest record. With a full trace and trace_write at 5, it maps to entry 5,
    // the next to be overwritten.
    const std::uint32_t at = (index + trace_write + kFifoTraceCapacity - trace_count) % kFifoTraceCapacity;
    return fifo_trace[at];
}

FifoState Apu::fifo_state(bool b) const {
    const DirectSoundFifo& f = b ? fifo_b : fifo_a;
    FifoState s;
    s.write_index = f.write_index;
    s.read_index = f.read_index;
    s.count = f.count;
    s.shift_word = f.shift_word;
    s.bytes_remaining = f.bytes_remaining;
    std::copy(std::begin(f.samples), std::end(f.samples), std::begin(s.samples));
    return s;
}

}  // namespace gba
