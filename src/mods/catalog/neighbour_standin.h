#pragma once
// What the catalog, the manifest reader, the resolver and the commit use of
// the cheats, the plug-in registry and the mod state file, which live in
// their own folders of this library. Until those join, this header declares
// the least of them and neighbour_standin.cpp gives placeholder bodies; both
// go when the real ones are in.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct CodeBreakerCode {
    std::uint32_t kind = 0;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint32_t count = 0;
    std::int32_t step = 0;
    std::int32_t value_increment = 0;
    std::vector<std::uint16_t> halfwords;
};

// A cheat of the committed choice.
struct ModCheat {
    std::string package_id;
    std::string feature_id;
    std::vector<CodeBreakerCode> codes;
};

// Replaces `*codes` on success; on failure leaves it and writes
// "CodeBreaker line n: ..." into `error` (when given).
bool parse_codebreaker_codes(const std::vector<std::string>& lines, std::vector<CodeBreakerCode>* codes,
                             std::string* error);

using TrustedPluginCallback = void (*)();
// Plug-in id -> activation callback.
std::map<std::string, TrustedPluginCallback>& trusted_plugin_registry();

// Callbacks run at every mod session start, in registration order.
std::vector<TrustedPluginCallback>& session_reset_callbacks();

// The user's choices of one package, as state.toml keeps them.
struct FeatureSelection {
    bool enabled = false;
    bool explicit_choice = false;  // `enabled` holds a user choice
    std::map<std::string, std::string> values;
};

struct PackageSelection {
    std::string version;
    std::map<std::string, FeatureSelection> features;
    std::map<std::string, std::string> assets;  // asset id -> chosen file
};

// Writes state.toml and commits the current choice into the session fields.
bool write_mod_state(const std::filesystem::path& rom_path, bool launching, std::string* error);
