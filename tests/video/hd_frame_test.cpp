// The high-resolution frame: life cycle and validation texts, upscaled rows,
// captured affine lines against a direct computation from VRAM, filtering,
// the surface cache, deferred DrawFrames and failures kept inside the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gba/ppu/compositor.h"
#include "gba/ppu/hires/hd_frame.h"
#include "gba/ppu/hires/hd_ops.h"
#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_hooks.h"
#include "random_scene.h"

namespace {

using Frame = gba::GbaHighResolutionFrame;

// Runs fn and returns what() of the exception it throws, so a test can compare the type and the
// text in one EXPECT_EQ. Only E and types derived from it are caught; any other exception leaves
// the helper and fails the calling test. The fixed text returned when fn finishes normally cannot
// match an expected message, so a missing throw also shows up as a failure.
template <class E, class Fn>
std::string thrown(Fn&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Line predicate that accepts whatever it is given. The tests pass it to have all lines captured
// for scaling, where nullptr leaves the picture to plain row repetition.
bool always(std::uint32_t, std::uint32_t, const std::uint8_t*) { return true; }

// The PPU and the frame share one message but not one lower limit. The PPU takes N = 1 and answers
// it by holding no frame, while constructing a Frame with 1 throws, because a frame only exists
// for a scale of 2 or more.
TEST(HdFrameLifecycle, InternalResolutionRangeAndReuse) {
    gba::GbaPpu ppu;
    EXPECT_EQ(thrown<std::invalid_argument>([&] { ppu.set_internal_resolution(0, nullptr); }),
              "internal resolution must be from 1 through 64");
    EXPECT_EQ(thrown<std::invalid_argument>([&] { ppu.set_internal_resolution(65, nullptr); }),
              "internal resolution must be from 1 through 64");
    EXPECT_EQ(thrown<std::invalid_argument>([] { Frame f(1); }), "internal resolution must be from 1 through 64");
    EXPECT_EQ(thrown<std::invalid_argument>([] { Frame f(65); }), "internal resolution must be from 1 through 64");
    EXPECT_FALSE(ppu.hd_frame);
    ppu.set_internal_resolution(3, nullptr);
    ASSERT_TRUE(ppu.hd_frame);
    Frame* first = ppu.hd_frame.get();
    EXPECT_EQ(first->scale, 3u);
    EXPECT_EQ(first->width, 240u);
    EXPECT_EQ(first->height, 160u);
    // Same N with a different predicate: only the hint may change. The raw pointer taken above
    // shows that the frame object was not replaced.
    ppu.set_internal_resolution(3, always);
    EXPECT_EQ(ppu.hd_frame.get(), first) << "the same N keeps the frame";
    EXPECT_EQ(ppu.hd_line_hint, &always);
    ppu.set_internal_resolution(1, nullptr);
    EXPECT_FALSE(ppu.hd_frame);
}

TEST(HdFrameLifecycle, PresentationSizeLimits) {
    Frame f(2);
    f.set_presentation_size(288, 160);
    // Each pair is one step outside a single limit while its other value is valid: width 240 to
    // 1280, height 160 to 864. The checks after the throw require the earlier 288 x 160 to
    // survive, so a rejected call must not leave one dimension updated.
    for (auto [w, h] : {std::pair{1281u, 160u}, {239u, 160u}, {240u, 865u}, {240u, 159u}}) {
        EXPECT_EQ(thrown<std::invalid_argument>([&] { f.set_presentation_size(w, h); }),
                  "invalid high-resolution presentation dimensions");
        EXPECT_EQ(f.width, 288u);
        EXPECT_EQ(f.height, 160u);
    }
    // The largest accepted size. At scale 2 the working buffer holds 2 x 2 output pixels of 3
    // bytes per native pixel: 1280 * 864 * 4 * 3 = 13271040 bytes.
    f.set_presentation_size(1280, 864);
    EXPECT_EQ(f.working.size(), std::size_t{1280} * 864 * 4 * 3);
}

// Renders one whole frame of `s` through the PPU, lines 0..159.
void render(gba::GbaPpu& ppu, const video_test::Scene& s) {
    // Lines go in ascending order and end_frame follows the last one. The registers stay the same
    // for the whole picture here; tests that change them per line run their own loop.
    for (std::uint16_t line = 0; line < 160; ++line)
        ppu.render_line(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    ppu.end_frame();
}

// With a null predicate the output must be a nearest-neighbour enlargement of the console picture,
// whatever the random scene contains. N = 1 runs through the same rendering but has no frame to
// compare.
TEST(HdFrameOutput, WithoutAPredicateEveryRowIsTheNativeRowRepeated) {
    gba::clear_ppu_session_hooks();
    for (std::uint32_t n : {1u, 2u, 3u}) {
        video_test::Rng rng(40 + n);
        const video_test::Scene s = video_test::random_scene(rng);
        gba::GbaPpu ppu;
        ppu.set_internal_resolution(n, nullptr);
        render(ppu, s);
        const std::uint8_t* native = ppu.presentation_pixels();
        if (n == 1) {
            EXPECT_FALSE(ppu.hd_frame);
            continue;
        }
        const std::uint8_t* hd = ppu.hd_frame->output_pixels();
        ASSERT_NE(hd, nullptr);
        // The integer division y / n happens before the multiplication by 240, which is what
        // selects the source row. For n = 3, output pixel (7, 5) must equal native pixel (2, 1),
        // at index 1 * 240 + 2 = 242.
        for (std::uint32_t y = 0; y < 160 * n; ++y)
            for (std::uint32_t x = 0; x < 240 * n; ++x)
                ASSERT_EQ(std::memcmp(hd + (std::size_t{y} * 240 * n + x) * 3, native + (y / n * 240 + x / n) * 3, 3),
                          0)
                    << n << " " << x << "," << y;
    }
}

// BG2 of mode 2 computed straight from VRAM: the colour at (X, Y) in 1/256
// pixels, or the backdrop.
struct AffineScene {
    // Holds the registers and memory given to the PPU. sample() reads the same VRAM and palette,
    // so the expected picture and the rendered one come from the same data.
    video_test::Scene s;
    bool wrap = false;
    // PA and PC in 1/256 pixels for each line. They differ between neighbouring lines so that the
    // sub-rows have a change to follow.
    std::int32_t pa_of_line[160];
    std::int32_t pc_of_line[160];
    std::int32_t x0 = 0, y0 = 0, pb = 0, pd = 0;

    // Fills memory in an order that matters: random bytes first, then the holes, then the map over
    // its own 256 bytes. Map entries stay below 64, so the tile data in use ends at 64 * 64 =
    // 0x1000, well below the map at 0x4000.
    explicit AffineScene(std::uint32_t seed, bool wrapping) : wrap(wrapping) {
        video_test::Rng rng(seed);
        for (auto& b : s.vram) b = static_cast<std::uint8_t>(rng.next());
        for (std::size_t i = 0; i < 0x4000; i += 5) s.vram[i] = 0;  // holes
        for (std::size_t i = 0x4000; i < 0x4000 + 256; ++i) s.vram[i] = static_cast<std::uint8_t>(rng.below(64));
        for (auto& b : s.palette) b = static_cast<std::uint8_t>(rng.next());
        // Mode 2 with only BG2 switched on, so a pixel is either BG2 or the backdrop.
        s.dispcnt = 0x0402;
        s.reg16(0x0C, static_cast<std::uint16_t>((8 << 8) | (wrap ? 0x2000 : 0)));  // 128 x 128, map at 0x4000
        // The start point lies 4 to 20 pixels left of the layer. Without wrap the left edge
        // therefore shows the backdrop, and with wrap it exercises negative coordinates.
        x0 = -(20 << 8) + static_cast<std::int32_t>(rng.below(4096));
        y0 = -(10 << 8) + static_cast<std::int32_t>(rng.below(4096));
        pb = static_cast<std::int32_t>(rng.below(200)) - 100;
        pd = 0xC0 + static_cast<std::int32_t>(rng.below(64));
        s.reg16(0x22, static_cast<std::uint16_t>(pb));
        s.reg16(0x26, static_cast<std::uint16_t>(pd));
        // The reference point is a signed 28-bit value split over two registers. For x0 = -5120
        // the low half is 0xEC00 and the high half, cut to 12 bits, is 0x0FFF.
        s.reg16(0x28, static_cast<std::uint16_t>(x0));
        s.reg16(0x2A, static_cast<std::uint16_t>((x0 >> 16) & 0x0FFF));
        s.reg16(0x2C, static_cast<std::uint16_t>(y0));
        s.reg16(0x2E, static_cast<std::uint16_t>((y0 >> 16) & 0x0FFF));
        for (int l = 0; l < 160; ++l) {
            pa_of_line[l] = 0x90 + (l * 7) % 60;
            pc_of_line[l] = (l * 13) % 40 - 20;
        }
    }
    // Must run before render_line for line l, since the registers otherwise still hold the
    // previous line's PA and PC.
    void set_line_registers(int l) {
        s.reg16(0x20, static_cast<std::uint16_t>(pa_of_line[l]));
        s.reg16(0x24, static_cast<std::uint16_t>(pc_of_line[l]));
    }
    std::uint16_t colour(std::uint32_t i) const { return static_cast<std::uint16_t>(s.palette[2 * i] | s.palette[2 * i + 1] << 8); }
    // Takes coordinates in 1/256 pixels. The right shift rounds down, so -1 becomes texel -1 and
    // not texel 0: it is outside the layer without wrap, and texel 127 with wrap.
    std::uint16_t sample(std::int64_t X, std::int64_t Y) const {
        std::int64_t u = X >> 8, v = Y >> 8;
        if (wrap) {
            u &= 127;
            v &= 127;
        } else if (u < 0 || v < 0 || u > 127 || v > 127) {
            return colour(0);
        }
        // The map is 16 one-byte entries per row, and a tile is 64 bytes, one per texel. For u =
        // 21, v = 9 the entry is at 0x4000 + 16 + 2 and the texel at 64 * tile + 8 + 5.
        const std::uint8_t tile = s.vram[0x4000 + (v / 8) * 16 + u / 8];
        const std::uint8_t index = s.vram[64 * tile + 8 * (v % 8) + (u % 8)];
        return index ? colour(index) : colour(0);
    }
};

// Expands the 15-bit colour to the expected three bytes, red from the low bits. The ASSERT leaves
// only this helper, so the caller's loops carry on and one wrong rule can report many pixels.
void expect_rgb(const std::uint8_t* p, std::uint16_t c, const char* what, int x, int y) {
    const std::uint8_t e[3] = {gba::expand_channel(c), gba::expand_channel(c >> 5), gba::expand_channel(c >> 10)};
    ASSERT_TRUE(p[0] == e[0] && p[1] == e[1] && p[2] == e[2]) << what << " at " << x << "," << y;
}

// Recomputes the picture from the affine registers, without the frame's help. The sub-rows of a
// line continue the change PA and PC made since the line before, and the n columns inside a native
// pixel advance by fractions of the resulting step.
TEST(HdFrameOutput, CapturedAffineLinesFollowTheSubRowAndColumnRules) {
    gba::clear_ppu_session_hooks();
    for (std::uint32_t n : {2u, 3u, 4u}) {
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "N=" << n << " wrap=" << wrap);
            AffineScene a(n * 10 + wrap, wrap);
            gba::GbaPpu ppu;
            ppu.set_internal_resolution(n, always);
            for (std::uint16_t line = 0; line < 160; ++line) {
                a.set_line_registers(line);
                ppu.render_line(line, a.s.dispcnt, a.s.io.data(), a.s.vram.data(), a.s.oam.data(),
                                a.s.palette.data());
            }
            ppu.end_frame();
            Frame& f = *ppu.hd_frame;
            EXPECT_EQ(f.affine_lines, 160u);
            const std::uint8_t* out = f.output_pixels();
            ASSERT_NE(out, nullptr);
            for (int l = 0; l < 160; ++l) {
                const std::int64_t pa = a.pa_of_line[l], pc = a.pc_of_line[l];
                const std::int64_t dpa = l ? pa - a.pa_of_line[l - 1] : 0;
                const std::int64_t dpc = l ? pc - a.pc_of_line[l - 1] : 0;
                const std::int64_t x = a.x0 + std::int64_t{l} * a.pb, y = a.y0 + std::int64_t{l} * a.pd;
                for (std::uint32_t s = 0; s < n; ++s) {
                    const std::int64_t pas = pa + dpa * s / n, pcs = pc + dpc * s / n;
                    for (std::int64_t c = 0; c < 240; ++c)
                        for (std::int64_t k = 0; k < n; ++k) {
                            const std::int64_t X = x + a.pb * s / n + c * pas + k * pas / n;
                            const std::int64_t Y = y + a.pd * s / n + c * pcs + k * pcs / n;
                            const int ox = static_cast<int>(c * n + k), oy = static_cast<int>(l * n + s);
                            expect_rgb(out + (std::size_t(oy) * 240 * n + ox) * 3, a.sample(X, Y), "sample", ox, oy);
                        }
                }
            }
            // One sample per output pixel, with no column filled by repetition: for n = 2 that is
            // 240 * 160 * 4 = 153600.
            EXPECT_EQ(f.samples, std::uint64_t{240} * 160 * n * n) << "every column is scaled";
        }
    }
}

// Drives the frame directly, without a PPU: begin_frame once, then capture_line and commit_line
// for each line, and only then a look at the working buffer.
TEST(HdFrameOutput, FilterBlendsFourNeighboursAndStopsAtTheEdge) {
    Frame f(2);
    f.set_presentation_size(240, 160);
    std::vector<std::uint8_t> vram(0x18000, 0), io(0x60, 0), pal(1024, 0);
    // Tile 1 of the map (128 x 128 at 0x4000 = all tile 1), indices by texel.
    std::memset(vram.data() + 0x4000, 1, 256);
    // Even texel columns get index 1 and odd ones index 2. That makes column 0 black and column
    // 127 white, which the edge checks below depend on.
    for (int i = 0; i < 64; ++i) vram[64 + i] = static_cast<std::uint8_t>(1 + (i % 2));  // columns 1,2,1,2
    const auto put = [&](int i, std::uint16_t c) {
        pal[2 * i] = static_cast<std::uint8_t>(c);
        pal[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    };
    // Black here is an opaque index 1, not the transparent index 0, so the blend has two real
    // neighbours to work with.
    put(1, 0x0000);
    put(2, 0x7FFF);
    io[0x0C] = 0;
    io[0x0D] = 8;  // BG2CNT screen base 8, no wrap
    io[0x20] = 0;
    io[0x21] = 1;  // PA 1.0
    io[0x27] = 1;  // PD 1.0
    // X = 0x80: half way between texel 0 (index 1) and texel 1 (index 2).
    io[0x28] = 0x80;
    f.begin_frame();
    ASSERT_TRUE(f.capture_line(0, 0, 0, 0x0402, io.data(), vram.data(), pal.data(), always, true));
    f.commit_line();
    // fx = 0x80 (k = 0): (128 * 0 + 128 * 31) * 256 / 65536 rounds to 16 (half of 31 + 0.5).
    const std::uint8_t* p = f.working.data();
    const std::uint8_t half = gba::expand_channel(16);
    EXPECT_EQ(p[0], half);
    EXPECT_EQ(p[1], half);
    EXPECT_EQ(p[2], half);
    // The last column of the layer (u = 127) has no right neighbour without wrap: unfiltered.
    io[0x28] = 0x80;
    io[0x29] = 127 - 0;  // X = 127.5 at column 0
    f.capture_line(1, 0, 0, 0x0402, io.data(), vram.data(), pal.data(), always, true);
    f.commit_line();
    // Skips one native line: 2 sub-rows of 480 pixels at 3 bytes, 2880 bytes in all.
    const std::uint8_t* q = f.working.data() + std::size_t{1} * 2 * 240 * 2 * 3;
    EXPECT_EQ(q[0], 0xFF) << "texel 127 is index 2, white, and stays unfiltered";
    // With wrap it blends with texel 0 (black).
    io[0x0D] = 8 | 0x20;
    f.capture_line(2, 0, 0, 0x0402, io.data(), vram.data(), pal.data(), always, true);
    f.commit_line();
    const std::uint8_t* r = f.working.data() + std::size_t{2} * 2 * 240 * 2 * 3;
    EXPECT_EQ(r[0], half);
}

// Calls resolve_pixel on hand-made pixels, with no line rendered. The blend registers are plain
// fields of the frame, so each case sets them first.
TEST(HdFrameOutput, ResolveRulesAtTheEdges) {
    Frame f(2);
    f.set_presentation_size(240, 160);
    const gba::LayerPixel bg{0x0000, 130, 2, 1, 1, 1};
    const gba::LayerPixel back{0x7FFF, 0x70000000, 5, 0, 1, 1};
    const gba::LayerPixel obj{0x001F, 5, 4, 1, 0, 1};
    const gba::LayerPixel obj_behind{0x03E0, 7, 4, 0, 1, 1};
    std::uint8_t out[3];
    // One blend situation: the register values, the top pixel t, the pixel b behind it, and the
    // expected output bytes. An alpha of 0x1010 gives both pixels the full weight of 16, so red
    // over blue adds up to 255, 0, 255.
    struct Case {
        std::uint16_t bldcnt, alpha;
        std::uint32_t evy;
        gba::LayerPixel t, b;
        std::uint8_t r, g, bl;
    } cases[] = {
        {0x0080, 0, 16, {0x1234, 130, 2, 1, 0, 1}, back, 255, 255, 255},     // brighten 16: white
        {0x00C0, 0, 16, {0x7FFF, 130, 2, 1, 0, 1}, back, 0, 0, 0},           // darken 16: black
        {0x00C0, 0, 31, {0x7FFF, 130, 2, 1, 0, 1}, back, 0, 0, 0},           // EVY above 16 acts as 16
        {0x0080, 0x1010, 16, obj, {0x7C00, 130, 2, 0, 1, 1}, 255, 0, 255},   // semi OBJ blends in brighten mode
        {0x0040, 0x1010, 0, obj, obj_behind, 255, 0, 0},                     // two OBJs never blend
        {0x0040, 0x1010, 0, {0x8000, 130, 2, 1, 0, 1}, {0x8000, 131, 3, 0, 1, 1}, 0, 8, 0},  // bit 15 greens
        {0x0040, 0x1010, 0, {0x0000, 130, 2, 1, 0, 1}, {0x0000, 131, 3, 0, 1, 1}, 0, 0, 0},
        {0x0040, 0x1010, 0, bg, back, 255, 255, 255},
    };
    for (const Case& k : cases) {
        f.bldcnt = k.bldcnt;
        f.bldalpha = k.alpha;
        f.evy = k.evy;
        f.resolve_pixel(out, k.t, k.b);
        EXPECT_EQ(out[0], k.r) << std::hex << k.bldcnt;
        EXPECT_EQ(out[1], k.g) << std::hex << k.bldcnt;
        EXPECT_EQ(out[2], k.bl) << std::hex << k.bldcnt;
    }
}

// tiles_redrawn only adds up over the life of the cache, so each expectation is the previous total
// plus the cells that the latest change should cost.
TEST(HdSurfaceCache, RebuildsOnlyChangedCells) {
    Frame::SurfaceCache cache;
    std::vector<std::uint8_t> vram(0x18000, 0);
    const std::uint16_t control = 8 << 8;  // 128 x 128: 256 cells
    // The map repeats tiles 0 to 3 over 256 cells, so each of the four tiles is used by exactly 64
    // cells.
    for (int i = 0; i < 256; ++i) vram[0x4000 + i] = static_cast<std::uint8_t>(i % 4);
    cache.refresh(control, vram.data());
    EXPECT_EQ(cache.tiles_redrawn, 256u);
    // Keeping this snapshot alive lets the test check both sides of sharing: the same object is
    // returned while nothing changes, and its pixels stay as they were after the cache moves on.
    const auto first = cache.publish();
    cache.refresh(control, vram.data());
    EXPECT_EQ(cache.tiles_redrawn, 256u) << "nothing changed";
    EXPECT_EQ(cache.publish(), first) << "the snapshot is kept while nothing changes";
    vram[64 * 3 + 10] = 9;  // tile 3 is used by 64 cells
    cache.refresh(control, vram.data());
    EXPECT_EQ(cache.tiles_redrawn, 256u + 64u);
    EXPECT_EQ(cache.pixels[1 * 128 + 3 * 8 + 2], 9) << "cell 3 row 1 column 2";
    EXPECT_NE(cache.publish(), first);
    EXPECT_EQ(first->pixels[1 * 128 + 3 * 8 + 2], 0) << "an older snapshot never changes";
    // Cell 17 pointed at tile 1 (17 % 4). The tile data is untouched, so the cache has to notice
    // the changed map entry itself and redraw that one cell.
    vram[0x4000 + 17] = 2;  // one map cell
    cache.refresh(control, vram.data());
    EXPECT_EQ(cache.tiles_redrawn, 256u + 64u + 1u);
    // The larger size has 32 x 32 = 1024 cells, and all of them are drawn again although VRAM is
    // the same as before.
    cache.refresh(static_cast<std::uint16_t>(control | (1 << 14)), vram.data());  // 256 x 256: new key
    EXPECT_EQ(cache.tiles_redrawn, 256u + 64u + 1u + 1024u);
    EXPECT_EQ(cache.edge, 256u);
}

TEST(HdDeferred, DrawFrameRasterisesOnceAndMatchesImmediateMode) {
    gba::clear_ppu_session_hooks();
    AffineScene a(7, true);
    std::vector<std::uint8_t> immediate;
    // Immediate mode runs first because its picture is the reference for the deferred pass.
    for (bool deferred : {false, true}) {
        gba::GbaPpu ppu;
        ppu.hd_deferred = deferred;
        ppu.set_internal_resolution(2, always);
        for (std::uint16_t line = 0; line < 160; ++line) {
            a.set_line_registers(line);
            ppu.render_line(line, a.s.dispcnt, a.s.io.data(), a.s.vram.data(), a.s.oam.data(), a.s.palette.data());
        }
        ppu.end_frame();
        Frame& f = *ppu.hd_frame;
        const std::uint8_t* out = f.output_pixels();
        ASSERT_NE(out, nullptr);
        // The pixels are copied because out points into a frame owned by ppu, which is destroyed
        // at the end of this pass.
        std::vector<std::uint8_t> copy(out, out + 480 * 320 * 3);
        if (!deferred) {
            immediate = copy;
            continue;
        }
        // A second request must return the same buffer, and the count of 1 below shows that it did
        // not rasterise again.
        EXPECT_EQ(f.output_pixels(), out);
        EXPECT_EQ(f.rasterizations, 1u);
        EXPECT_EQ(copy, immediate);
        EXPECT_EQ(f.native_rebuilds, 160u) << "the console rows come from the recorded rows";
    }
}

TEST(HdDeferred, RasterizeRefusesBrokenDrawFrames) {
    // Builds a small valid frame: 160 upscale rows of 240 * 3 = 720 bytes.
    const auto good = [] {
        Frame::DrawFrame f;
        f.width = 240;
        f.height = 160;
        f.scale = 2;
        f.rows.resize(160);
        for (auto& r : f.rows) {
            r.kind = Frame::kRowUpscale;
            r.rgb.assign(720, 7);
        }
        return f;
    };
    // Proves the unedited frame is accepted, so the failures below can only come from the single
    // edit in each case.
    EXPECT_NO_THROW(Frame::rasterize(good()));
    struct Case {
        const char* what;
        // A plain function pointer is enough because the edits capture nothing; each works only on
        // the frame it is given.
        void (*edit)(Frame::DrawFrame&);
        const char* message;
    } cases[] = {
        {"159 rows", [](Frame::DrawFrame& f) { f.rows.pop_back(); }, "invalid HD draw frame"},
        {"scale 1", [](Frame::DrawFrame& f) { f.scale = 1; }, "invalid HD draw frame"},
        {"width 1281", [](Frame::DrawFrame& f) { f.width = 1281; }, "invalid HD draw frame"},
        {"short rgb", [](Frame::DrawFrame& f) { f.rows[3].rgb.pop_back(); }, "invalid HD upscale row"},
        {"empty row", [](Frame::DrawFrame& f) { f.rows[3] = Frame::DrawRow{}; }, "incomplete HD draw row"},
        {"kind 9", [](Frame::DrawFrame& f) { f.rows[3].kind = 9; }, "incomplete HD draw row"},
        {"composed, short front",
         [](Frame::DrawFrame& f) {
             auto& r = f.rows[3];
             r.kind = Frame::kRowComposed;
             r.front.resize(239);
             r.behind.resize(240);
             r.window.resize(240);
             r.masked.resize(240);
         },
         "incomplete HD draw row"},
        {"composed, no surface",
         [](Frame::DrawFrame& f) {
             auto& r = f.rows[3];
             r.kind = Frame::kRowComposed;
             r.front.resize(240);
             r.behind.resize(240);
             r.window.resize(240);
             r.masked.resize(240);
             // Enabling the record without setting a surface leaves that pointer null, which must
             // be refused before any pixel is read through it.
             r.affine[0].enabled = 1;
         },
         "invalid HD indexed surface"},
        {"composed, record 1 with layer 0",
         [](Frame::DrawFrame& f) {
             auto& r = f.rows[3];
             r.kind = Frame::kRowComposed;
             r.front.resize(240);
             r.behind.resize(240);
             r.window.resize(240);
             r.masked.resize(240);
             r.affine[1].enabled = 1;
             // The surface itself is well formed, 128 x 128 with matching storage, so the refusal
             // comes from the record, whose layer number was left at 0.
             auto s = std::make_shared<Frame::IndexedSurface>();
             s->edge = 128;
             s->pixels.resize(128 * 128);
             r.surface[1] = s;
         },
         "invalid HD indexed surface"},
    };
    for (const Case& k : cases) {
        // A fresh frame per case keeps one edit from leaking into the next.
        Frame::DrawFrame f = good();
        k.edit(f);
        EXPECT_EQ(thrown<std::invalid_argument>([&] { Frame::rasterize(f); }), k.message) << k.what;
    }
}

// The same failure is provoked twice: the frame's own method throws, while the hd_ops wrapper
// swallows the exception, remembers it and leaves the report to end_frame.
TEST(HdFailures, ErrorsStayInsideTheFrameAndShowTheConsolePicture) {
    Frame f(2);
    f.set_deferred_raster(true);
    f.set_presentation_size(240, 160);
    f.current_frame.reset();  // a row now has nowhere to go
    std::vector<std::uint8_t> row(720, 1);
    EXPECT_EQ(thrown<std::logic_error>([&] { f.store_native_row(0, row.data()); }),
              "begin_frame required before deferred raster");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(gba::hd_ops::store_native_row(f, 0, row.data(), 240));
    // Marks all rows as finished by hand, since the failed row never got that far. A missing row
    // then cannot be the reason the frame is not ready.
    for (std::uint32_t r = 0; r < 160; ++r) f.row_done[r] = 1;
    f.rows_done = 160;
    gba::hd_ops::end_frame(f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.frame_ready, 0);
    EXPECT_EQ(f.output_pixels(), nullptr);
    // The count is 1 although the error occurred twice, because the direct call above did not pass
    // through the wrapper.
    EXPECT_EQ(err,
              "[corvantel:runtime] high-resolution frame failed (begin_frame required before deferred raster, 1 "
              "times); showing the console picture\n");
    // end_frame has cleared the count along with its report, so a later frame starts from zero.
    EXPECT_EQ(gba::hd_ops::caught_failures(), 0u);
}

}  // namespace
