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
#include "mods/manifest/mod_package.h"
#include "mods/plugins/trusted_plugins.h"
#include "mods/state/mod_state_file.h"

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
