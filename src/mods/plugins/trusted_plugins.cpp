// The two process-wide plug-in registries.
#include "mods/plugins/trusted_plugins.h"

#include <algorithm>

#include "mods/catalog/mod_catalog.h"

// A function-local static is built on first use, so static initialisers in other source files can
// register in whatever order they run.
std::map<std::string, TrustedPluginCallback>& trusted_plugin_registry() {
    static std::map<std::string, TrustedPluginCallback> registry;
    return registry;
}

std::vector<TrustedPluginCallback>& session_reset_callbacks() {
    static std::vector<TrustedPluginCallback> callbacks;
    return callbacks;
}

// The null test must precede the conversion to std::string. Registering the same pair again
// returns 1; a different callback for a known id returns 0 and the first one stays.
int gba_mod_register_trusted_plugin(const char* plugin_id, TrustedPluginCallback activate) {
    if (!plugin_id || !activate || !is_valid_mod_id(plugin_id)) return 0;
    auto& registry = trusted_plugin_registry();
    const auto found = registry.find(plugin_id);
    if (found != registry.end() && found->second != activate) return 0;
    registry[plugin_id] = activate;
    return 1;
}

int gba_mod_register_session_reset(TrustedPluginCallback reset) {
    if (!reset) return 0;
    auto& callbacks = session_reset_callbacks();
    // A repeated callback is not added again, yet still counts as success.
    if (std::find(callbacks.begin(), callbacks.end(), reset) == callbacks.end()) callbacks.push_back(reset);
    return 1;
}
