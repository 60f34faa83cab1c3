/*
 * Checks the pacer's schedule on a hand-driven clock, so deadlines, sleeps and yields can be
 * compared to the nanosecond without real waiting. A pacer takes its first deadline from the clock
 * when it is built, so a test moves the time on afterwards to stand for work, a delay or a pause.
 * It then calls wait and compares what the clock recorded with the next deadline the pacer holds.
 * The last two tests use the machine's real clock, where a wake may come late, so they check times
 * only as lower bounds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/pacer/frame_pacer.h"
#include "platform/timing.h"

namespace {

using corvantel::FramePacer;
using corvantel::PacerClock;

constexpr std::int64_t kPeriod = 16742706;  // 1e9 / 59.72750056960583, rounded
constexpr std::int64_t kStart = 5000000000;

// A clock that only moves when the pacer sleeps or yields (or the test says
// so), recording what the pacer asked for.
class FakeClock final : public PacerClock {
public:
    std::int64_t now_ns() override { return now; }
    // The request is recorded before the failure check, so a timer that was tried and refused
    // still shows in timed_sleeps. On success the clock lands on the deadline plus the timer
    // error, but never moves backwards when that point has already passed.
    bool sleep_until(std::int64_t deadline_ns) override {
        timed_sleeps.push_back(deadline_ns);
        if (!timer_works) return false;
        now = std::max(now, deadline_ns + timer_error_ns);
        return true;
    }
    void sleep_for(std::int64_t duration_ns) override {
        relative_sleeps.push_back(duration_ns);
        now += duration_ns + sleep_error_ns;
    }
    // A fixed step of 1000 ns lets a spin loop end and makes the yield count a measure of the gap:
    // 20000 ns left over takes 20 yields.
    void yield() override {
        ++yields;
        now += 1000;
    }
    void clear() {
        timed_sleeps.clear();
        relative_sleeps.clear();
        yields = 0;
    }

    std::int64_t now = kStart;
    bool timer_works = true;
    std::int64_t timer_error_ns = 0;  // how late (positive) or early the timer wakes
    std::int64_t sleep_error_ns = 0;
    std::vector<std::int64_t> timed_sleeps;
    std::vector<std::int64_t> relative_sleeps;
    int yields = 0;
};

TEST(FramePacerPeriodTest, PeriodIsTheRoundedFrameLength) {
    struct Case {
        double fps;
        std::int64_t period;
    };
    // Rounding goes to the nearest nanosecond: 60 fps gives 16666666.67 and becomes 16666667,
    // while 3 fps gives 333333333.33 and drops the fraction. A rate of zero or below falls back to
    // the console's period.
    const Case cases[] = {{59.72750056960583, 16742706},
                          {16777216.0 / 280896.0, 16742706},
                          {60.0, 16666667},
                          {1000.0, 1000000},
                          {3.0, 333333333},
                          {0.0, 16742706},
                          {-60.0, 16742706}};
    FakeClock clock;
    // One clock can serve all the cases because building a pacer does not advance it, so the first
    // deadline stays kStart plus the period.
    for (const Case& c : cases) {
        FramePacer pacer(c.fps, clock);
        EXPECT_EQ(pacer.period_ns, c.period) << c.fps;
        EXPECT_EQ(pacer.deadline, kStart + c.period) << c.fps;
        EXPECT_FALSE(pacer.unpaced);
    }
    EXPECT_EQ(FramePacer(FramePacer::kConsoleFramesPerSecond, clock).period_ns, kPeriod);
}

TEST(FramePacerScheduleTest, OneOrZeroFramesWaitOnePeriodOnTheTimer) {
    for (std::uint64_t frames : {0u, 1u}) {
        FakeClock clock;
        FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
        // The sleep target is an absolute deadline, so these 4 ms are absorbed in the period and
        // not added to it. A frame count of 0 is treated like 1.
        clock.now += 4000000;  // the frame's work
        pacer.wait(frames);
        EXPECT_EQ(clock.timed_sleeps, std::vector<std::int64_t>{kStart + kPeriod}) << frames;
        EXPECT_EQ(clock.now, kStart + kPeriod);
        EXPECT_EQ(clock.yields, 0);
        EXPECT_EQ(pacer.deadline, kStart + 2 * kPeriod);
    }
}

TEST(FramePacerScheduleTest, SkippedFramesArePaidForUpToFifteenPeriods) {
    struct Case {
        std::uint64_t frames;
        std::int64_t extra;
    };
    // The extra wait is frames - 1 periods, capped at 15. For 2 frames the sleep ends at kStart +
    // 2 periods and the next deadline is kStart + 3. The largest 64-bit count must meet the cap
    // before it is multiplied by the period, or the product would overflow.
    for (const Case c : {Case{2, 1}, Case{16, 15}, Case{40, 15}, Case{~0ull, 15}}) {
        FakeClock clock;
        FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
        pacer.wait(c.frames);
        EXPECT_EQ(clock.timed_sleeps, std::vector<std::int64_t>{kStart + (1 + c.extra) * kPeriod}) << c.frames;
        EXPECT_EQ(pacer.deadline, kStart + (2 + c.extra) * kPeriod) << c.frames;
    }
}

TEST(FramePacerScheduleTest, WaitStartingMoreThanAPeriodLateDropsTheLostTime) {
    FakeClock clock;
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
    clock.now = kStart + 3 * kPeriod;  // two periods past the deadline
    pacer.wait(1);
    EXPECT_TRUE(clock.timed_sleeps.empty());
    EXPECT_EQ(clock.yields, 0);
    EXPECT_EQ(clock.now, kStart + 3 * kPeriod);
    // Staying on the old grid would put the next deadline at kStart + 2 periods, already one
    // period in the past, and the following frames would rush to catch up.
    EXPECT_EQ(pacer.deadline, clock.now + kPeriod);
    // The following frame is due one period later, and waits for it.
    pacer.wait(1);
    EXPECT_EQ(clock.now, kStart + 4 * kPeriod);
}

TEST(FramePacerScheduleTest, LessThanAPeriodLateStartsAtOnceOnTheOldGrid) {
    FakeClock clock;
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
    clock.now = kStart + kPeriod + 1000000;  // 1 ms past the deadline
    pacer.wait(1);
    EXPECT_TRUE(clock.timed_sleeps.empty());
    // The grid is kept here, so the next frame gets 1 ms less than a full period and the delay
    // does not carry on into later frames.
    EXPECT_EQ(pacer.deadline, kStart + 2 * kPeriod);
}

TEST(FramePacerScheduleTest, FrameEndingLateBeyondToleranceRebasesTheGrid) {
    struct Case {
        std::int64_t late;
        bool rebased;
    };
    // The tolerance is 1.5 ms and includes its limit: 1500000 ns late keeps the old grid, 1500001
    // counts the next period from the actual wake.
    for (const Case c : {Case{2000000, true}, Case{1000000, false}, Case{1500000, false}, Case{1500001, true}}) {
        FakeClock clock;
        clock.timer_error_ns = c.late;
        FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
        pacer.wait(1);
        ASSERT_EQ(clock.now, kStart + kPeriod + c.late);
        EXPECT_EQ(pacer.deadline, c.rebased ? clock.now + kPeriod : kStart + 2 * kPeriod) << c.late;
    }
}

TEST(FramePacerScheduleTest, EarlyTimerWakeIsSpunOutWithYields) {
    FakeClock clock;
    clock.timer_error_ns = -20000;  // wakes 20 us early
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
    pacer.wait(1);
    EXPECT_EQ(clock.yields, 20);
    EXPECT_EQ(clock.now, kStart + kPeriod);
    EXPECT_EQ(pacer.deadline, kStart + 2 * kPeriod);
}

TEST(FramePacerScheduleTest, WithoutATimerRelativeSleepsAndYieldsReachTheDeadline) {
    for (bool timer_fails : {false, true}) {
        FakeClock clock;
        clock.sleep_error_ns = -50000;  // the sleep ends 50 us early
        clock.timer_works = !timer_fails;
        // The first pass builds the pacer with its timer turned off, the second with a timer that
        // reports failure when used. Both must end in the same relative sleep; only the second
        // leaves a timed attempt on record.
        FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock, /*timer=*/timer_fails);
        clock.now += 6000000;
        pacer.wait(1);
        EXPECT_EQ(clock.timed_sleeps.size(), timer_fails ? 1u : 0u);
        // The relative sleep is what remains of the period after the 6 ms of work, 10742706 ns. It
        // ends 50000 ns short, which the 50 yields make up.
        EXPECT_EQ(clock.relative_sleeps, std::vector<std::int64_t>{kPeriod - 6000000});
        EXPECT_EQ(clock.yields, 50);
        EXPECT_EQ(clock.now, kStart + kPeriod);
        EXPECT_EQ(pacer.deadline, kStart + 2 * kPeriod);
    }
}

TEST(FramePacerScheduleTest, UnpacedNeverSleeps) {
    FakeClock clock;
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
    pacer.unpaced = true;
    for (std::uint64_t frames : {1u, 0u, 40u}) {
        clock.now += 123;
        pacer.wait(frames);
        // The deadline follows the clock while unpaced, so no debt builds up, and the count of 40
        // adds no periods.
        EXPECT_EQ(pacer.deadline, clock.now);
    }
    EXPECT_TRUE(clock.timed_sleeps.empty());
    EXPECT_TRUE(clock.relative_sleeps.empty());
    EXPECT_EQ(clock.yields, 0);
}

TEST(FramePacerScheduleTest, ResetDuesTheNextFrameOnePeriodFromNow) {
    FakeClock clock;
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
    clock.now += 10 * kPeriod;  // a pause
    pacer.reset();
    EXPECT_EQ(pacer.deadline, clock.now + kPeriod);
    const std::int64_t resumed = clock.now;
    pacer.wait(1);
    EXPECT_EQ(clock.now, resumed + kPeriod);
}

TEST(FramePacerScheduleTest, SteadyFramesStayOnTheExactGrid) {
    FakeClock clock;
    clock.timer_error_ns = 60000;  // typical late wake
    FramePacer pacer(FramePacer::kConsoleFramesPerSecond, clock);
    for (int frame = 1; frame <= 600; ++frame) {
        clock.now += 3000000;  // guest work shorter than a period
        pacer.wait(1);
        // The 60 us late wake is within the tolerance, so it must not leak into the next target.
        // If it did, 600 frames would drift by 36 ms.
        ASSERT_EQ(clock.timed_sleeps.back(), kStart + frame * kPeriod) << frame;
    }
    EXPECT_EQ(pacer.deadline, kStart + 601 * kPeriod);
}

TEST(PlatformTimingTest, SleepsNeverEndBeforeTheirTime) {
    const std::int64_t start = corvantel::platform::monotonic_now_ns();
    EXPECT_TRUE(corvantel::platform::sleep_until_ns(start + 2000000));
    const std::int64_t after_abs = corvantel::platform::monotonic_now_ns();
    EXPECT_GE(after_abs, start + 2000000);
    corvantel::platform::sleep_for_ns(1000000);
    EXPECT_GE(corvantel::platform::monotonic_now_ns(), after_abs + 1000000);
    // Deadlines in the past and empty durations return without sleeping.
    EXPECT_TRUE(corvantel::platform::sleep_until_ns(start - 1000000));
    EXPECT_TRUE(corvantel::platform::sleep_until_ns(-5));
    corvantel::platform::sleep_for_ns(0);
    corvantel::platform::sleep_for_ns(-100);
}

TEST(PlatformTimingTest, SystemPacerEndsAtOrAfterItsDeadlineAndRestoresSlack) {
    // Lowering the slack returns the value it had before, so lowering and restoring at once is how
    // this test reads the current setting.
    const corvantel::platform::TimerSlack before = corvantel::platform::lower_timer_slack();
    corvantel::platform::restore_timer_slack(before);
    {
        // The inner block ends the pacer's life before the slack is read again, so whatever the
        // pacer changed must be undone by then.
        FramePacer pacer(1000.0);  // 1 ms frames
        EXPECT_EQ(pacer.period_ns, 1000000);
        for (int i = 0; i < 3; ++i) {
            // Copied before the wait, because wait moves the deadline on to the next frame.
            const std::int64_t due = pacer.deadline;
            pacer.wait(1);
            EXPECT_GE(corvantel::platform::monotonic_now_ns(), due);
        }
    }
    // The thread's slack is back to what it was.
    const corvantel::platform::TimerSlack again = corvantel::platform::lower_timer_slack();
    corvantel::platform::restore_timer_slack(again);
    EXPECT_EQ(again.previous_ns, before.previous_ns);
}

}  // namespace
