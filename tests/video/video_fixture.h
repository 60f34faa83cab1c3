/*
 * Keeps the compositor's inputs as plain byte arrays and pokes 16-bit values into them low byte
 * first, so a test can set up a picture by hand. After that setup, compose renders one line into
 * the shared frame buffer and px reads its pixels back. The helpers do no bounds checks, so
 * offsets and indices must fit the arrays.
 */
#pragma once
// A console video state built by hand: register image, VRAM, OAM, palette.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/compositor.h"

namespace video_test {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    // Without the int casts the stream would print the bytes as characters.
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

struct VideoState {
    std::vector<std::uint8_t> io = std::vector<std::uint8_t>(1024, 0);
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x18000, 0);
    std::vector<std::uint8_t> oam = std::vector<std::uint8_t>(1024, 0);
    std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(1024, 0);
    // The fill makes a pixel that was not written read as (171,171,171) instead of black.
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(240 * 160 * 3, 0xAB);
    // Passed to the compositor on its own; writing a register through reg16 does not change it.
    std::uint16_t dispcnt = 0;

    // Zeroed OAM would describe 128 enabled objects at the top left corner.
    VideoState() {
        // Every object starts disabled (regular with bit 9 set).
        for (int i = 0; i < 128; ++i) set_obj(i, 0x0200, 0, 0);
    }

    void reg16(std::uint32_t off, std::uint16_t v) {
        io[off] = static_cast<std::uint8_t>(v);
        io[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void reg32(std::uint32_t off, std::uint32_t v) {
        reg16(off, static_cast<std::uint16_t>(v));
        reg16(off + 2, static_cast<std::uint16_t>(v >> 16));
    }
    void vram16(std::uint32_t off, std::uint16_t v) {
        vram[off] = static_cast<std::uint8_t>(v);
        vram[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // The index counts colours, not bytes: colour 2 occupies bytes 4 and 5.
    void colour(std::uint32_t index, std::uint16_t c) {
        palette[2 * index] = static_cast<std::uint8_t>(c);
        palette[2 * index + 1] = static_cast<std::uint8_t>(c >> 8);
    }
    void set_obj(int i, std::uint16_t a0, std::uint16_t a1, std::uint16_t a2) {
        // Bytes 6 and 7 of the entry stay untouched because obj_affine keeps its parameters there,
        // so the two can be called in either order.
        std::uint8_t* e = oam.data() + 8 * i;
        e[0] = static_cast<std::uint8_t>(a0);
        e[1] = static_cast<std::uint8_t>(a0 >> 8);
        e[2] = static_cast<std::uint8_t>(a1);
        e[3] = static_cast<std::uint8_t>(a1 >> 8);
        e[4] = static_cast<std::uint8_t>(a2);
        e[5] = static_cast<std::uint8_t>(a2 >> 8);
    }
    // Affine parameter group g (8.8 fixed point).
    void obj_affine(int g, std::int16_t pa, std::int16_t pb, std::int16_t pc, std::int16_t pd) {
        const std::int16_t v[4] = {pa, pb, pc, pd};
        for (int k = 0; k < 4; ++k) {
            // A group is spread over four object entries: pc of group 1 starts at byte 32 + 16 + 6
            // = 54.
            oam[32 * g + 8 * k + 6] = static_cast<std::uint8_t>(v[k]);
            oam[32 * g + 8 * k + 7] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v[k]) >> 8);
        }
    }
    // A 16-colour tile whose every texel is `nibble`.
    void solid_tile4(std::uint32_t char_base, std::uint32_t tile, std::uint8_t nibble) {
        // Two texels share a byte, so nibble 2 becomes 0x22; the value must stay within 0..15.
        std::memset(vram.data() + char_base + 32 * tile, nibble * 0x11, 32);
    }
    void solid_tile8(std::uint32_t char_base, std::uint32_t tile, std::uint8_t index) {
        std::memset(vram.data() + char_base + 64 * tile, index, 64);
    }
    // Every entry of one 32 x 32 screen block.
    void fill_block(std::uint32_t block, std::uint16_t entry) {
        for (std::uint32_t i = 0; i < 1024; ++i) vram16(block * 0x800 + 2 * i, entry);
    }
    // Text BG n over a whole map of `entry`, 16 colours, char base 0.
    void text_bg(std::uint32_t n, std::uint32_t priority, std::uint32_t block, std::uint16_t entry) {
        // Block 30 at priority 0 gives 0x1E00.
        reg16(0x08 + 2 * n, static_cast<std::uint16_t>(priority | (block << 8)));
        fill_block(block, entry);
        dispcnt |= static_cast<std::uint16_t>(0x100 << n);
    }

    void compose(int line) {
        gba::compose_line_native(frame.data(), line, dispcnt, io.data(), vram.data(), oam.data(), palette.data());
    }
    Rgb px(int line, int x) const {
        const std::uint8_t* p = frame.data() + (line * 240 + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

}  // namespace video_test
