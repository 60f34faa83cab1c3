/*
 * Fills registers, VRAM, OAM and palette with raw generator output first, then overwrites chosen
 * fields with values likelier to hit drawing and clipping cases. The helpers draw from the one Rng
 * passed by reference, so an added or removed draw shifts all that follow it. dispcnt is kept
 * beside the register bytes and is not stored in io, so a user of a Scene has to pass both.
 */
#pragma once
// Random console video states (register image, VRAM, OAM, palette) for the
// differential tests of the compositors.
#include <cstdint>
#include <vector>

namespace video_test {

struct Rng {
    std::uint64_t s;
    // Xorshift never leaves a zero state; the + 1 turns seed 0 into state 1.
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool one_in(std::uint32_t n) { return below(n) == 0; }
};

struct Scene {
    std::vector<std::uint8_t> io = std::vector<std::uint8_t>(0x60);
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x18000);
    std::vector<std::uint8_t> oam = std::vector<std::uint8_t>(1024);
    std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(1024);
    std::uint16_t dispcnt = 0;

    // Stores the low byte first and drops bits above 15, so a wrapped negative such as 0xFFFFFFE0
    // lands as E0 FF, which reads back as -32.
    void reg16(std::uint32_t off, std::uint32_t v) {
        io[off] = static_cast<std::uint8_t>(v);
        io[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
};

// Random bytes with transparent blocks, so layers overlap in every way.
inline void fill_pixels(Rng& rng, std::vector<std::uint8_t>& m, std::uint32_t zero_one_in) {
    for (std::size_t i = 0; i < m.size(); i += 8) {
        const std::uint64_t r = rng.next();
        const bool hole = rng.one_in(zero_one_in);
        for (std::size_t k = 0; k < 8 && i + k < m.size(); ++k)
            m[i + k] = hole ? 0 : static_cast<std::uint8_t>(r >> (8 * k));
    }
}

// Edges near the screen's borders and each other, so every clamp is met.
inline std::uint32_t edge(Rng& rng, std::uint32_t limit) {
    switch (rng.below(4)) {
        case 0: return rng.below(256);
        // For limit 240 this gives 236 to 243, on both sides of the border.
        case 1: return limit - 4 + rng.below(8);
        case 2: return rng.below(8);
        default: return rng.below(limit);
    }
}

inline Scene random_scene(Rng& rng) {
    Scene s;
    for (auto& b : s.io) b = static_cast<std::uint8_t>(rng.next());
    // A drawn value of 1 makes every block a hole, so about one scene in four has all-zero VRAM.
    fill_pixels(rng, s.vram, 1 + rng.below(4));
    for (auto& b : s.palette) b = static_cast<std::uint8_t>(rng.next());
    for (auto& b : s.oam) b = static_cast<std::uint8_t>(rng.next());
    static constexpr std::uint16_t kModes[] = {0, 0, 0, 1, 1, 2, 2, 3, 4, 5, 6, 7};
    std::uint16_t d = static_cast<std::uint16_t>(rng.next());
    d = static_cast<std::uint16_t>((d & ~0x0087u) | kModes[rng.below(12)]);
    if (rng.one_in(32)) d |= 0x80;
    if (rng.one_in(3)) d |= 0x1F00;
    s.dispcnt = d;
    // Objects: mostly on screen, some of every kind.
    for (std::uint32_t i = 0; i < 128; ++i) {
        std::uint8_t* e = s.oam.data() + 8 * i;
        if (rng.one_in(4)) continue;  // fully random attributes
        std::uint32_t a0 = static_cast<std::uint32_t>(rng.next()) & 0xFFFF;
        // Clears y and bit 11, which rules out OBJ window objects here, then puts y at 0 to 227.
        a0 = (a0 & ~0x08FFu) | rng.below(228);
        if (rng.one_in(3)) a0 &= ~0x0200u;
        // Shape 3 is not a valid object shape, so it becomes 0, square.
        if ((a0 >> 14) == 3) a0 &= 0x3FFF;
        std::uint32_t a1 = static_cast<std::uint32_t>(rng.next()) & 0xFFFF;
        a1 = (a1 & ~0x01FFu) | (rng.one_in(4) ? rng.below(512) : rng.below(240));
        e[0] = static_cast<std::uint8_t>(a0);
        e[1] = static_cast<std::uint8_t>(a0 >> 8);
        e[2] = static_cast<std::uint8_t>(a1);
        e[3] = static_cast<std::uint8_t>(a1 >> 8);
    }
    s.reg16(0x40, (edge(rng, 240) << 8) | edge(rng, 240));
    s.reg16(0x42, (edge(rng, 240) << 8) | edge(rng, 240));
    s.reg16(0x44, (edge(rng, 160) << 8) | edge(rng, 160));
    s.reg16(0x46, (edge(rng, 160) << 8) | edge(rng, 160));
    if (rng.one_in(2)) s.reg16(0x52, rng.below(20) | (rng.below(20) << 8));
    if (rng.one_in(2)) s.reg16(0x54, rng.below(20));
    // Affine steps near 1.0 keep most points on the map.
    for (std::uint32_t off : {0x20u, 0x30u}) {
        if (!rng.one_in(2)) continue;
        s.reg16(off, 0x100 + rng.below(64) - 32);
        // The subtraction may wrap as unsigned; reg16 keeps the low 16 bits, so the stored step
        // runs from -32 to 31.
        s.reg16(off + 2, rng.below(64) - 32);
        s.reg16(off + 4, rng.below(64) - 32);
        s.reg16(off + 6, 0x100 + rng.below(64) - 32);
    }
    return s;
}

}  // namespace video_test
