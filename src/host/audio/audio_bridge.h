#pragma once
// The ring between the session's once-per-frame sound pushes and the audio
// device's callback: a polyphase windowed-sinc resampler whose step is trimmed
// by the ring's fill level, and a gap concealment that loops the last period
// of the signal for a bounded time before fading to silence.
//
// Push and pull are called under the owner's mutex; the bridge has no locks.
#include <cstdint>
#include <memory>

namespace corvantel {

struct AudioBridgeConfig {
    std::int32_t channels = 2;
    double input_rate = 48000;
    double output_rate = 48000;
    std::int32_t taps = 32;
    std::int32_t phases = 512;
    double target_fill_ms = 50;
    double max_fill_ms = 150;
    double correction_gain = 0.02;
    double max_correction = 0.005;
    double smoothing_ms = 75;
    double slew_percent_per_s = 0.75;
    double deadband_ms = 1;
    double start_fill_ms = 0;
    std::int32_t stretch = 1;
    double stretch_min_period_ms = 5;
    double stretch_max_period_ms = 25;
    double crossfade_ms = 4;
    double max_stretch_ms = 80;
};

struct AudioBridgeStats {
    std::uint64_t frames_pushed = 0;
    std::uint64_t frames_pulled = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overflow_drops = 0;
    std::uint64_t stretched_frames = 0;
    std::uint64_t stretch_events = 0;
    double fill_ms = 0;
    double correction = 0;
};

void audio_bridge_default_config(AudioBridgeConfig* config);
// The values the host window opens its callback-mode bridge with: mono,
// 65536 Hz in, the device's rate out, 60 ms target and 250 ms before the
// first sound.
AudioBridgeConfig audio_bridge_host_config(double output_rate);

struct AudioBridge {
    AudioBridgeConfig config;

    std::int32_t half_taps = 0;
    std::unique_ptr<float[]> coefficients;  // phases rows of taps
    std::unique_ptr<float[]> ring;          // ring_frames x channels, -1..1
    std::int64_t ring_frames = 0;
    std::uint64_t write_pos = 0;  // frames pushed since init
    double read_pos = 0;          // input position of the next output frame
    double step = 0;
    double smoothed_error = 0;
    double correction = 0;
    double gain = 0;
    std::int32_t started = 0;
    double start_threshold_ms = 0;
    float last_output[2] = {0, 0};

    std::int32_t stretch_active = 0;
    double stretch_start = 0;
    double stretch_period = 0;
    double stretch_pos = 0;
    std::uint64_t episode_frames = 0;

    std::uint64_t frames_pushed = 0;
    std::uint64_t frames_pulled = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overflow_drops = 0;
    std::uint64_t stretched_frames = 0;
    std::uint64_t stretch_events = 0;
    double stat_fill_ms = 0;
    double stat_correction = 0;

    // 0 on success; 1 missing argument, 2 channels, 3 taps, 4 phases,
    // 5 rates, 6 coefficient table, 7 ring. A failure leaves the bridge as
    // it was.
    static std::int32_t init(AudioBridge* bridge, const AudioBridgeConfig* config);
    static void destroy(AudioBridge* bridge);
    static void push(AudioBridge* bridge, const std::int16_t* samples, std::int64_t frames);
    // Always writes frames x channels samples.
    static void pull(AudioBridge* bridge, std::int16_t* out, std::int64_t frames);
    static double fill_ms(const AudioBridge* bridge);
    static void stats(const AudioBridge* bridge, AudioBridgeStats* out);
    // One filtered frame from `taps` ring frames at `start` (below 0 reads
    // the first slot) with the coefficient row `row`.
    static void convolve(const AudioBridge* bridge, std::int64_t start, const float* row, float out[2]);
};

// SDL_AudioCallback of the callback mode; user is the host window's audio
// output record.
void audio_bridge_callback(void* user, std::uint8_t* stream, int bytes);

}  // namespace corvantel
