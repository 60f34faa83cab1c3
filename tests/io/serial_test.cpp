// The serial port: built-in internal-clock transfers with no partner, and
// the attachment rules of a link-port device.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "gba/io/io_block.h"
#include "gba/serial/serial_device.h"

namespace {

// Exercises the serial registers of an IoBlock in two arrangements. With no device attached, a
// write to 0x128 that turns bit 7 on can start a built-in transfer; advance_serial() runs it down,
// and cycles_to_serial_event() gives the distance to its end, or 0xFFFFFFFF when nothing is due.
// With a device attached, register accesses and cycles go to the device and the built-in transfer
// stays idle. RecordingDevice plays that device and logs what reaches it. The last tests follow
// the link between block and device, which has to be dropped on both sides when either is replaced
// or destroyed.
TEST(SerialTest, InternalClockTransferTimes) {
    struct Case {
        std::uint16_t siocnt;
        std::uint32_t cycles;
    } cases[] = {
        // 4 cycles of start-up, then the bits at 64 (256 KHz) or 8 (2 MHz) cycles.
        {0x0081, 4 + 512},   // 8-bit, 256 KHz
        {0x0083, 4 + 64},    // 8-bit, 2 MHz
        {0x1081, 4 + 2048},  // 32-bit, 256 KHz
        {0x1083, 4 + 256},   // 32-bit, 2 MHz
    };
    for (const auto& c : cases) {
        gba::IoBlock io;
        io.write16(0x128, c.siocnt);
        EXPECT_EQ(io.cycles_to_serial_event(), c.cycles) << std::hex << c.siocnt;
        // Stopping one cycle short pins the exact end: for 0x0083, 67 of the 68 cycles leave the
        // busy bit set and a distance of 1.
        io.advance_serial(c.cycles - 1);
        EXPECT_TRUE(io.read16(0x128) & 0x80) << std::hex << c.siocnt;
        EXPECT_EQ(io.cycles_to_serial_event(), 1u);
        io.advance_serial(1);
        EXPECT_FALSE(io.read16(0x128) & 0x80) << std::hex << c.siocnt;
        EXPECT_EQ(io.cycles_to_serial_event(), 0xFFFFFFFFu);
        // None of the four control values has bit 14 set, so the end of the transfer must not
        // raise the interrupt flag.
        EXPECT_EQ(io.irq_flags(), 0u);
    }
}

TEST(SerialTest, CompletedTransferReadsAllOnesAndRaisesIrq) {
    gba::IoBlock io;
    io.write32(0x120, 0x12345678);
    io.write16(0x128, 0x4081);
    EXPECT_EQ(io.cycles_to_serial_event(), 516u);
    // 600 cycles overshoot the end at 516 by 84; the surplus must not disturb the finished
    // transfer.
    io.advance_serial(600);
    // Only the busy bit drops out of the control value: 0x4081 without 0x80 is 0x4001.
    EXPECT_EQ(io.read16(0x128), 0x4001u);
    EXPECT_EQ(io.read32(0x120), 0xFFFFFFFFu);
    EXPECT_EQ(io.irq_flags(), 0x80u);
    EXPECT_FALSE(io.serial().busy());
}

TEST(SerialTest, ExternalClockNeverStarts) {
    gba::IoBlock io;
    // Bit 0 is clear, which selects the external clock. The busy bit is kept as written, but no
    // countdown begins.
    io.write16(0x128, 0x0080);
    EXPECT_FALSE(io.serial().busy());
    EXPECT_EQ(io.cycles_to_serial_event(), 0xFFFFFFFFu);
    io.advance_serial(100000);
    EXPECT_EQ(io.read16(0x128), 0x0080u);
}

// In multi-player mode (bits 12-13 = 2) bits 0-1 are the baud rate, not the
// clock source: with no partner on the cable the transfer never completes.
// UART mode (3) uses them alike.
TEST(SerialTest, MultiPlayerAndUartStartsWithoutAPartnerNeverComplete) {
    for (const std::uint16_t mode : {0x2000, 0x3000}) {
        for (std::uint16_t baud = 0; baud < 4; ++baud) {
            gba::IoBlock io;
            io.write32(0x120, 0x12345678);
            // Interrupt and busy bits plus mode and baud: mode 0x2000 with baud 1 gives 0x6081.
            // Odd baud values matter most here, because in the 8-bit and 32-bit modes a set bit 0
            // would start a transfer.
            const auto control = static_cast<std::uint16_t>(0x4080 | mode | baud);
            io.write16(0x128, control);
            EXPECT_FALSE(io.serial().busy()) << std::hex << control;
            EXPECT_EQ(io.cycles_to_serial_event(), 0xFFFFFFFFu) << std::hex << control;
            io.advance_serial(100000);
            EXPECT_EQ(io.read16(0x128), control) << std::hex << control;
            EXPECT_EQ(io.read32(0x120), 0x12345678u) << std::hex << control;
            EXPECT_EQ(io.irq_flags(), 0u) << std::hex << control;
        }
    }
}

TEST(SerialTest, StartNeedsARisingBusyBit) {
    gba::IoBlock io;
    // store16() sets the image without the side effects of write16(), so the next write finds the
    // busy bit already on and sees no rising edge.
    io.store16(0x128, 0x0080);  // already busy (external)
    io.write16(0x128, 0x0081);
    EXPECT_FALSE(io.serial().busy());
    // Clearing the bit first makes the following write a real 0 to 1 change.
    io.write16(0x128, 0x0001);
    io.write16(0x128, 0x0081);
    EXPECT_TRUE(io.serial().busy());
}

class RecordingDevice : public gba::GbaSerialDevice {
public:
    std::uint16_t read16(std::uint32_t offset) override {
        reads.push_back(offset);
        // The fixed high byte and the offset in the low byte show which halfword was read and
        // which half of it a byte read took.
        return static_cast<std::uint16_t>(0xA500 | offset);
    }
    void write16(std::uint32_t offset, std::uint16_t value, std::uint16_t mask) override {
        writes.push_back({offset, value, mask});
    }
    void advance(std::uint32_t cycles) override { advanced += cycles; }
    std::uint32_t cycles_until_event() override { return 77; }
    void on_attach_changed() override { ++attach_changes; }

    struct Write {
        std::uint32_t offset;
        std::uint16_t value, mask;
        bool operator==(const Write&) const = default;
    };
    std::vector<std::uint32_t> reads;
    std::vector<Write> writes;
    std::uint64_t advanced = 0;
    int attach_changes = 0;
};

TEST(SerialDeviceTest, AttachedDeviceServesTheLinkRegisters) {
    gba::IoBlock io;
    RecordingDevice dev;
    io.attach_serial_device(&dev);
    EXPECT_EQ(dev.owner(), &io);
    EXPECT_EQ(dev.attach_changes, 1);

    EXPECT_EQ(io.read16(0x128), 0xA528u);
    // A byte read becomes a halfword read at the even offset: 0x135 reads 0x134, gets 0xA534 and
    // returns the high byte, 0xA5.
    EXPECT_EQ(io.read8(0x135), 0xA5u);
    EXPECT_EQ(io.read8(0x12A), 0x2Au);
    io.write16(0x128, 0x4081);
    io.write8(0x121, 0x12);
    io.write8(0x134, 0x34);
    // Byte writes arrive as halfwords at the even offset, with the mask naming the valid half:
    // 0x12 at 0x121 becomes 0x1200 under mask 0xFF00.
    const std::vector<RecordingDevice::Write> expected = {
        {0x128, 0x4081, 0xFFFF}, {0x120, 0x1200, 0xFF00}, {0x134, 0x0034, 0x00FF}};
    EXPECT_EQ(dev.writes, expected);
    EXPECT_FALSE(io.serial().busy());     // the built-in model is out of the way
    EXPECT_EQ(io.load16(0x128), 0u);      // and the image is untouched
    EXPECT_EQ(io.read16(0x130), 0x3FFu);  // neighbours still belong to the block

    io.advance_serial(123);
    EXPECT_EQ(dev.advanced, 123u);
    EXPECT_EQ(io.cycles_to_serial_event(), 77u);
    dev.raise_serial_irq();
    EXPECT_EQ(io.irq_flags(), 0x80u);
}

TEST(SerialDeviceTest, AttachingTwiceIsHarmlessAndForeignOwnerThrows) {
    gba::IoBlock a, b;
    RecordingDevice dev;
    a.attach_serial_device(&dev);
    a.attach_serial_device(&dev);
    EXPECT_EQ(dev.attach_changes, 1);
    try {
        b.attach_serial_device(&dev);
        FAIL() << "expected logic_error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "serial device already belongs to a GBA");
    }
    // The throw must come before any change, so neither the refusing block nor the present owner
    // is altered.
    EXPECT_EQ(b.serial_device, nullptr);
    EXPECT_EQ(dev.owner(), &a);
}

TEST(SerialDeviceTest, DetachAndReplaceResetTheBuiltInTransfer) {
    gba::IoBlock io;
    io.write16(0x128, 0x0081);
    ASSERT_TRUE(io.serial().busy());
    RecordingDevice first, second;
    io.attach_serial_device(&first);
    EXPECT_FALSE(io.serial().busy());
    io.attach_serial_device(&second);
    EXPECT_EQ(first.owner(), nullptr);
    // One notice for the attachment and one for being replaced.
    EXPECT_EQ(first.attach_changes, 2);
    EXPECT_EQ(second.owner(), &io);
    io.attach_serial_device(nullptr);
    EXPECT_EQ(second.owner(), nullptr);
    EXPECT_EQ(second.attach_changes, 2);
    EXPECT_EQ(io.serial_device, nullptr);
}

TEST(SerialDeviceTest, DestroyedDeviceDetachesItself) {
    gba::IoBlock io;
    {
        RecordingDevice dev;
        io.attach_serial_device(&dev);
    }
    EXPECT_EQ(io.serial_device, nullptr);
    // The block has to fall back to the built-in transfer rather than call the destroyed device: 4
    // + 512 cycles again.
    io.write16(0x128, 0x0081);
    EXPECT_EQ(io.cycles_to_serial_event(), 516u);
}

TEST(SerialDeviceTest, DestroyedBlockReleasesItsDevice) {
    // Declared outside the inner scope so that the device outlives the block and can be asked
    // about its owner afterwards.
    RecordingDevice dev;
    {
        gba::IoBlock io;
        io.attach_serial_device(&dev);
    }
    EXPECT_EQ(dev.owner(), nullptr);
    EXPECT_EQ(dev.attach_changes, 2);
}

}  // namespace
