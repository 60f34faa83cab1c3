#pragma once
// The suspend marker ties a suspend state to the battery save as it was when
// the state was written: two lines, the frame counter and the battery-save
// token (the file's SHA-1 in lower-case hex, "missing" when there is no file,
// "disabled" without a battery save path). A session resumes only while the
// token still matches the battery save on disk.
#include <cstdint>
#include <functional>
#include <string>

namespace corvantel {

struct SessionConfig;

inline constexpr std::uint64_t kSuspendSaveDigestLimit = 16777216;  // 16 MiB

// The token; empty when the battery save's state cannot be told (status or
// read failure, or a file above 16 MiB).
std::string save_file_digest(const std::string& save_path);
// Replaces the marker through a temporary file and a rename; false (marker
// untouched) for an empty token, or when the write failed.
bool write_state_marker(const std::string& marker_path, const std::string& save_path, std::uint64_t frame);
// True when the marker's first field is an unsigned 64-bit number and its
// second field equals the current non-empty token; the frame is not compared.
bool state_marker_matches(const std::string& marker_path, const std::string& save_path);

// Autosave's marker: write_state_marker, reporting a failure on standard
// error as "[corvantel:runtime] autosave marker FAILED".
bool write_autosave_marker(const std::string& marker_path, const std::string& save_path, std::uint64_t frame);

// Start-up resume. When the marker matches the battery save and the suspend
// state exists, `load` loads it (path, error out); success prints
// suspend_resumed path="..." frame=N on standard output (frame from
// `frame_after_load`), failure "[corvantel:runtime] suspend resume failed:
// ... (booting normally)" on standard error, and the marker is removed
// either way. A marker that does not match, or without a suspend state, is
// left alone. The caller decides whether resume is offered at all.
enum class SuspendResume { not_pending, resumed, failed };
SuspendResume resume_suspended_session(const SessionConfig& config,
                                       const std::function<bool(const std::string& path, std::string* error)>& load,
                                       const std::function<std::uint64_t()>& frame_after_load);

}  // namespace corvantel
