#pragma once
// state.toml, the user's mod selection between runs: the chosen version of
// each package, each feature's explicit choice and option values, and the
// file chosen for each required asset. A small TOML subset, written in byte
// order of the ids (two writes of one selection give the same bytes) and
// read line by line, ignoring what it does not understand.
#include <map>
#include <string>

struct FeatureSelection {
    bool enabled = false;
    bool explicit_choice = false;               // `enabled` holds a user choice
    std::map<std::string, std::string> values;  // option id -> value text
};

struct PackageSelection {
    std::string version;
    std::map<std::string, FeatureSelection> features;
    std::map<std::string, std::string> assets;  // asset id -> chosen file path
};

using ModSelections = std::map<std::string, PackageSelection>;

// A quoted TOML basic string; control bytes are escaped so that every
// TOML reader accepts the file.
std::string mod_state_quote(const std::string& text);
// The quoted text's value; false for anything else (the value is then ignored).
bool mod_state_unquote(const std::string& trimmed, std::string* out);

std::string mod_state_toml(const ModSelections& selections);
// Adds what `text` holds to `selections`; later lines replace earlier values.
void read_mod_state_toml(const std::string& text, ModSelections& selections);

// Reads mods_root/state.toml into `selections` (left alone when there is
// none). False with "cannot read mod state" when it exists but cannot be read.
bool load_mod_state_file(const std::string& mods_root, ModSelections& selections, std::string* error);

// True when mods_root/state.toml holds exactly `text`, or is absent and
// nothing is chosen: then there is nothing to write.
bool mod_state_file_holds(const std::string& mods_root, const std::string& text, bool nothing_chosen);

// Writes mods_root/state.toml through "state.toml.<pid>.tmp" and a rename;
// the old file stays whole until the new one has taken its place.
bool publish_mod_state_file(const std::string& mods_root, const std::string& text, std::string* error);
