// "PPU0" payload: layout, round trip, short payloads and refused ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_hooks.h"
#include "video_fixture.h"

namespace {

using gba::GbaPpu;

// The factor 7 is odd, so neighbouring bytes differ, and rows one apart differ by 720 * 7 mod 256
// = 176. A picture copied one byte or one row off therefore fails the comparison.
void fill_picture(GbaPpu& ppu) {
    for (std::size_t i = 0; i < gba::kPpuBufferBytes; ++i)
        ppu.presentation_buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
}

// Each counter gets a value whose bytes show their order. The header is line, dot and dot_cycles
// at 4 bytes each, vcount at 2, frame_count at 8 and frame_ready at 1, which makes 23 bytes. The
// native picture of 240 * 160 * 3 = 115200 bytes follows, for 115223 in total. Moving or widening
// a field breaks this test and the fixed offsets used in the tests below.
TEST(PpuSnapshotTest, PayloadLayoutIsLittleEndianInTableOrder) {
    GbaPpu ppu;
    ppu.line = 0x9A;
    ppu.dot = 0x0123;
    ppu.dot_cycles = 3;
    ppu.vcount = 0x9A;
    ppu.frame_count = 0x0102030405060708ull;
    ppu.frame_ready = true;
    fill_picture(ppu);
    SnapshotBytes out;
    ppu.write_snapshot(out);
    ASSERT_EQ(out.size(), 115223u);
    const std::uint8_t header[23] = {0x9A, 0, 0, 0, 0x23, 0x01, 0, 0, 3, 0, 0, 0, 0x9A, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1};
    EXPECT_TRUE(std::equal(header, header + 23, out.begin()));
    EXPECT_TRUE(std::equal(out.begin() + 23, out.end(), ppu.presentation_buffer.begin()));
}

TEST(PpuSnapshotTest, RoundTripIsByteForByte) {
    GbaPpu a;
    a.step(123457, 0);
    a.frame_count = 77;
    a.frame_ready = true;
    fill_picture(a);
    SnapshotBytes first;
    a.write_snapshot(first);

    GbaPpu b;
    // The affine latches are not part of the payload. This one is filled so that the checks at the
    // end prove that a load clears old latch state instead of leaving it in place.
    b.affine_latch[1] = {5, 6, true, true, true, true};
    SnapshotReader in = SnapshotReader::over(first.data(), first.size());
    b.read_snapshot(in);
    EXPECT_TRUE(in.ok);
    EXPECT_EQ(in.remaining(), 0u);
    SnapshotBytes second;
    b.write_snapshot(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(b.line, a.line);
    EXPECT_EQ(b.dot, a.dot);
    EXPECT_TRUE(b.frame_ready);
    // The payload carries one picture, but a load without margins puts it into the render buffer
    // too, not just the presentation buffer.
    EXPECT_TRUE(std::equal(b.render_buffer.begin(), b.render_buffer.begin() + 115200, first.begin() + 23));
    EXPECT_FALSE(b.affine_latch[1].x_loaded || b.affine_latch[1].y_loaded || b.affine_latch[1].x_written);
    EXPECT_EQ(b.affine_latch[1].x, 0);
}

// A payload that ends early is applied as far as it goes and still reports failure: ok turns
// false, the counters are taken and the absent picture reads as zeros. This differs from an
// oversized payload or impossible counters, which change nothing.
TEST(PpuSnapshotTest, HeaderOnlyPayloadLeavesABlackPicture) {
    GbaPpu src;
    src.line = 200;
    src.dot = 300;
    src.dot_cycles = 2;
    src.vcount = 200;
    src.frame_count = 9;
    src.frame_ready = true;
    SnapshotBytes bytes;
    src.write_snapshot(bytes);
    // 23 bytes cut the payload exactly behind frame_ready, so the header is complete and the
    // picture is absent.
    bytes.resize(23);

    GbaPpu dst;
    // Nonzero filler in both buffers proves that the load itself writes the black picture.
    std::fill(dst.presentation_buffer.begin(), dst.presentation_buffer.end(), 0x55);
    std::fill(dst.render_buffer.begin(), dst.render_buffer.end(), 0x55);
    SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
    dst.read_snapshot(in);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(dst.line, 200u);
    EXPECT_EQ(dst.dot, 300u);
    EXPECT_EQ(dst.dot_cycles, 2u);
    EXPECT_EQ(dst.frame_count, 9u);
    EXPECT_TRUE(dst.frame_ready);
    EXPECT_TRUE(std::all_of(dst.presentation_buffer.begin(), dst.presentation_buffer.begin() + 115200,
                            [](auto b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(dst.render_buffer.begin(), dst.render_buffer.begin() + 115200, [](auto b) { return b == 0; }));
}

TEST(PpuSnapshotTest, TwoBytePayloadSetsLineAndZeroesTheRest) {
    GbaPpu ppu;
    ppu.step(500000, 0);
    ppu.frame_ready = true;
    const std::uint8_t bytes[2] = {0x05, 0x00};
    SnapshotReader in = SnapshotReader::over(bytes, sizeof bytes);
    ppu.read_snapshot(in);
    EXPECT_FALSE(in.ok);
    // The two bytes present are the low half of line; the bytes beyond the end count as zero,
    // which gives 5 and not a refusal.
    EXPECT_EQ(ppu.line, 5u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.dot_cycles, 0u);
    EXPECT_EQ(ppu.vcount, 0);
    EXPECT_EQ(ppu.frame_count, 0u);
    EXPECT_FALSE(ppu.frame_ready);
}

// One header byte to overwrite: its offset in the payload and the value that takes its counter out
// of range.
struct RefusedCase {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
};

TEST(PpuSnapshotTest, ImpossibleCountersAreRefusedWithoutChangingAnything) {
    // Each value is one past the highest legal one: lines and vcount end at 227, dots at 307 and
    // cycles within a dot at 3. The offsets are those of the header's little-endian low bytes.
    const RefusedCase cases[] = {
        {"line 228", 0, 228},
        {"dot 308", 4, 0x34},
        {"dot cycles 4", 8, 4},
        {"vcount 228", 12, 228},
    };
    for (const RefusedCase& c : cases) {
        GbaPpu src;
        SnapshotBytes bytes;
        src.write_snapshot(bytes);
        bytes[c.offset] = c.value;
        // 308 needs two bytes. With 0x34 alone the dot would be 52, a legal value, and the payload
        // would be accepted.
        if (c.offset == 4) bytes[5] = 0x01;  // 0x134 = 308

        GbaPpu dst;
        // 1000 cycles are 250 dots. This and the settings below mark each kind of state a load
        // touches, so a refusal that comes after part of the work is done fails one of the checks.
        dst.step(1000, 0);
        dst.frame_ready = true;
        dst.frame_count = 42;
        dst.affine_latch[0].x_loaded = true;
        dst.presentation_buffer[0] = 0x77;
        static const std::uint16_t plane[240 * 160] = {};
        gba::set_ppu_plugin_backdrop(plane);
        SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
        dst.read_snapshot(in);
        EXPECT_FALSE(in.ok) << c.what;
        EXPECT_EQ(dst.dot, 250u) << c.what;
        EXPECT_EQ(dst.frame_count, 42u) << c.what;
        EXPECT_TRUE(dst.frame_ready) << c.what;
        EXPECT_TRUE(dst.affine_latch[0].x_loaded) << c.what;
        EXPECT_EQ(dst.presentation_buffer[0], 0x77) << c.what;
        EXPECT_EQ(gba::get_ppu_plugin_backdrop(), plane) << c.what;
        // The plugin layers are global, not part of a GbaPpu, so they are cleared here before the
        // next case or test sees them.
        gba::clear_ppu_plugin_layers();
    }
}

// A single byte too many refuses the whole payload: line stays 0 instead of becoming the 3 that
// the header holds.
TEST(PpuSnapshotTest, OversizedPayloadIsRefused) {
    GbaPpu src;
    src.line = 3;
    SnapshotBytes bytes;
    src.write_snapshot(bytes);
    bytes.push_back(0);
    GbaPpu dst;
    SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
    dst.read_snapshot(in);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(dst.line, 0u);
}

TEST(PpuSnapshotTest, LoadClearsPluginLayers) {
    GbaPpu src;
    SnapshotBytes bytes;
    src.write_snapshot(bytes);
    static const std::uint16_t plane[240 * 160] = {};
    gba::set_ppu_plugin_backdrop(plane);
    // Only the registered pointer is checked here, so the plane's address serves as a non-null
    // sprite.
    gba::set_ppu_plugin_sprite(reinterpret_cast<const gba::PpuPluginSprite*>(plane));
    GbaPpu dst;
    SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
    dst.read_snapshot(in);
    EXPECT_TRUE(in.ok);
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), nullptr);
    EXPECT_EQ(gba::get_ppu_plugin_sprite(), nullptr);
}

// The payload holds just the 240x160 picture, so with margins the load writes that area of the
// render buffer and leaves the margin columns and the presentation buffer alone. frame_ready ends
// up false although both the payload and the target had it true.
TEST(PpuSnapshotTest, WithMarginsOnlyTheNativeAreaOfTheRenderBufferChanges) {
    GbaPpu src;
    fill_picture(src);
    src.frame_ready = true;
    SnapshotBytes bytes;
    src.write_snapshot(bytes);

    GbaPpu dst;
    dst.set_margins(32, 32, 0, 0);
    dst.frame_ready = true;
    std::fill(dst.render_buffer.begin(), dst.render_buffer.end(), 0x11);
    std::fill(dst.presentation_buffer.begin(), dst.presentation_buffer.end(), 0x22);
    // These globals start opposite to what the load must leave. With the extended view inactive it
    // sets the overall mask and clears the left and right ones; the second load below runs with
    // the view active and clears the overall mask.
    gba::g_extended_view_active = 0;
    gba::g_extended_view_masked = 0;
    gba::g_extended_view_left_masked = 1;
    gba::g_extended_view_right_masked = 1;
    SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
    dst.read_snapshot(in);
    EXPECT_TRUE(in.ok);
    EXPECT_FALSE(dst.frame_ready);
    EXPECT_EQ(gba::g_extended_view_masked, 1u);
    EXPECT_EQ(gba::g_extended_view_left_masked, 0u);
    EXPECT_EQ(gba::g_extended_view_right_masked, 0u);
    // A row is 32 + 240 + 32 = 304 pixels of 3 bytes. The native part starts at byte 32 * 3 = 96
    // and ends at 96 + 720 = 816.
    const std::size_t stride = 304 * 3;
    for (std::size_t row = 0; row < 160; ++row) {
        const std::uint8_t* r = dst.render_buffer.data() + row * stride;
        ASSERT_TRUE(std::all_of(r, r + 96, [](auto b) { return b == 0x11; })) << row;
        ASSERT_TRUE(std::equal(r + 96, r + 96 + 720, bytes.begin() + 23 + row * 720)) << row;
        ASSERT_TRUE(std::all_of(r + 816, r + stride, [](auto b) { return b == 0x11; })) << row;
    }
    // The first byte after the last row must keep its filler, so the copy did not run past row
    // 159.
    EXPECT_EQ(dst.render_buffer[160 * stride], 0x11);
    EXPECT_TRUE(
        std::all_of(dst.presentation_buffer.begin(), dst.presentation_buffer.end(), [](auto b) { return b == 0x22; }));

    // Written back, the picture is taken from the native area of the presentation buffer.
    GbaPpu wide;
    // With a top margin of 8, native row 0 starts at pixel 8 * 304 + 32 of the presentation
    // buffer.
    wide.set_margins(32, 32, 8, 0);
    for (std::size_t row = 0; row < 160; ++row)
        std::copy(bytes.begin() + 23 + row * 720, bytes.begin() + 23 + (row + 1) * 720,
                  wide.presentation_buffer.begin() + ((row + 8) * 304 + 32) * 3);
    SnapshotBytes again;
    wide.write_snapshot(again);
    EXPECT_TRUE(std::equal(again.begin() + 23, again.end(), bytes.begin() + 23));

    gba::g_extended_view_active = 1;
    SnapshotReader in2 = SnapshotReader::over(bytes.data(), bytes.size());
    dst.read_snapshot(in2);
    EXPECT_EQ(gba::g_extended_view_masked, 0u);
    // The view flags are global, so they go back to zero for the tests that follow.
    gba::g_extended_view_active = 0;
    gba::g_extended_view_masked = 0;
}

TEST(PpuSnapshotTest, FirstLineAfterLoadReloadsTheReferencePoints) {
    GbaPpu ppu;
    std::vector<std::uint8_t> io(1024, 0), vram(0x18000, 0), oam(1024, 0), pal(1024, 0);
    // Two lines are drawn first so that the latches are loaded before the snapshot; otherwise the
    // check after the load would prove nothing.
    ppu.render_line(0, 0x0403, io.data(), vram.data(), oam.data(), pal.data());
    ppu.render_line(1, 0x0403, io.data(), vram.data(), oam.data(), pal.data());
    SnapshotBytes bytes;
    ppu.write_snapshot(bytes);
    SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
    ppu.read_snapshot(in);
    for (const auto& l : ppu.affine_latch) EXPECT_FALSE(l.x_loaded || l.y_loaded);
    io[0x2C] = 0x00;
    io[0x2D] = 0x07;  // BG2Y = 7 texels
    ppu.render_line(50, 0x0403, io.data(), vram.data(), oam.data(), pal.data());
    EXPECT_EQ(ppu.affine_latch[0].y, 0x700) << "reloaded from BG2Y and stepped by PD 0";
    EXPECT_TRUE(ppu.affine_latch[0].y_loaded && ppu.affine_latch[1].x_loaded);
}

// Mode 3 over a bitmap whose every pixel differs from its neighbours, with a
// sheared and offset BG2 and a BG3 reference that moves each line, so a row
// sampled one line off shows.
video_test::VideoState sheared_bitmap() {
    video_test::VideoState v;
    // The product wraps at 32 bits, and the shift by 17 leaves 15 bits, one full bitmap colour.
    for (std::uint32_t i = 0; i < 240 * 160; ++i) v.vram16(2 * i, static_cast<std::uint16_t>((i * 2654435761u) >> 17));
    v.dispcnt = 0x0403;
    v.reg16(0x20, 0x100);       // BG2PA 1.0
    v.reg16(0x22, 0x0040);      // BG2PB 0.25
    v.reg16(0x26, 0x0100);      // BG2PD 1.0
    v.reg32(0x28, 3 << 8);      // BG2X 3
    v.reg32(0x2C, 2 << 8);      // BG2Y 2
    v.reg16(0x32, 0xFF80);      // BG3PB -0.5
    v.reg16(0x36, 0x0180);      // BG3PD 1.5
    // Reference points are signed 28-bit values with 8 fraction bits: 0x0FFFF000 is -0x1000, and
    // -4096 / 256 = -16.
    v.reg32(0x38, 0x0FFFF000);  // BG3X -16
    v.reg32(0x3C, 7 << 8);
    return v;
}

// Draws rows first to end - 1. It neither steps the counters nor ends the frame, so callers that
// need those do it themselves.
void render_rows(GbaPpu& ppu, video_test::VideoState& v, std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t row = first; row < end; ++row)
        ppu.render_line(static_cast<std::uint16_t>(row), v.dispcnt, v.io.data(), v.vram.data(), v.oam.data(),
                        v.palette.data());
}

// The uninterrupted PPU builds up its reference points row by row, while the loaded one has to
// work them out again from the registers, since the payload lacks them. Both must then draw the
// same rows and end with the same latches.
TEST(PpuSnapshotTest, LinesAfterALoadRenderAsTheUninterruptedFrame) {
    // Where the state was taken: before line n's HBlank (n rows drawn), after
    // it (dot 252 reached, n + 1 rows drawn), and in VBlank.
    struct Case {
        std::uint32_t line, dot, rows_drawn;
    };
    const Case cases[] = {{1, 0, 1},       {1, 252, 2},   {40, 100, 40},  {40, 300, 41},
                          {159, 260, 160}, {160, 0, 160}, {227, 307, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " dot " << c.dot);
        video_test::VideoState v = sheared_bitmap();
        GbaPpu whole;
        render_rows(whole, v, 0, c.rows_drawn);
        if (c.rows_drawn == 160) whole.end_frame();
        // The rows were drawn without stepping, so the position to be saved is set by hand.
        whole.line = c.line;
        whole.dot = c.dot;
        whole.vcount = static_cast<std::uint16_t>(c.line);
        SnapshotBytes bytes;
        whole.write_snapshot(bytes);

        GbaPpu loaded;
        SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
        loaded.read_snapshot(in);
        ASSERT_TRUE(in.ok);
        // The rest of this frame, or the whole next one after VBlank.
        const std::uint32_t first = c.rows_drawn == 160 ? 0 : c.rows_drawn;
        render_rows(whole, v, first, 160);
        render_rows(loaded, v, first, 160);
        // Rows above first are left out: the payload holds the presented picture, which need not
        // contain the rows drawn since the last end_frame.
        for (std::uint32_t row = first; row < 160; ++row)
            ASSERT_TRUE(std::equal(whole.render_buffer.begin() + row * 720,
                                   whole.render_buffer.begin() + (row + 1) * 720,
                                   loaded.render_buffer.begin() + row * 720))
                << "row " << row;
        // Entry 0 belongs to BG2 and entry 1 to BG3. Mode 3 shows only BG2, so an error in BG3's
        // reference would not appear in the pixels compared above.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(loaded.affine_latch[k].x, whole.affine_latch[k].x) << "BG" << k + 2 << "X";
            EXPECT_EQ(loaded.affine_latch[k].y, whole.affine_latch[k].y) << "BG" << k + 2 << "Y";
        }
    }
}

TEST(PpuSnapshotTest, WriteBetweenLoadAndNextLineTakesTheNewRegister) {
    video_test::VideoState v = sheared_bitmap();
    GbaPpu ppu;
    render_rows(ppu, v, 0, 30);
    SnapshotBytes bytes;
    ppu.write_snapshot(bytes);
    SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
    ppu.read_snapshot(in);
    v.reg32(0x2C, 9 << 8);
    // The second argument picks the Y reference; X gets no notice and must still be rebuilt.
    ppu.mark_affine_reference_written(2, true);
    render_rows(ppu, v, 30, 31);
    // Y restarts from the written 9 at row 30, so it ends at 0x900 + 0x100 = 0xA00 without the 30
    // earlier steps. X keeps them: 0x300 + 31 * 0x40 = 0xAC0.
    EXPECT_EQ(ppu.affine_latch[0].y, (9 << 8) + 0x100) << "BG2Y as written, then one PD";
    EXPECT_EQ(ppu.affine_latch[0].x, (3 << 8) + 31 * 0x40) << "BG2X rebuilt for row 30, then one PB";
}

}  // namespace
