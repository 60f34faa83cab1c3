#pragma once
// What a CPU read of each I/O halfword shows of the stored register image.
// The image keeps every bit the CPU wrote (the line compositors read the
// write-only registers from it); only reads are masked here.
//
// From the documented hardware: a 32-bit fragment with no readable half
// (write-only or unused, e.g. DMA0SAD, 0x0E0) reads as the CPU's open bus;
// inside a fragment with a readable half, the other half reads 0 (e.g.
// DMA0CNT_L beside DMA0CNT_H, 0x066 beside SOUND1CNT_X).
#include <array>
#include <cstdint>

#include "gba/io/register_image.h"

namespace gba {

struct IoReadRule {
    std::uint16_t mask = 0;     // stored bits a read shows
    std::uint8_t open_bus = 0;  // the whole 32-bit fragment reads open bus
};

inline constexpr std::size_t kIoReadRuleCount = (io_reg::kLast + 1) / 2;

namespace detail {

struct ReadableHalfword {
    std::uint16_t offset;
    std::uint16_t mask;
};

// Every readable halfword with its readable bits; anything not listed is
// write-only or unused.
inline constexpr ReadableHalfword kReadableHalfwords[] = {
    {0x000, 0xFFFF},  // DISPCNT
    {0x002, 0xFFFF},  // green swap
    {0x004, 0xFFFF},  // DISPSTAT (status bits live)
    {0x006, 0xFFFF},  // VCOUNT (live)
    {0x008, 0xDFFF},  // BG0CNT: bit 13 reads 0 on BG0/BG1
    {0x00A, 0xDFFF},  // BG1CNT
    {0x00C, 0xFFFF},  // BG2CNT
    {0x00E, 0xFFFF},  // BG3CNT
    {0x048, 0x3F3F},  // WININ
    {0x04A, 0x3F3F},  // WINOUT
    {0x050, 0x3FFF},  // BLDCNT
    {0x052, 0x1F1F},  // BLDALPHA
    {0x060, 0x007F},  // SOUND1CNT_L
    {0x062, 0xFFC0},  // SOUND1CNT_H: length write-only
    {0x064, 0x4000},  // SOUND1CNT_X: only the length enable
    {0x068, 0xFFC0},  // SOUND2CNT_L
    {0x06C, 0x4000},  // SOUND2CNT_H
    {0x070, 0x00E0},  // SOUND3CNT_L
    {0x072, 0xE000},  // SOUND3CNT_H: length write-only
    {0x074, 0x4000},  // SOUND3CNT_X
    {0x078, 0xFF00},  // SOUND4CNT_L: length write-only
    {0x07C, 0x40FF},  // SOUND4CNT_H
    {0x080, 0xFF77},  // SOUNDCNT_L
    {0x082, 0x770F},  // SOUNDCNT_H: FIFO resets write-only
    {0x084, 0x0080},  // SOUNDCNT_X: master enable; channel status is live
    {0x088, 0xC3FF},  // SOUNDBIAS
    {0x090, 0xFFFF},  // wave RAM
    {0x092, 0xFFFF},
    {0x094, 0xFFFF},
    {0x096, 0xFFFF},
    {0x098, 0xFFFF},
    {0x09A, 0xFFFF},
    {0x09C, 0xFFFF},
    {0x09E, 0xFFFF},
    {0x0BA, 0xF7E0},  // DMA0CNT_H: no DRQ bit on DMA0-2
    {0x0C6, 0xF7E0},  // DMA1CNT_H
    {0x0D2, 0xF7E0},  // DMA2CNT_H
    {0x0DE, 0xFFE0},  // DMA3CNT_H
    {0x100, 0xFFFF},  // TM0CNT_L (live counter)
    {0x102, 0x00C7},  // TM0CNT_H
    {0x104, 0xFFFF},
    {0x106, 0x00C7},
    {0x108, 0xFFFF},
    {0x10A, 0x00C7},
    {0x10C, 0xFFFF},
    {0x10E, 0x00C7},
    {0x120, 0xFFFF},  // SIODATA32 / SIOMULTI0-3
    {0x122, 0xFFFF},
    {0x124, 0xFFFF},
    {0x126, 0xFFFF},
    {0x128, 0xFFFF},  // SIOCNT
    {0x12A, 0xFFFF},  // SIODATA8 / SIOMLT_SEND
    {0x130, 0x03FF},  // KEYINPUT
    {0x132, 0xC3FF},  // KEYCNT
    {0x134, 0xFFFF},  // RCNT
    {0x140, 0x0040},  // JOYCNT: the flags are set by a JOY bus partner; there is none
    {0x150, 0xFFFF},  // JOY_RECV
    {0x152, 0xFFFF},
    {0x154, 0xFFFF},  // JOY_TRANS
    {0x156, 0xFFFF},
    {0x158, 0x0030},  // JOYSTAT: general-purpose flags; the status bits stay clear
    {0x200, 0x3FFF},  // IE
    {0x202, 0x3FFF},  // IF
    {0x204, 0xFFFF},  // WAITCNT (the bus keeps its stored value clean)
    {0x208, 0x0001},  // IME
    {0x300, 0x0001},  // POSTFLG; HALTCNT above it is write-only
};

constexpr std::array<IoReadRule, kIoReadRuleCount> make_io_read_rules() {
    std::array<bool, kIoReadRuleCount> readable{};
    std::array<IoReadRule, kIoReadRuleCount> rules{};
    for (const ReadableHalfword& r : kReadableHalfwords) {
        readable[r.offset >> 1] = true;
        rules[r.offset >> 1].mask = r.mask;
    }
    for (std::size_t h = 0; h < kIoReadRuleCount; ++h)
        rules[h].open_bus = !readable[h] && !readable[h ^ 1] ? 1 : 0;
    return rules;
}

}  // namespace detail

inline constexpr std::array<IoReadRule, kIoReadRuleCount> kIoReadRules = detail::make_io_read_rules();

// Read rule of the halfword holding `offset` (at most io_reg::kLast).
inline IoReadRule io_read_rule(std::uint32_t offset) { return kIoReadRules[offset >> 1]; }

// True when a CPU read at `offset` from 0x04000000 sees open bus: a fragment
// with nothing readable, or anything past the register block (the bus serves
// the memory-control register and its mirrors before asking).
inline bool io_reads_open_bus(std::uint32_t offset) {
    return offset > io_reg::kLast || kIoReadRules[offset >> 1].open_bus != 0;
}

}  // namespace gba
