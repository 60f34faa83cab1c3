// Suspend marker: token, writing, matching and the start-up resume.
#include "host/state/suspend_marker.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "gba/digest/sha1.h"
#include "host/config/session_config.h"
#include "host/state/state_files.h"
#include "platform/file_io.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// A frame number and a digest.
constexpr std::uint64_t kMarkerFileLimit = 4096;

}  // namespace

// The empty string is kept for "cannot tell", so a caller has to treat it as a failure and neither
// write it nor compare with it; write_state_marker and state_marker_matches both check for it.
std::string save_file_digest(const std::string& save_path) {
    if (save_path.empty()) return "disabled";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(save_path, ec);
    // This test comes before the one on ec because status may set ec for an absent file too;
    // swapped, a session with no save yet would get the empty token instead of "missing".
    if (status.type() == std::filesystem::file_type::not_found) return "missing";
    if (ec) return "";
    const std::uintmax_t size = std::filesystem::file_size(save_path, ec);
    if (ec || size > kSuspendSaveDigestLimit) return "";
    std::vector<std::uint8_t> bytes;
    // The file can grow after file_size has looked at it, so the limit is passed to the read as
    // well.
    if (platform::read_file(save_path, bytes, kSuspendSaveDigestLimit) != platform::ReadStatus::ok) return "";
    return gba::sha1_hex(gba::sha1(bytes.data(), bytes.size()));
}

// The token is taken from the file on disk at this moment, so the battery save has to be written
// out before the call; a later change to it makes the marker stop matching.
bool write_state_marker(const std::string& marker_path, const std::string& save_path, std::uint64_t frame) {
    const std::string token = save_file_digest(save_path);
    if (token.empty()) return false;
    // Through a temporary file, so a failed write leaves the previous marker whole.
    const std::string text = std::to_string(frame) + "\n" + token + "\n";
    return write_file_replacing(marker_path, text.data(), text.size()).status == ReplacingWriteStatus::ok;
}

bool state_marker_matches(const std::string& marker_path, const std::string& save_path) {
    // A marker is two short lines; anything else (a pipe, a device, a huge
    // file) is no marker and is never read.
    std::vector<std::uint8_t> bytes;
    if (platform::read_file(marker_path, bytes, kMarkerFileLimit) != platform::ReadStatus::ok) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string frame_field;
    std::string token_field;
    // Extraction splits on any white space, so the kind of line end does not matter and text after
    // the second field is ignored.
    if (!(in >> frame_field >> token_field)) return false;
    // Digits only: a sign or a number past 64 bits is not a frame counter.
    std::uint64_t frame = 0;
    const char* first = frame_field.data();
    const char* last = first + frame_field.size();
    if (frame_field[0] < '0' || frame_field[0] > '9') return false;
    const auto parsed = std::from_chars(first, last, frame);
    // from_chars stops at the first non-digit without an error, so the end pointer is compared
    // too: "12x" parses as 12 but leaves the x and is refused.
    if (parsed.ec != std::errc{} || parsed.ptr != last) return false;
    const std::string token = save_file_digest(save_path);
    return !token.empty() && token == token_field;
}

bool write_autosave_marker(const std::string& marker_path, const std::string& save_path, std::uint64_t frame) {
    if (write_state_marker(marker_path, save_path, frame)) return true;
    quenlo::log::message(Module::corvantel_runtime, "autosave marker FAILED\n");
    return false;
}

SuspendResume resume_suspended_session(const SessionConfig& config,
                                       const std::function<bool(const std::string& path, std::string* error)>& load,
                                       const std::function<std::uint64_t()>& frame_after_load) {
    const std::string marker = suspend_marker_path(config);
    const std::string state = suspend_state_path(config);
    if (!state_marker_matches(marker, config.save_path) || !platform::file_exists(state))
        return SuspendResume::not_pending;
    std::string error;
    const bool loaded = load(state, &error);
    if (loaded) {
        // frame_after_load may be an empty function, in which case frame=0 is printed; load is
        // called unchecked and must be set.
        std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                    static_cast<unsigned long long>(frame_after_load ? frame_after_load() : 0));
        std::fflush(stdout);
    } else {
        quenlo::log::message(Module::corvantel_runtime, "suspend resume failed: %s (booting normally)\n",
                             error.c_str());
    }
    // Removal waits until load has returned and covers both outcomes, so that a state which failed
    // to load is not tried again at the next start.
    remove_suspend_marker(config);
    return loaded ? SuspendResume::resumed : SuspendResume::failed;
}

}  // namespace corvantel
