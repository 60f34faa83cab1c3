/*
 * Recreates the sound driver's channels from guest memory and mixes them in floating point, one
 * stereo sample per call of mix. Each active channel yields an interpolated wave sample that feeds
 * two sums: a smooth one for the output, and a stepped one with held samples and unramped volumes.
 * The stepped sum goes into the reverb line and, beside the two FIFO samples, to the verifier,
 * whose gain scales the channels and whose verdicts can switch how later notes choose their start
 * position. Rebuilding clears the driver entries, so they must be set afterwards.
 */
#include "gba/apu/mp2k_mixer.h"

#include <algorithm>
#include <cmath>

namespace gba {
namespace {

// Compressed waves: each sample is the previous one plus delta[nibble].
constexpr std::int8_t kDelta[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};
// Each sample closes 5 percent of the gap to the target volume, so about half of a jump is left
// after 14 samples.
constexpr float kSmoothing = 0.05f;
constexpr float kSilent = 1.0f / 65536.0f;
constexpr float kDriverRateMax = 0.9921875f;  // 127 / 128

}  // namespace

// Clearing the smoothed volume makes a reused channel fade in from zero instead of from its old
// level.
void mp2k_switch_off(Mp2kShadowChannel& ch) {
    ch.active = 0;
    ch.releasing = 0;
    ch.smoothed = {};
}

// Zeroes both ends of the volume ramp but not the smoothed volume, so the channel fades out in
// mix, which then switches it off.
void mp2k_release(Mp2kShadowChannel& ch) {
    if (!ch.active) return;
    ch.releasing = 1;
    ch.from = {};
    ch.to = {};
}

Mp2kShadowMixer::Mp2kShadowMixer() { rebuild(); }

void Mp2kShadowMixer::rebuild() {
    // Swapping in a new vector gives the reverb line its full length with every entry zero.
    std::vector<Mp2kStereo>(kReverbLength).swap(reverb);
    for (std::uint32_t& e : entries) e = 0;
    entry_count = 0;
    driver_known = 1;
    sound_info_seen = 0;
    driver_ticks = stale_ticks = unsupported_waves = 0;
    for (Mp2kShadowChannel& ch : channels) ch = Mp2kShadowChannel{};
    samples_since_tick = 0;
    samples_per_tick = kDefaultSamplesPerTick;
    last_tick_clock = 0;
    reverb_amount = 0;
    dma_period = 7;
    reverb_pos = 0;
    verifier.reset();
    start_offset_mode = 0;
    mode_flips = 0;
    hold_period = kDefaultHoldPeriod;
}

void Mp2kShadowMixer::set_driver_entries(const std::vector<Mp2kDriverMatch>& matches) {
    entry_count = static_cast<std::uint8_t>(std::min<std::size_t>(4, matches.size()));
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        const std::uint32_t a = matches[i].address;
        // An odd address keeps its Thumb bit; an even one is aligned to a word, so 0x03001002
        // becomes 0x03001000.
        entries[i] = (a & 1) ? a : (a & ~3u);
    }
    driver_known = 1;
}

// Reads the wave header and checks that all the sample data is readable before it changes the
// channel, so a false result leaves the channel as it was.
bool Mp2kShadowMixer::start_channel(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::uint8_t type,
                                    std::uint32_t count, std::uint32_t wave_address) {
    const std::uint8_t* header = view.span(wave_address, mp2k::kWaveHeaderSize);
    if (!header) return false;
    const std::uint16_t status = Mp2kMemoryView::load16(header + 2);
    const std::uint32_t loop_start = Mp2kMemoryView::load32(header + 8);
    const std::uint32_t size = Mp2kMemoryView::load32(header + 12);
    if (size < 1 || size > mp2k::kMaxWaveSize || size < loop_start) return false;
    const bool compressed = (type & mp2k::kTypeCompressed) != 0;
    const std::uint64_t bytes = compressed ? mp2k::compressed_bytes(size) : size;
    const std::uint32_t data = wave_address + mp2k::kWaveHeaderSize;
    // The data must lie in the same 16 MB page as the header, which also catches an address that
    // wraps past the top.
    if ((data >> 24) != (wave_address >> 24) || !view.span(data, bytes)) return false;
    ch.data = data;
    ch.size = size;
    ch.loop_start = loop_start;
    ch.looped = status >= 0x4000 ? 1 : 0;
    ch.compressed = compressed ? 1 : 0;
    // No block is decoded yet; a stale number would let fetch_sample reuse samples of the previous
    // wave.
    ch.block = -1;
    // In mode 1 playback begins count samples into the wave, limited to its size; otherwise it
    // begins at the first sample.
    ch.position = start_offset_mode == 1 ? static_cast<double>(std::min(count, size)) : 0.0;
    return true;
}

void Mp2kShadowMixer::decode_block(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::int32_t block) {
    const std::uint64_t at = std::uint64_t{ch.data} + std::uint64_t(mp2k::kCompressedBlockBytes) * block;
    const std::uint8_t* b =
        at > 0xFFFFFFFFu ? nullptr : view.span(static_cast<std::uint32_t>(at), mp2k::kCompressedBlockBytes);
    if (!b || (at >> 24) != (ch.data >> 24)) {
        ch.block = -1;
        return;
    }
    // The first byte is sample 0 itself and the other 63 come from nibbles, high before low.
    // Sample 1 uses the low nibble of byte 1, whose high nibble is skipped.
    std::uint8_t s = b[0];
    ch.decoded[0] = static_cast<std::int8_t>(s);
    for (std::uint32_t i = 1; i < 64; ++i) {
        const std::uint8_t byte = b[1 + i / 2];
        const std::uint8_t nibble = (i & 1) ? (byte & 0x0F) : (byte >> 4);
        // The sum wraps at 8 bits: 120 plus a delta of 16 is 136, which is stored as -120.
        s = static_cast<std::uint8_t>(s + kDelta[nibble]);
        ch.decoded[i] = static_cast<std::int8_t>(s);
    }
    ch.block = block;
}

// Only one decoded block is cached, so interpolating between samples 63 and 64 decodes two blocks
// for each output. Unreadable data gives silence.
float Mp2kShadowMixer::fetch_sample(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::uint32_t index) {
    if (ch.compressed) {
        const std::int32_t block = static_cast<std::int32_t>(index / 64);
        if (ch.block != block) decode_block(ch, view, block);
        return ch.block == block ? ch.decoded[index % 64] : 0.0f;
    }
    const std::uint64_t at = std::uint64_t{ch.data} + index;
    std::uint8_t v = 0;
    if (at > 0xFFFFFFFFu || (at >> 24) != (ch.data >> 24) || !view.read8(static_cast<std::uint32_t>(at), &v))
        return 0.0f;
    return static_cast<std::int8_t>(v);
}

float Mp2kShadowMixer::next_sample(Mp2kShadowChannel& ch, const Mp2kMemoryView& view) {
    const double s = ch.size;
    double p = ch.position;
    if (p >= s) {
        if (!ch.looped || ch.loop_start >= ch.size) return 0.0f;
        const double l = ch.loop_start;
        // The remainder handles steps longer than the loop: with size 100, loop start 40 and
        // position 165, it continues at 45.
        p = l + std::fmod(p - l, s - l);
        ch.position = p;
    }
    // Positions are never negative, so truncation is the floor.
    const std::uint32_t i = static_cast<std::uint32_t>(p);
    std::uint32_t j = i + 1;
    if (j >= ch.size) j = ch.looped ? ch.loop_start : i;
    float x0, x1;
    // Two neighbouring plain bytes need just one bounds check; the other cases go through
    // fetch_sample.
    const std::uint8_t* pair = (!ch.compressed && j == i + 1 && (ch.data >> 24) == ((ch.data + j) >> 24))
                                   ? view.span(ch.data + i, 2)
                                   : nullptr;
    if (pair) {
        x0 = static_cast<std::int8_t>(pair[0]);
        x1 = static_cast<std::int8_t>(pair[1]);
    } else {
        x0 = fetch_sample(ch, view, i);
        x1 = fetch_sample(ch, view, j);
    }
    ch.position = p + ch.step;
    // Linear interpolation scaled by 128: x0 = 64, x1 = 0 and a fraction of 0.25 give 48, or
    // 0.375.
    return static_cast<float>(((x1 - x0) * (p - i) + x0) / 128.0);
}

void Mp2kShadowMixer::mix(const Mp2kMemoryView& view, std::int8_t fifo_a, std::int8_t fifo_b, float& left_out,
                          float& right_out, std::string& message) {
    message.clear();
    const float u = std::min(1.0f, static_cast<float>(samples_since_tick) / static_cast<float>(samples_per_tick));
    // Stops at the maximum, because wrapping to 0 would run the volume ramp again.
    if (samples_since_tick != 0xFFFFFFFFu) ++samples_since_tick;

    const std::uint32_t n = kReverbLength;
    float rev = 0.0f;
    if (reverb_amount > 0) {
        // Adding n first keeps the unsigned subtraction from going below zero. If n were 1000,
        // position 10 and a delay of 1200 would give entry 810.
        const std::uint32_t k = (reverb_pos + n - (dma_period * kDefaultSamplesPerTick) % n) % n;
        const Mp2kStereo& a = reverb[k];
        const Mp2kStereo& b = reverb[(k + 1) % n];
        // An amount of 128 returns the plain mean of the four values, equally to both sides.
        rev = (a.right + a.left + b.right + b.left) * reverb_amount / 512.0f;
    }
    float sr = rev, sl = rev, dr = rev, dl = rev;
    const float gain = verifier.gain;

    for (Mp2kShadowChannel& ch : channels) {
        if (!ch.active) continue;
        const float t = next_sample(ch, view);
        ch.hold_countdown -= 1.0;
        if (ch.hold_countdown <= 0.0) {
            ch.held = t;
            // Adding the period instead of assigning it keeps the fraction: from a countdown of
            // 2.5 with a period of 2.5, samples are taken on calls 3, 5, 8 and 10.
            ch.hold_countdown += hold_period;
        }
        const float target_r = ch.from.right + (ch.to.right - ch.from.right) * u;
        const float target_l = ch.from.left + (ch.to.left - ch.from.left) * u;
        ch.smoothed.right = mp2k_flush_tiny(ch.smoothed.right + (target_r - ch.smoothed.right) * kSmoothing);
        ch.smoothed.left = mp2k_flush_tiny(ch.smoothed.left + (target_l - ch.smoothed.left) * kSmoothing);
        sr += t * ch.smoothed.right * gain;
        sl += t * ch.smoothed.left * gain;
        if (!ch.releasing) {
            dr += ch.held * ch.from.right * gain;
            dl += ch.held * ch.from.left * gain;
        } else if (ch.smoothed.right < kSilent && ch.smoothed.left < kSilent) {
            // A release from a smoothed volume of 1.0 gets here after 217 samples.
            mp2k_switch_off(ch);
        }
    }

    // Limits the stepped sum to the range of a signed byte divided by 128, the same as the FIFO
    // inputs below.
    dr = mp2k_flush_tiny(std::clamp(dr, -1.0f, kDriverRateMax));
    dl = mp2k_flush_tiny(std::clamp(dl, -1.0f, kDriverRateMax));
    // Written after the delayed read above, which may need the old value of this same entry.
    reverb[reverb_pos] = {dr, dl};
    reverb_pos = (reverb_pos + 1) % n;

    const float inputs[4] = {fifo_a / 128.0f, fifo_b / 128.0f, dr, dl};
    const int v = verifier.step(inputs);
    if (v == 2 && verifier.weak_correlation && !verifier.live) {
        // Two such verdicts without a 1 between them flip the start mode: 2, 0, 2 does, 2, 1, 2
        // does not. Notes already playing keep their position.
        if (++mode_flips >= 2) {
            start_offset_mode ^= 1;
            mode_flips = 0;
        }
    } else if (v == 1) {
        mode_flips = 0;
    }

    message = std::move(verifier.message);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    verifier.message.clear();
    left_out = sl * 0.25f;
    right_out = sr * 0.25f;
}

}  // namespace gba
