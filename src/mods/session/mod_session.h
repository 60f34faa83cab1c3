#pragma once
// Between the mod catalog and a running game session: the session start that
// activates the committed plug-ins, the four values plug-ins may set, and the
// host functions an active plug-in calls. C texts; 1 done, 0 refused.
#include <cstdint>

#include "gba/ppu/plugin_layer.h"

// Resets the session values and the plug-in pictures, runs the reset
// callbacks and then each committed plug-in's activation. Does nothing while
// no mod catalog is loaded.
void gba_mod_begin_session();
void gba_mod_begin_session_export();

// The built-in plug-in "orrivane.adaptive-view": its activation turns the
// adaptive view on, its session reset turns it off. The registry takes them
// at static initialisation.
inline constexpr const char* kAdaptiveViewPluginId = "orrivane.adaptive-view";
void adaptive_view_plugin_activate();
void adaptive_view_session_reset();
// Both registrations; true when the registries took them.
bool register_adaptive_view_plugin();

// Hands the catalog's load and commit, the session start and the session
// values to the session's mod slots.
void install_mod_session_slots();

std::int32_t gba_mod_set_adaptive_view(std::int32_t flag);
std::int32_t gba_mod_adaptive_view();
std::int32_t gba_mod_set_replay_capture(std::uint32_t value);  // 0 or 1
std::int32_t gba_mod_replay_capture();                         // -1 no request
std::int32_t gba_mod_set_hd_scale(std::uint32_t value);        // 0..64
std::int32_t gba_mod_hd_scale();
std::int32_t gba_mod_set_view_width(std::uint32_t value);  // 0, or 240..65535
std::int32_t gba_mod_view_width();

const char* gba_mod_last_error();

// Null when an id is null or the committed choice has no such value.
const char* gba_mod_option_value(const char* package_id, const char* feature_id, const char* option_id);
const char* gba_mod_asset_path(const char* package_id, const char* asset_id);

// Only a plug-in of the committed choice installs pictures; the records stay
// the plug-in's and must outlive their installation.
std::int32_t gba_mod_set_backdrop(const char* plugin_id, const std::uint16_t* plane);
std::int32_t gba_mod_set_layer(const char* plugin_id, const gba::PpuPluginLayer* layer);
std::int32_t gba_mod_set_sprite(const char* plugin_id, const gba::PpuPluginSprite* sprite);
void gba_mod_clear_backdrop();
void gba_mod_clear_layer();
void gba_mod_clear_sprite();
