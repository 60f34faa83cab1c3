// One driver entry: read SoundInfo and every channel record and bring the
// shadow channels to the state the driver will mix this frame.
#include <algorithm>

#include "gba/apu/mp2k_mixer.h"

namespace gba {
namespace {

// Channel record fields read by the shadow.
struct ChannelRecord {
    std::uint8_t status, type, right, left, attack, decay, sustain, release, level, echo_volume, echo_length;
    std::uint32_t count, frequency, wave;
};

// The caller must supply at least 40 bytes, because the wave address occupies bytes 36 to 39.
ChannelRecord parse_record(const std::uint8_t* p) {
    ChannelRecord r{};
    r.status = p[0];
    r.type = p[1];
    r.right = p[2];
    r.left = p[3];
    r.attack = p[4];
    r.decay = p[5];
    r.sustain = p[6];
    r.release = p[7];
    r.level = p[9];
    r.echo_volume = p[12];
    r.echo_length = p[13];
    r.count = Mp2kMemoryView::load32(p + 24);
    r.frequency = Mp2kMemoryView::load32(p + 32);
    r.wave = Mp2kMemoryView::load32(p + 36);
    return r;
}

// Envelope level after this tick (now) and after the next one (next), by
// the driver's own rules; release = the driver lets the note go.
struct Levels {
    bool release = false;
    std::uint32_t now = 0;
    std::uint32_t next = 0;
};

Levels hold(std::uint32_t v) { return {false, v, v}; }
Levels release_note() { return {true, 0, 0}; }

// Once the sum passes 254 the level peaks at 255, and the next one is the first decay step, no
// lower than sustain. Level 100 with attack 60 gives 160 then 220; level 200 gives 255 then, with
// decay 200 and sustain 120, 199.
Levels attack_from(std::uint32_t level, const ChannelRecord& r) {
    if (r.attack + level > 254) return {false, 255, std::max<std::uint32_t>(r.decay * 255u >> 8, r.sustain)};
    const std::uint32_t now = level + r.attack;
    return {false, now, std::min<std::uint32_t>(now + r.attack, 255)};
}

// A new note counts from level 0, so r.level is not consulted. Attack 100 gives 100 then 200.
Levels levels_after_start(const ChannelRecord& r) {
    if (r.attack == 255) return {false, 255, std::max<std::uint32_t>(r.decay * 255u >> 8, r.sustain)};
    return {false, r.attack, std::min<std::uint32_t>(2u * r.attack, 255)};
}

Levels levels_running(const ChannelRecord& r) {
    const std::uint32_t e = r.level;
    // Echo is tested before stop, so a record with both bits set follows the echo rule.
    if (r.status & mp2k::kStatusEcho) return r.echo_length < 2 ? release_note() : hold(e);
    if (r.status & mp2k::kStatusStop) {
        const std::uint32_t rel = e * r.release >> 8;
        // While the released level stays above the echo volume it keeps shrinking, with that
        // volume as its floor. Level 200, release 200 and no echo give 156 then 121.
        if (r.echo_volume < rel) return {false, rel, std::max<std::uint32_t>(rel * r.release >> 8, r.echo_volume)};
        if (r.echo_volume == 0) return release_note();
        return hold(r.echo_volume);
    }
    switch (r.status & 3) {
        case 3: return attack_from(e, r);
        case 2: {
            const std::uint32_t decayed = r.decay * e >> 8;
            if (r.sustain < decayed)
                return {false, decayed, std::max<std::uint32_t>(r.decay * decayed >> 8, r.sustain)};
            // A sustain of 0 has nothing to hold, so the note drops to its echo volume or ends.
            if (r.sustain != 0) return hold(r.sustain);
            return r.echo_volume == 0 ? release_note() : hold(r.echo_volume);
        }
        default: return hold(e);
    }
}

Mp2kStereo side_volumes(std::uint32_t level, std::uint32_t master, const ChannelRecord& r) {
    // The shifts truncate at each stage, so very quiet settings become 0. Level 255, master 16 and
    // right 255 give 255, then 254, then 254/256.
    const std::uint32_t v = (level * master) >> 4;
    return {static_cast<float>((v * r.right) >> 8) / 256.0f, static_cast<float>((v * r.left) >> 8) / 256.0f};
}

template <typename T>
T clamp_to(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
    // Clamping happens before the cast, so a large value can't wrap in a narrow T.
    return static_cast<T>(std::clamp(v, lo, hi));
}

}  // namespace

void Mp2kShadowMixer::on_driver_tick(const Mp2kMemoryView& view, std::uint64_t clock, std::uint32_t pc) {
    if (!driver_known || entry_count == 0) return;
    ++driver_ticks;
    // With several candidate entries, the first to run becomes the only one.
    if (entry_count != 1) {
        entries[0] = pc;
        entry_count = 1;
    }
    const std::uint64_t d = clock - last_tick_clock;
    // An entry within 63 samples of the last timed one leaves the timing alone, though the records
    // are still read. The clamp limits odd gaps: 1097 is kept, while 100,000 after a pause becomes
    // 8192.
    if (d > 63) {
        last_tick_clock = clock;
        samples_since_tick = 0;
        samples_per_tick = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(d, 256, 8192));
    }

    std::uint32_t info = 0;
    const std::uint8_t* si = nullptr;
    if (view.iwram && view.iwram_size >= 0x7FF4) info = Mp2kMemoryView::load32(view.iwram + 0x7FF0);
    if (mp2k_in_work_ram(info)) si = view.span(info, mp2k::kChannelsOffset);
    // A stale tick returns before the channels are touched, so they keep their previous volumes
    // and steps.
    if (!si || Mp2kMemoryView::load32(si) != mp2k::kIdentLive) {
        ++stale_ticks;
        return;
    }
    reverb_amount = si[5] & 0x7F;
    const std::uint32_t samples_per_frame = Mp2kMemoryView::load32(si + 16);
    const std::uint32_t pcm_rate = Mp2kMemoryView::load32(si + 20);
    // pcm_rate is a divisor below, so 0 must not get past here.
    if (samples_per_frame == 0 || pcm_rate == 0) {
        ++stale_ticks;
        return;
    }

    sound_info_seen = 1;
    dma_period = clamp_to<std::uint8_t>(si[11], 1, 16);
    // Output samples per driver sample, about 4.9 at 13,379 Hz.
    hold_period = 65536.0 / pcm_rate;
    const std::uint32_t n = clamp_to<std::uint32_t>(si[6], 1, mp2k::kChannelCount);
    // The stored 0..15 becomes 1..16, so the highest setting passes the level unchanged through
    // the >> 4 in side_volumes.
    const std::uint32_t master = (si[7] & 0x0Fu) + 1;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint64_t at = std::uint64_t{info} + mp2k::kChannelsOffset + mp2k::kChannelStride * k;
        update_channel(channels[k], view, static_cast<std::uint32_t>(at), master, pcm_rate);
    }
    // If the driver lowers its channel count, notes on the dropped channels must not go on
    // sounding.
    for (std::uint32_t k = n; k < mp2k::kChannelCount; ++k) mp2k_switch_off(channels[k]);
}

void Mp2kShadowMixer::update_channel(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::uint32_t record,
                                     std::uint32_t master, std::uint32_t pcm_rate) {
    const std::uint8_t* p = mp2k_in_work_ram(record) ? view.span(record, 40) : nullptr;
    if (!p) {
        mp2k_switch_off(ch);
        return;
    }
    const ChannelRecord r = parse_record(p);
    if (!(r.status & mp2k::kStatusActive)) {
        mp2k_release(ch);
        return;
    }
    if (r.type & mp2k::kTypeTone) {
        mp2k_switch_off(ch);
        return;
    }
    if (r.type & mp2k::kTypeUnsupported) {
        mp2k_switch_off(ch);
        // This counts once per tick while such a channel stays active, not once per note.
        ++unsupported_waves;
        return;
    }
    Levels lv;
    if (r.status & mp2k::kStatusStart) {
        if (r.status & mp2k::kStatusStop) {
            mp2k_release(ch);
            return;
        }
        // Wave address, type and count are handed over only on the start bit; later ticks update
        // just the volumes and the step.
        if (!start_channel(ch, view, r.type, r.count, r.wave)) {
            ++unsupported_waves;
            mp2k_release(ch);
            return;
        }
        lv = levels_after_start(r);
    } else {
        lv = levels_running(r);
    }
    if (lv.release) {
        mp2k_release(ch);
        return;
    }
    ch.releasing = 0;
    ch.from = side_volumes(lv.now, master, r);
    ch.to = side_volumes(lv.next, master, r);
    // The step is refreshed each tick, so pitch changes reach a sounding note. A frequency of
    // 22,050 gives about 0.336 source samples per output sample.
    ch.step = (r.type & mp2k::kTypeFixedRate) ? pcm_rate / 65536.0 : r.frequency / 65536.0;
    ch.active = 1;
}

}  // namespace gba
