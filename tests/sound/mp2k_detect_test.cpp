// Finding the sound driver in synthetic cartridge images.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/apu/mp2k_detect.h"

namespace {

using gba::find_mp2k_sound_drivers;
using gba::Mp2kDriverMatch;

// Stores the value low byte first, as the cartridge does. Nothing checks bounds, so at + 4 must
// not pass the end of rom; at need not be a multiple of four, which the misplaced-pool test relies
// on.
void put32(std::vector<std::uint8_t>& rom, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The driver's literal pool: SoundInfo pointer, idle ident, routine entry,
// DMA1 control address, PCM buffer offset.
void put_pool(std::vector<std::uint8_t>& rom, std::size_t at, std::uint32_t entry) {
    // The pool takes 20 bytes from at. Its third word, at + 8, is the one the tests vary; the
    // other four stay fixed so that a rejection can be put down to the entry or the placement.
    put32(rom, at, 0x03007FF0);
    put32(rom, at + 4, 0x68736D53);
    put32(rom, at + 8, entry);
    put32(rom, at + 12, 0x04000006);
    put32(rom, at + 16, 848);
}

// 48 bytes whose CRC-32 register (initial 0xFFFFFFFF, not inverted at the
// end) is 0xD8158030: zlib.crc32(window) ^ 0xFFFFFFFF == 0xD8158030 (the
// last four bytes forged with Python's zlib).
const std::uint8_t kCrcWindow[48] = {
    0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4, 0xE9, 0x0E, 0x33, 0x58, 0x7D, 0xA2, 0xC7, 0xEC, 0x11, 0x36,
    0x5B, 0x80, 0xA5, 0xCA, 0xEF, 0x14, 0x39, 0x5E, 0x83, 0xA8, 0xCD, 0xF2, 0x17, 0x3C, 0x61, 0x86,
    0xAB, 0xD0, 0xF5, 0x1A, 0x3F, 0x64, 0x89, 0xAE, 0xD3, 0xF8, 0x1D, 0x42, 0xA9, 0xE9, 0x72, 0xDC,
};

void put_crc_window(std::vector<std::uint8_t>& rom, std::size_t at, std::uint32_t entry) {
    for (std::size_t i = 0; i < 48; ++i) rom[at + i] = kCrcWindow[i];
    // The entry word lies 116 bytes after the start of the window, so the image needs at + 120
    // bytes. The 68 bytes between window and entry are left as they were.
    put32(rom, at + 116, entry);
}

TEST(Mp2kDetectTest, NullOrShortImageFindsNothing) {
    std::vector<std::uint8_t> rom(19, 0);
    EXPECT_TRUE(find_mp2k_sound_drivers(nullptr, 4096).empty());
    EXPECT_TRUE(find_mp2k_sound_drivers(rom.data(), rom.size()).empty());
    // Five words make 20 bytes, so this image is one pool and nothing else. The 19-byte image
    // above is one byte short of that.
    std::vector<std::uint8_t> exact(20, 0);
    put_pool(exact, 0, 0x03001001);
    ASSERT_EQ(find_mp2k_sound_drivers(exact.data(), exact.size()).size(), 1u);
}

TEST(Mp2kDetectTest, SameRoutineAtTwoOffsetsIsOneMatch) {
    std::vector<std::uint8_t> rom(0x400, 0);
    put_pool(rom, 0x100, 0x03001235);
    // Matches are merged by routine address, and the lower offset is the one reported.
    put_pool(rom, 0x200, 0x03001235);
    const auto m = find_mp2k_sound_drivers(rom.data(), rom.size());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].offset, 0x100u);
    EXPECT_EQ(m[0].address, 0x03001235u);
}

TEST(Mp2kDetectTest, FiveDistinctRoutinesKeepTheFirstFour) {
    std::vector<std::uint8_t> rom(0x800, 0);
    // The addresses all differ, so merging duplicates cannot be what brings five down to four. The
    // mix covers both work RAM areas and both Thumb (bit 0 set) and ARM (low bits 00) entries.
    const std::uint32_t entries[5] = {0x03000101, 0x02000200, 0x03000301, 0x03000400, 0x03000501};
    for (int i = 0; i < 5; ++i) put_pool(rom, 0x40 + 0x40 * i, entries[i]);
    const auto m = find_mp2k_sound_drivers(rom.data(), rom.size());
    // An assertion rather than an expectation, because the loop below indexes m[0] to m[3].
    ASSERT_EQ(m.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m[i].address, entries[i]);
        EXPECT_EQ(m[i].offset, 0x40u + 0x40u * i);
    }
}

struct EntryCase {
    std::uint32_t entry;
    bool found;
};

TEST(Mp2kDetectTest, RoutineAddressMustBeRamAndArmAlignedOrThumb) {
    // Bit 0 set means Thumb and is enough by itself, so 0x02010003 passes although bit 1 is set
    // too. Low bits 10, as in 0x03001002 and 0x02001006, are neither Thumb nor word-aligned ARM.
    // The last three lie outside 0x02 and 0x03.
    const EntryCase cases[] = {
        {0x03001000, true},  {0x03001001, true},  {0x02010003, true},  {0x03001002, false},
        {0x02001006, false}, {0x08001000, false}, {0x04000001, false}, {0x01000000, false},
    };
    for (const EntryCase& c : cases) {
        std::vector<std::uint8_t> rom(0x100, 0);
        put_pool(rom, 0x20, c.entry);
        EXPECT_EQ(find_mp2k_sound_drivers(rom.data(), rom.size()).size(), c.found ? 1u : 0u) << std::hex << c.entry;
    }
}

TEST(Mp2kDetectTest, PoolOnlyAtWordOffsets) {
    std::vector<std::uint8_t> rom(0x100, 0);
    // 0x22 is even but not a multiple of four, and the entry itself is valid, so the placement
    // alone must cause the rejection.
    put_pool(rom, 0x22, 0x03001001);
    EXPECT_TRUE(find_mp2k_sound_drivers(rom.data(), rom.size()).empty());
}

// Bytes that hold no literal pool and, with overwhelming likelihood, no
// checksum window.
std::vector<std::uint8_t> noise(std::size_t size) {
    std::vector<std::uint8_t> rom(size);
    std::uint32_t x = 12345;
    for (auto& b : rom) {
        // A linear congruential generator with a fixed seed gives the same bytes on each run. The
        // top byte is taken because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return rom;
}

TEST(Mp2kDetectTest, ChecksumFallbackReadsTheEntryPastTheWindow) {
    // 2, 0x102 and 0x3A2 are even but not word-aligned, unlike the offsets a pool may have. The
    // last offset puts the final byte of the entry word on the final byte of the image.
    const std::size_t offsets[] = {0, 2, 0x102, 0x3A2, 0x7FF0 - 120};
    for (std::size_t at : offsets) {
        std::vector<std::uint8_t> rom = noise(0x7FF0);
        put_crc_window(rom, at, 0x03003001);
        const auto m = find_mp2k_sound_drivers(rom.data(), rom.size());
        ASSERT_EQ(m.size(), 1u) << at;
        EXPECT_EQ(m[0].offset, at);
        EXPECT_EQ(m[0].address, 0x03003001u);
    }
}

TEST(Mp2kDetectTest, ChecksumFallbackExaminesEvenOffsetsOnly) {
    std::vector<std::uint8_t> rom(0x400, 0);
    put_crc_window(rom, 0x101, 0x03003001);
    EXPECT_TRUE(find_mp2k_sound_drivers(rom.data(), rom.size()).empty());
}

TEST(Mp2kDetectTest, ChecksumFallbackTakesTheFirstWindowOnly) {
    // The first window's entry word is not a RAM address; the second's is,
    // but only the first window counts.
    std::vector<std::uint8_t> rom(0x400, 0);
    put_crc_window(rom, 0x40, 0x08000001);
    put_crc_window(rom, 0x200, 0x03003001);
    EXPECT_TRUE(find_mp2k_sound_drivers(rom.data(), rom.size()).empty());
}

TEST(Mp2kDetectTest, ChecksumWindowWithoutRoomForTheEntryGivesNothing) {
    // With the window at 0x100 the entry word covers bytes 116 to 119 after it, so 119 bytes hold
    // all but its last byte.
    std::vector<std::uint8_t> rom(0x100 + 119, 0);
    for (std::size_t i = 0; i < 48; ++i) rom[0x100 + i] = kCrcWindow[i];
    EXPECT_TRUE(find_mp2k_sound_drivers(rom.data(), rom.size()).empty());
    // Growing by one byte keeps the window in place and makes room for the whole entry word.
    rom.resize(0x100 + 120, 0);
    put32(rom, 0x100 + 116, 0x02000001);
    ASSERT_EQ(find_mp2k_sound_drivers(rom.data(), rom.size()).size(), 1u);
}

TEST(Mp2kDetectTest, LiteralPoolWinsOverChecksum) {
    std::vector<std::uint8_t> rom(0x400, 0);
    // The window comes at a lower offset than the pool, so the pool is not preferred for being
    // found earlier. The single match also shows that the two searches do not add up.
    put_crc_window(rom, 0x40, 0x03003001);
    put_pool(rom, 0x300, 0x03000801);
    const auto m = find_mp2k_sound_drivers(rom.data(), rom.size());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].address, 0x03000801u);
}

TEST(Mp2kDetectTest, ImageOf51BytesRunsNoChecksumSearch) {
    std::vector<std::uint8_t> rom(51, 0);
    for (std::size_t i = 0; i < 48; ++i) rom[i] = kCrcWindow[i];
    EXPECT_TRUE(find_mp2k_sound_drivers(rom.data(), rom.size()).empty());
}

}  // namespace
