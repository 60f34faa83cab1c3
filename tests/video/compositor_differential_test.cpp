// The fast compositor against the reference one: whole frames of random
// register images, VRAM, OAM and palettes must come out byte for byte equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_variants.h"
#include "reference_compositor.h"

namespace {

struct Rng {
    std::uint64_t s;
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

    void reg16(std::uint32_t off, std::uint32_t v) {
        io[off] = static_cast<std::uint8_t>(v);
        io[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
};

// Random bytes with transparent blocks, so layers overlap in every way.
void fill_pixels(Rng& rng, std::vector<std::uint8_t>& m, std::uint32_t zero_one_in) {
    for (std::size_t i = 0; i < m.size(); i += 8) {
        const std::uint64_t r = rng.next();
        const bool hole = rng.one_in(zero_one_in);
        for (std::size_t k = 0; k < 8 && i + k < m.size(); ++k)
            m[i + k] = hole ? 0 : static_cast<std::uint8_t>(r >> (8 * k));
    }
}

// Edges near the screen's borders and each other, so every clamp is met.
std::uint32_t edge(Rng& rng, std::uint32_t limit) {
    switch (rng.below(4)) {
        case 0: return rng.below(256);
        case 1: return limit - 4 + rng.below(8);
        case 2: return rng.below(8);
        default: return rng.below(limit);
    }
}

Scene random_scene(Rng& rng) {
    Scene s;
    for (auto& b : s.io) b = static_cast<std::uint8_t>(rng.next());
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
        a0 = (a0 & ~0x08FFu) | rng.below(228);
        if (rng.one_in(3)) a0 &= ~0x0200u;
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
        s.reg16(off + 2, rng.below(64) - 32);
        s.reg16(off + 4, rng.below(64) - 32);
        s.reg16(off + 6, 0x100 + rng.below(64) - 32);
    }
    return s;
}

using RowFn = void (*)(std::uint8_t*, std::int32_t, std::uint16_t, const std::uint8_t*, const std::uint8_t*,
                       const std::uint8_t*, const std::uint8_t*);

void expect_same_frame(const Scene& s, std::uint32_t seed, RowFn compose = gba::compose_row_native) {
    std::vector<std::uint8_t> fast(720), slow(720);
    for (std::int32_t line = 0; line < 160; ++line) {
        std::memset(fast.data(), 0x5A, fast.size());
        std::memset(slow.data(), 0xA5, slow.size());
        compose(fast.data(), line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
        video_test::reference_compose_row(slow.data(), line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                          s.palette.data());
        if (fast != slow) {
            std::size_t x = 0;
            while (fast[x] == slow[x]) ++x;
            FAIL() << "seed " << seed << " line " << line << " column " << x / 3 << " dispcnt 0x" << std::hex
                   << s.dispcnt;
        }
    }
}

TEST(CompositorDifferentialTest, RandomFramesMatchReference) {
    for (std::uint32_t seed = 0; seed < 2500; ++seed) {
        Rng rng(seed);
        const Scene s = random_scene(rng);
        expect_same_frame(s, seed);
        if (HasFatalFailure()) return;
    }
}

// The row body exists in two builds (AVX2 and the base instruction set) and
// a process uses only one; both must draw the same pictures.
TEST(CompositorDifferentialTest, BothInstructionSetBuildsMatchReference) {
    std::vector<RowFn> builds = {gba::compositor_detail::compose_row_native_base};
    if (gba::compositor_detail::avx2_available()) builds.push_back(gba::compositor_detail::compose_row_native_avx2);
    for (RowFn build : builds) {
        for (std::uint32_t seed = 5000; seed < 5600; ++seed) {
            Rng rng(seed);
            Scene s = random_scene(rng);
            s.dispcnt &= ~0x80u;  // forced blank is decided before either build runs
            expect_same_frame(s, seed, build);
            if (HasFatalFailure()) return;
        }
    }
}

// Affine objects whose matrices have zero, tiny, huge or negative steps (90
// degree turns, flattened rows, extreme zoom): the columns a box row can
// touch are worked out from the steps, so every kind of step is met here.
TEST(CompositorDifferentialTest, AffineObjectMatrixEdgesMatchReference) {
    static constexpr std::int16_t kSteps[] = {0, 1, -1, 0x100, -0x100, 0x80, 0x200, 0x7FFF, -0x8000, 3, -700, 0x1234};
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        Rng rng(9000 + seed);
        Scene s = random_scene(rng);
        s.dispcnt = static_cast<std::uint16_t>((s.dispcnt & ~0x80u) | 0x1000);
        for (std::uint32_t i = 0; i < 128; ++i) {
            std::uint8_t* e = s.oam.data() + 8 * i;
            if (rng.one_in(3)) e[1] = static_cast<std::uint8_t>((e[1] & ~0x0Bu) | (rng.one_in(2) ? 0x03 : 0x01));
        }
        for (std::uint32_t g = 0; g < 32; ++g)
            for (std::uint32_t k = 0; k < 4; ++k) {
                const auto v = static_cast<std::uint16_t>(kSteps[rng.below(sizeof kSteps / sizeof kSteps[0])]);
                s.oam[32 * g + 8 * k + 6] = static_cast<std::uint8_t>(v);
                s.oam[32 * g + 8 * k + 7] = static_cast<std::uint8_t>(v >> 8);
            }
        expect_same_frame(s, seed);
        if (HasFatalFailure()) return;
    }
}

// Only the colour-effect and window registers vary over one fixed busy picture.
TEST(CompositorDifferentialTest, EffectAndWindowSweepsMatchReference) {
    Rng base(77);
    Scene s = random_scene(base);
    for (std::uint32_t seed = 0; seed < 600; ++seed) {
        Rng rng(1000 + seed);
        s.dispcnt = static_cast<std::uint16_t>((rng.next() & 0xFF50) | rng.below(3));
        s.reg16(0x48, static_cast<std::uint32_t>(rng.next()));
        s.reg16(0x4A, static_cast<std::uint32_t>(rng.next()));
        s.reg16(0x50, static_cast<std::uint32_t>(rng.next()));
        s.reg16(0x52, rng.below(34) | (rng.below(34) << 8));
        s.reg16(0x54, rng.below(34));
        s.reg16(0x40, (edge(rng, 240) << 8) | edge(rng, 240));
        s.reg16(0x44, (edge(rng, 160) << 8) | edge(rng, 160));
        expect_same_frame(s, seed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
