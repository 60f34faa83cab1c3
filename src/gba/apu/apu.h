#pragma once
// The sound unit: two square channels (one with sweep), the wave channel
// with its two banks of wave RAM, the noise channel, the two direct-sound
// FIFOs that DMA fills and timer overflows drain, and the mono mixer that
// produces signed 16-bit samples at 32,768..262,144 Hz into an output ring.
// Channel and FIFO records are stored byte for byte in snapshots, so their
// layouts (padding included) are fixed.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/apu/mp2k_shadow.h"
#include "platform/snapshot/snapshot_section.h"

namespace gba {

struct SquareChannel {
    std::uint8_t enabled = 0;
    std::uint8_t duty = 2;
    std::uint8_t length = 64;
    std::uint8_t length_enable = 0;
    std::uint8_t initial_volume = 0;
    std::uint8_t envelope_increase = 0;
    std::uint8_t envelope_step = 0;
    std::uint8_t volume = 0;
    std::uint16_t frequency = 0;
    std::uint8_t pad0[2] = {};
    std::uint32_t phase = 0;
    std::uint8_t duty_pos = 0;
    std::uint8_t pad1[3] = {};
    std::uint32_t envelope_counter = 0;
    std::uint32_t length_counter = 0;
    // Channel 1 only (channel 2's record ends before these).
    std::uint8_t sweep_shift = 0;
    std::uint8_t sweep_decrease = 0;
    std::uint8_t sweep_time = 0;
    std::uint8_t pad2 = 0;
    std::uint32_t sweep_counter = 0;
};
static_assert(sizeof(SquareChannel) == 36);
inline constexpr std::size_t kSquare2RecordSize = 28;

struct WaveChannel {
    std::uint8_t enabled = 0;
    std::uint8_t dac_on = 0;
    std::uint8_t dimension64 = 0;
    std::uint8_t bank = 0;
    std::uint16_t length = 256;
    std::uint8_t length_enable = 0;
    std::uint8_t volume_code = 0;
    std::uint8_t force75 = 0;
    std::uint8_t pad0 = 0;
    std::uint16_t frequency = 0;
    std::uint32_t phase = 0;
    std::uint8_t position = 0;
    std::uint8_t pad1[3] = {};
    std::uint32_t length_counter = 0;
};
static_assert(sizeof(WaveChannel) == 24);

struct NoiseChannel {
    std::uint8_t enabled = 0;
    std::uint8_t length = 64;
    std::uint8_t length_enable = 0;
    std::uint8_t initial_volume = 0;
    std::uint8_t envelope_increase = 0;
    std::uint8_t envelope_step = 0;
    std::uint8_t volume = 0;
    std::uint8_t divide_ratio = 0;
    std::uint8_t width7 = 0;
    std::uint8_t shift = 0;
    std::uint16_t lfsr = 0x7FFF;
    std::int32_t timer = 0;
    std::uint32_t envelope_counter = 0;
    std::uint32_t length_counter = 0;
};
static_assert(sizeof(NoiseChannel) == 24);

struct DirectSoundFifo {
    std::uint32_t words[8] = {};
    std::uint8_t write_index = 0;
    std::uint8_t read_index = 0;
    std::uint8_t count = 0;
    std::uint8_t pad0 = 0;
    std::uint32_t shift_word = 0;
    std::uint8_t bytes_remaining = 0;
    std::int8_t samples[16] = {};
    std::uint8_t pad1[3] = {};

    void clear();                   // every field of state to 0
    void reset();                   // empty the queue; the word being played stays
    void push(std::uint32_t word);  // a full queue drops its oldest word
};
static_assert(sizeof(DirectSoundFifo) == 60);

struct FifoState {
    std::uint8_t write_index = 0;
    std::uint8_t read_index = 0;
    std::uint8_t count = 0;
    std::uint32_t shift_word = 0;
    std::uint8_t bytes_remaining = 0;
    std::int8_t samples[16] = {};
};

struct FifoTraceRecord {
    std::uint64_t base = 0;
    std::uint8_t fifo = 0;
    std::uint8_t pad0[3] = {};
    std::uint32_t until = 0;
    std::uint32_t start = 0;
    std::uint32_t slots = 0;
    std::uint8_t count = 0;
    std::uint8_t remaining = 0;
    std::int8_t sample = 0;
    std::uint8_t pad1[5] = {};
};
static_assert(sizeof(FifoTraceRecord) == 32);

// One published sample and the channel values that made it.
struct SampleLogRecord {
    std::int16_t mixed = 0;
    std::int16_t ch1 = 0;
    std::int16_t ch2 = 0;
    std::int16_t ch3 = 0;
    std::int16_t ch4 = 0;
    std::int16_t direct_a = 0;
    std::int16_t direct_b = 0;
};
static_assert(sizeof(SampleLogRecord) == 14);

// Pre-mix values of one sample.
struct ChannelOutput {
    std::int16_t ch1 = 0;
    std::int16_t ch2 = 0;
    std::int16_t ch3 = 0;
    std::int16_t ch4 = 0;
    std::int16_t direct_a = 0;
    std::int16_t direct_b = 0;
};

bool audio_fifo_trace_enabled();

class Apu {
public:
    static constexpr std::uint32_t kStepCycles = 1024;
    static constexpr std::uint32_t kMaxStepSamples = 16;
    static constexpr std::uint32_t kFifoTraceCapacity = 1024;
    static constexpr std::size_t kRingSize = 16384;
    static constexpr std::size_t kSampleLogSize = 0x40000;
    static constexpr std::uint32_t kCpuHz = 16777216;

    // The shadow mixer keeps the player's choice from `options`.
    explicit Apu(const ConsoleOptions& options = {});
    ~Apu();
    Apu(const Apu&) = delete;
    Apu& operator=(const Apu&) = delete;

    // Power-on state; the rate-code ring, the sample log and the shadow
    // mixer are left as they are.
    void reset();

    // Register writes for offsets 0x60-0xAF; the I/O block keeps the image.
    void write_register8(std::uint32_t offset, std::uint8_t value);
    void write_register16(std::uint32_t offset, std::uint16_t value);
    void write_register32(std::uint32_t offset, std::uint32_t value);
    void write_soundbias(std::uint16_t value);

    // Timer side.
    bool fifo_wants_data(bool b) const { return (b ? fifo_b : fifo_a).count <= 3; }
    void on_timer_overflow(std::uint32_t timer);

    // Time: cycles are CPU cycles; a step of 1024 cycles holds
    // samples_per_step() samples and is published whole.
    // Inline: most hardware slices end inside a step.
    void advance(std::uint32_t cycles) {
        if (cycles < kStepCycles - cycle_accumulator && cycle_accumulator < kStepCycles) {
            cycle_accumulator += cycles;
            return;
        }
        advance_steps(cycles);
    }
    std::uint32_t cycles_until_step() const {
        return cycle_accumulator >= kStepCycles ? 1 : kStepCycles - cycle_accumulator;
    }
    std::uint32_t samples_per_step() const {
        if (cycles_per_sample > kStepCycles || cycles_per_sample == 0) return 1;
        const std::uint32_t n = cycles_to_samples(kStepCycles);
        return n < kMaxStepSamples ? n : kMaxStepSamples;
    }
    // Whole samples in `cycles`: a shift for the power-of-two cycles per
    // sample the unit runs with (512 >> SOUNDBIAS bits 14-15).
    std::uint32_t cycles_to_samples(std::uint32_t cycles) const {
        const std::uint32_t c = cycles_per_sample;
        if (c == 0) return 0;
        return std::has_single_bit(c) ? cycles >> std::countr_zero(c) : cycles / c;
    }
    std::uint32_t sample_rate() const { return kCpuHz / cycles_per_sample; }

    // Output: the next run of samples that share one rate (rate codes of 0
    // are skipped), or every sample regardless of rate; and the sample log.
    std::size_t drain_output(std::int16_t* dst, std::size_t max, std::int32_t* rate_hz);
    std::size_t read_output(std::int16_t* dst, std::size_t max);
    std::size_t copy_sample_log(std::uint64_t start, std::size_t max, SampleLogRecord* out, std::uint64_t* first) const;

    FifoState fifo_state(bool b) const;
    FifoTraceRecord fifo_trace_entry(std::uint32_t index) const;

    // "AUD0" payload. A payload holding a state the unit cannot run from (a
    // ring of another length, a ring index or step length out of range,
    // cycles per sample that do not match SOUNDBIAS, channel or FIFO fields
    // no register write can produce) is refused: false, ok cleared, nothing
    // changed. Short payloads follow the reader's zero-fill rule; one cut
    // before the ring (or an absent section) reads a ring length of 0 and
    // is refused like any other.
    void write_snapshot(SnapshotBytes& out) const;
    static bool check_snapshot(SnapshotReader in, std::string* error = nullptr);
    bool read_snapshot(SnapshotReader& in, std::string* error = nullptr);

    // Sample production.
    std::int16_t synth_sample(std::uint32_t index, bool include_fifo, ChannelOutput* out);
    void catch_up();
    void render_sample(std::uint32_t index);
    void finish_step();
    void advance_steps(std::uint32_t cycles);
    // Per published sample; a full ring drops its oldest unread sample.
    void push_output(std::int16_t sample, std::uint8_t rate_code) {
        output_samples[write_index] = sample;
        output_rates[write_index] = rate_code;
        write_index = (write_index + 1) & (kRingSize - 1);
        if (write_index == read_index) read_index = (write_index + 1) & (kRingSize - 1);
        ++samples_generated;
    }
    void log_sample(const SampleLogRecord& record) { sample_log[samples_generated % kSampleLogSize] = record; }

    // Sound-driver shadow mixer (mp2k_shadow.*); used at 65,536 Hz only.
    void arm_mp2k_shadow(const std::vector<Mp2kDriverMatch>& matches, const std::uint8_t* rom, std::size_t rom_size,
                         const std::uint8_t* ewram, std::size_t ewram_size, const std::uint8_t* iwram,
                         std::size_t iwram_size, bool default_on) {
        mp2k.arm(matches, rom, rom_size, ewram, ewram_size, iwram, iwram_size, default_on);
    }
    std::size_t mp2k_shadow_watch_pcs(std::uint32_t* out, std::size_t max) const { return mp2k.watch_pcs(out, max); }
    void set_mp2k_shadow_enabled(bool on) { mp2k.set_enabled(on); }
    void log_mp2k_shadow_stats(const char* label) const { mp2k.log_stats(label, cycles_per_sample); }
    void on_mp2k_driver_entry(std::uint32_t pc, bool thumb) { mp2k.on_driver_entry(pc, thumb, cycles_per_sample); }

    void fifo_pop(DirectSoundFifo& fifo, std::uint32_t which);
    void trigger_square1();
    void trigger_square2();
    void trigger_wave();
    void trigger_noise();

    SquareChannel square1;
    SquareChannel square2;
    WaveChannel wave;
    std::uint8_t wave_ram[32] = {};
    NoiseChannel noise;
    std::uint8_t master_enable = 0;
    std::uint8_t left_volume = 7;
    std::uint8_t right_volume = 7;
    std::uint8_t ch1_left = 0, ch1_right = 0, ch2_left = 0, ch2_right = 0;
    std::uint8_t ch3_left = 0, ch3_right = 0, ch4_left = 0, ch4_right = 0;
    std::uint8_t psg_ratio = 1;
    DirectSoundFifo fifo_a;
    DirectSoundFifo fifo_b;
    std::uint8_t a_left = 0, a_right = 0, a_timer1 = 0, a_full_volume = 0;
    std::uint8_t b_left = 0, b_right = 0, b_timer1 = 0, b_full_volume = 0;
    std::uint16_t soundbias = 0x200;
    std::uint32_t cycles_per_sample = 512;
    std::uint32_t cycle_accumulator = kStepCycles;

    // Output ring: samples and their rate codes (SOUNDBIAS bits 14-15 plus
    // 1; 0 = never play), indexes kept below kRingSize.
    std::vector<std::int16_t> output_samples;
    std::vector<std::uint8_t> output_rates;
    std::uint64_t write_index = 0;
    std::uint64_t read_index = 0;
    std::uint64_t samples_generated = 0;
    std::vector<SampleLogRecord> sample_log;

    // The step being produced.
    std::int16_t step_samples[kMaxStepSamples] = {};
    std::uint8_t step_rates[kMaxStepSamples] = {};
    SampleLogRecord step_log[kMaxStepSamples] = {};
    std::uint32_t step_len = 0;

    std::vector<FifoTraceRecord> fifo_trace;
    std::uint32_t trace_write = 0;
    std::uint32_t trace_count = 0;

    // Shadow state and the low-pass used while it is live; not part of
    // "AUD0", and left alone by reset() and read_snapshot().
    Mp2kShadow mp2k;

private:
    void write_envelope(std::uint8_t& initial_volume, std::uint8_t& increase, std::uint8_t& step, std::uint8_t value);
    void record_fifo_trace(const DirectSoundFifo& fifo, std::uint32_t which, std::uint32_t until, std::uint32_t start,
                           std::uint32_t slots, std::int8_t sample);
};

}  // namespace gba
