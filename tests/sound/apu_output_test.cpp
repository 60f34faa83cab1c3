// The output side: steps and SOUNDBIAS rates, the ring drained by the audio
// pump, the sample log, and the catch-up that register writes cause.
#include <gtest/gtest.h>

#include "apu_test_support.h"

namespace {

// Power-on leaves a full 1024 cycles in the accumulator, so advance(0) is enough to close the
// first step. cycles_until_step reports 1 here, not 0. At the default 512 cycles per sample the
// step holds two samples, both silent.
TEST(ApuOutputTest, PowerOnStepIsDueAtOnce) {
    gba::Apu apu;
    EXPECT_EQ(apu.cycles_until_step(), 1u);
    apu.advance(0);
    EXPECT_EQ(apu.samples_generated, 2u);
    EXPECT_EQ(apu.cycles_until_step(), 1024u);
    std::int16_t out[4] = {1, 1, 1, 1};
    std::int32_t rate = 0;
    EXPECT_EQ(apu.drain_output(out, 4, &rate), 2u);
    EXPECT_EQ(rate, 32768);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

// The top two bits of SOUNDBIAS halve the 512 cycles per sample once per code, while a step stays
// 1024 cycles long: code 3 gives 512 >> 3 = 64 cycles and 1024 / 64 = 16 samples.
TEST(ApuOutputTest, SoundbiasRateSetsSamplesPerSecond) {
    struct Case {
        std::uint16_t soundbias;
        std::uint32_t cycles, per_step;
        std::int32_t hz;
    } cases[] = {{0x0200, 512, 2, 32768}, {0x4200, 256, 4, 65536}, {0x8200, 128, 8, 131072}, {0xC200, 64, 16, 262144}};
    for (const auto& c : cases) {
        gba::Apu apu;
        apu.advance(0);
        std::vector<std::int16_t> scratch(2048);
        std::int32_t rate = 0;
        // The two power-on samples carry the 32768 Hz rate. They must be gone before the count
        // starts, or they would add to the total and fail the rate check.
        while (apu.drain_output(scratch.data(), scratch.size(), &rate) != 0) {}
        apu.write_register16(0x88, c.soundbias);
        EXPECT_EQ(apu.cycles_per_sample, c.cycles);
        EXPECT_EQ(apu.samples_per_step(), c.per_step);
        // One second of guest time, drained as the audio pump would.
        std::size_t drained = 0;
        // 256 slices of 65536 cycles make 16777216. A slice is 64 steps, at most 64 * 16 = 1024
        // samples, so the ring cannot overflow between drains and lose some of the count.
        for (std::uint32_t t = 0; t < 16777216; t += 65536) {
            apu.advance(65536);
            for (std::size_t n; (n = apu.drain_output(scratch.data(), scratch.size(), &rate)) != 0;) {
                drained += n;
                ASSERT_EQ(rate, c.hz);
            }
        }
        EXPECT_EQ(drained, static_cast<std::size_t>(c.hz)) << std::hex << c.soundbias;
    }
}

// The rate sits in the high byte alone, so a byte write to 0x89 must change it and one to 0x88
// must not.
TEST(ApuOutputTest, SoundbiasHighByteC0SelectsTheTopRate) {
    gba::Apu apu;
    apu.advance(0);
    apu.write_register8(0x89, 0xC0);
    EXPECT_EQ(apu.soundbias, 0xC000);
    EXPECT_EQ(apu.cycles_per_sample, 64u);
    EXPECT_EQ(apu.samples_per_step(), 16u);
    apu.write_register8(0x88, 0x55);  // the low byte keeps the rate
    EXPECT_EQ(apu.soundbias, 0xC055);
    EXPECT_EQ(apu.cycles_per_sample, 64u);
    apu.advance(1024);
    // The newest sample lies just behind write_index, masked because the ring has 16,384 entries.
    // Rate code 3 is stored as 4; a stored 0 marks a sample that drain_output skips.
    EXPECT_EQ(apu.output_rates[(apu.write_index - 1) & 0x3FFF], 4);
    apu.write_soundbias(0x4000);  // the direct path, no catch-up
    EXPECT_EQ(apu.cycles_per_sample, 256u);
}

// A drain call reports a single rate, so it stops where the rate changes even if the buffer has
// room: 8 samples come back from a request for 64. The next run can be split over calls, here 5
// and then 3. A capacity of 0 takes nothing.
TEST(ApuOutputTest, RingWithTwoRatesDrainsOneRunPerCall) {
    gba::Apu apu;
    apu.advance(0);         // 2 samples at 32768 Hz
    apu.advance(1024 * 3);  // 6 more
    apu.write_register8(0x89, 0x40);
    apu.advance(1024 * 2);  // 8 at 65536 Hz
    std::int16_t out[64];
    std::int32_t rate = 0;
    EXPECT_EQ(apu.drain_output(out, 0, &rate), 0u);
    EXPECT_EQ(apu.drain_output(out, 64, &rate), 8u);
    EXPECT_EQ(rate, 32768);
    EXPECT_EQ(apu.drain_output(out, 5, &rate), 5u);
    EXPECT_EQ(rate, 65536);
    EXPECT_EQ(apu.drain_output(out, 64, &rate), 3u);
    EXPECT_EQ(apu.drain_output(out, 64, &rate), 0u);
}

// Two steps put four samples in the ring and the first two are marked 0. The drain returns only
// the other two, yet read_index passes all four, so skipped samples do not stay queued.
TEST(ApuOutputTest, DrainSkipsSamplesThatMustNotPlay) {
    gba::Apu apu;
    apu.advance(0);
    apu.advance(1024);
    apu.output_rates[0] = 0;
    apu.output_rates[1] = 0;
    std::int16_t out[8];
    std::int32_t rate = 0;
    EXPECT_EQ(apu.drain_output(out, 8, &rate), 2u);
    EXPECT_EQ(apu.read_index, 4u);
}

TEST(ApuOutputTest, ReadOutputIgnoresRateCodes) {
    gba::Apu apu;
    apu.advance(0);
    apu.output_rates[0] = 0;
    std::int16_t out[8];
    EXPECT_EQ(apu.read_output(out, 8), 2u);
    EXPECT_EQ(apu.read_output(out, 8), 0u);
}

// The ring holds at most 16,383 unread samples, one less than its size, so that equal indexes can
// only mean empty. Here 2 + 8190 * 2 = 16,382 are unread; 16 more wrap write_index to 14 and push
// read_index to 15.
TEST(ApuOutputTest, FullRingDropsTheOldestUnreadSample) {
    gba::Apu apu;
    apu.advance(0);
    apu.advance(1024 * 8190);  // 16,382 samples unread
    EXPECT_EQ(apu.read_index, 0u);
    apu.write_soundbias(0xC000);
    apu.advance(1024);  // 16 more: the ring keeps the newest 16,383
    EXPECT_EQ(apu.write_index, (16382u + 16u) & 0x3FFF);
    EXPECT_EQ(apu.read_index, (apu.write_index + 1) & 0x3FFF);
    // The buffer is larger than the ring, so the returned count is limited by what is unread and
    // not by the room.
    std::vector<std::int16_t> out(20000);
    EXPECT_EQ(apu.read_output(out.data(), out.size()), 16383u);
}

TEST(ApuOutputTest, ReadIndexMovesOnTheSampleAfter16383Unread) {
    gba::Apu apu;
    // Set before the first advance, so the power-on step already holds 16 samples.
    apu.write_soundbias(0xC000);  // 16 samples a step
    apu.advance(0);
    ASSERT_EQ(apu.samples_generated, 16u);
    // 16 + 1022 * 16 = 16,368 unread; the next step holds the 16,383rd
    // unread sample and the one after it.
    apu.advance(1024 * 1022);
    EXPECT_EQ(apu.read_index, 0u);
    // The 15th sample of this step brings the unread count to 16,383 and read_index still stays at
    // 0. The 16th wraps write_index to 0 and moves read_index to 1.
    apu.advance(1024);
    EXPECT_EQ(apu.samples_generated, 16384u);
    EXPECT_EQ(apu.write_index, 0u);
    EXPECT_EQ(apu.read_index, 1u);
}

TEST(ApuOutputTest, SampleLogKeepsTheNewest262144) {
    gba::Apu apu;
    std::uint64_t first = 99;
    gba::SampleLogRecord recs[10];
    // With nothing generated, the copy returns 0 and hands back the requested start as first.
    EXPECT_EQ(apu.copy_sample_log(5, 10, recs, &first), 0u);
    EXPECT_EQ(first, 5u);
    apu.advance(0);
    while (apu.samples_generated < 300000) apu.advance(1024);
    ASSERT_EQ(apu.samples_generated, 300000u);
    // Sample 0 has left the log, so the copy starts at the oldest one kept: 300,000 - 262,144 =
    // 37,856. A request that runs past the end is cut short instead, giving 5 records from
    // 299,995.
    EXPECT_EQ(apu.copy_sample_log(0, 10, recs, &first), 10u);
    EXPECT_EQ(first, 37856u);
    EXPECT_EQ(apu.copy_sample_log(299995, 10, recs, &first), 5u);
    EXPECT_EQ(first, 299995u);
    EXPECT_EQ(apu.copy_sample_log(300000, 10, recs, &first), 0u);
    EXPECT_EQ(apu.copy_sample_log(0, 0, recs, &first), 0u);
    EXPECT_EQ(first, 0u);
}

TEST(ApuOutputTest, LogRecordsTheChannelValuesOfEachSample) {
    gba::Apu apu;
    soundtest::enable_all_routing(apu);
    apu.write_register8(0x62, 0x80);
    apu.write_register8(0x63, 0xA0);  // volume 10
    apu.write_register16(0x64, 0x8000);
    // The low byte of a FIFO word plays first, so one timer overflow brings out 0x30.
    apu.write_register32(0xA0, 0x00000030);
    apu.write_register16(0x82, 0x0302);
    apu.on_timer_overflow(0);
    const auto log = soundtest::render(apu, 2);
    EXPECT_EQ(log[0].ch1, 10);  // duty 2 starts high
    EXPECT_EQ(log[0].direct_a, 0x30);
    EXPECT_EQ(log[0].direct_b, 0);
    // The square adds 10 * 600 = 6000. FIFO A adds 48 * 2 for half volume, * 2 for both sides, *
    // 24 = 4608, for a total of 10,608.
    EXPECT_EQ(log[0].mixed, 10 * 600 + 0x30 * 2 * 2 * 24);
}

// Writes at 600 cycles into a step, when the first of its two samples is due.
class CatchUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        soundtest::enable_all_routing(apu);
        apu.write_register8(0x81, 0x11);
        apu.write_register8(0x62, 0x80);
        apu.write_register8(0x63, 0xF0);
        apu.write_register16(0x64, 0x8000);  // +15 for the first 64 samples
        apu.advance(600);
    }
    gba::Apu apu;
};

TEST_F(CatchUpTest, ListedRegistersProduceTheDueSamplesFirst) {
    const std::uint32_t listed[] = {0x60, 0x62, 0x63, 0x64, 0x65, 0x68, 0x69, 0x6C, 0x6D, 0x70, 0x72, 0x73, 0x74,
                                    0x75, 0x78, 0x79, 0x7C, 0x7D, 0x80, 0x81, 0x84, 0x88, 0x89, 0x90, 0x9F};
    const std::uint32_t unlisted[] = {0x61, 0x66, 0x67, 0x6A, 0x6B, 0x6E, 0x6F, 0x71, 0x76, 0x77, 0x7A, 0x7B,
                                      0x7E, 0x7F, 0x82, 0x83, 0x85, 0x86, 0x87, 0x8A, 0x8F, 0xA0, 0xA7, 0xAF};
    for (std::uint32_t o : listed) {
        // Clearing the count makes the one due sample outstanding again, so each write shows by
        // itself whether it catches up: step_len goes to 1 if it does and stays 0 if not.
        apu.step_len = 0;
        // SOUNDCNT_X gets its master enable bit instead of 0, so the unit stays on for the
        // registers after it.
        apu.write_register8(o, static_cast<std::uint8_t>(o == 0x84 ? 0x80 : 0));
        EXPECT_EQ(apu.step_len, 1u) << std::hex << o;
    }
    for (std::uint32_t o : unlisted) {
        apu.step_len = 0;
        apu.write_register8(o, 0);
        EXPECT_EQ(apu.step_len, 0u) << std::hex << o;
    }
}

// The write to 0x81 first produces the sample due at cycle 512 with the old routing, 15 * 600 =
// 9000. The step's second sample comes after the write and is silent.
TEST_F(CatchUpTest, SoundcntLWriteKeepsTheOldRoutingForDueSamples) {
    apu.write_register8(0x81, 0x00);
    const auto log = soundtest::render(apu, 2);
    EXPECT_EQ(log[0].mixed, 9000);
    EXPECT_EQ(log[1].mixed, 0);
}

// SOUNDCNT_H is not among the registers that catch up, so the sample due at cycle 512 is still
// unmade when the ratio changes and is mixed with the new one.
TEST_F(CatchUpTest, SoundcntHWriteAppliesToSamplesAlreadyDue) {
    apu.write_register8(0x82, 0x03);  // tone/noise ratio 3: silent
    const auto log = soundtest::render(apu, 2);
    EXPECT_EQ(log[0].mixed, 0);
    EXPECT_EQ(log[1].mixed, 0);
}

TEST(ApuAdvanceTest, LongAdvanceClosesEveryWholeStep) {
    gba::Apu apu;
    apu.advance(0);
    apu.advance(1023);
    EXPECT_EQ(apu.samples_generated, 2u);
    EXPECT_EQ(apu.cycles_until_step(), 1u);
    // 1023 + 1 + 9216 + 100 = 10,340 cycles, which is ten whole steps of two samples with 100
    // cycles left over.
    apu.advance(1 + 1024 * 9 + 100);
    EXPECT_EQ(apu.samples_generated, 2u + 20u);
    EXPECT_EQ(apu.cycle_accumulator, 100u);
}

TEST(ApuResetTest, ResetRestoresPowerOnButKeepsTheLog) {
    gba::Apu apu;
    soundtest::enable_all_routing(apu);
    apu.write_register8(0x63, 0xF0);
    apu.write_register16(0x64, 0x8000);
    apu.advance(4096);
    const std::uint8_t rate_code = apu.output_rates[1];
    apu.reset();
    EXPECT_EQ(apu.samples_generated, 0u);
    EXPECT_EQ(apu.write_index, 0u);
    // A full accumulator makes the first step due at once again, as after construction.
    EXPECT_EQ(apu.cycle_accumulator, 1024u);
    EXPECT_EQ(apu.square1.enabled, 0);
    EXPECT_EQ(apu.square1.duty, 2);
    EXPECT_EQ(apu.wave.length, 256);
    EXPECT_EQ(apu.noise.lfsr, 0x7FFF);
    EXPECT_EQ(apu.psg_ratio, 1);
    EXPECT_EQ(apu.left_volume, 7);
    EXPECT_EQ(apu.output_rates[1], rate_code);  // untouched
    EXPECT_NE(apu.sample_log[3].mixed, 0);      // untouched
}

}  // namespace
