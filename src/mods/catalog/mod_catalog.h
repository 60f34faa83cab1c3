#pragma once
// The process-wide mod catalog: the installed package versions with their
// manifests, the user's choices, their resolution and what the committed
// choice hands to the running game.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/cheats/codebreaker.h"
#include "mods/plugins/trusted_plugins.h"
#include "mods/state/mod_state_file.h"

struct ModTarget {
    std::string game_id;
    std::string rom_sha1;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    std::vector<std::string> plugins;  // trusted plug-in ids, manifest order
};

struct ModOptionChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    std::int32_t type = 0;  // 0 boolean, 1 choice, 2 integer
    std::string default_value = "false";
    std::int64_t min = 0;
    std::int64_t max = 1;
    std::int64_t step = 1;
    std::vector<ModOptionChoice> choices;

    // On failure writes a message beginning with the label into `error`.
    bool validate_value(const std::string& value, std::string* error) const;
};

struct ModAsset {
    std::string feature;
    std::string id;
    std::string name;
    std::string sha1;
    std::int64_t size = 0;
    std::vector<std::string> extensions;
    std::string purpose;
};

struct ModPackageCheat {
    std::string feature;
    std::string format;
    std::vector<std::string> codes;
    std::vector<CodeBreakerCode> parsed;
};

struct ModCatalog;

struct ModPackage {
    std::uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::string description;
    std::string license;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModAsset> assets;
    std::vector<ModPackageCheat> cheats;

    const ModFeature* find_feature(const std::string& feature_id) const;
    bool supports_target(const ModCatalog& catalog) const;
};

struct ModIssue {
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
    std::string key;
    std::string message;
};

struct PluginActivation {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    TrustedPluginCallback activate = nullptr;
};

struct ModResolution {
    bool ok = true;
    std::vector<ModIssue> issues;
    std::vector<PluginActivation> plugin_activations;
};

// An installed version that the scan left out, and why.
struct ModPackageFailure {
    std::string package_dir;  // directory names as found
    std::string version_dir;
    std::string message;
};

struct ModCatalog {
    std::filesystem::path mods_root;
    std::string game_id;
    std::string target_rom_sha1;
    std::map<std::string, std::map<std::string, ModPackage>> packages;
    std::map<std::string, PackageSelection> selections;
    ModResolution resolution;
    ModResolution session_resolution;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> session_option_values;
    std::map<std::string, std::map<std::string, std::string>> session_asset_paths;
    std::vector<ModCheat> active_cheats;
    std::string last_error;
    bool mods_enabled = false;
    bool adaptive_view = false;
    std::int32_t replay_capture = -1;
    std::int32_t hd_scale = 0;
    std::int32_t view_width = 0;
    // Versions whose manifest failed in the last scan, in listing order.
    std::vector<ModPackageFailure> package_failures;

    static ModCatalog& instance();

    // Rebuilds `packages` from packages/ under the mods root. A version whose
    // manifest fails goes to `package_failures`; only a directory that cannot
    // be created or listed fails the scan.
    bool scan_packages(std::string& error);

    const ModPackage* active_package(const std::string& package_id) const;
    std::vector<const ModPackage*> active_packages() const;
    struct FeatureRef {
        const ModPackage* package;
        const ModFeature* feature;
    };
    std::vector<FeatureRef> active_features() const;

    PackageSelection& selection(const std::string& package_id);
    // Both create the selection entries they look at (with the package's
    // version when the selection had none).
    bool feature_enabled(const ModPackage& package, const ModFeature& feature);
    std::string option_value(const ModPackage& package, const ModFeature& feature, const ModOption& option);
    const std::string* asset_path(const std::string& package_id, const std::string& asset_id) const;

    // Back to the values of a new catalog (load_mod_state starts here).
    void reset();
};

bool is_valid_mod_id(const std::string& id);
std::string trim_text(const std::string& text);
