#pragma once
// Object attribute decoding shared by every object loop: the size table, the
// usability rule and the texel address of an object's tile data.
#include <cstdint>

namespace gba {

inline constexpr std::uint32_t kVramBytes = 0x18000;
inline constexpr std::uint32_t kObjTileBase = 0x10000;

struct ObjSize {
    std::uint8_t width;
    std::uint8_t height;
};

// [shape][size]; shape 3 is never drawn.
inline constexpr ObjSize kObjSizeTable[4][4] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
    {{8, 8}, {8, 8}, {8, 8}, {8, 8}},
};

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

struct ObjAttributes {
    std::uint16_t attr0;
    std::uint16_t attr1;
    std::uint16_t attr2;

    bool affine() const { return attr0 & 0x0100; }
    bool double_size() const { return (attr0 & 0x0300) == 0x0300; }
    std::uint32_t mode() const { return (attr0 >> 10) & 3; }
    bool colour256() const { return attr0 & 0x2000; }
    std::uint32_t shape() const { return attr0 >> 14; }
    std::uint32_t size() const { return attr1 >> 14; }
    std::uint32_t tile() const { return attr2 & 0x3FF; }
    std::uint32_t priority() const { return (attr2 >> 10) & 3; }
    std::uint32_t bank() const { return attr2 >> 12; }
    std::uint32_t group() const { return (attr1 >> 9) & 31; }
    bool hflip() const { return attr1 & 0x1000; }
    bool vflip() const { return attr1 & 0x2000; }
    // y from 160 up stands for y - 256.
    std::int32_t y() const {
        const std::int32_t y = attr0 & 0xFF;
        return y >= 160 ? y - 256 : y;
    }
    // 9-bit x as a signed value (-256..255).
    std::int32_t x() const {
        const std::int32_t x = attr1 & 0x1FF;
        return x >= 256 ? x - 512 : x;
    }
    ObjSize dims() const { return kObjSizeTable[shape()][size()]; }
};

inline ObjAttributes read_obj(const std::uint8_t* oam, std::uint32_t index) {
    const std::uint8_t* e = oam + 8 * index;
    return {load_le16(e), load_le16(e + 2), load_le16(e + 4)};
}

// Affine parameters of group g (8.8 fixed point): pa, pb, pc, pd.
struct ObjAffine {
    std::int32_t pa, pb, pc, pd;
};
inline ObjAffine read_obj_affine(const std::uint8_t* oam, std::uint32_t group) {
    const std::uint8_t* g = oam + 32 * group;
    return {static_cast<std::int16_t>(load_le16(g + 6)), static_cast<std::int16_t>(load_le16(g + 14)),
            static_cast<std::int16_t>(load_le16(g + 22)), static_cast<std::int16_t>(load_le16(g + 30))};
}

// Disabled regular objects, mode 3, shape 3 and (in bitmap modes) tiles
// below 512 are never used.
inline bool obj_usable(const ObjAttributes& a, std::uint16_t dispcnt) {
    if ((a.attr0 & 0x0300) == 0x0200) return false;
    if (a.mode() == 3 || a.shape() == 3) return false;
    if ((dispcnt & 7) >= 3 && a.tile() < 512) return false;
    return true;
}

// Palette index of texel (u, v), 0 when transparent or outside VRAM. For 16
// colours the result is the nibble (the caller adds the bank).
inline std::uint32_t obj_texel(const std::uint8_t* vram, std::uint32_t tile, bool colour256, bool one_dimensional,
                               std::uint32_t tiles_per_row, std::uint32_t u, std::uint32_t v) {
    const std::uint32_t k = colour256 ? 2 : 1;
    const std::uint32_t unit =
        one_dimensional ? tile + ((v >> 3) * tiles_per_row + (u >> 3)) * k : tile + 32 * (v >> 3) + (u >> 3) * k;
    const std::uint32_t base = kObjTileBase + 32 * unit;
    if (colour256) {
        const std::uint32_t addr = base + 8 * (v & 7) + (u & 7);
        return addr < kVramBytes ? vram[addr] : 0;
    }
    const std::uint32_t addr = base + 4 * (v & 7) + ((u & 7) >> 1);
    if (addr >= kVramBytes) return 0;
    return (u & 1) ? vram[addr] >> 4 : vram[addr] & 0xF;
}

// Height of the object's box on screen (doubled for double-size affine).
inline std::int32_t obj_box_height(const ObjAttributes& a) { return a.dims().height * (a.double_size() ? 2 : 1); }

// Calls fn(screen_x, u, v) for every box column of the object's row on `line`
// that lands on screen columns 0..239 with a texel inside the object. The
// screen x of the box's left edge is given (hooks may have moved it).
template <class Fn>
inline void walk_obj_row(const ObjAttributes& a, const std::uint8_t* oam, std::int32_t x0, std::int32_t line, Fn&& fn) {
    const ObjSize d = a.dims();
    const std::int32_t w = d.width, h = d.height;
    const std::int32_t iy = line - a.y();
    if (a.affine()) {
        const std::int32_t bw = a.double_size() ? 2 * w : w;
        const std::int32_t bh = a.double_size() ? 2 * h : h;
        if (iy < 0 || iy >= bh) return;
        const ObjAffine m = read_obj_affine(oam, a.group());
        const std::int32_t cy = iy - bh / 2;
        std::int32_t first = 0, last = bw;
        if (x0 < 0) first = -x0;
        if (x0 + last > 240) last = 240 - x0;
        const std::int32_t cx0 = first - bw / 2;
        std::int32_t su = m.pa * cx0 + m.pb * cy;
        std::int32_t sv = m.pc * cx0 + m.pd * cy;
        for (std::int32_t i = first; i < last; ++i, su += m.pa, sv += m.pc) {
            const std::int32_t u = w / 2 + (su >> 8);
            const std::int32_t v = h / 2 + (sv >> 8);
            if (u >= 0 && u < w && v >= 0 && v < h)
                fn(x0 + i, static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
        }
        return;
    }
    if (iy < 0 || iy >= h) return;
    const std::uint32_t v = static_cast<std::uint32_t>(a.vflip() ? h - 1 - iy : iy);
    std::int32_t first = 0, last = w;
    if (x0 < 0) first = -x0;
    if (x0 + last > 240) last = 240 - x0;
    for (std::int32_t i = first; i < last; ++i) {
        const std::uint32_t u = static_cast<std::uint32_t>(a.hflip() ? w - 1 - i : i);
        fn(x0 + i, u, v);
    }
}

}  // namespace gba
