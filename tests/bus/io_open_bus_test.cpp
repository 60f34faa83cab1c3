// I/O reads through the bus: fragments with nothing readable and the space
// past the register block answer the CPU's open bus (the prefetched
// opcode), as unmapped memory does; readable fragments and the
// memory-control register and its 64 KiB mirrors answer their values.
#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace bus_test {
namespace {

struct IoOpenBusCase {
    std::uint32_t address;
    std::uint8_t size;
    std::uint32_t expected;  // in the bits the caller uses
};

TEST_F(BusFixture, UnreadableIoAnswersThePrefetchedOpcode) {
    put32(rom, 0x108, 0xE59F1234);  // the opcode at pc + 8
    load_rom();
    bus->fetch_pc = 0x08000100;
    bus->fetch_thumb = 0;
    bus->write16(0x04000010, 0xFFFF);  // BG0HOFS
    bus->write32(0x040000B8, 0x7FFF'FFFF);  // DMA0CNT, not enabled
    bus->write16(0x04000008, 0xFFFF);  // BG0CNT
    const IoOpenBusCase cases[] = {
        {0x04000010, 2, 0x1234},      // BG0HOFS
        {0x04000012, 2, 0xE59F},      // BG0VOFS: the upper lane
        {0x040000B0, 4, 0xE59F1234},  // DMA0SAD
        {0x0400004D, 1, 0x12},        // MOSAIC high byte
        {0x040000E3, 1, 0xE5},        // unused
        {0x04000400, 2, 0x1234},      // past the block
        {0x04010804, 4, 0xE59F1234},  // beside a memory-control mirror
        {0x040000B8, 2, 0x0000},      // DMA0CNT_L: its fragment is readable
        {0x040000B8, 4, 0x77E0'0000},
        {0x04000008, 2, 0xDFFF},      // BG0CNT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "@" << c.address << " size " << int{c.size});
        const std::uint32_t v = c.size == 1   ? bus->read8(c.address) & 0xFF
                                : c.size == 2 ? bus->read16(c.address) & 0xFFFF
                                              : bus->read32(c.address);
        EXPECT_EQ(v, c.expected);
    }
    // The register image is not memory the bus lacks: nothing is counted
    // as unmapped, while reads past the block still count as unhandled I/O.
    EXPECT_EQ(bus->unmapped_count, 0u);
    EXPECT_EQ(bus->io.io_unhandled, 2u);
}

TEST_F(BusFixture, ThumbIoOpenBusRepeatsTheHalfword) {
    rom[0x104] = 0x34;
    rom[0x105] = 0x12;
    load_rom();
    bus->fetch_pc = 0x08000100;
    bus->fetch_thumb = 1;
    EXPECT_EQ(bus->read32(0x04000054), 0x12341234u);  // BLDY and its unused partner
}

TEST_F(BusFixture, MemoryControlMirrorsStillAnswer) {
    load_rom();
    bus->fetch_pc = 0x08000100;
    bus->write32(0x04000800, 0x0D000020);
    EXPECT_EQ(bus->read32(0x04000800), 0x0D000020u);
    EXPECT_EQ(bus->read32(0x04FF0800), 0x0D000020u);
    EXPECT_EQ(bus->read16(0x04120802) & 0xFFFF, 0x0D00u);
}

}  // namespace
}  // namespace bus_test
