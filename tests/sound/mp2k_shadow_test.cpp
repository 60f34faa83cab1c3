// The sound unit's side of the shadow: arming, the player's switch, the
// per-sample path with its verifier (live and DEGRADED), the low-pass and
// the statistics line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gba/apu/apu.h"
#include "gba/apu/mp2k_shadow.h"
#include "gba/options/console_options.h"
#include "mp2k_fixture.h"

namespace {

using mp2k_test::ChannelSetup;
using mp2k_test::DriverMemory;

// Matched in full, line feed included, so a change to the wording in the shadow breaks the arming
// and switch tests together.
const char* const kArmed =
    "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n";

// Fills in the address alone and leaves the rest of each match at its defaults. An empty list
// gives an empty vector, which stands for a ROM where no driver was found.
std::vector<gba::Mp2kDriverMatch> matches_of(std::initializer_list<std::uint32_t> addresses) {
    std::vector<gba::Mp2kDriverMatch> out;
    for (std::uint32_t a : addresses) {
        gba::Mp2kDriverMatch m;
        m.address = a;
        out.push_back(m);
    }
    return out;
}

// Options that give or leave out the player's shadow choice.
gba::ConsoleOptions shadow_choice(std::optional<bool> wanted) {
    gba::ConsoleOptions o;
    o.audio_shadow = wanted;
    return o;
}

// Hands over raw pointers into the memory of `mem`. The tests declare `mem` before the shadow, so
// it is destroyed after it and the buffers outlive their user; keep that order.
void arm(gba::Mp2kShadow& s, DriverMemory& mem, const std::vector<gba::Mp2kDriverMatch>& m, bool default_on) {
    s.arm(m, mem.rom.data(), mem.rom.size(), mem.ewram.data(), mem.ewram.size(), mem.iwram.data(), mem.iwram.size(),
          default_on);
}

// An empty `wanted` means the player made no choice, and then `default_on` decides. A given choice
// wins over the default in both directions, but without a driver match even an explicit "on"
// leaves the shadow unarmed.
struct ArmCase {
    std::optional<bool> wanted;
    bool default_on;
    bool with_match;
    bool armed;
};

TEST(Mp2kShadowTest, ArmingFollowsTheSwitchAndTheDefault) {
    const ArmCase cases[] = {
        {std::nullopt, true, true, true}, {std::nullopt, false, true, false}, {false, true, true, false},
        {true, false, true, true},        {true, true, false, false},         {std::nullopt, true, false, false},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wanted ? (*c.wanted ? "on" : "off") : "(unset)") << " default "
                                        << c.default_on);
        DriverMemory mem;
        auto s = std::make_unique<gba::Mp2kShadow>(shadow_choice(c.wanted));
        // The arming line goes to standard error, so the capture has to start before arm(). The
        // comparison with "" further down also proves that a refused arming prints nothing.
        testing::internal::CaptureStderr();
        arm(*s, mem, c.with_match ? matches_of({0x03000101}) : matches_of({}), c.default_on);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s->armed, c.armed ? 1 : 0);
        EXPECT_EQ(err, c.armed ? kArmed : "");
    }
}

TEST(Mp2kShadowTest, WatchListHoldsTheRoutineAddressesWithoutTheThumbBit) {
    DriverMemory mem;
    auto s = std::make_unique<gba::Mp2kShadow>();
    std::uint32_t out[4] = {};
    EXPECT_EQ(s->watch_pcs(out, 4), 0u);
    testing::internal::CaptureStderr();
    // The default is off here, yet the list is expected to be filled. Bit 0 is cleared for the
    // watch list, so 0x03000101 becomes 0x03000100, while the even 0x03000200 stays as it is.
    arm(*s, mem, matches_of({0x03000101, 0x03000200, 0x02000301}), false);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(s->watch_pcs(out, 4), 3u);
    EXPECT_EQ(out[0], 0x03000100u);
    EXPECT_EQ(out[1], 0x03000200u);
    EXPECT_EQ(out[2], 0x02000300u);
    // The result is the number of addresses written, not the number known: with room for two of
    // the three it is 2, and with no room it is 0.
    EXPECT_EQ(s->watch_pcs(out, 2), 2u);
    EXPECT_EQ(s->watch_pcs(out, 0), 0u);
}

TEST(Mp2kShadowTest, PlayerSwitchDisarmsAndRebuildsFromScratch) {
    DriverMemory mem;
    auto s = std::make_unique<gba::Mp2kShadow>();
    testing::internal::CaptureStderr();
    s->set_enabled(true);  // no entries: nothing happens
    arm(*s, mem, matches_of({0x03000101, 0x03000201}), true);
    s->set_enabled(true);  // already on
    // These values differ from those of a fresh mixer, so the checks after switching on again can
    // tell a rebuild from a mere change of `armed`.
    s->mixer.verifier.required = 8;
    s->mixer.verifier.reverts = 3;
    s->mixer.driver_ticks = 9;
    s->mixer.entry_count = 1;
    s->shadow_clock = 777;
    s->set_enabled(false);
    EXPECT_EQ(s->armed, 0);
    EXPECT_EQ(s->mixer.verifier.required, 8u);  // off keeps the state
    s->set_enabled(true);
    const std::string err = testing::internal::GetCapturedStderr();
    // Exactly three lines: armed, off, armed. The two earlier set_enabled(true) calls, one without
    // entries and one while already on, must therefore have printed nothing.
    EXPECT_EQ(err, std::string(kArmed) + "[audio] MP2K shadow mixer off by the player\n" + kArmed);
    EXPECT_EQ(s->armed, 1);
    EXPECT_EQ(s->mixer.verifier.required, 1u);
    EXPECT_EQ(s->mixer.verifier.reverts, 0u);
    EXPECT_EQ(s->mixer.driver_ticks, 0u);
    // The planted count of 1 is replaced by 2, the number of matches first given to arm(), so
    // switching on again needs no second search for the driver.
    EXPECT_EQ(s->mixer.entry_count, 2);
    EXPECT_EQ(s->shadow_clock, 0u);
}

TEST(Mp2kShadowTest, DriverEntriesCountOnlyAt65536Hz) {
    DriverMemory mem;
    auto s = std::make_unique<gba::Mp2kShadow>();
    testing::internal::CaptureStderr();
    arm(*s, mem, matches_of({0x03000101}), true);
    testing::internal::GetCapturedStderr();
    // The last argument is the number of CPU cycles per output sample. At 2^24 cycles a second,
    // 512 gives 32,768 Hz and is ignored, while 256 gives 65,536 Hz and counts.
    s->on_driver_entry(0x03000100, true, 512);
    EXPECT_EQ(s->mixer.driver_ticks, 0u);
    s->on_driver_entry(0x03000100, true, 256);
    EXPECT_EQ(s->mixer.driver_ticks, 1u);
    // The stored entry keeps its Thumb bit although the call passes the address without it, so the
    // two have to be compared with bit 0 masked off.
    EXPECT_EQ(s->mixer.entries[0], 0x03000101u);
    // Clearing the flag by hand shows that on_driver_entry checks `armed` itself, even at the
    // right rate: the tick count stays at 1.
    s->armed = 0;
    s->on_driver_entry(0x03000100, true, 256);
    EXPECT_EQ(s->mixer.driver_ticks, 1u);
}

TEST(Mp2kShadowTest, LowpassPassesDcAndStopsNyquist) {
    gba::Mp2kLowpass lp;
    // Even the first output equals the input, because the history starts from the first sample
    // rather than from zero; otherwise the output would climb to the level.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(lp.filter(12345, 65536), 12345);
    // The bilinear low-pass has its zero at half the sample rate.
    std::int16_t y = 0;
    // A sign change on each sample is a tone at exactly half the rate. The filter still holds the
    // constant 12345 from above, so 400 samples give that time to die away before the last output
    // is checked.
    for (int i = 0; i < 400; ++i) y = lp.filter(i % 2 ? 10000 : -10000, 65536);
    EXPECT_LT(std::abs(y), 50);
    // A new rate restarts the history from the input.
    EXPECT_EQ(lp.filter(-20000, 131072), -20000);
}

TEST(Mp2kShadowTest, LiveSampleAddsShadowWithFifoRouting) {
    struct Case {
        // The first three flags belong to FIFO A and the last three to FIFO B: two side switches,
        // then the volume flag that picks the factor 4 instead of 2. For {1, 1, 1, 0, 0, 0}, a is
        // 0.25*512*4 = 512, both sides make 1024, and 1024*0.5*48 = 24576.
        gba::Mp2kRouting r;
        std::int16_t want;
    };
    // Shadow right 0.25 on FIFO A's routing, left 0.125 on FIFO B's; the
    // tone mix is silent. a = 0.25*512*(2|4), b = 0.125*512*(2|4); the
    // side sum is scaled by 0.5 * 48.
    const Case cases[] = {
        {{0, 1, 0, 0, 0, 0}, 6144},   // a = 256
        {{1, 1, 1, 0, 0, 0}, 24576},  // a = 512 on both sides
        {{0, 0, 0, 1, 0, 0}, 3072},   // b = 128
        {{1, 1, 0, 1, 1, 0}, 18432},  // 2*256 + 2*128
        {{0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // A new shadow for each row keeps state from one routing out of the next result.
        gba::Mp2kShadow s;
        gba::Mp2kShadowSample sh{true, 0.125f, 0.25f};
        EXPECT_EQ(s.finish_live_sample(0, sh, c.r, 256), c.want);
    }
    gba::Mp2kShadow s;
    // Full scale on all routes gives 4*2048*24 = 196608, far beyond 16 bits, so the result must
    // saturate instead of wrapping. The limits are symmetric: the negative end is -32767, not
    // -32768.
    EXPECT_EQ(s.finish_live_sample(0, gba::Mp2kShadowSample{true, 1.0f, 1.0f}, {1, 1, 1, 1, 1, 1}, 256), 32767);
    EXPECT_EQ(s.finish_live_sample(0, gba::Mp2kShadowSample{true, -1.0f, -1.0f}, {1, 1, 1, 1, 1, 1}, 256), -32767);
}

// Drives the whole sample path: the game's FIFO carries what the shadow
// mixes at the driver rate (one sample late), then something else.
class Mp2kLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A tone whose level steps every 4096 samples, so that the
        // verifier has an envelope to correlate.
        std::vector<std::int8_t> wave(8192);
        for (std::size_t i = 0; i < wave.size(); ++i) {
            // The sign alternates on each sample, so the tone has almost no mean, while its level
            // doubles halfway through the wave.
            const std::int8_t level = i < 4096 ? 8 : 16;
            wave[i] = static_cast<std::int8_t>((i % 2) ? level : -level);
        }
        mem.wave(0x08000100, wave, true);
        mem.channel(0, ChannelSetup{.wave = 0x08000100});
        testing::internal::CaptureStderr();
        arm(*shadow, mem, matches_of({0x03000101}), true);
        testing::internal::GetCapturedStderr();
        // This has to follow the arming, since an unarmed shadow ignores driver entries. It is the
        // one tick that the statistics line reports later.
        shadow->on_driver_entry(0x03000100, true, 256);
    }

    // Runs `n` samples; `echo` feeds the shadow's own driver-rate mix back
    // as the FIFO samples, else both FIFOs carry `fixed`.
    void run(int n, bool echo, std::int8_t fixed = 0) {
        for (int i = 0; i < n; ++i) {
            std::int8_t a = fixed, b = fixed;
            if (echo) {
                const auto& ring = shadow->mixer.reverb;
                // The slot before reverb_pos holds the newest mix. Adding the ring size before
                // subtracting 1 keeps the index in range when the position is 0.
                const gba::Mp2kStereo last = ring[(shadow->mixer.reverb_pos + ring.size() - 1) % ring.size()];
                // Multiplying by 128 turns the float mix back into signed 8-bit FIFO samples.
                // Right goes to FIFO A and left to FIFO B, the same pairing as in the routing
                // test.
                a = static_cast<std::int8_t>(std::lround(last.right * 128));
                b = static_cast<std::int8_t>(std::lround(last.left * 128));
            }
            const gba::Mp2kShadowSample sh = shadow->begin_sample(a, b);
            live_seen += sh.live;
        }
    }

    DriverMemory mem;
    std::unique_ptr<gba::Mp2kShadow> shadow = std::make_unique<gba::Mp2kShadow>();
    std::uint64_t live_seen = 0;
};

TEST_F(Mp2kLiveTest, AgreementGoesLiveAndThreeBadVerdictsDegrade) {
    run(65535, true);
    EXPECT_EQ(live_seen, 0u);
    run(1, true);
    EXPECT_EQ(live_seen, 1u) << shadow->mixer.verifier.last_correlation << " "
                             << shadow->mixer.verifier.last_ratio;  // the sample that completed the good verdict
    testing::internal::CaptureStderr();
    // Each full window of 65536 samples adds one strike. Stopping one sample short of the third
    // verdict shows that two strikes neither print a message nor end the live state.
    run(3 * 65536 - 1, false, 127);  // the hardware is far louder now
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shadow->mixer.verifier.strikes, 2u);
    testing::internal::CaptureStderr();
    run(1, false, 127);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The measured correlation and ratio that follow are
    // left open.
    EXPECT_EQ(err.rfind("[audio] MP2K shadow DEGRADED: shadow/canon correlation ", 0), 0u) << err;
    EXPECT_NE(err.find("(driver variant or unsupported feature)\n"), std::string::npos);
    EXPECT_EQ(shadow->mixer.verifier.live, 0);
    EXPECT_EQ(shadow->mixer.verifier.required, 2u);
    EXPECT_EQ(shadow->mixer.verifier.reverts, 1u);
    // Live runs from sample 65536, which closed the good verdict, to the one before sample
    // 4*65536, which closed the third bad one. That makes 3*65536 of 4*65536 samples, hence the
    // 75.0% of 4.0 s below.
    EXPECT_EQ(shadow->live_samples, 3u * 65536u);
    EXPECT_EQ(shadow->armed_samples, 4u * 65536u);
    EXPECT_EQ(shadow->shadow_clock, 4u * 65536u);

    testing::internal::CaptureStderr();
    shadow->log_stats("exit", 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] MP2K shadow (exit): live 75.0% of 4.0 s, driver ticks 1 (stale 0), reverts 1, "
              "unsupported waves 0\n");
}

TEST_F(Mp2kLiveTest, TwoWeakVerdictsFlipTheStartOffsetMode) {
    // The game plays something of the same level but unrelated in time.
    for (std::uint32_t t = 0; t < 2u * 65536u; ++t) {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned values. It
        // scrambles the block number, so one level lasts 2048 samples and the sequence is the same
        // in every run.
        std::uint32_t x = (t / 2048) * 2654435761u;
        x ^= x >> 13;
        const std::int8_t level = (x % 2) ? 16 : 8;
        const std::int8_t v = static_cast<std::int8_t>((t % 2) ? level : -level);
        shadow->begin_sample(v, v);
        if (t == 65535) {
            EXPECT_EQ(shadow->mixer.verifier.weak_correlation, 1) << shadow->mixer.verifier.last_correlation;
            // Despite its name, mode_flips counts weak verdicts on the way to a flip: it is 1
            // after the first window and back at 0 once the second has changed start_offset_mode.
            EXPECT_EQ(shadow->mixer.mode_flips, 1u);
        }
    }
    EXPECT_EQ(shadow->mixer.start_offset_mode, 1);
    EXPECT_EQ(shadow->mixer.mode_flips, 0u);
    EXPECT_EQ(shadow->mixer.verifier.live, 0);
}

TEST_F(Mp2kLiveTest, NoStatisticsBeforeAnyArmedSample) {
    testing::internal::CaptureStderr();
    // With armed_samples still 0 there is no total to take a percentage of, so no line is expected
    // at all.
    shadow->log_stats("start", 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The sound unit runs the shadow path only at 65,536 Hz.
TEST(Mp2kApuTest, ShadowRunsOnlyWhileTheUnitProduces65536Hz) {
    DriverMemory mem;
    auto apu = std::make_unique<gba::Apu>();
    testing::internal::CaptureStderr();
    apu->arm_mp2k_shadow(matches_of({0x03000101}), mem.rom.data(), mem.rom.size(), mem.ewram.data(), mem.ewram.size(),
                         mem.iwram.data(), mem.iwram.size(), true);
    testing::internal::GetCapturedStderr();
    // Time passes and the driver is entered at the wrong rate first. Neither may leave a trace,
    // and the tick count of 1 further down shows that the early entry was dropped, not kept for
    // later.
    apu->advance(8 * 1024);  // 32,768 Hz
    apu->on_mp2k_driver_entry(0x03000100, true);
    EXPECT_EQ(apu->mp2k.armed_samples, 0u);
    EXPECT_EQ(apu->mp2k.mixer.driver_ticks, 0u);
    apu->write_soundbias(0x4200);  // 65,536 Hz
    apu->on_mp2k_driver_entry(0x03000100, true);
    EXPECT_EQ(apu->mp2k.mixer.driver_ticks, 1u);
    // 8192 cycles at 256 cycles per sample make the 32 armed samples expected below.
    apu->advance(8 * 1024);
    EXPECT_EQ(apu->mp2k.armed_samples, 32u);
    std::uint32_t pcs[4] = {};
    EXPECT_EQ(apu->mp2k_shadow_watch_pcs(pcs, 4), 1u);
    EXPECT_EQ(pcs[0], 0x03000100u);
}

}  // namespace
