#pragma once
// The signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE). Their handler runs on a stack of its own, so that a host stack
// that overflowed can still be reported; it calls the report, then lets the
// signal end the process as it would have without the handler (a core dump
// where the system makes one, and the same exit status).

namespace corvantel::platform {

// Called in the handler: only calls a signal handler may make. `name` is
// the signal's name ("SIGSEGV").
using CrashReport = void (*)(int signal, const char* name);

// Installs the handlers and gives the calling thread its alternate stack.
// False when the stack could not be set up (the handlers are then left out).
bool install_crash_signal_handlers(CrashReport report);
// Puts the handlers back as they were before the install.
void restore_crash_signal_handlers();

}  // namespace corvantel::platform
