#pragma once
// Starting another program and waiting for it: an argument vector handed to
// the system as it is (no shell, no command-line string), a time limit after
// which the child and everything it started are killed, and its output kept
// in a file up to a byte limit. The child inherits no descriptor but its
// three standard ones. It runs in a process group led by a small watcher
// process, which kills the whole group (the child and everything it
// started) when this program ends, even by SIGKILL, and when the child
// ends.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvantel::platform {

// The program that `name` names: a name holding '/' is taken as it is; a
// bare name is searched in the ':'-separated `search_path`, where only
// absolute entries count (an empty, "." or relative entry would find a file
// planted in the working directory). Empty when nothing executable is found.
std::string find_program(const std::string& name, const std::string& search_path);

// This process's environment, "NAME=value" entries in their order.
std::vector<std::string> current_environment();

struct ChildSpec {
    // argv[0] is the program file as given (no search happens here); every
    // element reaches the child as one argument.
    std::vector<std::string> argv;
    // The child's whole environment; unset keeps this process's one.
    std::optional<std::vector<std::string>> environment;
    // Standard output and error both go into this file, created anew with
    // mode 0600 (a link at the name is not followed); empty discards them.
    std::string output_path;
    // Bytes kept in the output file; the rest is read and dropped so that
    // a chatty child never blocks.
    std::uint64_t output_limit = 1u << 20;
    // Milliseconds the child may run; 0 or less means no limit.
    int time_limit_ms = 0;
    // Set from another thread to kill the child early (shutdown).
    const std::atomic<bool>* cancel = nullptr;
};

enum class ChildOutcome {
    exited,        // ran to its end; exit_code holds its code
    signalled,     // ended by a signal it did not expect; signal holds it
    timed_out,     // killed at the time limit
    cancelled,     // killed because `cancel` was set
    start_failed,  // never ran; error holds why
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::start_failed;
    int exit_code = -1;
    int signal = 0;
    std::uint64_t output_bytes = 0;   // everything the child printed
    bool output_cut = false;          // more than output_limit bytes arrived
    bool output_file_failed = false;  // the output file could not be created
    std::string error;                // the system's text when it did not start
};

// Runs the child to its end, its time limit or cancellation. Blocks the
// calling thread; safe to call from several threads at once.
ChildResult run_child(const ChildSpec& spec);

}  // namespace corvantel::platform
