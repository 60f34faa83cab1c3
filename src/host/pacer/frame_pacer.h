#pragma once
// Holding presented frames to the console's rate. The pacer keeps a running
// deadline: short delays are made up on the next frame, a burst of skipped
// frames is paid for (at most 15 extra periods), and time lost beyond a
// period is dropped rather than raced after.
#include <cstdint>

#include "platform/timing.h"

namespace corvantel {

// The clock and sleeps a pacer uses; tests hand in their own.
class PacerClock {
public:
    virtual ~PacerClock() = default;
    virtual std::int64_t now_ns() = 0;
    // Absolute sleep until the deadline; false when it could not be armed.
    virtual bool sleep_until(std::int64_t deadline_ns) = 0;
    virtual void sleep_for(std::int64_t duration_ns) = 0;
    virtual void yield() = 0;
};

// The monotonic clock of the platform layer.
PacerClock& system_pacer_clock();

class FramePacer {
public:
    // 16,777,216 Hz / 280,896 cycles per frame.
    static constexpr double kConsoleFramesPerSecond = 59.72750056960583;
    static constexpr std::int64_t kFallbackPeriodNs = 16742706;
    // A frame that starts later than this after its deadline re-bases the grid.
    static constexpr std::int64_t kLateToleranceNs = 1500000;
    static constexpr std::uint64_t kMaxCatchUpPeriods = 15;

    // On the system clock; lowers the thread's timer slack while it lives.
    explicit FramePacer(double frames_per_second);
    // On a given clock; `timer` false makes every wait use relative sleeps.
    FramePacer(double frames_per_second, PacerClock& clock, bool timer = true);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // The next frame is due one period from now.
    void reset();
    // Waits for the current frame's deadline; `frames` is the number of guest
    // frames produced since the previous call (1 normally, 0 counts as 1).
    void wait(std::uint64_t frames);

    std::int64_t period_ns = kFallbackPeriodNs;
    std::int64_t deadline = 0;             // monotonic ns at which the next frame may start
    bool unpaced = false;                  // set from "--uncapped": wait only records the time
    bool timer_resolution_raised = false;  // the timer slack was lowered by this pacer
    bool timer = true;                     // absolute timer sleeps are used

private:
    void sleep_until_deadline(std::int64_t now);

    PacerClock* clock_;
    platform::TimerSlack slack_;
};

}  // namespace corvantel
