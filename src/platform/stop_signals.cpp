/*
 * Turns stop signals and stop requests from within the program into flags that a session polls.
 * The two sources are kept and cleared separately, and the combined query reports either one.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace corvantel::platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// sig_atomic_t can be stored whole from a handler, and volatile makes the polling code read it
// afresh.
volatile std::sig_atomic_t g_stop_signal = 0;
std::atomic<bool> g_stop_requested{false};
struct sigaction g_previous[3];
bool g_installed = false;

std::uint8_t* volatile g_also_raise = nullptr;

// Async-signal-safe: plain stores, and only the first signal counts.
void record_stop_signal(int signal) {
    if (g_stop_signal == 0) g_stop_signal = signal;
    if (std::uint8_t* const flag = g_also_raise) *flag = 1;
}

}  // namespace

void install_stop_signal_handlers(std::uint8_t* also_raise) {
    g_stop_signal = 0;
    g_also_raise = also_raise;
    // A second install only resets the record and the flag pointer. Calling sigaction again would
    // save our own handler as the previous one, and the restore could not bring back the original.
    if (g_installed) return;
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    // Restarts many interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &action, &g_previous[i]);
    g_installed = true;
}

void restore_stop_signal_handlers() {
    if (!g_installed) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    // The recorded signal is kept, so it can still be read after the restore.
    g_also_raise = nullptr;
    g_installed = false;
}

int stop_signal_received() { return g_stop_signal; }

void request_session_stop() { g_stop_requested.store(true); }

void clear_session_stop_request() { g_stop_requested.store(false); }

bool session_stop_requested() { return g_stop_signal != 0 || g_stop_requested.load(); }

}  // namespace corvantel::platform
