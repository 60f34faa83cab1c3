// Sound unit: construction, the register table and the channel triggers.
#include "gba/apu/apu.h"

namespace gba {

namespace {

// Register bytes in 0x60-0x9F whose writes first produce the samples already
// due with the old settings. SOUNDCNT_H (0x82-0x83) deliberately does not;
// unused bytes change nothing and do not either.
constexpr std::uint64_t catch_up_mask() {
    // Lists the bytes below wave RAM that need the catch-up. A register byte added to
    // write_register8 that affects sound already due belongs here too.
    constexpr std::uint32_t listed[] = {0x60, 0x62, 0x63, 0x64, 0x65, 0x68, 0x69, 0x6C, 0x6D, 0x70, 0x72, 0x73,
                                        0x74, 0x75, 0x78, 0x79, 0x7C, 0x7D, 0x80, 0x81, 0x84, 0x88, 0x89};
    std::uint64_t m = 0;
    // The range 0x60 to 0x9F has exactly 64 offsets, so one 64-bit word holds a bit for each: 0x84
    // is bit 36.
    for (std::uint32_t o : listed) m |= std::uint64_t{1} << (o - 0x60);
    for (std::uint32_t o = 0x90; o <= 0x9F; ++o) m |= std::uint64_t{1} << (o - 0x60);
    return m;
}
constexpr std::uint64_t kCatchUpOffsets = catch_up_mask();

bool catches_up(std::uint32_t offset) {
    // The range tests must come first, because an offset outside would shift by 64 or more, which
    // is undefined.
    return offset >= 0x60 && offset <= 0x9F && ((kCatchUpOffsets >> (offset - 0x60)) & 1) != 0;
}

}  // namespace

// Sizes the buffers before reset runs. The contents of output_rates and sample_log are set here
// only, since reset does not touch them.
Apu::Apu(const ConsoleOptions& options)
    : output_samples(kRingSize, 0),
      output_rates(kRingSize, 0),
      sample_log(kSampleLogSize, SampleLogRecord{}),
      mp2k(options) {
    reset();
}

Apu::~Apu() = default;

void Apu::reset() {
    square1 = SquareChannel{};
    square2 = SquareChannel{};
    wave = WaveChannel{};
    for (auto& b : wave_ram) b = 0;
    noise = NoiseChannel{};
    master_enable = 0;
    left_volume = 7;
    right_volume = 7;
    ch1_left = ch1_right = ch2_left = ch2_right = 0;
    ch3_left = ch3_right = ch4_left = ch4_right = 0;
    psg_ratio = 1;
    fifo_a.clear();
    fifo_b.clear();
    a_left = a_right = a_timer1 = a_full_volume = 0;
    b_left = b_right = b_timer1 = b_full_volume = 0;
    // Written directly rather than through write_soundbias, so the two lines have to agree: the
    // top two bits of 0x200 are 0, which stands for 512 cycles.
    soundbias = 0x200;
    cycles_per_sample = 512;
    cycle_accumulator = kStepCycles;
    // Equal indices go together with samples_generated = 0, so the ring starts with nothing to
    // read.
    write_index = 0;
    read_index = 0;
    samples_generated = 0;
    step_len = 0;
    trace_write = 0;
    trace_count = 0;
    for (auto& s : step_samples) s = 0;
    output_samples.assign(kRingSize, 0);
}

// Splits an envelope byte into its three fields: 0xF3 gives volume 15, no increase and step 3.
void Apu::write_envelope(std::uint8_t& initial_volume, std::uint8_t& increase, std::uint8_t& step, std::uint8_t v) {
    step = v & 7;
    increase = (v >> 3) & 1;
    initial_volume = v >> 4;
}

void Apu::write_register8(std::uint32_t offset, std::uint8_t v) {
    // Must run before any field changes, so that samples already due are still made with the old
    // settings.
    if (catches_up(offset)) catch_up();
    switch (offset) {
        case 0x60:
            square1.sweep_shift = v & 7;
            square1.sweep_decrease = (v >> 3) & 1;
            square1.sweep_time = (v >> 4) & 7;
            break;
        case 0x62:
            // Stored as the remaining length, not the written value: 0 gives 64 and 0x3F gives 1,
            // so a write never leaves it at 0.
            square1.length = static_cast<std::uint8_t>(64 - (v & 0x3F));
            square1.duty = v >> 6;
            break;
        case 0x63: write_envelope(square1.initial_volume, square1.envelope_increase, square1.envelope_step, v); break;
        // The frequency has 11 bits over two registers, and each write keeps the other's part:
        // 0x83 here and 7 in the next byte make 0x783.
        case 0x64: square1.frequency = static_cast<std::uint16_t>((square1.frequency & 0x700) | v); break;
        case 0x65:
            square1.frequency = static_cast<std::uint16_t>((square1.frequency & 0xFF) | ((v & 7) << 8));
            square1.length_enable = (v >> 6) & 1;
            // Comes last, so the trigger already sees the new frequency and length setting.
            if (v & 0x80) trigger_square1();
            break;
        case 0x68:
            square2.length = static_cast<std::uint8_t>(64 - (v & 0x3F));
            square2.duty = v >> 6;
            break;
        case 0x69: write_envelope(square2.initial_volume, square2.envelope_increase, square2.envelope_step, v); break;
        case 0x6C: square2.frequency = static_cast<std::uint16_t>((square2.frequency & 0x700) | v); break;
        case 0x6D:
            square2.frequency = static_cast<std::uint16_t>((square2.frequency & 0xFF) | ((v & 7) << 8));
            square2.length_enable = (v >> 6) & 1;
            if (v & 0x80) trigger_square2();
            break;
        case 0x70:
            wave.dimension64 = (v >> 5) & 1;
            wave.bank = (v >> 6) & 1;
            wave.dac_on = (v >> 7) & 1;
            // Switching the DAC off stops the channel at once, but switching it on does not start
            // it; that takes a trigger.
            if (!wave.dac_on) wave.enabled = 0;
            break;
        // Ranges from 1 to 256, which is why this length needs 16 bits.
        case 0x72: wave.length = static_cast<std::uint16_t>(256 - v); break;
        case 0x73:
            wave.volume_code = (v >> 5) & 3;
            wave.force75 = (v >> 7) & 1;
            break;
        case 0x74: wave.frequency = static_cast<std::uint16_t>((wave.frequency & 0x700) | v); break;
        case 0x75:
            wave.frequency = static_cast<std::uint16_t>((wave.frequency & 0xFF) | ((v & 7) << 8));
            wave.length_enable = (v >> 6) & 1;
            if (v & 0x80) trigger_wave();
            break;
        case 0x78: noise.length = static_cast<std::uint8_t>(64 - (v & 0x3F)); break;
        case 0x79: write_envelope(noise.initial_volume, noise.envelope_increase, noise.envelope_step, v); break;
        case 0x7C:
            noise.divide_ratio = v & 7;
            noise.width7 = (v >> 3) & 1;
            noise.shift = v >> 4;
            break;
        case 0x7D:
            noise.length_enable = (v >> 6) & 1;
            if (v & 0x80) trigger_noise();
            break;
        case 0x80:
            right_volume = v & 7;
            left_volume = (v >> 4) & 7;
            break;
        case 0x81:
            ch1_right = v & 1;
            ch2_right = (v >> 1) & 1;
            ch3_right = (v >> 2) & 1;
            ch4_right = (v >> 3) & 1;
            ch1_left = (v >> 4) & 1;
            ch2_left = (v >> 5) & 1;
            ch3_left = (v >> 6) & 1;
            ch4_left = (v >> 7) & 1;
            break;
        case 0x82:
            psg_ratio = v & 3;
            a_full_volume = (v >> 2) & 1;
            b_full_volume = (v >> 3) & 1;
            break;
        case 0x83:
            a_right = v & 1;
            a_left = (v >> 1) & 1;
            a_timer1 = (v >> 2) & 1;
            // The reset bits act once and are not stored, unlike the routing and timer bits around
            // them.
            if (v & 0x08) fifo_a.reset();
            b_right = (v >> 4) & 1;
            b_left = (v >> 5) & 1;
            b_timer1 = (v >> 6) & 1;
            if (v & 0x80) fifo_b.reset();
            break;
        case 0x84:
            master_enable = (v >> 7) & 1;
            // Stops the four tone and noise channels but leaves their settings alone. Setting the
            // bit again does not restart them, as each needs a new trigger.
            if (!master_enable) square1.enabled = square2.enabled = wave.enabled = noise.enabled = 0;
            break;
        // Either half goes through write_soundbias, so the sample period follows each byte
        // written.
        case 0x88: write_soundbias(static_cast<std::uint16_t>((soundbias & 0xFF00) | v)); break;
        case 0x89: write_soundbias(static_cast<std::uint16_t>((soundbias & 0x00FF) | (v << 8))); break;
        // Wave RAM is 32 bytes in two banks. With bank 0 selected, offset 0x93 goes to index 16 +
        // 3 = 19, and with bank 1 to index 3. Other offsets are ignored.
        default:
            // Wave RAM writes land in the bank that is not playing.
            if (offset >= 0x90 && offset <= 0x9F) wave_ram[(wave.bank ? 0 : 16) + (offset - 0x90)] = v;
            break;
    }
}

// The low byte goes first, so a 16-bit write to a frequency register stores the low frequency bits
// before the high byte can trigger the channel.
void Apu::write_register16(std::uint32_t offset, std::uint16_t value) {
    write_register8(offset, static_cast<std::uint8_t>(value));
    write_register8(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Apu::write_register32(std::uint32_t offset, std::uint32_t value) {
    // The two FIFOs take whole words and are reached only here; narrower writes to these offsets
    // fall through write_register8 without effect.
    if (offset == 0xA0) return fifo_a.push(value);
    if (offset == 0xA4) return fifo_b.push(value);
    for (std::uint32_t i = 0; i < 4; ++i) write_register8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

void Apu::write_soundbias(std::uint16_t value) {
    soundbias = value;
    // The top two bits halve the period step by step: 0, 1, 2 and 3 give 512, 256, 128 and 64
    // cycles.
    cycles_per_sample = 512u >> (value >> 14);
}

namespace {

// Shared start for the channels that have an envelope. A length still running is kept, and only
// one that has reached 0 is reloaded in full.
template <class Channel>
void trigger_tone(Channel& ch, std::uint8_t full_length) {
    ch.enabled = 1;
    if (ch.length == 0) ch.length = full_length;
    ch.envelope_counter = 0;
    ch.length_counter = 0;
    ch.volume = ch.initial_volume;
    // Has to follow the enable above: a start volume of 0 that can't rise means the channel's DAC
    // is off, so the trigger leaves it silent.
    if (ch.initial_volume == 0 && ch.envelope_increase == 0) ch.enabled = 0;
}

}  // namespace

void Apu::trigger_square1() {
    square1.phase = 0;
    square1.duty_pos = 0;
    square1.sweep_counter = 0;
    trigger_tone(square1, 64);
}

void Apu::trigger_square2() {
    square2.phase = 0;
    square2.duty_pos = 0;
    trigger_tone(square2, 64);
}

// Does not use trigger_tone, because this channel has no envelope and its full length is 256
// rather than 64. Its DAC bit alone decides whether it may start.
void Apu::trigger_wave() {
    if (!wave.dac_on) {
        wave.enabled = 0;
        return;
    }
    wave.enabled = 1;
    if (wave.length == 0) wave.length = 256;
    wave.position = 0;
    wave.phase = 0;
    wave.length_counter = 0;
}

void Apu::trigger_noise() {
    noise.timer = 0;
    // All 15 bits start at 1; a register of zeros would feed back only zeros and never produce
    // noise.
    noise.lfsr = 0x7FFF;
    trigger_tone(noise, 64);
}

}  // namespace gba
