#pragma once
// The container's view of the mod state registry ("MODS"). The registry
// lives in the mod library, above this one, which fills the section
// operations at start-up. Without them, or with a null registry, the
// registry counts as empty: nothing is written, and a "MODS" section must
// list zero providers (refused without a message of its own otherwise).
#include <string>

#include "platform/snapshot/snapshot_section.h"

class ModStateRegistry;

struct ModStateSectionOps {
    bool (*has_providers)(const ModStateRegistry* mods) = nullptr;
    bool (*write)(ModStateRegistry* mods, SnapshotBytes& out, std::string* error) = nullptr;
    bool (*preflight)(ModStateRegistry* mods, SnapshotReader in, std::string* error) = nullptr;
    bool (*apply)(ModStateRegistry* mods, SnapshotReader in, std::string* error) = nullptr;
    ModStateRegistry* (*process_registry)() = nullptr;  // the one a session hands to its snapshots
};

void set_mod_state_section_ops(const ModStateSectionOps& ops);

// The registry a session puts into every snapshot context; null without mods.
ModStateRegistry* mod_state_process_registry();

bool mod_state_has_providers(const ModStateRegistry* mods);
bool mod_state_write(ModStateRegistry* mods, SnapshotBytes& out, std::string* error);
bool mod_state_preflight(ModStateRegistry* mods, SnapshotReader in, std::string* error);
bool mod_state_apply(ModStateRegistry* mods, SnapshotReader in, std::string* error);
