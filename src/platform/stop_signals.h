#pragma once
// The signals that ask a session to end (SIGTERM, SIGINT, SIGHUP): their
// handlers only record which one came, so the session can stop at its next
// frame and shut down the normal way (battery save, final lines).

namespace corvantel::platform {

// Installs the recording handlers and forgets any earlier signal.
void install_stop_signal_handlers();
// Puts the handlers back as they were before the install.
void restore_stop_signal_handlers();
// The first stop signal received since the install, else 0.
int stop_signal_received();

}  // namespace corvantel::platform
