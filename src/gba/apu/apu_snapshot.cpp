// "AUD0" payload: channel and FIFO records byte for byte, wave RAM, mixer
// settings, timing, the output ring and the step in progress. Rate codes,
// the sample log, the FIFO trace and the shadow mixer are not part of it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "gba/apu/apu.h"

namespace gba {

namespace {

static_assert(std::endian::native == std::endian::little, "records are stored as they lie in memory");

constexpr std::size_t kSquare1RecordSize = sizeof(SquareChannel);
// Everything but the ring samples.
constexpr std::size_t kFixedPayloadBytes = 358;

// Every field in payload order, read into a scratch copy first so that a
// refused payload changes nothing.
struct AudPayload {
    SquareChannel square1;
    SquareChannel square2;
    WaveChannel wave;
    NoiseChannel noise;
    std::uint8_t wave_ram[32] = {};
    std::uint8_t mixer[12] = {};
    DirectSoundFifo fifo_a;
    DirectSoundFifo fifo_b;
    std::uint8_t direct[8] = {};
    std::uint16_t soundbias = 0;
    std::uint32_t cycles_per_sample = 0;
    std::uint32_t cycle_accumulator = 0;
    std::vector<std::uint8_t> ring_bytes;  // the ring's samples as stored
    std::uint64_t write_index = 0;
    std::uint64_t read_index = 0;
    std::uint64_t samples_generated = 0;
    std::int16_t step_samples[Apu::kMaxStepSamples] = {};
    std::uint32_t step_len = 0;
};

// The mixer bytes in payload order; `flag` marks the 0/1 ones.
struct MixerByte {
    std::uint8_t Apu::*field;
    bool flag;
};
constexpr MixerByte kMixerBytes[12] = {
    {&Apu::master_enable, true}, {&Apu::left_volume, false}, {&Apu::right_volume, false}, {&Apu::ch1_left, true},
    {&Apu::ch1_right, true},     {&Apu::ch2_left, true},     {&Apu::ch2_right, true},     {&Apu::ch3_left, true},
    {&Apu::ch3_right, true},     {&Apu::ch4_left, true},     {&Apu::ch4_right, true},     {&Apu::psg_ratio, false},
};
constexpr std::uint8_t Apu::*kDirectBytes[8] = {&Apu::a_left, &Apu::a_right, &Apu::a_timer1, &Apu::a_full_volume,
                                                &Apu::b_left, &Apu::b_right, &Apu::b_timer1, &Apu::b_full_volume};

// Largest phase any run leaves behind (periods of frequency 0); a later
// frequency write may shorten the period, never lengthen the phase.
constexpr std::uint32_t kMaxSquarePhase = 2048 * 16;
constexpr std::uint32_t kMaxWavePhase = 2048 * 8;
constexpr std::int32_t kMaxNoiseTimer = (112 << 15) << 2;

bool square_ok(const SquareChannel& c) {
    return c.duty <= 3 && c.duty_pos <= 7 && c.length <= 64 && c.initial_volume <= 15 && c.volume <= 15 &&
           c.envelope_step <= 7 && c.frequency <= 0x7FF && c.phase < kMaxSquarePhase && c.sweep_shift <= 7 &&
           c.sweep_time <= 7;
}

bool wave_ok(const WaveChannel& c) {
    return c.bank <= 1 && c.length <= 256 && c.volume_code <= 3 && c.frequency <= 0x7FF && c.phase < kMaxWavePhase &&
           c.position <= 63;
}

bool noise_ok(const NoiseChannel& c) {
    return c.length <= 64 && c.initial_volume <= 15 && c.volume <= 15 && c.envelope_step <= 7 && c.divide_ratio <= 7 &&
           c.shift <= 15 && c.lfsr <= 0x7FFF && c.timer >= 0 && c.timer < kMaxNoiseTimer;
}

bool fifo_ok(const DirectSoundFifo& f) {
    return f.write_index <= 7 && f.read_index <= 7 && f.count <= 8 && f.bytes_remaining <= 4;
}

bool refuse(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// The ring's samples under the short-field rule: the bytes that arrived are
// kept (a cut sample keeps its low byte), the rest read as 0.
void read_ring(SnapshotReader& r, std::vector<std::uint8_t>& bytes, std::size_t count) {
    bytes.assign(count * sizeof(std::int16_t), 0);
    const std::size_t take = std::min(r.remaining(), bytes.size());
    r.read_block(bytes.data(), take);
    if (take < bytes.size()) r.read_u8();  // clears ok: the payload ran out
}

// Reads the payload under the short-field rule; false (with a message) for a
// state the unit cannot run from. The ring length is checked before the
// ring is allocated.
bool parse_payload(SnapshotReader& r, AudPayload& p, std::string* error) {
    r.read_block(&p.square1, kSquare1RecordSize);
    r.read_block(&p.square2, kSquare2RecordSize);
    r.read_block(&p.wave, sizeof p.wave);
    r.read_block(&p.noise, sizeof p.noise);
    r.read_block(p.wave_ram, sizeof p.wave_ram);
    for (auto& b : p.mixer) b = r.read_u8();
    r.read_block(&p.fifo_a, sizeof p.fifo_a);
    r.read_block(&p.fifo_b, sizeof p.fifo_b);
    for (auto& b : p.direct) b = r.read_u8();
    p.soundbias = r.read_u16();
    p.cycles_per_sample = r.read_u32();
    p.cycle_accumulator = r.read_u32();
    const std::uint32_t ring = r.read_u32();
    if (ring != Apu::kRingSize) return refuse(error, "snapshot: invalid sound output ring size in AUD0");
    read_ring(r, p.ring_bytes, ring);
    p.write_index = r.read_u64();
    p.read_index = r.read_u64();
    p.samples_generated = r.read_u64();
    for (auto& s : p.step_samples) s = static_cast<std::int16_t>(r.read_u16());
    p.step_len = r.read_u32();

    if (p.cycles_per_sample != (512u >> (p.soundbias >> 14)) || p.cycle_accumulator > Apu::kStepCycles)
        return refuse(error, "snapshot: invalid sound sample timing in AUD0");
    if (p.write_index >= Apu::kRingSize || p.read_index >= Apu::kRingSize || p.step_len > Apu::kMaxStepSamples)
        return refuse(error, "snapshot: invalid sound output ring index in AUD0");
    if (!square_ok(p.square1) || !square_ok(p.square2) || !wave_ok(p.wave) || !noise_ok(p.noise))
        return refuse(error, "snapshot: invalid sound channel state in AUD0");
    if (!fifo_ok(p.fifo_a) || !fifo_ok(p.fifo_b)) return refuse(error, "snapshot: invalid sound FIFO state in AUD0");
    return true;
}

}  // namespace

void Apu::write_snapshot(SnapshotBytes& out) const {
    out.reserve(out.size() + kFixedPayloadBytes + kRingSize * sizeof(std::int16_t));
    append_bytes(out, &square1, kSquare1RecordSize);
    append_bytes(out, &square2, kSquare2RecordSize);
    append_bytes(out, &wave, sizeof wave);
    append_bytes(out, &noise, sizeof noise);
    append_bytes(out, wave_ram, sizeof wave_ram);
    for (const MixerByte& m : kMixerBytes) append_u8(out, this->*m.field);
    append_bytes(out, &fifo_a, sizeof fifo_a);
    append_bytes(out, &fifo_b, sizeof fifo_b);
    for (auto field : kDirectBytes) append_u8(out, this->*field);
    append_u16_le(out, soundbias);
    append_u32_le(out, cycles_per_sample);
    append_u32_le(out, cycle_accumulator);
    append_u32_le(out, static_cast<std::uint32_t>(output_samples.size()));
    append_bytes(out, output_samples.data(), output_samples.size() * sizeof(std::int16_t));
    append_u64_le(out, write_index);
    append_u64_le(out, read_index);
    append_u64_le(out, samples_generated);
    for (std::int16_t s : step_samples) append_u16_le(out, static_cast<std::uint16_t>(s));
    append_u32_le(out, step_len);
}

bool Apu::check_snapshot(SnapshotReader in, std::string* error) {
    AudPayload p;
    return parse_payload(in, p, error);
}

bool Apu::read_snapshot(SnapshotReader& in, std::string* error) {
    SnapshotReader r = in;
    AudPayload p;
    if (!parse_payload(r, p, error)) {
        in.ok = false;
        return false;
    }

    in = r;
    square1 = p.square1;
    std::memcpy(static_cast<void*>(&square2), &p.square2, kSquare2RecordSize);
    wave = p.wave;
    noise = p.noise;
    std::memcpy(wave_ram, p.wave_ram, sizeof wave_ram);
    for (std::size_t i = 0; i < std::size(kMixerBytes); ++i) {
        const std::uint8_t v = p.mixer[i];
        this->*kMixerBytes[i].field = kMixerBytes[i].flag ? (v != 0 ? 1 : 0) : v;
    }
    fifo_a = p.fifo_a;
    fifo_b = p.fifo_b;
    for (std::size_t i = 0; i < std::size(kDirectBytes); ++i) this->*kDirectBytes[i] = p.direct[i] != 0 ? 1 : 0;
    soundbias = p.soundbias;
    cycles_per_sample = p.cycles_per_sample;
    cycle_accumulator = p.cycle_accumulator;
    output_samples.resize(kRingSize);
    std::memcpy(output_samples.data(), p.ring_bytes.data(), p.ring_bytes.size());
    // Restored samples were already played once: none of them is played again.
    output_rates.assign(kRingSize, 0);
    write_index = p.write_index;
    read_index = p.read_index;
    samples_generated = p.samples_generated;
    std::copy(std::begin(p.step_samples), std::end(p.step_samples), std::begin(step_samples));
    std::fill(std::begin(step_rates), std::end(step_rates), 0);
    step_len = p.step_len;
    return true;
}

}  // namespace gba
