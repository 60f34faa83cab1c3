/*
 * Loads the mod choice for one game and commits it for a session. A load resets the catalog, scans
 * the packages, reads the saved selections and resolves them. A commit checks the cartridge and
 * the assets, resolves again, saves changed selections and then publishes the options, asset paths
 * and cheats of the enabled features. Both work on the ModCatalog singleton, and a commit does
 * nothing until a load has set mods_enabled. The gba_mod_ functions wrap the same two paths for C
 * callers.
 */
#include "mods/state/mod_state.h"

#include <vector>

#include "gba/apu/clip_mixer.h"
#include "gba/digest/sha1.h"
#include "host/images/image_resolve.h"
#include "mods/archive/zip_archive.h"
#include "mods/catalog/mod_catalog.h"
#include "mods/resolve/mod_resolve.h"
#include "mods/state/mod_state_file.h"

namespace fs = std::filesystem;

namespace {

ModCatalog& catalog() { return ModCatalog::instance(); }

// Fills only the caller's text, which may be null; fail_with also records the message in
// last_error for gba_mod_last_error.
bool give(const std::string& message, std::string* error) {
    if (error) *error = message;
    return false;
}

bool fail_with(const std::string& message, std::string* error) {
    catalog().last_error = message;
    return give(message, error);
}

// Upper-case digits are refused because check_cartridge later compares the hash as plain text,
// with no case folding.
bool is_target_sha1(const std::string& text) {
    if (text.size() != 40) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A value read back from state.toml counts only when the launcher would have
// accepted it; otherwise the option falls back to its default.
void drop_invalid_option_values(ModCatalog& c) {
    for (const ModPackage* package : c.active_packages()) {
        // Looks entries up with find, so checking creates no selections. Values of packages that
        // are not active are left alone.
        auto chosen = c.selections.find(package->id);
        if (chosen == c.selections.end()) continue;
        for (const ModOption& option : package->options) {
            auto feature = chosen->second.features.find(option.feature);
            if (feature == chosen->second.features.end()) continue;
            auto value = feature->second.values.find(option.id);
            if (value != feature->second.values.end() && !option.validate_value(value->second, nullptr))
                feature->second.values.erase(value);
        }
    }
}

// A feature id the package does not define counts as disabled.
bool enabled_feature(ModCatalog& c, const ModPackage& package, const std::string& feature_id) {
    const ModFeature* feature = package.find_feature(feature_id);
    return feature && c.feature_enabled(package, *feature);
}

// An empty path skips the check and succeeds. Otherwise the whole file is hashed and must equal
// the target given to the load.
bool check_cartridge(const fs::path& rom_path, std::string* error) {
    if (rom_path.empty()) return true;
    std::vector<std::uint8_t> bytes;
    std::string message;
    if (!load_file_bytes(rom_path, bytes, message, "cartridge image is too large")) return fail_with(message, error);
    if (gba::sha1_hex(gba::sha1(bytes.data(), bytes.size())) != catalog().target_rom_sha1)
        return fail_with("The selected ROM does not match this mod catalog target.", error);
    return true;
}

// Stops at the first asset that is not accepted; paths accepted before it stay in the selections.
// Only a launching call goes through resolve_image_file with the anchor, any other just tries to
// load the stored path.
bool obtain_required_assets(bool launching, std::string* error) {
    ModCatalog& c = catalog();
    // For a mods_root of "games/mods" this gives "games/corvantel-mod-asset-picker.exe".
    const std::string anchor = (c.mods_root.parent_path() / "corvantel-mod-asset-picker.exe").string();
    for (const ModPackage* package : c.active_packages()) {
        if (!package->supports_target(c)) continue;
        PackageSelection& chosen = c.selection(package->id);
        if (chosen.version.empty()) chosen.version = package->version;
        for (const ModAsset& asset : package->assets) {
            if (!enabled_feature(c, *package, asset.feature)) continue;
            // Kept as a named local because picker.spec points into its strings, which must live
            // through the call below.
            const AssetPickerSpec picker = build_asset_picker_spec(asset);
            auto stored = chosen.assets.find(asset.id);
            const std::string path = stored != chosen.assets.end() ? stored->second : std::string();
            const corvantel::ImageLoadResult result = launching
                                                          ? corvantel::resolve_image_file(path, picker.spec, anchor)
                                                          : corvantel::load_image_file(path, picker.spec);
            if (!result.ok)
                return fail_with("Required asset '" + asset.name + "' was not accepted: " + result.error, error);
            // Stores the path from the result, which can differ from the one passed in, so that
            // the saved file and the session use the accepted one.
            chosen.assets[asset.id] = result.path;
        }
    }
    return true;
}

// Only adds entries, so write_mod_state must have emptied the three containers first; otherwise
// cheats would pile up with each commit. Disabled features add nothing, which is why
// gba_mod_option_value returns null for their options.
void fill_session_data(ModCatalog& c) {
    for (const ModPackage* package : c.active_packages()) {
        if (!package->supports_target(c)) continue;
        for (const ModOption& option : package->options) {
            const ModFeature* feature = package->find_feature(option.feature);
            if (!feature || !c.feature_enabled(*package, *feature)) continue;
            std::string value = c.option_value(*package, *feature, option);
            // The chosen version may have changed since the load checked it.
            if (!option.validate_value(value, nullptr)) value = option.default_value;
            c.session_option_values[package->id][feature->id][option.id] = value;
        }
        const PackageSelection& chosen = c.selection(package->id);
        for (const ModAsset& asset : package->assets) {
            if (!enabled_feature(c, *package, asset.feature)) continue;
            auto entry = chosen.assets.find(asset.id);
            if (entry != chosen.assets.end()) c.session_asset_paths[package->id][asset.id] = entry->second;
        }
        for (const ModPackageCheat& cheat : package->cheats) {
            if (!enabled_feature(c, *package, cheat.feature)) continue;
            c.active_cheats.push_back({package->id, cheat.feature, cheat.parsed});
        }
    }
}

// Entries made only by reading defaults (the newest version, features and
// options untouched, no asset) are no choice: the file would say nothing a
// start without it does not.
bool holds_a_choice(const ModCatalog& c) {
    for (const auto& [id, chosen] : c.selections) {
        auto installed = c.packages.find(id);
        // A selection for a package that is not installed still counts as a choice, so it is not
        // treated as mere defaults.
        if (installed == c.packages.end() || installed->second.empty()) return true;
        // rbegin is the last version in the map's order. With 1.0 and 1.1 installed, an empty
        // version or 1.1 says nothing new, but 1.0 is a choice.
        if (!chosen.version.empty() && chosen.version != installed->second.rbegin()->first) return true;
        for (const auto& [feature, f] : chosen.features)
            if (f.explicit_choice || !f.values.empty()) return true;
        for (const auto& [asset, path] : chosen.assets)
            if (!path.empty()) return true;
    }
    return false;
}

}  // namespace

// mods_enabled is set only after every step has passed. Session start and write_mod_state both
// test it before they do anything.
bool load_mod_state(const fs::path& mods_root, const std::string& game_id, const std::string& rom_sha1,
                    std::string* error) {
    gba::clip_mixer_reset();
    ModCatalog& c = catalog();
    c.reset();
    c.mods_root = mods_root;
    c.game_id = game_id;
    c.target_rom_sha1 = rom_sha1;
    if (game_id.empty() || !is_target_sha1(rom_sha1)) return give("invalid GBA mod target identity", error);
    // The scan writes its message straight into last_error, so give is enough to pass it on.
    if (!c.scan_packages(c.last_error)) return give(c.last_error, error);
    c.selections.clear();
    std::string message;
    if (!load_mod_state_file(mods_root.string(), c.selections, &message)) return fail_with(message, error);
    // Needs both the scanned packages and the selections just read, as each value is checked
    // against its option's rules.
    drop_invalid_option_values(c);
    c.resolution = resolve_mod_features(c);
    c.mods_enabled = true;
    c.last_error.clear();
    return true;
}

// Without a loaded catalog this succeeds and does nothing, so a game can start without mods. After
// that the order is cartridge, assets, resolution, file, session data, and the first failure ends
// it.
bool write_mod_state(const fs::path& rom_path, bool launching, std::string* error) {
    ModCatalog& c = catalog();
    if (!c.mods_enabled) return true;
    // Emptied before the checks, so a failed commit leaves no option values, asset paths or cheats
    // from an earlier one.
    c.session_option_values.clear();
    c.session_asset_paths.clear();
    c.active_cheats.clear();
    if (!check_cartridge(rom_path, error)) return false;
    if (!obtain_required_assets(launching, error)) return false;
    // Has to follow the asset step: paths accepted there are now in the selections, and the older
    // resolution could still report them as missing.
    c.resolution = resolve_mod_features(c);
    if (!c.resolution.ok) return fail_with("Resolve the highlighted mod conflicts before Play.", error);
    // Written only when the choices differ from the file: with nothing
    // chosen and no file, or the same choices, nothing is written and a
    // folder that cannot be written costs nothing.
    std::string message;
    // Taken after the asset step as well, so the text includes the accepted paths.
    const std::string text = mod_state_toml(c.selections);
    if (!mod_state_file_holds(c.mods_root.string(), text, !holds_a_choice(c)) &&
        !publish_mod_state_file(c.mods_root.string(), text, &message))
        return fail_with(message, error);
    // Reached only once the file step has passed; until then the plug-ins committed earlier remain
    // the committed ones.
    c.session_resolution = c.resolution;
    fill_session_data(c);
    c.last_error.clear();
    return true;
}

bool commit_mod_state(const fs::path& rom_path, std::string* error) { return write_mod_state(rom_path, false, error); }

// A null directory means "mods" under the working directory. A null game id or hash becomes an
// empty text, which fails the identity test and gives 0.
int gba_mod_load(const char* mods_dir, const char* game_id, const char* rom_sha1) {
    return load_mod_state(mods_dir ? fs::path(mods_dir) : fs::path("mods"), game_id ? game_id : "",
                          rom_sha1 ? rom_sha1 : "", nullptr)
               ? 1
               : 0;
}

// A null path becomes an empty one, so the cartridge check is skipped while the assets and the
// resolution are still checked.
int gba_mod_commit(const char* rom_path) {
    return write_mod_state(rom_path ? fs::path(rom_path) : fs::path(), false, nullptr) ? 1 : 0;
}
