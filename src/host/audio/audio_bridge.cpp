/*
 * Turns 16-bit PCM pushed at one rate into 16-bit PCM pulled at another, with a ring of floats in
 * between. AudioBridge::init must succeed first, since it builds the filter table and the ring
 * that the other calls use. push writes at write_pos, and pull filters around the fractional
 * read_pos, advancing it by step, which is retuned from the fill level on each call. When too few
 * frames lie ahead of read_pos, pull takes its output from conceal_frame for a while and then
 * ramps the gain down. push also moves read_pos when the ring is full, so both calls change the
 * same state and must not overlap.
 */
#include "host/audio/audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace corvantel {
namespace {

// Largest ring the bridge will try to allocate, in samples; anything above
// is a configuration no device could fill and counts as an allocation failure.
constexpr double kMaxRingSamples = 1ull << 40;

// Row p holds the filter for a position p/phases past an input frame. Returns null if the
// allocation fails, which init reports as 6.
std::unique_ptr<float[]> build_coefficients(const AudioBridgeConfig& c) {
    const std::int32_t half = c.taps / 2;
    // The cutoff is a fraction of the input's Nyquist rate and drops when downsampling so that
    // content above the output's Nyquist does not alias: 65536 to 48000 gives 0.92 * 48000 /
    // 65536, about 0.674.
    const double cutoff = c.input_rate > c.output_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;
    std::unique_ptr<float[]> table(new (std::nothrow) float[std::size_t(c.phases) * std::size_t(c.taps)]);
    if (!table) return table;
    constexpr double pi = std::numbers::pi;
    for (std::int32_t p = 0; p < c.phases; ++p) {
        float* row = table.get() + std::size_t(p) * std::size_t(c.taps);
        const double frac = double(p) / c.phases;
        double sum = 0;
        for (std::int32_t k = 0; k < c.taps; ++k) {
            // Tap half - 1 sits on the input frame at or just before the position, so with 32 taps
            // x runs from -15 to 16, less frac.
            const double x = double(k + 1 - half) - frac;
            const double u = x / half;
            // A Blackman window, 1 at the centre and 0 from u = ±1 outwards.
            const double w =
                (u > -1 && u < 1) ? 0.42 - 0.5 * std::cos(pi * (u + 1)) + 0.08 * std::cos(2 * pi * (u + 1)) : 0.0;
            const double y = x * cutoff;
            // The sinc's limit at zero is taken directly, because the quotient would be 0/0 there.
            const double s = (y > -1e-9 && y < 1e-9) ? cutoff : std::sin(pi * y) / (pi * y) * cutoff;
            row[k] = static_cast<float>(w * s);
            sum += w * s;
        }
        // Scaling each row to sum to 1 keeps the level of a steady signal equal in all phases;
        // otherwise it would ripple as the phase moves.
        if (sum > 1e-12) {
            const float scale = static_cast<float>(1.0 / sum);
            for (std::int32_t k = 0; k < c.taps; ++k) row[k] *= scale;
        }
    }
    return table;
}

// Negative indices all map to slot 0 and do not wrap to the ring's end.
std::int64_t slot_of(const AudioBridge* b, std::int64_t index) { return index < 0 ? 0 : index % b->ring_frames; }

// With 512 phases, position 10.25 gives phase 128. The fraction is truncated, not interpolated
// between rows.
std::int32_t phase_of(const AudioBridge* b, double pos, double fl) {
    const auto phase = static_cast<std::int32_t>((pos - fl) * b->config.phases);
    return std::clamp(phase, 0, b->config.phases - 1);
}

const float* row_of(const AudioBridge* b, std::int32_t phase) {
    return b->coefficients.get() + std::size_t(phase) * std::size_t(b->config.taps);
}

// The filter at a fractional input position.
void filter_at(const AudioBridge* b, double pos, float out[2]) {
    // With 32 taps and floor 100, the filter reads frames 85 to 116, so a caller needs half_taps
    // frames beyond the floor to have been pushed.
    const double fl = std::floor(pos);
    AudioBridge::convolve(b, static_cast<std::int64_t>(fl) - b->half_taps + 1, row_of(b, phase_of(b, pos, fl)), out);
}

// The lag (in input frames) at which the newest stretch of signal best
// matches itself: the period that the concealment repeats.
double search_period(const AudioBridge* b, std::int64_t anchor, std::int64_t oldest) {
    // Compares the newest min_lag frames with the same length lag frames earlier, on the first
    // channel alone. At 65536 Hz and 5 to 25 ms, the lags tried are 327 to 1638.
    const AudioBridgeConfig& c = b->config;
    const std::int64_t min_lag = std::max<std::int64_t>(1, std::int64_t(c.stretch_min_period_ms * c.input_rate / 1000));
    std::int64_t max_lag = std::max<std::int64_t>(min_lag, std::int64_t(c.stretch_max_period_ms * c.input_rate / 1000));
    while (anchor - min_lag - max_lag < oldest && max_lag > min_lag) --max_lag;
    // Too little history for even the shortest comparison, so the shortest period is used
    // unsearched.
    if (anchor - min_lag - max_lag < oldest) return double(min_lag);
    const float* ring = b->ring.get();
    const auto sample = [&](std::int64_t k) { return double(ring[slot_of(b, k) * c.channels]); };
    double best_score = -1e30;
    std::int64_t best = min_lag;
    for (std::int64_t lag = min_lag; lag <= max_lag; ++lag) {
        double cross = 0, now_energy = 0, then_energy = 0;
        for (std::int64_t k = anchor - min_lag + 1; k <= anchor; ++k) {
            const double x = sample(k);
            const double y = sample(k - lag);
            cross += x * y;
            now_energy += x * x;
            then_energy += y * y;
        }
        // Dividing by both energies makes the score independent of loudness, so a louder earlier
        // stretch does not win by size. The small term avoids 0/0 on silence, where all scores are
        // 0 and the shortest lag is kept.
        const double score = cross / (std::sqrt(now_energy * then_energy) + 1e-9);
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return double(best);
}

// One frame of gap concealment: the last period of the signal played as a
// loop, crossfaded into its own start at the loop point.
void conceal_frame(AudioBridge* b, double crossfade, float frame[2]) {
    // The loop is chosen once per gap and kept until pull plays a real frame and clears
    // stretch_active.
    if (!b->stretch_active) {
        const std::int64_t half = b->half_taps;
        const auto written = static_cast<std::int64_t>(b->write_pos);
        // The anchor stays half_taps + 1 frames behind write_pos so that filtering there does not
        // reach past the newest frame.
        const std::int64_t anchor = written - half - 1 > half + 1 ? written - half - 1 : half + 2;
        const std::int64_t oldest = std::max(half, written - b->ring_frames + half + 2);
        b->stretch_period = search_period(b, anchor, oldest);
        b->stretch_start = std::max(double(half), double(anchor) - b->stretch_period);
        b->stretch_pos = b->stretch_start;
        b->stretch_active = 1;
        ++b->stretch_events;
    }
    const double period = b->stretch_period;
    filter_at(b, b->stretch_pos, frame);
    // With period 400 and crossfade 240, the fade begins 160 frames into the loop. At 280 the mix
    // is half and half with the signal one period earlier, and at 400 it is wholly the earlier
    // signal, which is where the jump back lands, so the seam is continuous.
    const double fade_from = b->stretch_start + period - crossfade;
    if (b->stretch_pos > fade_from && period > crossfade) {
        float earlier[2];
        filter_at(b, b->stretch_pos - period, earlier);
        const double t = std::min(1.0, (b->stretch_pos - fade_from) / crossfade);
        for (int c = 0; c < 2; ++c) frame[c] = static_cast<float>(frame[c] * (1 - t) + earlier[c] * t);
    }
    // The loop has its own position; read_pos stays put, so real playback resumes at the frame
    // where it stopped.
    b->stretch_pos += b->step;
    if (b->stretch_pos >= b->stretch_start + period) b->stretch_pos -= period;
    ++b->stretched_frames;
    ++b->episode_frames;
}

std::int16_t to_sample(double v) {
    // Full scale 1.0 would become 32768, which int16 cannot hold, so it is clamped to 32767.
    return static_cast<std::int16_t>(std::nearbyint(std::clamp(v * 32768.0, -32768.0, 32767.0)));
}

}  // namespace

void audio_bridge_default_config(AudioBridgeConfig* config) {
    if (config) *config = AudioBridgeConfig{};
}

AudioBridgeConfig audio_bridge_host_config(double output_rate) {
    AudioBridgeConfig c;
    c.channels = 1;
    c.input_rate = 65536;
    c.output_rate = output_rate;
    c.target_fill_ms = 60;
    c.start_fill_ms = 250;
    return c;
}

std::int32_t AudioBridge::init(AudioBridge* bridge, const AudioBridgeConfig* config) {
    if (!bridge || !config) return 1;
    const AudioBridgeConfig& c = *config;
    if (c.channels != 1 && c.channels != 2) return 2;
    if (c.taps < 4 || c.taps % 2 != 0) return 3;
    if (c.phases < 16) return 4;
    // Written as negated comparisons so that NaN is rejected too.
    if (!(c.input_rate > 0) || !(c.output_rate > 0)) return 5;
    std::unique_ptr<float[]> coefficients = build_coefficients(c);
    if (!coefficients) return 6;
    // The ring must hold more than the start threshold, or playback could not begin. The host
    // configuration gives max(100, 150, 290) = 290 ms, which is 19005 frames plus 34 for 32 taps.
    const double span_ms = std::max({c.target_fill_ms + 40, c.max_fill_ms, c.start_fill_ms + 40});
    const double frames = std::trunc(span_ms * c.input_rate / 1000) + c.taps + 2;
    // Tested before the cast to an integer, so a huge or NaN size fails here.
    if (!(frames * c.channels < kMaxRingSamples)) return 7;
    const auto ring_frames = static_cast<std::int64_t>(frames);
    std::unique_ptr<float[]> ring(new (std::nothrow) float[std::size_t(ring_frames) * std::size_t(c.channels)]());
    if (!ring) return 7;

    *bridge = AudioBridge{};
    bridge->config = c;
    bridge->half_taps = c.taps / 2;
    bridge->coefficients = std::move(coefficients);
    bridge->ring = std::move(ring);
    bridge->ring_frames = ring_frames;
    // The first position whose leftmost tap is frame 0; for 32 taps it is 15.
    bridge->read_pos = bridge->half_taps - 1;
    bridge->step = c.input_rate / c.output_rate;
    bridge->start_threshold_ms = std::max(c.start_fill_ms, c.target_fill_ms);
    return 0;
}

void AudioBridge::destroy(AudioBridge* bridge) {
    if (!bridge) return;
    // Only the buffers go. Afterwards push returns at once and pull writes zeros.
    bridge->coefficients.reset();
    bridge->ring.reset();
}

void AudioBridge::push(AudioBridge* b, const std::int16_t* samples, std::int64_t frames) {
    if (!b || !b->ring || !samples || frames <= 0) return;
    const std::int32_t channels = b->config.channels;
    float* ring = b->ring.get();
    for (std::int64_t i = 0; i < frames; ++i) {
        // write_pos advances after the loop, so the fullness test below needs each frame's own
        // index.
        const std::uint64_t w = b->write_pos + std::uint64_t(i);
        // A full ring gives up its oldest frame, never the new one.
        if (double(w) - b->read_pos >= double(b->ring_frames - 1)) {
            b->read_pos += 1;
            ++b->overflow_drops;
        }
        float* slot = ring + std::size_t(w % std::uint64_t(b->ring_frames)) * std::size_t(channels);
        for (std::int32_t c = 0; c < channels; ++c) slot[c] = samples[i * channels + c] / 32768.0f;
    }
    b->write_pos += std::uint64_t(frames);
    b->frames_pushed += std::uint64_t(frames);
}

void AudioBridge::convolve(const AudioBridge* b, std::int64_t start, const float* row, float out[2]) {
    const std::int32_t channels = b->config.channels;
    const std::int32_t taps = b->config.taps;
    const float* ring = b->ring.get();
    // Clearing both leaves out[1] at 0 for a mono ring.
    out[0] = out[1] = 0;
    const std::int64_t first = slot_of(b, start);
    // A negative start must take the slow path, where each index is mapped separately.
    if (start >= 0 && first + taps <= b->ring_frames) {
        // No wrap: the common case, one straight run of the ring.
        const float* src = ring + first * channels;
        for (std::int32_t c = 0; c < channels; ++c) {
            float acc = 0;
            for (std::int32_t k = 0; k < taps; ++k) acc += row[k] * src[k * channels + c];
            out[c] = acc;
        }
        return;
    }
    for (std::int32_t c = 0; c < channels; ++c) {
        float acc = 0;
        for (std::int32_t k = 0; k < taps; ++k) acc += row[k] * ring[slot_of(b, start + k) * channels + c];
        out[c] = acc;
    }
}

void AudioBridge::pull(AudioBridge* b, std::int16_t* out, std::int64_t frames) {
    if (!b || !out) return;
    const std::int32_t channels = b->config.channels;
    if (!b->ring || !b->coefficients) {
        for (std::int64_t i = 0; i < frames * channels; ++i) out[i] = 0;
        return;
    }
    const AudioBridgeConfig& c = b->config;
    const double fill = fill_ms(b);
    b->stat_fill_ms = fill;
    // pull never clears started, so a later gap does not wait for the start threshold again.
    if (!b->started && fill >= b->start_threshold_ms) b->started = 1;

    // Rate correction: steer the fill toward the target, smoothly and slowly.
    const double target = c.target_fill_ms;
    // With target 60 and deadband 1, a fill of 59.5 gives 0, 90 gives 0.5 and an empty ring gives
    // -1.
    const double err =
        (fill > target - c.deadband_ms && fill < target + c.deadband_ms) ? 0.0 : (fill - target) / target;
    // Smoothing and slew advance once per call, whatever frames is. By default about 0.138 of the
    // difference is taken each time, and the correction moves by at most 0.00009, so reaching
    // 0.005 takes 56 calls.
    b->smoothed_error += 12.0 / (c.smoothing_ms + 12.0) * (err - b->smoothed_error);
    const double want = std::clamp(c.correction_gain * b->smoothed_error, -c.max_correction, c.max_correction);
    const double slew = c.slew_percent_per_s / 100.0 * 0.012;
    b->correction += std::clamp(want - b->correction, -slew, slew);
    b->stat_correction = b->correction;
    // A positive correction, from an overfull ring, lengthens the step and consumes input faster.
    b->step = c.input_rate / c.output_rate * (1 + b->correction);
    if (frames < 1) {
        b->frames_pulled += std::uint64_t(std::max<std::int64_t>(frames, 0));
        return;
    }
    // Gain change per output frame for a 3 ms fade, 1/144 at 48000 Hz.
    const double ramp = 1.0 / (0.003 * c.output_rate);
    // Counted in input frames, while stretch_limit below counts output frames. The floor of 1
    // keeps the division in conceal_frame finite.
    const double crossfade = std::max(1.0, c.crossfade_ms * c.input_rate / 1000);
    const std::int64_t stretch_limit = std::int64_t(c.max_stretch_ms * c.output_rate / 1000);
    const double written = double(b->write_pos);

    for (std::int64_t i = 0; i < frames; ++i) {
        const double pos = b->read_pos;
        const double fl = std::floor(pos);
        // If nothing can be played, the last frame is held while the gain falls, which avoids a
        // click.
        float frame[2] = {b->last_output[0], b->last_output[1]};
        double fade_target = 0;
        if (b->started) {
            // Both ends of the filter must lie on pushed frames: the last tap below write_pos and
            // the first at 0 or later.
            if (fl + b->half_taps < written && fl - b->half_taps >= -1) {
                b->stretch_active = 0;
                // Only a real frame renews the concealment allowance, so one long gap cannot
                // exceed max_stretch_ms unless that is 0 or less, meaning no limit.
                b->episode_frames = 0;
                filter_at(b, pos, frame);
                b->read_pos = pos + b->step;
                fade_target = 1;
            } else if (c.stretch && (c.max_stretch_ms <= 0 || b->episode_frames < std::uint64_t(stretch_limit)) &&
                       b->write_pos > std::uint64_t(2 * b->half_taps + 4)) {
                conceal_frame(b, crossfade, frame);
                fade_target = 1;
            } else if (written <= fl + b->half_taps) {
                // Counts output frames that concealment did not cover, not separate gaps.
                ++b->underruns;
            }
            if (fade_target > 0) {
                b->last_output[0] = frame[0];
                b->last_output[1] = frame[1];
            }
        }
        b->gain = b->gain < fade_target ? std::min(fade_target, b->gain + ramp) : std::max(fade_target, b->gain - ramp);
        for (std::int32_t ch = 0; ch < channels; ++ch) out[i * channels + ch] = to_sample(double(frame[ch]) * b->gain);
    }
    b->frames_pulled += std::uint64_t(frames);
}

double AudioBridge::fill_ms(const AudioBridge* b) {
    if (!b || !(b->config.input_rate > 0)) return 0;
    // Clamped because read_pos starts ahead of write_pos.
    return 1000.0 * std::max(0.0, double(b->write_pos) - b->read_pos) / b->config.input_rate;
}

void AudioBridge::stats(const AudioBridge* b, AudioBridgeStats* out) {
    if (!b || !out) return;
    out->frames_pushed = b->frames_pushed;
    out->frames_pulled = b->frames_pulled;
    out->underruns = b->underruns;
    out->overflow_drops = b->overflow_drops;
    out->stretched_frames = b->stretched_frames;
    out->stretch_events = b->stretch_events;
    // The fill measured at the start of the latest pull, not the present one.
    out->fill_ms = b->stat_fill_ms;
    out->correction = b->stat_correction;
}

}  // namespace corvantel
