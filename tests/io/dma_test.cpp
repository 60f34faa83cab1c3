// The four DMA channels on a flat test bus: timing modes, address control,
// repeat and reload, counts, cost, interrupts and sound FIFO transfers.
#include <gtest/gtest.h>

#include <string>

#include "gba/apu/apu.h"
#include "gba/dma/dma.h"
#include "gba/io/io_block.h"
#include "io_test_support.h"

namespace {

// Programs DMA channels on an IoBlock joined to a bus that logs each access, then compares the log
// with the controller's counters, addresses and costs. The helper program writes the registers and
// lets the start-up delay pass, so an immediate transfer is over when it returns, while a timed
// one stays armed until run_timed_dma or run_sound_dma is called. Counters and logs add up within
// a test, so cases that need them at zero clear them or build a block of their own.
constexpr std::uint16_t kEnable = 0x8000, kIrq = 0x4000, kWord = 0x0400, kRepeat = 0x0200;
// These occupy bits 12 and 13; shifted down by 12 they are the modes 1, 2 and 3 that run_timed_dma
// takes.
constexpr std::uint16_t kVBlank = 0x1000, kHBlank = 0x2000, kSpecial = 0x3000;

// Destination control is bits 5 and 6, source control bits 7 and 8: dest_ctl(3) is 0x60 and
// src_ctl(3) is 0x180.
std::uint16_t dest_ctl(int c) { return static_cast<std::uint16_t>(c << 5); }
std::uint16_t src_ctl(int c) { return static_cast<std::uint16_t>(c << 7); }

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        io.dma_bus = &bus;
        bus.io = &io;
        // Each word holds 0x11110000 plus its own offset, so a copied value tells which source
        // word it came from.
        for (std::uint32_t i = 0; i < 0x400; i += 4) bus.put32(0x02000000 + i, 0x11110000u + i);
    }

    void program(int ch, std::uint32_t sad, std::uint32_t dad, std::uint16_t count, std::uint16_t control) {
        iotest::program_dma(io, ch, sad, dad, count, control);
        // An immediate transfer starts after its start-up.
        io.dma().advance(gba::DmaController::kImmediateStartDelay);
    }
    // The control registers lie 12 bytes apart, which puts channel 3 at 0xBA + 36 = 0xDE.
    std::uint16_t control(int ch) { return io.load16(0xBA + 12 * ch); }

    gba::IoBlock io;
    iotest::ArrayBus bus;
};

TEST_F(DmaTest, ImmediateWordCopyClearsEnableAndRaisesIrq) {
    program(3, 0x02000000, 0x03000000, 4, kEnable | kIrq | kWord);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bus.peek(0x03000000 + 4 * i, 4), 0x11110000u + 4 * i);
    // The word after the fourth must still be zero, which shows that the transfer stops at its
    // count.
    EXPECT_EQ(bus.peek(0x03000010, 4), 0u);
    EXPECT_EQ(control(3), kIrq | kWord);
    // A channel's interrupt flag is bit 8 plus its number, so channel 3 raises bit 11.
    EXPECT_EQ(io.irq_flags(), 1u << 11);
    EXPECT_EQ(io.dma().state().dma_runs[3], 1u);
    EXPECT_EQ(io.dma().state().dma_units[3], 4u);
    // Immediate transfers leave the internal addresses as the enable set them.
    EXPECT_EQ(io.dma().state().dma_source[3], 0x02000000u);
    EXPECT_EQ(io.dma().state().dma_dest[3], 0x03000000u);
}

TEST_F(DmaTest, CountZeroIsTheLargestCount) {
    struct Case {
        int channel;
        std::uint32_t units;
    } cases[] = {{0, 0x4000}, {1, 0x4000}, {2, 0x4000}, {3, 0x10000}};
    for (const auto& c : cases) {
        // The unit count is cumulative, so each channel gets a block and a bus of its own and
        // starts from zero.
        gba::IoBlock fresh;
        iotest::ArrayBus b;
        fresh.dma_bus = &b;
        // Channel 2, for example, starts at 0xB0 + 24 = 0xC8, with the destination, count and
        // control at offsets 4, 8 and 10 from there.
        const std::uint32_t base = 0xB0 + 12 * c.channel;
        fresh.write32(base, 0x02000000);
        fresh.write32(base + 4, 0x02020000);
        fresh.write16(base + 8, 0);
        fresh.write16(base + 10, kEnable | kWord);
        fresh.dma().advance(gba::DmaController::kImmediateStartDelay);
        EXPECT_EQ(fresh.dma().state().dma_units[c.channel], c.units) << "channel " << c.channel;
        EXPECT_EQ(b.writes.size(), c.units);
    }
}

TEST_F(DmaTest, ChannelsZeroToTwoCountWithFourteenBits) {
    // Channel 0 keeps the low 14 bits of the count, and 0xC002 & 0x3FFF is 2. Channel 3 uses all
    // 16 bits.
    program(0, 0x02000000, 0x03000000, 0xC002, kEnable);
    EXPECT_EQ(io.dma().state().dma_units[0], 2u);
    program(3, 0x02000000, 0x03000000, 0xC002, kEnable);
    EXPECT_EQ(io.dma().state().dma_units[3], 0xC002u);
}

TEST_F(DmaTest, AddressControlModes) {
    struct Case {
        const char* name;
        int ctl;
        std::uint32_t sad, dad;
        // Four words span three steps of 4 bytes, so 0x100 ends at 0x10C going up and at 0xF4
        // going down. Control 3 goes up on both sides here; the reload it asks of a destination
        // concerns repeated runs, and a timed source treats it differently.
        std::uint32_t first_src, last_src, first_dst, last_dst;
    } cases[] = {
        {"inc/inc", src_ctl(0) | dest_ctl(0), 0x02000100, 0x03000100, 0x02000100, 0x0200010C, 0x03000100, 0x0300010C},
        {"dec/dec", src_ctl(1) | dest_ctl(1), 0x02000100, 0x03000100, 0x02000100, 0x020000F4, 0x03000100, 0x030000F4},
        {"fixed/fixed", src_ctl(2) | dest_ctl(2), 0x02000100, 0x03000100, 0x02000100, 0x02000100, 0x03000100,
         0x03000100},
        {"src3 increments", src_ctl(3) | dest_ctl(3), 0x02000100, 0x03000100, 0x02000100, 0x0200010C, 0x03000100,
         0x0300010C},
    };
    for (const auto& c : cases) {
        // The bus is shared by all rows, and without clearing its logs front() would still return
        // the first row's access.
        bus.reads.clear();
        bus.writes.clear();
        program(3, c.sad, c.dad, 4, static_cast<std::uint16_t>(kEnable | kWord | c.ctl));
        // This has to be an ASSERT, since front() and back() below are undefined on an empty log.
        ASSERT_EQ(bus.reads.size(), 4u) << c.name;
        EXPECT_EQ(bus.reads.front().address, c.first_src) << c.name;
        EXPECT_EQ(bus.reads.back().address, c.last_src) << c.name;
        EXPECT_EQ(bus.writes.front().address, c.first_dst) << c.name;
        EXPECT_EQ(bus.writes.back().address, c.last_dst) << c.name;
    }
}

TEST_F(DmaTest, HalfwordTransferAlignsAddressesDown) {
    program(3, 0x02000001, 0x03000003, 2, kEnable);
    ASSERT_EQ(bus.writes.size(), 2u);
    EXPECT_EQ(bus.reads[0].address, 0x02000000u);
    EXPECT_EQ(bus.reads[0].size, 2);
    EXPECT_EQ(bus.writes[0].address, 0x03000002u);
    // The first source word is 0x11110000 in little-endian order, so its two halfwords arrive as
    // 0x0000 and then 0x1111.
    EXPECT_EQ(bus.writes[0].value, 0x0000u);
    EXPECT_EQ(bus.writes[1].value, 0x1111u);
}

TEST_F(DmaTest, SourceTopBitsAreIgnored) {
    program(3, 0xF2000010, 0x03000000, 1, kEnable | kWord);
    EXPECT_EQ(bus.reads[0].address, 0x02000010u);
    // The top four bits are already gone from the latched address, not just from the address put
    // on the bus.
    EXPECT_EQ(io.dma().state().dma_source[3], 0x02000010u);
}

TEST_F(DmaTest, ImmediateTransferEndsDisabledEvenWithRepeat) {
    // The console re-arms only timed channels; a game waiting for the enable
    // bit to drop must see it drop.
    program(3, 0x02000000, 0x03000000, 1, kEnable | kRepeat);
    EXPECT_EQ(io.dma().state().dma_runs[3], 1u);
    EXPECT_EQ(control(3), kRepeat);
    // The finished transfer cleared the enable bit, so writing it again is a fresh rise from 0 to
    // 1 and starts a second run.
    io.write16(0xDE, kEnable | kRepeat);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(io.dma().state().dma_runs[3], 2u);

    program(2, 0x02000000, 0x03000000, 1, kEnable);
    EXPECT_FALSE(control(2) & kEnable);
    io.write16(0xD2, kEnable);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(io.dma().state().dma_runs[2], 2u);
}

TEST_F(DmaTest, ControlWriteWithEnableHeldRunsNothing) {
    program(1, 0x02000000, 0x03000000, 1, kEnable | kVBlank | kRepeat);
    io.write16(0xC6, kRepeat | kEnable);  // timing changed to immediate while enabled
    EXPECT_EQ(io.dma().state().dma_runs[1], 0u);
}

TEST_F(DmaTest, ControlWriteWithEnableHeldKeepsInternalAddresses) {
    program(1, 0x02000000, 0x03000000, 1, kEnable | kVBlank | kRepeat);
    // These writes reach only the registers. The internal addresses are loaded when enable rises
    // from 0 to 1, so writing control with enable already set must leave the running position
    // alone.
    io.write32(0xBC, 0x02000200);
    io.write32(0xC0, 0x03000200);
    io.write16(0xC6, kEnable | kVBlank | kRepeat);
    EXPECT_EQ(io.dma().state().dma_source[1], 0x02000000u);
    EXPECT_EQ(io.dma().state().dma_dest[1], 0x03000000u);
}

TEST_F(DmaTest, TimedChannelsRunOnlyAtTheirTiming) {
    program(0, 0x02000000, 0x03000000, 2, kEnable | kHBlank | kWord);
    program(1, 0x02000000, 0x03000100, 3, kEnable | kVBlank | kWord);
    EXPECT_TRUE(bus.writes.empty());
    io.run_timed_dma(1);
    // Mode 1 runs channel 1 alone, with its 3 units. Channel 0 waits for mode 2 and brings the
    // total to 5.
    EXPECT_EQ(bus.writes.size(), 3u);
    EXPECT_EQ(io.dma().state().dma_runs[0], 0u);
    EXPECT_EQ(io.dma().state().dma_runs[1], 1u);
    EXPECT_FALSE(control(1) & kEnable);  // no repeat
    io.run_timed_dma(2);
    EXPECT_EQ(io.dma().state().dma_runs[0], 1u);
    EXPECT_EQ(bus.writes.size(), 5u);
    // Without the repeat bit the first HBlank run disabled channel 0, so this one finds nothing
    // armed.
    io.run_timed_dma(2);
    EXPECT_EQ(io.dma().state().dma_runs[0], 1u);
}

TEST_F(DmaTest, HBlankRepeatReloadsDestination) {
    program(0, 0x02000000, 0x03000040, 2, kEnable | kHBlank | kRepeat | kWord | dest_ctl(3));
    io.run_timed_dma(2);
    io.run_timed_dma(2);
    ASSERT_EQ(bus.writes.size(), 4u);
    // The second run starts at the register's destination again, while the source goes on from 8
    // bytes further. After two runs of two words the source stands at +0x10 and the destination is
    // back at 0x03000040.
    EXPECT_EQ(bus.writes[2].address, 0x03000040u);
    EXPECT_EQ(bus.reads[2].address, 0x02000008u);  // the source carries on
    EXPECT_EQ(io.dma().state().dma_dest[0], 0x03000040u);
    EXPECT_EQ(io.dma().state().dma_source[0], 0x02000010u);
    EXPECT_TRUE(control(0) & kEnable);
}

TEST_F(DmaTest, ATimedTransferIsBusyForTheTimeItTakes) {
    // Count 0 is 0x4000 units on DMA0: a transfer far longer than the 1,232
    // cycles between two HBlanks.
    program(0, 0x02000000, 0x05000000, 0, kEnable | kHBlank | kRepeat);
    // Clearing the total first makes the value read below the cost of this one transfer.
    io.pending_dma_cycles = 0;
    io.run_timed_dma(2);
    EXPECT_EQ(io.dma().state().dma_units[0], 0x4000u);
    const std::uint32_t cost = io.pending_dma_cycles;
    ASSERT_GT(cost, 2u * 0x4000u);
    // The HBlanks of the lines its own time covers find the channel busy.
    for (std::uint32_t passed = 1232; passed < cost; passed += 1232) {
        // Each pass lets one line go by and then offers an HBlank. The loop ends while part of the
        // cost is still left, so each offer has to be refused.
        io.dma().advance_timed(1232);
        io.run_timed_dma(2);
    }
    EXPECT_EQ(io.dma().state().dma_runs[0], 1u);
    // A refused HBlank must add neither a run nor any cycles.
    EXPECT_EQ(io.pending_dma_cycles, cost);
    // The first HBlank after it ends starts it again.
    io.dma().advance_timed(cost);
    io.run_timed_dma(2);
    EXPECT_EQ(io.dma().state().dma_runs[0], 2u);
    // Two runs of 0x4000 units each make 0x8000.
    EXPECT_EQ(io.dma().state().dma_units[0], 0x8000u);
}

TEST_F(DmaTest, HBlankRepeatWithIncrementContinuesDestination) {
    program(0, 0x02000000, 0x03000040, 2, kEnable | kHBlank | kRepeat | kWord | dest_ctl(0));
    io.run_timed_dma(2);
    io.run_timed_dma(2);
    ASSERT_EQ(bus.writes.size(), 4u);
    // With plain increment there is no reload: the first run covers 0x40 to 0x47, the second
    // starts at 0x48, and the address ends at 0x50.
    EXPECT_EQ(bus.writes[2].address, 0x03000048u);
    EXPECT_EQ(io.dma().state().dma_dest[0], 0x03000050u);
}

TEST_F(DmaTest, TimedTransferTreatsSourceControlThreeAsFixed) {
    program(0, 0x02000000, 0x03000000, 3, kEnable | kVBlank | kWord | src_ctl(3));
    io.run_timed_dma(1);
    // The same source control goes upward in an immediate transfer, so the two paths must keep
    // separate rules for the value 3.
    for (const auto& r : bus.reads) EXPECT_EQ(r.address, 0x02000000u);
    EXPECT_EQ(io.dma().state().dma_source[0], 0x02000000u);
}

TEST_F(DmaTest, SpecialTimingNeverRunsOnChannelsZeroAndThree) {
    program(0, 0x02000000, 0x03000000, 1, kEnable | kSpecial | kWord);
    program(3, 0x02000000, 0x03000000, 1, kEnable | kSpecial | kWord);
    // Neither the timed path nor the sound path may take these two channels; the sound transfers
    // that do run in this suite use channels 1 and 2.
    io.run_timed_dma(3);
    io.run_sound_dma(0);
    io.run_sound_dma(3);
    EXPECT_TRUE(bus.writes.empty());
}

TEST_F(DmaTest, TimedChannelsRunInChannelOrder) {
    // The channels are armed as 2, 0, 3 so that the expected order 0, 2, 3 can only come from
    // their numbers.
    program(2, 0x02000000, 0x03000200, 1, kEnable | kVBlank | kWord);
    program(0, 0x02000000, 0x03000000, 1, kEnable | kVBlank | kWord);
    program(3, 0x02000000, 0x03000300, 1, kEnable | kVBlank | kWord);
    io.run_timed_dma(1);
    ASSERT_EQ(bus.writes.size(), 3u);
    EXPECT_EQ(bus.writes[0].address, 0x03000000u);
    EXPECT_EQ(bus.writes[1].address, 0x03000200u);
    EXPECT_EQ(bus.writes[2].address, 0x03000300u);
}

TEST_F(DmaTest, SoundFifoTransferCopiesFourWords) {
    gba::Apu apu;
    io.apu = &apu;
    program(1, 0x02000100, 0x040000A0, 0, 0xF640);  // enabled, IRQ, special, word, repeat, dest fixed
    EXPECT_TRUE(bus.writes.empty());
    // With both internal addresses zeroed, the transfer has to take them from the registers again.
    // The first word in the FIFO is therefore 0x11110100, the one stored at 0x02000100.
    iotest::edit_dma(io, [](gba::DmaState& d) {
        d.dma_source[1] = 0;
        d.dma_dest[1] = 0;
    });
    io.run_sound_dma(1);
    ASSERT_EQ(bus.writes.size(), 4u);
    for (const auto& w : bus.writes) EXPECT_EQ(w.address, 0x040000A0u);
    EXPECT_EQ(apu.fifo_a.count, 4);
    EXPECT_EQ(apu.fifo_a.words[0], 0x11110100u);
    EXPECT_EQ(apu.fifo_a.words[3], 0x1111010Cu);
    // Four words move the source on by 16 bytes, from 0x100 to 0x110, while the destination stays
    // on the FIFO.
    EXPECT_EQ(io.dma().state().dma_source[1], 0x02000110u);
    EXPECT_EQ(io.dma().state().dma_dest[1], 0x040000A0u);
    EXPECT_TRUE(control(1) & kEnable);
    EXPECT_EQ(io.irq_flags(), 1u << 9);
    // The count register holds 0, which would mean 0x4000 units in an ordinary transfer on this
    // channel. A sound transfer ignores it and moves four words.
    EXPECT_EQ(io.dma().state().dma_units[1], 4u);
}

TEST_F(DmaTest, SoundFifoTransferFollowsSourceControl) {
    struct Case {
        int ctl;
        std::uint32_t last_read, final_src;
    } cases[] = {{0, 0x0200010C, 0x02000110}, {1, 0x020000F4, 0x020000F0}, {2, 0x02000100, 0x02000100}};
    for (const auto& c : cases) {
        gba::IoBlock fresh;
        iotest::ArrayBus b;
        fresh.dma_bus = &b;
        fresh.write32(0xC8, 0x02000100);
        fresh.write32(0xCC, 0x040000A4);
        // No start-up delay needs to pass here, because special timing waits for run_sound_dma.
        fresh.write16(0xD2, static_cast<std::uint16_t>(kEnable | kSpecial | kWord | kRepeat | src_ctl(c.ctl)));
        fresh.run_sound_dma(2);
        ASSERT_EQ(b.reads.size(), 4u);
        // Going down, the four reads are at 0x100, 0xFC, 0xF8 and 0xF4, which leaves the source at
        // 0xF0.
        EXPECT_EQ(b.reads.back().address, c.last_read) << c.ctl;
        EXPECT_EQ(fresh.dma().state().dma_source[2], c.final_src) << c.ctl;
    }
}

TEST_F(DmaTest, SoundFifoTransferNeedsSpecialWordTiming) {
    // The control value lacks the word bit, and that alone must keep the sound transfer from
    // running.
    program(1, 0x02000100, 0x040000A0, 0, kEnable | kSpecial | kRepeat);  // halfword
    io.run_sound_dma(1);
    EXPECT_TRUE(bus.writes.empty());
}

// A word costs 8 then 6 cycles on the cartridge and 6 in EWRAM, so eight words take (8 + 6 + 2) +
// 7 * (6 + 6) = 100.
TEST_F(DmaTest, CostOfTheCartridgeToEwramExample) {
    // (N rom + N ewram + 2) + (S rom + S ewram) x 7 with the default waits.
    EXPECT_EQ(io.dma_cycles(0x08000000, 0x02000000, true, 8), 100u);
    // The argument is a real number of units, so 0 costs nothing here, unlike a 0 in the count
    // register.
    EXPECT_EQ(io.dma_cycles(0x08000000, 0x02000000, true, 0), 0u);
    // Internal RAM takes one cycle for each read and each write, so ten units cost 20 plus the
    // fixed 2.
    EXPECT_EQ(io.dma_cycles(0x03000000, 0x03000100, false, 10), 2u * 10 + 2);
    gba::IoBlock unbound;
    EXPECT_EQ(unbound.dma_cycles(0x08000000, 0x02000000, true, 8), 0u);
}

TEST_F(DmaTest, CartridgeUnitsThatStartA128KiBBlockAreNonSequential) {
    // In the first row the halfwords start 8 bytes below 0x08020000, so the fifth one opens a new
    // block and pays 5 instead of 3: 10 + 42 + 2 = 54.
    struct Case {
        std::uint32_t source;
        bool word;
        std::uint32_t count;
        std::uint32_t expected;
    };
    // Default waits to EWRAM: cartridge halfword N 5 / S 3, word N 8 / S 6;
    // EWRAM halfword 3, word 6.
    const Case cases[] = {
        {0x0801FFF8, false, 8, (5 + 3 + 2) + 7 * (3 + 3) + (5 - 3)},               // one block start
        {0x0803FFFC, true, 0x8002, (8 + 6 + 2) + 0x8001 * (6 + 6) + 2 * (8 - 6)},  // two
        {0x08020000, false, 4, (5 + 3 + 2) + 3 * (3 + 3)},  // starts on one: the first is N anyway
        {0x0201FFFC, false, 4, (3 + 3 + 2) + 3 * (3 + 3)},  // work RAM has no blocks
    };
    // The second row's words cross at 0x08040000 with unit 1 and at 0x08060000 with unit 0x8001,
    // the last one, so its count is just large enough for two surcharges of 2.
    for (const Case& c : cases)
        EXPECT_EQ(io.dma_cycles(c.source, 0x02000000, c.word, c.count), c.expected) << std::hex << c.source;
}

TEST_F(DmaTest, TransferCostGoesToPendingCycles) {
    program(3, 0x08000000, 0x02000000, 8, kEnable | kWord);
    EXPECT_EQ(io.pending_dma_cycles, 100u);
    program(0, 0x03000000, 0x03000100, 4, kEnable | kHBlank);
    io.run_timed_dma(2);
    // Costs add up until someone clears them: the 100 from the first transfer plus 2 * 4 + 2 = 10
    // for four halfwords within internal RAM.
    EXPECT_EQ(io.pending_dma_cycles, 100u + 2 * 4 + 2);
}

TEST_F(DmaTest, NoBusNoTransfer) {
    gba::IoBlock unbound;
    unbound.write32(0xD4, 0x02000000);
    unbound.write32(0xD8, 0x03000000);
    unbound.write16(0xDC, 1);
    unbound.write16(0xDE, kEnable | kIrq);
    EXPECT_EQ(unbound.dma().state().dma_runs[3], 0u);
    EXPECT_EQ(unbound.irq_flags(), 0u);
}

TEST(DmaBackend, NameIsThePerUnitBusService) {
    // Wrapping the name in std::string makes the comparison one of text, even where the function
    // returns a plain pointer.
    EXPECT_EQ(std::string(gba::dma_ram_backend_name()), "LLE (per-unit DMA bus service)");
}

}  // namespace
