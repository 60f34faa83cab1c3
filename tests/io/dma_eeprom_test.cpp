// Channel-3 transfers to the EEPROM window tell the save chips the request
// length, from which the EEPROM's address width follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace {

// Drives transfers through the DMA registers of a GbaBus and checks which EEPROM part the save
// chips settle on. A case enables a part of one size, send puts a bit stream in EWRAM and points
// channel 3 at the EEPROM window, and the case then reads the part's size, address width and read
// state. SetUp has to connect the I/O block back to the bus first, because the transfers move
// their units through dma_bus. The width must be settled before the first bit is taken, or the
// request would be decoded with the wrong length.
class DmaEepromTest : public ::testing::Test {
protected:
    void SetUp() override { bus.io.dma_bus = &bus; }

    // Request bits as halfwords in EWRAM, then DMA3 with `timing` to 0x0D000000.
    void send(const std::vector<int>& bits, std::uint16_t timing = 0) {
        // One request bit fills one halfword, so bit i lies at 0x02000000 + 2 * i and the halfword
        // transfer delivers the bits in vector order.
        for (std::size_t i = 0; i < bits.size(); ++i)
            bus.write16(0x02000000 + 2 * static_cast<std::uint32_t>(i), bits[i]);
        bus.io.write32(0xD4, 0x02000000);
        bus.io.write32(0xD8, 0x0D000000);
        bus.io.write16(0xDC, static_cast<std::uint16_t>(bits.size()));
        // The control register goes last because setting bit 15 latches the addresses written
        // before it. A timing of 0x1000 gives 0x9000, which arms the channel without starting it.
        bus.io.write16(0xDE, static_cast<std::uint16_t>(0x8000 | timing));
        bus.io.dma().advance(gba::DmaController::kImmediateStartDelay);  // an immediate one starts after its start-up
        // The timing sits in bits 12 and 13 of the control value, so 0x1000 >> 12 gives mode 1,
        // the VBlank run.
        if (timing) bus.io.run_timed_dma(timing >> 12);
    }

    static std::vector<int> read_request(int address_bits, std::uint32_t address) {
        // A read request is two 1 bits, the address with its highest bit first, and a closing 0.
        // Six address bits make 2 + 6 + 1 = 9 units and fourteen make 17. Address 5 in six bits is
        // sent as 1 1 000101 0.
        std::vector<int> bits = {1, 1};
        for (int i = address_bits - 1; i >= 0; --i) bits.push_back((address >> i) & 1);
        bits.push_back(0);
        return bits;
    }

    gba::GbaBus bus;
};

TEST_F(DmaEepromTest, NineUnitReadTeachesSixBitPartBeforeTheFirstUnit) {
    bus.saves.enable_eeprom(8192);
    ASSERT_EQ(bus.saves.eeprom_addr_bits, 14u);
    testing::internal::CaptureStderr();
    send(read_request(6, 5));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[corvantel:save] EEPROM part taken from the game's requests: 4 Kbit (9-bit request, 512 bytes)\n");
    EXPECT_EQ(bus.saves.eeprom_size, 512u);
    EXPECT_EQ(bus.saves.eeprom_addr_bits, 6u);
    // The 9 bits were taken as a complete 6-bit read request, so the width
    // changed before the first of them arrived.
    EXPECT_EQ(bus.saves.eeprom_reading, 1);
    // The request counts in blocks of 8 bytes, so address 5 becomes byte offset 40.
    EXPECT_EQ(bus.saves.eeprom_read_addr, 5u * 8);
}

TEST_F(DmaEepromTest, RequestLengthsSelectThePart) {
    // Writes carry 64 data bits on top of a read's length, hence 9 + 64 = 73 and 17 + 64 = 81. A
    // null notice means that nothing may be printed.
    struct Case {
        std::size_t start_size;
        std::uint32_t units;
        std::uint64_t size_after;
        std::uint32_t width_after;
        const char* notice;
    } cases[] = {
        {8192, 9, 512, 6, "4 Kbit (9-bit request, 512 bytes)"},
        {8192, 73, 512, 6, "4 Kbit (73-bit request, 512 bytes)"},
        {512, 17, 8192, 14, "64 Kbit (17-bit request, 8192 bytes)"},
        {512, 81, 8192, 14, "64 Kbit (81-bit request, 8192 bytes)"},
        {512, 9, 512, 6, nullptr},  // width already matches
        {8192, 81, 8192, 14, nullptr},
        {8192, 10, 8192, 14, nullptr},  // not a request length
    };
    for (const auto& c : cases) {
        // A new bus for each row keeps a width learned in one row from carrying over into the
        // next.
        gba::GbaBus b;
        b.io.dma_bus = &b;
        b.saves.enable_eeprom(c.start_size);
        b.io.write32(0xD4, 0x02000000);
        b.io.write32(0xD8, 0x0D000000);
        b.io.write16(0xDC, static_cast<std::uint16_t>(c.units));
        testing::internal::CaptureStderr();
        b.io.write16(0xDE, 0x8000);
        b.io.dma().advance(gba::DmaController::kImmediateStartDelay);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(b.saves.eeprom_size, c.size_after) << c.units;
        EXPECT_EQ(b.saves.eeprom_addr_bits, c.width_after) << c.units;
        const std::string expected =
            c.notice ? std::string("[corvantel:save] EEPROM part taken from the game's requests: ") + c.notice + "\n"
                     : "";
        EXPECT_EQ(err, expected) << c.units;
    }
}

TEST_F(DmaEepromTest, TimedTransfersLearnToo) {
    bus.saves.enable_eeprom(512);
    testing::internal::CaptureStderr();
    // Seventeen units at VBlank timing move the 512-byte part to 8192 bytes, and block 3 then
    // reads from byte 24.
    send(read_request(14, 3), 0x1000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus.saves.eeprom_size, 8192u);
    EXPECT_EQ(bus.saves.eeprom_reading, 1);
    EXPECT_EQ(bus.saves.eeprom_read_addr, 3u * 8);
}

TEST_F(DmaEepromTest, OtherChannelsAndDestinationsDoNotLearn) {
    bus.saves.enable_eeprom(8192);
    bus.io.write32(0xC8, 0x02000000);  // channel 2 to the EEPROM window
    bus.io.write32(0xCC, 0x0D000000);
    bus.io.write16(0xD0, 9);
    bus.io.write16(0xD2, 0x8000);
    bus.io.write32(0xD4, 0x02000000);  // channel 3 elsewhere
    bus.io.write32(0xD8, 0x03000000);
    bus.io.write16(0xDC, 9);
    bus.io.write16(0xDE, 0x8000);
    EXPECT_EQ(bus.saves.eeprom_addr_bits, 14u);
}

}  // namespace
