#include "platform/crash_signals.h"

#include <signal.h>

#include <csignal>
#include <cstddef>

namespace corvantel::platform {
namespace {

struct FaultSignal {
    int number;
    const char* name;
};
constexpr FaultSignal kFaultSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};
constexpr int kFaultCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

// Room for the report's own frames; static, since a fault may come when no
// memory can be had.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

CrashReport volatile g_report = nullptr;
struct sigaction g_previous[kFaultCount];
bool g_installed = false;

int index_of(int signal) {
    for (int i = 0; i < kFaultCount; ++i)
        if (kFaultSignals[i].number == signal) return i;
    return -1;
}

void on_fault(int signal) {
    const int i = index_of(signal);
    if (const CrashReport report = g_report) report(signal, i >= 0 ? kFaultSignals[i].name : "signal");
    // Then what would have happened without the handler: the earlier action
    // takes the signal raised again when this handler returns (a fault's
    // instruction would fault again; a signal sent from outside would not).
    if (i >= 0) ::sigaction(signal, &g_previous[i], nullptr);
    else std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

bool install_crash_signal_handlers(CrashReport report) {
    g_report = report;
    if (g_installed) return true;
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_fault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int i = 0; i < kFaultCount; ++i) ::sigaction(kFaultSignals[i].number, &action, &g_previous[i]);
    g_installed = true;
    return true;
}

void restore_crash_signal_handlers() {
    if (!g_installed) return;
    for (int i = 0; i < kFaultCount; ++i) ::sigaction(kFaultSignals[i].number, &g_previous[i], nullptr);
    g_report = nullptr;
    g_installed = false;
}

}  // namespace corvantel::platform
