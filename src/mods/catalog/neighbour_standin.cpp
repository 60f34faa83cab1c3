#include "mods/catalog/neighbour_standin.h"

// Placeholder until the catalog's commit writes state.toml.
bool write_mod_state(const std::filesystem::path&, bool, std::string* error) {
    if (error) *error = "mod state: writing state.toml is not available";
    return false;
}
