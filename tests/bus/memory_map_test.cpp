/*
 * Exercises the console's address decoding and its bus: which memory, cartridge chip or fallback
 * answers an address, at each access width. The first test calls the decoding functions alone. The
 * fixture tests plant data in the bus's arrays or in the fixture's image buffers, load those
 * buffers where cartridge or BIOS content matters, then go through the bus's read and write calls.
 * Accesses that nothing answers end in one overridable slot, and its counter, unmapped_count, is
 * what many tests use to tell an ignored access from an unmapped one. State such as fetch_pc,
 * bios_readable or the save type has to be set before the access it influences.
 */
#include <cstdlib>
#include <cstring>

#include "bus_fixture.h"

namespace {

using bus_test::BusFixture;
using gba::MemoryRegion;

// One address with its expected decoding. The offset is already folded into the region's storage:
// 0x02FC0123 gives 0x123 because EWRAM repeats every 0x40000 bytes.
struct DecodeCase {
    std::uint32_t address;
    MemoryRegion region;
    std::uint32_t offset;
    const char* name;
};

// VRAM is the uneven case: it repeats every 0x20000 bytes but holds only 0x18000, so the last
// 0x8000 of a page fold back. 0x0603FFFE becomes 0x1FFFE in its page, then 0x17FFE. IO and SAVE
// offsets are not folded to a register block or chip size here, and an open-bus address has offset
// 0 whatever the address.
TEST(MemoryRegionTest, DecodeGivesRegionOffsetAndName) {
    const DecodeCase cases[] = {
        {0x00000000, MemoryRegion::BIOS, 0, "BIOS"},        {0x00003FFF, MemoryRegion::BIOS, 0x3FFF, "BIOS"},
        {0x00004000, MemoryRegion::OPENBUS, 0, "OPENBUS"},  {0x01FFFFFF, MemoryRegion::OPENBUS, 0, "OPENBUS"},
        {0x02000000, MemoryRegion::EWRAM, 0, "EWRAM"},      {0x02FC0123, MemoryRegion::EWRAM, 0x123, "EWRAM"},
        {0x0300ABCD, MemoryRegion::IWRAM, 0x2BCD, "IWRAM"}, {0x04010800, MemoryRegion::IO, 0x10800, "IO"},
        {0x05000602, MemoryRegion::PAL, 0x202, "PAL"},      {0x06010000, MemoryRegion::VRAM, 0x10000, "VRAM"},
        {0x06018000, MemoryRegion::VRAM, 0x10000, "VRAM"},  {0x0603FFFE, MemoryRegion::VRAM, 0x17FFE, "VRAM"},
        {0x07FFFFFF, MemoryRegion::OAM, 0x3FF, "OAM"},      {0x08000000, MemoryRegion::ROM, 0, "ROM"},
        {0x0B000010, MemoryRegion::ROM, 0x1000010, "ROM"},  {0x0DFFFFFF, MemoryRegion::ROM, 0x1FFFFFF, "ROM"},
        {0x0E000000, MemoryRegion::SAVE, 0, "SAVE"},        {0x0FFFFFFF, MemoryRegion::SAVE, 0x1FFFFFF, "SAVE"},
        {0x10000000, MemoryRegion::OPENBUS, 0, "OPENBUS"},  {0xFFFFFFFF, MemoryRegion::OPENBUS, 0, "OPENBUS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(gba::region_of(c.address), c.region);
        EXPECT_EQ(gba::region_offset(c.address, c.region), c.offset);
        EXPECT_STREQ(gba::region_name(c.region), c.name);
    }
    EXPECT_STREQ(gba::region_name(MemoryRegion::UNKNOWN), "UNKNOWN");
    // A value without a name of its own must still give a printable string, and one that differs
    // from the UNKNOWN region's.
    EXPECT_STREQ(gba::region_name(static_cast<MemoryRegion>(11)), "??");
}

// An address somewhere in a mirror and the place in storage it must reach. The memory is given as
// an accessor function, which the loop calls with the bus under test.
struct MirrorCase {
    std::uint32_t address;
    std::uint8_t* (*memory)(gba::GbaBus&);
    std::uint32_t storage_offset;
};

std::uint8_t* ewram(gba::GbaBus& b) { return b.ewram; }
std::uint8_t* iwram(gba::GbaBus& b) { return b.iwram; }
std::uint8_t* palette(gba::GbaBus& b) { return b.palette; }
std::uint8_t* vram(gba::GbaBus& b) { return b.vram; }
std::uint8_t* oam(gba::GbaBus& b) { return b.oam; }

// The test goes both ways: bytes planted in storage must appear at the mirrored address, and a
// word written at the mirrored address must land in storage.
TEST_F(BusFixture, MemoriesMirrorThroughTheirPages) {
    const MirrorCase cases[] = {
        {0x02040000, ewram, 0},      {0x02FFFFFC, ewram, 0x3FFFC}, {0x03008004, iwram, 4},
        {0x03FFFFFC, iwram, 0x7FFC}, {0x05000400, palette, 0},     {0x05FFFFFC, palette, 0x3FC},
        {0x06020004, vram, 4},       {0x06010000, vram, 0x10000},  {0x06018000, vram, 0x10000},
        {0x0601FFFC, vram, 0x17FFC}, {0x06FF8000, vram, 0x10000},  {0x07000400, oam, 0},
        {0x07FFFFFC, oam, 0x3FC},
    };
    std::uint32_t seed = 0x1234567;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        std::uint8_t* mem = c.memory(*bus);
        // A new pattern for each row keeps a leftover from an earlier row from passing. Three VRAM
        // rows share storage offset 0x10000, so a constant value could hide a wrong mirror.
        seed = seed * 1103515245u + 12345u;
        std::memcpy(mem + c.storage_offset, &seed, 4);
        EXPECT_EQ(bus->read32(c.address), seed);
        // The halfword at +2 is the upper half of the word and the byte at +1 is bits 8 to 15, so
        // narrow reads are checked within the same mirror.
        EXPECT_EQ(bus->read16(c.address + 2), seed >> 16);
        EXPECT_EQ(bus->read8(c.address + 1) & 0xFF, (seed >> 8) & 0xFF);
        // The complement differs from the planted value in all 32 bits, so a write that goes
        // elsewhere cannot leave a matching word behind.
        bus->write32(c.address, ~seed);
        std::uint32_t stored;
        std::memcpy(&stored, mem + c.storage_offset, 4);
        EXPECT_EQ(stored, ~seed);
    }
}

// Values are built from halfwords and words only, because palette, VRAM and OAM do not store
// single bytes the way work RAM does. 0x2211 at +0 and 0x4433 at +2 must read back as the word
// 0x44332211.
TEST_F(BusFixture, AccessWidthsAssembleLittleEndian) {
    for (std::uint32_t base : {0x02000100u, 0x03000100u, 0x05000100u, 0x06000100u, 0x07000100u}) {
        SCOPED_TRACE(testing::Message() << std::hex << base);
        bus->write16(base, 0x2211);
        bus->write16(base + 2, 0x4433);
        EXPECT_EQ(bus->read32(base), 0x44332211u);
        EXPECT_EQ(bus->read16(base + 2), 0x4433u);
        EXPECT_EQ(bus->read8(base + 3) & 0xFF, 0x44u);
        bus->write32(base, 0xA1B2C3D4);
        EXPECT_EQ(bus->read16(base), 0xC3D4u);
        EXPECT_EQ(bus->read8(base + 2) & 0xFF, 0xB2u);
    }
}

// The three neighbouring bytes must survive: 0xAA at offset 1 of 0x11223344 gives 0x1122AA44, and
// 0xBB at offset 2 gives 0x11BB3344.
TEST_F(BusFixture, WorkRamByteWritesStoreOneByte) {
    bus->write32(0x02000000, 0x11223344);
    bus->write8(0x02000001, 0xAA);
    EXPECT_EQ(bus->read32(0x02000000), 0x1122AA44u);
    bus->write32(0x03000000, 0x11223344);
    bus->write8(0x03000002, 0xBB);
    EXPECT_EQ(bus->read32(0x03000000), 0x11BB3344u);
}

// The byte goes into both halves of the aligned halfword, even when the address is odd: 0xAB
// written to 0x05000011 makes the halfword at 0x05000010 read 0xABAB.
TEST_F(BusFixture, PaletteByteWriteFillsBothHalvesOfTheHalfword) {
    bus->write16(0x05000010, 0x1234);
    bus->write8(0x05000011, 0xAB);
    EXPECT_EQ(bus->read16(0x05000010), 0xABABu);
    bus->write8(0x05000412, 0x5C);  // mirrored
    EXPECT_EQ(bus->read16(0x05000012), 0x5C5Cu);
}

// Both the even and the odd byte address are tried, since either half of the halfword could be
// changed by mistake. Halfword writes do work, as the first line needs.
TEST_F(BusFixture, OamIgnoresByteWrites) {
    bus->write16(0x07000008, 0x1234);
    bus->write8(0x07000008, 0xFF);
    bus->write8(0x07000009, 0xFF);
    EXPECT_EQ(bus->read16(0x07000008), 0x1234u);
}

// A display mode, a byte address, and whether a byte write there takes effect.
struct VramByteCase {
    std::uint16_t dispcnt;
    std::uint32_t address;
    bool written;
};

// The object area starts at offset 0x10000 in modes 0 to 2 and at 0x14000 in modes 3 to 5. Below
// that line a byte is doubled into its halfword; from there on it is dropped. So 0x06010000
// ignores a byte in mode 0 and takes it in mode 3. The area is decided after mirroring: 0x06018001
// folds to offset 0x10001.
TEST_F(BusFixture, VramByteWritesDependOnBackgroundOrObjectArea) {
    const VramByteCase cases[] = {
        {0x0000, 0x06000001, true},  {0x0000, 0x0600FFFF, true},  {0x0000, 0x06010000, false},
        {0x0002, 0x06013FFF, false}, {0x0003, 0x06010000, true},  {0x0003, 0x06013FFF, true},
        {0x0003, 0x06014000, false}, {0x0004, 0x06017FFF, false}, {0x0005, 0x06012345, true},
        {0x0001, 0x06018001, false},  // the object area's mirror
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mode " << (c.dispcnt & 7) << " @" << c.address);
        // The mode is in the low three bits, so the low register byte is enough. It is stored
        // directly in the register array, without a bus write to the IO region.
        bus->io.regs[0] = static_cast<std::uint8_t>(c.dispcnt);
        const std::uint32_t half = c.address & ~1u;
        // A known halfword goes in first, so a dropped byte write shows as 0x1234 and not as
        // whatever the previous row left there.
        bus->write16(half, 0x1234);
        bus->write8(c.address, 0x9C);
        EXPECT_EQ(bus->read16(half), c.written ? 0x9C9Cu : 0x1234u);
    }
}

TEST_F(BusFixture, UpperVramMirrorsObjectTiles) {
    bus->write16(0x06018000, 0xBEEF);
    EXPECT_EQ(bus->read16(0x06010000), 0xBEEFu);
    bus->write32(0x06007FFC, 0);  // unrelated area untouched
    // These are the last two bytes of VRAM storage. 0x0601FFFE lies 0x1FFFE into its page and
    // folds back by 0x8000 to 0x17FFE; 0x0603FFFE is the same place one 0x20000 page later.
    bus->vram[0x17FFE] = 0x34;
    bus->vram[0x17FFF] = 0x12;
    EXPECT_EQ(bus->read16(0x0601FFFE), 0x1234u);
    EXPECT_EQ(bus->read16(0x0603FFFE), 0x1234u);
}

// The windows start 32 MiB apart and show the same offsets. In memory the word is 0D F0 FE CA,
// hence 0xF0 for the byte at +1 and 0xCAFE for the halfword at +2.
TEST_F(BusFixture, CartridgeWindowsShowTheSameImage) {
    put32(rom, 0x1230, 0xCAFEF00D);
    load_rom();
    for (std::uint32_t base : {0x08000000u, 0x0A000000u, 0x0C000000u}) {
        EXPECT_EQ(bus->read32(base + 0x1230), 0xCAFEF00Du);
        EXPECT_EQ(bus->read16(base + 0x1232), 0xCAFEu);
        EXPECT_EQ(bus->read8(base + 0x1231), 0xF0u);
    }
}

// Past the image a halfword reads as bits 1 to 16 of its own address: 0x08123456 / 2 ends in
// 0x1A2B. A word joins two such halfwords, so 0x08123454 gives 0x1A2A below 0x1A2B.
TEST_F(BusFixture, ReadsPastTheImageEndSeeTheAddressLines) {
    load_rom();
    EXPECT_EQ(bus->read16(0x08123456), 0x1A2Bu);
    EXPECT_EQ(bus->read8(0x08123456), 0x2Bu);
    EXPECT_EQ(bus->read8(0x08123457), 0x1Au);
    EXPECT_EQ(bus->read32(0x08123454), 0x1A2B1A2Au);
    // A halfword straddling the end of the image is not served from it.
    rom[0xFFFFF] = 0x77;
    // The byte was stored in the buffer after load_rom, so this also shows that the bus reads the
    // buffer itself and not a copy.
    EXPECT_EQ(bus->read8(0x080FFFFF), 0x77u);
    EXPECT_EQ(bus->read16(0x080FFFFE), 0x7700u);
    // Half of this word would still fit in the image, yet all of it comes from the address lines:
    // 0xFFFF for 0x080FFFFE and 0x0000 for 0x08100000.
    EXPECT_EQ(bus->read32(0x080FFFFE), 0x0000FFFFu);  // would run past the end
    EXPECT_EQ(bus->read32(0x09FFFFFC), 0xFFFFFFFEu);
    bus->rom = nullptr;
    // Without an image the whole window behaves like the space past the end. None of these reads
    // count as unmapped, as the last check shows.
    EXPECT_EQ(bus->read16(0x08000010), 0x0008u);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

// A hook gets the address and the image value; returning 1 makes the bus use the result, returning
// 0 keeps the image value. Word and halfword hooks are independent: the word at 0x44 stays 0,
// although the halfword hook would add 1 to each half. Byte reads go through neither hook.
TEST_F(BusFixture, CartridgeReadHooksReplaceImageValues) {
    load_rom();
    put32(rom, 0x40, 0x11112222);
    gba::g_cart_read32_hook = [](std::uint32_t a, std::uint32_t v, std::uint32_t* r) {
        if (a != 0x08000040) return 0;
        *r = v ^ 0xFFFFFFFF;
        return 1;
    };
    gba::g_cart_read16_hook = [](std::uint32_t, std::uint32_t v, std::uint16_t* r) {
        *r = static_cast<std::uint16_t>(v + 1);
        return 1;
    };
    EXPECT_EQ(bus->read32(0x08000040), 0xEEEEDDDDu);
    EXPECT_EQ(bus->read32(0x08000044), 0u);
    EXPECT_EQ(bus->read16(0x08000040), 0x2223u);
    EXPECT_EQ(bus->read8(0x08000040), 0x22u);
    EXPECT_EQ(bus->read16(0x08200000), 0x0000u);  // open bus: no hook
    // The hooks are globals and outlive the fixture, so they must be cleared or later tests in the
    // same process would read altered cartridge data.
    gba::g_cart_read32_hook = nullptr;
    gba::g_cart_read16_hook = nullptr;
}

// While bios_readable is 0, reads give the latch instead of the image, still selected by address
// lane: for 0xE3A02004 the halfword at 0x12 is 0xE3A0 and the byte at 0x11 is 0x20. Such reads
// must leave last_bios_word alone.
TEST_F(BusFixture, BiosReadsAreProtectedOutsideTheBios) {
    put32(bios_bytes, 0x10, 0x12345678);
    load_bios();
    EXPECT_EQ(bus->read32(0x00000010), 0x12345678u);
    EXPECT_EQ(bus->last_bios_word, 0x12345678u);
    EXPECT_EQ(bus->read16(0x00000012), 0x1234u);
    EXPECT_EQ(bus->read8(0x00000011), 0x56u);
    bus->bios_readable = 0;
    bus->bios_latch = 0xE3A02004;
    EXPECT_EQ(bus->read32(0x00000010), 0xE3A02004u);
    EXPECT_EQ(bus->read16(0x00000012) & 0xFFFF, 0xE3A0u);
    EXPECT_EQ(bus->read8(0x00000011) & 0xFF, 0x20u);
    EXPECT_EQ(bus->last_bios_word, 0x12345678u);
    // BIOS writes are dropped without being counted as unmapped, unlike writes to plain ROM. The
    // image can only be checked after making it readable again.
    bus->write32(0x00000010, 0);
    bus->write8(0x00000010, 0);
    bus->bios_readable = 1;
    EXPECT_EQ(bus->read32(0x00000010), 0x12345678u);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

// With no BIOS loaded the latch answers as well, and the byte at 0x103 is its top lane, 0xA1.
TEST_F(BusFixture, BiosWithoutImageAnswersTheLatch) {
    bus->bios_latch = 0xA1B2C3D4;
    EXPECT_EQ(bus->read32(0x100), 0xA1B2C3D4u);
    EXPECT_EQ(bus->read8(0x103) & 0xFF, 0xA1u);
}

// The address of the instruction being executed, its state, and one access to an address nothing
// answers.
struct OpenBusCase {
    std::uint32_t fetch_pc;
    bool thumb;
    std::uint32_t address;
    std::uint8_t size;
    std::uint32_t expected;  // in the bits the caller uses
};

// The answer is the opcode already fetched ahead: at pc + 8 for ARM, at pc + 4 for Thumb, where
// the halfword normally fills both lanes. ARM code at 0x08000100 has fetched 0xE12FFF1E from
// 0x108, so a byte read sees 0x1E and a halfword read at an address ending in 2 sees 0xE12F.
// Neighbouring halfwords hold different values, which exposes a fetch from the wrong place.
TEST_F(BusFixture, OpenBusAnswersThePrefetchedOpcode) {
    put32(bios_bytes, 0x104, 0xBBBBAAAA);
    put32(bios_bytes, 0x108, 0xE1A00000);
    put32(bios_bytes, 0x3FFC, 0x55667788);
    put32(rom, 0x104, 0x4770B500);
    put32(rom, 0x108, 0xE12FFF1E);
    load_bios();
    load_rom();
    const auto put = [](std::uint8_t* mem, std::size_t at, std::uint32_t v) { std::memcpy(mem + at, &v, 4); };
    put(bus->iwram, 0x100, 0x2222AAAA);
    put(bus->iwram, 0x104, 0xBBBB1111);
    put(bus->iwram, 0x108, 0x3333CCCC);
    put(bus->iwram, 0x0, 0x0000DDDD);
    put(bus->ewram, 0x104, 0x66665555);
    put(bus->ewram, 0x108, 0x4444EEEE);
    const OpenBusCase cases[] = {
        {0x08000100, false, 0x01000000, 1, 0x1E},
        {0x08000100, false, 0x01000002, 2, 0xE12F},
        {0x08000100, false, 0x10000000, 4, 0xE12FFF1E},
        {0x08000100, true, 0x00004000, 4, 0xB500B500},
        {0x08000102, true, 0x00004002, 2, 0x4770},
        {0x00000100, true, 0x01000000, 1, 0xAA},
        {0x00000100, true, 0x01000003, 1, 0xAA},
        {0x00000100, false, 0x20000000, 4, 0xE1A00000},
        {0x00003FF4, false, 0x01000000, 4, 0x55667788},
        {0x00003FF8, false, 0x01000000, 4, 0},  // fetch beyond the BIOS, not cartridge
        // Work-RAM code: ARM the word at pc + 8; Thumb from EWRAM the halfword
        // at pc + 4 twice, from IWRAM the halfwords at pc + 2 and pc + 4 with
        // the later one in its own lane.
        {0x03000100, false, 0x01000000, 4, 0x3333CCCC},
        {0x03000100, true, 0x01000000, 4, 0x22221111},
        {0x03000102, true, 0x01000000, 4, 0xBBBB1111},
        {0x03007FF8, false, 0x01000000, 4, 0x0000DDDD},  // pc + 8 wraps to the start of IWRAM
        {0x02000100, false, 0x01000000, 4, 0x4444EEEE},
        {0x02000100, true, 0x01000002, 2, 0x5555},
        {0x080FFFFC, true, 0x01000000, 4, 0},  // fetch past the image end
        {0x07FFFFFC, true, 0x01000000, 4, 0x00000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pc " << c.fetch_pc << " T" << c.thumb << " @" << c.address);
        bus->fetch_pc = c.fetch_pc;
        bus->fetch_thumb = c.thumb;
        const std::uint64_t before = bus->unmapped_count;
        std::uint32_t v = c.size == 1   ? bus->read8(c.address) & 0xFF
                          : c.size == 2 ? bus->read16(c.address) & 0xFFFF
                                        : bus->read32(c.address);
        EXPECT_EQ(v, c.expected);
        // A word access must count once, not once per halfword.
        EXPECT_EQ(bus->unmapped_count, before + 1);
    }
    // The first image halfword is what a Thumb fetch at 0x07FFFFFC sees.
    rom[0] = 0x34;
    rom[1] = 0x12;
    bus->fetch_pc = 0x07FFFFFC;
    bus->fetch_thumb = 1;
    EXPECT_EQ(bus->read32(0x01000000), 0x12341234u);
}

// The count rises by one for each write with no taker, including one to the save region without a
// chip and one to ROM. Reading the empty save region gives 0xFF and counts too.
TEST_F(BusFixture, UnmappedWritesAreCountedAndChangeNothing) {
    bus->write32(0x01000000, 5);
    bus->write16(0x10000000, 5);
    bus->write8(0x0E000000, 5);  // no save chip
    EXPECT_EQ(bus->unmapped_count, 3u);
    EXPECT_EQ(bus->read8(0x0E000000) & 0xFF, 0xFFu);
    EXPECT_EQ(bus->unmapped_count, 4u);
    load_rom();
    bus->write16(0x08000000, 1);  // plain ROM
    EXPECT_EQ(bus->unmapped_count, 5u);
    EXPECT_EQ(rom[0], 0);
}

// Replaces the slot for unmapped accesses and keeps the arguments of the latest call. It does not
// call the base version, so the base counter must stay at 0.
struct CountingBus : gba::GbaBus {
    void on_unmapped(std::uint32_t address, std::uint32_t value, bool is_write, std::uint8_t size) override {
        last_address = address;
        last_value = value;
        last_write = is_write;
        last_size = size;
        ++calls;
    }
    std::uint32_t last_address = 0, last_value = 0;
    bool last_write = false;
    std::uint8_t last_size = 0;
    int calls = 0;
};

// Builds its own bus because the fixture's does not have the override. 0x00004000 is the first
// address after the BIOS.
TEST(BusUnmappedSlotTest, OverriddenSlotSeesEveryUnmappedAccess) {
    auto bus = std::make_unique<CountingBus>();
    bus->write16(0x00004000, 0xABCD);
    EXPECT_EQ(bus->calls, 1);
    EXPECT_EQ(bus->last_address, 0x00004000u);
    EXPECT_EQ(bus->last_value, 0xABCDu);
    EXPECT_TRUE(bus->last_write);
    EXPECT_EQ(bus->last_size, 2);
    bus->read32(0x0E000000);
    EXPECT_EQ(bus->calls, 2);
    EXPECT_FALSE(bus->last_write);
    EXPECT_EQ(bus->unmapped_count, 0u);  // the override replaced the counting
}

// The chip is one byte wide, so wider reads repeat the byte: 0x5A reads as 0x5A5A and 0x5A5A5A5A.
// Offsets wrap at the chip size, so 0x8010 reaches 0x10.
TEST_F(BusFixture, SramRepeatsItsByteOnEveryLane) {
    bus->saves.enable_sram(32768);
    bus->write8(0x0E000010, 0x5A);
    EXPECT_EQ(bus->read8(0x0E000010), 0x5Au);
    EXPECT_EQ(bus->read16(0x0E000010), 0x5A5Au);
    EXPECT_EQ(bus->read32(0x0E000010), 0x5A5A5A5Au);
    EXPECT_EQ(bus->read8(0x0E008010), 0x5Au);  // 32 KiB repeats
    bus->write16(0x0F000020, 0x1234);          // only the low byte reaches the chip
    EXPECT_EQ(bus->saves.sram[0x20], 0x34);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

// The three writes are the flash command sequence that turns on ID mode, and they must come in
// this order. The halfword read at offset 1 shows the second ID byte doubled, as with SRAM.
TEST_F(BusFixture, FlashAnswersItsIdThroughTheSaveRegion) {
    bus->saves.enable_flash(65536);
    bus->write8(0x0E005555, 0xAA);
    bus->write8(0x0E002AAA, 0x55);
    bus->write8(0x0E005555, 0x90);
    EXPECT_EQ(bus->read8(0x0E000000) & 0xFF, 0xC2u);
    EXPECT_EQ(bus->read16(0x0E000001), 0x1C1Cu);
}

// The EEPROM is serial: each halfword access carries one bit, in bit 0. A ready chip reads as 1,
// also for a word read, which does not repeat it in the upper half.
TEST_F(BusFixture, EepromAnswersInTheUpperCartridgeWindow) {
    put32(rom, 0, 0x11223344);
    load_rom();
    bus->saves.enable_eeprom(512);
    EXPECT_EQ(bus->read16(0x0D000000), 1u);  // ready
    EXPECT_EQ(bus->read32(0x0DFFFF00), 1u);
    EXPECT_EQ(bus->read32(0x0C000000), 0x11223344u);  // not the EEPROM window
    // A write request: 10, address 6 bits, 64 data bits, stop bit.
    const int bits_addr1[] = {1, 0, 0, 0, 0, 0, 0, 1};
    // After the request bits 1 and 0, the six address bits 000001 select block 1. Blocks are 8
    // bytes, so the data lands at eeprom[8].
    for (int b : bits_addr1) bus->write16(0x0D000000, b);
    // The first eight data bits are ones and fill the first byte of the block; the other 56 are
    // zeros and clear the remaining seven.
    for (int i = 0; i < 64; ++i) bus->write16(0x0D000000, i < 8 ? 1 : 0);
    bus->write16(0x0D000000, 0);
    EXPECT_EQ(bus->saves.eeprom[8], 0xFF);
    EXPECT_EQ(bus->saves.eeprom[9], 0x00);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

// A cartridge device that remembers what is driven to it. It answers 1 for pin 1 and -1 for the
// other pins, which then contribute no level of their own.
struct PinDevice : gba::GpioDevice {
    bool enabled() const override { return true; }
    void write_pins(std::uint8_t value) override {
        last = value;
        ++writes;
    }
    int read_pin(int pin) const override { return pin == 1 ? 1 : -1; }
    std::uint8_t last = 0;
    int writes = 0;
};

// The halfwords at 0xC4, 0xC6 and 0xC8 hold pin data, pin direction and the read enable. Writes
// reach them even while reads still show the image, otherwise reading could never be turned on.
TEST_F(BusFixture, GpioRegistersOverlayTheImageWhileReadable) {
    rom[0xC4] = 0xAB;
    rom[0xC8] = 0xCD;
    load_rom();
    PinDevice dev;
    bus->gpio.add_device(&dev);
    EXPECT_EQ(bus->read8(0x080000C4), 0xABu);  // read_enable 0: the image
    bus->write16(0x080000C8, 1);
    EXPECT_EQ(bus->read8(0x080000C8), 1u);
    bus->write16(0x080000C6, 0x5);
    EXPECT_EQ(bus->read16(0x080000C6), 0x0005u);
    bus->write16(0x080000C4, 0xF);
    EXPECT_EQ(dev.last, 0xF);
    // Direction 5 makes pins 0 and 2 outputs, which read back as written. Pin 1 is an input at 1
    // and pin 3 an input at 0, although 0xF was written: 5 + 2 = 7. The upper half is the
    // direction register.
    EXPECT_EQ(bus->read32(0x080000C4), 0x00050007u);  // pin 1 input from the device
    // A word read at 0xC8 is expected to come from the image, while the byte read above gave the
    // register.
    EXPECT_EQ(bus->read32(0x080000C8), 0x000000CDu);
    EXPECT_EQ(rom[0xC4], 0xAB);
}

}  // namespace

namespace {

using bus_test::BusFixture;

// At namespace scope so that the option's lambda can read it without a capture.
bool g_log_unmapped = false;

TEST_F(BusFixture, UnmappedAccessesAreLoggedOnRequest) {
    // The request is asked for at every access, so it can change mid-run.
    gba::ConsoleOptions options;
    options.log_unmapped = [] { return g_log_unmapped; };
    // The option is handed over at construction, so the fixture's bus is replaced by a new one
    // whose counter starts at 0.
    bus = std::make_unique<gba::GbaBus>(options);
    g_log_unmapped = true;
    testing::internal::CaptureStderr();
    bus->write16(0x00004000, 0xABCD);
    bus->read8(0x0E000001);
    const std::string log = testing::internal::GetCapturedStderr();
    g_log_unmapped = false;
    // W or R is followed by the access size in bytes. The address is padded to eight digits, the
    // value is not, and a read is logged with value 0.
    EXPECT_EQ(log, "[gba:bus] UNMAPPED W2 @ 0x00004000 = 0xabcd\n[gba:bus] UNMAPPED R1 @ 0x0e000001 = 0x0\n");
    testing::internal::CaptureStderr();
    // With the flag off the write is still counted, which makes three in all, but nothing is
    // printed.
    bus->write16(0x00004000, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bus->unmapped_count, 3u);
}

}  // namespace
