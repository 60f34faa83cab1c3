#pragma once
// The package manifest, manifest.toml: a line-based subset of TOML with a
// fixed set of sections and keys, read into a ModPackage and checked whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/manifest/mod_package.h"

// A manifest is text of a few pages; a larger file (or anything but a regular
// file) is refused before it is read.
inline constexpr std::uint64_t kManifestFileLimit = 16u << 20;

// On failure `error` (when given) holds the one message; the package is then
// partly filled and to be discarded.
bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error);

// Value parsers of the manifest, shared with the state file reader.
bool parse_manifest_string(const std::string& raw, std::string& value);
bool parse_manifest_integer(const std::string& raw, std::int64_t& value);
bool parse_manifest_bool(const std::string& raw, bool& value);
bool parse_manifest_string_array(const std::string& raw, std::vector<std::string>& values);

// A quoted text that parse_manifest_string reads back unchanged.
std::string toml_quote(const std::string& text);

// Drops the part of a line from its first '#' outside a string.
std::string strip_manifest_comment(const std::string& line);

// One reading of a manifest: the section that is open and the plug-in claim
// that is still pending.
class ManifestReader {
public:
    explicit ManifestReader(ModPackage& package) : package_(package) {}

    // One physical line (without its line feed), counted from 1.
    bool read_line(const std::string& line, std::size_t line_number, std::string& error);
    // After the last line: completes a pending claim, then checks the whole package.
    bool finish(std::string& error);
    bool close_plugin_section(std::string& error);

private:
    enum class Section { package, target, feature, option, choice, plugin, asset, cheat };
    bool open_section(const std::string& name, std::string& error);
    bool set_field(const std::string& key, const std::string& raw);

    ModPackage& package_;
    Section section_ = Section::package;
    std::string plugin_feature_;
    std::string plugin_id_;
};
