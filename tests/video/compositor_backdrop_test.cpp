// Rows that show nothing but the backdrop are filled without the layer
// merge: the fill must give the bytes the full compositor gives, with every
// colour effect and window, in every build and row shape, and rows that do
// hold a layer must still be drawn in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_variants.h"
#include "gba/ppu/compositor_wide.h"
#include "gba/ppu/plugin_layer.h"
#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_hooks.h"
#include "random_scene.h"
#include "reference_compositor.h"

namespace {

using video_test::Rng;
using video_test::Scene;

// How the objects of a backdrop-only scene stand.
enum class Objects { layer_off, all_hidden, some_rows };

// A random scene with every background switched off; the colour effects lean
// to brightness steps with the backdrop as first target, so that windows pick
// the stepped columns.
Scene backdrop_scene(Rng& rng, Objects objects) {
    Scene s = video_test::random_scene(rng);
    // Clears the four background switches and also bit 7, forced blank, which would turn the row
    // white instead of showing the backdrop.
    std::uint16_t d = static_cast<std::uint16_t>(s.dispcnt & ~0x0F80u);
    // The object layer stays on for the other two kinds, so there the object entries alone decide
    // whether a row is empty.
    d = static_cast<std::uint16_t>((d & ~0x1000u) | (objects == Objects::layer_off ? 0 : 0x1000));
    s.dispcnt = d;
    std::uint32_t bldcnt = static_cast<std::uint32_t>(rng.next()) & 0xFFFF;
    // Sets the backdrop as first target and picks effect 2 or 3, brighten or darken: with 3 the
    // bits become 0xC0 | 0x20 = 0xE0. The remaining scenes keep a fully random effect.
    if (!rng.one_in(4)) bldcnt = (bldcnt & ~0x00E0u) | 0x20 | ((2 + rng.below(2)) << 6);
    s.reg16(0x50, bldcnt);
    // Goes past 16, the largest step that has an effect, so the clamp is covered too.
    s.reg16(0x54, rng.below(24));
    if (rng.one_in(2)) s.palette[1] |= 0x80;  // the backdrop's bit 15 feeds green in the steps
    for (std::uint32_t i = 0; i < 128; ++i) {
        std::uint8_t* e = s.oam.data() + 8 * i;
        // Objects 0, 16, 32 and so on up to 112 are placed, eight in all. This also happens for
        // layer_off, where the cleared layer switch must keep them out of the picture.
        if (objects == Objects::all_hidden || i % 16 != 0) {
            e[0] = 0;
            e[1] = 0x02;  // regular and disabled
        } else {
            e[0] = static_cast<std::uint8_t>(rng.below(160));
            e[1] = 0;  // a regular 8 x 8 object on a few rows
            e[2] = static_cast<std::uint8_t>(rng.below(240));
            e[3] = 0;
        }
    }
    return s;
}

using RowFn = void (*)(std::uint8_t*, std::int32_t, std::uint16_t, const std::uint8_t*, const std::uint8_t*,
                       const std::uint8_t*, const std::uint8_t*);

std::vector<RowFn> row_builds() {
    std::vector<RowFn> builds = {gba::compositor_detail::compose_row_native_base};
    // The AVX2 build may only be called on a processor that has those instructions; elsewhere the
    // tests cover the base build alone.
    if (gba::compositor_detail::avx2_available()) builds.push_back(gba::compositor_detail::compose_row_native_avx2);
    return builds;
}

TEST(CompositorBackdropTest, BackdropOnlyRowsMatchReferenceInBothBuilds) {
    static constexpr Objects kObjects[] = {Objects::layer_off, Objects::all_hidden, Objects::some_rows};
    for (const RowFn build : row_builds()) {
        for (const Objects objects : kObjects) {
            for (std::uint32_t seed = 0; seed < 300; ++seed) {
                // A new generator for each seed lets a failing scene be rebuilt from the seed in
                // the message, without running those before it.
                Rng rng(40000 + seed);
                const Scene s = backdrop_scene(rng, objects);
                for (std::int32_t line = 0; line < 160; ++line) {
                    std::uint8_t fast[720], slow[720];
                    // Fills the row with a known pattern, so that a byte the build fails to write
                    // is not left to chance.
                    std::memset(fast, 0x5A, sizeof fast);
                    build(fast, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                    video_test::reference_compose_row(slow, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                                      s.palette.data());
                    // Index of the first differing byte, or 720 when the rows agree. Divided by 3
                    // it gives the column, so byte 47 lies in column 15.
                    const auto at = std::mismatch(fast, fast + 720, slow).first - fast;
                    ASSERT_EQ(at, 720) << "seed " << seed << " objects " << static_cast<int>(objects) << " line "
                                       << line << " column " << at / 3 << " dispcnt 0x" << std::hex << s.dispcnt
                                       << " bldcnt 0x" << (s.io[0x50] | (s.io[0x51] << 8));
                }
            }
        }
    }
}

// A row cut to its first columns and a wide row write exactly their columns.
TEST(CompositorBackdropTest, BackdropOnlyPiecesAndWideRowsWriteExactlyTheirColumns) {
    // Hooks, plug-in layers and the span provider are global and outlive a test, and the expected
    // wide rows come from the general compositor, which must run without them.
    gba::clear_ppu_session_hooks();
    gba::clear_ppu_plugin_layers();
    gba::unregister_ppu_span_provider();
    using ColumnsFn = void (*)(std::uint8_t*, std::int32_t, std::int32_t, std::uint16_t, const std::uint8_t*,
                               const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
    using WideFn = void (*)(std::uint8_t*, std::int32_t, std::int32_t, bool, std::int32_t, std::uint16_t,
                            const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
    // Keeps the three row shapes of one instruction set together, so that a cut row is compared
    // with the whole row of the same build.
    struct Build {
        RowFn row;
        ColumnsFn columns;
        WideFn wide;
    };
    std::vector<Build> builds = {{gba::compositor_detail::compose_row_native_base,
                                  gba::compositor_detail::compose_columns_native_base,
                                  gba::compositor_detail::compose_wide_row_native_base}};
    if (gba::compositor_detail::avx2_available())
        builds.push_back({gba::compositor_detail::compose_row_native_avx2,
                          gba::compositor_detail::compose_columns_native_avx2,
                          gba::compositor_detail::compose_wide_row_native_avx2});
    struct View {
        // The right margin is what remains after the picture, width - 240 - left: {241, 0} has one
        // column on the right only, {479, 239} has a left margin only, and {480, 120} has 120 on
        // each side.
        std::int32_t width, left;
    };
    static constexpr View kViews[] = {{241, 0}, {245, 5}, {263, 23}, {288, 24}, {479, 239}, {480, 120}};
    static constexpr std::int32_t kCuts[] = {16, 48, 224};
    // Spare bytes, 16 pixels' worth, that must keep their fill value and so reveal a write outside
    // the row.
    constexpr std::size_t kGuard = 48;
    for (const Build& b : builds) {
        for (std::uint32_t seed = 0; seed < 60; ++seed) {
            Rng rng(41000 + seed);
            // The kind with some objects shown is left out, so no row of this test holds an
            // object.
            const Scene s = backdrop_scene(rng, seed % 2 ? Objects::all_hidden : Objects::layer_off);
            for (std::int32_t line = 0; line < 160; line += 5) {
                std::uint8_t whole[720];
                b.row(whole, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                for (const std::int32_t cols : kCuts) {
                    std::uint8_t piece[720 + kGuard];
                    std::memset(piece, 0xAB, sizeof piece);
                    b.columns(piece, cols, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
                    const auto n = 3 * static_cast<std::size_t>(cols);
                    ASSERT_EQ(std::memcmp(whole, piece, n), 0)
                        << "seed " << seed << " line " << line << " cut " << cols;
                    // Everything from the cut to the end of the buffer must be untouched. A cut of
                    // 16 columns may write bytes 0..47 and nothing from 48 on.
                    ASSERT_TRUE(std::all_of(piece + n, piece + sizeof piece, [](std::uint8_t v) { return v == 0xAB; }))
                        << "past the cut, seed " << seed << " cut " << cols;
                }
                for (const View& v : kViews) {
                    const std::size_t bytes = 3 * static_cast<std::size_t>(v.width);
                    // The wide row starts kGuard bytes into its buffer, which leaves a guard strip
                    // on both sides.
                    std::vector<std::uint8_t> one(bytes + 2 * kGuard, 0xAB), ref(bytes);
                    b.wide(one.data() + kGuard, v.width, v.left, false, line, s.dispcnt, s.io.data(), s.vram.data(),
                           s.oam.data(), s.palette.data());
                    gba::compose_line_extended(ref.data(), line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                               s.palette.data(), static_cast<std::uint32_t>(v.width), v.left, -line,
                                               nullptr);
                    // The guards are checked before the pixels, so a write outside the row is
                    // reported as such.
                    for (std::size_t i = 0; i < kGuard; ++i) {
                        ASSERT_EQ(one[i], 0xAB) << "before the row, width " << v.width;
                        ASSERT_EQ(one[kGuard + bytes + i], 0xAB) << "after the row, width " << v.width;
                    }
                    ASSERT_TRUE(std::equal(ref.begin(), ref.end(), one.begin() + kGuard))
                        << "seed " << seed << " line " << line << " width " << v.width << " left " << v.left;
                }
            }
        }
    }
}

// Rows drawn through the row driver: a backdrop-only picture row after row,
// then one write between two rows. Each kind of write shows in the very next
// row, and the rows before it keep the old picture.
TEST(CompositorBackdropTest, AWriteBetweenTwoRowsShowsInTheNextRow) {
    struct Write {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing, which also lets
        // the table be constexpr.
        void (*apply)(Scene&);
    };
    static constexpr Write kWrites[] = {
        {"backdrop colour", [](Scene& s) { s.palette[0] ^= 0x1F; }},
        {"backdrop colour bit 15 under a step",
         [](Scene& s) {
             // Backdrop as first target with the brighten effect; the step of 9 then makes bit 15
             // of the colour matter.
             s.reg16(0x50, 0x00A0);
             s.reg16(0x54, 9);
             s.palette[1] ^= 0x80;
         }},
        {"brightness step", [](Scene& s) { s.reg16(0x50, 0x00E0), s.reg16(0x54, 7); }},
        {"window around a stepped backdrop",
         [](Scene& s) {
             s.reg16(0x50, 0x00A0);
             s.reg16(0x54, 16);
             // The window spans columns 40..199, as the right edge is exclusive, and the next
             // write opens it on all 160 lines.
             s.reg16(0x40, (40 << 8) | 200);
             s.reg16(0x44, (0 << 8) | 160);
             // Inside the window only the effects bit is set, so the full step of 16 applies
             // there.
             s.reg16(0x48, 0x0020);
             s.dispcnt |= 0x2000;
         }},
        {"background switched on", [](Scene& s) { s.dispcnt |= 0x0100; }},
        {"tile data of a shown background", [](Scene& s) { std::memset(s.vram.data() + 0x20, 0x21, 0x20); }},
        {"object moved onto the row",
         [](Scene& s) {
             // Rows 12..19 hold the object, so its first row is the first one drawn after the
             // write.
             s.oam[0] = 12;   // y
             s.oam[1] = 0;    // regular, drawn
             s.oam[2] = 100;  // x
             s.oam[4] = 1;    // tile 1
         }},
    };
    for (const Write& w : kWrites) {
        SCOPED_TRACE(w.what);
        // Each write starts from a new scene, so the changes do not pile up.
        Scene s;
        // The backdrop is 0x2A5B, with bit 15 clear until a write flips it.
        s.palette[0] = 0x5B;
        s.palette[1] = 0x2A;
        s.palette[2] = 0xFF;
        s.palette[0x202] = 0x1F;  // object palette colour 1
        s.palette[0x203] = 0x00;
        // BG0 (screen block 31) shows tile 2, which holds colours 1 and 2; BG1
        // (screen block 30) shows tile 1, still empty; object tile 1 holds colour 1.
        for (std::uint32_t e = 0; e < 1024; ++e) {
            // Only the low byte of each map entry is set: a tile number, with no flip and palette
            // bank 0.
            s.vram[31 * 0x800 + 2 * e] = 2;
            s.vram[30 * 0x800 + 2 * e] = 1;
        }
        std::memset(s.vram.data() + 0x40, 0x12, 0x20);
        // Object tiles start at 0x10000 and take 32 bytes each, so this is tile 1.
        std::memset(s.vram.data() + 0x10000 + 0x20, 0x11, 0x20);
        s.reg16(0x08, 31 << 8);
        s.reg16(0x0A, 30 << 8);
        for (std::uint32_t i = 0; i < 128; ++i) s.oam[8 * i + 1] = 0x02;  // every object disabled
        // Object layer on, no background on and every object disabled: the picture starts as plain
        // backdrop.
        s.dispcnt = 0x1040;
        // This case needs BG1 shown from the start. Its tile is still empty, so the rows remain
        // plain backdrop until the tile data is written.
        if (std::strcmp(w.what, "tile data of a shown background") == 0) s.dispcnt |= 0x0200;
        // One renderer draws all the rows of a case, so whatever it keeps from earlier rows is put
        // to the test by the write.
        gba::GbaPpu ppu;
        const auto draw = [&](std::uint16_t line) {
            ppu.render_line(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
        };
        // Takes the state as an argument because rows drawn before and after the write need
        // different expected pictures.
        const auto expect_row = [&](std::uint16_t line, const Scene& state) {
            std::uint8_t want[720];
            video_test::reference_compose_row(want, line, state.dispcnt, state.io.data(), state.vram.data(),
                                              state.oam.data(), state.palette.data());
            EXPECT_EQ(std::memcmp(ppu.render_buffer.data() + 720 * line, want, 720), 0) << "row " << line;
        };
        for (std::uint16_t line = 0; line < 12; ++line) draw(line);
        // The copy must be taken before the write, as row 11 is checked against the old state.
        const Scene before = s;
        w.apply(s);
        // Nothing announces the write to the renderer; it only receives the same memory again with
        // changed contents.
        draw(12);
        draw(13);
        expect_row(11, before);
        expect_row(12, s);
        // The second row after the write must show the new picture as well, not fall back to the
        // old one.
        expect_row(13, s);
        // Without a visible change the checks above would also pass for a renderer that ignored
        // the write.
        ASSERT_NE(std::memcmp(ppu.render_buffer.data() + 720 * 11, ppu.render_buffer.data() + 720 * 12, 720), 0)
            << "the write changes the picture";
    }
}

}  // namespace
