#include "mods/catalog/mod_catalog.h"

#include "mods/manifest/manifest.h"

ModCatalog& ModCatalog::instance() {
    static ModCatalog catalog;
    return catalog;
}

void ModCatalog::reset() { *this = ModCatalog{}; }

bool is_valid_mod_id(const std::string& id) {
    if (id.empty() || id.size() > 96) return false;
    if (id.front() == '.' || id.back() == '.') return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {
// isspace in the "C" locale, without the locale.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string trim_text(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_c_space(text[begin])) ++begin;
    while (end > begin && is_c_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

const ModFeature* ModPackage::find_feature(const std::string& feature_id) const {
    for (const ModFeature& feature : features) {
        if (feature.id == feature_id) return &feature;
    }
    return nullptr;
}

bool ModPackage::supports_target(const ModCatalog& catalog) const {
    for (const ModTarget& target : targets) {
        if (target.game_id == catalog.game_id && target.rom_sha1 == catalog.target_rom_sha1) return true;
    }
    return false;
}

bool ModOption::validate_value(const std::string& value, std::string* error) const {
    auto fail = [&](const char* tail) {
        if (error) *error = label + tail;
        return false;
    };
    if (type == 0) {
        if (value == "true" || value == "false") return true;
        return fail(" must be true or false");
    }
    if (type == 1) {
        for (const ModOptionChoice& choice : choices) {
            if (choice.value == value) return true;
        }
        return fail(" has an unknown choice");
    }
    std::int64_t v = 0;
    if (!parse_manifest_integer(value, v) || step <= 0 || v < min || v > max) {
        return fail(" is outside its allowed range");
    }
    // The difference may exceed the 64-bit range when min and max are far apart.
    unsigned __int128 offset = static_cast<unsigned __int128>(static_cast<__int128>(v) - static_cast<__int128>(min));
    if (offset % static_cast<unsigned __int128>(step) != 0) return fail(" is outside its allowed range");
    return true;
}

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
    if (chosen.version.empty()) chosen.version = package.version;
    return chosen.features[feature.id];
}
}  // namespace

bool ModCatalog::feature_enabled(const ModPackage& package, const ModFeature& feature) {
    const FeatureSelection& chosen = feature_selection(*this, package, feature);
    return chosen.explicit_choice ? chosen.enabled : feature.default_enabled;
}

std::string ModCatalog::option_value(const ModPackage& package, const ModFeature& feature, const ModOption& option) {
    const FeatureSelection& chosen = feature_selection(*this, package, feature);
    auto value = chosen.values.find(option.id);
    return value != chosen.values.end() ? value->second : option.default_value;
}

const std::string* ModCatalog::asset_path(const std::string& package_id, const std::string& asset_id) const {
    auto package = session_asset_paths.find(package_id);
    if (package == session_asset_paths.end()) return nullptr;
    auto asset = package->second.find(asset_id);
    return asset != package->second.end() ? &asset->second : nullptr;
}
