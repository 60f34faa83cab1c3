/*
 * Turns the catalog's current selections into a ModResolution: a verdict, a list of issues and the
 * plug-in activations. One walk over the active packages checks the target and lets enabled
 * features claim plug-ins; a second walk loads the chosen asset files. Problems are collected
 * instead of ending the run, so conflicts and asset trouble are reported together. The picker spec
 * built for the asset check also serves the commit in mod_state.cpp.
 */
#include "mods/resolve/mod_resolve.h"

#include <cctype>
#include <map>

#include "host/images/image_resolve.h"

namespace {

// Step 2.1 and 2.2: the selection entries exist afterwards.
bool enabled_in_selection(ModCatalog& catalog, const ModPackage& package, const ModFeature& feature) {
    return catalog.feature_enabled(package, feature);
}

// Leaves other_package_id and other_feature_id alone; a plug-in conflict fills them in afterwards.
ModIssue issue(const ModPackage& package, const std::string& feature_id, std::string key, std::string message) {
    ModIssue out;
    out.package_id = package.id;
    out.feature_id = feature_id;
    out.key = std::move(key);
    out.message = std::move(message);
    return out;
}

// Manifest text that reaches the file dialog or its message boxes carries no
// control bytes: they could break the dialog program's arguments or fake
// lines of its text.
std::string without_controls(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Through unsigned char, bytes from 0x80 up (UTF-8 text) are kept; as a signed char they
        // would be negative and fail the 0x20 test.
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) out.push_back(c);
    }
    return out;
}

}  // namespace

// Copying spec alone would leave its pointers in the other record's strings, dangling once that
// record is gone. So the texts are copied first and the pointers are then set to this record's
// own.
AssetPickerSpec& AssetPickerSpec::operator=(const AssetPickerSpec& other) {
    label = other.label;
    filter = other.filter;
    title = other.title;
    sha1 = other.sha1;
    spec = other.spec;
    point_texts();
    return *this;
}

// A c_str() pointer lasts only until its string changes, so this must run after the last change to
// any of the four texts. The remembered_file literal lives for the whole program.
void AssetPickerSpec::point_texts() {
    spec.label = label.c_str();
    spec.filter = filter.c_str();
    spec.dialog_title = title.c_str();
    spec.remembered_file = "";
    spec.expected_sha1 = sha1.c_str();
}

// For the name "Font" and the extension "bin" the filter holds "Font (*.bin;*.BIN)",
// "*.bin;*.BIN", "All Files (*.*)" and "*.*", each ended by a NUL, with one more NUL to close the
// list.
AssetPickerSpec build_asset_picker_spec(const ModAsset& asset) {
    AssetPickerSpec out;
    const std::string name = without_controls(asset.name);
    std::string patterns;
    for (const std::string& raw_extension : asset.extensions) {
        const std::string extension = without_controls(raw_extension);
        std::string upper = extension;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!patterns.empty()) patterns += ";";
        patterns += "*." + extension + ";*." + upper;
    }
    out.label = name;
    out.filter = name + " (" + patterns + ")";
    // The NULs are pushed one by one because += with a literal stops at its first NUL and would
    // add nothing.
    out.filter.push_back('\0');
    out.filter += patterns;
    out.filter.push_back('\0');
    out.filter += "All Files (*.*)";
    out.filter.push_back('\0');
    out.filter += "*.*";
    out.filter.push_back('\0');
    out.filter.push_back('\0');
    out.title = "Select " + name;
    out.sha1 = asset.sha1;
    out.spec.expected_size = static_cast<std::uint64_t>(asset.size);
    out.spec.expected_crc32 = 0;
    out.spec.strict = true;
    out.spec.remember = false;
    out.point_texts();
    return out;
}

// Only ever clears resolution.ok, so an earlier failure survives. A package for another target
// returns silently: resolve_mod_features has already raised the target issue for its enabled
// features.
void check_required_assets(ModCatalog& catalog, const ModPackage& package, ModResolution& resolution) {
    if (!package.supports_target(catalog)) return;
    PackageSelection& chosen = catalog.selection(package.id);
    if (chosen.version.empty()) chosen.version = package.version;
    for (const ModAsset& asset : package.assets) {
        const ModFeature* feature = package.find_feature(asset.feature);
        if (!feature || !enabled_in_selection(catalog, package, *feature)) continue;
        const PackageSelection& current = catalog.selection(package.id);
        auto path = current.assets.find(asset.id);
        // An entry with an empty path counts as not selected, the same as no entry.
        if (path != current.assets.end() && !path->second.empty()) {
            AssetPickerSpec picker = build_asset_picker_spec(asset);
            corvantel::ImageLoadResult result = corvantel::load_image_file(path->second, picker.spec);
            if (!result.ok) {
                resolution.ok = false;
                resolution.issues.push_back(
                    issue(package, feature->id, "asset:" + asset.id,
                          "Required asset '" + asset.name + "' is unavailable or invalid: " + result.error));
            }
            continue;
        }
        resolution.ok = false;
        resolution.issues.push_back(
            issue(package, feature->id, "asset:" + asset.id,
                  "Required asset '" + asset.name + "' has not been selected. " + asset.purpose));
    }
}

// Claims are keyed by plug-in id in an ordered map, so the activations come out in id order and
// not in the order of packages or features.
ModResolution resolve_mod_features(ModCatalog& catalog) {
    ModResolution resolution;
    std::map<std::string, PluginActivation> claims;
    const auto& registry = trusted_plugin_registry();
    for (const auto& [id, versions] : catalog.packages) {
        const ModPackage* package = catalog.active_package(id);
        if (!package || package->features.empty()) continue;
        for (const ModFeature& feature : package->features) {
            if (!enabled_in_selection(catalog, *package, feature)) continue;
            if (!package->supports_target(catalog)) {
                resolution.ok = false;
                resolution.issues.push_back(issue(*package, feature.id, "target:" + catalog.game_id,
                                                  "This feature does not support the selected stock ROM."));
                // Skipping the plug-in loop means a feature for another target claims nothing and
                // cannot conflict with one that fits.
                continue;
            }
            for (const std::string& plugin : feature.plugins) {
                auto provided = registry.find(plugin);
                if (provided == registry.end() || !provided->second) {
                    resolution.ok = false;
                    resolution.issues.push_back(issue(*package, feature.id, "plugin:" + plugin,
                                                      "The executable does not provide this trusted plugin."));
                    continue;
                }
                auto claimed = claims.find(plugin);
                // The first feature reached keeps the claim and later ones are paired with it
                // alone. If A, B and C claim one plug-in, four issues result: B with A, A with B,
                // C with A, A with C.
                if (claimed == claims.end()) {
                    claims[plugin] = {plugin, package->id, feature.id, provided->second};
                    continue;
                }
                resolution.ok = false;
                ModIssue mine = issue(*package, feature.id, "plugin:" + plugin,
                                      "Two enabled features claim the same trusted plugin.");
                mine.other_package_id = claimed->second.package_id;
                mine.other_feature_id = claimed->second.feature_id;
                ModIssue theirs = mine;
                theirs.package_id = claimed->second.package_id;
                theirs.feature_id = claimed->second.feature_id;
                theirs.other_package_id = package->id;
                theirs.other_feature_id = feature.id;
                resolution.issues.push_back(std::move(mine));
                resolution.issues.push_back(std::move(theirs));
            }
        }
    }
    // Claims are listed even when issues exist, so a caller must test ok before it uses the
    // activations; write_mod_state does.
    for (auto& [plugin, activation] : claims) resolution.plugin_activations.push_back(activation);
    for (const auto& [id, versions] : catalog.packages) {
        if (const ModPackage* package = catalog.active_package(id))
            check_required_assets(catalog, *package, resolution);
    }
    return resolution;
}

// Leaves session_resolution untouched, so a refresh does not change which plug-ins count as
// committed.
void refresh_mod_resolution() {
    ModCatalog& catalog = ModCatalog::instance();
    catalog.resolution = resolve_mod_features(catalog);
}
