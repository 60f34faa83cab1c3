#pragma once
// What the I/O block needs of the PPU: its live line, dot and VCOUNT for
// DISPSTAT and VCOUNT reads, and the notice that an affine reference point
// was written. The console binds a PPU together with these two calls
// (IoBlock::bind_ppu); a `ppu` set without them reads like a null one.
#include <cstdint>

namespace gba {

class GbaPpu;

struct PpuCounters {
    std::uint32_t line = 0;    // 0-227; above 159 is VBlank
    std::uint32_t dot = 0;     // 0-307; above 251 is HBlank
    std::uint16_t vcount = 0;  // what VCOUNT reads and LYC is compared with
};

struct PpuAccess {
    PpuCounters (*counters)(const GbaPpu& ppu) = nullptr;
    void (*mark_affine_reference_written)(GbaPpu& ppu, std::uint32_t background, bool y) = nullptr;
};

}  // namespace gba
