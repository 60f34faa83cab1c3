#pragma once
// Trusted plug-ins: code built into the executable that a mod feature claims
// by id, and the callbacks that run at every mod session start. Filled by
// static initialisers before the program starts; entries are never removed.
#include <map>
#include <string>
#include <vector>

using TrustedPluginCallback = void (*)();

// Plug-in id -> activation callback, in byte order of the ids.
std::map<std::string, TrustedPluginCallback>& trusted_plugin_registry();
// Registration order, no duplicates.
std::vector<TrustedPluginCallback>& session_reset_callbacks();

int gba_mod_register_trusted_plugin(const char* plugin_id, TrustedPluginCallback activate);
int gba_mod_register_session_reset(TrustedPluginCallback reset);
