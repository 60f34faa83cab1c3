#pragma once
// Crash probes for the durable-file code: run some work in a child
// process that may die abruptly at any point, then inspect what it left on
// disk from the parent.
#include <functional>

namespace corvantel::platform {

struct ChildOutcome {
    bool exited = false;  // ended through exit; exit_code is valid
    int exit_code = -1;
    bool killed = false;  // ended by a signal; signal is valid
    int signal = 0;
};

// Forks, runs `body` in the child and waits for it. A body that returns ends
// the child with exit code 0, one that throws with 99.
ChildOutcome run_in_child(const std::function<void()>& body);

// Ends the calling process at once with SIGKILL: no destructors, no flushing
// of buffered output, exactly like a crash or a kill from outside.
[[noreturn]] void crash_this_process();

}  // namespace corvantel::platform
