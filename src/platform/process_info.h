#pragma once
// Facts about the running process: where its executable lies, its id and
// the id of the calling thread.
#include <cstdint>
#include <string>

namespace corvantel::platform {

// Full path of the running executable (no length limit); empty when the
// system cannot say.
std::string executable_path();

// Decimal-printable id of this process.
std::uint64_t process_id();

// Id of the calling thread; safe to call from a signal handler.
std::uint64_t current_thread_id();

}  // namespace corvantel::platform
