// Register semantics of the I/O block: interrupts, read-only bits, HALT,
// display status through the PPU, keys, access widths and the state hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gba/apu/apu.h"
#include "gba/io/io_block.h"
#include "io_test_support.h"

using gba::IoBlock;

namespace {

class IoRegisterTest : public ::testing::Test {
protected:
    IoBlock io;
    iotest::FakePpu ppu;
};

TEST_F(IoRegisterTest, PowerOnImageHoldsKeysAndSoundBias) {
    EXPECT_EQ(io.read16(0x130), 0x03FFu);
    EXPECT_EQ(io.read16(0x088), 0x0200u);
    EXPECT_EQ(io.keys, 0x3FF);
    EXPECT_EQ(io.keys_extra, 0x3FF);
    EXPECT_EQ(io.halt_requested, 0);
    EXPECT_EQ(io.read16(0x202), 0u);
}

TEST_F(IoRegisterTest, InterruptFlagsClearByWritingOne) {
    io.raise_irq(0x0003);
    io.write16(0x202, 0x0001);
    EXPECT_EQ(io.irq_flags(), 0x0002);
    io.write8(0x203, 0xFF);  // high byte holds nothing
    EXPECT_EQ(io.irq_flags(), 0x0002);
    io.raise_irq(0x0900);
    io.write8(0x203, 0x01);
    EXPECT_EQ(io.irq_flags(), 0x0802);
    // A word write acknowledges through its high half while storing IE.
    io.write32(0x200, 0x0002'0005);
    EXPECT_EQ(io.irq_enable(), 0x0005);
    EXPECT_EQ(io.irq_flags(), 0x0800);
}

TEST_F(IoRegisterTest, IrqPendingNeedsMasterEnable) {
    io.write16(0x200, 0x0001);
    io.raise_irq(0x0001);
    EXPECT_FALSE(io.irq_pending());
    io.write16(0x208, 1);
    EXPECT_TRUE(io.irq_pending());
    EXPECT_EQ(io.irq_master_enable(), 1u);
    io.write16(0x200, 0x0002);
    EXPECT_FALSE(io.irq_pending());
}

// A halfword write to 0x300 writes HALTCNT's byte too, and so halts (or
// stops) as the byte write does.
TEST_F(IoRegisterTest, HaltcntByteAndHalfwordWritesHalt) {
    io.write16(0x300, 0x8001);
    EXPECT_EQ(io.halt_requested, 1);
    EXPECT_EQ(io.regs[0x300], 0x01);
    EXPECT_EQ(io.regs[0x301], 0x80);
    io.halt_requested = 0;
    io.write16(0x300, 0x0001);
    EXPECT_EQ(io.halt_requested, 1);
    io.halt_requested = 0;
    io.write8(0x301, 0x80);  // STOP halts like HALT
    EXPECT_EQ(io.halt_requested, 1);
    io.halt_requested = 0;
    io.write8(0x301, 0x00);
    EXPECT_EQ(io.halt_requested, 1);
}

// The boot sets POSTFLG; no store clears it again.
TEST_F(IoRegisterTest, PostflgOnceSetStaysSet) {
    io.write8(0x300, 0x01);
    io.write8(0x300, 0x00);
    EXPECT_EQ(io.read8(0x300), 1u);
    io.write16(0x300, 0x0000);
    EXPECT_EQ(io.read8(0x300), 1u);
    io.write32(0x300, 0);
    EXPECT_EQ(io.read8(0x300), 1u);
}

// Bound to the bus's flag, HALTCNT obeys only while the CPU's pc lies in
// the BIOS, by byte, halfword or word; POSTFLG takes its bit either way.
TEST_F(IoRegisterTest, HaltcntObeysOnlyWhileTheCpuIsInTheBios) {
    struct Case {
        const char* what;
        void (*write)(gba::IoBlock&);
    } const cases[] = {
        {"byte", [](gba::IoBlock& b) { b.write8(0x301, 0x00); }},
        {"halfword", [](gba::IoBlock& b) { b.write16(0x300, 0x0001); }},
        {"word", [](gba::IoBlock& b) { b.write32(0x300, 0x00000001); }},
    };
    for (const Case& c : cases) {
        for (const std::uint8_t in_bios : {0, 1}) {
            gba::IoBlock block;
            block.bind_cpu_in_bios(&in_bios);
            c.write(block);
            EXPECT_EQ(block.halt_requested, in_bios) << c.what << " in_bios " << int{in_bios};
        }
    }
}

TEST_F(IoRegisterTest, PostflgKeepsOneBit) {
    io.write8(0x300, 0xFF);
    EXPECT_EQ(io.regs[0x300], 0x01);
    EXPECT_EQ(io.read8(0x300), 1u);
}

TEST_F(IoRegisterTest, DispstatWithPpuShowsLiveFlags) {
    struct Case {
        std::uint32_t line, dot;
        std::uint16_t vcount, stored, expected;
    } cases[] = {
        {160, 100, 160, 0xA018, 0xA01D},  // VBlank, LYC 0xA0 matches
        {20, 260, 20, 0x1400, 0x1406},    // HBlank, LYC 0x14 matches
        {159, 251, 3, 0x0200, 0x0200},    // last visible dot, no match
        {227, 307, 227, 0x0000, 0x0003},
    };
    ppu.bind(io);
    for (const auto& c : cases) {
        ppu.line = c.line;
        ppu.dot = c.dot;
        ppu.vcount = c.vcount;
        io.store16(0x004, c.stored);
        EXPECT_EQ(io.read16(4), c.expected) << "line " << c.line;
        EXPECT_EQ(io.read8(4), c.expected & 0xFFu);
        EXPECT_EQ(io.read8(5), c.stored >> 8);
        EXPECT_EQ(io.read32(4), c.expected | (std::uint32_t{c.vcount} << 16));
        EXPECT_EQ(io.dispstat(), c.stored);
    }
}

TEST_F(IoRegisterTest, VcountComesFromPpuOrReadsZeroWithout) {
    io.regs[6] = 0x55;  // only a direct poke can put anything there
    EXPECT_EQ(io.read16(6), 0u);
    EXPECT_EQ(io.read8(6), 0x55u);
    ppu.vcount = 0x9F;
    io.ppu = ppu.as_ppu();  // a PPU without its calls is no PPU
    EXPECT_EQ(io.read16(6), 0u);
    EXPECT_EQ(io.read8(6), 0x55u);
    io.write8(0x28, 1);
    EXPECT_TRUE(ppu.affine_marks.empty());
    ppu.bind(io);
    EXPECT_EQ(io.read16(6), 0x9Fu);
    EXPECT_EQ(io.read8(6), 0x9Fu);
    EXPECT_EQ(io.read8(7), 0u);
}

TEST_F(IoRegisterTest, DispstatWithoutPpuReadsTheImage) {
    io.store16(0x004, 0x1234);
    EXPECT_EQ(io.read16(4), 0x1234u);
}

TEST_F(IoRegisterTest, ReadOnlyBitsSurviveEveryWidth) {
    io.store16(0x004, 0x0005);
    io.write16(4, 0xFFFF);
    EXPECT_EQ(io.load16(4), 0xFFFD);
    io.store16(0x004, 0x0002);
    io.write8(4, 0xFF);
    EXPECT_EQ(io.load16(4), 0x00FA);
    io.write32(4, 0xFFFF'FFFF);  // DISPSTAT and VCOUNT together
    EXPECT_EQ(io.load16(4), 0xFFFA);
    EXPECT_EQ(io.load16(6), 0x0000);

    for (std::uint32_t o : {6u, 7u}) io.write8(o, 0xAB);
    io.write16(6, 0x1234);
    EXPECT_EQ(io.load16(6), 0x0000);

    io.write16(0x130, 0x0000);
    io.write8(0x130, 0x00);
    io.write8(0x131, 0x00);
    EXPECT_EQ(io.read16(0x130), 0x03FFu);
}

TEST_F(IoRegisterTest, SoundcntHFifoResetBitsReadZero) {
    gba::Apu apu;
    for (bool with_apu : {false, true}) {
        io.apu = with_apu ? &apu : nullptr;
        io.write16(0x082, 0xFFFF);
        EXPECT_EQ(io.read16(0x082), 0x770Fu) << with_apu;  // bits 4-7 unused
        io.write8(0x083, 0xFF);
        EXPECT_EQ(io.read8(0x083), 0x77u) << with_apu;
        io.write32(0x080, 0xFFFF'1234);
        EXPECT_EQ(io.read32(0x080), 0x770F'1234u) << with_apu;
    }
}

TEST_F(IoRegisterTest, KeyinputIsTheAndOfBothSources) {
    io.set_keys(0x3FE);
    EXPECT_EQ(io.read16(0x130), 0x3FEu);
    io.set_keys_extra(0x3FD);
    EXPECT_EQ(io.read16(0x130), 0x3FCu);
    io.set_keys(0xFFFF);  // bits above the ten keys are dropped
    EXPECT_EQ(io.keys, 0x3FF);
    EXPECT_EQ(io.read16(0x130), 0x3FDu);
    io.set_keys_extra(0x3FF);
    EXPECT_EQ(io.read16(0x130), 0x3FFu);
}

TEST_F(IoRegisterTest, OutOfRangeAccessesCountAsUnhandled) {
    EXPECT_EQ(io.read16(0x3FF), 0u);
    EXPECT_EQ(io.read8(0x400), 0u);
    EXPECT_EQ(io.read32(0x3FD), 0u);
    EXPECT_EQ(io.io_unhandled, 3u);
    io.write8(0x410, 0xFF);  // the BIOS's own poke is not an error
    EXPECT_EQ(io.io_unhandled, 3u);
    io.write8(0x411, 1);
    io.write16(0x3FF, 1);
    io.write32(0x3FE, 1);
    EXPECT_EQ(io.io_unhandled, 6u);
    EXPECT_EQ(io.read8(0x3FF), 0u);  // last byte is in range
    EXPECT_EQ(io.read32(0x3FC), 0u);
    EXPECT_EQ(io.io_unhandled, 6u);
}

TEST_F(IoRegisterTest, ByteWritesStartNothing) {
    iotest::ArrayBus bus;
    io.dma_bus = &bus;
    // DMA3 immediate, 32-bit, 1 unit, written by bytes.
    io.store32(0xD4, 0x02000000);
    io.store32(0xD8, 0x02000100);
    io.store16(0xDC, 1);
    io.write8(0xDE, 0x00);
    io.write8(0xDF, 0x84);
    EXPECT_EQ(io.dma().state().dma_runs[3], 0u);
    // Timer 0 started by bytes.
    io.write8(0x100, 0x34);
    io.write8(0x103, 0x80);
    EXPECT_EQ(io.timers().state().timer_control[0], 0);
    EXPECT_EQ(io.timers().state().timer_reload[0], 0);
    io.advance_timers(100);
    EXPECT_EQ(io.read16(0x100), 0u);
    // Serial start by bytes.
    io.write8(0x128, 0x81);
    EXPECT_FALSE(io.serial().busy());
    EXPECT_EQ(io.cycles_to_serial_event(), 0xFFFFFFFFu);
}

TEST_F(IoRegisterTest, AffineReferenceWritesTellThePpu) {
    ppu.bind(io);
    io.write8(0x28, 1);
    io.write8(0x2C, 1);
    io.write8(0x2F, 1);
    io.write8(0x30, 1);  // BG3PA: not a reference point
    io.write8(0x3B, 1);
    io.write8(0x3C, 1);
    io.write16(0x2A, 1);
    io.write16(0x2E, 1);
    io.write16(0x3E, 1);
    io.write32(0x38, 0x1234'5678);
    const std::vector<std::pair<std::uint32_t, bool>> expected = {
        {2, false}, {2, true}, {2, true}, {3, false}, {3, true},
        {2, false}, {2, true}, {3, true}, {3, false}, {3, false},
    };
    EXPECT_EQ(ppu.affine_marks, expected);
    EXPECT_EQ(io.load32(0x38), 0x1234'5678u);
}

TEST_F(IoRegisterTest, PlainRegistersStoreEveryWidth) {
    io.write16(0x204, 0x4317);  // WAITCNT: the bus cleans it, not the block
    EXPECT_EQ(io.read16(0x204), 0x4317u);
    io.write32(0x008, 0xDEAD'BEEF);
    EXPECT_EQ(io.load32(0x008), 0xDEAD'BEEFu);
    EXPECT_EQ(io.read32(0x008), 0xDEAD'9EEFu);  // BG0CNT bit 13 reads 0
    EXPECT_EQ(io.read8(0x00B), 0xDEu);
    io.write8(0x132, 0x12);
    EXPECT_EQ(io.read16(0x132), 0x12u);
}

TEST_F(IoRegisterTest, StateHashMatchesReferenceFnv) {
    // A fresh block, hashed by Python (FNV-1a 64, basis 0x14650FB0739D0383).
    EXPECT_EQ(io.state_hash(), 0x8d25026901ed4e11ull);

    io.write16(0x200, 0x1234);
    io.halt_requested = 1;
    iotest::edit_timers(io, [](gba::TimerState& t) {
        t.timer_reload[1] = 0xABCD;
        t.timer_counter[2] = 0x0102;
        t.timer_control[3] = 0x00C3;
        t.timer_prescale[0] = 0x01020304;
    });
    iotest::edit_dma(io, [](gba::DmaState& d) {
        d.dma_source[1] = 0x08000000;
        d.dma_dest[3] = 0x0D000000;
        d.dma_runs[0] = 7;  // counters are not part of the hash
    });
    io.io_unhandled = 99;
    io.keys = 0;

    std::vector<std::uint8_t> bytes(io.regs, io.regs + 1024);
    bytes.push_back(1);
    const std::uint16_t reload[4] = {0, 0xABCD, 0, 0}, counter[4] = {0, 0, 0x0102, 0}, control[4] = {0, 0, 0, 0xC3};
    const std::uint32_t prescale[4] = {0x01020304, 0, 0, 0}, src[4] = {0, 0x08000000, 0, 0},
                        dst[4] = {0, 0, 0, 0x0D000000};
    for (auto v : reload) iotest::put_le(bytes, v, 2);
    for (auto v : counter) iotest::put_le(bytes, v, 2);
    for (auto v : control) iotest::put_le(bytes, v, 2);
    for (auto v : prescale) iotest::put_le(bytes, v, 4);
    for (auto v : src) iotest::put_le(bytes, v, 4);
    for (auto v : dst) iotest::put_le(bytes, v, 4);
    ASSERT_EQ(bytes.size(), 1024u + 1 + 72);
    EXPECT_EQ(io.state_hash(), iotest::fnv1a(bytes, 0x14650FB0739D0383ull));
}

TEST(Fnv1aReference, MatchesPublishedVector) {
    // FNV-1a 64 of "a" with the standard basis (published test vector).
    EXPECT_EQ(iotest::fnv1a({'a'}, 0xcbf29ce484222325ull), 0xaf63dc4c8601ec8cull);
}

TEST_F(IoRegisterTest, FormatStateSummarisesRegistersTimersAndDma) {
    io.write16(0x200, 0x00C1);
    io.raise_irq(0x0008);
    io.write16(0x208, 1);
    io.write16(0x204, 0x4317);
    iotest::edit_timers(io, [](gba::TimerState& t) {
        t.timer_counter[0] = 0x1234;
        t.timer_reload[0] = 0xFF00;
        t.timer_control[0] = 0x00C1;
        t.timer_prescale[0] = 5;
    });
    iotest::edit_dma(io, [](gba::DmaState& d) {
        d.dma_source[3] = 0x08001000;
        d.dma_dest[3] = 0x06000000;
    });
    char buf[1024];
    const int n = io.format_state(buf, sizeof buf);
    const std::string s(buf);
    EXPECT_EQ(n, static_cast<int>(s.size()));
    EXPECT_EQ(s.rfind("ie 00c1 if 0008 ime 1 dispstat 0000 waitcnt 4317 halted 0 t0_cnt 1234 t0_rld ff00 t0_ctl 00c1 "
                      "t0_acc 00000005 t1_cnt 0000",
                      0),
              0u);
    EXPECT_NE(s.find(" d3_src 08001000 d3_dst 06000000\n"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');

    // A short buffer stops adding parts once it is full but counts them.
    char small[16];
    const int m = io.format_state(small, sizeof small);
    EXPECT_EQ(std::string(small), s.substr(0, 15));
    EXPECT_GT(m, 15);
    EXPECT_LT(m, n);
}

}  // namespace
