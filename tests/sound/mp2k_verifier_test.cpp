// The verifier's verdict windows: levels, correlation, calibration, strikes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gba/apu/mp2k_verifier.h"

namespace {

// At 65,536 Hz this is one second. The lag test below equates 20 points with 1280 samples, so a
// point covers 64 samples and a window holds 1024 points.
constexpr int kWindow = 65536;  // samples per verdict

// A slowly changing level (it steps every 4096 samples), like music.
float level_at(std::uint32_t t) { return 0.2f + 0.1f * static_cast<float>((t / 4096) % 3); }

// A level unrelated to level_at, with the same mean.
float other_level_at(std::uint32_t t) {
    // The block number is scrambled with wrapping unsigned arithmetic, so the curve is irregular
    // but identical in every run.
    std::uint32_t x = (t / 2048) * 2654435761u;
    x ^= x >> 13;
    return 0.2f + 0.1f * static_cast<float>(x % 3);
}

// Feeds one window; the shadow is `ratio` times the hardware. Returns the
// last step result (the verdict of the window).
int window(gba::Mp2kVerifier& v, std::uint32_t& t, float ratio, bool unrelated = false, float scale = 1.0f) {
    int r = 0;
    for (int i = 0; i < kWindow; ++i, ++t) {
        const float hw = level_at(t) * scale;
        const float sh = (unrelated ? other_level_at(t) * scale : hw) * ratio;
        // Hardware pair first, then the shadow pair. The two sides have opposite signs, so a
        // verifier that summed them would see silence.
        const float x[4] = {hw, -hw, sh, -sh};
        r = v.step(x);
        if (i + 1 < kWindow) {
            EXPECT_EQ(r, 0) << "verdict before the window closed at " << i;
        }
    }
    return r;
}

TEST(Mp2kVerifierTest, FirstVerdictNeedsAFullWindowAndGoesLive) {
    gba::Mp2kVerifier v;
    std::uint32_t t = 0;
    EXPECT_EQ(window(v, t, 1.0f), 1);
    EXPECT_EQ(v.live, 1);
    EXPECT_NEAR(v.last_correlation, 1.0f, 1e-3);
    EXPECT_NEAR(v.last_ratio, 1.0f, 1e-3);
    // A verdict empties the history, so the next window starts without points from this one.
    EXPECT_TRUE(v.history[0].empty());
}

TEST(Mp2kVerifierTest, QuietHardwareGivesNoVerdict) {
    gba::Mp2kVerifier v;
    std::uint32_t t = 0;
    // The mean level is about 0.3, so the scales 0.005 and 0.01 put the two windows on either side
    // of the quiet limit. The quiet window also leaves no points behind for the second.
    EXPECT_EQ(window(v, t, 1.0f, false, 0.005f), 0);  // level about 0.0015
    EXPECT_EQ(v.live, 0);
    EXPECT_TRUE(v.history[0].empty());
    EXPECT_EQ(window(v, t, 1.0f, false, 0.01f), 1);  // about 0.003
}

TEST(Mp2kVerifierTest, FlatHardwareCountsAsCorrelated) {
    gba::Mp2kVerifier v;
    // Envelopes already at the level, so the window is flat.
    for (int k = 0; k < 4; ++k) v.envelope[k] = 0.5f;
    int r = 0;
    for (int i = 0; i < kWindow; ++i) {
        const float x[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        r = v.step(x);
    }
    EXPECT_EQ(r, 1);
    EXPECT_FLOAT_EQ(v.last_correlation, 1.0f);
}

TEST(Mp2kVerifierTest, ThreeStrikesRevertWithMessage) {
    gba::Mp2kVerifier v;
    std::uint32_t t = 0;
    ASSERT_EQ(window(v, t, 1.0f), 1);
    ASSERT_EQ(v.live, 1);
    // The shape still matches, with correlation 1.00 in the message; the level ratio of 8 alone
    // makes the verdict bad.
    EXPECT_EQ(window(v, t, 8.0f), 2);
    EXPECT_EQ(v.strikes, 1u);
    EXPECT_EQ(window(v, t, 8.0f), 2);
    EXPECT_EQ(v.strikes, 2u);
    EXPECT_EQ(v.live, 1);
    EXPECT_EQ(window(v, t, 8.0f), 2);
    EXPECT_EQ(v.live, 0);
    // Reverting clears the strikes and doubles the number of good verdicts needed, here from 1 to
    // 2.
    EXPECT_EQ(v.strikes, 0u);
    EXPECT_EQ(v.reverts, 1u);
    EXPECT_EQ(v.required, 2u);
    EXPECT_EQ(v.message.rfind("shadow/canon correlation 1.00, level ratio 8.00 (driver variant", 0), 0u) << v.message;
    // Two good verdicts are needed now.
    EXPECT_EQ(window(v, t, 1.0f), 1);
    EXPECT_EQ(v.live, 0);
    EXPECT_EQ(window(v, t, 1.0f), 1);
    EXPECT_EQ(v.live, 1);
}

TEST(Mp2kVerifierTest, GoodVerdictBetweenStrikesTakesOneAway) {
    gba::Mp2kVerifier v;
    std::uint32_t t = 0;
    ASSERT_EQ(window(v, t, 1.0f), 1);
    window(v, t, 8.0f);
    window(v, t, 8.0f);
    // The strikes go 2, then 1 here, then 2 and 3, so the fourth bad window is the one that
    // reverts.
    EXPECT_EQ(window(v, t, 1.0f), 1);
    EXPECT_EQ(v.strikes, 1u);
    window(v, t, 8.0f);
    EXPECT_EQ(v.live, 1);
    EXPECT_EQ(v.strikes, 2u);
    window(v, t, 8.0f);
    EXPECT_EQ(v.live, 0);
}

TEST(Mp2kVerifierTest, RequiredVerdictsDoubleUpToSixteen) {
    gba::Mp2kVerifier v;
    // The requirement runs 2, 4, 8, 16, 16, 16, while the count of reverts goes on to 6.
    for (int i = 0; i < 6; ++i) {
        v.live = 1;
        v.revert("x");
    }
    EXPECT_EQ(v.required, 16u);
    EXPECT_EQ(v.reverts, 6u);
}

TEST(Mp2kVerifierTest, ConsistentLevelRatioCalibratesTheGain) {
    gba::Mp2kVerifier v;
    std::uint32_t t = 0;
    // A steady wrong level before going live gives 0, not a bad verdict. The third such window
    // sets the gain to 1/2, and going live still needs a good verdict afterwards.
    EXPECT_EQ(window(v, t, 2.0f), 0);
    EXPECT_EQ(window(v, t, 2.0f), 0);
    EXPECT_EQ(v.calibrated, 0);
    EXPECT_EQ(window(v, t, 2.0f), 0);
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 0.5f, 1e-3);
    EXPECT_EQ(v.live, 0);
}

TEST(Mp2kVerifierTest, UnrelatedShadowIsBadWithTheWeakMark) {
    gba::Mp2kVerifier v;
    std::uint32_t t = 0;
    EXPECT_EQ(window(v, t, 1.0f, true), 2);
    EXPECT_LT(v.last_correlation, 0.5f);
    EXPECT_NEAR(v.last_ratio, 1.0f, 0.1f);
    // The levels agree, so the mark tells a mismatch in time from one in loudness. The mixer uses
    // it to try the other start offset mode.
    EXPECT_EQ(v.weak_correlation, 1);
    EXPECT_EQ(v.good, 0u);
}

TEST(Mp2kVerifierTest, ShadowLeadingByAFewPointsStillCorrelates) {
    // The hardware lags the shadow by 20 points (1280 samples).
    gba::Mp2kVerifier v;
    int r = 0;
    for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(kWindow); ++t) {
        const float hw = level_at(t + 100000);
        // Without shifting the curves against each other, 1280 of every 4096 samples would compare
        // different steps, and the correlation would fall well below 0.9.
        const float sh = level_at(t + 100000 + 1280);
        const float x[4] = {hw, hw, sh, sh};
        r = v.step(x);
    }
    EXPECT_EQ(r, 1);
    EXPECT_GT(v.last_correlation, 0.9f);
}

}  // namespace
