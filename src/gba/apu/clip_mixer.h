#pragma once
// Host clip mixer: host-side code adds 16-bit PCM clips (65,536 Hz, up to 8
// voices) and one callback-fed stream to the game's output, and scales the
// game's own sound. One process-wide instance, used from the frame-loop
// thread only (no locks).
#include <cstddef>
#include <cstdint>

namespace gba {

using ClipStreamCallback = std::size_t (*)(void* user, std::int16_t* out, std::size_t max);

inline constexpr std::uint32_t kClipRate = 65536;
inline constexpr std::uint32_t kClipSlots = 64;
inline constexpr std::uint32_t kClipVoices = 8;
inline constexpr std::size_t kClipBlock = 1024;

// Clips and voices: 1 on success, 0 on failure unless stated.
std::uint32_t clip_mixer_load_clip(const std::int16_t* samples, std::uint32_t count, int rate);  // slot 1-64 or 0
int clip_mixer_set_clip_enabled(int clip, int on);
int clip_mixer_play_clip(std::uint32_t clip, int volume, int loop);
void clip_mixer_stop_clip(int clip);
int clip_mixer_stop_all();  // always 0
void clip_mixer_stop_voices();
std::uint32_t clip_mixer_reset();  // the new callback generation

// Callback sections around each plug-in callback.
std::uint32_t clip_mixer_enter_callback();
std::uint32_t clip_mixer_leave_callback();

// The stream source, owned by the callback generation that opened it.
std::uint64_t clip_mixer_open_stream(ClipStreamCallback callback, void* user);
int clip_mixer_set_stream_enabled(std::uint64_t id, int on);
int clip_mixer_start_stream(std::uint64_t id, int volume);
int clip_mixer_stop_stream(std::uint64_t id);
int clip_mixer_set_game_volume(std::uint64_t id, std::uint32_t percent);
std::uint64_t clip_mixer_new_session_id();

// Mixing into blocks of the sound unit's output.
void clip_mixer_mix(std::int16_t* samples, std::size_t count, std::uint32_t rate_hz);
void clip_mixer_mix_direct(std::int16_t* samples, std::size_t count);
void clip_mixer_mix_continue(std::int16_t* samples, std::size_t count);
void clip_mixer_render(std::int32_t* acc, std::size_t n);

}  // namespace gba
