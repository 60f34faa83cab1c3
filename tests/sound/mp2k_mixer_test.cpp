// The shadow mixer over a synthetic SoundInfo: driver ticks, the driver's
// envelope rules, wave fetching and the 65,536 Hz mix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/apu/mp2k_mixer.h"
#include "mp2k_fixture.h"

namespace {

using mp2k_test::ChannelSetup;
using mp2k_test::DriverMemory;

// Bit 0 marks a Thumb entry. Ticks pass this same address, which has to match the list given to
// the mixer.
constexpr std::uint32_t kPc = 0x03000101;

class Mp2kMixerTest : public ::testing::Test {
protected:
    Mp2kMixerTest() {
        gba::Mp2kDriverMatch m;
        m.address = kPc;
        mixer.set_driver_entries({m});
    }
    // The clock counts output samples. A second tick must come at least 64 samples after the first
    // to be taken as a new one, hence the 1000 and 3000 used in many tests.
    void tick(std::uint64_t clock = 1000) { mixer.on_driver_tick(mem.view, clock, kPc); }
    // Mixes `n` samples with silent FIFOs; returns the last outputs.
    std::pair<float, float> run(int n) {
        // The pair is left first, so .second is the right channel in the tests that look at one
        // side.
        float l = 0, r = 0;
        std::string msg;
        for (int i = 0; i < n; ++i) mixer.mix(mem.view, 0, 0, l, r, msg);
        return {l, r};
    }

    DriverMemory mem;
    gba::Mp2kShadowMixer mixer;
};

TEST_F(Mp2kMixerTest, IdleDriverCountsStaleTickAndChangesNoChannel) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    mem.channel(0, ChannelSetup{.wave = 0x08000100});
    // The wave and the record could start a note, so the idle ident alone must keep channel 0 off.
    mem.sound_info(0x68736D53);
    tick();
    EXPECT_EQ(mixer.driver_ticks, 1u);
    EXPECT_EQ(mixer.stale_ticks, 1u);
    EXPECT_EQ(mixer.sound_info_seen, 0);
    EXPECT_EQ(mixer.channels[0].active, 0);
}

TEST_F(Mp2kMixerTest, SoundInfoOutsideWorkRamOrWithZeroRateIsStale) {
    // The pointer now leads into ROM, which is not work RAM.
    mem.put32(0x03007FF0, 0x08000000);
    tick(1000);
    mem.put32(0x03007FF0, 0x03007FC0);  // fewer than 80 bytes left in IWRAM
    tick(2000);
    mem.put32(0x03007FF0, mp2k_test::kSoundInfo);
    // The hold period is 65536 divided by this rate, so a rate of zero has no usable period.
    mem.sound_info(0x68736D54, 0, 12, 15, 7, 224, 0);
    tick(3000);
    EXPECT_EQ(mixer.stale_ticks, 3u);
    EXPECT_EQ(mixer.sound_info_seen, 0);
}

TEST_F(Mp2kMixerTest, TickLengthFollowsEntriesMoreThan63SamplesApart) {
    // With no earlier entry the length is measured from clock 0, which gives 1000.
    tick(1000);
    EXPECT_EQ(mixer.samples_per_tick, 1000u);
    // Only 40 samples have passed, so neither the length nor the stored clock moves.
    tick(1040);
    EXPECT_EQ(mixer.samples_per_tick, 1000u);
    EXPECT_EQ(mixer.last_tick_clock, 1000u);
    // Measured from 1000, not from the ignored entry at 1040, this is 140 samples, which is raised
    // to the minimum of 256.
    tick(1140);
    EXPECT_EQ(mixer.samples_per_tick, 256u);
    // 20000 samples are cut to the maximum of 8192.
    tick(1140 + 20000);
    EXPECT_EQ(mixer.samples_per_tick, 8192u);
}

TEST_F(Mp2kMixerTest, EntryListCollapsesToTheRoutineThatRuns) {
    gba::Mp2kDriverMatch a, b;
    a.address = 0x03000101;
    b.address = 0x03000202;
    mixer.set_driver_entries({a, b});
    EXPECT_EQ(mixer.entry_count, 2);
    EXPECT_EQ(mixer.entries[1], 0x03000200u);  // ARM entries lose their low bits
    // The address passed here has its low bit set and still matches the ARM entry stored as
    // 0x03000200. What remains in the list is the address as passed, 0x03000201.
    mixer.on_driver_tick(mem.view, 500, 0x03000201);
    EXPECT_EQ(mixer.entry_count, 1);
    EXPECT_EQ(mixer.entries[0], 0x03000201u);
}

TEST_F(Mp2kMixerTest, SoundInfoFieldsReachTheMixer) {
    // The top bit of the reverb byte is dropped (0xC5 & 0x7F = 0x45), the period of 40 is cut to
    // 16, and 65536 / 16384 gives a hold of 4 output samples.
    mem.sound_info(0x68736D54, 0xC5, 2, 15, 40, 224, 16384);
    tick();
    EXPECT_EQ(mixer.reverb_amount, 0x45);
    EXPECT_EQ(mixer.dma_period, 16);
    EXPECT_DOUBLE_EQ(mixer.hold_period, 4.0);
    // A period of 0 is raised to 1.
    mem.sound_info(0x68736D54, 0, 2, 15, 0, 224, 16384);
    tick(3000);
    EXPECT_EQ(mixer.dma_period, 1);
}

// Envelope levels now (O) and after the next tick (N) for one record; with
// right volume 128, left 64 and master volume 15 the shadow's volumes are
// (O >> 1) / 256 and (O >> 2) / 256.
struct EnvelopeCase {
    const char* name;
    std::uint8_t status, attack, decay, sustain, release, level, echo_volume, echo_length;
    bool released;
    std::uint32_t now, next;
};

// Decay and release multiply the level by the rate and shift right by 8, while attack adds and
// stops at 255. "decay phase" goes (200 * 128) >> 8 = 100, then 50. In "decay reaches sustain" 80
// would fall to 40, so 60 is held. In "release onto echo" (100 * 100) >> 8 = 39 is under the echo
// volume, so 40 is held. The next column applies the same rules once more, in whatever phase the
// first step ended.
const EnvelopeCase kEnvelopeCases[] = {
    {"start, instant attack", 0x80, 255, 200, 100, 0, 0, 0, 0, false, 255, 199},
    {"start, attack 40", 0x80, 40, 0, 0, 0, 0, 0, 0, false, 40, 80},
    {"start, attack 200", 0x80, 200, 0, 0, 0, 0, 0, 0, false, 200, 255},
    {"start with stop", 0xC0, 40, 0, 0, 0, 0, 0, 0, true, 0, 0},
    {"attack phase", 0x03, 50, 0, 0, 0, 100, 0, 0, false, 150, 200},
    {"attack reaches the top", 0x03, 40, 128, 60, 0, 220, 0, 0, false, 255, 127},
    {"decay phase", 0x02, 0, 128, 50, 0, 200, 0, 0, false, 100, 50},
    {"decay reaches sustain", 0x02, 0, 128, 60, 0, 80, 0, 0, false, 60, 60},
    {"decay to silence", 0x02, 0, 128, 0, 0, 1, 0, 0, true, 0, 0},
    {"decay to echo", 0x02, 0, 128, 0, 0, 1, 30, 0, false, 30, 30},
    {"sustain phase", 0x01, 0, 0, 0, 0, 77, 0, 0, false, 77, 77},
    {"release", 0x41, 0, 0, 0, 128, 200, 0, 0, false, 100, 50},
    {"release onto echo", 0x41, 0, 0, 0, 100, 100, 40, 0, false, 40, 40},
    {"release to silence", 0x41, 0, 0, 0, 100, 1, 0, 0, true, 0, 0},
    {"echo running out", 0x05, 0, 0, 0, 0, 33, 0, 1, true, 0, 0},
    {"echo holding", 0x05, 0, 0, 0, 0, 33, 0, 5, false, 33, 33},
};

TEST_F(Mp2kMixerTest, EnvelopeFollowsTheDriversRules) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    for (const EnvelopeCase& c : kEnvelopeCases) {
        SCOPED_TRACE(c.name);
        // A new mixer for each row keeps the channel state of one case out of the next. The guest
        // memory is shared, but the record is rewritten twice per row.
        gba::Mp2kShadowMixer fresh;
        gba::Mp2kDriverMatch m;
        m.address = kPc;
        fresh.set_driver_entries({m});
        // A note already playing, then the record under test.
        mem.channel(0, ChannelSetup{.status = 0x80, .right = 128, .left = 64, .wave = 0x08000100});
        // Rows that expect a release need a sounding channel to release, and this first tick
        // provides it.
        fresh.on_driver_tick(mem.view, 1000, kPc);
        ASSERT_EQ(fresh.channels[0].active, 1);
        mem.channel(0, ChannelSetup{.status = c.status,
                                    .right = 128,
                                    .left = 64,
                                    .attack = c.attack,
                                    .decay = c.decay,
                                    .sustain = c.sustain,
                                    .release = c.release,
                                    .level = c.level,
                                    .echo_volume = c.echo_volume,
                                    .echo_length = c.echo_length,
                                    .wave = 0x08000100});
        fresh.on_driver_tick(mem.view, 3000, kPc);
        const gba::Mp2kShadowChannel& ch = fresh.channels[0];
        EXPECT_EQ(ch.releasing, c.released ? 1 : 0);
        // Released channels are still active here because the fade advances while mixing, and
        // nothing has been mixed.
        EXPECT_EQ(ch.active, 1);
        // Master volume 15 leaves the level unchanged, (level * 16) >> 4. Right volume 128 then
        // halves it by (level * 128) >> 8, and left volume 64 quarters it. For level 255 that is
        // 127 and 63.
        EXPECT_FLOAT_EQ(ch.from.right, static_cast<float>(c.now >> 1) / 256.0f);
        EXPECT_FLOAT_EQ(ch.from.left, static_cast<float>(c.now >> 2) / 256.0f);
        EXPECT_FLOAT_EQ(ch.to.right, static_cast<float>(c.next >> 1) / 256.0f);
        EXPECT_FLOAT_EQ(ch.to.left, static_cast<float>(c.next >> 2) / 256.0f);
    }
}

TEST_F(Mp2kMixerTest, MasterVolumeScalesTheLevel) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    mem.sound_info(0x68736D54, 0, 12, 7);  // (255 * 8) >> 4 = 127
    mem.channel(0, ChannelSetup{.right = 255, .left = 128, .wave = 0x08000100});
    tick();
    EXPECT_FLOAT_EQ(mixer.channels[0].from.right, 126.0f / 256.0f);  // (127 * 255) >> 8
    EXPECT_FLOAT_EQ(mixer.channels[0].from.left, 63.0f / 256.0f);    // (127 * 128) >> 8
}

TEST_F(Mp2kMixerTest, ToneUnsupportedAndSurplusChannelsAreSwitchedOff) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    for (std::uint32_t k = 0; k < 4; ++k) mem.channel(k, ChannelSetup{.wave = 0x08000100});
    tick(1000);
    for (std::uint32_t k = 0; k < 4; ++k) ASSERT_EQ(mixer.channels[k].active, 1);
    // Both types end the running note at once, without a release, but together they raise
    // unsupported_waves by just one.
    mem.channel(0, ChannelSetup{.status = 0x01, .type = 0x01, .wave = 0x08000100});
    mem.channel(1, ChannelSetup{.status = 0x01, .type = 0x10, .wave = 0x08000100});
    // A limit of 3 leaves records 0 to 2. Channel 3 is switched off although its record still asks
    // for a start.
    mem.sound_info(0x68736D54, 0, 3);
    tick(3000);
    EXPECT_EQ(mixer.channels[0].active, 0);
    EXPECT_EQ(mixer.channels[1].active, 0);
    EXPECT_EQ(mixer.channels[2].active, 1);
    EXPECT_EQ(mixer.channels[3].active, 0);
    EXPECT_EQ(mixer.unsupported_waves, 1u);
}

TEST_F(Mp2kMixerTest, FixedRateChannelsStepAtThePcmRate) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    mem.sound_info(0x68736D54, 0, 12, 15, 7, 224, 32768);
    // The frequency of 1 is ignored for this type: the step is 32768 / 65536 = 0.5. Channel 1 uses
    // its own frequency, 49152 / 65536 = 0.75, whatever the PCM rate.
    mem.channel(0, ChannelSetup{.type = 0x08, .frequency = 1, .wave = 0x08000100});
    mem.channel(1, ChannelSetup{.frequency = 3 * 65536 / 4, .wave = 0x08000100});
    tick();
    EXPECT_DOUBLE_EQ(mixer.channels[0].step, 0.5);
    EXPECT_DOUBLE_EQ(mixer.channels[1].step, 0.75);
}

// The flag is the expected return value of start_channel. The channel fields are compared just for
// the rows where it is true.
struct WaveCheck {
    const char* name;
    std::uint32_t addr;
    std::uint32_t size, loop_start;
    std::uint8_t type;
    bool ok;
};

// A compressed block packs 64 samples into 33 bytes. For 100 samples the other 36 need 19 more:
// one for the first sample, one for the second and 17 for the remaining 34, two to a byte. That
// makes 52. The loop start is checked even for waves whose loop flag is clear, as the row with 101
// shows.
TEST_F(Mp2kMixerTest, StartChannelChecksTheWave) {
    // The ROM is 0x10000 bytes: data starting at 0x0800FF00 has 0x100 bytes.
    const WaveCheck cases[] = {
        {"plain wave", 0x08000100, 100, 0, 0, true},
        {"empty wave", 0x08000100, 0, 0, 0, false},
        {"wave too large", 0x08000100, 0x1000001, 0, 0, false},
        {"loop start past the end", 0x08000100, 100, 101, 0, false},
        {"data fits exactly", 0x0800FEF0, 0x100, 0, 0, true},
        {"data one byte short", 0x0800FEF0, 0x101, 0, 0, false},
        {"compressed 100 samples in 52 bytes", 0x0800FFBC, 100, 0, 0x20, true},  // 0x44 - 16 = 52
        {"compressed 100 samples in 51 bytes", 0x0800FFBD, 100, 0, 0x20, false},
        {"header in EWRAM", 0x02000010, 10, 0, 0, true},
        {"header unmapped", 0x05000000, 10, 0, 0, false},
    };
    for (const WaveCheck& c : cases) {
        SCOPED_TRACE(c.name);
        // New memory per row, so a header written by an earlier row cannot make a later one pass.
        DriverMemory m;
        // The unmapped address must not be written: host() would turn it into ROM offset
        // 0x1000000, far outside the 0x10000-byte buffer.
        if ((c.addr >> 24) != 0x05) m.wave(c.addr, {}, false, c.loop_start, c.size);
        gba::Mp2kShadowChannel ch;
        EXPECT_EQ(mixer.start_channel(ch, m.view, c.type, 0, c.addr), c.ok);
        if (c.ok) {
            EXPECT_EQ(ch.data, c.addr + 16);
            EXPECT_EQ(ch.size, c.size);
            EXPECT_EQ(ch.compressed, c.type == 0x20 ? 1 : 0);
            EXPECT_EQ(ch.block, -1);
        }
    }
}

TEST_F(Mp2kMixerTest, FailedStartCountsUnsupportedWaveAndReleases) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    mem.channel(0, ChannelSetup{.wave = 0x08000100});
    tick(1000);
    // The new record asks for a start, but its wave cannot be read. The old note is released
    // instead of being cut off or left playing.
    mem.channel(0, ChannelSetup{.wave = 0x05000000});
    tick(3000);
    EXPECT_EQ(mixer.unsupported_waves, 1u);
    EXPECT_EQ(mixer.channels[0].releasing, 1);
}

TEST_F(Mp2kMixerTest, StartOffsetModeStartsAtTheDriversCount) {
    mem.wave(0x08000100, std::vector<std::int8_t>(64, 10), true);
    gba::Mp2kShadowChannel ch;
    mixer.start_offset_mode = 1;
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0, 20, 0x08000100));
    EXPECT_DOUBLE_EQ(ch.position, 20.0);
    // A count beyond the 64 samples is cut to the wave's size, which puts the position at the very
    // end.
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0, 500, 0x08000100));
    EXPECT_DOUBLE_EQ(ch.position, 64.0);
    // In mode 0 the count is ignored and the wave starts at its first sample.
    mixer.start_offset_mode = 0;
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0, 20, 0x08000100));
    EXPECT_DOUBLE_EQ(ch.position, 0.0);
}

// Each call advances the channel by its step, so a second play() on the same channel continues
// where the first stopped. The value returned belongs to the position before the advance.
std::vector<float> play(gba::Mp2kShadowMixer& mixer, gba::Mp2kShadowChannel& ch, const gba::Mp2kMemoryView& view,
                        int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(mixer.next_sample(ch, view));
    return out;
}

TEST_F(Mp2kMixerTest, OneShotWaveInterpolatesThenHoldsSilence) {
    mem.wave(0x08000100, {0, 64});
    gba::Mp2kShadowChannel ch;
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0, 0, 0x08000100));
    // The step is set after start_channel and by hand, since no tick computes it here.
    ch.step = 0.25;
    // Sample 64 reads as 64 / 128 = 0.5. Four quarter steps climb from 0 to it. From position 1
    // there is no following sample to blend with, so 0.5 is held until position 2, where silence
    // begins. The position then stays at 2 rather than running on.
    const std::vector<float> want = {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0};
    EXPECT_EQ(play(mixer, ch, mem.view, 10), want);
    EXPECT_DOUBLE_EQ(ch.position, 2.0);
}

TEST_F(Mp2kMixerTest, LoopedWaveWrapsToItsLoopStart) {
    mem.wave(0x08000100, {0, 32, 64, 96}, true, 2);
    gba::Mp2kShadowChannel ch;
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0, 0, 0x08000100));
    ch.step = 1.0;
    // The wrap goes to sample 2, not to the start, so 0.5 and 0.75 alternate after the first pass.
    EXPECT_EQ(play(mixer, ch, mem.view, 7), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 0.5f}));
    // Starting again puts the position back to 0, so the second sequence does not depend on the
    // first.
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0, 0, 0x08000100));
    ch.step = 1.5;
    // 0, 1.5 (48), 3 (96), 4.5 -> 2.5 (80)
    EXPECT_EQ(play(mixer, ch, mem.view, 4), (std::vector<float>{0, 0.375f, 0.75f, 0.625f}));
}

TEST_F(Mp2kMixerTest, CompressedBlocksDecodeByNibbleDeltas) {
    // Block 0: first sample 127; byte 1 low nibble 1 (+1 wraps to -128);
    // byte 2 high nibble 8 (-64, wraps to 64) then low nibble 15 (-1); the
    // rest 0. Block 1 starts at -10.
    const std::uint32_t wave = 0x08000200;
    mem.wave(wave, {}, false, 0, 128);
    // Two blocks of 33 bytes with 64 samples each match the 128 samples in the header. Block 1
    // therefore begins at byte 33, where 0xF6 is -10 as a signed byte.
    std::vector<std::uint8_t> blocks(66, 0);
    blocks[0] = 0x7F;
    blocks[1] = 0xF1;  // the high nibble of byte 1 is not used
    blocks[2] = 0x8F;
    blocks[33] = 0xF6;
    blocks[34] = 0x02;  // +4
    for (std::size_t i = 0; i < blocks.size(); ++i) mem.put8(wave + 16 + static_cast<std::uint32_t>(i), blocks[i]);
    gba::Mp2kShadowChannel ch;
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0x20, 0, wave));
    const float want0[] = {127, -128, 64, 63, 63};
    // fetch_sample returns the raw signed value, while next_sample scales it by 1 / 128.
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(mixer.fetch_sample(ch, mem.view, i), want0[i]) << i;
    EXPECT_EQ(mixer.fetch_sample(ch, mem.view, 63), 63.0f);
    EXPECT_EQ(mixer.fetch_sample(ch, mem.view, 64), -10.0f);
    EXPECT_EQ(mixer.fetch_sample(ch, mem.view, 65), -6.0f);
    // The channel remembers which block it decoded last. start_channel sets this to -1, so the
    // first fetch has to decode.
    EXPECT_EQ(ch.block, 1);
}

TEST_F(Mp2kMixerTest, CompressedBlockPastTheImageReadsSilence) {
    // 100 samples need 52 bytes to start, but block 1 needs bytes 33-65.
    const std::uint32_t wave = 0x0800FFBC;
    mem.wave(wave, {}, false, 0, 100);
    for (std::uint32_t i = 0; i < 52; ++i) mem.put8(wave + 16 + i, 0x11);
    gba::Mp2kShadowChannel ch;
    ASSERT_TRUE(mixer.start_channel(ch, mem.view, 0x20, 0, wave));
    EXPECT_EQ(mixer.fetch_sample(ch, mem.view, 0), 17.0f);
    // Sample 70 is the seventh of block 1 and its own byte is inside the image. The block is not
    // complete, though, so its samples read as silence instead of being partly decoded.
    EXPECT_EQ(mixer.fetch_sample(ch, mem.view, 70), 0.0f);
}

TEST_F(Mp2kMixerTest, MixSettlesOnTheChannelsVolumes) {
    // A constant looped wave makes the result independent of position and interpolation, leaving
    // the volumes as the one thing measured.
    mem.wave(0x08000100, std::vector<std::int8_t>(256, 64), true);
    mem.channel(0, ChannelSetup{.right = 200, .left = 100, .wave = 0x08000100});
    tick();
    // The first tick sets a length of 1000 samples, so this run covers the whole tick. The
    // record's sustain of 255 keeps the level from dropping.
    const auto [l, r] = run(1000);
    // Sample 0.5 at volumes (255*200)>>8 = 199 and (255*100)>>8 = 99, / 256,
    // scaled by a quarter.
    EXPECT_NEAR(r, 0.25 * 0.5 * 199 / 256, 1e-5);
    EXPECT_NEAR(l, 0.25 * 0.5 * 99 / 256, 1e-5);
    // reverb_pos is the slot to be written next. Adding the length before subtracting one keeps
    // the index from going below zero at slot 0. The ring holds the mix before the scaling by a
    // quarter.
    const gba::Mp2kStereo dr = mixer.reverb[(mixer.reverb_pos + mixer.kReverbLength - 1) % mixer.kReverbLength];
    EXPECT_FLOAT_EQ(dr.right, 0.5f * 199 / 256);
    EXPECT_FLOAT_EQ(dr.left, 0.5f * 99 / 256);
}

TEST_F(Mp2kMixerTest, ReverbAddsTheDriverRateMixOnePeriodBack) {
    mem.wave(0x08000100, std::vector<std::int8_t>(256, 64), true);
    mem.sound_info(0x68736D54, 64, 12, 15, 1);
    mem.channel(0, ChannelSetup{.right = 200, .left = 100, .wave = 0x08000100});
    tick();
    // One driver period is 224 samples at 13379 Hz, and 224 * 65536 / 13379 is about 1097 output
    // samples. Nothing comes back from the ring before that.
    const float before = run(1096).second;  // sample 1095: the ring is still silent there
    run(1);
    const float after = run(1).second;  // sample 1097 reads samples 0 and 1
    const float dr = 0.5f * 199 / 256, dl = 0.5f * 99 / 256;
    // The dry part is the same in both readings and cancels out. What remains is two neighbouring
    // ring samples, left and right added together, times 64 / 512 and the quarter scaling.
    EXPECT_NEAR(after - before, 0.25f * (2 * dr + 2 * dl) * 64 / 512, 1e-6);
}

TEST_F(Mp2kMixerTest, ReleasedChannelFadesOutAndSwitchesOff) {
    mem.wave(0x08000100, std::vector<std::int8_t>(256, 64), true);
    mem.channel(0, ChannelSetup{.wave = 0x08000100});
    tick(1000);
    run(500);
    // A status of 0 ends the note by a release, not by switching the channel off at once.
    mem.channel(0, ChannelSetup{.status = 0x00, .wave = 0x08000100});
    tick(3000);
    EXPECT_EQ(mixer.channels[0].releasing, 1);
    // The ticks are 2000 samples apart, so being off after 400 shows that the fade is not spread
    // over the whole tick.
    run(400);
    EXPECT_EQ(mixer.channels[0].active, 0);
    // Exact equality holds because the FIFOs are silent, reverb is off and no channel contributes
    // any more.
    EXPECT_EQ(run(1).second, 0.0f);
}

}  // namespace
