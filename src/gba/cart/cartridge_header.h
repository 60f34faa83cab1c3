#pragma once
// The first 192 bytes of a cartridge image, parsed and checked before the
// machine is built.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gba/cart/save_type.h"

namespace gba {

inline constexpr std::size_t kCartridgeHeaderSize = 0xC0;

// Every field starts at zero or empty; a header rejected early keeps the
// zeros of the fields after the failing check.
struct CartridgeHeader {
    std::uint32_t entry_word = 0;
    std::uint32_t entry_target = 0;  // 0 when the entry word is no branch
    std::uint8_t entry_is_branch = 0;
    std::string title;       // 0xA0-0xAB without trailing NUL/space
    std::string game_code;   // 0xAC-0xAF as stored
    std::string maker_code;  // 0xB0-0xB1 as stored
    std::uint8_t fixed_byte = 0;
    std::uint8_t unit_code = 0;
    std::uint8_t version = 0;
    std::uint8_t complement = 0;
    std::uint8_t computed_complement = 0;
    std::uint8_t complement_ok = 0;
    std::uint8_t logo_plausible = 0;
    SaveType save_type = SaveType::Unknown;
    std::int32_t save_signature_offset = 0;
    std::string save_signature;
    std::uint8_t valid = 0;
    std::string error;  // reason when valid is 0
};

CartridgeHeader parse_cartridge_header(const std::uint8_t* rom, std::size_t size);

}  // namespace gba
