/*
 * Runs work in a forked child and reports how that child ended, and lets a process kill itself on
 * the spot. A failed fork or wait leaves both exited and killed false, so callers must check these
 * before reading a code or signal.
 */
#include "platform/file_crash_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace corvantel::platform {

ChildOutcome run_in_child(const std::function<void()>& body) {
    ChildOutcome outcome;
    const pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    pid_t waited;
    // A signal handled in the parent can interrupt the wait; without the retry the child would
    // stay unreaped.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return outcome;
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.killed = true;
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

void crash_this_process() {
    ::kill(::getpid(), SIGKILL);
    // SIGKILL cannot be caught; this only guards against a failed kill call.
    ::_exit(137);
}

}  // namespace corvantel::platform
