/*
 * Keeps the clip slots, the voices and the single stream of the host mixer in one shared state,
 * which the rendering code reads when it produces samples. A clip is loaded into a slot, enabled
 * and then played, which ties a voice to it. A stream can be opened only inside a callback
 * section, and the id it gets is then needed to enable, start or stop it and to change the game's
 * volume. Stopping everything ends playback but keeps clips and session; a reset also disables the
 * clips and retires the session id.
 */
#include "gba/apu/clip_mixer.h"

#include <algorithm>
#include <new>
#include <random>

#include "gba/apu/clip_mixer_state.h"

namespace gba {
namespace detail {

ClipMixerState& clip_mixer_state() {
    static ClipMixerState state;
    return state;
}

// Assigning a fresh voice sets clip to 0, which marks it free, and also rewinds position, so the
// next clip starts at its first sample.
void free_voice(ClipVoice& v) { v = ClipVoice{}; }

}  // namespace detail

namespace {

using detail::clip_mixer_state;
using detail::ClipMixerState;

std::int32_t clamp_volume(int v) { return std::clamp(v, 0, 200); }

// Wraps from 0xFFFFFFFF to 1, because reset_stream uses 0 for a stream without an owner.
std::uint32_t next_generation(std::uint32_t g) { return g == 0xFFFFFFFFu ? 1 : g + 1; }

// The 64-bit parameter takes both the signed and the unsigned clip numbers of the callers without
// wrapping: -1 stays negative and 0xFFFFFFFF stays large, so both are refused.
detail::ClipSlot* playable_slot(ClipMixerState& s, std::int64_t clip) {
    if (clip < 1 || clip > static_cast<std::int64_t>(kClipSlots)) return nullptr;
    detail::ClipSlot& slot = s.slots[clip - 1];
    return slot.samples.empty() ? nullptr : &slot;
}

// The stream operations all need the current session's id and a callback.
bool stream_owned(const ClipMixerState& s, std::uint64_t id) {
    // With no session open, session_id is 0, so the first test keeps an id of 0 from matching it.
    return id != 0 && id == s.stream.session_id && s.stream.callback != nullptr;
}

// Leaves session_id alone; callers clear or assign it themselves.
void reset_stream(ClipMixerState& s) {
    s.stream.callback = nullptr;
    s.stream.user = nullptr;
    s.stream.owner_generation = 0;
    s.stream.volume = 100;
    s.stream.enabled = 0;
    s.stream.playing = 0;
}

}  // namespace

// Takes the first empty slot and copies the samples. Since a reset only disables slots, loaded
// clips stay in place and a 65th load returns 0.
std::uint32_t clip_mixer_load_clip(const std::int16_t* samples, std::uint32_t count, int rate) {
    if (rate != static_cast<int>(kClipRate) || count == 0 || !samples) return 0;
    ClipMixerState& s = clip_mixer_state();
    for (std::uint32_t i = 0; i < kClipSlots; ++i) {
        if (!s.slots[i].samples.empty()) continue;
        try {
            s.slots[i].samples.assign(samples, samples + count);
        } catch (const std::bad_alloc&) {
            s.slots[i].samples.clear();
            return 0;
        }
        // A new clip starts disabled, so playing it fails until it has been enabled.
        s.slots[i].enabled = 0;
        return i + 1;
    }
    return 0;
}

int clip_mixer_set_clip_enabled(int clip, int on) {
    ClipMixerState& s = clip_mixer_state();
    detail::ClipSlot* slot = playable_slot(s, clip);
    if (!slot) return 0;
    slot->enabled = on != 0;
    // Rendering would drop the voices of a disabled clip anyway, but enabling it again before the
    // next render would let them play on.
    if (!on) clip_mixer_stop_clip(clip);
    return 1;
}

int clip_mixer_play_clip(std::uint32_t clip, int volume, int loop) {
    ClipMixerState& s = clip_mixer_state();
    detail::ClipSlot* slot = playable_slot(s, clip);
    if (!slot || !slot->enabled) return 0;
    detail::ClipVoice* voice = nullptr;
    for (detail::ClipVoice& v : s.voices) {
        if (v.clip == 0) {
            voice = &v;
            break;
        }
    }
    if (!voice) {
        // With every voice busy, voices are taken in turn by index, not by age: from a steal_index
        // of 0, the ninth clip replaces voice 0 and the tenth voice 1.
        voice = &s.voices[s.steal_index];
        s.steal_index = (s.steal_index + 1) % kClipVoices;
    }
    detail::free_voice(*voice);
    voice->clip = clip;
    voice->volume = clamp_volume(volume);
    voice->loop = loop != 0;
    return 1;
}

void clip_mixer_stop_clip(int clip) {
    for (detail::ClipVoice& v : clip_mixer_state().voices)
        if (clip > 0 && v.clip == static_cast<std::uint32_t>(clip)) detail::free_voice(v);
}

int clip_mixer_stop_all() {
    ClipMixerState& s = clip_mixer_state();
    for (detail::ClipVoice& v : s.voices) detail::free_voice(v);
    // Samples already rendered into the carry would otherwise still be heard after the stop.
    s.carry = detail::ClipCarry{};
    s.stream.playing = 0;
    s.steal_index = 0;
    return 0;
}

void clip_mixer_stop_voices() {
    clip_mixer_stop_all();
    clip_mixer_state().game_volume = 100;
}

std::uint32_t clip_mixer_reset() {
    clip_mixer_stop_voices();
    ClipMixerState& s = clip_mixer_state();
    for (detail::ClipSlot& slot : s.slots) slot.enabled = 0;
    if (s.stream.session_id != 0) {
        // The retired id goes into a 64-entry ring, which new ids are checked against, so it must
        // be stored before session_id is cleared.
        s.id_history[s.history_index] = s.stream.session_id;
        s.history_index = (s.history_index + 1) & 63;
    }
    s.stream.session_id = 0;
    reset_stream(s);
    s.game_volume = 100;
    s.nesting = 0;
    s.generation = next_generation(s.generation);
    return s.generation;
}

// Only the outermost entry starts a new generation and returns it; a nested entry returns the
// depth before it, such as 1 for the second level.
std::uint32_t clip_mixer_enter_callback() {
    ClipMixerState& s = clip_mixer_state();
    const std::uint32_t before = s.nesting++;
    if (before != 0) return before;
    s.generation = next_generation(s.generation);
    return s.generation;
}

std::uint32_t clip_mixer_leave_callback() {
    ClipMixerState& s = clip_mixer_state();
    // A reset inside a section zeroes the depth, so a later leave must not take it below 0.
    if (s.nesting > 0) --s.nesting;
    return s.nesting;
}

std::uint64_t clip_mixer_open_stream(ClipStreamCallback callback, void* user) {
    ClipMixerState& s = clip_mixer_state();
    if (!callback || s.nesting == 0) return 0;
    if (s.stream.session_id != 0) {
        // Opening again within the same generation keeps the id and swaps the callback; a later
        // generation is refused until a reset ends the session.
        if (s.stream.owner_generation != s.generation) return 0;
    } else {
        reset_stream(s);
        s.game_volume = 100;
        const std::uint64_t id = clip_mixer_new_session_id();
        if (id == 0) return 0;
        s.stream.session_id = id;
        s.stream.owner_generation = s.generation;
    }
    s.stream.callback = callback;
    s.stream.user = user;
    s.stream.enabled = 0;
    s.stream.playing = 0;
    s.stream.volume = 100;
    return s.stream.session_id;
}

int clip_mixer_set_stream_enabled(std::uint64_t id, int on) {
    ClipMixerState& s = clip_mixer_state();
    if (!stream_owned(s, id)) return 0;
    s.stream.enabled = on != 0;
    // Enabling the stream again does not resume it; it has to be started anew.
    if (!on) s.stream.playing = 0;
    return 1;
}

int clip_mixer_start_stream(std::uint64_t id, int volume) {
    ClipMixerState& s = clip_mixer_state();
    if (!stream_owned(s, id) || !s.stream.enabled) return 0;
    s.stream.volume = clamp_volume(volume);
    s.stream.playing = 1;
    return 1;
}

int clip_mixer_stop_stream(std::uint64_t id) {
    ClipMixerState& s = clip_mixer_state();
    if (!stream_owned(s, id)) return 0;
    s.stream.playing = 0;
    return 1;
}

int clip_mixer_set_game_volume(std::uint64_t id, std::uint32_t percent) {
    ClipMixerState& s = clip_mixer_state();
    // An excessive percentage is refused, not clamped as clip and stream volumes are.
    if (!stream_owned(s, id) || percent > 100) return 0;
    s.game_volume = percent;
    return 1;
}

std::uint64_t clip_mixer_new_session_id() {
    const ClipMixerState& s = clip_mixer_state();
    try {
        std::random_device device("default");
        for (int attempt = 0; attempt < 32; ++attempt) {
            const std::uint64_t high = static_cast<std::uint32_t>(device());
            const std::uint64_t low = static_cast<std::uint32_t>(device());
            const std::uint64_t id = high << 32 | low;
            // Small values are skipped, which also rules out 0, the failure result.
            if (id <= 0xFFFF || id == s.stream.session_id) continue;
            if (std::find(std::begin(s.id_history), std::end(s.id_history), id) != std::end(s.id_history)) continue;
            return id;
        }
    } catch (...) {
        return 0;
    }
    return 0;
}

}  // namespace gba
