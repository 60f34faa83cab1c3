#pragma once
// The fatal stop of the execution core: message to standard error, an entry
// in crash.log beside the executable, the newest trace events, abort.
#include <cstdint>
#include <string>

[[noreturn, gnu::format(printf, 1, 2)]] void raise_fatal(const char* format, ...);

// Generated code reached an instruction the translator had no lowering for.
[[noreturn]] void runtime_unimplemented_op(const char* op, std::uint32_t pc);

// crash.log beside an executable path ("" when the path has no directory).
std::string runtime_crash_log_path_for(const std::string& executable);

// Called once by raise_fatal before it aborts, on the thread that stopped:
// the session host flushes its battery save and closes its window there.
void runtime_set_fatal_cleanup(void (*cleanup)());
