// The save chips and the clock as the game reaches them through the bus:
// byte accesses to 0x0E000000, bit-serial halfwords at 0x0D000000, and the
// GPIO registers at 0x080000C4.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace {

// Sends whole save-chip and clock transactions through GbaBus reads and writes, so address
// decoding, mirroring and access width are tested together with the devices behind them. Each test
// builds its own bus and enables one device before the first access. The protocols are stateful:
// the writes must come in the order shown, and a reply can be read only after its request is
// complete.
TEST(SaveBusTest, FlashIdAndProgramThroughTheSaveRegion) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->saves.enable_flash(131072);
    // Flash takes a command only after the two unlock writes, so all three go out each time.
    auto cmd = [&](std::uint8_t code) {
        bus->write8(0x0E005555, 0xAA);
        bus->write8(0x0E002AAA, 0x55);
        bus->write8(0x0E005555, code);
    };
    cmd(0x90);
    EXPECT_EQ(bus->read8(0x0E000000), 0xC2u);
    EXPECT_EQ(bus->read8(0x0E000001), 0x09u);
    // Leaves ID mode, so that later reads return stored bytes again.
    bus->write8(0x0E000000, 0xF0);
    cmd(0xA0);
    bus->write8(0x0E000100, 0x5A);
    EXPECT_EQ(bus->read8(0x0E010100), 0x5Au);  // the 64 KiB window repeats
    // The save region is eight bits wide: a wider read repeats the one byte in every lane.
    EXPECT_EQ(bus->read16(0x0E000100), 0x5A5Au);
    EXPECT_EQ(bus->read32(0x0E000100), 0x5A5A5A5Au);
    EXPECT_EQ(bus->saves.flash[0x100], 0x5A);
}

TEST(SaveBusTest, SramRepeatsThroughTheSaveRegion) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->saves.enable_sram(32768);
    bus->write8(0x0E000010, 0x33);
    // 32 KiB repeats every 0x8000 bytes, so offset 0x8010 lands on 0x10.
    EXPECT_EQ(bus->read8(0x0E008010), 0x33u);
    EXPECT_EQ(bus->read8(0x0FFF8010), 0x33u);
}

TEST(SaveBusTest, EepromRequestBitByBitOverHalfwords) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->saves.enable_eeprom(512);
    const std::uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    // The 512-byte chip takes six address bits, here 000101. With the data and the stop bit the
    // request is 2 + 6 + 64 + 1 = 73 halfwords.
    std::vector<int> bits{1, 0, 0, 0, 0, 1, 0, 1};  // write, block 5
    for (std::uint8_t b : data)
        for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
    bits.push_back(0);
    for (int b : bits) bus->write16(0x0D000000, static_cast<std::uint32_t>(b) | 0xFFFEu);  // only bit 0 counts
    EXPECT_EQ(bus->read16(0x0D000000), 1u);

    for (int b : {1, 1, 0, 0, 0, 1, 0, 1, 0}) bus->write16(0x0D000000, static_cast<std::uint32_t>(b));
    std::uint8_t got[8] = {};
    // The four dummy bits must be read off first, or each data byte would be shifted.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bus->read16(0x0D000000), 0u);
    for (int i = 0; i < 64; ++i) got[i / 8] = static_cast<std::uint8_t>(got[i / 8] << 1 | bus->read16(0x0D000000));
    EXPECT_TRUE(std::equal(std::begin(data), std::end(data), got));
}

TEST(SaveBusTest, ClockThroughTheGpioRegisters) {
    auto bus = std::make_unique<gba::GbaBus>();
    std::vector<std::uint8_t> rom(0x1000, 0);
    // The signature has to be in the ROM before configure() is given it. Only its eight characters
    // are copied, without the terminator.
    const char sig[] = "SIIRTC_V";
    std::copy(sig, sig + 8, rom.begin() + 0x800);
    rom[0xC8] = 0x34;
    rom[0xC9] = 0x12;
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.reset(rom.data(), rom.size());
    // Fixed host times keep the result repeatable. The date falls in 2026, so the year comes back
    // as BCD 0x26.
    bus->rtc.host_clock.local_time = [] { return gba::GbaRtc::seconds_to_civil(1773491445); };
    bus->rtc.host_clock.steady_seconds = [] { return std::int64_t{0}; };
    bus->rtc.configure(rom.data(), rom.size());
    bus->gpio.add_device(&bus->rtc);
    ASSERT_TRUE(bus->gpio.active());
    EXPECT_EQ(bus->read16(0x080000C8), 0x1234u);  // registers hidden until enabled: ROM bytes
    bus->write16(0x080000C8, 1);
    // Bit 0 is the clock, bit 1 data and bit 2 chip select. All three are outputs while the
    // command is sent, and select rises with the clock high.
    bus->write16(0x080000C6, 7);
    bus->write16(0x080000C4, 0b001);
    bus->write16(0x080000C4, 0b101);
    for (int i = 7; i >= 0; --i) {  // 0x65: date-time read, sent bit 7 first
        const std::uint32_t b = (0x65 >> i) & 1;
        bus->write16(0x080000C4, 0b100 | b << 1);
        bus->write16(0x080000C4, 0b101 | b << 1);
    }
    // Turns the data pin into an input so that the clock chip can drive it.
    bus->write16(0x080000C6, 5);
    std::uint8_t year = 0;
    for (int i = 0; i < 8; ++i) {
        bus->write16(0x080000C4, 0b100);
        bus->write16(0x080000C4, 0b101);
        // Reply bits arrive lowest first, the reverse of the command: bit i goes straight to
        // position i.
        year = static_cast<std::uint8_t>(year | ((bus->read16(0x080000C4) >> 1) & 1) << i);
    }
    EXPECT_EQ(year, 0x26);
    EXPECT_EQ(bus->read16(0x080000C6), 5u);
    EXPECT_EQ(bus->read16(0x080000C8), 1u);
}

}  // namespace
