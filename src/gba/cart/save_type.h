#pragma once
// The battery-save chip that a cartridge's code names by its library
// signature ("SRAM_V", "EEPROM_V", "FLASH1M_V", ...).
#include <cstddef>
#include <cstdint>
#include <string>

namespace gba {

enum class SaveType : std::uint32_t {
    Unknown = 0,
    Sram = 1,
    Flash64K = 2,
    Flash128K = 3,
    Eeprom = 4,
};

// Display name; "?" for a value outside the enumeration.
const char* save_type_name(SaveType type);

// Searches 4-byte aligned offsets for the first save signature. Either
// output may be null; both are left untouched when nothing is found.
SaveType detect_save_type(const std::uint8_t* rom, std::size_t size, std::int32_t* signature_offset,
                          std::string* signature);

}  // namespace gba
