#include "mods/catalog/neighbour_standin.h"

// Placeholders until the cheats, the plug-in registry and the state file
// join this library.

bool parse_codebreaker_codes(const std::vector<std::string>& lines, std::vector<CodeBreakerCode>* codes,
                             std::string* error) {
    if (lines.empty()) {
        if (error) *error = "CodeBreaker line 1: no codes";
        return false;
    }
    codes->clear();
    return true;
}

std::map<std::string, TrustedPluginCallback>& trusted_plugin_registry() {
    static std::map<std::string, TrustedPluginCallback> registry;
    return registry;
}

std::vector<TrustedPluginCallback>& session_reset_callbacks() {
    static std::vector<TrustedPluginCallback> callbacks;
    return callbacks;
}

bool write_mod_state(const std::filesystem::path&, bool, std::string* error) {
    if (error) *error = "mod state: writing state.toml is not available";
    return false;
}
