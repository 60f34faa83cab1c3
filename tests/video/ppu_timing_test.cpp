#include <gtest/gtest.h>

#include "gba/io/io_block.h"
#include "gba/ppu/ppu.h"

namespace {

using gba::GbaPpu;

// Bits of step's return value. One call can set several, so most checks compare the whole word and
// also catch an event that should not be there.
constexpr std::uint32_t kHBlank = 1u << 8;
constexpr std::uint32_t kVCount = 1u << 16;
constexpr std::uint32_t kVBlank = 1u << 0;
constexpr std::uint32_t kWrap = 1u << 24;
// vcount ends at 227, so a compare value of 255 is out of its reach.
constexpr std::uint16_t kNoMatch = 0xFF;

// Puts the PPU at the last cycle before line `line` would be left.
void run_to_line_end(GbaPpu& ppu, std::uint32_t line) {
    // Leaves exactly 4 cycles in the line, so step(4) enters the next one. vcount is a field of
    // its own and has to be set together with line.
    ppu.line = line;
    ppu.vcount = static_cast<std::uint16_t>(line);
    ppu.dot = 307;
    ppu.dot_cycles = 0;
}

TEST(PpuTimingTest, HBlankAtDot252ThenNextLineAt308Dots) {
    GbaPpu ppu;
    EXPECT_EQ(ppu.step(1008, kNoMatch), kHBlank);
    EXPECT_EQ(ppu.dot, 252u);
    EXPECT_EQ(ppu.line, 0u);
    // The other 56 dots take 224 cycles. The compare value is tested against the line being
    // entered, not the one being left.
    EXPECT_EQ(ppu.step(224, 1), kVCount);
    EXPECT_EQ(ppu.line, 1u);
    EXPECT_EQ(ppu.vcount, 1);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.dot_cycles, 0u);

    GbaPpu other;
    other.step(1008, kNoMatch);
    EXPECT_EQ(other.step(224, 2), 0u) << "line 1 does not match compare value 2";
}

TEST(PpuTimingTest, CyclesBelowOneDotAreKept) {
    GbaPpu ppu;
    EXPECT_EQ(ppu.step(3, kNoMatch), 0u);
    EXPECT_EQ(ppu.dot_cycles, 3u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.step(1, kNoMatch), 0u);
    EXPECT_EQ(ppu.dot, 1u);
    EXPECT_EQ(ppu.dot_cycles, 0u);
    EXPECT_EQ(ppu.step(7, kNoMatch), 0u);
    EXPECT_EQ(ppu.dot, 2u);
    EXPECT_EQ(ppu.dot_cycles, 3u);
}

TEST(PpuTimingTest, EnteringLine160StartsVBlank) {
    GbaPpu ppu;
    run_to_line_end(ppu, 159);
    EXPECT_EQ(ppu.step(4, kNoMatch), kVBlank);
    EXPECT_EQ(ppu.line, 160u);
    EXPECT_EQ(ppu.vcount, 160);

    run_to_line_end(ppu, 159);
    EXPECT_EQ(ppu.step(4, 160), kVBlank | kVCount);

    run_to_line_end(ppu, 160);
    EXPECT_EQ(ppu.step(4, kNoMatch), 0u) << "only entering 160 starts VBlank";
}

TEST(PpuTimingTest, LeavingLine227WrapsAndCountsTheFrame) {
    GbaPpu ppu;
    run_to_line_end(ppu, 227);
    // The match is made after the wrap, with vcount already 0.
    EXPECT_EQ(ppu.step(4, 0), kWrap | kVCount);
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.vcount, 0);
    EXPECT_EQ(ppu.frame_count, 1u);

    run_to_line_end(ppu, 227);
    EXPECT_EQ(ppu.step(4, kNoMatch), kWrap);
    EXPECT_EQ(ppu.frame_count, 2u);
}

// HBlank is reported on VBlank lines too, and events of different lines are merged into one
// result.
TEST(PpuTimingTest, OneCallCanReportSeveralEvents) {
    GbaPpu ppu;
    run_to_line_end(ppu, 159);
    // Line end, then all of line 160 up to its HBlank.
    EXPECT_EQ(ppu.step(4 + 1008, 160), kVBlank | kVCount | kHBlank);
    EXPECT_EQ(ppu.line, 160u);
    EXPECT_EQ(ppu.dot, 252u);
}

struct NextEventCase {
    std::uint32_t dot;
    std::uint32_t dot_cycles;
    std::uint32_t expected;
};

TEST(PpuTimingTest, CyclesToNextEventCountsToHBlankOrLineEnd) {
    // Before dot 252 the result is 1008 minus the cycles already spent in the line, from there on
    // 1232 minus them: dot 100 with 2 cycles gives 1008 - 402 = 606, and dot 252 with 1 gives 1232
    // - 1009 = 223.
    const NextEventCase cases[] = {
        {0, 0, 1008},  {0, 3, 1005}, {251, 0, 4}, {251, 3, 1}, {252, 0, 224},
        {252, 1, 223}, {306, 0, 8},  {307, 0, 4}, {307, 3, 1}, {100, 2, 606},
    };
    for (const NextEventCase& c : cases) {
        GbaPpu ppu;
        ppu.dot = c.dot;
        ppu.dot_cycles = c.dot_cycles;
        EXPECT_EQ(ppu.cycles_to_next_event(), c.expected) << "dot " << c.dot << " cycles " << c.dot_cycles;
    }
}

TEST(PpuTimingTest, FrameSlicedByNextEventHas280896CyclesAndItsEvents) {
    GbaPpu ppu;
    std::uint64_t cycles = 0;
    int vblank = 0, hblank = 0, visible_hblank = 0, wraps = 0, matches = 0;
    while (wraps == 0) {
        const std::uint32_t slice = ppu.cycles_to_next_event();
        // A slice of 0 would keep this loop running forever; the limit on cycles below ends it if
        // the wrap never comes.
        ASSERT_GE(slice, 1u);
        const std::uint32_t bits = ppu.step(slice, 100);
        cycles += slice;
        if (bits & kVBlank) ++vblank;
        if (bits & kHBlank) {
            ++hblank;
            // The slice stops right at HBlank, so vcount still names the line that HBlank belongs
            // to.
            if (ppu.vcount <= 159) ++visible_hblank;
        }
        if (bits & kVCount) ++matches;
        if (bits & kWrap) ++wraps;
        ASSERT_LE(cycles, 280896u);
    }
    EXPECT_EQ(cycles, 280896u);
    EXPECT_EQ(vblank, 1);
    EXPECT_EQ(hblank, 228);
    EXPECT_EQ(visible_hblank, 160);
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(ppu.frame_count, 1u);
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.dot_cycles, 0u);
}

// Most of these slices are not multiples of 4, so the frame only comes out at the same length if
// step carries the leftover cycles from call to call.
TEST(PpuTimingTest, UnevenSlicesGiveTheSameFrame) {
    GbaPpu ppu;
    std::uint64_t cycles = 0;
    int hblank = 0;
    std::uint32_t n = 0;
    while (ppu.frame_count == 0) {
        // Slices of 1..13 cycles, never past the next event.
        const std::uint32_t slice = std::min(ppu.cycles_to_next_event(), 1 + (n++ % 13));
        if (ppu.step(slice, 0xFFFF) & kHBlank) ++hblank;
        cycles += slice;
    }
    EXPECT_EQ(cycles, 280896u);
    EXPECT_EQ(hblank, 228);
}

TEST(PpuTimingTest, AffineWriteNoticeOnlyForBackgrounds2And3) {
    GbaPpu ppu;
    // Numbers on both sides of the valid pair, plus the largest unsigned value, must leave both
    // latches alone.
    for (std::uint32_t bg : {0u, 1u, 4u, 0xFFFFFFFFu}) {
        ppu.mark_affine_reference_written(bg, false);
        ppu.mark_affine_reference_written(bg, true);
    }
    for (const auto& l : ppu.affine_latch) EXPECT_FALSE(l.x_written || l.y_written);
    ppu.mark_affine_reference_written(2, true);
    ppu.mark_affine_reference_written(3, false);
    EXPECT_FALSE(ppu.affine_latch[0].x_written);
    EXPECT_TRUE(ppu.affine_latch[0].y_written);
    EXPECT_TRUE(ppu.affine_latch[1].x_written);
    EXPECT_FALSE(ppu.affine_latch[1].y_written);
}

// The I/O block reads the live counters through the calls the PPU provides.
TEST(PpuTimingTest, IoBlockReadsLiveCountersAndReportsAffineWrites) {
    GbaPpu ppu;
    gba::IoBlock io;
    io.bind_ppu(&ppu, &gba::ppu_io_access());
    io.write16(gba::io_reg::DISPSTAT, 0x6400);  // LYC 100
    run_to_line_end(ppu, 99);
    ppu.step(4 + 1008, 0x64);
    EXPECT_EQ(io.read16(gba::io_reg::VCOUNT), 100u);
    EXPECT_EQ(io.read16(gba::io_reg::DISPSTAT) & 7u, 6u) << "HBlank and VCOUNT match, no VBlank";
    // The fields change without a step, yet DISPSTAT follows: VBlank and HBlank are set, and the
    // match with 100 is gone.
    run_to_line_end(ppu, 160);
    EXPECT_EQ(io.read16(gba::io_reg::DISPSTAT) & 7u, 3u);

    // A write to just half or a single byte of a reference register is enough to raise the notice,
    // and only for the axis it belongs to.
    io.write16(0x2C, 0x1234);  // BG2Y low half
    io.write8(0x38, 0x01);     // BG3X low byte
    EXPECT_TRUE(ppu.affine_latch[0].y_written);
    EXPECT_FALSE(ppu.affine_latch[0].x_written);
    EXPECT_TRUE(ppu.affine_latch[1].x_written);
}

}  // namespace
