// What CPU reads of the I/O block give back after the CPU wrote all ones:
// the documented readable bits of each register, 0 for the unreadable half
// of a readable 32-bit fragment, and open bus (left to the bus; the block
// answers 0) for fragments with nothing readable. The register image keeps
// every bit written, since the line compositors read write-only registers.
#include <gtest/gtest.h>

#include <cstdint>

#include "gba/apu/apu.h"
#include "gba/io/io_block.h"
#include "gba/io/io_read_masks.h"

namespace {

struct ReadBack {
    std::uint32_t offset;
    std::uint16_t written;
    std::uint16_t read;  // through IoBlock::read16
    bool open_bus;
};

// Start/enable bits are left out of `written` where setting them would
// start a transfer, a timer or a sound channel.
constexpr ReadBack kReadBacks[] = {
    {0x000, 0xFFFF, 0xFFFF, false},  // DISPCNT
    {0x008, 0xFFFF, 0xDFFF, false},  // BG0CNT: bit 13 reads 0
    {0x00A, 0xFFFF, 0xDFFF, false},  // BG1CNT
    {0x00C, 0xFFFF, 0xFFFF, false},  // BG2CNT: bit 13 is the overflow mode
    {0x00E, 0xFFFF, 0xFFFF, false},  // BG3CNT
    {0x010, 0xFFFF, 0x0000, true},   // BG0HOFS
    {0x01E, 0xFFFF, 0x0000, true},   // BG3VOFS
    {0x020, 0xFFFF, 0x0000, true},   // BG2PA
    {0x02C, 0xFFFF, 0x0000, true},   // BG2Y
    {0x03E, 0xFFFF, 0x0000, true},   // BG3Y high
    {0x040, 0xFFFF, 0x0000, true},   // WIN0H
    {0x046, 0xFFFF, 0x0000, true},   // WIN1V
    {0x048, 0xFFFF, 0x3F3F, false},  // WININ
    {0x04A, 0xFFFF, 0x3F3F, false},  // WINOUT
    {0x04C, 0xFFFF, 0x0000, true},   // MOSAIC
    {0x04E, 0xFFFF, 0x0000, true},   // unused
    {0x050, 0xFFFF, 0x3FFF, false},  // BLDCNT
    {0x052, 0xFFFF, 0x1F1F, false},  // BLDALPHA
    {0x054, 0xFFFF, 0x0000, true},   // BLDY
    {0x05E, 0xFFFF, 0x0000, true},   // unused
    {0x060, 0xFFFF, 0x007F, false},  // SOUND1CNT_L
    {0x062, 0xFFFF, 0xFFC0, false},  // SOUND1CNT_H: length write-only
    {0x064, 0x7FFF, 0x4000, false},  // SOUND1CNT_X: frequency write-only
    {0x066, 0xFFFF, 0x0000, false},
    {0x068, 0xFFFF, 0xFFC0, false},  // SOUND2CNT_L
    {0x06A, 0xFFFF, 0x0000, false},
    {0x06C, 0x7FFF, 0x4000, false},  // SOUND2CNT_H
    {0x06E, 0xFFFF, 0x0000, false},
    {0x070, 0xFFFF, 0x00E0, false},  // SOUND3CNT_L
    {0x072, 0xFFFF, 0xE000, false},  // SOUND3CNT_H
    {0x074, 0x7FFF, 0x4000, false},  // SOUND3CNT_X
    {0x076, 0xFFFF, 0x0000, false},
    {0x078, 0xFFFF, 0xFF00, false},  // SOUND4CNT_L
    {0x07A, 0xFFFF, 0x0000, false},
    {0x07C, 0x7FFF, 0x40FF, false},  // SOUND4CNT_H
    {0x07E, 0xFFFF, 0x0000, false},
    {0x080, 0xFFFF, 0xFF77, false},  // SOUNDCNT_L
    {0x082, 0xFFFF, 0x770F, false},  // SOUNDCNT_H
    {0x084, 0xFFFF, 0x0080, false},  // SOUNDCNT_X: status bits are not the CPU's
    {0x086, 0xFFFF, 0x0000, false},
    {0x088, 0xFFFF, 0xC3FF, false},  // SOUNDBIAS
    {0x08A, 0xFFFF, 0x0000, false},
    {0x08C, 0xFFFF, 0x0000, true},
    {0x090, 0xFFFF, 0xFFFF, false},  // wave RAM
    {0x0A0, 0xFFFF, 0x0000, true},   // FIFO_A
    {0x0A6, 0xFFFF, 0x0000, true},   // FIFO_B high
    {0x0A8, 0xFFFF, 0x0000, true},
    {0x0AE, 0xFFFF, 0x0000, true},
    {0x0B0, 0xFFFF, 0x0000, true},   // DMA0SAD
    {0x0B6, 0xFFFF, 0x0000, true},   // DMA0DAD high
    {0x0B8, 0xFFFF, 0x0000, false},  // DMA0CNT_L beside a readable CNT_H
    {0x0BA, 0x7FFF, 0x77E0, false},  // DMA0CNT_H: no DRQ bit
    {0x0C6, 0x7FFF, 0x77E0, false},  // DMA1CNT_H
    {0x0D2, 0x7FFF, 0x77E0, false},  // DMA2CNT_H
    {0x0D4, 0xFFFF, 0x0000, true},   // DMA3SAD
    {0x0DC, 0xFFFF, 0x0000, false},  // DMA3CNT_L
    {0x0DE, 0x7FFF, 0x7FE0, false},  // DMA3CNT_H keeps DRQ
    {0x0E0, 0xFFFF, 0x0000, true},
    {0x0FE, 0xFFFF, 0x0000, true},
    {0x102, 0xFF7F, 0x0047, false},  // TM0CNT_H
    {0x10E, 0xFF7F, 0x0047, false},  // TM3CNT_H
    {0x110, 0xFFFF, 0x0000, true},
    {0x12C, 0xFFFF, 0x0000, true},
    {0x132, 0xFFFF, 0xC3FF, false},  // KEYCNT
    {0x136, 0xFFFF, 0x0000, false},  // beside RCNT
    {0x138, 0xFFFF, 0x0000, true},
    {0x140, 0xFFFF, 0x0040, false},  // JOYCNT: the flags are the JOY bus's
    {0x142, 0xFFFF, 0x0000, false},
    {0x144, 0xFFFF, 0x0000, true},
    {0x158, 0xFFFF, 0x0030, false},  // JOYSTAT: general-purpose flags only
    {0x15A, 0xFFFF, 0x0000, false},
    {0x15C, 0xFFFF, 0x0000, true},
    {0x1FE, 0xFFFF, 0x0000, true},
    {0x200, 0xFFFF, 0x3FFF, false},  // IE
    {0x206, 0xFFFF, 0x0000, false},  // beside WAITCNT
    {0x208, 0xFFFF, 0x0001, false},  // IME
    {0x20A, 0xFFFF, 0x0000, false},
    {0x20C, 0xFFFF, 0x0000, true},
    {0x302, 0xFFFF, 0x0000, false},  // beside POSTFLG
    {0x304, 0xFFFF, 0x0000, true},
    {0x3FE, 0xFFFF, 0x0000, true},
};

class IoReadMaskTest : public ::testing::Test {
protected:
    void SetUp() override { io.apu = &apu; }
    gba::Apu apu;
    gba::IoBlock io;
};

TEST_F(IoReadMaskTest, AllOnesReadBackAsTheConsoleShowsThem) {
    for (const ReadBack& c : kReadBacks) {
        SCOPED_TRACE(testing::Message() << std::hex << "offset 0x" << c.offset);
        io.write16(c.offset, c.written);
        EXPECT_EQ(io.read16(c.offset), c.read);
        EXPECT_EQ(gba::io_reads_open_bus(c.offset), c.open_bus);
        EXPECT_EQ(gba::io_reads_open_bus(c.offset + 1), c.open_bus);
        // Byte reads follow the same bits.
        EXPECT_EQ(io.read8(c.offset), c.read & 0xFFu);
        EXPECT_EQ(io.read8(c.offset + 1), static_cast<std::uint32_t>(c.read >> 8));
    }
}

TEST_F(IoReadMaskTest, ImageKeepsEveryBitWritten) {
    // The compositors read scroll, affine, window and blend registers from
    // the image, so masking is only what a read shows.
    for (std::uint32_t offset : {0x010u, 0x020u, 0x040u, 0x04Cu, 0x054u}) {
        io.write16(offset, 0xFFFF);
        EXPECT_EQ(io.load16(offset), 0xFFFFu) << std::hex << offset;
    }
    io.write16(0x008, 0xFFFF);
    EXPECT_EQ(io.load16(0x008), 0xFFFFu);
}

TEST_F(IoReadMaskTest, WordReadsJoinTheHalves) {
    io.write32(0x0B8, 0x7FFF'FFFF);  // DMA0CNT, not enabled
    EXPECT_EQ(io.read32(0x0B8), 0x77E0'0000u);
    io.write32(0x064, 0xFFFF'7FFF);
    EXPECT_EQ(io.read32(0x064), 0x0000'4000u);
    io.write32(0x048, 0xFFFF'FFFF);
    EXPECT_EQ(io.read32(0x048), 0x3F3F'3F3Fu);
    EXPECT_FALSE(gba::io_reads_open_bus(0x0B8));
    EXPECT_TRUE(gba::io_reads_open_bus(0x0B0));
}

TEST_F(IoReadMaskTest, PastTheBlockIsOpenBus) {
    EXPECT_TRUE(gba::io_reads_open_bus(0x400));
    EXPECT_TRUE(gba::io_reads_open_bus(0x410));
    EXPECT_TRUE(gba::io_reads_open_bus(0x10800));
}

TEST_F(IoReadMaskTest, SoundcntXShowsWhichChannelsPlay) {
    io.write16(0x084, 0x0080);
    EXPECT_EQ(io.read16(0x084), 0x0080u);
    io.write16(0x062, 0xF000);  // SOUND1CNT_H: full initial volume
    io.write16(0x064, 0x8000);  // restart channel 1
    EXPECT_EQ(io.read16(0x084), 0x0081u);
    EXPECT_EQ(io.read8(0x084), 0x81u);
    io.write16(0x084, 0x0000);  // master off stops every channel
    EXPECT_EQ(io.read16(0x084), 0x0000u);
}

TEST_F(IoReadMaskTest, LiveValuesKeepTheirSources) {
    io.write16(0x102, 0x0080);  // TM0 start
    io.advance_timers(100);
    EXPECT_EQ(io.read16(0x100), io.timers().counter(0));
    EXPECT_NE(io.read16(0x100), 0u);
    io.set_keys(0x3FE);
    EXPECT_EQ(io.read16(0x130), 0x3FEu);
    io.write8(0x300, 0xFF);
    EXPECT_EQ(io.read8(0x300), 1u);
    EXPECT_EQ(io.read8(0x301), 0u);  // HALTCNT is write-only
}

}  // namespace
