#pragma once
// Which battery-save chip the session creates, and how large: the
// environment override, then the game configuration, then the signature
// found in the cartridge image.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gba/cart/save_type.h"

namespace corvantel {

struct SessionConfig;

enum class SaveConfigSource : std::uint32_t {
    rom_signature = 0,
    game_config = 1,
    environment = 2,
};

struct SaveConfig {
    gba::SaveType type = gba::SaveType::Unknown;
    std::uint64_t size = 0;  // bytes
    SaveConfigSource source = SaveConfigSource::rom_signature;
};

// "sram", "flash512", "flash1m", "eeprom" in any case. Anything else (the
// empty text too) is false and leaves `out` unchanged; a null `out` is false.
bool parse_save_type_name(std::string_view text, gba::SaveType* out);

// The chip's natural size; 0 for the kind none and for unknown values.
std::uint64_t default_save_size(gba::SaveType type);

// Whether the chip can have this size (EEPROM 512 or 8192, the others one
// size each, the kind none only 0).
bool save_size_valid(gba::SaveType type, std::uint64_t size);

// "rom-signature", "game-config", "environment"; "unknown" otherwise.
const char* save_config_source_name(SaveConfigSource source);

// Picks kind and size. `environment` is CORVANTEL_SAVE_TYPE (null when
// unset); `configured_size` 0 means not given. True fills `out`; false leaves
// it untouched and puts the reason in `error` (when given).
bool resolve_save_config(gba::SaveType detected, std::optional<gba::SaveType> configured, std::uint64_t configured_size,
                         const char* environment, SaveConfig* out, std::string* error);

// The session's form: the configured kind and size of its configuration
// (`save_type` counts only with `save_type_set`).
bool resolve_save_config(gba::SaveType detected, const SessionConfig& config, const char* environment, SaveConfig* out,
                         std::string* error);

// The start-up line for a kind not taken from the image's signature:
// save_config source=... type=... size=... (detected=... signature="..." @ 0x......)
// with a line feed.
std::string save_config_line(const SaveConfig& config, gba::SaveType detected, const std::string& signature,
                             std::uint32_t signature_offset);

}  // namespace corvantel
