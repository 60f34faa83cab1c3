// Sample synthesis: every produced sample advances each channel by
// cycles_per_sample CPU cycles; envelope, length and sweep events are counted
// in samples at their 64, 256 and 128 Hz rates.
#include <algorithm>

#include "gba/apu/apu.h"

namespace gba {

namespace {

// Duty pattern d at entries 8d..8d+7: 1 plays +volume, 0 plays -volume.
constexpr std::uint8_t kDutyTable[32] = {
    0, 0, 0, 0, 0, 0, 0, 1,  // 12.5 %
    1, 0, 0, 0, 0, 0, 0, 1,  // 25 %
    1, 0, 0, 0, 0, 1, 1, 1,  // 50 %
    0, 1, 1, 1, 1, 1, 1, 0,  // 75 %
};

constexpr std::uint32_t kNoiseDivisor[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Sample counts between the channels' timed events at the current rate.
struct EventPeriods {
    std::uint32_t envelope_unit;  // one envelope step-time unit, 1/64 s
    std::uint32_t length;         // 1/256 s
    std::uint32_t sweep_unit;     // one sweep step-time unit, 1/128 s
};

// cycles_per_sample is always 512 >> (SOUNDBIAS bits 14-15), so the rate is
// 32768 << those bits.
EventPeriods periods_for(std::uint16_t soundbias) {
    const std::uint32_t rate = 32768u << (soundbias >> 14);
    return {rate >> 6, rate >> 8, rate >> 7};
}

// One sample of a counter; true when the event falls on this sample.
bool count_sample(std::uint32_t& counter, std::uint32_t period) {
    if (counter + 1 >= period) {
        counter = 0;
        return true;
    }
    ++counter;
    return false;
}

template <class Channel>
void run_envelope(Channel& ch, const EventPeriods& p) {
    if (ch.envelope_step == 0 || !count_sample(ch.envelope_counter, p.envelope_unit * ch.envelope_step)) return;
    if (ch.envelope_increase) {
        if (ch.volume <= 14) ++ch.volume;
    } else if (ch.volume > 0) {
        --ch.volume;
    }
}

// Length counter for one sample; true when the channel expires on it. A
// length of 0 never expires.
template <class Channel>
bool run_length(Channel& ch, std::uint32_t period) {
    if (!ch.length_enable || !count_sample(ch.length_counter, period)) return false;
    if (ch.length == 0) return false;
    --ch.length;
    if (ch.length != 0) return false;
    ch.enabled = 0;
    return true;
}

// Advances a phase accumulator by `cycles`; returns the whole periods passed.
// Usually one period at most passes, so the division is the rare path.
std::uint32_t run_phase(std::uint32_t& phase, std::uint32_t cycles, std::uint32_t period) {
    phase += cycles;
    if (phase < period) return 0;
    phase -= period;
    if (phase < period) return 1;
    const std::uint32_t steps = phase / period;
    phase -= steps * period;
    return steps + 1;
}

std::uint32_t tone_period(std::uint16_t frequency, std::uint32_t scale) {
    return frequency >= 2048 ? scale : (2048u - frequency) * scale;
}

// Channel 1's sweep at its event; false when it overflowed and stopped.
bool run_sweep(SquareChannel& ch, const EventPeriods& p) {
    if (ch.sweep_time == 0 || !count_sample(ch.sweep_counter, p.sweep_unit * ch.sweep_time)) return true;
    const std::uint32_t m = ch.frequency >> (ch.sweep_shift & 7);
    if (!ch.sweep_decrease) {
        if (ch.frequency + m >= 2048) {
            ch.enabled = 0;
            return false;
        }
        ch.frequency = static_cast<std::uint16_t>(ch.frequency + m);
    } else if (ch.frequency >= m) {
        ch.frequency = static_cast<std::uint16_t>(ch.frequency - m);
    }
    return true;
}

template <bool kSweep>
int square_sample(SquareChannel& ch, std::uint32_t c, const EventPeriods& p) {
    if (!ch.enabled) return 0;
    const std::uint32_t steps = run_phase(ch.phase, c, tone_period(ch.frequency, 16));
    ch.duty_pos = static_cast<std::uint8_t>((ch.duty_pos + steps) & 7);
    run_envelope(ch, p);
    bool sounding = !run_length(ch, p.length);
    // The sweep still counts on the sample where the length ran out.
    if constexpr (kSweep) sounding = run_sweep(ch, p) && sounding;
    if (!sounding) return 0;
    return kDutyTable[(ch.duty & 3) * 8 + ch.duty_pos] ? ch.volume : -static_cast<int>(ch.volume);
}

int wave_sample(WaveChannel& ch, const std::uint8_t* ram, std::uint32_t c, const EventPeriods& p) {
    if (!ch.enabled || !ch.dac_on) return 0;
    const std::uint32_t digits = ch.dimension64 ? 64 : 32;
    const std::uint32_t steps = run_phase(ch.phase, c, tone_period(ch.frequency, 8));
    ch.position = static_cast<std::uint8_t>((ch.position + steps) & (digits - 1));
    if (run_length(ch, p.length)) return 0;
    const std::uint8_t byte = ram[((ch.bank * 32u + ch.position) >> 1) & 31];
    const int digit = (ch.position & 1) ? (byte & 0x0F) : (byte >> 4);
    const int v = 2 * digit - 15;
    if (ch.force75) return v * 3 / 4;
    switch (ch.volume_code & 3) {
        case 0: return 0;
        case 1: return v;
        case 2: return v / 2;
        default: return v / 4;
    }
}

int noise_sample(NoiseChannel& ch, std::uint32_t c, const EventPeriods& p) {
    if (!ch.enabled) return 0;
    std::int32_t period = static_cast<std::int32_t>((kNoiseDivisor[ch.divide_ratio & 7] << (ch.shift & 15)) << 2);
    if (period == 0) period = 4;
    ch.timer += static_cast<std::int32_t>(c);
    std::uint32_t lfsr = ch.lfsr;
    while (ch.timer >= period) {
        ch.timer -= period;
        const std::uint32_t b = (lfsr ^ (lfsr >> 1)) & 1;
        lfsr = (b << 14) | (lfsr >> 1);
        if (ch.width7) lfsr = (lfsr & ~0x40u) | (b << 6);
    }
    ch.lfsr = static_cast<std::uint16_t>(lfsr);
    run_envelope(ch, p);
    if (run_length(ch, p.length)) return 0;
    return (lfsr & 1) ? -static_cast<int>(ch.volume) : ch.volume;
}

std::int16_t clamp_mix(int mix) { return static_cast<std::int16_t>(std::clamp(mix, -32767, 32767)); }

}  // namespace

std::int16_t Apu::synth_sample(std::uint32_t index, bool include_fifo, ChannelOutput* out) {
    if (!master_enable) return 0;
    const std::uint32_t c = cycles_per_sample;
    const EventPeriods p = periods_for(soundbias);
    const int s1 = square_sample<true>(square1, c, p);
    const int s2 = square_sample<false>(square2, c, p);
    const int s3 = wave_sample(wave, wave_ram, c, p);
    const int s4 = noise_sample(noise, c, p);

    // Mono: a channel routed to either side counts once.
    const int sum = ((ch1_left | ch1_right) ? s1 : 0) + ((ch2_left | ch2_right) ? s2 : 0) +
                    ((ch3_left | ch3_right) ? s3 : 0) + ((ch4_left | ch4_right) ? s4 : 0);
    int psg = sum * (left_volume + right_volume) / 14;
    switch (psg_ratio) {
        case 0: psg /= 4; break;
        case 1: psg /= 2; break;
        case 2: break;
        default: psg = 0; break;
    }

    int mix = psg * 600;
    int a = 0;
    int b = 0;
    if (include_fifo) {
        const std::uint32_t slot = index & (kMaxStepSamples - 1);
        a = fifo_a.samples[slot];
        b = fifo_b.samples[slot];
        const int va = a * (a_full_volume ? 4 : 2);
        const int vb = b * (b_full_volume ? 4 : 2);
        const int direct = (a_right ? va : 0) + (b_right ? vb : 0) + (a_left ? va : 0) + (b_left ? vb : 0);
        mix += direct * 24;
    }
    if (out) {
        out->ch1 = static_cast<std::int16_t>(s1);
        out->ch2 = static_cast<std::int16_t>(s2);
        out->ch3 = static_cast<std::int16_t>(s3);
        out->ch4 = static_cast<std::int16_t>(s4);
        out->direct_a = static_cast<std::int16_t>(a);
        out->direct_b = static_cast<std::int16_t>(b);
    }
    return clamp_mix(mix);
}

void Apu::catch_up() {
    const std::uint32_t due = std::min(samples_per_step(), cycles_to_samples(cycle_accumulator));
    while (step_len < due) {
        render_sample(step_len);
        ++step_len;
    }
}

void Apu::render_sample(std::uint32_t index) {
    const std::uint32_t slot = index & (kMaxStepSamples - 1);
    ChannelOutput out{};
    std::int16_t sample;
    if (mp2k.armed && cycles_per_sample == 256) {
        // The shadow replaces the FIFO samples only while its verifier agrees.
        const Mp2kShadowSample sh = mp2k.begin_sample(fifo_a.samples[slot], fifo_b.samples[slot]);
        sample = synth_sample(slot, !sh.live, &out);
        if (sh.live) {
            const Mp2kRouting r{a_left, a_right, a_full_volume, b_left, b_right, b_full_volume};
            sample = mp2k.finish_live_sample(sample, sh, r, cycles_per_sample);
        } else {
            mp2k.hardware_sample();
        }
    } else {
        sample = synth_sample(slot, true, &out);
        mp2k.hardware_sample();  // the low-pass history is no longer valid
    }
    step_samples[slot] = sample;
    step_rates[slot] = static_cast<std::uint8_t>((soundbias >> 14) + 1);
    step_log[slot] = SampleLogRecord{sample, out.ch1, out.ch2, out.ch3, out.ch4, out.direct_a, out.direct_b};
}

void Apu::advance_steps(std::uint32_t cycles) {
    // Every whole step closes with the register state of this moment.
    std::uint64_t total = std::uint64_t{cycle_accumulator} + cycles;
    while (total >= kStepCycles) {
        total -= kStepCycles;
        finish_step();
    }
    cycle_accumulator = static_cast<std::uint32_t>(total);
}

void Apu::finish_step() {
    const std::uint32_t n = samples_per_step();
    if (master_enable || (mp2k.armed && cycles_per_sample == 256) || step_len >= n) {
        for (std::uint32_t i = step_len; i < n; ++i) render_sample(i);
    } else {
        // Switched off and no shadow mix: every sample render_sample would
        // make is silence with all channel values 0, and no channel moves.
        const auto rate = static_cast<std::uint8_t>((soundbias >> 14) + 1);
        for (std::uint32_t i = step_len; i < n; ++i) {
            step_samples[i] = 0;
            step_rates[i] = rate;
            step_log[i] = SampleLogRecord{};
        }
        mp2k.hardware_sample();
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        log_sample(step_log[i]);
        push_output(step_samples[i], step_rates[i]);
    }
    step_len = 0;
    // The last value of a step holds into the next until a pop replaces it.
    for (DirectSoundFifo* f : {&fifo_a, &fifo_b})
        std::fill(std::begin(f->samples), std::end(f->samples), f->samples[n - 1]);
}

}  // namespace gba
