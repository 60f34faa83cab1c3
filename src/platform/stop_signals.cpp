#include "platform/stop_signals.h"

#include <signal.h>

#include <csignal>

namespace corvantel::platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t g_stop_signal = 0;
struct sigaction g_previous[3];
bool g_installed = false;

// Async-signal-safe: one store, and only the first signal counts.
void record_stop_signal(int signal) {
    if (g_stop_signal == 0) g_stop_signal = signal;
}

}  // namespace

void install_stop_signal_handlers() {
    g_stop_signal = 0;
    if (g_installed) return;
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &action, &g_previous[i]);
    g_installed = true;
}

void restore_stop_signal_handlers() {
    if (!g_installed) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

int stop_signal_received() { return g_stop_signal; }

}  // namespace corvantel::platform
