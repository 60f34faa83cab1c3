// Direct sound: FIFOs A and B filled by sound DMA when timer 0 or 1
// overflows, played at the timer's rate with SOUNDCNT_H's sides and volume.
#include <gtest/gtest.h>

#include "apu_test_support.h"
#include "io/io_test_support.h"

namespace {

using soundtest::values;
using Rec = gba::SampleLogRecord;

constexpr std::uint32_t kBufferA = 0x02000000;
constexpr std::uint32_t kBufferB = 0x02010000;

// A console slice: I/O block with DMA on a flat bus, the sound unit, and
// the timers and sound unit stepped together as the scheduler would.
class Console {
public:
    Console() {
        io.apu = &apu;
        io.dma_bus = &bus;
        bus.io = &io;
        apu.advance(0);  // publish the power-on step
        io.write16(0x84, 0x0080);
    }

    void fill(std::uint32_t address, const std::vector<std::int8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bus.ewram[(address & 0x3FFFF) + i] = static_cast<std::uint8_t>(bytes[i]);
    }

    // Sound DMA 1 (FIFO A) or 2 (FIFO B): repeat, 32-bit, sound timing.
    void start_dma(std::uint32_t channel, std::uint32_t source) {
        const std::uint32_t base = 0xB0 + 12 * channel;
        io.write32(base, source);
        io.write32(base + 4, channel == 1 ? 0x040000A0 : 0x040000A4);
        io.write16(base + 8, 4);
        io.write16(base + 10, 0xB600);
    }

    // Timer `x` overflowing every `period` cycles.
    void start_timer(std::uint32_t x, std::uint32_t period) {
        io.write16(0x100 + 4 * x, static_cast<std::uint16_t>(0x10000 - period));
        io.write16(0x102 + 4 * x, 0x0080);
    }

    std::vector<Rec> run(std::size_t samples) {
        std::vector<Rec> out;
        const std::uint64_t start = apu.samples_generated;
        while (apu.samples_generated - start < samples) {
            const std::uint32_t d = std::min(apu.cycles_until_step(), io.cycles_to_timer_overflow());
            apu.advance(d);
            io.advance_timers(d);
        }
        out.resize(samples);
        std::uint64_t first = 0;
        const std::size_t n = apu.copy_sample_log(start, samples, out.data(), &first);
        EXPECT_EQ(first, start);
        out.resize(n);
        return out;
    }

    iotest::ArrayBus bus;
    gba::IoBlock io;
    gba::Apu apu;
};

class DirectSoundTest : public ::testing::Test, public Console {};

std::vector<std::int8_t> ramp(std::size_t n, int from, int step) {
    std::vector<std::int8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int8_t>(from + step * static_cast<int>(i));
    return v;
}

// Index of the first record whose field holds `value`; the run it starts
// must then go through `expected`, each value held for `repeats` samples.
void expect_played(const std::vector<Rec>& log, std::int16_t Rec::*field, const std::vector<std::int8_t>& expected,
                   std::size_t repeats, std::size_t values_to_check) {
    std::size_t at = 0;
    while (at < log.size() && log[at].*field != expected[0]) ++at;
    ASSERT_LT(at, 64u) << "first sample never played";
    ASSERT_LE(at + values_to_check * repeats, log.size());
    for (std::size_t k = 0; k < values_to_check; ++k) {
        for (std::size_t r = 0; r < repeats; ++r) {
            ASSERT_EQ(log[at + k * repeats + r].*field, expected[k]) << "value " << k << " repeat " << r;
        }
    }
}

TEST(DirectSoundRateTest, FifoAPlaysItsSamplesAtTheTimerRate) {
    // (timer period in cycles, SOUNDBIAS rate code, output samples per FIFO sample)
    struct Case {
        std::uint32_t period;
        unsigned code;
        std::size_t repeats;
    } cases[] = {{1024, 0, 2}, {2048, 0, 4}, {4096, 0, 8}, {512, 1, 2}, {256, 1, 1}, {768, 1, 3}, {1024, 3, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "period " << c.period << " code " << c.code);
        Console console;
        auto& apu = console.apu;
        auto& io = console.io;
        soundtest::set_rate_code(apu, c.code);
        const auto samples = ramp(1024, 1, 7);
        console.fill(kBufferA, samples);
        io.write16(0x82, 0x0B02);  // A both sides, half volume, timer 0, reset
        console.start_dma(1, kBufferA);
        console.start_timer(0, c.period);
        const auto log = console.run(300 * c.repeats + 64);
        expect_played(log, &Rec::direct_a, samples, c.repeats, 300);
    }
}

TEST_F(DirectSoundTest, FifoBFollowsTimer1WhileFifoAFollowsTimer0) {
    const auto a = ramp(512, 3, 5);
    const auto b = ramp(512, -100, 3);
    fill(kBufferA, a);
    fill(kBufferB, b);
    io.write16(0x82, 0x7B02);  // A on timer 0, B on timer 1, both sides, both reset
    start_dma(1, kBufferA);
    start_dma(2, kBufferB);
    start_timer(0, 1024);
    start_timer(1, 4096);
    const auto log = run(2048);
    expect_played(log, &Rec::direct_a, a, 2, 200);
    expect_played(log, &Rec::direct_b, b, 8, 200);
}

TEST_F(DirectSoundTest, SidesAndVolumeBitsScaleTheMix) {
    // FIFO A holds 50, FIFO B -20: each side adds sample * (2 or 4) * 24.
    struct Case {
        std::uint16_t soundcnt_h;
        int mixed;
    } cases[] = {{0x0000, 0},    {0x0100, 2400},  {0x0200, 2400}, {0x0300, 4800}, {0x0304, 9600}, {0x1000, -960},
                 {0x2000, -960}, {0x3008, -3840}, {0x3300, 2880}, {0x330C, 5760}, {0x3304, 7680}, {0x0102, 2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "SOUNDCNT_H " << c.soundcnt_h);
        apu.reset();
        apu.advance(0);
        apu.write_register8(0x84, 0x80);
        for (int i = 0; i < 8; ++i) {
            apu.write_register32(0xA0, 0x32323232);
            apu.write_register32(0xA4, 0xECECECEC);
        }
        apu.write_register16(0x82, c.soundcnt_h);
        apu.on_timer_overflow(0);
        const auto log = soundtest::render(apu, 4);
        for (const auto& r : log) EXPECT_EQ(r.mixed, c.mixed);
    }
}

TEST_F(DirectSoundTest, FifoResetBitsEmptyTheQueues) {
    for (int i = 0; i < 6; ++i) {
        io.write32(0xA0, 0x01010101);
        io.write32(0xA4, 0x02020202);
    }
    ASSERT_EQ(apu.fifo_a.count, 6);
    io.write16(0x82, 0x0800);
    EXPECT_EQ(apu.fifo_a.count, 0);
    EXPECT_EQ(apu.fifo_b.count, 6);
    EXPECT_EQ(io.read16(0x82) & 0x8800, 0);  // the reset bits read back as 0
    io.write8(0x83, 0x80);
    EXPECT_EQ(apu.fifo_b.count, 0);
    EXPECT_TRUE(apu.fifo_wants_data(false));
    EXPECT_TRUE(apu.fifo_wants_data(true));
}

TEST_F(DirectSoundTest, EmptyFifoPlaysZeroAfterItsLastWord) {
    io.write16(0x82, 0x0304);
    io.write32(0xA0, 0x40404040);
    for (int i = 0; i < 4; ++i) apu.on_timer_overflow(0);
    EXPECT_EQ(soundtest::render(apu, 2).back().mixed, 64 * 8 * 24);
    apu.on_timer_overflow(0);
    EXPECT_EQ(soundtest::render(apu, 2).back().mixed, 0);
}

TEST_F(DirectSoundTest, DirectMixClampsAtPlusAndMinus32767) {
    struct Case {
        std::uint32_t word;
        int mixed;
    } cases[] = {{0x7F7F7F7F, 32767}, {0x80808080, -32767}};
    for (const auto& c : cases) {
        apu.reset();
        apu.advance(0);
        apu.write_register8(0x84, 0x80);
        apu.write_register32(0xA0, c.word);
        apu.write_register32(0xA4, c.word);
        apu.write_register16(0x82, 0x330E);
        apu.on_timer_overflow(0);
        const auto log = soundtest::render(apu, 2);
        EXPECT_EQ(log.back().mixed, c.mixed);
        EXPECT_EQ(log.back().direct_a, static_cast<std::int8_t>(c.word));
    }
}

}  // namespace
