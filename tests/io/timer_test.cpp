// Timers: prescalers on the free-running clock, start latency, cascade,
// overflow interrupts, the next-overflow distance, reload on enable and the
// timer-to-sound-FIFO step. A write acts one cycle after it: a start at
// prescaler 1 counts its first increment in the second cycle after the
// enabling write, and a timer running when it is written counts the write's
// own cycle as before it.
#include <gtest/gtest.h>

#include "gba/apu/apu.h"
#include "gba/io/io_block.h"
#include "io_test_support.h"

namespace {

constexpr std::uint16_t kStart = 0x80, kIrq = 0x40, kCascade = 0x04;

class TimerTest : public ::testing::Test {
protected:
    void start(int t, std::uint16_t reload, std::uint16_t control) {
        io.write16(0x100 + 4 * t, reload);
        io.write16(0x102 + 4 * t, static_cast<std::uint16_t>(control | kStart));
    }
    gba::IoBlock io;
};

TEST_F(TimerTest, PrescalersDivideTheClock) {
    struct Case {
        std::uint16_t select;
        std::uint32_t cycles;
        std::uint16_t counter;
        std::uint32_t remainder;
    } cases[] = {
        {0, 1000, 998, 0},  // the start latency costs two ticks
        {1, 1000, 15, 40},
        {2, 1000, 3, 232},
        {3, 5000, 4, 904},
    };
    for (const auto& c : cases) {
        gba::IoBlock t;
        t.write16(0x100, 0);
        t.write16(0x102, static_cast<std::uint16_t>(kStart | c.select));
        t.advance_timers(c.cycles);
        EXPECT_EQ(t.read16(0x100), c.counter) << "prescaler " << c.select;
        EXPECT_EQ(t.timers().state().timer_prescale[0], c.remainder) << "prescaler " << c.select;
    }
}

TEST_F(TimerTest, AccumulatorCarriesPartialTicks) {
    start(0, 0, 1);  // 64 cycles per tick
    io.advance_timers(63);
    EXPECT_EQ(io.read16(0x100), 0u);
    EXPECT_EQ(io.timers().state().timer_prescale[0], 63u);
    io.advance_timers(1);
    EXPECT_EQ(io.read16(0x100), 1u);
    EXPECT_EQ(io.timers().state().timer_prescale[0], 0u);
}

TEST_F(TimerTest, OverflowReloadsAndRaisesItsIrqBit) {
    start(0, 0xFFFE, kIrq);
    io.advance_timers(4);
    EXPECT_EQ(io.read16(0x100), 0xFFFEu);
    EXPECT_EQ(io.irq_flags(), 0x0008);
    EXPECT_EQ(io.cycles_to_timer_overflow(), 2u);
}

TEST_F(TimerTest, EachTimerHasItsOwnIrqBit) {
    for (int t = 0; t < 4; ++t) {
        gba::IoBlock b;
        b.write16(0x100 + 4 * t, 0xFFFF);
        b.write16(0x102 + 4 * t, kStart | kIrq);
        b.advance_timers(3);
        EXPECT_EQ(b.irq_flags(), 0x8u << t) << "timer " << t;
    }
}

TEST_F(TimerTest, NoIrqWithoutTheEnableBit) {
    start(2, 0xFFF0, 0);
    io.advance_timers(0x42);
    EXPECT_EQ(io.irq_flags(), 0u);
    EXPECT_EQ(io.read16(0x108), 0xFFF0u);
}

TEST_F(TimerTest, ManyOverflowsInOneCallKeepTheRemainder) {
    start(3, 0xFF00, kIrq);  // period 256
    io.advance_timers(256 * 10 + 18);
    EXPECT_EQ(io.read16(0x10C), 0xFF10u);
    EXPECT_EQ(io.irq_flags(), 0x40u);
}

TEST_F(TimerTest, CascadeCountsOverflowsOfThePreviousTimer) {
    start(0, 0xFFFF, 0);  // overflows every cycle
    start(1, 0xFFF0, kCascade | kIrq | 3);
    io.advance_timers(4);  // timer 0 overflows in the 3rd and 4th cycles
    EXPECT_EQ(io.read16(0x104), 0xFFF2u);
    EXPECT_EQ(io.timers().state().timer_prescale[1], 0u);  // its prescaler is not used
    EXPECT_EQ(io.cycles_to_timer_overflow(), 1u);
    io.advance_timers(14);
    EXPECT_EQ(io.read16(0x104), 0xFFF0u);
    EXPECT_EQ(io.irq_flags(), 0x10u);
}

TEST_F(TimerTest, CascadeChainsThroughAllFour) {
    start(0, 0xFFFF, 0);
    start(1, 0xFFFF, kCascade);
    start(2, 0xFFFE, kCascade);
    start(3, 0, kCascade | kIrq);
    io.advance_timers(6);
    EXPECT_EQ(io.read16(0x10C), 2u);
    EXPECT_EQ(io.irq_flags(), 0u);
}

TEST_F(TimerTest, TimerZeroIgnoresTheCascadeBit) {
    start(0, 0, kCascade);
    io.advance_timers(6);
    EXPECT_EQ(io.read16(0x100), 4u);
}

TEST_F(TimerTest, NextOverflowDistance) {
    EXPECT_EQ(io.cycles_to_timer_overflow(), 0xFFFFFFFFu);
    start(0, 0xFF00, 1);  // 256 ticks x 64
    EXPECT_EQ(io.cycles_to_timer_overflow(), 256u * 64);
    io.advance_timers(100);
    EXPECT_EQ(io.cycles_to_timer_overflow(), 256u * 64 - 100);
    start(2, 0xFFFF, 3);  // one tick of 1024, at the clock's next multiple of 1024
    EXPECT_EQ(io.cycles_to_timer_overflow(), 1024u - 100);
    start(3, 0xFFFF, kCascade);  // cascaded timers have no deadline of their own
    EXPECT_EQ(io.cycles_to_timer_overflow(), 1024u - 100);
    iotest::edit_timers(io, [](gba::TimerState& t) { t.timer_prescale[2] = 5000; });  // accumulator past the product
    EXPECT_EQ(io.cycles_to_timer_overflow(), 1u);
}

TEST_F(TimerTest, StartLoadsReloadOnlyOnRisingEnable) {
    start(0, 0x1234, 0);
    EXPECT_EQ(io.read16(0x100), 0x1234u);
    io.advance_timers(0x11);
    io.write16(0x100, 0x5000);  // new reload, counter untouched
    EXPECT_EQ(io.read16(0x100), 0x1243u);
    io.write16(0x102, kStart | 1);  // already running: no reload
    EXPECT_EQ(io.read16(0x100), 0x1243u);
    EXPECT_EQ(io.timers().state().timer_control[0], kStart | 1);
    io.write16(0x102, 0);
    io.write16(0x102, kStart);
    EXPECT_EQ(io.read16(0x100), 0x5000u);
    EXPECT_EQ(io.timers().state().timer_prescale[0], 0u);
}

TEST_F(TimerTest, ByteReadsShowTheImageAsOfTheLastStep) {
    start(0, 0x00F0, 0);
    EXPECT_EQ(io.read8(0x100), 0xF0u);
    iotest::edit_timers(
        io, [](gba::TimerState& t) { t.timer_counter[0] = 0x00F5; });  // a live count that no step has published
    EXPECT_EQ(io.read16(0x100), 0xF5u);
    EXPECT_EQ(io.read8(0x100), 0xF0u);
    io.advance_timers(1);
    EXPECT_EQ(io.read8(0x100), 0xF6u);
    EXPECT_EQ(io.read32(0x100), 0x00F6u | (std::uint32_t{kStart} << 16));
}

TEST_F(TimerTest, ByteWritesToControlStartNothing) {
    io.write8(0x102, kStart);
    EXPECT_EQ(io.timers().state().timer_control[0], 0);
    io.advance_timers(10);
    EXPECT_EQ(io.read16(0x100), 0u);
}

TEST_F(TimerTest, StoppedTimerHoldsItsCount) {
    start(1, 0x10, 0);
    io.advance_timers(6);
    io.write16(0x106, 0);
    io.advance_timers(50);
    EXPECT_EQ(io.read16(0x104), 0x15u);
}

class TimerFifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        io.apu = &apu;
        io.dma_bus = &bus;
        bus.io = &io;
        for (std::uint32_t i = 0; i < 64; ++i) bus.put32(0x02000000 + 4 * i, 0x01010101u * (i + 1));
        // DMA1 feeds FIFO A from EWRAM; FIFO A runs on timer 0.
        io.write32(0xBC, 0x02000000);
        io.write32(0xC0, 0x040000A0);
        io.write16(0xC6, 0xB640);
        io.write16(0x082, 0x0B00);  // FIFO A both sides, timer 0, reset
    }
    gba::Apu apu;
    gba::IoBlock io;
    iotest::ArrayBus bus;
};

TEST_F(TimerFifoTest, OverflowPopsAndRefillsALowFifo) {
    io.write16(0x100, 0xFFFF);
    io.write16(0x102, kStart);
    io.advance_timers(3);
    // The empty FIFO wanted data: the pop found nothing, then DMA pushed 4 words.
    EXPECT_EQ(apu.fifo_a.count, 4);
    EXPECT_EQ(io.dma().state().dma_runs[1], 1u);
    io.advance_timers(1);  // 4 words were enough; word 1 goes into play
    EXPECT_EQ(apu.fifo_a.count, 3);
    EXPECT_EQ(apu.fifo_a.samples[1], 0x01);
    EXPECT_EQ(io.dma().state().dma_runs[1], 1u);
    io.advance_timers(1);  // 3 words left before this pop: refill
    EXPECT_EQ(apu.fifo_a.count, 7);
    EXPECT_EQ(io.dma().state().dma_runs[1], 2u);
    io.advance_timers(3);  // the last bytes of word 1, then word 2
    EXPECT_EQ(apu.fifo_a.count, 6);
    EXPECT_EQ(apu.fifo_a.samples[1], 0x02);
    EXPECT_EQ(io.dma().state().dma_runs[1], 2u);
    EXPECT_EQ(io.dma().state().dma_source[1], 0x02000020u);
}

TEST_F(TimerFifoTest, FifoOnTheOtherTimerIsLeftAlone) {
    io.write16(0x104, 0xFFFF);  // timer 1 overflows, FIFO A is on timer 0
    io.write16(0x106, kStart);
    io.advance_timers(4);
    EXPECT_EQ(io.dma().state().dma_runs[1], 0u);
    EXPECT_EQ(apu.fifo_a.count, 0);
}

TEST_F(TimerFifoTest, FifoBOnTimerOneRequestsChannelTwo) {
    io.write32(0xC8, 0x02000080);
    io.write32(0xCC, 0x040000A4);
    io.write16(0xD2, 0xB640);
    io.write16(0x082, 0xB000 | 0x4000);  // FIFO B both sides, timer 1, reset
    io.write16(0x104, 0xFFFF);
    io.write16(0x106, kStart);
    io.advance_timers(3);
    EXPECT_EQ(io.dma().state().dma_runs[2], 1u);
    EXPECT_EQ(io.dma().state().dma_runs[1], 0u);
    EXPECT_EQ(apu.fifo_b.count, 4);
    EXPECT_EQ(apu.fifo_b.words[0], 0x21212121u);
}

}  // namespace
