#include "gba/cart/save_type.h"

#include <cstring>
#include <string_view>

namespace gba {
namespace {

struct SaveSignature {
    std::string_view text;
    SaveType type;
};

// Tried in this order at every offset; the first match wins.
constexpr SaveSignature kSignatures[] = {
    {"EEPROM_V", SaveType::Eeprom},     {"SRAM_V", SaveType::Sram},      {"FLASH1M_V", SaveType::Flash128K},
    {"FLASH512_V", SaveType::Flash64K}, {"FLASH_V", SaveType::Flash64K},
};

constexpr const char* kSaveTypeNames[] = {
    "unknown", "SRAM", "Flash 64KB (512 Kbit)", "Flash 128KB (1 Mbit)", "EEPROM",
};

// Every signature starts with one of these, which keeps the scan of a
// multi-megabyte image cheap.
inline bool may_start_signature(std::uint8_t b) { return b == 'E' || b == 'S' || b == 'F'; }

}  // namespace

const char* save_type_name(SaveType type) {
    const auto index = static_cast<std::uint32_t>(type);
    if (index >= std::size(kSaveTypeNames)) return "?";
    return kSaveTypeNames[index];
}

SaveType detect_save_type(const std::uint8_t* rom, std::size_t size, std::int32_t* signature_offset,
                          std::string* signature) {
    if (rom == nullptr || size <= 16) return SaveType::Unknown;
    // The last offset leaves more than 16 bytes after it, so even the longest
    // signature (10 bytes) stays inside the image.
    for (std::size_t off = 0; off + 16 < size; off += 4) {
        if (!may_start_signature(rom[off])) continue;
        for (const SaveSignature& sig : kSignatures) {
            if (std::memcmp(rom + off, sig.text.data(), sig.text.size()) != 0) continue;
            if (signature_offset != nullptr) *signature_offset = static_cast<std::int32_t>(off);
            if (signature != nullptr) signature->assign(sig.text);
            return sig.type;
        }
    }
    return SaveType::Unknown;
}

}  // namespace gba
