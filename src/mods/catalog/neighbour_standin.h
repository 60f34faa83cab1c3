#pragma once
// What the catalog, the manifest reader, the resolver and the commit use of
// the cheats, the plug-in registry and the mod state file.
#include <filesystem>
#include <string>

#include "mods/cheats/codebreaker.h"
#include "mods/plugins/trusted_plugins.h"
#include "mods/state/mod_state_file.h"

// Writes state.toml and commits the current choice into the session fields.
bool write_mod_state(const std::filesystem::path& rom_path, bool launching, std::string* error);
