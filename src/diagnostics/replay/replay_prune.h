#pragma once
// Recordings of past sessions kept to a budget: the newest sessions, within
// a number and a size that config.ini's [Diagnostics] section sets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvantel::debug {

inline constexpr std::uint32_t kReplayKeepSessionsDefault = 20;
inline constexpr std::uint32_t kReplayKeepMibDefault = 2048;

struct ReplayKeep {
    std::uint32_t sessions = kReplayKeepSessionsDefault;  // the running one included
    std::uint64_t bytes = std::uint64_t{kReplayKeepMibDefault} << 20;
};

// The [Diagnostics] section of config.ini as the recorder reads it:
// "replay_capture" (anything but "0" turns it on), "replay_keep_sessions"
// (1..10000) and "replay_keep_mib" (1..1048576). A missing or out-of-range
// value keeps its default; the last line of a key wins.
struct DiagnosticsSettings {
    std::optional<bool> capture;
    ReplayKeep keep;
};

// Reads `config_ini` through the sized reader (regular files only, capped);
// a file that is there but cannot be read gives the defaults and, when
// `unread` is given, the reason in it.
DiagnosticsSettings read_diagnostics_settings(const std::string& config_ini, std::string* unread = nullptr);

// The keep budget of read_diagnostics_settings.
ReplayKeep replay_keep_settings(const std::string& config_ini);

// Removes whole past sessions of `stem` from `directory`, oldest first,
// until at most keep.sessions - 1 remain beside the running one (whose
// files start with `current_base`) and they take at most keep.bytes. A
// session is every regular file named "<stem>-YYYYmmdd-HHMMSS-<pid>-...";
// its age is that of its newest file. Returns the sessions removed.
std::size_t prune_past_recordings(const std::string& directory, const std::string& stem,
                                  const std::string& current_base, const ReplayKeep& keep);

}  // namespace corvantel::debug
