#pragma once
// Names of the machine-state files of a session: numbered state slots, the
// suspend state and its marker. With a state directory they live inside it
// ("state1", "suspend.state", "suspend.pending"); otherwise beside the
// loaded cartridge image, its extension replaced (".state1",
// ".suspend.state", ".suspend.pending"). Computed anew at every use.
#include <cstdint>
#include <string>

namespace corvantel {

struct SessionConfig;

std::string state_slot_path(const SessionConfig& config, std::int32_t slot);
std::string suspend_state_path(const SessionConfig& config);
std::string suspend_marker_path(const SessionConfig& config);
// Removes the marker; a missing file and any error are ignored silently.
// The suspend state itself stays.
void remove_suspend_marker(const SessionConfig& config);

}  // namespace corvantel
