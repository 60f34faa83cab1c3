// Rows of text backgrounds alone (no object on the line, no window, no colour
// effect that reaches them) are drawn front to back into palette indices
// rather than through the layered merge. On random VRAM, maps, palettes and
// registers such rows must come out byte for byte as the layered merge and
// the reference compositor draw them, in both instruction-set builds, whole,
// cut to their first columns and wide; and a palette entry changed between
// two rows must show in the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_variants.h"
#include "gba/ppu/compositor_wide.h"
#include "random_scene.h"
#include "reference_compositor.h"

namespace {

using video_test::Rng;
using video_test::Scene;

using RowFn = void (*)(std::uint8_t*, std::int32_t, std::uint16_t, const std::uint8_t*, const std::uint8_t*,
                       const std::uint8_t*, const std::uint8_t*);
using ColumnsFn = void (*)(std::uint8_t*, std::int32_t, std::int32_t, std::uint16_t, const std::uint8_t*,
                           const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
using WideFn = void (*)(std::uint8_t*, std::int32_t, std::int32_t, bool, std::int32_t, std::uint16_t,
                        const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

struct Build {
    const char* name;
    RowFn row;
    RowFn layered;
    ColumnsFn columns;
    WideFn wide;
};

std::vector<Build> builds() {
    using namespace gba::compositor_detail;
    std::vector<Build> b = {{"base", compose_row_native_base, compose_row_layered_base, compose_columns_native_base,
                             compose_wide_row_native_base}};
    if (avx2_available())
        b.push_back({"avx2", compose_row_native_avx2, compose_row_layered_avx2, compose_columns_native_avx2,
                     compose_wide_row_native_avx2});
    return b;
}

// A random scene whose rows are text backgrounds alone: mode 0 (or mode 1
// with BG2 off), windows off, objects off or all disabled, and colour
// effects that mostly reach no layer (sometimes they do, and the row takes
// the layered merge: it must still match).
Scene plain_text_scene(Rng& rng) {
    Scene s = video_test::random_scene(rng);
    std::uint16_t d = static_cast<std::uint16_t>(rng.next() & 0x1F40);
    if (rng.one_in(4)) d = static_cast<std::uint16_t>((d & ~0x0400u) | 1);
    if ((d & 0x0F00) == 0) d |= 0x0100u << rng.below(4);
    s.dispcnt = d;
    for (std::uint32_t i = 0; i < 128; ++i) {
        s.oam[8 * i] = 0;
        s.oam[8 * i + 1] = 0x02;  // attr0 bit 9 without bit 8: not drawn
    }
    for (std::uint32_t n = 0; n < 4; ++n) {
        s.reg16(0x08 + 2 * n, static_cast<std::uint32_t>(rng.next()));
        s.reg16(0x10 + 4 * n, static_cast<std::uint32_t>(rng.next()));
        s.reg16(0x12 + 4 * n, static_cast<std::uint32_t>(rng.next()));
    }
    std::uint32_t bldcnt = static_cast<std::uint32_t>(rng.next()) & 0x3FFF;
    switch (rng.below(4)) {
        case 0: bldcnt &= ~0x00C0u; break;                            // no effect
        case 1: bldcnt = (bldcnt & ~0x00FFu) | 0x0040 | 0x20; break;  // alpha, only the backdrop a first target
        case 2: bldcnt = (bldcnt & ~0x00C0u) | (rng.one_in(2) ? 0x0080u : 0x00C0u); break;  // brightness
        default: break;                                                                     // anything
    }
    s.reg16(0x50, bldcnt);
    s.reg16(0x52, rng.below(20) | (rng.below(20) << 8));
    s.reg16(0x54, rng.one_in(2) ? 0 : rng.below(20));
    return s;
}

void expect_rows_match(const Build& b, const Scene& s, std::uint32_t seed) {
    std::uint8_t plain[720], layered[720], reference[720];
    for (std::int32_t line = 0; line < 160; ++line) {
        std::memset(plain, 0x5A, sizeof plain);
        std::memset(layered, 0xA5, sizeof layered);
        b.row(plain, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
        b.layered(layered, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
        video_test::reference_compose_row(reference, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                          s.palette.data());
        const auto at = std::mismatch(plain, plain + 720, layered).first - plain;
        ASSERT_EQ(at, 720) << b.name << " seed " << seed << " line " << line << " column " << at / 3
                           << " against the layered merge, dispcnt 0x" << std::hex << s.dispcnt;
        ASSERT_EQ(std::memcmp(plain, reference, 720), 0)
            << b.name << " seed " << seed << " line " << line << " against the reference";
    }
}

TEST(PlainTextRowsTest, RandomRowsMatchTheLayeredMergeAndTheReference) {
    for (const Build& b : builds())
        for (std::uint32_t seed = 0; seed < 1200; ++seed) {
            Rng rng(20000 + seed);
            expect_rows_match(b, plain_text_scene(rng), seed);
            if (HasFatalFailure()) return;
        }
}

// Objects on but none drawn on the line: the same rows.
TEST(PlainTextRowsTest, RowsWithObjectsOnButNoneOnTheLineMatch) {
    for (const Build& b : builds())
        for (std::uint32_t seed = 0; seed < 300; ++seed) {
            Rng rng(30000 + seed);
            Scene s = plain_text_scene(rng);
            s.dispcnt |= 0x1000;
            expect_rows_match(b, s, seed);
            if (HasFatalFailure()) return;
        }
}

TEST(PlainTextRowsTest, ColumnPiecesAndWideRowsMatch) {
    static constexpr std::int32_t kCuts[] = {16, 48, 112, 240};
    struct View {
        std::int32_t width, left;
    };
    static constexpr View kViews[] = {{241, 0}, {250, 3}, {288, 24}, {301, 30}, {480, 120}, {480, 240}};
    for (const Build& b : builds())
        for (std::uint32_t seed = 0; seed < 120; ++seed) {
            Rng rng(40000 + seed);
            const Scene s = plain_text_scene(rng);
            for (std::int32_t line = 0; line < 160; line += 5) {
                std::uint8_t whole[720], piece[720];
                b.row(whole, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                for (const std::int32_t cols : kCuts) {
                    std::memset(piece, 0xAB, sizeof piece);
                    b.columns(piece, cols, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                    ASSERT_EQ(std::memcmp(whole, piece, 3 * static_cast<std::size_t>(cols)), 0)
                        << b.name << " seed " << seed << " line " << line << " cut " << cols;
                }
                for (const View& v : kViews) {
                    const std::size_t bytes = 3 * static_cast<std::size_t>(v.width);
                    std::vector<std::uint8_t> one(bytes + 64, 0xAB), extended(bytes);
                    b.wide(one.data(), v.width, v.left, false, line, s.dispcnt, s.io.data(), s.vram.data(),
                           s.oam.data(), s.palette.data());
                    gba::compose_line_extended(extended.data(), line, s.dispcnt, s.io.data(), s.vram.data(),
                                               s.oam.data(), s.palette.data(), static_cast<std::uint32_t>(v.width),
                                               v.left, -line, nullptr);
                    ASSERT_TRUE(std::equal(extended.begin(), extended.end(), one.begin()))
                        << b.name << " seed " << seed << " line " << line << " width " << v.width;
                    ASSERT_TRUE(std::all_of(one.begin() + static_cast<std::ptrdiff_t>(bytes), one.end(),
                                            [](std::uint8_t x) { return x == 0xAB; }))
                        << "written past the row, width " << v.width;
                }
            }
        }
}

// The colours a row shows follow palette RAM as it is at that row, whichever
// entry changed.
TEST(PlainTextRowsTest, APaletteEntryChangedBetweenRowsShows) {
    for (const Build& b : builds())
        for (std::uint32_t seed = 0; seed < 200; ++seed) {
            Rng rng(50000 + seed);
            Scene s = plain_text_scene(rng);
            const std::int32_t line = static_cast<std::int32_t>(rng.below(160));
            std::uint8_t before[720], after[720], layered[720];
            b.row(before, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
            const std::uint32_t entry = rng.below(256);
            s.palette[2 * entry] ^= static_cast<std::uint8_t>(1 + rng.below(255));
            b.row(after, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
            b.layered(layered, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
            ASSERT_EQ(std::memcmp(after, layered, 720), 0) << b.name << " seed " << seed << " entry " << entry;
        }
}

}  // namespace
