#pragma once
// Guest memory as the sound-driver shadow sees it: host pointers into the
// cartridge image and the two work RAMs, every access bounds-checked.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gba {

struct Mp2kMemoryView {
    const std::uint8_t* rom = nullptr;
    std::size_t rom_size = 0;
    const std::uint8_t* ewram = nullptr;
    std::size_t ewram_size = 0;
    const std::uint8_t* iwram = nullptr;
    std::size_t iwram_size = 0;

    // Host memory and offset of a guest address; null when unmapped.
    const std::uint8_t* base_of(std::uint32_t addr, std::size_t* size, std::size_t* offset) const {
        const std::uint32_t page = addr >> 24;
        if (page == 0x03) {
            *size = iwram_size;
            *offset = addr & 0x7FFF;
            return iwram;
        }
        if (page == 0x02) {
            *size = ewram_size;
            *offset = addr & 0x3FFFF;
            return ewram;
        }
        if (page >= 0x08 && page <= 0x0D) {
            *size = rom_size;
            *offset = addr & 0x1FFFFFF;
            return rom;
        }
        return nullptr;
    }

    // Host pointer to `length` bytes at `addr` when they all fit, else null.
    const std::uint8_t* span(std::uint32_t addr, std::size_t length) const {
        std::size_t size = 0, offset = 0;
        const std::uint8_t* base = base_of(addr, &size, &offset);
        if (!base || offset > size || length > size - offset) return nullptr;
        return base + offset;
    }

    bool read8(std::uint32_t addr, std::uint8_t* out) const {
        const std::uint8_t* p = span(addr, 1);
        if (!p) return false;
        *out = *p;
        return true;
    }

    bool read32(std::uint32_t addr, std::uint32_t* out) const {
        const std::uint8_t* p = span(addr, 4);
        if (!p) return false;
        *out = load32(p);
        return true;
    }

    static std::uint32_t load32(const std::uint8_t* p) {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    static std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
};

// Values that decay geometrically (smoothed volumes, envelopes, filter and
// reverb history) would otherwise sink into subnormal floats, which cost
// the CPU a hundred times more per operation; below 1e-20 they are silence.
inline float mp2k_flush_tiny(float x) { return (x < 1e-20f && x > -1e-20f) ? 0.0f : x; }

// Work RAM (EWRAM or IWRAM) holds the driver's records; the cartridge does not.
inline bool mp2k_in_work_ram(std::uint32_t addr) {
    const std::uint32_t page = addr >> 24;
    return page == 0x02 || page == 0x03;
}

}  // namespace gba
