// The row driver leaves a one-colour row alone when the buffer already holds
// that colour there, and publishes only the rows drawn since the last frame.
// Neither may go stale: a write of any kind between two rows shows in the
// next row drawn, in the render and the presented picture, and everything
// else that writes the picture buffers makes the next frame draw in full.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu/ppu.h"
#include "random_scene.h"
#include "reference_compositor.h"

namespace {

using video_test::Scene;

// A backdrop-only picture; BG0 (screen block 31, tile 2) and object tile 1
// hold pixels for the writes that switch them on.
Scene plain_scene() {
    Scene s;
    s.palette[0] = 0x5B;
    s.palette[1] = 0x2A;
    s.palette[2] = 0xFF;
    s.palette[4] = 0x00;
    s.palette[5] = 0x7C;
    s.palette[0x202] = 0x1F;
    for (std::uint32_t e = 0; e < 1024; ++e) s.vram[31 * 0x800 + 2 * e] = 2;
    std::memset(s.vram.data() + 0x40, 0x12, 0x20);
    std::memset(s.vram.data() + 0x10000 + 0x20, 0x11, 0x20);
    s.reg16(0x08, 31 << 8);
    for (std::uint32_t i = 0; i < 128; ++i) s.oam[8 * i + 1] = 0x02;  // every object disabled
    s.dispcnt = 0x0040;
    return s;
}

void draw(gba::GbaPpu& ppu, const Scene& s, std::uint16_t line) {
    ppu.render_line(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
}

void draw_frame(gba::GbaPpu& ppu, const Scene& s) {
    for (std::uint16_t line = 0; line < 160; ++line) draw(ppu, s, line);
    ppu.end_frame();
}

// Row `line` of both buffers is the reference compositor's row of `s`.
void expect_row(const gba::GbaPpu& ppu, std::uint16_t line, const Scene& s, const char* when) {
    std::uint8_t want[720];
    video_test::reference_compose_row(want, line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                      s.palette.data());
    EXPECT_EQ(std::memcmp(ppu.render_buffer.data() + 720 * line, want, 720), 0) << when << ", render row " << line;
    EXPECT_EQ(std::memcmp(ppu.presentation_buffer.data() + 720 * line, want, 720), 0)
        << when << ", presented row " << line;
}

struct Write {
    const char* what;
    void (*apply)(Scene&);
};

constexpr Write kWrites[] = {
    {"backdrop colour", [](Scene& s) { s.palette[0] ^= 0x1F; }},
    {"brightness step on the backdrop",
     [](Scene& s) {
         s.reg16(0x50, 0x00A0);
         s.reg16(0x54, 9);
     }},
    {"step strength", [](Scene& s) { s.reg16(0x50, 0x00E0), s.reg16(0x54, 16); }},
    {"forced blank", [](Scene& s) { s.dispcnt |= 0x0080; }},
    {"background switched on", [](Scene& s) { s.dispcnt |= 0x0100; }},
    {"objects switched on with one on the rows",
     [](Scene& s) {
         s.dispcnt |= 0x1000;
         s.oam[0] = 100;  // y
         s.oam[1] = 0;
         s.oam[2] = 60;  // x
         s.oam[4] = 1;   // tile 1
     }},
    {"mode with no background", [](Scene& s) { s.dispcnt = static_cast<std::uint16_t>((s.dispcnt & ~7u) | 6); }},
};

// Frame 1 plain; frame 2 takes the write from row 80 on; frame 3 takes it
// back from row 120 on; frame 4 is frame 1 again.
TEST(PpuRowReuseTest, AWriteMidFrameShowsFromTheNextRowAndGoesAway) {
    for (const Write& w : kWrites) {
        SCOPED_TRACE(w.what);
        const Scene before = plain_scene();
        Scene after = before;
        w.apply(after);
        gba::GbaPpu ppu;
        draw_frame(ppu, before);
        for (std::uint16_t line = 0; line < 160; ++line) draw(ppu, line < 80 ? before : after, line);
        ppu.end_frame();
        for (std::uint16_t line = 0; line < 160; line += 7)
            expect_row(ppu, line, line < 80 ? before : after, "frame 2");
        expect_row(ppu, 79, before, "frame 2");
        expect_row(ppu, 80, after, "frame 2");
        for (std::uint16_t line = 0; line < 160; ++line) draw(ppu, line < 120 ? after : before, line);
        ppu.end_frame();
        for (std::uint16_t line = 0; line < 160; line += 7)
            expect_row(ppu, line, line < 120 ? after : before, "frame 3");
        expect_row(ppu, 120, before, "frame 3");
        draw_frame(ppu, before);
        for (std::uint16_t line = 0; line < 160; ++line) expect_row(ppu, line, before, "frame 4");
        if (HasFailure()) return;
    }
}

// A row left alone is presented unchanged, and the presented picture follows
// the rendered one when only some rows are drawn before the frame ends.
TEST(PpuRowReuseTest, PresentedPictureFollowsPartlyDrawnFrames) {
    const Scene s = plain_scene();
    Scene red = s;
    red.palette[0] = 0x1F;
    red.palette[1] = 0x00;
    gba::GbaPpu ppu;
    draw_frame(ppu, s);
    for (std::uint16_t line = 30; line < 40; ++line) draw(ppu, red, line);
    ppu.end_frame();
    for (std::uint16_t line = 0; line < 160; ++line) expect_row(ppu, line, line >= 30 && line < 40 ? red : s, "part");
    EXPECT_EQ(std::memcmp(ppu.render_buffer.data(), ppu.presentation_buffer.data(), 115200), 0);
}

// Each way the buffers are written besides the row driver: the next frame of
// the same plain picture is drawn and presented in full.
TEST(PpuRowReuseTest, BufferWritersMakeTheNextFrameDrawInFull) {
    struct Writer {
        const char* what;
        void (*apply)(gba::GbaPpu&);
    };
    static constexpr Writer kWriters[] = {
        {"reset_frame", [](gba::GbaPpu& p) { p.reset_frame(); }},
        {"presentation copy off and on",
         [](gba::GbaPpu& p) {
             p.set_presentation_copy(false);
             p.set_presentation_copy(true);
         }},
        {"whole frame into the render buffer",
         [](gba::GbaPpu& p) {
             Scene other = plain_scene();
             other.palette[0] = 0x00;
             other.palette[1] = 0x7C;
             p.render_frame(p.render_buffer.data(), other.dispcnt, other.io.data(), other.vram.data(), other.oam.data(),
                            other.palette.data());
         }},
        {"state load of another picture",
         [](gba::GbaPpu& p) {
             gba::GbaPpu other;
             std::fill(other.presentation_buffer.begin(), other.presentation_buffer.end(), std::uint8_t{0x33});
             SnapshotBytes bytes;
             other.write_snapshot(bytes);
             SnapshotReader in = SnapshotReader::over(bytes.data(), bytes.size());
             p.read_snapshot(in);
         }},
        {"margins on and off",
         [](gba::GbaPpu& p) {
             Scene s = plain_scene();
             p.set_margins(24, 24, 8, 8);
             for (std::uint16_t line = 0; line < 160; ++line)
                 p.render_line(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
             p.end_frame();
             p.set_margins(0, 0, 0, 0);
         }},
    };
    const Scene s = plain_scene();
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        gba::GbaPpu ppu;
        draw_frame(ppu, s);
        w.apply(ppu);
        draw_frame(ppu, s);
        for (std::uint16_t line = 0; line < 160; ++line) expect_row(ppu, line, s, "after the writer");
        if (HasFailure()) return;
    }
}

}  // namespace
