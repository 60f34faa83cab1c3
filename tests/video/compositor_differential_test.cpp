// The fast compositor against the reference one: whole frames of random
// register images, VRAM, OAM and palettes must come out byte for byte equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_variants.h"
#include "random_scene.h"
#include "reference_compositor.h"

namespace {

using video_test::random_scene;
using video_test::Rng;
using video_test::Scene;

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

// A row cut to its first columns (a wide row's margin piece) draws exactly
// those columns of the whole row, in both builds, at every 16-column cut.
TEST(CompositorDifferentialTest, ColumnPiecesMatchTheWholeRow) {
    using ColumnsFn = void (*)(std::uint8_t*, std::int32_t, std::int32_t, std::uint16_t, const std::uint8_t*,
                               const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
    struct Build {
        RowFn row;
        ColumnsFn columns;
    };
    std::vector<Build> builds = {
        {gba::compositor_detail::compose_row_native_base, gba::compositor_detail::compose_columns_native_base}};
    if (gba::compositor_detail::avx2_available())
        builds.push_back(
            {gba::compositor_detail::compose_row_native_avx2, gba::compositor_detail::compose_columns_native_avx2});
    static constexpr std::int32_t kCuts[] = {16, 32, 48, 112, 224, 240};
    for (const Build& b : builds) {
        for (std::uint32_t seed = 7000; seed < 7200; ++seed) {
            Rng rng(seed);
            Scene s = random_scene(rng);
            s.dispcnt &= ~0x80u;
            for (std::int32_t line = 0; line < 160; line += 3) {
                std::uint8_t whole[720], piece[720];
                b.row(whole, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                for (std::int32_t cols : kCuts) {
                    std::memset(piece, 0xAB, sizeof piece);
                    b.columns(piece, cols, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                    ASSERT_EQ(std::memcmp(whole, piece, 3 * static_cast<std::size_t>(cols)), 0)
                        << "seed " << seed << " line " << line << " cut " << cols;
                }
            }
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
