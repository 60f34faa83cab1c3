#pragma once
// Region decode of the guest address space.
#include <cstdint>

namespace gba {

enum class MemoryRegion : std::uint8_t {
    BIOS = 0,
    EWRAM = 1,
    IWRAM = 2,
    IO = 3,
    PAL = 4,
    VRAM = 5,
    OAM = 6,
    ROM = 7,
    SAVE = 8,
    OPENBUS = 9,
    UNKNOWN = 10,
};

inline constexpr std::uint32_t kBiosSize = 0x4000;
inline constexpr std::uint32_t kEwramSize = 0x40000;
inline constexpr std::uint32_t kIwramSize = 0x8000;
inline constexpr std::uint32_t kPaletteSize = 0x400;
inline constexpr std::uint32_t kVramSize = 0x18000;
inline constexpr std::uint32_t kOamSize = 0x400;

namespace detail {
// Region of each 16 MiB page 0x0-0xF (page 0 is BIOS only below 0x4000).
inline constexpr MemoryRegion kPageRegion[16] = {
    MemoryRegion::BIOS, MemoryRegion::OPENBUS, MemoryRegion::EWRAM, MemoryRegion::IWRAM,
    MemoryRegion::IO,   MemoryRegion::PAL,     MemoryRegion::VRAM,  MemoryRegion::OAM,
    MemoryRegion::ROM,  MemoryRegion::ROM,     MemoryRegion::ROM,   MemoryRegion::ROM,
    MemoryRegion::ROM,  MemoryRegion::ROM,     MemoryRegion::SAVE,  MemoryRegion::SAVE,
};
}  // namespace detail

inline MemoryRegion region_of(std::uint32_t address) {
    if (address > 0x0FFFFFFF) return MemoryRegion::OPENBUS;
    if (address < 0x01000000) return address < kBiosSize ? MemoryRegion::BIOS : MemoryRegion::OPENBUS;
    return detail::kPageRegion[address >> 24];
}

// VRAM is 96 KiB inside a 128 KiB mirror: the last 32 KiB repeat the
// 32 KiB before them (the object tiles).
inline std::uint32_t vram_offset(std::uint32_t address) {
    const std::uint32_t o = address & 0x1FFFF;
    return o >= kVramSize ? o - 0x8000 : o;
}

// Offset within the region's storage (always inside it for the RAMs).
inline std::uint32_t region_offset(std::uint32_t address, MemoryRegion region) {
    switch (region) {
        case MemoryRegion::BIOS: return address;
        case MemoryRegion::EWRAM: return address & (kEwramSize - 1);
        case MemoryRegion::IWRAM: return address & (kIwramSize - 1);
        case MemoryRegion::IO: return address - 0x04000000;
        case MemoryRegion::PAL: return address & (kPaletteSize - 1);
        case MemoryRegion::VRAM: return vram_offset(address);
        case MemoryRegion::OAM: return address & (kOamSize - 1);
        case MemoryRegion::ROM: return address & 0x1FFFFFF;
        case MemoryRegion::SAVE: return address - 0x0E000000;
        default: return 0;
    }
}

const char* region_name(MemoryRegion region);

}  // namespace gba
