// State-slot and suspend file names.
#include "host/state/state_files.h"

#include <filesystem>

#include "host/config/session_config.h"
#include "platform/file_io.h"

namespace corvantel {

namespace {

// Inside state_dir under `name`, or rom_path with its last extension
// replaced by "." + `name`. Joined, not normalised: a relative directory
// stays relative and "." stays in front.
std::string state_file(const SessionConfig& config, const std::string& name) {
    if (!config.state_dir.empty()) return (std::filesystem::path(config.state_dir) / name).string();
    std::filesystem::path p(config.rom_path);
    p.replace_extension("." + name);
    return p.string();
}

}  // namespace

std::string state_slot_path(const SessionConfig& config, std::int32_t slot) {
    return state_file(config, "state" + std::to_string(slot));
}

std::string suspend_state_path(const SessionConfig& config) { return state_file(config, "suspend.state"); }

std::string suspend_marker_path(const SessionConfig& config) { return state_file(config, "suspend.pending"); }

void remove_suspend_marker(const SessionConfig& config) { platform::remove_file(suspend_marker_path(config)); }

}  // namespace corvantel
