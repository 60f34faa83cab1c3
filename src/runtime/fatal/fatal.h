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
