// The timers as the scheduler drives them: the counts a guest reads back,
// the interrupt flag and the interrupt itself, whatever the size of the
// charges between two looks. Prescalers F/1, F/64, F/256 and F/1024 divide
// the free-running clock; a write acts one cycle after it, and a start holds
// the reload value for 3 cycles (the prescaler crossings 1 and 2 cycles after
// the enabling write are lost); 0xFFFF + 1
// reloads and raises IF bit 3 + n; a cascaded timer counts the overflows of
// the timer below it.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

constexpr std::uint16_t kStart = 0x80, kIrq = 0x40, kCascade = 0x04;
constexpr std::uint16_t kIrqTimer0 = 0x0008, kIrqTimer1 = 0x0010;

// Charge sizes between two looks: single cycles, odd instruction-sized
// charges and charges that cross many events at once.
constexpr std::uint32_t kSteps[] = {1, 3, 7, 64, 1000};

class SchedulerTimerTest : public RuntimeMachineTest {
protected:
    // The clock is at `at` when the timer's reload and control are written.
    void start_at(std::uint64_t at, int timer, std::uint16_t reload, std::uint16_t control) {
        charge(at - g_runtime_clock, 1000);
        ASSERT_EQ(g_runtime_clock, at);
        set_io16(0x100 + 4 * timer, reload);
        set_io16(0x102 + 4 * timer, static_cast<std::uint16_t>(control | kStart));
    }
    // Charges up to clock `at` in steps of `step`, then reads the counter.
    std::uint16_t counter_at(std::uint64_t at, int timer, std::uint32_t step) {
        charge(at - g_runtime_clock, step);
        return static_cast<std::uint16_t>(bus_read_u16(0x04000100 + 4 * timer));
    }
    std::uint16_t flags() { return static_cast<std::uint16_t>(bus_read_u16(0x04000202)); }
};

// Started at clock 5000 with reload 0, read at clock 10000. Ticks fall on
// the multiples of the prescaler from 5003 on: 4998 at F/1; at F/64 the
// multiples 4992 < m <= 9984 are 78; at F/256 4864 < m <= 9984, 20; at
// F/1024 4096 < m <= 9216, 5.
TEST_F(SchedulerTimerTest, EachPrescalerCountsTheCrossingsOfTheClock) {
    struct Case {
        std::uint16_t select;
        std::uint16_t counter;
    } cases[] = {{0, 4998}, {1, 78}, {2, 20}, {3, 5}};
    for (const std::uint32_t step : kSteps) {
        for (const auto& c : cases) {
            TearDown();
            SetUp();
            start_at(5000, 0, 0, c.select);
            EXPECT_EQ(counter_at(10000, 0, step), c.counter) << "select " << c.select << " step " << step;
        }
    }
}

// F/64 from clock 1000 with reload 0xFFFE: ticks at 1024 (0xFFFF), 1088
// (overflow: back to 0xFFFE, IF bit 3), 1152 (0xFFFF), 1216 (overflow).
// Every clock in the window is read on a machine of its own that got there
// in charges of one size, so no read steps the hardware for the next.
TEST_F(SchedulerTimerTest, ReadsAtEveryCycleAroundAnOverflow) {
    for (const std::uint32_t step : kSteps) {
        for (std::uint64_t at = 1080; at <= 1096; ++at) {
            TearDown();
            SetUp();
            start_at(1000, 0, 0xFFFE, 1 | kIrq);
            charge(at - g_runtime_clock, step);
            const std::uint16_t seen_flags = flags();
            const std::uint16_t seen = static_cast<std::uint16_t>(bus_read_u16(0x04000100));
            EXPECT_EQ(seen, at < 1088 ? 0xFFFFu : 0xFFFEu) << "clock " << at << " step " << step;
            EXPECT_EQ(seen_flags & kIrqTimer0, at < 1088 ? 0 : kIrqTimer0) << "clock " << at << " step " << step;
        }
    }
}

// Timer 0 at F/1 from clock 2000 with reload 0xFFF0: its first overflow is
// the 16th tick, at 2018, then one every 16 cycles. Timer 1 cascaded on it
// with reload 0xFFFE reads 0xFFFF from 2018 and overflows at 2034.
TEST_F(SchedulerTimerTest, CascadeOverflowsOnThe2ndOverflowBelowIt) {
    struct Case {
        std::uint64_t at;
        std::uint16_t timer0, timer1, flags;
    } cases[] = {
        {2017, 0xFFFF, 0xFFFE, 0},
        {2018, 0xFFF0, 0xFFFF, kIrqTimer0},
        {2033, 0xFFFF, 0xFFFF, kIrqTimer0},
        {2034, 0xFFF0, 0xFFFE, kIrqTimer0 | kIrqTimer1},
        {2050, 0xFFF0, 0xFFFF, kIrqTimer0 | kIrqTimer1},
    };
    for (const std::uint32_t step : kSteps) {
        for (const auto& c : cases) {
            TearDown();
            SetUp();
            charge(2000, 1000);
            set_io16(0x104, 0xFFFE);
            set_io16(0x106, kStart | kCascade | kIrq);
            set_io16(0x100, 0xFFF0);
            set_io16(0x102, kStart | kIrq);
            charge(c.at - g_runtime_clock, step);
            EXPECT_EQ(flags(), c.flags) << "clock " << c.at << " step " << step;
            EXPECT_EQ(bus_read_u16(0x04000100), c.timer0) << "clock " << c.at << " step " << step;
            EXPECT_EQ(bus_read_u16(0x04000104), c.timer1) << "clock " << c.at << " step " << step;
        }
    }
}

// Stopped at 6000 after 15 ticks of F/64 (5952 the last), the count holds
// (the stop acts at 6001, with no crossing in between);
// started again at 11000 with reload 0x100 it reads the reload, then ticks
// at 11008 .. 11200 on the same free-running clock: 4 more by 11200.
TEST_F(SchedulerTimerTest, StopHoldsTheCountAndARestartReloadsOnTheSameClock) {
    for (const std::uint32_t step : kSteps) {
        TearDown();
        SetUp();
        start_at(5000, 0, 0, 1);
        EXPECT_EQ(counter_at(6000, 0, step), 15u) << "step " << step;
        set_io16(0x102, 1);
        EXPECT_EQ(bus->io.cycles_to_timer_overflow(), 1u);  // the write's own cycle still counts
        charge(1, 1);
        EXPECT_EQ(bus->io.cycles_to_timer_overflow(), 0xFFFFFFFFu);
        EXPECT_EQ(counter_at(11000, 0, step), 15u) << "step " << step;
        set_io16(0x100, 0x100);
        set_io16(0x102, kStart | 1);
        EXPECT_EQ(bus_read_u16(0x04000100), 0x100u) << "step " << step;
        EXPECT_EQ(counter_at(11199, 0, step), 0x103u) << "step " << step;
        EXPECT_EQ(counter_at(11200, 0, step), 0x104u) << "step " << step;
    }
}

// Nothing but charges after the start: no read or write flushes the
// hardware, so the flag and the interrupt must come from the scheduler's own
// deadline. Timer 0 at F/64 from clock 3000 with reload 0xFFFF overflows at
// 3008, away from any display or sound event; the interrupt is taken on the
// first charge that reaches 4 cycles after the flag rose (3012), never on
// one that ends before.
TEST_F(SchedulerTimerTest, OverflowInterruptIsTakenOnTimeWithoutAnyIoAccess) {
    for (const std::uint32_t step : {1u, 3u, 7u, 64u}) {
        TearDown();
        SetUp();
        irq_handler_runs = 0;
        install_returning_irq_handler();
        std::uint64_t taken_at = 0;
        g_host_functions[0x18] = [this, &taken_at, previous = g_host_functions[0x18]] {
            if (taken_at == 0) taken_at = g_runtime_clock;
            previous();
        };
        set_io16(0x200, kIrqTimer0);
        set_io16(0x208, 1);
        start_at(3000, 0, 0xFFFF, 1 | kIrq);
        std::uint64_t reached = g_runtime_clock;
        while (irq_handler_runs == 0 && reached < 4000) {
            runtime_tick(step);
            reached += step;
        }
        ASSERT_EQ(irq_handler_runs, 1) << "step " << step;
        // The charge that delivered it ended at `reached`; the one before it
        // ended before 3012.
        EXPECT_GE(reached, 3012u) << "step " << step;
        EXPECT_LT(reached - step, 3012u) << "step " << step;
        EXPECT_GE(taken_at, reached) << "step " << step;
    }
}

}  // namespace
}  // namespace runtime_test
