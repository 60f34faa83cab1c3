#pragma once
// The container's view of the mod state registry ("MODS"). Mod packages do
// not exist in this build yet, so no registry has providers: nothing is
// written, and a "MODS" section in a container cannot be checked against a
// catalog and is refused.
#include <string>

#include "platform/snapshot/snapshot_section.h"

class ModStateRegistry;

bool mod_state_has_providers(const ModStateRegistry* mods);
bool mod_state_write(ModStateRegistry* mods, SnapshotBytes& out, std::string* error);
bool mod_state_preflight(ModStateRegistry* mods, SnapshotReader in, std::string* error);
bool mod_state_apply(ModStateRegistry* mods, SnapshotReader in, std::string* error);
