#pragma once
// Mod state sidecars: one identity text and one payload per slot key in a
// directory of the caller's, as "GBAMODS1" files (key).mods with the
// previous write kept as (key).bak. Writes go through (key).tmp, flushed to
// the device, and a rename; reads check everything and fall back to .bak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kSidecarHeaderSize = 24;
inline constexpr std::size_t kSidecarMaxIdentity = 256;
inline constexpr std::size_t kSidecarMaxPayload = 0x1000000;
inline constexpr std::size_t kSidecarMaxKey = 48;

enum SidecarReadResult : int {
    kSidecarLoaded = 0,
    kSidecarMissing = 1,
    kSidecarInvalid = 2,
    kSidecarIdentityMismatch = 3,
};

bool validate_slot_key(const std::string& key, std::string* normalised, std::string* error);
bool is_drive_relative_path(const std::string& directory);

bool write_mod_state_sidecar(const std::string& directory, const std::string& key, const std::string& identity,
                             const std::vector<std::uint8_t>& payload, std::string* error);
int read_mod_state_sidecar(const std::string& path, const std::string& expected_identity,
                           std::vector<std::uint8_t>& payload);
bool load_mod_state_sidecar(const std::string& directory, const std::string& key, const std::string& expected_identity,
                            std::vector<std::uint8_t>* payload, std::string* error);
