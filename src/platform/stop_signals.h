#pragma once
// The signals that ask a session to end (SIGTERM, SIGINT, SIGHUP): their
// handlers only record which one came, so the session can stop at its next
// frame and shut down the normal way (battery save, final lines).

#include <cstdint>

namespace corvantel::platform {

// Installs the recording handlers and forgets any earlier signal. A signal
// also sets `also_raise` to 1 when given: the running guest code's own stop
// flag, so that it returns to the session loop at its next check whatever
// mode it is in.
void install_stop_signal_handlers(std::uint8_t* also_raise = nullptr);
// Puts the handlers back as they were before the install.
void restore_stop_signal_handlers();
// The first stop signal received since the install, else 0.
int stop_signal_received();

// A stop asked for from inside the program (a debug client's quit): the
// session ends as on a signal, with its own exit code. Any thread.
void request_session_stop();
// Forgets a requested stop (a new session starts).
void clear_session_stop_request();
// A stop signal since the install, or a requested stop since the clear.
bool session_stop_requested();

}  // namespace corvantel::platform
