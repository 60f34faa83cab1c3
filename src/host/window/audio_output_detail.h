#pragma once
// The window's audio output: the SDL playback device in callback mode (the
// audio bridge resamples to the device's rate) or in queue mode, the user
// volume and the [Audio] setting.
#include <SDL.h>

#include <cstdint>
#include <vector>

#include "host/audio/audio_bridge.h"

namespace corvantel {

// Statistics of the queue audio mode.
struct DirectAudioStats {
    std::uint64_t pushes = 0;
    std::uint64_t samples = 0;
    std::uint32_t min_queued = 0;
    std::uint32_t max_queued = 0;
    std::uint64_t underruns = 0;
    std::uint64_t nonzero_samples = 0;
    std::uint64_t window_samples = 0;
    std::int32_t peak = 0;
    long double sum_squares = 0.0L;
};

struct AudioOutput {
    SDL_AudioDeviceID audio_device = 0;
    AudioBridge bridge;
    std::uint8_t bridge_ready = 0;
    SDL_mutex* bridge_mutex = nullptr;
    std::uint8_t direct_audio = 0;
    std::uint8_t direct_playing = 0;
    std::uint32_t direct_rate = 65536;
    DirectAudioStats direct_stats;
    std::int32_t volume = 100;
    std::vector<std::int16_t> volume_scratch;
    std::uint8_t enhanced_audio = 0;
    std::uint8_t enhanced_audio_saved = 0;
};

// Opens the device at creation; without one the session runs silent.
void open_audio_output(AudioOutput& a);
// Shutdown: the device first (its callback stops), then the bridge.
void stop_audio_device(AudioOutput& a);
void close_audio_output(AudioOutput& a);
void queue_audio_output(AudioOutput& a, const std::int16_t* samples, std::int32_t count, std::uint32_t source_rate);

}  // namespace corvantel
