/*
 * Reads the monotonic clock and sleeps against it in signed 64-bit nanoseconds, converted to
 * timespec for the kernel. The absolute sleep retries with one fixed deadline, so signals add no
 * drift, while the relative one carries the unslept remainder forward. Lowering timer slack
 * returns a record that must go back to the restore call on the same thread, as prctl acts on its
 * caller.
 */
#include "platform/timing.h"

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace corvantel::platform {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Needs ns >= 0, which both callers ensure: a negative input would give a negative tv_nsec, which
// the kernel rejects. 1500000000 becomes 1 s and 500000000 ns.
timespec to_timespec(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

}  // namespace

std::int64_t monotonic_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

bool sleep_until_ns(std::int64_t deadline_ns) {
    if (deadline_ns < 0) return true;  // long past
    const timespec deadline = to_timespec(deadline_ns);
    for (;;) {
        // clock_nanosleep returns the error number instead of setting errno.
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc == 0) return true;
        if (rc != EINTR) return false;
    }
}

void sleep_for_ns(std::int64_t duration_ns) {
    if (duration_ns <= 0) return;
    timespec request = to_timespec(duration_ns);
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void yield_processor() { sched_yield(); }

TimerSlack lower_timer_slack() {
    TimerSlack slack;
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous < 0) return slack;
    if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) return slack;
    slack.lowered = true;
    slack.previous_ns = static_cast<unsigned long>(previous);
    return slack;
}

void restore_timer_slack(const TimerSlack& slack) {
    if (slack.lowered) prctl(PR_SET_TIMERSLACK, slack.previous_ns, 0, 0, 0);
}

}  // namespace corvantel::platform
