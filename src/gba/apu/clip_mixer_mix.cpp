// Rendering clip-rate samples and laying them over the sound unit's blocks
// at each output rate, with a carry buffer so that no clip sample is mixed
// twice or skipped across block boundaries.
#include <algorithm>
#include <cstring>

#include "gba/apu/clip_mixer.h"
#include "gba/apu/clip_mixer_state.h"

namespace gba {
namespace {

using detail::clip_mixer_state;
using detail::ClipCarry;
using detail::ClipMixerState;

// The game volume scales only the game's own sample, and the sum is clamped last: 30000 at 50
// percent plus a clip value of 20000 gives 35000, stored as 32767.
std::int16_t output_sample(std::int16_t in, std::int32_t clip, std::uint32_t game_volume) {
    const std::int32_t v = in * static_cast<std::int32_t>(game_volume) / 100 + clip;
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// Next clip sample from the carry buffer; `needed` is how many clip samples
// the rest of the block will take, so a refill renders no more than that.
std::int32_t take_clip_sample(ClipCarry& c, std::uint64_t needed) {
    if (c.next == c.valid) {
        // At least one sample is rendered so that the read below has something to return, and at
        // most one block so that acc is not overrun.
        const std::size_t m = static_cast<std::size_t>(std::clamp<std::uint64_t>(needed, 1, kClipBlock));
        clip_mixer_render(c.acc, m);
        c.valid = m;
        c.next = 0;
    }
    return c.acc[c.next++];
}

// 65,536 Hz (k = 1) and 32,768 Hz (k = 2, the pair's mean).
void mix_averaged(ClipMixerState& s, std::int16_t* samples, std::size_t count, std::uint32_t k) {
    ClipCarry& c = s.carry;
    // Drops what is left of a sample held at a higher rate, since these rates hold none; otherwise
    // the carry would never count as empty.
    c.repeats = 0;
    const std::uint64_t total = std::uint64_t{count} * k;
    std::uint64_t consumed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t sum = 0;
        // The post-decrement style of counting passes the samples still to come, this one
        // included: three outputs at k = 2 ask for 6, then 5, down to 1.
        for (std::uint32_t j = 0; j < k; ++j) sum += take_clip_sample(c, total - consumed++);
        samples[i] = output_sample(samples[i], k == 1 ? sum : sum / 2, s.game_volume);
    }
}

// 131,072 Hz (d = 2) and 262,144 Hz (d = 4): each clip sample is held.
void mix_held(ClipMixerState& s, std::int16_t* samples, std::size_t count, std::uint32_t d) {
    ClipCarry& c = s.carry;
    for (std::size_t i = 0; i < count; ++i) {
        if (c.repeats > 0) {
            --c.repeats;
        } else {
            // Rounds up to the clip samples the rest of the block needs. For 10 outputs at d = 4
            // that is 3, held for 4, 4 and 2 outputs; the remaining 2 repeats carry into the next
            // block.
            c.held = take_clip_sample(c, (count - i + d - 1) / d);
            c.repeats = static_cast<std::int32_t>(d) - 1;
        }
        samples[i] = output_sample(samples[i], c.held, s.game_volume);
    }
}

}  // namespace

// Overwrites acc with up to kClipBlock samples of stream and voices and moves their positions on,
// so each call yields new sound. The sums stay unclamped until output_sample.
void clip_mixer_render(std::int32_t* acc, std::size_t n) {
    if (!acc) return;
    n = std::min(n, kClipBlock);
    ClipMixerState& s = clip_mixer_state();
    std::int16_t stream[kClipBlock];
    std::size_t stream_used = 0;
    if (s.stream.enabled && s.stream.playing && s.stream.callback) {
        // Anything the callback counts but does not write is then silence, not stray stack data.
        std::memset(stream, 0, sizeof stream);
        const std::size_t got = s.stream.callback(s.stream.user, stream, n);
        if (got > n) {
            // A count above n stops the stream, and with stream_used still 0 none of this block's
            // stream data is mixed.
            s.stream.playing = 0;
        } else {
            // A short count ends the stream, but what was delivered is still mixed: 300 of 1,024
            // samples sound, and the rest has no stream part.
            if (got < n) s.stream.playing = 0;
            stream_used = got;
        }
    }
    std::fill(acc, acc + n, 0);

    for (detail::ClipVoice& v : s.voices) {
        if (v.clip == 0) continue;
        const detail::ClipSlot* slot = v.clip <= kClipSlots ? &s.slots[v.clip - 1] : nullptr;
        // Checked on each render because the slot may have been disabled since the voice was
        // started.
        if (!slot || slot->samples.empty() || !slot->enabled || v.position >= slot->samples.size()) {
            detail::free_voice(v);
            continue;
        }
        const std::size_t length = slot->samples.size();
        for (std::size_t i = 0; i < n; ++i) {
            acc[i] += slot->samples[v.position] * v.volume / 100;
            if (++v.position < length) continue;
            if (v.loop) {
                v.position = 0;
            } else {
                // Freeing resets clip and position, so the loop must end here or it would replay
                // the clip's start.
                detail::free_voice(v);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < stream_used; ++i) acc[i] += stream[i] * s.stream.volume / 100;
}

// Renders straight into a local buffer, one clip sample per output sample, and never reads the
// carry.
void clip_mixer_mix_direct(std::int16_t* samples, std::size_t count) {
    if (!samples) return;
    ClipMixerState& s = clip_mixer_state();
    std::int32_t acc[kClipBlock];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, kClipBlock);
        clip_mixer_render(acc, n);
        for (std::size_t i = 0; i < n; ++i) samples[done + i] = output_sample(samples[done + i], acc[i], s.game_volume);
        done += n;
    }
}

void clip_mixer_mix_continue(std::int16_t* samples, std::size_t count) {
    if (!samples || count == 0) return;
    ClipMixerState& s = clip_mixer_state();
    ClipCarry& c = s.carry;
    // Samples left in the carry come earlier in time than anything newly rendered, so the direct
    // path is taken only when there are none.
    if (c.empty()) {
        clip_mixer_mix_direct(samples, count);
        return;
    }
    c.repeats = 0;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = output_sample(samples[i], take_clip_sample(c, count - i), s.game_volume);
}

void clip_mixer_mix(std::int16_t* samples, std::size_t count, std::uint32_t rate_hz) {
    if (!samples || count == 0) return;
    ClipMixerState& s = clip_mixer_state();
    switch (rate_hz) {
        case 65536:
            if (s.carry.empty()) clip_mixer_mix_direct(samples, count);
            else mix_averaged(s, samples, count, 1);
            return;
        case 32768: mix_averaged(s, samples, count, 2); return;
        case 131072: mix_held(s, samples, count, 2); return;
        case 262144: mix_held(s, samples, count, 4); return;
        default: clip_mixer_mix_direct(samples, count); return;
    }
}

}  // namespace gba
