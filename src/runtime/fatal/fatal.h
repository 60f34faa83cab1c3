#pragma once
// The fatal stop of the execution core: message to standard error, an entry
// in crash.log in the program's diagnostics folder, the newest trace events,
// abort.
#include <cstdint>
#include <string>

[[noreturn, gnu::format(printf, 1, 2)]] void raise_fatal(const char* format, ...);

// Generated code reached an instruction the translator had no lowering for.
[[noreturn]] void runtime_unimplemented_op(const char* op, std::uint32_t pc);

// crash.log in the diagnostics folder beside an executable path ("" when
// the path has no directory).
std::string runtime_crash_log_path_for(const std::string& executable);

// Where raise_fatal appends: the session's diagnostics folder; "" writes no
// crash.log. Until it is set, the folder beside the running executable (an
// entry is left out when that folder does not exist).
void runtime_set_crash_log_path(const std::string& path);

// Called once by raise_fatal before it aborts, on the thread that stopped:
// the session host flushes its battery save and closes its window there.
void runtime_set_fatal_cleanup(void (*cleanup)());
