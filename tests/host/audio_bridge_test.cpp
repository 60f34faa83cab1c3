// The audio bridge on its own: configuration checks, the resampler's gain
// and delay, the start threshold, overflow, the rate correction and the gap
// concealment with its fade.
#include "host/audio/audio_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

using corvantel::AudioBridge;
using corvantel::AudioBridgeConfig;
using corvantel::AudioBridgeStats;

constexpr double kPi = std::numbers::pi;

// The defaults must go in first: the call fills the whole config, so an override set before it
// would be lost. Callers adjust further fields, such as correction_gain or stretch, on the
// returned copy before passing it to init.
AudioBridgeConfig mono(double in_rate, double out_rate) {
    AudioBridgeConfig c;
    corvantel::audio_bridge_default_config(&c);
    c.channels = 1;
    c.input_rate = in_rate;
    c.output_rate = out_rate;
    return c;
}

// The offset shifts the phase by whole frames, so a tone can be cut into pieces that join without
// a step: 4800 frames at offset 0, then more at offset 4800. The amplitude has to stay within
// 32767, since the cast to 16 bits does not clamp.
std::vector<std::int16_t> sine(double frequency, double rate, std::size_t frames, double amplitude,
                               std::size_t offset = 0) {
    std::vector<std::int16_t> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * kPi * frequency * double(i + offset) / rate)));
    return s;
}

// The buffer starts as 0x5555 (21845), not zero, so a test that finds silence knows the bridge
// wrote those zeros. Its size is frames times channels, while pull itself is told frames.
std::vector<std::int16_t> pull(AudioBridge& b, std::size_t frames) {
    std::vector<std::int16_t> out(frames * std::size_t(b.config.channels), 0x5555);
    AudioBridge::pull(&b, out.data(), std::int64_t(frames));
    return out;
}

// Frequency from the rising zero crossings, interpolated between samples.
double crossing_frequency(const std::vector<std::int16_t>& s, std::size_t from, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // Linear interpolation between the two samples: from -100 to 300 the crossing lies
            // 0.25 of a frame after the first. The divisor is at least 1, because the left sample
            // is negative and the right one is not.
            const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            // The first crossing only opens the measurement, so crossings counts whole periods
            // between first and last.
            if (first < 0) first = t;
            else ++crossings;
            last = t;
        }
    }
    // Crossings at 100, 200 and 300 at 48000 Hz give 2 * 48000 / 200 = 480 Hz. With fewer than two
    // crossings there is no period to measure and the result is 0.
    return crossings > 0 ? crossings * rate / (last - first) : 0;
}

// Compares neighbours with both samples inside [from, to); to must not exceed the size. The step
// into sample from is left out, and a range of fewer than two samples gives 0. Widening to int
// keeps a swing such as -32768 to 32767 from overflowing.
int largest_step(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int step = 0;
    for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(int(s[i]) - int(s[i - 1])));
    return step;
}

TEST(AudioBridgeTest, InitRefusesBadConfigurationsWithTheirCodes) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one breaks
        // a default configuration that is otherwise valid, so the code returned belongs to that
        // change.
        void (*change)(AudioBridgeConfig&);
        int code;
    };
    const Case cases[] = {
        {"valid", [](AudioBridgeConfig&) {}, 0},
        {"taps 33", [](AudioBridgeConfig& c) { c.taps = 33; }, 3},
        {"taps 2", [](AudioBridgeConfig& c) { c.taps = 2; }, 3},
        {"phases 15", [](AudioBridgeConfig& c) { c.phases = 15; }, 4},
        {"channels 3", [](AudioBridgeConfig& c) { c.channels = 3; }, 2},
        {"channels 0", [](AudioBridgeConfig& c) { c.channels = 0; }, 2},
        {"input rate 0", [](AudioBridgeConfig& c) { c.input_rate = 0; }, 5},
        {"output rate -1", [](AudioBridgeConfig& c) { c.output_rate = -1; }, 5},
        {"channels checked before taps", [](AudioBridgeConfig& c) { c.channels = 5, c.taps = 3; }, 2},
        {"unallocatable ring", [](AudioBridgeConfig& c) { c.max_fill_ms = 1e18; }, 7},
    };
    for (const Case& k : cases) {
        AudioBridgeConfig c;
        corvantel::audio_bridge_default_config(&c);
        k.change(c);
        // A new bridge for each case, so a ring left by an earlier success cannot satisfy or spoil
        // the check that a ring exists exactly when init returned 0.
        AudioBridge b;
        EXPECT_EQ(AudioBridge::init(&b, &c), k.code) << k.what;
        EXPECT_EQ(b.ring != nullptr, k.code == 0) << k.what;
    }
    // This config is not given its defaults: each call below also passes a null pointer, and that
    // alone must decide the result.
    AudioBridgeConfig c;
    AudioBridge b;
    EXPECT_EQ(AudioBridge::init(nullptr, &c), 1);
    EXPECT_EQ(AudioBridge::init(&b, nullptr), 1);
}

TEST(AudioBridgeTest, RingIsSizedFromTheFillLimits) {
    AudioBridgeConfig defaults;
    corvantel::audio_bridge_default_config(&defaults);
    AudioBridge a, b;
    const AudioBridgeConfig host = corvantel::audio_bridge_host_config(48000);
    ASSERT_EQ(AudioBridge::init(&a, &defaults), 0);
    ASSERT_EQ(AudioBridge::init(&b, &host), 0);
    EXPECT_EQ(a.ring_frames, 7234);
    EXPECT_EQ(b.ring_frames, 19039);
    EXPECT_DOUBLE_EQ(b.start_threshold_ms, 250);
}

// The coefficients form one row of taps values per phase, row p starting at p * taps. A row that
// summed to something else would make a constant input ripple as the read position moves through
// the phases. The rate pairs cover equal rates, upsampling, and downsampling up to about 5.9 input
// frames per output frame.
TEST(AudioBridgeTest, EveryCoefficientRowHasUnitGain) {
    const double rates[][2] = {{48000, 48000}, {65536, 48000}, {32768, 48000}, {262144, 44100}};
    for (const auto& r : rates) {
        AudioBridgeConfig c = mono(r[0], r[1]);
        AudioBridge b;
        ASSERT_EQ(AudioBridge::init(&b, &c), 0);
        for (int p = 0; p < c.phases; ++p) {
            double sum = 0;
            for (int k = 0; k < c.taps; ++k) sum += b.coefficients[std::size_t(p * c.taps + k)];
            EXPECT_NEAR(sum, 1.0, 1e-5) << r[0] << "->" << r[1] << " phase " << p;
        }
    }
}

TEST(AudioBridgeTest, NothingPlaysBeforeTheStartThreshold) {
    // 250 ms at 65536 Hz past the first output position (half the taps in).
    AudioBridgeConfig c = corvantel::audio_bridge_host_config(65536);
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    // One frame short: the read position starts at 15, so 16398 frames leave a fill of 16383 where
    // 250 ms needs 16384. The single frame pushed later reaches the threshold exactly.
    const std::vector<std::int16_t> loud(16384 + 15 - 1, 20000);
    AudioBridge::push(&b, loud.data(), std::int64_t(loud.size()));
    for (std::int16_t v : pull(b, 256)) ASSERT_EQ(v, 0);
    const std::int16_t one = 20000;
    AudioBridge::push(&b, &one, 1);
    const std::vector<std::int16_t> out = pull(b, 256);
    // The last sample is checked because the output fades in from silence, so the first ones may
    // still be 0.
    EXPECT_GT(out.back(), 0);
    EXPECT_EQ(b.started, 1);
}

TEST(AudioBridgeTest, ConstantInputKeepsItsLevelAfterTheFadeIn) {
    for (int channels : {1, 2}) {
        AudioBridgeConfig c = mono(65536, 48000);
        c.channels = channels;
        AudioBridge b;
        ASSERT_EQ(AudioBridge::init(&b, &c), 0);
        std::vector<std::int16_t> in(std::size_t(6000 * channels));
        // Stereo samples are interleaved, even indexes left and odd ones right. Unequal levels of
        // opposite sign make swapped or mixed channels show up.
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::int16_t(i % 2 && channels == 2 ? -12000 : 16384);
        // The count is in frames for both channel layouts, not samples. Pulling 1000 frames uses
        // about 1000 * 65536 / 48000 = 1365 of them, so the input cannot run out during the test.
        AudioBridge::push(&b, in.data(), 6000);
        const std::vector<std::int16_t> out = pull(b, 1000);
        // 3 ms of fade at 48 kHz.
        EXPECT_LT(std::abs(out[0]), 200) << channels;
        for (std::size_t i = 144; i < 1000; ++i) {
            ASSERT_NEAR(out[i * channels], 16384, 1) << "frame " << i << " channels " << channels;
            if (channels == 2) {
                ASSERT_NEAR(out[i * 2 + 1], -12000, 1) << "frame " << i;
            }
        }
    }
}

TEST(AudioBridgeTest, EqualRatesDelayByHalfTheTaps) {
    // Output frame i is the input around frame half_taps - 1 + i.
    AudioBridgeConfig c = mono(48000, 48000);
    // With correction on, a fill of about 125 ms against the 50 ms target would speed up reading,
    // and output i would drift away from input i + 15.
    c.correction_gain = 0;
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    const std::vector<std::int16_t> in = sine(300, 48000, 6000, 20000);
    AudioBridge::push(&b, in.data(), std::int64_t(in.size()));
    const std::vector<std::int16_t> out = pull(b, 2000);
    // Starting at 200 skips the 144-frame fade-in. The tone changes by up to 785 per frame (20000
    // * 2 * pi * 300 / 48000), so a delay wrong by one frame would exceed the tolerance of 40.
    for (std::size_t i = 200; i < 2000; ++i) ASSERT_NEAR(out[i], in[i + 15], 40) << "frame " << i;
}

TEST(AudioBridgeTest, ResamplingKeepsPitchAndLevel) {
    struct Case {
        double in_rate, out_rate, tone;
    };
    const Case cases[] = {{65536, 48000, 1000}, {32768, 48000, 440}, {131072, 44100, 2500}, {262144, 48000, 1500}};
    for (const Case& k : cases) {
        AudioBridgeConfig c = mono(k.in_rate, k.out_rate);
        // The correction can reach 0.005, which is five times the pitch tolerance of 0.001 used
        // below.
        c.correction_gain = 0;
        // Room for the full second of input pushed at once; a smaller limit could drop its oldest
        // frames.
        c.max_fill_ms = 1200;
        AudioBridge b;
        ASSERT_EQ(AudioBridge::init(&b, &c), 0);
        const std::vector<std::int16_t> in = sine(k.tone, k.in_rate, std::size_t(k.in_rate), 16000);
        AudioBridge::push(&b, in.data(), std::int64_t(in.size()));
        // Only 0.8 s of output is taken from 1 s of input, so no gap concealment enters the
        // measurement. At 65536 Hz that is 38400 output frames from about 52429 input frames.
        const std::vector<std::int16_t> out = pull(b, std::size_t(k.out_rate * 0.8));
        EXPECT_NEAR(crossing_frequency(out, 500, k.out_rate), k.tone, k.tone * 0.001) << k.in_rate;
        const auto peak = *std::max_element(out.begin() + 500, out.end());
        EXPECT_NEAR(peak, 16000, 16000 * 0.01) << k.in_rate;
    }
}

TEST(AudioBridgeTest, FullRingDropsTheOldestFrames) {
    AudioBridgeConfig c = mono(48000, 48000);
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    const std::int64_t extra = 100;
    // The fill counts from read position 15 and can hold ring_frames - 1 frames, so this push
    // exceeds it by exactly extra. The position must then move from 15 to 115.
    const std::int64_t pushed = b.ring_frames - 1 + 15 + extra;
    std::vector<std::int16_t> in(static_cast<std::size_t>(pushed));
    // The ramp stays within 16 bits and gives neighbouring frames different values, so a slot
    // shows which frame it holds.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::int16_t(i % 30000);
    AudioBridge::push(&b, in.data(), pushed);
    AudioBridgeStats s;
    AudioBridge::stats(&b, &s);
    EXPECT_EQ(s.overflow_drops, std::uint64_t(extra));
    EXPECT_EQ(s.frames_pushed, std::uint64_t(pushed));
    EXPECT_NEAR(AudioBridge::fill_ms(&b) * 48000 / 1000, double(b.ring_frames - 1), 1e-6);
    // The new frames overwrote the oldest slots; the frame at the read
    // position is still there.
    const auto r = std::size_t(b.ring_frames);
    // The last frame pushed has index r + 113 and wraps to slot 113. Slot 115 was not reached by
    // the wrap and still holds the frame at the read position.
    EXPECT_FLOAT_EQ(b.ring[113], in[r + 113] / 32768.0f);
    EXPECT_FLOAT_EQ(b.ring[115], in[115] / 32768.0f);
    EXPECT_DOUBLE_EQ(b.read_pos, 15.0 + double(extra));
    const std::vector<std::int16_t> more(50, 0);
    // Nothing was pulled in between, so the ring is still full and each of the 50 new frames costs
    // an old one.
    AudioBridge::push(&b, more.data(), 50);
    EXPECT_EQ(b.overflow_drops, std::uint64_t(extra + 50));
}

TEST(AudioBridgeTest, RateCorrectionIsBoundedAndSlewLimited) {
    AudioBridgeConfig c = mono(48000, 48000);
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    const std::vector<std::int16_t> in(7000, 1000);  // about 145 ms against a 50 ms target
    AudioBridge::push(&b, in.data(), std::int64_t(in.size()));
    double previous = b.correction;
    for (int i = 0; i < 400; ++i) {
        std::int16_t none = 0;
        // A pull of zero frames still updates the correction but consumes no input. The fill
        // therefore stays far above the target, and the correction has no reason to fall between
        // pulls.
        AudioBridge::pull(&b, &none, 0);
        // The limit is 0.00009 per pull, so reaching 0.005 takes at least 56 pulls; 400 leave
        // ample time to settle at the bound.
        ASSERT_LE(b.correction - previous, 0.0075 * 0.012 + 1e-12) << "pull " << i;
        ASSERT_GE(b.correction, previous) << "pull " << i;
        previous = b.correction;
    }
    EXPECT_DOUBLE_EQ(b.correction, 0.005);
    // Equal rates give a base step of 1, which the correction scales to 1.005: reading slightly
    // faster drains the excess.
    EXPECT_DOUBLE_EQ(b.step, 1.005);
    AudioBridgeStats s;
    AudioBridge::stats(&b, &s);
    EXPECT_DOUBLE_EQ(s.correction, 0.005);
}

TEST(AudioBridgeTest, FillInsideTheDeadbandLetsTheErrorDecay) {
    AudioBridgeConfig c = mono(48000, 48000);
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    // 50.5 ms of fill: inside the 1 ms deadband around the 50 ms target.
    const std::vector<std::int16_t> in(std::size_t(2424 + 15), 1000);
    AudioBridge::push(&b, in.data(), std::int64_t(in.size()));
    // Seeded by hand with the same 0.5 ms the fill is off by. Without the deadband the smoothed
    // value would stay at 0.5 and the first comparison would fail.
    b.smoothed_error = 0.5;
    std::int16_t none = 0;
    double previous = b.smoothed_error;
    for (int i = 0; i < 50; ++i) {
        AudioBridge::pull(&b, &none, 0);
        ASSERT_LT(b.smoothed_error, previous);
        ASSERT_GT(b.smoothed_error, 0);
        previous = b.smoothed_error;
    }
    // Each pull multiplies the error by 75/87, about 0.862, which leaves roughly 0.0003 after 50
    // pulls.
    EXPECT_NEAR(b.smoothed_error, 0.5 * std::pow(75.0 / 87.0, 50), 1e-12);
}

// A periodic tone that stops: the bridge loops its last period for at most
// max_stretch_ms, then holds and fades to silence; no step larger than the
// tone's own slope anywhere.
TEST(AudioBridgeTest, GapIsConcealedThenFadedWithoutAClick) {
    AudioBridgeConfig c = mono(48000, 48000);
    c.correction_gain = 0;
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    const double tone = 120;  // period of 400 frames, inside the 5..25 ms search
    const std::vector<std::int16_t> in = sine(tone, 48000, 4800, 12000);
    AudioBridge::push(&b, in.data(), std::int64_t(in.size()));
    const std::size_t played = 4800 - 32;  // the filter needs half the taps past the position
    const std::size_t concealed = 3840;    // 80 ms at 48 kHz
    // One pull spans the real tone, the whole concealment and the fade, so the joins between them
    // fall inside the buffer that is checked for steps.
    const std::vector<std::int16_t> out = pull(b, played + concealed + 400);

    AudioBridgeStats s;
    AudioBridge::stats(&b, &s);
    EXPECT_EQ(s.stretch_events, 1u);
    EXPECT_EQ(s.stretched_frames, concealed);
    EXPECT_GT(s.underruns, 0u);
    // Positions 15 to 4783 can all be filtered from 4800 frames, which makes played + 1 real
    // output frames. That one extra frame is also why silence is expected from 145, not 144,
    // frames after the concealment.
    EXPECT_EQ(b.read_pos, 15.0 + double(played) + 1);  // concealment leaves the read position alone

    // The tone's own largest step between samples, with room for the filter.
    const int slope = int(12000 * 2 * kPi * tone / 48000) + 40;
    EXPECT_LE(largest_step(out, 200, out.size()), slope);
    // The concealed stretch keeps the tone's pitch and level.
    const std::size_t gap = played + 20;
    const std::vector<std::int16_t> loop(out.begin() + std::ptrdiff_t(gap),
                                         out.begin() + std::ptrdiff_t(played + concealed));
    EXPECT_NEAR(crossing_frequency(loop, 0, 48000), tone, tone * 0.01);
    EXPECT_GT(*std::max_element(loop.begin(), loop.end()), 11000);
    // Within 3 ms after the concealment ends the output is silent, for good.
    for (std::size_t i = played + concealed + 145; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "frame " << i;

    // New data resumes at once where the tone stopped, without a restart wait.
    const std::vector<std::int16_t> next = sine(tone, 48000, 2400, 12000, 4800);
    AudioBridge::push(&b, next.data(), std::int64_t(next.size()));
    const std::vector<std::int16_t> resumed = pull(b, 400);
    int loudest = 0;
    // Skips the fade-in. The 250 frames left cover more than half of the 400-frame period, so they
    // must include a positive or negative peak.
    for (std::size_t i = 150; i < resumed.size(); ++i) loudest = std::max(loudest, std::abs(int(resumed[i])));
    EXPECT_GT(loudest, 11000);
    EXPECT_LE(largest_step(resumed, 0, resumed.size()), slope);
}

TEST(AudioBridgeTest, WithoutConcealmentAGapHoldsAndFades) {
    AudioBridgeConfig c = mono(48000, 48000);
    c.stretch = 0;
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    const std::vector<std::int16_t> in = sine(500, 48000, 4800, 15000);
    AudioBridge::push(&b, in.data(), std::int64_t(in.size()));
    const std::vector<std::int16_t> out = pull(b, 4800 - 32 + 400);
    const std::size_t end = 4800 - 32;
    // Held at the last value, fading linearly: no step beyond the ramp of a
    // full-scale 3 ms fade plus the tone's own slope.
    EXPECT_LE(largest_step(out, 200, out.size()), int(15000 * 2 * kPi * 500 / 48000) + 40);
    for (std::size_t i = end + 145; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "frame " << i;
    EXPECT_EQ(b.stretch_events, 0u);
    // The last real frame lies just past end, as in the concealed case, so one of the final 400
    // frames need not count as an underrun.
    EXPECT_GE(b.underruns, 400u - 1);
}

TEST(AudioBridgeTest, DestroyFreesAndAPullAfterItIsSilent) {
    AudioBridgeConfig c = mono(48000, 48000);
    AudioBridge b;
    ASSERT_EQ(AudioBridge::init(&b, &c), 0);
    AudioBridge::destroy(&b);
    AudioBridge::destroy(nullptr);
    EXPECT_EQ(b.ring, nullptr);
    EXPECT_EQ(b.coefficients, nullptr);
    // The helper sizes its buffer from config.channels, so destroy has to leave the configuration
    // in place; with 0 channels the loop would check nothing.
    for (std::int16_t v : pull(b, 64)) ASSERT_EQ(v, 0);
}

}  // namespace
