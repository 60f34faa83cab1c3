// Timers on the free-running system clock: a prescaled timer ticks where the
// cycle count crosses a multiple of its prescaler, whenever it was started,
// and a start holds the reload value until 3 cycles after the enabling write
// (the write acts one cycle after it, then the start-up takes one more).
#include <gtest/gtest.h>

#include "gba/io/io_block.h"
#include "io_test_support.h"

namespace {

constexpr std::uint16_t kStart = 0x80, kIrq = 0x40;

// A block whose clock has run `phase` cycles with no timer on, then timer 0
// started with `select` and `reload`.
void start_at(gba::IoBlock& io, std::uint32_t phase, std::uint16_t select, std::uint16_t reload = 0) {
    io.advance_timers(phase);
    io.write16(0x100, reload);
    io.write16(0x102, static_cast<std::uint16_t>(kStart | select));
}

TEST(TimerClockTest, PrescaledCountDependsOnWhereTheStartFell) {
    struct Case {
        std::uint16_t select;
        std::uint32_t phase;   // clock at the start
        std::uint32_t cycles;  // run after the start
        std::uint16_t counter;
    } cases[] = {
        {1, 0, 64, 1},    {1, 1, 64, 1},      {1, 10, 53, 0},     {1, 10, 54, 1},     {1, 62, 2, 0},
        {1, 62, 66, 1},   {1, 63, 1, 0},      {1, 63, 65, 1},  // crossings 1 and 2 cycles on are lost
        {1, 0, 1000, 15}, {1, 40, 1000, 16},  {2, 100, 155, 0},   {2, 100, 156, 1},   {2, 255, 1, 0},
        {2, 255, 257, 1}, {2, 255, 256, 0},   {3, 0, 1024, 1},    {3, 1000, 23, 0},   {3, 1000, 24, 1},
        {3, 1023, 1, 0},  {3, 1023, 1025, 1}, {3, 3000, 5000, 5}, {3, 5000, 4000, 4},
    };
    for (const auto& c : cases) {
        gba::IoBlock io;
        start_at(io, c.phase, c.select);
        io.advance_timers(c.cycles);
        EXPECT_EQ(io.read16(0x100), c.counter)
            << "select " << c.select << " phase " << c.phase << " cycles " << c.cycles;
        const std::uint32_t p = 1u << (c.select == 0 ? 0 : 4 + 2 * c.select);
        EXPECT_EQ(io.timers().state().timer_prescale[0], (c.phase + c.cycles) % p) << "select " << c.select;
    }
}

TEST(TimerClockTest, StartAtPrescalerOneHoldsTheReloadFor3Cycles) {
    struct Case {
        std::uint32_t cycles;
        std::uint16_t counter;
        std::uint16_t flags;
    } cases[] = {{0, 0xFFFD, 0}, {1, 0xFFFD, 0}, {2, 0xFFFD, 0}, {3, 0xFFFE, 0}, {4, 0xFFFF, 0}, {5, 0xFFFD, 0x0008}};
    for (const std::uint32_t phase : {0u, 7u}) {
        for (const auto& c : cases) {
            gba::IoBlock whole, steps;
            start_at(whole, phase, kIrq, 0xFFFD);
            start_at(steps, phase, kIrq, 0xFFFD);
            whole.advance_timers(c.cycles);
            for (std::uint32_t i = 0; i < c.cycles; ++i) steps.advance_timers(1);
            EXPECT_EQ(whole.read16(0x100), c.counter) << c.cycles << " cycles";
            EXPECT_EQ(whole.irq_flags(), c.flags) << c.cycles << " cycles";
            EXPECT_EQ(steps.read16(0x100), c.counter) << c.cycles << " single cycles";
            EXPECT_EQ(steps.irq_flags(), c.flags) << c.cycles << " single cycles";
        }
    }
}

TEST(TimerClockTest, NextOverflowDistanceCountsTheStartAndThePhase) {
    struct Case {
        std::uint16_t select;
        std::uint32_t phase;
        std::uint32_t distance;
    } cases[] = {{0, 0, 3}, {0, 5, 3}, {1, 0, 64}, {1, 62, 66}, {1, 63, 65}, {2, 300, 212}, {3, 1023, 1025}};
    for (const auto& c : cases) {
        gba::IoBlock io;
        start_at(io, c.phase, static_cast<std::uint16_t>(c.select | kIrq), 0xFFFF);
        EXPECT_EQ(io.cycles_to_timer_overflow(), c.distance) << "select " << c.select << " phase " << c.phase;
        io.advance_timers(c.distance - 1);
        EXPECT_EQ(io.irq_flags(), 0u) << "select " << c.select << " phase " << c.phase;
        io.advance_timers(1);
        EXPECT_EQ(io.irq_flags(), 0x0008u) << "select " << c.select << " phase " << c.phase;
    }
}

TEST(TimerClockTest, PrescalerChangedWhileRunningFollowsTheClock) {
    gba::IoBlock io;
    start_at(io, 0, 0);
    io.advance_timers(100);
    io.write16(0x102, kStart | 1);  // F/64 from clock 101, as the write acts a cycle later: next tick at 128
    EXPECT_EQ(io.timers().state().timer_prescale[0], 36u);
    const std::uint16_t before = io.read16(0x100);
    io.advance_timers(1);  // the write's own cycle still counts at F/1
    EXPECT_EQ(io.read16(0x100), before + 1);
    io.advance_timers(26);
    EXPECT_EQ(io.read16(0x100), before + 1);
    io.advance_timers(1);
    EXPECT_EQ(io.read16(0x100), before + 2);
}

// The saved state has no clock of its own: a load takes the phase from the
// running timer with the widest prescaler, so a timer started after the load
// ticks where it would have without it.
TEST(TimerClockTest, LoadedStateKeepsThePhaseOfTheRunningTimers) {
    for (const std::uint16_t running : {1, 2, 3}) {
        gba::IoBlock live;
        live.advance_timers(3000);
        live.write16(0x102, static_cast<std::uint16_t>(kStart | running));
        live.advance_timers(517);
        SnapshotBytes bytes;
        live.write_snapshot(bytes);
        gba::IoBlock loaded;
        loaded.advance_timers(123);  // a clock of its own, overwritten by the load
        SnapshotReader r = SnapshotReader::over(bytes.data(), bytes.size());
        ASSERT_TRUE(loaded.read_snapshot(r));
        EXPECT_EQ(loaded.timers().clock() % (1u << (4 + 2 * running)),
                  live.timers().clock() % (1u << (4 + 2 * running)));
        for (gba::IoBlock* io : {&live, &loaded}) {
            io->write16(0x106, static_cast<std::uint16_t>(kStart | running));
            io->advance_timers(2000);
        }
        EXPECT_EQ(loaded.read16(0x100), live.read16(0x100)) << "select " << running;
        EXPECT_EQ(loaded.read16(0x104), live.read16(0x104)) << "select " << running;
        EXPECT_EQ(loaded.timers().state().timer_prescale[1], live.timers().state().timer_prescale[1]);
    }
}

// A loaded state with running timers counts on with no register written
// after the load: the prescaled one, the one cascaded on it, and its
// interrupt; a block whose timers were all stopped by the load stops too.
TEST(TimerClockTest, LoadedRunningTimersCountWithoutAnyWrite) {
    gba::IoBlock live;
    live.write16(0x100, 0xFF00);
    live.write16(0x102, kStart | kIrq | 1);
    live.write16(0x104, 0xFFFE);
    live.write16(0x106, kStart | 0x04);
    live.advance_timers(5000);
    SnapshotBytes bytes;
    live.write_snapshot(bytes);
    gba::IoBlock loaded;
    SnapshotReader r = SnapshotReader::over(bytes.data(), bytes.size());
    ASSERT_TRUE(loaded.read_snapshot(r));
    EXPECT_EQ(loaded.cycles_to_timer_overflow(), live.cycles_to_timer_overflow());
    // 256 ticks of 64 cycles a period: the next overflow, then one more.
    for (gba::IoBlock* io : {&live, &loaded}) io->advance_timers(256 * 64 + 100);
    EXPECT_EQ(loaded.read16(0x100), live.read16(0x100));
    EXPECT_EQ(loaded.read16(0x104), live.read16(0x104));
    EXPECT_EQ(loaded.irq_flags(), live.irq_flags());
    EXPECT_NE(loaded.read16(0x100), 0xFF4E);  // what it held at the load

    gba::IoBlock stopped;
    stopped.write16(0x102, kStart);
    SnapshotBytes idle;
    gba::IoBlock().write_snapshot(idle);
    SnapshotReader ri = SnapshotReader::over(idle.data(), idle.size());
    ASSERT_TRUE(stopped.read_snapshot(ri));
    stopped.advance_timers(1000);
    EXPECT_EQ(stopped.read16(0x100), 0u);
    EXPECT_EQ(stopped.cycles_to_timer_overflow(), 0xFFFFFFFFu);
}

}  // namespace
