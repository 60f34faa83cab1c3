#pragma once
// Recordings of past sessions kept to a budget: the newest sessions, within
// a number and a size that config.ini's [Diagnostics] section sets.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvantel::debug {

inline constexpr std::uint32_t kReplayKeepSessionsDefault = 20;
inline constexpr std::uint32_t kReplayKeepMibDefault = 2048;

struct ReplayKeep {
    std::uint32_t sessions = kReplayKeepSessionsDefault;  // the running one included
    std::uint64_t bytes = std::uint64_t{kReplayKeepMibDefault} << 20;
};

// "replay_keep_sessions" (1..10000) and "replay_keep_mib" (1..1048576)
// under [Diagnostics] in `config_ini`; a missing, unreadable or out-of-range
// value keeps its default. The last line of a key wins.
ReplayKeep replay_keep_settings(const std::string& config_ini);

// Removes whole past sessions of `stem` from `directory`, oldest first,
// until at most keep.sessions - 1 remain beside the running one (whose
// files start with `current_base`) and they take at most keep.bytes. A
// session is every regular file named "<stem>-YYYYmmdd-HHMMSS-<pid>-...";
// its age is that of its newest file. Returns the sessions removed.
std::size_t prune_past_recordings(const std::string& directory, const std::string& stem,
                                  const std::string& current_base, const ReplayKeep& keep);

}  // namespace corvantel::debug
