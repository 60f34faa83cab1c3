// The session's audio pump (one block a frame out of the sound unit, silent
// under fast-forward) and the gyro offset it feeds from the host's tilt.
#include "host/session/audio_pump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/apu/apu.h"

namespace {

struct Received {
    std::vector<std::int16_t> samples;
    std::vector<std::int32_t> rates;
    int calls = 0;
};

// The pump hands `user` back as it was given, which is how each block reaches the test's own
// Received. The rate is stored per call, not per sample.
void collect(void* user, std::int16_t* samples, std::size_t count, std::int32_t rate) {
    auto* r = static_cast<Received*>(user);
    r->samples.insert(r->samples.end(), samples, samples + count);
    r->rates.push_back(rate);
    ++r->calls;
}

// A sound unit with `samples` published at the power-on rate (32768 Hz),
// channel 1 playing so that the block is not all zeros.
void publish(gba::Apu& apu, std::size_t samples) {
    // Master enable goes first: on the GBA the channel registers ignore writes while it is off.
    apu.write_register16(0x84, 0x0080);
    apu.write_register16(0x80, 0x1177);
    apu.write_register16(0x82, 0x0002);
    apu.write_register16(0x62, 0xF080);
    // Starts the note at 131072 / (2048 - 1792) = 512 Hz.
    apu.write_register16(0x64, 0x8000 | 1792);
    // The target is relative because samples_generated is a running total. The loop ends at the
    // first step that reaches it and may pass it, so the tests compare with "at least".
    const std::uint64_t end = apu.samples_generated + samples;
    while (apu.samples_generated < end) apu.advance(apu.cycles_until_step());
}

TEST(AudioPumpTest, HandsOneBlockOfAtMost2048SamplesAFrame) {
    gba::Apu apu;
    publish(apu, 5000);
    const std::size_t waiting = 5000;
    Received got;
    std::size_t total = 0;
    std::size_t n = 0;
    // A return of 0 means nothing is waiting and ends the loop. With full blocks, 5000 samples
    // leave as 2048 + 2048 + 904, hence at least three calls.
    while ((n = corvantel::pump_audio_block(apu, false, collect, &got)) != 0) {
        EXPECT_LE(n, 2048u);
        total += n;
    }
    EXPECT_GE(total, waiting);
    EXPECT_EQ(got.samples.size(), total);
    EXPECT_EQ(got.calls, static_cast<int>(got.rates.size()));
    for (std::int32_t r : got.rates) EXPECT_EQ(r, 32768);
    EXPECT_GE(got.calls, 3);
    bool sound = false;
    for (std::int16_t s : got.samples) sound = sound || s != 0;
    EXPECT_TRUE(sound);
}

TEST(AudioPumpTest, FastForwardDrainsButSendsNothing) {
    gba::Apu apu;
    publish(apu, 3000);
    Received got;
    std::size_t drained = 0;
    // Four frames have room for 4 * 2048 = 8192 samples, well over the 3000 published.
    for (int frame = 0; frame < 4; ++frame) drained += corvantel::pump_audio_block(apu, true, collect, &got);
    EXPECT_GE(drained, 3000u);
    EXPECT_EQ(got.calls, 0);
    // What fast-forward drained is gone: the next normal pump finds nothing.
    EXPECT_EQ(corvantel::pump_audio_block(apu, false, collect, &got), 0u);
    EXPECT_EQ(got.calls, 0);
}

TEST(AudioPumpTest, GyroOffsetFromMouseOrRotationRate) {
    struct Case {
        const char* what;
        std::int32_t dx;
        bool tilt;
        float rate, sensitivity, calibration;
        int offset;
    };
    // A drag counts 25 per pixel, times sensitivity and calibration: 10 * 25 * 0.25 = 62.5, cut
    // toward zero to 62. Rotation counts -128 per unit and is held within 1536 either way: 20 * 4
    // * -128 = -10240 becomes -1536.
    const Case cases[] = {
        {"10 px drag, 0.25", 10, true, 0, 0.25f, 1.0f, 62},
        {"-10 px drag, 0.25 (toward zero)", -10, true, 0, 0.25f, 1.0f, -62},
        {"rate 20 at 4.0 clamps", 0, false, 20, 4.0f, 1.0f, -1536},
        {"rate -20 at 4.0 clamps", 0, false, -20, 4.0f, 1.0f, 1536},
        {"rate 1 at 1.0", 0, false, 1, 1.0f, 1.0f, -128},
        {"rate ignored under mouse tilt", 4, true, 50, 1.0f, 1.0f, 100},
        {"drag ignored without mouse tilt", 400, false, 0, 1.0f, 1.0f, 0},
        {"no calibration", 10, true, 0, 4.0f, 0.0f, 0},
        {"calibration -2", 3, true, 0, 1.0f, -2.0f, -150},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corvantel::host_gyro_offset(c.dx, c.tilt, c.rate, c.sensitivity, c.calibration), c.offset) << c.what;
}

}  // namespace
