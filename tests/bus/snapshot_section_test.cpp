/*
 * Checks the byte layout of snapshot sections and how reading behaves when a section is too short.
 * The append functions grow a byte vector, and a SnapshotReader walks over such bytes with a
 * cursor, an end and an ok flag. A short read never fails loudly: it yields zeros for what is
 * absent and clears ok, so callers have to look at the flag afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/snapshot/snapshot_section.h"

namespace {

TEST(SnapshotSectionTest, WriterAppendsLittleEndian) {
    SnapshotBytes b;
    append_u8(b, 0xAB);
    append_u16_le(b, 0x1234);
    append_u32_le(b, 0x89ABCDEF);
    append_u64_le(b, 0x0102030405060708ull);
    const std::uint8_t bytes[] = {9, 8};
    append_bytes(b, bytes, 2);
    const SnapshotBytes expected = {0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8};
    EXPECT_EQ(b, expected);
}

TEST(SnapshotSectionTest, ReaderReadsWhatWriterWrote) {
    SnapshotBytes b;
    append_u32_le(b, 0xDEADBEEF);
    append_u64_le(b, 0xFFFFFFFF00000001ull);
    append_u16_le(b, 0xBEEF);
    append_u8(b, 7);
    auto r = SnapshotReader::over(b.data(), b.size());
    EXPECT_EQ(r.read_u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.read_u64(), 0xFFFFFFFF00000001ull);
    EXPECT_EQ(r.read_u16(), 0xBEEF);
    EXPECT_EQ(r.read_u8(), 7);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
}

// The second word finds only 0x55 and 0x66, so it reads 0x6655 and uses them up. Later fields are
// zero.
TEST(SnapshotSectionTest, ShortFieldKeepsLowBytesAndLaterFieldsReadZero) {
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    auto r = SnapshotReader::over(bytes, sizeof bytes);
    EXPECT_EQ(r.read_u32(), 0x44332211u);
    EXPECT_EQ(r.read_u32(), 0x6655u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.cur, r.end);
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_EQ(r.read_u64(), 0u);
    EXPECT_FALSE(r.ok);
}

// Unlike a number, a block is all or nothing: with four bytes left and eight wanted, none are
// copied and the cursor stays at offset 1.
TEST(SnapshotSectionTest, ShortBlockIsZeroFilledAndCursorStays) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    auto r = SnapshotReader::over(bytes, sizeof bytes);
    EXPECT_EQ(r.read_u8(), 1);
    std::uint8_t block[8];
    std::memset(block, 0xEE, sizeof block);
    r.read_block(block, sizeof block);
    for (std::uint8_t v : block) EXPECT_EQ(v, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.cur, bytes + 1);
    // The fields after the block still read what is there.
    EXPECT_EQ(r.read_u32(), 0x05040302u);
    std::uint8_t whole[4];
    auto r2 = SnapshotReader::over(bytes, sizeof bytes);
    r2.read_block(whole, 4);
    EXPECT_TRUE(r2.ok);
    EXPECT_EQ(whole[3], 4);
    EXPECT_EQ(r2.cur, bytes + 4);
}

TEST(SnapshotSectionTest, AbsentSectionReadsZeroWithoutTouchingMemory) {
    // An empty reader starts with ok set, and a block of length 0 keeps it set; the first real
    // field clears it.
    SnapshotReader r{};
    EXPECT_TRUE(r.ok);
    std::uint8_t none[1] = {9};
    r.read_block(none, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.read_u32(), 0u);
    EXPECT_FALSE(r.ok);
    std::uint8_t block[3] = {1, 2, 3};
    r.read_block(block, 3);
    EXPECT_EQ(block[0] + block[1] + block[2], 0);
}

}  // namespace
