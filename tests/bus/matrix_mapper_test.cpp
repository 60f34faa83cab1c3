/*
 * Checks the cartridge mapper that shows a 0x2000-byte window as sixteen 0x200-byte pages, each
 * holding a physical offset into the image. Register writes set source, destination and length,
 * and a command write then copies them into the page table, which translate consults for offsets
 * inside the window. Offsets beyond the window pass through unchanged, and an inactive mapper
 * merely checks bounds. The snapshot tests cover the same state, including a block taken with an
 * image of another size and one cut short.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/mapper/matrix_mapper.h"

namespace {

std::vector<std::uint8_t> big_image(std::size_t size, char code) {
    std::vector<std::uint8_t> rom(size, 0);
    rom[0xAC] = static_cast<std::uint8_t>(code);
    return rom;
}

struct MapperTest : ::testing::Test {
    void SetUp() override {
        // One byte more than 32 MiB is the smallest size that activates the mapper.
        rom = big_image(0x2000001, 'M');
        mapper.reset(rom.data(), rom.size());
    }
    std::uint64_t translated(std::uint32_t offset, std::uint32_t size = 2) const {
        // Starting from all ones keeps a failed translation from looking like a valid offset,
        // since the expectation does not stop the test.
        std::uint64_t out = ~0ull;
        EXPECT_TRUE(mapper.translate(offset, size, &out)) << std::hex << offset;
        return out;
    }
    std::vector<std::uint8_t> rom;
    gba::MatrixMapper mapper;
};

TEST_F(MapperTest, ActivatesOnlyAboveThirtyTwoMegabytesWithGameCodeM) {
    EXPECT_EQ(mapper.active, 1);
    gba::MatrixMapper m;
    auto exact = big_image(0x2000000, 'M');
    m.reset(exact.data(), exact.size());
    EXPECT_EQ(m.active, 0);
    auto other = big_image(0x2000001, 'B');
    m.reset(other.data(), other.size());
    EXPECT_EQ(m.active, 0);
    // A null image must leave the mapper inactive whatever size is given, so the game code cannot
    // be read first.
    m.reset(nullptr, 0x3000000);
    EXPECT_EQ(m.active, 0);
}

TEST_F(MapperTest, ActiveDefaultsShowSecondWindowHalfFromPhysical0x200) {
    EXPECT_EQ(mapper.command, 0u);
    EXPECT_EQ(mapper.source, 0x200u);
    EXPECT_EQ(mapper.destination, 0x1000u);
    EXPECT_EQ(mapper.length, 0x1000u);
    EXPECT_EQ(mapper.highest_end, 0x1200u);
    const std::uint32_t pages[16] = {0x000, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xE00,
                                     0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xE00, 0x1000};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mapper.pages[i], pages[i]) << i;
    // Offset 0x1234 lies in page 9 (0x1234 / 0x200) with 0x34 left over; page 9 shows 0x400,
    // giving 0x434. Offset 0x2000 is the first one past the window.
    EXPECT_EQ(translated(0x1234), 0x434u);
    EXPECT_EQ(translated(0x0234), 0x234u);
    EXPECT_EQ(translated(0x2000), 0x2000u);
}

TEST(MapperInactiveTest, TranslateOnlyChecksBounds) {
    std::vector<std::uint8_t> rom(0x100000, 0);
    gba::MatrixMapper m;
    m.reset(rom.data(), rom.size());
    std::uint64_t out = 0;
    // The whole access must fit: 0xFFFFF + 2 passes the end of the image, while 0xFFFFE + 2 ends
    // exactly on it. A zero size and a null result pointer are refused as well.
    EXPECT_FALSE(m.translate(0x100000 - 1, 2, &out));
    EXPECT_TRUE(m.translate(0x100000 - 2, 2, &out));
    EXPECT_EQ(out, 0xFFFFEu);
    EXPECT_FALSE(m.translate(0x100000, 1, &out));
    EXPECT_FALSE(m.translate(0, 0, &out));
    EXPECT_FALSE(m.translate(0, 1, nullptr));
    EXPECT_EQ(m.length, 0x1000u);
    // Writes while inactive are ignored.
    m.write32(0x08800100, 1);
    EXPECT_EQ(m.map_count, 0u);
}

TEST_F(MapperTest, MapCommandMovesPagesAndCounts) {
    mapper.write32(0x08800104, 0x10000);
    mapper.write16(0x0880010C, 8);
    mapper.write16(0x08800100, 1);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(mapper.pages[i], 0x10000u + (i - 8) * 0x200u) << i;
    // The highest end is source plus length: 0x10000 + 8 * 0x200 = 0x11000.
    EXPECT_EQ(mapper.highest_end, 0x11000u);
    EXPECT_EQ(mapper.map_count, 1u);
    EXPECT_EQ(translated(0x1002), 0x10002u);
    // The command register keeps its value; writing it again repeats the map.
    mapper.write16(0x08800100, 1);
    EXPECT_EQ(mapper.map_count, 2u);
}

// A map must start on a page boundary and end within 0x2000. A refused command leaves the count
// and the page table untouched; page 15 is checked because the first attempt starts there, so a
// partly applied map would have changed it.
TEST_F(MapperTest, RefusesMapsOutsideTheWindow) {
    mapper.write32(0x08800108, 0x1E00);
    mapper.write32(0x0880010C, 2);  // 0x400 bytes: would end at 0x21FF
    mapper.write32(0x08800100, 0x11);
    EXPECT_EQ(mapper.map_count, 0u);
    mapper.write32(0x08800108, 0x100);  // not page-aligned
    mapper.write32(0x0880010C, 1);
    mapper.write32(0x08800100, 1);
    EXPECT_EQ(mapper.map_count, 0u);
    EXPECT_EQ(mapper.pages[15], 0x1000u);
    // The registers still hold the unaligned destination 0x100, so calling the map directly fails
    // too.
    EXPECT_FALSE(mapper.execute_map());
}

TEST_F(MapperTest, RegistersRepeatEvery64BytesAndUpperHalfHitsLowerHalf) {
    // The low six address bits pick the register: 0x144 modulo 0x40 is 4, the source.
    mapper.write16(0x0A800144, 0x3000);  // source, second wait-state window, +0x40
    EXPECT_EQ(mapper.source, 0x3000u);
    // Offset 6 replaces the low half, so the source becomes 0x0400 and not 0x04003000.
    mapper.write16(0x08800106, 0x0400);  // upper half of source lands on its low half
    EXPECT_EQ(mapper.source, 0x0400u);
    mapper.write32(0x08800108, 0x0);
    mapper.write16(0x0880010C, 2);
    mapper.write16(0x08800102, 1);  // command low half: maps
    EXPECT_EQ(mapper.map_count, 1u);
    EXPECT_EQ(mapper.pages[0], 0x400u);
    EXPECT_EQ(mapper.pages[1], 0x600u);
    // The register area spans 0x200 bytes in each wait-state window, so 0x200 is just past it and
    // 0x1FF is its last byte.
    EXPECT_FALSE(gba::MatrixMapper::is_register(0x08800200));
    EXPECT_TRUE(gba::MatrixMapper::is_register(0x0C8001FF));
}

TEST_F(MapperTest, HalfwordWritesKeepRegisterHighBits) {
    mapper.write32(0x08800104, 0x02345678);
    mapper.write16(0x08800104, 0x1111);
    EXPECT_EQ(mapper.source, 0x02341111u);
    mapper.write32(0x08800108, 0xFFFFFFFF);
    // The destination keeps 23 bits.
    EXPECT_EQ(mapper.destination, 0x007FFFFFu);
    mapper.write16(0x0880010C, 0);
    EXPECT_EQ(mapper.length, 0x1000u);  // a zero count leaves the length
    mapper.write32(0x0880010C, 0);
    EXPECT_EQ(mapper.length, 0x1000u);
    // Here the register is named by its offset, not its bus address; a count of 3 gives 3 * 0x200
    // = 0x600 bytes.
    mapper.apply_register(0xC, 3);
    EXPECT_EQ(mapper.length, 0x600u);
    mapper.apply_register(0x10, 5);  // not a register
    EXPECT_EQ(mapper.length, 0x600u);
}

TEST_F(MapperTest, MultiByteReadNearPageEndStaysPhysicallyContiguous) {
    // One page lookup serves the whole access: the three bytes after 0x3FF come from the following
    // physical offsets, without a second lookup.
    EXPECT_EQ(translated(0x11FF, 4), 0x3FFu);  // page 8 shows 0x200: 0x200 + 0x1FF
}

TEST_F(MapperTest, HugePageOffsetsFromAPayloadDoNotWrapIntoTheImage) {
    // Offset 0x600 selects page 3. In 32 bits 0xFFFFFF00 + 0x180 would wrap to 0x80, a valid
    // offset; the sum must be kept in 64 bits to be seen as out of bounds.
    mapper.pages[3] = 0xFFFFFF00u;
    std::uint64_t out = 0;
    EXPECT_FALSE(mapper.translate(0x600 + 0x180, 2, &out));
}

TEST_F(MapperTest, SnapshotBlockRoundTripsByteForByte) {
    mapper.write32(0x08800104, 0x10000);
    mapper.write16(0x0880010C, 8);
    mapper.write16(0x08800100, 1);
    SnapshotBytes a;
    mapper.write_snapshot(a);
    ASSERT_EQ(a.size(), gba::MatrixMapper::kSnapshotSize);
    gba::MatrixMapper other;
    other.reset(rom.data(), rom.size());
    auto in = SnapshotReader::over(a.data(), a.size());
    other.read_snapshot(in);
    EXPECT_TRUE(in.ok);
    SnapshotBytes b;
    other.write_snapshot(b);
    EXPECT_EQ(a, b);
}

// The block records the size of its image. When that differs from the loaded one, the mapper goes
// inactive with zeroed pages and the default length, but keeps the size of the image it was reset
// with.
TEST_F(MapperTest, SnapshotFromAnotherImageLeavesMapperInactive) {
    SnapshotBytes a;
    mapper.write_snapshot(a);
    auto larger = big_image(0x2000400, 'M');
    gba::MatrixMapper other;
    other.reset(larger.data(), larger.size());
    auto in = SnapshotReader::over(a.data(), a.size());
    other.read_snapshot(in);
    EXPECT_EQ(other.active, 0);
    EXPECT_EQ(other.rom_size, 0x2000400u);
    EXPECT_EQ(other.pages[9], 0u);
    EXPECT_EQ(other.length, 0x1000u);
}

TEST_F(MapperTest, TruncatedSnapshotBlockReadsMissingFieldsAsZeroAndClearsOk) {
    SnapshotBytes a;
    mapper.write_snapshot(a);
    // The pages start at byte 9 + 4 * 6 = 33; eight whole pages reach byte 65, and two more bytes
    // belong to page 8.
    a.resize(9 + 4 * 6 + 4 * 8 + 2);  // cut inside page 8
    gba::MatrixMapper other;
    other.reset(rom.data(), rom.size());
    // The planted 77 shows that a page missing from the block is overwritten with zero and not
    // left as it was.
    other.pages[9] = 77;
    auto in = SnapshotReader::over(a.data(), a.size());
    other.read_snapshot(in);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(other.active, 1);
    EXPECT_EQ(other.pages[7], 0xE00u);
    EXPECT_EQ(other.pages[8], 0x200u);  // low bytes 00 02 were there
    EXPECT_EQ(other.pages[9], 0u);
}

}  // namespace
