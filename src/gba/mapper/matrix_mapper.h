#pragma once
// Page mapper of cartridges larger than the 32 MiB window: command registers
// at cartridge offset 0x800100 show 512-byte pages of the physical image in
// the first 8 KiB of the window.
#include <cstddef>
#include <cstdint>

#include "platform/snapshot/snapshot_section.h"

namespace gba {

class MatrixMapper {
public:
    static constexpr std::uint32_t kWindow = 0x2000;
    static constexpr std::uint32_t kPageSize = 512;
    static constexpr std::uint32_t kPageCount = kWindow / kPageSize;
    static constexpr std::size_t kSnapshotSize = 97;

    std::uint8_t active = 0;
    std::uint64_t rom_size = 0;
    std::uint32_t command = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint32_t length = 0x1000;
    std::uint32_t map_count = 0;
    std::uint32_t highest_end = 0;
    std::uint32_t pages[kPageCount] = {};

    void reset(const std::uint8_t* rom, std::size_t size);
    void reset_registers();

    // Cartridge offset to image offset; false when outside the image.
    bool translate(std::uint32_t offset, std::uint32_t size, std::uint64_t* out) const {
        if (!out || size == 0) return false;
        std::uint64_t o = offset;
        if (active && offset < kWindow) o = (offset & (kPageSize - 1)) + std::uint64_t{pages[offset >> 9]};
        if (o > rom_size || rom_size - o < size) return false;
        *out = o;
        return true;
    }

    static bool is_register(std::uint32_t address) { return (address & 0x1FFFF00u) == 0x800100u; }

    void write16(std::uint32_t address, std::uint16_t value);
    void write32(std::uint32_t address, std::uint32_t value);
    void apply_register(std::uint32_t reg, std::uint32_t value);
    bool execute_map();

    void write_snapshot(SnapshotBytes& out) const;
    void read_snapshot(SnapshotReader& in);

private:
    bool map_step();
};

}  // namespace gba
