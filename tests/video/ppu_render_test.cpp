// The row driver: affine reference latches, frame publication, margins and
// the seams for the extended and plug-in compositors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_extensions.h"
#include "gba/ppu/ppu_hooks.h"
#include "video_fixture.h"

namespace {

using gba::GbaPpu;
using video_test::VideoState;

// Mode 3 bitmap whose pixel (px, py) has red = px and blue = py (both < 32),
// so a row's first pixel tells which bitmap point was sampled.
VideoState coded_bitmap() {
    // Mode 3 stores 240 pixels of two bytes per row. Pixel (3, 2) lies at byte (2 * 240 + 3) * 2 =
    // 966 and holds 3 | 2 << 10 = 2051.
    VideoState v;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) v.vram16((y * 240 + x) * 2, static_cast<std::uint16_t>(x | (y << 10)));
    // BG2PA and BG2PD are 8.8 fixed point, so 0x100 is 1.0: one texel right per pixel and one down
    // per line. DISPCNT 0x0403 selects mode 3 and turns BG2 on.
    v.reg16(0x20, 0x100);
    v.reg16(0x26, 0x100);
    v.dispcnt = 0x0403;
    return v;
}

struct Sampled {
    int px, py;
};

// Inverse of the 5-to-8-bit widening for the channels the bitmap codes.
int narrow(std::uint8_t c) { return c >> 3; }

// Reads red and blue of the leftmost pixel. The 720 bytes per row are 240 pixels of three bytes,
// so this holds only while no margins are set.
Sampled first_pixel(const GbaPpu& ppu, int row) {
    const std::uint8_t* p = ppu.render_buffer.data() + row * 720;
    return {narrow(p[0]), narrow(p[2])};
}

// Passes the state's memory by address, so registers a test changes between two calls are seen by
// the next one, subject to the latch rules tested below.
void render(GbaPpu& ppu, VideoState& v, int line) {
    ppu.render_line(static_cast<std::uint16_t>(line), v.dispcnt, v.io.data(), v.vram.data(), v.oam.data(),
                    v.palette.data());
}

TEST(PpuRenderTest, ReferencePointsStepByPbAndPdWithoutWrites) {
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    v.reg16(0x22, 0x100);  // PB: one texel right per line
    v.reg16(0x26, 0x100);
    for (int line = 0; line <= 20; ++line) render(ppu, v, line);
    EXPECT_EQ(first_pixel(ppu, 0).px, 0);
    EXPECT_EQ(first_pixel(ppu, 20).px, 20);
    EXPECT_EQ(first_pixel(ppu, 20).py, 20);
    // Registers changed without the write notice are not reloaded.
    v.reg32(0x28, 5 << 8);
    // Had BG2X been read again, this line would start at px 5; the latch simply continues from 20
    // to 21.
    render(ppu, v, 21);
    EXPECT_EQ(first_pixel(ppu, 21).px, 21);
}

TEST(PpuRenderTest, WrittenReferencePointReloadsAtTheNextLine) {
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    for (int line = 0; line <= 20; ++line) render(ppu, v, line);
    EXPECT_EQ(first_pixel(ppu, 20).py, 20);
    v.reg32(0x2C, 5 << 8);
    // Reports a write to the Y reference of BG2. Without this notice the new register value would
    // wait for the next frame.
    ppu.mark_affine_reference_written(2, true);
    render(ppu, v, 21);
    render(ppu, v, 22);
    EXPECT_EQ(first_pixel(ppu, 21).py, 5) << "line 21 starts from the new BG2Y";
    EXPECT_EQ(first_pixel(ppu, 22).py, 6);
    EXPECT_EQ(first_pixel(ppu, 22).px, 0);
    EXPECT_FALSE(ppu.affine_latch[0].y_written);

    // A new frame reloads everything from the registers.
    v.reg32(0x2C, 0);
    v.reg32(0x28, 3 << 8);
    render(ppu, v, 0);
    EXPECT_EQ(first_pixel(ppu, 0).px, 3);
    EXPECT_EQ(first_pixel(ppu, 0).py, 0);
}

TEST(PpuRenderTest, NegativeReferenceSurvivesTheFold) {
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    v.reg32(0x2C, 0x0FFFFB00);  // BG2Y = -5 texels
    v.reg16(0x26, 0x100);
    for (int line = 0; line <= 7; ++line) render(ppu, v, line);
    EXPECT_EQ(first_pixel(ppu, 7).py, 2);
    EXPECT_EQ(ppu.render_buffer[4 * 720], 0) << "line 4 samples row -1: backdrop (black)";
}

TEST(PpuRenderTest, EndFramePublishesAndMarksReady) {
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    for (int line = 0; line < 160; ++line) render(ppu, v, line);
    EXPECT_FALSE(ppu.frame_ready);
    // Drawing the last line does not publish the frame. end_frame copies the 240 * 160 * 3 =
    // 115200 bytes and sets the ready flag.
    ppu.end_frame();
    EXPECT_TRUE(ppu.frame_ready);
    EXPECT_TRUE(
        std::equal(ppu.render_buffer.begin(), ppu.render_buffer.begin() + 115200, ppu.presentation_buffer.begin()));
    // Red of pixel 7 in row 0. Widening repeats the top bits: 56 | 1 = 57.
    EXPECT_EQ(ppu.presentation_pixels()[3 * 7 + 0], (7 << 3) | (7 >> 2));
}

TEST(PpuRenderTest, OutputSwitchedOffDrawsNothingButKeepsLatchesAndReady) {
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    // A white backdrop, so a backdrop pixel drawn by mistake could not pass for an untouched zero
    // byte.
    v.colour(0, 0x7FFF);
    ppu.set_presentation_copy(false);
    for (int line = 0; line < 10; ++line) render(ppu, v, line);
    EXPECT_TRUE(std::all_of(ppu.render_buffer.begin(), ppu.render_buffer.end(), [](auto b) { return b == 0; }));
    ppu.end_frame();
    EXPECT_TRUE(ppu.frame_ready);
    ppu.set_presentation_copy(true);
    render(ppu, v, 10);
    EXPECT_EQ(first_pixel(ppu, 10).py, 10) << "latches kept stepping while output was off";
}

TEST(PpuRenderTest, RenderFrameDrawsFromCurrentRegisters) {
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    // The 0xEE filler shows where drawing stops: the last byte of row 159 is overwritten, the
    // first byte after it is not.
    std::vector<std::uint8_t> target(gba::kPpuBufferBytes, 0xEE);
    ppu.render_frame(target.data(), v.dispcnt, v.io.data(), v.vram.data(), v.oam.data(), v.palette.data());
    EXPECT_EQ(target[9 * 720 + 2], (9 << 3) | (9 >> 2));  // blue of row 9 = 9
    EXPECT_EQ(target[159 * 720 + 719], 0);
    EXPECT_EQ(target[160 * 720], 0xEE);
    // Drawing into a caller's buffer does not publish anything; render_frame_and_present fills the
    // presentation buffer and sets the flag.
    EXPECT_FALSE(ppu.frame_ready);
    ppu.render_frame_and_present(v.dispcnt, v.io.data(), v.vram.data(), v.oam.data(), v.palette.data());
    EXPECT_TRUE(ppu.frame_ready);
    EXPECT_EQ(ppu.presentation_buffer[9 * 720 + 2], (9 << 3) | (9 >> 2));
}

TEST(PpuRenderTest, RenderLineWithLatchesTakesTheOtherLatches) {
    GbaPpu source, copy;
    VideoState v = coded_bitmap();
    for (int line = 0; line <= 12; ++line) render(source, v, line);
    copy.render_line_with_latches(source, 13, v.dispcnt, v.io.data(), v.vram.data(), v.oam.data(), v.palette.data());
    EXPECT_EQ(first_pixel(copy, 13).py, 13);
}

TEST(PpuRenderTest, SetMarginsClampsAndKeepsReadyWhenUnchanged) {
    GbaPpu ppu;
    // The order is left, right, top, bottom. Left is cut to 520 and top to 352, and 0xFFFFFFFF is
    // also cut to 520 rather than taken as -1.
    ppu.set_margins(600, 0, 400, 0);
    EXPECT_EQ(ppu.margin_left, 520);
    EXPECT_EQ(ppu.margin_right, 0);
    EXPECT_EQ(ppu.margin_top, 352);
    EXPECT_EQ(ppu.margin_bottom, 0);
    ppu.set_margins(0xFFFFFFFFu, 8, 0, 16);
    EXPECT_EQ(ppu.margin_left, 520);
    EXPECT_EQ(ppu.margin_right, 8);
    ppu.frame_ready = true;
    // The comparison uses the clamped values, so this repeat counts as unchanged. Changing the
    // bottom from 16 to 15 below does drop the ready flag.
    ppu.set_margins(0xFFFFFFFFu, 8, 0, 16);
    EXPECT_TRUE(ppu.frame_ready);
    ppu.set_margins(520, 8, 0, 15);
    EXPECT_FALSE(ppu.frame_ready);
    // 520 + 240 + 8 = 768 columns, and 0 + 160 + 15 = 175 rows.
    EXPECT_EQ(ppu.row_width(), 768u);
    EXPECT_EQ(ppu.frame_height(), 175u);
}

TEST(PpuRenderTest, ResetFrameReturnsToAWhiteFreshFrame) {
    GbaPpu ppu;
    // Moves the line and dot position away from zero, so the zeros after the reset mean something.
    ppu.step(100000, 0);
    ppu.frame_ready = true;
    ppu.affine_latch[0].x_loaded = true;
    static const std::uint16_t plane[240 * 160] = {};
    gba::set_ppu_plugin_backdrop(plane);
    ppu.reset_frame();
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), nullptr);
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.dot_cycles, 0u);
    EXPECT_EQ(ppu.vcount, 0);
    EXPECT_EQ(ppu.frame_count, 0u);
    EXPECT_FALSE(ppu.frame_ready);
    EXPECT_FALSE(ppu.affine_latch[0].x_loaded);
    // 0x32A000 is 3317760 = 1280 * 864 * 3, room for the screen with 520 columns at both sides and
    // 352 rows above and below.
    EXPECT_EQ(ppu.render_buffer.size(), 0x32A000u);
    EXPECT_TRUE(std::all_of(ppu.render_buffer.begin(), ppu.render_buffer.end(), [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(
        std::all_of(ppu.presentation_buffer.begin(), ppu.presentation_buffer.end(), [](auto b) { return b == 0xFF; }));
}

// Records every call of the extended compositor.
struct WideCall {
    std::int32_t row;
    // Kept to compare addresses, not to be read after the call has returned.
    const std::uint8_t* io;
    std::uint32_t width;
    std::int32_t left, top;
};
// The compositor slot takes a plain function without a context argument, so the recorder reaches
// the test's list through this global. It has to be set before a line is rendered.
std::vector<WideCall>* g_wide_calls = nullptr;

void recording_wide(std::uint8_t*, std::int32_t row, std::uint16_t, const std::uint8_t* io, const std::uint8_t*,
                    const std::uint8_t*, const std::uint8_t*, std::uint32_t width, std::int32_t left, std::int32_t top,
                    gba::GbaHighResolutionFrame*, bool*) {
    g_wide_calls->push_back({row, io, width, left, top});
}

class PpuSeamTest : public ::testing::Test {
protected:
    // The extension table and plug-in slots are global and would carry over into the next test.
    // g_wide_calls points into the fixture, which is about to be destroyed.
    void TearDown() override {
        gba::g_ppu_extensions.compose_line_wide = nullptr;
        gba::g_ppu_extensions.compose_line_plugin = nullptr;
        gba::clear_ppu_plugin_layers();
        g_wide_calls = nullptr;
    }
    std::vector<WideCall> calls;
};

TEST_F(PpuSeamTest, MarginRowsAreDrawnAtLineZeroFromTheMachineRegisters) {
    g_wide_calls = &calls;
    gba::g_ppu_extensions.compose_line_wide = recording_wide;
    GbaPpu ppu;
    ppu.set_margins(0, 0, 16, 16);
    VideoState v = coded_bitmap();
    render(ppu, v, 0);
    // 16 rows above, 16 below and the line itself make 33 calls: rows -16 to -1, then 160 to 175,
    // then 0.
    ASSERT_EQ(calls.size(), 33u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(calls[i].row, -16 + i);
        EXPECT_EQ(calls[i].io, v.io.data()) << "margin rows use the machine's registers";
        EXPECT_EQ(calls[16 + i].row, 160 + i);
    }
    EXPECT_EQ(calls[32].row, 0);
    EXPECT_NE(calls[32].io, v.io.data()) << "the line itself uses the latched copy";
    EXPECT_EQ(calls[32].width, 240u);
    EXPECT_EQ(calls[32].top, 16);
    calls.clear();
    render(ppu, v, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].row, 1);
}

TEST_F(PpuSeamTest, SideMarginsOnlyDrawTheLine) {
    g_wide_calls = &calls;
    gba::g_ppu_extensions.compose_line_wide = recording_wide;
    GbaPpu ppu;
    ppu.set_margins(32, 16, 0, 0);
    VideoState v = coded_bitmap();
    render(ppu, v, 0);
    ASSERT_EQ(calls.size(), 1u);
    // 32 + 240 + 16 = 288. Without top or bottom margins there are no extra rows, hence the single
    // call.
    EXPECT_EQ(calls[0].width, 288u);
    EXPECT_EQ(calls[0].left, 32);
}

TEST_F(PpuSeamTest, WithoutAnExtendedCompositorTheNativePictureSitsInTheCentre) {
    GbaPpu ppu;
    ppu.set_margins(32, 32, 0, 0);
    VideoState v = coded_bitmap();
    for (int line = 0; line <= 3; ++line) render(ppu, v, line);
    // Row 3 of a buffer that is 32 + 240 + 32 = 304 pixels wide, at three bytes each.
    const std::uint8_t* row = ppu.render_buffer.data() + 3 * 304 * 3;
    EXPECT_EQ(row[32 * 3 + 2], (3 << 3) | (3 >> 2)) << "native column 0 at buffer column 32";
    EXPECT_EQ(row[0], 0) << "margin untouched";
}

int g_plugin_rows = 0;
void counting_plugin(std::uint8_t*, std::int32_t, std::uint16_t, const std::uint8_t*, const std::uint8_t*,
                     const std::uint8_t*, const std::uint8_t*) {
    ++g_plugin_rows;
}

TEST_F(PpuSeamTest, InstalledPluginSendsNativeRowsToThePluginCompositor) {
    gba::g_ppu_extensions.compose_line_plugin = counting_plugin;
    g_plugin_rows = 0;
    GbaPpu ppu;
    VideoState v = coded_bitmap();
    render(ppu, v, 0);
    // Having the compositor in place is not enough: rows go to it once a plug-in is installed, as
    // the backdrop below does.
    EXPECT_EQ(g_plugin_rows, 0);
    static const std::uint16_t plane[240 * 160] = {};
    gba::set_ppu_plugin_backdrop(plane);
    render(ppu, v, 1);
    EXPECT_EQ(g_plugin_rows, 1);
    EXPECT_EQ(ppu.render_buffer[720], 0) << "the native compositor did not draw the row";
}

// Counts the two callbacks and keeps the last register address it was handed.
struct CountingObserver : gba::PpuObserver {
    int lines = 0, frames = 0;
    const std::uint8_t* io = nullptr;
    void on_line(GbaPpu&, std::uint16_t, std::uint16_t, const std::uint8_t* regs, const std::uint8_t*,
                 const std::uint8_t*, const std::uint8_t*) override {
        ++lines;
        io = regs;
    }
    void on_frame_end() override { ++frames; }
};

TEST_F(PpuSeamTest, ObserverSeesLinesAndFrameEnds) {
    GbaPpu ppu;
    CountingObserver obs;
    ppu.observer = &obs;
    VideoState v = coded_bitmap();
    render(ppu, v, 0);
    render(ppu, v, 1);
    ppu.end_frame();
    EXPECT_EQ(obs.lines, 2);
    EXPECT_EQ(obs.frames, 1);
    // The observer is handed the machine's own registers, while the extended compositor gets the
    // latched copy for the line.
    EXPECT_EQ(obs.io, v.io.data());
}

}  // namespace
