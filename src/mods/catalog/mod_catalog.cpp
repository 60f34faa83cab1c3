/*
 * Answers questions about the one catalog object: which version of a package is active, which
 * features that gives, and whether a feature is on and with which option values. active_features
 * builds on active_packages, which asks active_package for each id. The feature questions go
 * through feature_selection and so may add to `selections`, while asset_path reads only the
 * session map.
 */
#include "mods/catalog/mod_catalog.h"

ModCatalog& ModCatalog::instance() {
    static ModCatalog catalog;
    return catalog;
}

void ModCatalog::reset() { *this = ModCatalog{}; }

// A package that lists no targets supports none.
bool ModPackage::supports_target(const ModCatalog& catalog) const {
    for (const ModTarget& target : targets) {
        if (target.game_id == catalog.game_id && target.rom_sha1 == catalog.target_rom_sha1) return true;
    }
    return false;
}

// A selection naming a version that is not installed is treated like no selection. The pointer
// leads into `packages`, so it must not be kept across a reset or a new scan.
const ModPackage* ModCatalog::active_package(const std::string& package_id) const {
    auto found = packages.find(package_id);
    if (found == packages.end() || found->second.empty()) return nullptr;
    const auto& versions = found->second;
    auto chosen = selections.find(package_id);
    if (chosen != selections.end()) {
        auto version = versions.find(chosen->second.version);
        if (version != versions.end()) return &version->second;
    }
    return &versions.rbegin()->second;
}

std::vector<const ModPackage*> ModCatalog::active_packages() const {
    std::vector<const ModPackage*> list;
    for (const auto& [id, versions] : packages) {
        if (const ModPackage* package = active_package(id)) list.push_back(package);
    }
    return list;
}

std::vector<ModCatalog::FeatureRef> ModCatalog::active_features() const {
    std::vector<FeatureRef> list;
    for (const ModPackage* package : active_packages()) {
        for (const ModFeature& feature : package->features) list.push_back({package, &feature});
    }
    return list;
}

PackageSelection& ModCatalog::selection(const std::string& package_id) { return selections[package_id]; }

namespace {
FeatureSelection& feature_selection(ModCatalog& catalog, const ModPackage& package, const ModFeature& feature) {
    PackageSelection& chosen = catalog.selection(package.id);
    // Pins the version: from here on active_package finds a selected version instead of using its
    // fallback.
    if (chosen.version.empty()) chosen.version = package.version;
    return chosen.features[feature.id];
}
}  // namespace

bool ModCatalog::feature_enabled(const ModPackage& package, const ModFeature& feature) {
    const FeatureSelection& chosen = feature_selection(*this, package, feature);
    // The stored `enabled` counts only after an explicit choice, so a freshly created entry leaves
    // the manifest's default in force.
    return chosen.explicit_choice ? chosen.enabled : feature.default_enabled;
}

std::string ModCatalog::option_value(const ModPackage& package, const ModFeature& feature, const ModOption& option) {
    const FeatureSelection& chosen = feature_selection(*this, package, feature);
    auto value = chosen.values.find(option.id);
    return value != chosen.values.end() ? value->second : option.default_value;
}

// Null when either id is unknown; otherwise the pointer leads into the session map.
const std::string* ModCatalog::asset_path(const std::string& package_id, const std::string& asset_id) const {
    auto package = session_asset_paths.find(package_id);
    if (package == session_asset_paths.end()) return nullptr;
    auto asset = package->second.find(asset_id);
    return asset != package->second.end() ? &asset->second : nullptr;
}
