// DMA behaviour from the console's documentation on a flat test bus: address
// widths per channel, the data latch, cartridge sources that always count
// up, the cartridge-to-cartridge cost and the start-up of immediate
// transfers.
#include <gtest/gtest.h>

#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/dma/dma.h"
#include "gba/io/io_block.h"
#include "io_test_support.h"

namespace {

constexpr std::uint16_t kEnable = 0x8000, kWord = 0x0400, kHBlank = 0x2000;

class DmaAccuracyTest : public ::testing::Test {
protected:
    void SetUp() override {
        io.dma_bus = &bus;
        bus.io = &io;
    }
    void program(int ch, std::uint32_t sad, std::uint32_t dad, std::uint16_t count, std::uint16_t control) {
        iotest::program_dma(io, ch, sad, dad, count, control);
    }
    void run(int ch, std::uint32_t sad, std::uint32_t dad, std::uint16_t count, std::uint16_t control) {
        program(ch, sad, dad, count, control);
        io.dma().advance(gba::DmaController::kImmediateStartDelay);
    }

    gba::IoBlock io;
    iotest::ArrayBus bus;
};

TEST_F(DmaAccuracyTest, AddressWidthsPerChannel) {
    // DMA0 source and DMA0-2 destinations 27 bits, the rest 28.
    struct Case {
        int channel;
        std::uint32_t sad, dad;
        std::uint32_t read_at, written_at;
    } cases[] = {
        {0, 0x02000010, 0x0E000000, 0x02000010, 0x06000000}, {0, 0x18000010, 0x03000000, 0x00000010, 0x03000000},
        {1, 0x18000010, 0x0E000004, 0x08000010, 0x06000004}, {2, 0xF2000010, 0xFF000008, 0x02000010, 0x07000008},
        {3, 0x18000010, 0x1E000000, 0x08000010, 0x0E000000}, {3, 0xF3000020, 0xF2000000, 0x03000020, 0x02000000},
    };
    for (const auto& c : cases) {
        bus.reads.clear();
        bus.writes.clear();
        run(c.channel, c.sad, c.dad, 1, kEnable | kWord);
        const std::uint32_t read_at = c.read_at < 0x02000000 ? 0xFFFFFFFF : c.read_at;  // latched, no bus read
        if (read_at != 0xFFFFFFFF) {
            ASSERT_EQ(bus.reads.size(), 1u) << c.channel;
            EXPECT_EQ(bus.reads[0].address, read_at) << c.channel;
        } else {
            EXPECT_TRUE(bus.reads.empty()) << c.channel;
        }
        ASSERT_EQ(bus.writes.size(), 1u) << c.channel;
        EXPECT_EQ(bus.writes[0].address, c.written_at) << c.channel;
    }
}

TEST_F(DmaAccuracyTest, BiosAndUnmappedReadsGiveTheChannelsLatch) {
    bus.put32(0x02000000, 0x11223344);
    bus.put16(0x02000010, 0xBEEF);
    struct Case {
        int channel;
        std::uint32_t first_src;
        std::uint16_t first_control;
        std::uint32_t latched_src;
        std::uint16_t control;
        std::uint32_t expected;
    } cases[] = {
        {3, 0x02000000, kEnable | kWord, 0x00000000, kEnable | kWord, 0x11223344},
        {3, 0x02000000, kEnable | kWord, 0x00003FFE, kEnable, 0x3344},      // the destination's half, not the source's
        {1, 0x02000010, kEnable, 0x01000000, kEnable | kWord, 0xBEEFBEEF},  // halfword in both halves
        {2, 0x02000010, kEnable, 0x00004002, kEnable, 0xBEEF},
        {0, 0x02000000, kEnable | kWord, 0x08000000, kEnable | kWord, 0x11223344},  // DMA0 cannot reach ROM
    };
    for (const auto& c : cases) {
        run(c.channel, c.first_src, 0x03000000, 1, c.first_control);
        EXPECT_EQ(io.dma().data_latch(c.channel), c.first_control & kWord ? 0x11223344u : 0xBEEFBEEFu);
        bus.put32(0x03000100, 0);
        run(c.channel, c.latched_src, 0x03000100, 1, c.control);
        EXPECT_EQ(bus.peek(0x03000100, 4), c.expected) << c.channel << " " << std::hex << c.latched_src;
    }
    // Each channel keeps its own latch.
    run(0, 0x02000010, 0x03000000, 1, kEnable);
    run(3, 0x02000000, 0x03000000, 1, kEnable | kWord);
    EXPECT_EQ(io.dma().data_latch(0), 0xBEEFBEEFu);
    EXPECT_EQ(io.dma().data_latch(3), 0x11223344u);
}

TEST_F(DmaAccuracyTest, CartridgeSourcesAlwaysCountUp) {
    for (std::uint32_t i = 0; i < 4; ++i) bus.put32(0x08000100 + 4 * i, 0xA0 + i);
    struct Case {
        std::uint32_t sad;
        std::uint16_t source_control;
        std::uint32_t first, second;  // units read
    } cases[] = {
        {0x08000100, 0 << 7, 0x08000100, 0x08000104}, {0x08000100, 1 << 7, 0x08000100, 0x08000104},
        {0x08000100, 2 << 7, 0x08000100, 0x08000104}, {0x0D000100, 1 << 7, 0x0D000100, 0x0D000104},
        {0x02000100, 1 << 7, 0x02000100, 0x020000FC}, {0x02000100, 2 << 7, 0x02000100, 0x02000100},
    };
    for (const auto& c : cases) {
        bus.reads.clear();
        run(3, c.sad, 0x03000000, 2, kEnable | kWord | c.source_control);
        ASSERT_EQ(bus.reads.size(), 2u);
        EXPECT_EQ(bus.reads[0].address, c.first) << std::hex << c.sad << " " << c.source_control;
        EXPECT_EQ(bus.reads[1].address, c.second) << std::hex << c.sad << " " << c.source_control;
    }
    // A timed channel with the fixed source control counts up from ROM too.
    bus.reads.clear();
    program(3, 0x08000100, 0x03000000, 2, kEnable | kWord | kHBlank | (2 << 7));
    io.run_timed_dma(2);
    ASSERT_EQ(bus.reads.size(), 2u);
    EXPECT_EQ(bus.reads[1].address, 0x08000104u);
    EXPECT_EQ(io.dma().state().dma_source[3], 0x08000108u);
}

TEST_F(DmaAccuracyTest, CartridgeToCartridgeFirstWriteIsSequential) {
    // Flat bus: cartridge halfword 5 N / 3 S, word 8 / 6; EWRAM 3 / 6. The
    // set-up is 2I for every pair of regions; the cartridge's accesses after
    // the first are S within one 128 KiB block, N across blocks.
    struct Case {
        std::uint32_t src, dst;
        bool word;
        std::uint32_t count, cycles;
    } cases[] = {
        {0x08000000, 0x08001000, false, 1, 5 + 3 + 2},
        {0x08000000, 0x0D000000, false, 4, 5 * 8 + 2},
        {0x08000000, 0x08001000, true, 2, (8 + 6 + 2) + (6 + 6)},
        {0x08000000, 0x02000000, true, 8, (8 + 6 + 2) + (6 + 6) * 7},
        {0x02000000, 0x08000000, false, 1, 3 + 5 + 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(io.dma_cycles(c.src, c.dst, c.word, c.count), c.cycles) << std::hex << c.src << " " << c.dst;
}

TEST_F(DmaAccuracyTest, EachUnitCostsWhatItsOwnRegionCharges) {
    // Flat bus as above, IWRAM 1 cycle. A transfer leaving one region for
    // another mid-way charges each unit where it lands; a cartridge unit
    // that is not in the previous unit's 128 KiB block is non-sequential.
    constexpr std::uint16_t kDecrementSource = 1 << 7, kDecrementDest = 1 << 5;
    struct Case {
        std::uint32_t sad, dad;
        std::uint16_t count, control;
        std::uint32_t cycles;
        const char* what;
    } cases[] = {
        {0x02FFFFF8, 0x03000100, 4, kWord, 2 + 2 * (6 + 1) + 2 * (1 + 1), "EWRAM end into IWRAM"},
        {0x03000004, 0x03000100, 4, kWord | kDecrementSource, 2 + 2 * (1 + 1) + 2 * (6 + 1),
         "IWRAM start down into EWRAM"},
        {0x03000100, 0x02FFFFFC, 2, kWord, 2 + (1 + 6) + (1 + 1), "destination from EWRAM into IWRAM"},
        {0x03000100, 0x03000004, 3, kWord | kDecrementDest, 2 + 2 * (1 + 1) + (1 + 6),
         "destination down from IWRAM into EWRAM"},
        {0x0DFFFFFC, 0x03000100, 4, 0, 2 + (5 + 1) + (3 + 1) + 2 * (1 + 1), "cartridge end into the save area"},
        {0x0801FFFC, 0x03000100, 4, 0, 2 + (5 + 1) + (3 + 1) + (5 + 1) + (3 + 1), "a 128 KiB block starts again"},
    };
    for (const auto& c : cases) {
        io.pending_dma_cycles = 0;
        run(3, c.sad, c.dad, c.count, kEnable | c.control);
        EXPECT_EQ(io.pending_dma_cycles, c.cycles) << c.what;
    }
    // A timed transfer walks its units the same way.
    io.pending_dma_cycles = 0;
    program(3, 0x02FFFFFC, 0x03000100, 2, kEnable | kWord | kHBlank);
    io.run_timed_dma(2);
    EXPECT_EQ(io.pending_dma_cycles, 2u + (6 + 1) + (1 + 1));
}

TEST_F(DmaAccuracyTest, ImmediateTransferStartsAfterItsStartUp) {
    bus.put32(0x02000000, 0x12345678);
    program(3, 0x02000000, 0x03000000, 1, kEnable | kWord);
    // Written at w: the CPU runs on in w+1 and w+2, the DMA holds the bus in
    // w+3 (its first internal cycle) and reads at w+4.
    EXPECT_EQ(io.dma().cycles_to_start(), 4u);
    EXPECT_EQ(bus.peek(0x03000000, 4), 0u);  // the CPU runs on meanwhile
    EXPECT_EQ(io.pending_dma_cycles, 0u);
    io.dma().advance(3);
    EXPECT_EQ(bus.peek(0x03000000, 4), 0u);
    EXPECT_EQ(io.dma().cycles_to_start(), gba::DmaController::kBusTakeoverLead);
    io.dma().advance(1);
    EXPECT_EQ(bus.peek(0x03000000, 4), 0x12345678u);
    EXPECT_EQ(io.dma().cycles_to_start(), gba::DmaController::kNoStart);
    EXPECT_EQ(io.load16(0xDE) & kEnable, 0);
    EXPECT_GT(io.pending_dma_cycles, 0u);

    // Disabling in the start-up cancels it.
    bus.put32(0x03000000, 0);
    program(3, 0x02000000, 0x03000000, 1, kEnable | kWord);
    io.write16(0xDE, kWord);
    io.dma().advance(4);
    EXPECT_EQ(bus.peek(0x03000000, 4), 0u);
    EXPECT_EQ(io.dma().state().dma_runs[3], 1u);
}

TEST_F(DmaAccuracyTest, ChannelsDueTogetherRunLowestFirst) {
    bus.put32(0x02000000, 0xAAAA0000);
    bus.put32(0x02000004, 0xBBBB0000);
    program(3, 0x02000000, 0x03000000, 1, kEnable | kWord);
    program(1, 0x02000004, 0x03000000, 1, kEnable | kWord);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(bus.writes.size(), 2u);
    EXPECT_EQ(bus.peek(0x03000000, 4), 0xAAAA0000u);  // DMA3 ran last
}

TEST(DmaConsoleBusTest, RestoreStartsAnEnabledImmediateChannelAndRederivesTheLatch) {
    auto bus = std::make_unique<gba::GbaBus>();
    gba::IoBlock& io = bus->io;
    io.dma_bus = bus.get();
    bus->write32(0x02000000, 0x0F0F0F0F);
    bus->write32(0x02000004, 0x0A0A0A0A);
    auto program = [&](int ch, std::uint32_t sad, std::uint32_t dad, std::uint16_t control) {
        const std::uint32_t b = 0xB0 + 12 * ch;
        io.write32(b, sad);
        io.write32(b + 4, dad);
        io.write16(b + 8, 2);
        io.write16(b + 10, control);
    };
    program(2, 0x02000000, 0x03000000, kEnable | kWord);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(io.dma().data_latch(2), 0x0A0A0A0Au);
    // The CPU's next open-bus read gets the last word, later instructions
    // the prefetch again.
    bus->fetch_pc = 0x03000010;
    EXPECT_EQ(bus->read32(0x00004000), 0x0A0A0A0Au);
    EXPECT_EQ(bus->read16(0x00004002), 0x0A0Au);
    bus->fetch_pc = 0x03000014;
    EXPECT_EQ(bus->read32(0x00004000), bus->open_bus_value(0x03000014, false));
    program(3, 0x02000000, 0x03000010, kEnable | kWord);
    const gba::DmaState saved = io.dma().state();
    io.dma().restore(saved);
    EXPECT_EQ(io.dma().data_latch(2), 0x0A0A0A0Au);  // read back from its last source unit
    EXPECT_EQ(io.dma().data_latch(3), 0u);
    EXPECT_EQ(io.dma().cycles_to_start(), gba::DmaController::kImmediateStartDelay);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(bus->read32(0x03000014), 0x0A0A0A0Au);
}

}  // namespace
