#pragma once
// The clip mixer's process-wide state, shared by its two source files.
#include <cstdint>
#include <vector>

#include "gba/apu/clip_mixer.h"

namespace gba::detail {

struct ClipSlot {
    std::vector<std::int16_t> samples;  // empty = free
    std::uint8_t enabled = 0;
};

struct ClipVoice {
    std::uint32_t clip = 0;  // 0 = free
    std::uint32_t position = 0;
    std::int32_t volume = 100;
    std::uint8_t loop = 0;
    std::uint8_t pad[3] = {};
};
static_assert(sizeof(ClipVoice) == 16);

struct ClipStream {
    std::uint64_t session_id = 0;
    ClipStreamCallback callback = nullptr;
    void* user = nullptr;
    std::uint32_t owner_generation = 0;
    std::int32_t volume = 100;
    std::uint8_t enabled = 0;
    std::uint8_t playing = 0;
};

// Clip samples rendered but not yet consumed, and the hold of the rates
// that use one clip sample for several output samples.
struct ClipCarry {
    std::int32_t acc[kClipBlock] = {};
    std::uint64_t valid = 0;
    std::uint64_t next = 0;
    std::int32_t held = 0;
    std::int32_t repeats = 0;

    bool empty() const { return next == valid && repeats == 0; }
};

struct ClipMixerState {
    ClipSlot slots[kClipSlots];
    ClipVoice voices[kClipVoices];
    std::uint32_t steal_index = 0;
    ClipStream stream;
    std::uint32_t nesting = 0;
    std::uint32_t generation = 1;  // never 0
    std::uint64_t id_history[64] = {};
    std::uint64_t history_index = 0;
    std::uint32_t game_volume = 100;
    ClipCarry carry;
};

ClipMixerState& clip_mixer_state();
void free_voice(ClipVoice& v);

}  // namespace gba::detail
