#pragma once
// Loading the mod catalog for one target and committing the user's choice:
// the launch check, state.toml and the session data the game session uses.
#include <filesystem>
#include <string>

// Resets the catalog for the target, scans the packages, reads state.toml
// and resolves. False (mods stay off) with the message in *error.
bool load_mod_state(const std::filesystem::path& mods_root, const std::string& game_id, const std::string& rom_sha1,
                    std::string* error);

// The launch check: cartridge identity, required assets (asked for with the
// picker when launching), resolution, then state.toml and the session data.
// True at once while no catalog is loaded.
bool write_mod_state(const std::filesystem::path& rom_path, bool launching, std::string* error);

// The session's commit: write_mod_state without the picker.
bool commit_mod_state(const std::filesystem::path& rom_path, std::string* error);

// C entries; null texts mean "mods", "" and an empty path.
int gba_mod_load(const char* mods_dir, const char* game_id, const char* rom_sha1);
int gba_mod_commit(const char* rom_path);
