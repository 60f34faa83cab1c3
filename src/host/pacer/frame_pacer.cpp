/*
 * Holds the caller to a frame rate by sleeping, then spinning, up to a running deadline. The
 * constructor turns the rate into a period and sets the first deadline; a paced wait blocks until
 * the deadline and moves it one period on, or starts a new grid when it is too late. Time and
 * sleeps go through a PacerClock, so the same logic runs on the platform clock or on a supplied
 * one.
 */
#include "host/pacer/frame_pacer.h"

#include <algorithm>

namespace corvantel {
namespace {

class SystemPacerClock final : public PacerClock {
public:
    std::int64_t now_ns() override { return platform::monotonic_now_ns(); }
    bool sleep_until(std::int64_t deadline_ns) override { return platform::sleep_until_ns(deadline_ns); }
    void sleep_for(std::int64_t duration_ns) override { platform::sleep_for_ns(duration_ns); }
    void yield() override { platform::yield_processor(); }
};

std::int64_t period_for(double frames_per_second) {
    // Written as a negation so that NaN, which fails the comparison, also takes the fallback.
    if (!(frames_per_second > 0.0)) return FramePacer::kFallbackPeriodNs;
    const double period = 1e9 / frames_per_second + 0.5;
    // Rates below one frame a second are not meaningful for a screen; keep
    // the period representable.
    if (period >= 9.0e18) return FramePacer::kFallbackPeriodNs;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(period));
}

}  // namespace

PacerClock& system_pacer_clock() {
    static SystemPacerClock clock;
    return clock;
}

FramePacer::FramePacer(double frames_per_second) : FramePacer(frames_per_second, system_pacer_clock(), true) {
    slack_ = platform::lower_timer_slack();
    timer_resolution_raised = slack_.lowered;
}

FramePacer::FramePacer(double frames_per_second, PacerClock& clock, bool use_timer)
    : period_ns(period_for(frames_per_second)), timer(use_timer), clock_(&clock) {
    deadline = clock_->now_ns() + period_ns;
}

FramePacer::~FramePacer() {
    if (timer_resolution_raised) platform::restore_timer_slack(slack_);
}

void FramePacer::reset() { deadline = clock_->now_ns() + period_ns; }

void FramePacer::sleep_until_deadline(std::int64_t now) {
    // If the timer is off or cannot be armed, a relative sleep takes over, measured from a fresh
    // reading.
    if (timer && clock_->sleep_until(deadline)) return;
    now = clock_->now_ns();
    if (now < deadline) clock_->sleep_for(deadline - now);
}

void FramePacer::wait(std::uint64_t frames) {
    if (unpaced) {
        deadline = clock_->now_ns();
        return;
    }
    if (frames > 1) {
        // Three frames at once push the deadline two further periods out.
        deadline += static_cast<std::int64_t>(std::min<std::uint64_t>(frames - 1, kMaxCatchUpPeriods)) * period_ns;
    }
    std::int64_t now = clock_->now_ns();
    if (now > deadline + period_ns) {
        // More than a frame behind: forget the lost time.
        deadline = now + period_ns;
        return;
    }
    if (now < deadline) sleep_until_deadline(now);
    // The sleep may end early or late by the timer's slack; spin out the rest.
    while (clock_->now_ns() < deadline) clock_->yield();
    now = clock_->now_ns();
    // Waking 1 ms late keeps the grid, so the next wait is 1 ms shorter; 2 ms late starts a new
    // grid from now.
    if (now > deadline + kLateToleranceNs) {
        deadline = now + period_ns;
    } else {
        deadline += period_ns;
    }
}

}  // namespace corvantel
