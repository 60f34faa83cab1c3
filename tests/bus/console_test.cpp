// A console built whole: the I/O block reads its own PPU's counters, tells
// its own PPU of affine reference writes and runs DMA on its own bus, and two
// consoles alive at once keep to their own parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "gba/console/console.h"

namespace {

void set_counters(gba::GbaPpu& ppu, std::uint32_t line, std::uint32_t dot) {
    ppu.line = line;
    ppu.dot = dot;
    ppu.vcount = static_cast<std::uint16_t>(line);
}

TEST(ConsoleTest, DispstatAndVcountReadThePpuCounters) {
    gba::Console console;
    gba::GbaBus& bus = console.bus();
    const struct {
        std::uint32_t line, dot;
        std::uint16_t lyc, status;  // DISPSTAT bits 0-2
    } cases[] = {
        {0, 0, 0, 4},       // VCOUNT match only
        {100, 260, 0, 2},   // HBlank
        {160, 10, 160, 5},  // VBlank and match
        {227, 307, 1, 3},   // VBlank and HBlank
    };
    for (const auto& c : cases) {
        set_counters(console.ppu(), c.line, c.dot);
        bus.write16(0x04000004, static_cast<std::uint16_t>(c.lyc << 8));
        EXPECT_EQ(bus.read16(0x04000004) & 7u, c.status) << "line " << c.line << " dot " << c.dot;
        EXPECT_EQ(bus.read16(0x04000006), c.line);
        EXPECT_EQ(bus.read8(0x04000006), c.line & 0xFF);
    }
}

TEST(ConsoleTest, AffineReferenceWritesReachThePpu) {
    gba::Console console;
    console.bus().write16(0x04000028, 0x1234);  // BG2X low half
    console.bus().write8(0x0400003C, 0x56);     // BG3Y
    EXPECT_TRUE(console.ppu().affine_latch[0].x_written);
    EXPECT_FALSE(console.ppu().affine_latch[0].y_written);
    EXPECT_FALSE(console.ppu().affine_latch[1].x_written);
    EXPECT_TRUE(console.ppu().affine_latch[1].y_written);
}

TEST(ConsoleTest, ImmediateDmaCopiesOnTheConsolesBus) {
    gba::Console console;
    gba::GbaBus& bus = console.bus();
    for (std::uint32_t i = 0; i < 8; ++i) bus.write32(0x02000000 + 4 * i, 0xA0B0C000u + i);
    bus.write32(0x040000D4, 0x02000000);           // DMA3SAD
    bus.write32(0x040000D8, 0x03000100);           // DMA3DAD
    bus.write32(0x040000DC, (0x8400u << 16) | 8);  // 8 words, start now
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bus.read32(0x03000100 + 4 * i), 0xA0B0C000u + i) << i;
    EXPECT_EQ(bus.read32(0x03000120), 0u);
    EXPECT_EQ(console.io().dma().state().dma_runs[3], 1u);
    EXPECT_EQ(console.io().dma().state().dma_units[3], 8u);
}

TEST(ConsoleTest, TwoConsolesKeepToTheirOwnPpus) {
    auto first = std::make_unique<gba::Console>();
    set_counters(first->ppu(), 20, 0);
    {
        gba::Console second;
        set_counters(second.ppu(), 200, 300);
        EXPECT_EQ(first->bus().read16(0x04000006), 20u);
        EXPECT_EQ(second.bus().read16(0x04000006), 200u);
        EXPECT_EQ(first->bus().read16(0x04000004) & 3u, 0u);
        EXPECT_EQ(second.bus().read16(0x04000004) & 3u, 3u);
        second.bus().write16(0x04000038, 1);
        EXPECT_FALSE(first->ppu().affine_latch[1].x_written);
        EXPECT_TRUE(second.ppu().affine_latch[1].x_written);
        EXPECT_EQ(first->io().dma_bus, &first->bus());
        EXPECT_EQ(second.io().dma_bus, &second.bus());
    }
    // The second one is gone; the first still reads its own PPU.
    set_counters(first->ppu(), 161, 0);
    EXPECT_EQ(first->bus().read16(0x04000006), 161u);
    EXPECT_EQ(first->bus().read16(0x04000004) & 1u, 1u);
}

}  // namespace
