/*
 * Carries a committed mod choice into a running game session. A session start puts the session
 * values back to their defaults, runs the reset callbacks and then the committed activations,
 * which can set values and install pictures through the functions here. The shared state sits in
 * the ModCatalog singleton: setters write it, the host reads it through the getters, and option
 * lookups read what the last commit stored. install_mod_session_slots connects these functions to
 * the host and has to run before the host can reach them through its slots.
 */
#include "mods/session/mod_session.h"

#include <string>
#include <vector>

#include "gba/apu/clip_mixer.h"
#include "gba/ppu/ppu_hooks.h"
#include "host/session/mod_session_slots.h"
#include "mods/catalog/mod_catalog.h"
#include "mods/state/mod_state.h"
#include "platform/log/messages.h"
#include "runtime/plugins/function_hooks.h"

namespace {

ModCatalog& catalog() { return ModCatalog::instance(); }

// Looks in session_resolution, the committed result, and not in the catalog's current resolution.
// A plug-in enabled since the last commit is therefore refused until the next one.
bool committed_plugin(const char* plugin_id) {
    if (!plugin_id || !is_valid_mod_id(plugin_id)) return false;
    for (const PluginActivation& activation : catalog().session_resolution.plugin_activations) {
        if (activation.plugin_id == plugin_id) return true;
    }
    return false;
}

// Leaves the clip mixer's callback section also when the callback throws.
struct CallbackSection {
    // Enter and leave must pair up. Copying is deleted because the copy's destructor would leave a
    // second time for a single enter.
    CallbackSection() { gba::clip_mixer_enter_callback(); }
    ~CallbackSection() { gba::clip_mixer_leave_callback(); }
    CallbackSection(const CallbackSection&) = delete;
    CallbackSection& operator=(const CallbackSection&) = delete;
};

}  // namespace

// The order matters: every reset comes before the first activation. adaptive_view_session_reset
// writes 0 and adaptive_view_plugin_activate then writes 1; the other way round the view would end
// up off.
void gba_mod_begin_session() {
    ModCatalog& c = catalog();
    if (!c.mods_enabled) return;
    c.adaptive_view = false;
    c.view_width = 0;
    // -1 stands for no request, a value gba_mod_set_replay_capture cannot store.
    c.replay_capture = -1;
    c.hd_scale = 0;
    // Layers, hooks and mixer are cleared ahead of the callbacks, so what a callback or an
    // activation installs lasts into the session.
    gba::clear_ppu_plugin_layers();
    gba_mod_disable_all_function_hooks();
    gba::clip_mixer_reset();
    for (TrustedPluginCallback reset : session_reset_callbacks()) {
        if (reset) reset();
    }
    // A copy: an activation may commit or reload the catalog.
    const std::vector<PluginActivation> activations = c.session_resolution.plugin_activations;
    for (const PluginActivation& activation : activations) {
        if (!activation.activate) continue;
        // Scoped to one turn of the loop, so the section is left before the next plug-in's
        // activation enters it.
        CallbackSection section;
        activation.activate();
    }
}

void gba_mod_begin_session_export() { gba_mod_begin_session(); }

void adaptive_view_plugin_activate() { gba_mod_set_adaptive_view(1); }
void adaptive_view_session_reset() { gba_mod_set_adaptive_view(0); }

// Both calls are made before the results are combined, so a refused plug-in registration does not
// skip the reset registration.
bool register_adaptive_view_plugin() {
    const bool plugin = gba_mod_register_trusted_plugin(kAdaptiveViewPluginId, adaptive_view_plugin_activate) == 1;
    const bool reset = gba_mod_register_session_reset(adaptive_view_session_reset) == 1;
    return plugin && reset;
}

namespace {
// The failures are logged whether or not the load succeeded; its result and error text pass
// through unchanged.
bool session_load(const std::string& mods_root, const std::string& game_id, const std::string& rom_sha1,
                  std::string* error) {
    const bool loaded = load_mod_state(mods_root, game_id, rom_sha1, error);
    // A session without the launcher shows nobody the catalog: each package
    // version left out says why, once.
    for (const ModPackageFailure& f : catalog().package_failures)
        quenlo::log::message(quenlo::log::Module::corvantel_runtime, "mod package %s/%s left out: %s\n",
                             f.package_dir.c_str(), f.version_dir.c_str(), f.message.c_str());
    return loaded;
}
bool session_commit(const std::string& rom_path, std::string* error) { return commit_mod_state(rom_path, error); }
std::vector<std::string> session_left_out() {
    std::vector<std::string> lines;
    for (const ModPackageFailure& f : catalog().package_failures)
        lines.push_back(f.package_dir + " " + f.version_dir + " left out: " + f.message);
    return lines;
}
}  // namespace

// Starts from the slots already installed and replaces only its own, so entries set by other code
// survive. A blank record would wipe them.
void install_mod_session_slots() {
    corvantel::ModSessionSlots slots = corvantel::mod_session_slots();
    slots.load_mod_state = session_load;
    slots.commit_mod_state = session_commit;
    slots.left_out_packages = session_left_out;
    slots.begin_session = gba_mod_begin_session;
    slots.hd_scale = gba_mod_hd_scale;
    slots.replay_capture = gba_mod_replay_capture;
    slots.adaptive_view = gba_mod_adaptive_view;
    slots.view_width = gba_mod_view_width;
    corvantel::set_mod_session_slots(slots);
}

// Any non-zero flag means on, and nothing is refused, so the result is always 1.
std::int32_t gba_mod_set_adaptive_view(std::int32_t flag) {
    catalog().adaptive_view = flag != 0;
    return 1;
}
std::int32_t gba_mod_adaptive_view() { return catalog().adaptive_view ? 1 : 0; }

std::int32_t gba_mod_set_replay_capture(std::uint32_t value) {
    // A refused value leaves the stored one as it was. The parameter is unsigned, so a caller's -1
    // arrives as 4294967295 and is refused too.
    if (value > 1) return 0;
    catalog().replay_capture = static_cast<std::int32_t>(value);
    return 1;
}
std::int32_t gba_mod_replay_capture() { return catalog().replay_capture; }

std::int32_t gba_mod_set_hd_scale(std::uint32_t value) {
    if (value > 64) return 0;
    catalog().hd_scale = static_cast<std::int32_t>(value);
    return 1;
}
std::int32_t gba_mod_hd_scale() { return catalog().hd_scale; }

std::int32_t gba_mod_set_view_width(std::uint32_t value) {
    // 0 passes as a special case beside 240..65535, where 240 is the width of the GBA screen. 239
    // is refused and the earlier width stays.
    if (value != 0 && (value < 240 || value > 65535)) return 0;
    catalog().view_width = static_cast<std::int32_t>(value);
    return 1;
}
std::int32_t gba_mod_view_width() { return catalog().view_width; }

// The pointer leads into the catalog's own string, which a load or commit rewrites, so a caller
// that needs the text for longer must copy it.
const char* gba_mod_last_error() { return catalog().last_error.c_str(); }

// Uses find at each level, since operator[] would create empty entries for unknown ids. The
// returned text belongs to the session map, which the next commit clears.
const char* gba_mod_option_value(const char* package_id, const char* feature_id, const char* option_id) {
    if (!package_id || !feature_id || !option_id) return nullptr;
    const auto& values = catalog().session_option_values;
    auto package = values.find(package_id);
    if (package == values.end()) return nullptr;
    auto feature = package->second.find(feature_id);
    if (feature == package->second.end()) return nullptr;
    auto option = feature->second.find(option_id);
    return option == feature->second.end() ? nullptr : option->second.c_str();
}

const char* gba_mod_asset_path(const char* package_id, const char* asset_id) {
    if (!package_id || !asset_id) return nullptr;
    const std::string* path = catalog().asset_path(package_id, asset_id);
    return path ? path->c_str() : nullptr;
}

std::int32_t gba_mod_set_backdrop(const char* plugin_id, const std::uint16_t* plane) {
    if (!plane || !committed_plugin(plugin_id)) return 0;
    gba::set_ppu_plugin_backdrop(plane);
    return 1;
}

std::int32_t gba_mod_set_layer(const char* plugin_id, const gba::PpuPluginLayer* layer) {
    // The null test stands first, so the validator is never handed a null record.
    if (!layer || !gba::validate_plugin_layer(layer) || !committed_plugin(plugin_id)) return 0;
    gba::set_ppu_plugin_layer(layer);
    return 1;
}

std::int32_t gba_mod_set_sprite(const char* plugin_id, const gba::PpuPluginSprite* sprite) {
    if (!sprite || !gba::validate_plugin_sprite(sprite) || !committed_plugin(plugin_id)) return 0;
    gba::set_ppu_plugin_sprite(sprite);
    return 1;
}

// The clear functions take no plug-in id: they remove the installed picture whichever plug-in set
// it.
void gba_mod_clear_backdrop() { gba::set_ppu_plugin_backdrop(nullptr); }
void gba_mod_clear_layer() { gba::set_ppu_plugin_layer(nullptr); }
void gba_mod_clear_sprite() { gba::set_ppu_plugin_sprite(nullptr); }
