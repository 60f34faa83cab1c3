#pragma once
// The ring between the main thread, which pushes the console's sound once a
// frame, and SDL's audio thread, which pulls it at the device's own rate
// through a polyphase windowed-sinc resampler. Push and pull are always
// called under the owner's mutex.
#include <cstdint>

namespace corvantel {

struct AudioBridgeConfig {
    std::int32_t channels = 2;
    double input_rate = 48000.0;
    double output_rate = 48000.0;
    std::int32_t taps = 32;
    std::int32_t phases = 512;
    double target_fill_ms = 50.0;
    double max_fill_ms = 150.0;
    double correction_gain = 0.02;
    double max_correction = 0.005;
    double smoothing_ms = 75.0;
    double slew_percent_per_s = 0.75;
    double deadband_ms = 1.0;
    double start_fill_ms = 0.0;
    std::int32_t stretch = 1;
    double stretch_min_period_ms = 5.0;
    double stretch_max_period_ms = 25.0;
    double crossfade_ms = 4.0;
    double max_stretch_ms = 80.0;
};

struct AudioBridgeStats {
    std::uint64_t frames_pushed = 0;
    std::uint64_t frames_pulled = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overflow_drops = 0;
    std::uint64_t stretched_frames = 0;
    std::uint64_t stretch_events = 0;
    double fill_ms = 0.0;
    double correction = 0.0;
};

struct AudioBridge {
    AudioBridgeConfig config;
    std::int32_t half_taps = 0;
    float* coefficients = nullptr;  // phases rows of taps, owned
    float* ring = nullptr;          // ring_frames x channels, owned
    std::int64_t ring_frames = 0;
    std::uint64_t write_pos = 0;
    double read_pos = 0.0;
    double step = 0.0;
    double smoothed_error = 0.0;
    double correction = 0.0;
    double gain = 0.0;
    std::int32_t started = 0;
    double start_threshold_ms = 0.0;
    float last_output[2] = {0.0f, 0.0f};
    std::int32_t stretch_active = 0;
    double stretch_start = 0.0;
    double stretch_period = 0.0;
    double stretch_pos = 0.0;
    std::uint64_t episode_frames = 0;
    std::uint64_t frames_pushed = 0;
    std::uint64_t frames_pulled = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overflow_drops = 0;
    std::uint64_t stretched_frames = 0;
    std::uint64_t stretch_events = 0;
    double last_fill_ms = 0.0;
    double last_correction = 0.0;

    static std::int32_t init(AudioBridge* bridge, const AudioBridgeConfig* config);
    static void destroy(AudioBridge* bridge);
    static void push(AudioBridge* bridge, const std::int16_t* samples, std::int32_t frames);
    static void pull(AudioBridge* bridge, std::int16_t* out, std::int32_t frames);
    static double fill_ms(const AudioBridge* bridge);
    static void stats(const AudioBridge* bridge, AudioBridgeStats* out);
};

void audio_bridge_default_config(AudioBridgeConfig* config);
// SDL_AudioCallback; user is the host window's implementation record.
void audio_bridge_callback(void* user, std::uint8_t* stream, int bytes);

}  // namespace corvantel
