#pragma once
// One installed package version as its manifest describes it: targets,
// features, options, assets and cheats. The manifest reader fills it and the
// catalog holds it, so neither needs the other to name it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/cheats/codebreaker.h"

struct ModCatalog;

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
    // Beside the catalog (mods/catalog): it reads the catalog's game.
    bool supports_target(const ModCatalog& catalog) const;
};

// Package, feature, option, asset and plug-in ids: 1..96 of a-z 0-9 - . _,
// not beginning or ending with '.'.
bool is_valid_mod_id(const std::string& id);
// Without the white space (in the "C" locale) at both ends.
std::string trim_text(const std::string& text);
