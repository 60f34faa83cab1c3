#pragma once
// Waiting for points on the monotonic clock: an absolute sleep, a relative
// one that survives signals, a processor yield, and the thread's timer
// slack (how late the kernel may wake a sleeper).
#include <cstdint>

namespace corvantel::platform {

// CLOCK_MONOTONIC in nanoseconds; the clock the sleeps below measure.
std::int64_t monotonic_now_ns();

// Sleeps until the monotonic clock reaches `deadline_ns`, resuming after
// signals. False when the system refused the absolute sleep (nothing slept).
bool sleep_until_ns(std::int64_t deadline_ns);

// Sleeps for `duration_ns`, continuing with the remaining time whenever a
// signal interrupts it. Non-positive durations return at once.
void sleep_for_ns(std::int64_t duration_ns);

// Gives the processor to another runnable thread.
void yield_processor();

// The calling thread's timer slack is lowered to 1 ns so sleeps end close
// to their deadline; restore puts the previous value back.
struct TimerSlack {
    bool lowered = false;
    unsigned long previous_ns = 0;
};
TimerSlack lower_timer_slack();
void restore_timer_slack(const TimerSlack& slack);

}  // namespace corvantel::platform
