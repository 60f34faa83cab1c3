// Square, wave and noise channels rendered from register writes alone:
// pitch against the console's formulas, duty, envelope, length and sweep
// at their documented rates, and the levels they reach the mix with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apu_test_support.h"

namespace {

using soundtest::render;
using soundtest::values;
using Rec = gba::SampleLogRecord;

// Samples per second for each SOUNDBIAS rate code.
constexpr std::uint32_t kRate[4] = {32768, 65536, 131072, 262144};

// Plays single channels by writing sound registers, renders a known stretch of time and counts
// edges, levels or non-zero samples in the per-channel log. Tests that loop over cases build a
// fresh gba::Apu for each one, so no phase, envelope or length carries over; the others use the
// fixture's unit. The order is the same in both: routing first, then the output rate, then sweep,
// duty and envelope, and last the write whose top bit triggers the channel.
class ToneTest : public ::testing::Test {
protected:
    void SetUp() override { soundtest::enable_all_routing(apu); }

    // Channel 1 (or 2) at a frequency value with an envelope byte.
    void play_square(int channel, std::uint16_t f, std::uint8_t duty_length = 0x80, std::uint8_t envelope = 0xF0,
                     bool length_enable = false) {
        // The duty and length byte sits at the base address and the envelope byte right after it.
        // Channel 2 has no sweep register, so its addresses are not channel 1's plus a constant:
        // 0x68 and 0x6C against 0x62 and 0x64.
        const std::uint32_t base = channel == 1 ? 0x62 : 0x68;
        const std::uint32_t freq = channel == 1 ? 0x64 : 0x6C;
        apu.write_register8(base, duty_length);
        apu.write_register8(base + 1, envelope);
        apu.write_register8(freq, static_cast<std::uint8_t>(f));
        // Must be the last write: bit 7 triggers the channel with whatever duty, envelope and low
        // frequency byte are set by then. For f = 1024 the low byte is 0x00 and this one is 0x84,
        // or 0xC4 with the length enabled. f must stay below 2048, or its high bits would run into
        // the two flags.
        apu.write_register8(freq + 1, static_cast<std::uint8_t>(0x80 | (length_enable ? 0x40 : 0) | (f >> 8)));
    }

    gba::Apu apu;
};

TEST_F(ToneTest, SquarePitchFollowsItsFrequencyValue) {
    // 131072 / (2048 - f) Hz.
    struct Case {
        std::uint16_t f;
        std::size_t hz;
    } cases[] = {{0, 64}, {1024, 128}, {1536, 256}, {1792, 512}, {1920, 1024}, {2016, 4096}};
    for (int channel : {1, 2}) {
        for (const auto& c : cases) {
            gba::Apu a;
            soundtest::enable_all_routing(a);
            // The highest rate leaves 64 samples to a period even at 4096 Hz, so no half-wave can
            // fall between two samples.
            soundtest::set_rate_code(a, 3);
            const std::uint32_t base = channel == 1 ? 0x62 : 0x68;
            a.write_register8(base, 0x80);
            a.write_register8(base + 1, 0xF0);
            a.write_register16(channel == 1 ? 0x64 : 0x6C, static_cast<std::uint16_t>(0x8000 | c.f));
            // Exactly one second is rendered, so the number of rising edges is the frequency in
            // Hz. For f = 1792 that is 131072 / 256 = 512.
            const auto log = render(a, kRate[3]);
            const auto v = values(log, channel == 1 ? &Rec::ch1 : &Rec::ch2);
            const double edges = static_cast<double>(soundtest::rising_edges(v));
            // An edge is counted only after a negative sample has been seen, so the start phase
            // can cost one edge; hence the tolerance of 1.
            EXPECT_NEAR(edges, static_cast<double>(c.hz), 1.0) << "channel " << channel << " f=" << c.f;
        }
    }
}

TEST_F(ToneTest, SquarePitchIsTheSameAtEveryOutputRate) {
    // The sample count grows together with the rate, so each pass covers one second and must find
    // the same 512 edges. A channel timed in output samples instead of cycles would fail on three
    // of the four codes.
    for (unsigned code = 0; code < 4; ++code) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        soundtest::set_rate_code(a, code);
        a.write_register8(0x62, 0x80);
        a.write_register8(0x63, 0xF0);
        a.write_register16(0x64, 0x8000 | 1792);  // 512 Hz
        const auto log = render(a, kRate[code]);  // one second
        EXPECT_NEAR(static_cast<double>(soundtest::rising_edges(values(log, &Rec::ch1))), 512.0, 1.0) << code;
    }
}

TEST_F(ToneTest, DutySetsTheShareOfTheHighPart) {
    // 12.5, 25, 50 and 75 percent.
    const double share[4] = {0.125, 0.25, 0.5, 0.75};
    for (std::uint8_t duty = 0; duty < 4; ++duty) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        // Duty is in bits 6-7; the length bits below it stay 0 and have no effect, as the trigger
        // leaves the length disabled.
        a.write_register8(0x62, static_cast<std::uint8_t>(duty << 6));
        a.write_register8(0x63, 0xF0);
        a.write_register16(0x64, 0x8000 | 1024);  // 128 Hz: 256 samples a period at 32768 Hz
        const auto v = values(render(a, kRate[0]), &Rec::ch1);
        // One second holds 128 whole periods, so the start phase does not shift the share. At 12.5
        // percent 32 of the 256 samples in a period are positive; the tolerance of 0.002 allows
        // about 65 samples in the whole second.
        EXPECT_NEAR(static_cast<double>(soundtest::positives(v)) / v.size(), share[duty], 0.002) << int{duty};
    }
}

TEST_F(ToneTest, SquareLevelThroughTheMixer) {
    // Volume 15 on channel 1 alone: P = 15 * (L + R) / 14 / ratio, times 600.
    struct Case {
        std::uint8_t soundcnt_l_low, ratio;
        // The quotient loses its fraction before the factor 600. Ratio 1 halves 15 to 7.5, which
        // becomes 7 and gives 4200, not 4500; ratio 0 quarters it to 3 and gives 1800. With 0x33
        // it is 15 * 6 / 14 = 6.4, so 6 and 3600; with 0x70 only one side counts, again 7.5. Ratio
        // 3 mutes the mix.
        int level;
    } cases[] = {{0x77, 2, 9000}, {0x77, 1, 4200}, {0x77, 0, 1800}, {0x33, 2, 3600}, {0x70, 2, 4200}, {0x77, 3, 0}};
    for (const auto& c : cases) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        // Only the low byte, the two master volumes, is replaced; the routing byte at 0x81 stays
        // at 0xFF.
        a.write_register8(0x80, c.soundcnt_l_low);
        a.write_register8(0x82, c.ratio);
        a.write_register8(0x62, 0x80);
        a.write_register8(0x63, 0xF0);
        a.write_register16(0x64, 0x8000 | 1024);
        // 4096 samples are 16 periods at 128 Hz, so both the high and the low part are seen.
        const auto mixed = values(render(a, 4096), &Rec::mixed);
        int hi = -99999, lo = 99999;
        for (int x : mixed) hi = std::max(hi, x), lo = std::min(lo, x);
        EXPECT_EQ(hi, c.level) << std::hex << int{c.soundcnt_l_low} << " ratio " << int{c.ratio};
        // The low part must mirror the high one exactly, so the fraction is dropped towards zero
        // for negative values too.
        EXPECT_EQ(lo, -c.level) << std::hex << int{c.soundcnt_l_low} << " ratio " << int{c.ratio};
    }
}

TEST_F(ToneTest, ChannelRoutedToNeitherSideIsSilentInTheMix) {
    // 0xEE clears bits 0 and 4, channel 1's bit in each side's nibble.
    apu.write_register8(0x81, 0xEE);  // every channel but 1
    play_square(1, 1024);
    const auto log = render(apu, 2048);
    for (const auto& r : log) {
        ASSERT_EQ(r.mixed, 0);
    }
    // Shows that the channel was really sounding: its logged value is taken before routing, so the
    // zeros above come from the routing and not from a failed start.
    EXPECT_NE(soundtest::positives(values(log, &Rec::ch1)), 0u);
}

TEST_F(ToneTest, EnvelopeStepsAtItsDocumentedRate) {
    // Each volume level lasts step/64 s.
    struct Case {
        // The top four bits are the initial volume, bit 3 set means increasing, and the low three
        // bits are the step time. 0xF3 starts at 15 and falls every 3/64 s; 0x0A starts at 0 and
        // climbs every 2/64 s.
        std::uint8_t envelope;  // initial volume, direction, step time
        unsigned code;
        // A middle level begins and ends with an envelope step, so its length can be checked
        // exactly. The first and last levels are bounded by the trigger or by the end of the ramp.
        int level;  // a level in the middle of the ramp
        // Step time / 64 times the output rate: 0xF3 at 65536 Hz gives 3 * 65536 / 64 = 3072.
        std::size_t samples;
    } cases[] = {{0xF1, 0, 14, 512}, {0xF3, 1, 10, 3072}, {0xF7, 3, 8, 28672}, {0x0A, 0, 5, 1024}, {0x39, 2, 9, 2048}};
    for (const auto& c : cases) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        soundtest::set_rate_code(a, c.code);
        a.write_register8(0x62, 0x80);
        a.write_register8(0x63, c.envelope);
        a.write_register16(0x64, 0x8000 | 2016);
        // Two seconds cover the slowest ramp in full: 15 levels of 7/64 s take about 1.64 s.
        const auto v = values(render(a, kRate[c.code] * 2), &Rec::ch1);
        std::size_t at_level = 0;
        // The square swings between plus and minus its volume, so the absolute value counts both
        // halves of the wave as the same level.
        for (int x : v) at_level += std::abs(x) == c.level;
        EXPECT_EQ(at_level, c.samples) << std::hex << int{c.envelope};
    }
}

TEST_F(ToneTest, EnvelopeStopsAtItsEnds) {
    play_square(1, 2016, 0x80, 0x09);  // 0 increasing: climbs to 15 and stays
    play_square(2, 2016, 0x80, 0x11);  // 1 decreasing: reaches 0 and stays
    // The longer climb needs 15/64 s, so after one second both envelopes have long been at their
    // ends, and a volume that wrapped past 15 or 0 would show.
    const auto log = render(apu, kRate[0]);
    EXPECT_EQ(std::abs(log.back().ch1), 15);
    EXPECT_EQ(apu.square1.volume, 15);
    EXPECT_EQ(log.back().ch2, 0);
    EXPECT_EQ(apu.square2.enabled, 1);  // silent, not stopped
}

// The flag is read straight after the trigger write with nothing rendered in between, so the
// decision has to fall within the register write itself.
TEST_F(ToneTest, ZeroVolumeDecreasingTriggerDoesNotStart) {
    play_square(2, 1024, 0x80, 0x00);
    EXPECT_EQ(apu.square2.enabled, 0);
    play_square(2, 1024, 0x80, 0x08);  // 0 but increasing: starts
    EXPECT_EQ(apu.square2.enabled, 1);
}

TEST_F(ToneTest, LengthCounterStopsTheChannelAt256Hz) {
    // (64 - L) ticks of 1/256 s.
    struct Case {
        // The low six bits of the duty register, so 0 to 63. A larger value means a shorter sound.
        std::uint8_t length;
        unsigned code;
        // Ticks divided by 256, times the output rate: length 48 leaves 16 ticks, 16 / 256 * 32768
        // = 2048; length 63 leaves one tick, 262144 / 256 = 1024.
        std::size_t samples;
    } cases[] = {{0, 0, 8192}, {48, 0, 2048}, {63, 3, 1024}, {32, 1, 8192}};
    for (int channel : {1, 2}) {
        for (const auto& c : cases) {
            gba::Apu a;
            soundtest::enable_all_routing(a);
            soundtest::set_rate_code(a, c.code);
            const std::uint32_t base = channel == 1 ? 0x62 : 0x68;
            a.write_register8(base, static_cast<std::uint8_t>(0x80 | c.length));
            a.write_register8(base + 1, 0xF0);
            // 0xC000 sets the trigger bit and the length enable bit in one write.
            a.write_register16(channel == 1 ? 0x64 : 0x6C, 0xC000 | 2016);
            const auto v = values(render(a, kRate[c.code]), channel == 1 ? &Rec::ch1 : &Rec::ch2);
            std::size_t sounding = 0;
            // With envelope 0xF0 the volume stays at 15, so a sounding square is never 0 and each
            // zero sample belongs to the time after the stop.
            for (int x : v) sounding += x != 0;
            EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(c.samples), 1.0)
                << "channel " << channel << " length " << int{c.length};
            EXPECT_EQ(channel == 1 ? a.square1.enabled : a.square2.enabled, 0);
        }
    }
}

TEST_F(ToneTest, LengthOfZeroWithLengthEnableNeverExpires) {
    play_square(1, 2016, 0x80, 0xF0, true);
    // Has to follow the trigger, since a length byte of 0 stands for a full count of 64 there. One
    // second then holds 256 length ticks, and none of them may take the zero count for an expiry.
    apu.square1.length = 0;  // what a finished count leaves
    render(apu, kRate[0]);
    EXPECT_EQ(apu.square1.enabled, 1);
}

TEST_F(ToneTest, LengthIsIgnoredWithoutLengthEnable) {
    // With the length enabled this channel would stop after a single tick, so a full second is
    // ample proof that the count is ignored.
    play_square(1, 2016, 0xBF, 0xF0, false);  // length 1
    render(apu, kRate[0]);
    EXPECT_EQ(apu.square1.enabled, 1);
}

TEST_F(ToneTest, SweepUpStepsAt128HzAndOverflowStopsTheChannel) {
    // f 1024 (128 Hz), shift 1, step time 7: after 7/128 s f = 1536 (256 Hz),
    // after 14/128 s 1536 + 768 overflows.
    apu.write_register8(0x60, 0x71);
    play_square(1, 1024);
    // 32768 / 128 * 7 = 1792 samples between two sweep steps.
    const std::size_t period = kRate[0] / 128 * 7;
    // Three stretches are rendered: one at 128 Hz, one at 256 Hz and one that must be silent.
    const auto v = values(render(apu, 3 * period), &Rec::ch1);
    const std::vector<int> first(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(period));
    const std::vector<int> second(v.begin() + static_cast<std::ptrdiff_t>(period),
                                  v.begin() + static_cast<std::ptrdiff_t>(2 * period));
    // 128 Hz for 7/128 s gives 7 periods; the doubled pitch gives 14 in the same time.
    EXPECT_NEAR(static_cast<double>(soundtest::rising_edges(first)), 7.0, 1.0);
    EXPECT_NEAR(static_cast<double>(soundtest::rising_edges(second)), 14.0, 1.0);
    std::size_t sounding = 0;
    for (int x : v) sounding += x != 0;
    EXPECT_NEAR(static_cast<double>(sounding), static_cast<double>(2 * period), 1.0);
    EXPECT_EQ(apu.square1.enabled, 0);
    // The overflowing sum 2304 stops the channel but is not stored, so the last valid frequency
    // remains.
    EXPECT_EQ(apu.square1.frequency, 1536);
}

TEST_F(ToneTest, SweepDownLowersTheFrequencyEachStep) {
    // f 1600, shift 2, step time 1 (1/128 s): 1600, 1200, 900, 675, 507.
    apu.write_register8(0x60, 0x1A);
    play_square(1, 1600);
    // Each step subtracts the frequency shifted right by two, fraction dropped: 1600 - 400 = 1200,
    // 1200 - 300 = 900, 900 - 225 = 675, 675 - 168 = 507.
    const std::uint16_t expected[] = {1200, 900, 675, 507};
    for (std::uint16_t f : expected) {
        // 256 samples are exactly one sweep step, so each pass of the loop sees one change.
        render(apu, kRate[0] / 128);
        EXPECT_EQ(apu.square1.frequency, f);
    }
    EXPECT_EQ(apu.square1.enabled, 1);
}

TEST_F(ToneTest, SweepWithShiftZero) {
    struct Case {
        std::uint8_t sweep;
        std::uint16_t f;
        std::uint8_t enabled_after;
        // Shift 0 adds or subtracts the whole frequency. 1023 doubles to 2046 and still fits; 1024
        // gives 2048, which is over 2047, so the channel stops and keeps 1024. Downwards 1500 -
        // 1500 = 0 is a valid result and the channel plays on.
        std::uint16_t f_after;
    } cases[] = {{0x10, 1024, 0, 1024}, {0x10, 1023, 1, 2046}, {0x18, 1500, 1, 0}, {0x10, 2047, 0, 2047}};
    for (const auto& c : cases) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        a.write_register8(0x60, c.sweep);
        a.write_register8(0x62, 0x80);
        a.write_register8(0x63, 0xF0);
        a.write_register16(0x64, static_cast<std::uint16_t>(0x8000 | c.f));
        render(a, kRate[0] / 128);  // one sweep step
        EXPECT_EQ(a.square1.enabled, c.enabled_after) << c.f;
        EXPECT_EQ(a.square1.frequency, c.f_after) << c.f;
    }
}

// Wave RAM through the registers: a write lands in the bank not playing.
void load_wave(gba::Apu& a, const std::uint8_t (&bank0)[16], const std::uint8_t (&bank1)[16]) {
    // Bit 6 selects bank 1 for playing, so the sixteen writes that follow fill bank 0.
    a.write_register8(0x70, 0x40);
    for (std::uint32_t i = 0; i < 16; ++i) a.write_register8(0x90 + i, bank0[i]);
    // Selecting bank 0 sends the next writes to bank 1. The register is left at 0, with the DAC
    // off, so a caller has to write 0x70 again before its trigger.
    a.write_register8(0x70, 0x00);
    for (std::uint32_t i = 0; i < 16; ++i) a.write_register8(0x90 + i, bank1[i]);
}

// Sixteen digits of 15 followed by sixteen of 0: one rising edge in each 32-digit cycle.
constexpr std::uint8_t kHighHalf[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
// Paired with kAllLow in the other bank, it gives one rising edge in 64 digits, so the edge count
// tells whether both banks are played.
constexpr std::uint8_t kAllHigh[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Digit 0 is the lowest level, -15, and not silence.
constexpr std::uint8_t kAllLow[16] = {};

TEST_F(ToneTest, WavePitchIsItsDigitRateOver32Or64) {
    // 2097152 / (2048 - f) digits a second; one cycle is 32 digits, or 64
    // with both banks.
    struct Case {
        bool both_banks;
        std::uint16_t f;
        // For f = 1536 there are 2097152 / 512 = 4096 digits a second: 128 Hz over 32 digits, 64
        // Hz over 64. The fastest case, f = 2040, has 262144 digits a second, just one per output
        // sample at rate code 3.
        double hz;
    } cases[] = {{false, 1024, 64}, {false, 1536, 128}, {false, 1920, 512}, {false, 2016, 2048},
                 {true, 1536, 64},  {true, 1920, 256},  {true, 2040, 4096}};
    for (const auto& c : cases) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        soundtest::set_rate_code(a, 3);
        if (c.both_banks) {
            load_wave(a, kAllHigh, kAllLow);
        } else {
            load_wave(a, kHighHalf, kAllLow);
        }
        // Bit 7 turns the DAC on and bit 5 joins the two banks into one 64-digit wave.
        a.write_register8(0x70, c.both_banks ? 0xA0 : 0x80);
        a.write_register8(0x73, 0x20);  // full volume
        a.write_register16(0x74, static_cast<std::uint16_t>(0x8000 | c.f));
        const auto v = values(render(a, kRate[3]), &Rec::ch3);
        EXPECT_NEAR(static_cast<double>(soundtest::rising_edges(v)), c.hz, 1.0) << c.f << " 64=" << c.both_banks;
    }
}

TEST_F(ToneTest, WavePlaysTheSelectedBank) {
    load_wave(apu, kAllLow, kAllHigh);
    apu.write_register8(0x73, 0x20);
    apu.write_register8(0x70, 0x80);  // bank 0: every digit 0
    apu.write_register16(0x74, 0x8000 | 2000);
    auto v = values(render(apu, 512), &Rec::ch3);
    for (int x : v) ASSERT_EQ(x, -15);
    // Written without a new trigger, so the bank change must reach a channel that is already
    // playing. Only the last sample is checked, which leaves open at which sample the change is
    // first heard.
    apu.write_register8(0x70, 0xC0);  // bank 1: every digit 15
    v = values(render(apu, 512), &Rec::ch3);
    EXPECT_EQ(v.back(), 15);
}

TEST_F(ToneTest, WaveDigitsPlayInOrderHighNibbleFirst) {
    // Digits 0, 1, ... 15, 15, 14, ... 0 as signed values 2d - 15.
    const std::uint8_t ramp[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    load_wave(apu, ramp, kAllLow);
    apu.write_register8(0x70, 0x80);
    apu.write_register8(0x73, 0x20);
    // 2097152 / 128 = 16384 digits a second, half the 32768 Hz output rate.
    apu.write_register16(0x74, 0x8000 | 1920);  // 1024 cycles a digit: two samples each
    const auto v = values(render(apu, 64), &Rec::ch3);
    const int expected[32] = {-15, -13, -11, -9, -7, -5, -3, -1, 1,  3,  5,  7,  9,  11,  13,  15,
                              15,  13,  11,  9,  7,  5,  3,  1,  -1, -3, -5, -7, -9, -11, -13, -15};
    // The first digit is played from the trigger on; each then lasts two samples.
    for (int d = 0; d < 31; ++d) {
        // The second digit is already heard at sample 1, so digit d + 1 is read at the odd index
        // 2d + 1. The loop ends at d = 30, which reads the last digit, 31, at sample 61 of the 64.
        EXPECT_EQ(v[2 * d + 1], expected[d + 1]) << "digit " << d + 1;
    }
    EXPECT_EQ(v[0], expected[0]);
}

TEST_F(ToneTest, WaveVolumeCodes) {
    // Digits 15 and 0 are +15 and -15 before the volume.
    struct Case {
        std::uint8_t cnt_h_high;
        // Fractions are dropped towards zero, so the levels stay symmetric: half of -15 is -7 and
        // a quarter is -3, where an arithmetic shift would give -8 and -4. Bit 7 forces three
        // quarters, 11.25 cut to 11, and overrides the code in bits 5-6, as 0xE0 shows.
        int high, low;
    } cases[] = {{0x00, 0, 0}, {0x20, 15, -15}, {0x40, 7, -7}, {0x60, 3, -3}, {0x80, 11, -11}, {0xE0, 11, -11}};
    for (const auto& c : cases) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        load_wave(a, kHighHalf, kAllLow);
        a.write_register8(0x70, 0x80);
        a.write_register8(0x73, c.cnt_h_high);
        a.write_register16(0x74, 0x8000 | 1024);
        // At f = 1024 a cycle lasts 512 samples, so eight whole cycles are seen with both
        // extremes.
        const auto v = values(render(a, 4096), &Rec::ch3);
        int hi = -99, lo = 99;
        for (int x : v) hi = std::max(hi, x), lo = std::min(lo, x);
        EXPECT_EQ(hi, c.high) << std::hex << int{c.cnt_h_high};
        EXPECT_EQ(lo, c.low) << std::hex << int{c.cnt_h_high};
    }
}

TEST_F(ToneTest, WaveLengthAndDacOff) {
    load_wave(apu, kHighHalf, kAllLow);
    apu.write_register8(0x70, 0x80);
    apu.write_register8(0x72, 192);  // 256 - 192 = 64 ticks: 1/4 s
    apu.write_register8(0x73, 0x20);
    apu.write_register16(0x74, 0xC000 | 1024);
    const auto v = values(render(apu, kRate[0]), &Rec::ch3);
    std::size_t sounding = 0;
    for (int x : v) sounding += x != 0;
    EXPECT_NEAR(static_cast<double>(sounding), 8192.0, 1.0);
    EXPECT_EQ(apu.wave.enabled, 0);

    // A new trigger restarts the expired channel, this time without the length enable, so that the
    // next stop can only come from the DAC bit.
    apu.write_register16(0x74, 0x8000 | 1024);
    EXPECT_EQ(apu.wave.enabled, 1);
    apu.write_register8(0x70, 0x00);  // DAC off stops it at once
    EXPECT_EQ(apu.wave.enabled, 0);
}

struct NoiseCase {
    std::uint8_t ratio, shift;
    bool width7;
    // Ratio 3 with shift 2 gives 524288 / 3 / 8 = 21845.333; ratio 0 with shift 7 gives 524288 /
    // 0.5 / 256 = 4096.
    double clock_hz;  // 524288 / r / 2^(s + 1), r = 0 counting as 0.5
};

TEST_F(ToneTest, NoiseClockFollowsDivisorAndShift) {
    // A maximal sequence changes value 2^(n-1) times in 2^n - 1 clocks.
    const NoiseCase cases[] = {{1, 3, true, 32768}, {1, 5, true, 8192},       {3, 2, true, 21845.333},
                               {0, 7, true, 4096},  {7, 0, false, 37449.143}, {2, 4, false, 8192},
                               {0, 4, false, 32768}};
    for (const auto& c : cases) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        // The fastest clock among the cases is about 37 kHz, so at 262144 Hz each noise value
        // lasts several samples and no change is missed.
        soundtest::set_rate_code(a, 3);
        a.write_register8(0x79, 0xF0);
        // The ratio is in bits 0-2, the width flag in bit 3 and the shift in bits 4-7: ratio 1,
        // shift 3, short sequence is 0x39.
        a.write_register8(0x7C, static_cast<std::uint8_t>(c.ratio | (c.width7 ? 8 : 0) | (c.shift << 4)));
        a.write_register8(0x7D, 0x80);
        const auto v = values(render(a, kRate[3]), &Rec::ch4);
        const double per_clock = c.width7 ? 64.0 / 127.0 : 16384.0 / 32767.0;
        // A second seldom ends on a whole sequence, and changes are not spread evenly within one,
        // so the margin is 0.5 percent of the clock plus 64. At 4096 Hz about 2064 changes are
        // expected, give or take 84.
        EXPECT_NEAR(static_cast<double>(soundtest::changes(v)), c.clock_hz * per_clock, c.clock_hz * 0.005 + 64)
            << int{c.ratio} << "/" << int{c.shift} << " width7=" << c.width7;
        int hi = 0;
        for (int x : v) hi = std::max(hi, std::abs(x));
        EXPECT_EQ(hi, 15);
    }
}

TEST_F(ToneTest, NoiseSequenceRepeatsAfter127Or32767Clocks) {
    // Divisor 64, shift 1: 512 cycles a clock, one clock per 32768 Hz sample.
    for (bool width7 : {true, false}) {
        gba::Apu a;
        soundtest::enable_all_routing(a);
        a.write_register8(0x79, 0xF0);
        // 524288 / 4 / 4 = 32768 Hz, so a distance in samples is also a distance in clocks.
        a.write_register8(0x7C, static_cast<std::uint8_t>(0x14 | (width7 ? 8 : 0)));
        a.write_register8(0x7D, 0x80);
        // More than twice 32767, so the comparison below covers at least one full long period
        // against its repeat.
        const auto v = values(render(a, 70000), &Rec::ch4);
        const std::size_t period = width7 ? 127 : 32767;
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i + period < v.size(); ++i) mismatches += v[i] != v[i + period];
        EXPECT_EQ(mismatches, 0u) << width7;
        std::size_t short_mismatches = 0;
        for (std::size_t i = 0; i + 127 < v.size(); ++i) short_mismatches += v[i] != v[i + 127];
        if (width7) {
            // A constant signal would also repeat without a mismatch, so the short sequence must
            // be shown to change at all.
            EXPECT_GT(soundtest::changes(v), 0u);
        } else {
            // The long sequence must not repeat after 127 clocks, or the width flag would have had
            // no effect.
            EXPECT_GT(short_mismatches, 0u);
        }
    }
}

TEST_F(ToneTest, NoiseEnvelopeAndLength) {
    apu.write_register8(0x78, 0x3F);  // 1 tick
    // An envelope step takes 1/64 s, four length ticks, so the volume cannot fall to 0 within the
    // single tick and the sound ends through the length alone.
    apu.write_register8(0x79, 0xF1);
    apu.write_register8(0x7C, 0x00);
    apu.write_register8(0x7D, 0xC0);
    const auto v = values(render(apu, 512), &Rec::ch4);
    std::size_t sounding = 0;
    for (int x : v) sounding += x != 0;
    EXPECT_NEAR(static_cast<double>(sounding), 128.0, 1.0);
    EXPECT_EQ(apu.noise.enabled, 0);
}

TEST_F(ToneTest, MasterOffSilencesAndReenablingDoesNotRestart) {
    play_square(1, 1024);
    apu.write_register8(0x84, 0x00);
    // Gives the sample FIFO loud data, routes it to both sides and clocks it with timer 0, so the
    // zero mix also covers this source and not just the square.
    apu.fifo_a.push(0x7F7F7F7F);
    apu.write_register8(0x83, 0x03);
    apu.on_timer_overflow(0);
    for (const auto& r : render(apu, 1024)) ASSERT_EQ(r.mixed, 0);
    apu.write_register8(0x84, 0x80);
    // Turning the master back on is not enough: the channel stays stopped until it is triggered
    // again.
    EXPECT_EQ(apu.square1.enabled, 0);
    const auto v = values(render(apu, 1024), &Rec::ch1);
    for (int x : v) ASSERT_EQ(x, 0);
}

TEST_F(ToneTest, PsgMixClampsAtBothEnds) {
    // Four channels at 15: sum 60 at volumes 7 + 7, ratio 2 -> 36,000.
    play_square(1, 2047, 0x80);
    play_square(2, 2047, 0x80);
    // Both banks are high, so the wave channel is a constant +15 whichever bank plays.
    load_wave(apu, kAllHigh, kAllHigh);
    apu.write_register8(0x70, 0x80);
    apu.write_register8(0x73, 0x20);
    apu.write_register16(0x74, 0x8000 | 2047);
    apu.write_register8(0x79, 0xF0);
    apu.write_register8(0x7D, 0x80);
    const auto log = render(apu, 8192);
    int hi = 0;
    for (const auto& r : log) hi = std::max<int>(hi, r.mixed);
    // The limit is passed only when all four channels are high in the same sample: with one of
    // them at -15 the sum is 30 and the mix only 18,000. The 8192 samples give the squares and the
    // noise time to line up.
    EXPECT_EQ(hi, 32767);

    gba::Apu low;
    soundtest::enable_all_routing(low);
    // The fields are set directly instead of by a trigger, which fixes each channel's phase and
    // makes the lowest level certain instead of a matter of chance.
    low.square1.enabled = low.square2.enabled = 1;
    low.square1.volume = low.square2.volume = 15;
    low.square1.duty = low.square2.duty = 0;
    // At frequency 0 one of the eight pattern positions lasts 64 samples, so the few samples
    // rendered here all stay in position 0.
    low.square1.frequency = low.square2.frequency = 0;  // pattern position 0 reads 0: -volume
    render(low, 2);
    const auto lows = render(low, 2);
    EXPECT_EQ(lows.back().ch1, -15);
    EXPECT_EQ(lows.back().mixed, -18000);
    low.noise.enabled = 1;
    low.noise.volume = 15;
    low.noise.lfsr = 0x7FFF;
    low.noise.width7 = 0;
    low.noise.divide_ratio = 7;
    low.noise.shift = 15;  // clocks too slowly to change bit 0
    low.wave.enabled = low.wave.dac_on = 1;
    low.wave.volume_code = 1;
    std::fill(std::begin(low.wave_ram), std::end(low.wave_ram), 0);
    const auto all = render(low, 2);
    // Four channels at -15 would give -36,000. The lower limit is -32767, not -32768, so the two
    // ends are symmetric.
    EXPECT_EQ(all.back().mixed, -32767);
}

}  // namespace
