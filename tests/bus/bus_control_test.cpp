/*
 * Exercises the GBA bus by writing registers and memory through it and checking what reads,
 * wait-state tables and backing arrays show afterwards. The first tests cover the two registers
 * that feed the wait tables and the sharing of those tables with an outside target. The later ones
 * cover the write observer, direct code views, bulk copies, the cartridge mapper, reads without
 * side effects, the save bus and the VRAM mirrors. Several tests poke the register image or the
 * tables directly, to tell a stored value apart from the effect that a bus write has.
 */
#include <cstring>

#include "bus_fixture.h"

namespace {

using bus_test::BusFixture;

// The register holds 0x0D000020, stored little-endian as 20 00 00 0D. The byte at 0x803 is
// therefore 0x0D, the halfword at 0x802 is 0x0D00 and the byte at 0x801 is 0. The last write goes
// through a different mirror, yet changes the one shared register.
TEST_F(BusFixture, MemoryControlAppearsEvery64KiBOfTheIoPage) {
    EXPECT_EQ(bus->read32(0x04000800), 0x0D000020u);
    EXPECT_EQ(bus->read32(0x04010800), 0x0D000020u);
    EXPECT_EQ(bus->read32(0x04FF0800), 0x0D000020u);
    EXPECT_EQ(bus->read8(0x04000803) & 0xFF, 0x0Du);
    EXPECT_EQ(bus->read16(0x04000802) & 0xFFFF, 0x0D00u);
    EXPECT_EQ(bus->read_memory_control(0x801, 1), 0x00u);
    EXPECT_EQ(bus->read_memory_control(0x800, 2), 0x0020u);
    bus->write32(0x04A30800, 0x0E000020);
    EXPECT_EQ(bus->memory_control, 0x0E000020u);
    EXPECT_EQ(bus->read32(0x04000804), 0u);  // 0x804 is not the register
}

// One write and what it must leave behind: the whole register, then the EWRAM waits for a 16-bit
// and a 32-bit access.
struct MemoryControlWrite {
    std::uint32_t address;
    std::uint8_t size;
    std::uint32_t value;
    std::uint32_t register_after;
    unsigned ewram_n16, ewram_n32;
};

// In these rows the 16-bit wait is 15 minus the low nibble of the top byte, and the 32-bit wait is
// twice that plus one: 0x0E gives 1 and 3, 0x0C gives 3 and 7. Narrow writes merge into the
// register, so 0x0E00 at offset 0x802 keeps the low half 0x0020.
TEST_F(BusFixture, MemoryControlWritesReprogramEwramOnlyWhenTheTopByteIsWritten) {
    const MemoryControlWrite cases[] = {
        {0x04000803, 1, 0x0E, 0x0E000020, 1, 3},
        {0x04000803, 1, 0x0F, 0x0F000020, 2, 5},  // 0 waits: kept as stored, tables untouched
        {0x04000800, 1, 0x21, 0x0D000021, 2, 5},
        {0x04000800, 4, 0x0C000020, 0x0C000020, 3, 7},
        {0x04010802, 2, 0x0E00, 0x0E000020, 1, 3},
        {0x04000801, 1, 0xFF, 0x0D00FF20, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " = " << c.value);
        // Each row needs a new bus with the reset value 0x0D000020 and EWRAM waits 2 and 5;
        // otherwise the register and tables left by the previous row would leak into the
        // expectations.
        bus = std::make_unique<gba::GbaBus>();
        if (c.size == 1) bus->write8(c.address, c.value);
        else if (c.size == 2) bus->write16(c.address, c.value);
        else bus->write32(c.address, c.value);
        EXPECT_EQ(bus->memory_control, c.register_after);
        EXPECT_EQ(bus->waits->n16[2], c.ewram_n16);
        EXPECT_EQ(bus->waits->s16[2], c.ewram_n16);
        EXPECT_EQ(bus->waits->n32[2], c.ewram_n32);
        EXPECT_EQ(bus->waits->s32[2], c.ewram_n32);
        // An access costs its wait states plus one cycle, so 5 waits make 6 cycles.
        EXPECT_EQ(bus->access_cycles(0x02000000, 4, false), c.ewram_n32 + 1);
    }
}

// Of 0xFFFF the mask 0x5FFF survives, both in a read and in the stored image. The table index is
// the top byte of the address: 8 is the first cartridge window and 14 the save region.
TEST_F(BusFixture, WaitcntWritesReprogramTheTablesAndBits13And15ReadZero) {
    bus->write16(0x04000204, 0xFFFF);
    EXPECT_EQ(bus->read16(0x04000204), 0x5FFFu);
    EXPECT_EQ(bus->io.regs[0x204] | bus->io.regs[0x205] << 8, 0x5FFF);
    EXPECT_EQ(bus->waits->n16[8], 8);
    EXPECT_EQ(bus->waits->s16[8], 1);
    EXPECT_EQ(bus->waits->n16[14], 8);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
    // In 0x4317 bits 2-3 hold 1, which selects 3 waits for a first access at 0x08000000, and bits
    // 0-1 hold 3, which selects 8 waits for the save region. A 32-bit access there costs 8 + 1 = 9
    // cycles.
    bus->write16(0x04000204, 0x4317);
    EXPECT_EQ(bus->read16(0x04000204), 0x4317u);
    EXPECT_EQ(bus->wait_states(0x08000000, true, false), 3u);
    EXPECT_EQ(bus->access_cycles(0x0E000000, 4, true), 9u);
}

TEST_F(BusFixture, WaitcntByteAndWordWritesThatTouchIt) {
    bus->write8(0x04000205, 0xC3);  // bit 15 set: it reads back clear
    EXPECT_EQ(bus->read16(0x04000204), 0x4300u);
    EXPECT_EQ(bus->waits->n16[12], 8);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
    // Only the low half, 0x0014, lands in the register. Its bits 2-3 hold 1, hence 3 waits, and
    // bit 14 is clear, which turns prefetch off again.
    bus->write32(0x04000204, 0xFFFF0014);
    EXPECT_EQ(bus->read16(0x04000204), 0x0014u);
    EXPECT_EQ(bus->waits->n16[8], 3);
    EXPECT_EQ(bus->waits->prefetch_enabled, 0u);
    // Neighbours that do not touch 0x204-0x205 leave the tables alone.
    bus->waits->n16[8] = 99;
    // The 99 planted in the table is no wait count the register can select, so a rebuild set off
    // by one of these writes would overwrite it and show up.
    bus->write8(0x04000206, 0xFF);
    bus->write16(0x04000202, 0x0000);
    bus->write32(0x04000200, 0);
    EXPECT_EQ(bus->waits->n16[8], 99);
}

// Writing the image array directly bypasses the bus, so the tables stay stale until the refresh.
// The 16-bit EWRAM wait is an input to the refresh, not a result: from 1 it derives the 32-bit
// wait 2 * 1 + 1 = 3.
TEST_F(BusFixture, RefreshRebuildsFromWaitcntImageAndEwramWait) {
    bus->io.regs[0x204] = 0x17;
    bus->io.regs[0x205] = 0x43;
    bus->waits->n16[2] = 1;
    bus->refresh_wait_states();
    EXPECT_EQ(bus->waits->n16[8], 3);
    EXPECT_EQ(bus->waits->n32[2], 3);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
}

TEST_F(BusFixture, TimingSlotsUseTheActiveTables) {
    EXPECT_TRUE(bus->has_prefetch_model());
    armv4t::Bus& cpu_bus = *bus;
    EXPECT_EQ(cpu_bus.access_cycles(0x02000000, 4, false), 6u);
    EXPECT_EQ(cpu_bus.wait_states(0x08000000, true, true), 2u);
    bus->write16(0x04000204, 0x4317);
    // The result is -2 as a wrapped unsigned number, so adding it to a 32-bit cycle count takes
    // two cycles off.
    EXPECT_EQ(cpu_bus.prefetch_cycles(1, 0x08000100, true), 0xFFFFFFFEu);
    EXPECT_EQ(bus->waits->prefetch_head, 0x08000104u);
}

TEST_F(BusFixture, BindingSharesTablesAndUnbindingCopiesThemBack) {
    RuntimeWaits target{};
    gba::bind_bus(bus.get(), &target);
    EXPECT_EQ(gba::current_bus(), bus.get());
    EXPECT_EQ(bus->waits, &target);
    EXPECT_EQ(target.n16[8], 4);
    bus->write16(0x04000204, 0x0003);
    EXPECT_EQ(target.n16[14], 8);
    // While bound, the bus works on the target alone, and its own tables keep the values from
    // before the binding.
    EXPECT_EQ(bus->own_waits.n16[14], 4);

    auto other = std::make_unique<gba::GbaBus>();
    // The first bus must copy the target back before the second one fills it. In the other order
    // the first would end up with 4 waits, the second bus's default, instead of the 8 it had
    // programmed.
    gba::bind_bus(other.get(), &target);  // unbinds the first
    EXPECT_EQ(bus->waits, &bus->own_waits);
    EXPECT_EQ(bus->own_waits.n16[14], 8);
    EXPECT_EQ(gba::current_bus(), other.get());
    EXPECT_EQ(target.n16[14], 4);

    gba::bind_bus(other.get(), nullptr);
    EXPECT_EQ(gba::current_bus(), nullptr);
    gba::bind_bus(other.get(), &target);
    other.reset();  // destroying a bound bus only clears the current bus
    EXPECT_EQ(gba::current_bus(), nullptr);
}

// Logs every attempted write before answering, so a vetoed one is recorded too. Returning true
// from before_write suppresses the write.
struct Recorder : gba::BusWriteObserver {
    bool before_write(std::uint8_t region, std::uint32_t offset, std::uint32_t address, std::uint8_t size,
                      std::uint32_t old_value, std::uint32_t new_value) override {
        calls.push_back({region, offset, address, size, old_value, new_value});
        return veto;
    }
    void on_io_read(std::uint32_t address) override { io_reads.push_back(address); }
    struct Call {
        std::uint8_t region;
        std::uint32_t offset, address;
        std::uint8_t size;
        std::uint32_t old_value, new_value;
    };
    std::vector<Call> calls;
    std::vector<std::uint32_t> io_reads;
    bool veto = false;
};

TEST_F(BusFixture, WriteObserverSeesEveryWriteWithOldValueAndMayVeto) {
    Recorder rec;
    bus->write_observer = &rec;
    bus->write32(0x02000010, 0xAABBCCDD);
    bus->write16(0x03000002, 0x1234);
    bus->write8(0x05000001, 0x77);
    bus->write16(0x06018004, 0x5555);
    bus->write32(0x07000000, 1);
    bus->write16(0x04000000, 0x0080);
    bus->write8(0x00000000, 1);
    ASSERT_EQ(rec.calls.size(), 7u);
    // Regions 0 to 4 are EWRAM, IWRAM, palette, VRAM and OAM, with the offset taken inside the
    // backing array: 0x06018004 folds back to VRAM offset 0x10004. Other addresses, here I/O and
    // BIOS, report region 5 and offset 0.
    const Recorder::Call expected[] = {
        {0, 0x10, 0x02000010, 4, 0, 0xAABBCCDD},
        {1, 2, 0x03000002, 2, 0, 0x1234},
        {2, 1, 0x05000001, 1, 0, 0x77},
        {3, 0x10004, 0x06018004, 2, 0, 0x5555},
        {4, 0, 0x07000000, 4, 0, 1},
        {5, 0, 0x04000000, 2, 0, 0x80},
        {5, 0, 0x00000000, 1, 0, 1},
    };
    for (std::size_t i = 0; i < rec.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.calls[i].region, expected[i].region);
        EXPECT_EQ(rec.calls[i].offset, expected[i].offset);
        EXPECT_EQ(rec.calls[i].address, expected[i].address);
        EXPECT_EQ(rec.calls[i].size, expected[i].size);
        EXPECT_EQ(rec.calls[i].old_value, expected[i].old_value);
        EXPECT_EQ(rec.calls[i].new_value, expected[i].new_value);
    }
    // The old value has the width of the new access: the word 0xAABBCCDD is reported as 0xCCDD for
    // a halfword write at the same address.
    bus->write16(0x02000010, 0x9999);
    EXPECT_EQ(rec.calls.back().old_value, 0xCCDDu);

    rec.veto = true;
    bus->write32(0x02000010, 0);
    bus->write32(0x01000000, 0);
    EXPECT_EQ(bus->read32(0x02000010), 0xAABB9999u);
    EXPECT_EQ(bus->unmapped_count, 0u);  // a vetoed write is not counted
    bus->read16(0x04000130);
    EXPECT_EQ(rec.io_reads, std::vector<std::uint32_t>{0x04000130});
    // The recorder is a local that ends with this body while the bus belongs to the fixture, so
    // the pointer is cleared before it can dangle.
    bus->write_observer = nullptr;
}

TEST_F(BusFixture, CodePointerViewsRamDirectlyOrThroughTheThreadBuffer) {
    // Marks the last 16 and the first 16 bytes of EWRAM with different patterns, so that a view
    // running over the end shows where it continues.
    for (std::uint32_t i = 0; i < 16; ++i) {
        bus->ewram[0x3FFF0 + i] = static_cast<std::uint8_t>(0xA0 + i);
        bus->ewram[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    EXPECT_EQ(bus->code_pointer(0x02000100, 64), bus->ewram + 0x100);
    EXPECT_EQ(bus->code_pointer(0x03FF8004, 8), bus->iwram + 4);
    // The 32 bytes start 16 short of the end of the 256 KiB array and go on at its start. No
    // single pointer into the array can show that, so the result has to be a stitched copy.
    const std::uint8_t* p = bus->code_pointer(0x0203FFF0, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, bus->ewram + 0x3FFF0);
    EXPECT_EQ(p[0], 0xA0);
    EXPECT_EQ(p[15], 0xAF);
    EXPECT_EQ(p[16], 0x10);
    EXPECT_EQ(p[31], 0x1F);
    // The same wrap with 100 bytes is refused, so a caller must be ready for null even at a valid
    // RAM address.
    EXPECT_EQ(bus->code_pointer(0x0203FFF0, 100), nullptr);
    EXPECT_EQ(bus->code_pointer(0x02FFFFF0, 32), nullptr);  // past the 16 MiB page
    EXPECT_EQ(bus->code_pointer(0x02000000, 0), nullptr);
    EXPECT_EQ(bus->code_pointer(0x06000000, 4), nullptr);
    load_rom();
    EXPECT_EQ(bus->code_pointer(0x08000000, 4), nullptr);  // mapper inactive
}

TEST(BusCodeViewTest, MappedCartridgeCodeIsViewedThroughThePages) {
    std::vector<std::uint8_t> rom(0x2000100, 0);
    for (std::uint32_t i = 0; i < 0x1400; ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    rom[0xAC] = 'M';
    auto bus = std::make_unique<gba::GbaBus>();
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.reset(rom.data(), rom.size());
    EXPECT_EQ(bus->code_pointer(0x08000010, 16), rom.data() + 0x10);
    // Offset 0x1000 of the window is backed by ROM offset 0x200, so 0x1010 lands on 0x210, while
    // the lower offset 0x10 maps straight through.
    EXPECT_EQ(bus->code_pointer(0x08001010, 16), rom.data() + 0x210);
    // 0xFF0-0x100F: pages 7 (0xE00) and 8 (0x200) are not contiguous.
    const std::uint8_t* p = bus->code_pointer(0x08000FF0, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], rom[0xFF0]);
    EXPECT_EQ(p[16], rom[0x200]);
    EXPECT_EQ(bus->code_pointer(0x08000FF0, 100), nullptr);
    // Pages 8 and 9 are contiguous (0x200, 0x400): a direct view.
    EXPECT_EQ(bus->code_pointer(0x080011F0, 32), rom.data() + 0x3F0);
    // From 0x11F0, 600 bytes reach 0x1447 and so touch a third 0x200-byte page.
    EXPECT_EQ(bus->code_pointer(0x080011F0, 600), nullptr);
    EXPECT_EQ(bus->code_pointer(0x08002000, 4), nullptr);  // outside the window
}

TEST_F(BusFixture, CopyRamCopiesOnlyWholeNonOverlappingRamRanges) {
    for (int i = 0; i < 16; ++i) bus->ewram[0x100 + i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_TRUE(bus->copy_ram(0x02000100, 0x03000010, 16));
    EXPECT_EQ(bus->iwram[0x10], 1);
    EXPECT_EQ(bus->iwram[0x1F], 16);
    // The source covers 0x100-0x10F and the destination 0x108-0x117, so eight bytes are shared.
    EXPECT_FALSE(bus->copy_ram(0x02000100, 0x02000108, 16));  // overlap
    EXPECT_FALSE(bus->copy_ram(0x03007FF8, 0x02000000, 16));  // runs off IWRAM
    EXPECT_FALSE(bus->copy_ram(0x02000100, 0x06000000, 4));
    EXPECT_FALSE(bus->copy_ram(0x02000100, 0x03000000, 0));
    Recorder rec;
    bus->write_observer = &rec;
    // Both ranges are valid RAM here; the attached observer alone makes the copy fail, and the
    // destination stays zero.
    EXPECT_FALSE(bus->copy_ram(0x02000100, 0x03000100, 4));
    bus->write_observer = nullptr;
    EXPECT_EQ(bus->iwram[0x100], 0);
}

TEST_F(BusFixture, MapperRegistersAreWrittenThroughTheCartridgeWindow) {
    std::vector<std::uint8_t> big(0x2000001, 0);
    big[0xAC] = 'M';
    big[0x10000] = 0x42;
    bus->rom = big.data();
    bus->rom_size = big.size();
    bus->mapper.reset(big.data(), big.size());
    // The source offset and the page number go in first, and the halfword written to 0x100 then
    // carries out the mapping. Page 8 of 0x200 bytes starts at window offset 0x1000, where the
    // 0x42 from ROM offset 0x10000 appears.
    bus->write32(0x08800104, 0x10000);
    bus->write16(0x0880010C, 8);
    bus->write16(0x08800100, 1);
    EXPECT_EQ(bus->mapper.map_count, 1u);
    EXPECT_EQ(bus->read8(0x08001000), 0x42u);
    // A byte write to the same register is counted as unmapped and starts no second mapping.
    bus->write8(0x08800100, 1);
    EXPECT_EQ(bus->unmapped_count, 1u);
    EXPECT_EQ(bus->mapper.map_count, 1u);
}

TEST_F(BusFixture, PeekHasNoSideEffects) {
    put32(bios_bytes, 0x20, 0x89ABCDEF);
    load_bios();
    load_rom();
    Recorder rec;
    bus->write_observer = &rec;
    // The 7 is a marker: a normal BIOS fetch could replace the remembered word, and a peek must
    // leave it.
    bus->last_bios_word = 7;
    EXPECT_EQ(bus->peek32(0x00000020), 0x89ABCDEFu);
    EXPECT_EQ(bus->last_bios_word, 7u);
    EXPECT_EQ(bus->peek16(0x01000000), 0u);
    EXPECT_EQ(bus->peek8(0x0E000000), 0xFFu);  // no save chip: the lines float high
    EXPECT_EQ(bus->peek32(0x04000800), 0x0D000020u);
    bus->io.regs[0x88] = 0x00;
    bus->io.regs[0x89] = 0x02;
    EXPECT_EQ(bus->peek16(0x04000088), 0x0200u);
    EXPECT_EQ(bus->peek32(0x04000400), 0u);
    gba::TimerState timers = bus->io.timers().state();
    timers.timer_counter[1] = 0xBEEF;  // the live count, ahead of the image
    bus->io.timers().restore(timers);
    bus->io.regs[0x106] = 0x83;
    // The low half comes from the running timer and the high half from the register image, where
    // 0x83 was stored at 0x106.
    EXPECT_EQ(bus->peek32(0x04000104), 0x0083BEEFu);
    EXPECT_EQ(bus->peek16(0x04000104), 0xBEEFu);
    EXPECT_EQ(bus->unmapped_count, 0u);
    EXPECT_EQ(bus->io.io_unhandled, 0u);
    EXPECT_TRUE(rec.io_reads.empty());
    bus->write_observer = nullptr;

    bus->ewram[4] = 0x99;
    bus->vram[0x10000] = 0x31;
    EXPECT_EQ(bus->peek8(0x02040004), 0x99u);
    EXPECT_EQ(bus->peek8(0x06018000), 0x31u);
    // The expected halfword follows from the address: 0x123456 / 2 is 0x91A2B, whose low 16 bits
    // are 0x1A2B.
    EXPECT_EQ(bus->peek16(0x08123456), 0x1A2Bu);

    // An EEPROM in the middle of answering a read does not move on.
    bus->saves.enable_eeprom(512);
    bus->saves.eeprom_reading = 1;
    bus->saves.eeprom_read_index = 5;
    bus->peek16(0x0D000000);
    EXPECT_EQ(bus->saves.eeprom_read_index, 5u);
    // The real read moves the index from 5 to 6, which shows that the peek had left a position
    // that could advance.
    bus->read16(0x0D000000);
    EXPECT_EQ(bus->saves.eeprom_read_index, 6u);
}

}  // namespace

namespace {

using bus_test::BusFixture;

// The save chip's 8-bit bus (GBATEK, "GBA Cart Backup SRAM/FRAM"): wider
// loads repeat the byte at the exact address, wider stores write the value's
// byte lane that the address selects.
TEST_F(BusFixture, SaveBusUsesTheExactAddressAndItsByteLane) {
    bus->saves.enable_sram(0x8000);
    for (std::uint32_t i = 0; i < 4; ++i) bus->write8(0x0E000010 + i, 0x11 * (i + 1));
    struct Load {
        std::uint32_t address;
        std::uint8_t size;
        std::uint32_t value;
    };
    // The halfword load at the odd address 0x11 yields 0x22 twice rather than being aligned down
    // to the 0x11 stored at 0x10. The load at 0x0F000012 reaches the same chip through its mirror.
    for (const Load& c : {Load{0x0E000011, 2, 0x2222}, Load{0x0E000013, 4, 0x44444444}, Load{0x0F000012, 2, 0x3333},
                          Load{0x0E000100, 4, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.size == 2 ? bus->read16(c.address) : bus->read32(c.address), c.value);
    }
    struct Store {
        std::uint32_t address;
        std::uint8_t size;
        std::uint32_t value;
        std::uint8_t byte;
    };
    // The byte stored is the value shifted right by eight times the address's offset within the
    // access size: at 0x31 the word 0xA1B2C3D4 gives 0xC3, at 0x33 it gives 0xA1.
    for (const Store& c : {Store{0x0E000020, 2, 0xBEEF, 0xEF}, Store{0x0E000021, 2, 0xBEEF, 0xBE},
                           Store{0x0E000030, 4, 0xA1B2C3D4, 0xD4}, Store{0x0E000031, 4, 0xA1B2C3D4, 0xC3},
                           Store{0x0E000032, 4, 0xA1B2C3D4, 0xB2}, Store{0x0E000033, 4, 0xA1B2C3D4, 0xA1}}) {
        SCOPED_TRACE(c.address);
        if (c.size == 2) bus->write16(c.address, c.value);
        else bus->write32(c.address, c.value);
        const std::uint32_t o = c.address & 0x7FFF;
        EXPECT_EQ(bus->saves.sram[o], c.byte);
    }
    // Each store wrote one byte: the bytes between them stay erased.
    EXPECT_EQ(bus->saves.sram[0x22], 0xFF);
    EXPECT_EQ(bus->saves.sram[0x34], 0xFF);
}

TEST_F(BusFixture, EmptySaveRegionReadsHighOnEveryLane) {
    for (const std::uint32_t a : {0x0E000000u, 0x0E001235u, 0x0FFFFFFCu}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(bus->read8(a) & 0xFF, 0xFFu);
        EXPECT_EQ(bus->read16(a) & 0xFFFF, 0xFFFFu);
        EXPECT_EQ(bus->read32(a), 0xFFFFFFFFu);
        EXPECT_EQ(bus->peek32(a), 0xFFFFFFFFu);
    }
    bus->saves.enable_flash(0x10000);
    EXPECT_EQ(bus->read32(0x0E000040), 0xFFFFFFFFu);  // an erased chip
}

// Bitmap modes: 0x18000-0x1BFFF of each 128 KiB is a hole, 0x1C000-0x1FFFF
// repeats 0x14000-0x17FFF; the tile modes repeat 0x10000-0x17FFF there.
TEST_F(BusFixture, VramUpperMirrorFollowsTheDisplayMode) {
    struct Case {
        std::uint16_t dispcnt;
        std::uint32_t address;
        std::int32_t backing;  // VRAM offset served, -1 for none
    };
    // Offsets repeat every 128 KiB, so 0x0603A000 counts as 0x1A000 and falls into the hole in
    // mode 5.
    const Case cases[] = {
        {0x0000, 0x06018000, 0x10000}, {0x0002, 0x0601BFFE, 0x13FFE}, {0x0001, 0x0601C000, 0x14000},
        {0x0003, 0x06018000, -1},      {0x0004, 0x0601BFFE, -1},      {0x0005, 0x0603A000, -1},
        {0x0003, 0x0601C000, 0x14000}, {0x0005, 0x0601FFFE, 0x17FFE}, {0x0004, 0x06017FFE, 0x17FFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::memset(bus->vram, 0, sizeof bus->vram);
        // The modes used fit in the low byte, so setting that byte of the image is enough to
        // switch them.
        bus->io.regs[0] = static_cast<std::uint8_t>(c.dispcnt);
        if (c.backing >= 0) bus->vram[c.backing] = 0x5A;
        else bus->vram[0x10000 + (c.address & 0x3FFF)] = 0x5A;  // what a 32 KiB mirror would show
        EXPECT_EQ(bus->read16(c.address) & 0xFFFF, c.backing >= 0 ? 0x5Au : 0u);
        EXPECT_EQ(bus->peek16(c.address) & 0xFFFF, c.backing >= 0 ? 0x5Au : 0u);
        // A snapshot of the whole array is needed for the hole: a store there must change nothing
        // anywhere, not just at one expected offset.
        std::uint8_t before[gba::kVramSize];
        std::memcpy(before, bus->vram, sizeof before);
        bus->write16(c.address, 0x1234);
        if (c.backing >= 0) EXPECT_EQ(bus->vram[c.backing], 0x34);
        else EXPECT_EQ(std::memcmp(before, bus->vram, sizeof before), 0);
    }
}

}  // namespace
