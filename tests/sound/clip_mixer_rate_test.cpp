// Mixing clip-rate (65,536 Hz) sound into blocks at each output rate, with
// the carry buffer holding what a block boundary splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gba/apu/clip_mixer.h"
#include "gba/apu/clip_mixer_state.h"

namespace {

// A stream counting up from `first` (wrapping at 0x4000), counting what it
// was asked for.
struct Counter {
    // Added to each value. A negative start lets a test see how halves are rounded below zero.
    std::int32_t first = 0;
    // Both the count of samples asked for and the read position, so setting it to 0 also rewinds
    // the stream.
    std::uint64_t requested = 0;

    std::int16_t value(std::uint64_t index) const {
        // The wrap keeps values within 16 bits however long the stream runs.
        return static_cast<std::int16_t>(first + static_cast<std::int32_t>(index % 0x4000));
    }
    static std::size_t pull(void* user, std::int16_t* out, std::size_t max) {
        auto* c = static_cast<Counter*>(user);
        for (std::size_t i = 0; i < max; ++i) out[i] = c->value(c->requested + i);
        c->requested += max;
        // The request is always met in full, so the mixer never sees the stream end.
        return max;
    }
};

// Feeds the mixer a counting stream, so each output value names the clip sample it came from and
// the request count shows how much was consumed. The mixer's state is global, so it is reset
// before and after each test.
class ClipMixerRateTest : public ::testing::Test {
protected:
    void SetUp() override {
        gba::clip_mixer_reset();
        // A stream can only be opened inside a callback section; enabling and starting it may
        // follow outside, in that order. Volume 100 passes the samples unscaled.
        gba::clip_mixer_enter_callback();
        const std::uint64_t id = gba::clip_mixer_open_stream(&Counter::pull, &counter);
        gba::clip_mixer_leave_callback();
        ASSERT_NE(id, 0u);
        ASSERT_EQ(gba::clip_mixer_set_stream_enabled(id, 1), 1);
        ASSERT_EQ(gba::clip_mixer_start_stream(id, 100), 1);
    }
    // The mixer holds a pointer to this fixture's counter, so the stream must be dropped before
    // the fixture is destroyed.
    void TearDown() override { gba::clip_mixer_reset(); }
    std::vector<std::int16_t> mix(std::size_t n, std::uint32_t rate) {
        std::vector<std::int16_t> out(n, 0);
        gba::clip_mixer_mix(out.data(), n, rate);
        return out;
    }
    using V = std::vector<std::int16_t>;
    Counter counter;
};

TEST_F(ClipMixerRateTest, At65536OneClipSamplePerOutputSample) {
    EXPECT_EQ(mix(5, 65536), (V{0, 1, 2, 3, 4}));
    EXPECT_EQ(mix(2, 65536), (V{5, 6}));
}

TEST_F(ClipMixerRateTest, At32768PairsAreAveragedTowardsZero) {
    counter.first = -11;
    // The exact first mean is -10.5; rounding down would give -11.
    EXPECT_EQ(mix(3, 32768), (V{-10, -8, -6}));  // (-11-10)/2, (-9-8)/2, (-7-6)/2
    EXPECT_EQ(counter.requested, 6u);
}

TEST_F(ClipMixerRateTest, At131072EachClipSampleIsHeldTwiceAcrossBlocks) {
    EXPECT_EQ(mix(5, 131072), (V{0, 0, 1, 1, 2}));
    // Five outputs need two and a half clip samples, so three are pulled and the third is still
    // owed one output. The next block starts with that 2 and pulls just one more.
    EXPECT_EQ(counter.requested, 3u);
    EXPECT_EQ(mix(3, 131072), (V{2, 3, 3}));
    EXPECT_EQ(counter.requested, 4u);
}

TEST_F(ClipMixerRateTest, At262144EachClipSampleIsHeldFourTimes) {
    EXPECT_EQ(mix(6, 262144), (V{0, 0, 0, 0, 1, 1}));
    // The sample 1 was output twice before the boundary and gets its other two outputs here.
    EXPECT_EQ(mix(3, 262144), (V{1, 1, 2}));
}

TEST_F(ClipMixerRateTest, BlockOf2048ConsumesWhatItsRateNeeds) {
    mix(2048, 32768);
    // Each block of 2048 ends on a whole hold, so nothing stays in the carry to disturb the next
    // count.
    EXPECT_EQ(counter.requested, 4096u);
    counter.requested = 0;
    mix(2048, 262144);
    EXPECT_EQ(counter.requested, 512u);
    counter.requested = 0;
    mix(2048, 131072);
    EXPECT_EQ(counter.requested, 1024u);
    counter.requested = 0;
    mix(2048, 65536);
    EXPECT_EQ(counter.requested, 2048u);
}

TEST_F(ClipMixerRateTest, RateChangeCancelsAPendingHold) {
    EXPECT_EQ(mix(3, 131072), (V{0, 0, 1}));
    // Clip sample 1 was still owed one output at the old rate; it is dropped and the block begins
    // with 2.
    EXPECT_EQ(mix(2, 65536), (V{2, 3}));
    EXPECT_EQ(mix(1, 262144), (V{4}));
    std::vector<std::int16_t> out(2, 0);
    gba::clip_mixer_mix_continue(out.data(), out.size());
    // The three outputs still owed to sample 4 are dropped as well, and each output takes one new
    // clip sample.
    EXPECT_EQ(out, (V{5, 6}));
}

TEST_F(ClipMixerRateTest, OtherRatesMixDirectly) {
    // No resampling takes place: each output takes one clip sample, as at 65536 Hz.
    EXPECT_EQ(mix(3, 48000), (V{0, 1, 2}));
    EXPECT_EQ(mix(2, 48000), (V{3, 4}));
}

TEST_F(ClipMixerRateTest, StopAllEmptiesTheCarry) {
    // The odd count leaves a half-used clip sample behind, so there is something to clear.
    mix(3, 131072);
    gba::clip_mixer_stop_all();
    const gba::detail::ClipCarry& c = gba::detail::clip_mixer_state().carry;
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.valid, 0u);
    EXPECT_EQ(c.held, 0);
}

// Ten emulated minutes at each rate in irregular block sizes: every output
// sample is the clip sample its time calls for, and the clip samples
// consumed equal the exact rate ratio.
struct RateCase {
    std::uint32_t rate;
    std::uint32_t per_clip_sample;  // outputs per clip sample (0: two clip samples per output)
};

TEST_F(ClipMixerRateTest, TenMinutesAtEachRateDoNotDrift) {
    const RateCase cases[] = {{32768, 0}, {65536, 1}, {131072, 2}, {262144, 4}};
    // The sizes add up to 8427, an odd number, so from round to round the boundaries fall at
    // different points of a hold or pair.
    const std::size_t blocks[] = {2048, 1, 777, 1500, 3, 1024, 1025, 2047, 2};
    for (const RateCase& rc : cases) {
        SCOPED_TRACE(rc.rate);
        gba::clip_mixer_stop_all();
        counter.requested = 0;
        // clip_mixer_stop_all also stopped the stream. Setting the flag restarts it without
        // opening a new one.
        gba::detail::clip_mixer_state().stream.playing = 1;
        const std::uint64_t total = 600ull * rc.rate;
        std::vector<std::int16_t> out(2048);
        std::uint64_t done = 0, bad = 0;
        for (std::size_t b = 0; done < total; ++b) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blocks[b % 9], total - done));
            // Mixing adds to the buffer, so the last block has to be cleared first.
            std::fill(out.begin(), out.begin() + n, 0);
            gba::clip_mixer_mix(out.data(), n, rc.rate);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t t = done + i;
                const std::int16_t want =
                    rc.per_clip_sample == 0
                        ? static_cast<std::int16_t>((counter.value(2 * t) + counter.value(2 * t + 1)) / 2)
                        : counter.value(t / rc.per_clip_sample);
                // Mismatches are counted and checked once, as the highest rate alone has over 157
                // million samples.
                bad += out[i] != want;
            }
            done += n;
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(counter.requested, 600ull * 65536);
    }
}

}  // namespace
