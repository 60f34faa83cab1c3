// Mod state hand-over of the container, for a build without mod packages.
#include "diagnostics/snapshot/snapshot_mods.h"

bool mod_state_has_providers(const ModStateRegistry*) { return false; }

bool mod_state_write(ModStateRegistry*, SnapshotBytes&, std::string*) { return true; }

// Without a registry there is no catalog the payload could be matched with,
// so it is refused without a message of its own (the container supplies it).
bool mod_state_preflight(ModStateRegistry*, SnapshotReader, std::string*) { return false; }

bool mod_state_apply(ModStateRegistry*, SnapshotReader, std::string*) { return false; }
