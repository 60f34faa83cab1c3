// BitUnPack and the decompression and unfilter calls on streams built by
// hand in the console's formats.
#include "hle_support.h"

namespace machine_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "ABC", then 6 bytes from 3 back (overlapping), then "X": ABCABCABCX.
const Bytes kLz77Stream = {0x10, 0x0A, 0x00, 0x00, 0x10, 'A', 'B', 'C', 0x30, 0x02, 'X'};

// Flags are read from the top bit, so 0x10 marks the fourth item as a reference. Its bytes 0x30
// 0x02 mean length 3 + 3 = 6 and distance 2 + 1 = 3. The source is nearer than the length, so the
// copy must go byte by byte and reread what it has just written.
TEST_F(HleTest, Lz77WramCopiesLiteralsAndOverlappingReferences) {
    put_bytes(kSrc, kLz77Stream);
    fill(kDst, 16, 0xEE);
    regs(kSrc, kDst, 0x22, 0x33);
    // 20 cycles for the header, 14 for the flag byte, 32 for each of the four literals and 92 for
    // the reference, 254 in all.
    EXPECT_EQ(call(17), 20u + 14u + 4u * 32u + (10u * 3u + 62u));
    const Bytes expected = {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'X', 0xEE, 0xEE};
    EXPECT_EQ(get_bytes(kDst, 12), expected);
    EXPECT_EQ(g_cpu.R[0], kSrc + 11);
    EXPECT_EQ(g_cpu.R[1], kDst + 10);
    EXPECT_EQ(g_cpu.R[2], 0x22u);
    // R3 is cleared even though 0x33 was loaded; R2 survives.
    EXPECT_EQ(g_cpu.R[3], 0u);
}

// An even byte is held until its odd partner arrives, then both are written as one halfword. With
// ten bytes of output nothing is left over, so memory matches the 8-bit form and only the cost of
// the reference differs, 116 instead of 92.
TEST_F(HleTest, Lz77VramWritesWholeHalfwordsOnly) {
    put_bytes(kSrc, kLz77Stream);
    fill(kDst, 16, 0xEE);
    regs(kSrc, kDst);
    EXPECT_EQ(call(18), 34u + 4u * 32u + (14u * 3u + 74u));
    const Bytes expected = {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'X', 0xEE, 0xEE};
    EXPECT_EQ(get_bytes(kDst, 12), expected);
    EXPECT_EQ(g_cpu.R[1], kDst + 10);
}

TEST_F(HleTest, Lz77VramReferenceToAHeldByteReadsMemoryAsItWas) {
    // "A", then 3 bytes from 1 back: the 8-bit form repeats A, the 16-bit
    // form reads the still unwritten even byte from memory.
    const Bytes stream = {0x10, 0x04, 0x00, 0x00, 0x40, 'A', 0x00, 0x00};
    put_bytes(kSrc, stream);
    fill(kDst, 8, 0xEE);
    regs(kSrc, kDst);
    call(17);
    EXPECT_EQ(get_bytes(kDst, 4), (Bytes{'A', 'A', 'A', 'A'}));
    // The refill is needed: the first run left 'A' at kDst, and the 16-bit form would read that
    // back and give the same bytes as the 8-bit one.
    fill(kDst, 8, 0xEE);
    regs(kSrc, kDst);
    call(18);
    EXPECT_EQ(get_bytes(kDst, 4), (Bytes{'A', 0xEE, 0xEE, 0xEE}));
}

// 'C' is the third byte and waits for a partner that never comes, so it is dropped. It is still
// decoded, charged and counted: R1 ends at kDst + 3.
TEST_F(HleTest, Lz77VramNeverWritesALastOddByte) {
    put_bytes(kSrc, {0x10, 0x03, 0x00, 0x00, 0x00, 'A', 'B', 'C'});
    fill(kDst, 4, 0xEE);
    regs(kSrc, kDst);
    EXPECT_EQ(call(18), 34u + 3u * 32u);
    EXPECT_EQ(get_bytes(kDst, 4), (Bytes{'A', 'B', 0xEE, 0xEE}));
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
    EXPECT_EQ(g_cpu.R[1], kDst + 3);
}

// Only the 4 header bytes are consumed, so R0 stops at the flag byte and its 14 cycles are not
// charged. R3 is cleared on this path too.
TEST_F(HleTest, Lz77OfSizeZeroOnlySkipsTheHeader) {
    put_bytes(kSrc, {0x10, 0x00, 0x00, 0x00, 0x00, 'A'});
    fill(kDst, 4, 0xEE);
    for (const std::uint32_t n : {17u, 18u}) {
        regs(kSrc, kDst, 0, 0x33);
        EXPECT_EQ(call(n), 20u);
        EXPECT_EQ(g_cpu.R[0], kSrc + 4);
        EXPECT_EQ(g_cpu.R[1], kDst);
        EXPECT_EQ(g_cpu.R[3], 0u);
        EXPECT_EQ(get_bytes(kDst, 1), Bytes{0xEE});
    }
}

// Tree: bit 0 -> symbol 1; bit 1 -> node {bit 0 -> 2, bit 1 -> 3}.
Bytes huffman(std::uint8_t data_bits, std::uint32_t size, std::uint32_t stream) {
    // Layout: a 4-byte header, 8 bytes of tree and one stream word. The tree's size byte 3 stands
    // for (3 + 1) * 2 = 8 bytes, itself included. In a node, bit 7 marks the 0 child as a symbol
    // and bit 6 the 1 child: the root 0x80 has only the first, 0xC0 has both. The stream word is
    // stored little-endian but read from bit 31 down.
    return {static_cast<std::uint8_t>(0x20 | data_bits),
            static_cast<std::uint8_t>(size),
            0,
            0,
            0x03,
            0x80,
            0x01,
            0xC0,
            0x02,
            0x03,
            0x00,
            0x00,
            static_cast<std::uint8_t>(stream),
            static_cast<std::uint8_t>(stream >> 8),
            static_cast<std::uint8_t>(stream >> 16),
            static_cast<std::uint8_t>(stream >> 24)};
}

// 0x59C begins 0 10 11 0 0 11 10 0 in bits, which the tree turns into the eight symbols. The first
// symbol goes into the lowest nibble, so the word reads backwards: 0x12311321.
TEST_F(HleTest, HuffUnCompDecodesFourBitSymbols) {
    put_bytes(kSrc, huffman(4, 4, 0x59C00000));  // 1,2,3,1,1,3,2,1
    fill(kDst, 8, 0xEE);
    regs(kSrc + 2, kDst, 0x22, 0x33);  // the header address is rounded down
    EXPECT_EQ(call(19), 45u);
    EXPECT_EQ(bus_read_u32(kDst), 0x12311321u);
    EXPECT_EQ(bus_read_u32(kDst + 4), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 16);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
    EXPECT_EQ(g_cpu.R[3], 0x33u);
}

// The bits 11 0 10 10 0 11 11 0 fill both output words, and the other 19 bits of the stream word
// are ignored. R0 still moves past the whole word.
TEST_F(HleTest, HuffUnCompStopsInsideASourceWordWhenTheSizeIsReached) {
    put_bytes(kSrc, huffman(8, 8, 0xD4F00000));  // 3,1,2,2,1,3,3,1 in 13 bits
    fill(kDst, 12, 0xEE);
    regs(kSrc, kDst);
    call(19);
    EXPECT_EQ(bus_read_u32(kDst), 0x02020103u);
    EXPECT_EQ(bus_read_u32(kDst + 4), 0x01030301u);
    EXPECT_EQ(bus_read_u32(kDst + 8), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 16);
    EXPECT_EQ(g_cpu.R[1], kDst + 8);
}

// The stream is the one that decodes with 4-bit symbols, so only the data size can cause the
// refusal. The call still counts as handled and costs the same 45 cycles, but R0 and R1 do not
// move, not even past the header.
TEST_F(HleTest, HuffUnCompRefusesOddDataSizes) {
    for (const std::uint8_t bits : {1, 3}) {
        put_bytes(kSrc, huffman(bits, 4, 0x59C00000));
        fill(kDst, 4, 0xEE);
        regs(kSrc, kDst, 0x22, 0x33);
        EXPECT_EQ(call(19), 45u);
        EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
        EXPECT_EQ(g_cpu.R[0], kSrc);
        EXPECT_EQ(g_cpu.R[1], kDst);
    }
}

// A run of five 'Z', then the literals "abc".
Bytes run_length(std::uint8_t size) { return {0x30, size, 0x00, 0x00, 0x82, 'Z', 0x02, 'a', 'b', 'c'}; }

// Bit 7 of a control byte marks a run: 0x82 repeats the next byte 2 + 3 = 5 times, while 0x02
// copies 2 + 1 = 3 literals. Output is padded with zeros up to a multiple of 4.
TEST_F(HleTest, RlUnCompWramExpandsRunsAndLiteralsThenPads) {
    put_bytes(kSrc, run_length(8));
    fill(kDst, 12, 0xEE);
    regs(kSrc, kDst);
    EXPECT_EQ(call(20), 45u);
    EXPECT_EQ(get_bytes(kDst, 9), (Bytes{'Z', 'Z', 'Z', 'Z', 'Z', 'a', 'b', 'c', 0xEE}));
    EXPECT_EQ(g_cpu.R[0], kSrc + 10);
    EXPECT_EQ(g_cpu.R[1], kDst + 8);

    put_bytes(kSrc, run_length(7));  // stops inside the literals; one zero of padding
    fill(kDst, 12, 0xEE);
    regs(kSrc, kDst);
    call(20);
    EXPECT_EQ(get_bytes(kDst, 9), (Bytes{'Z', 'Z', 'Z', 'Z', 'Z', 'a', 'b', 0x00, 0xEE}));
    // Seven bytes of output leave 'c' unread, so R0 stops after 4 + 2 + 1 + 2 = 9 bytes.
    EXPECT_EQ(g_cpu.R[0], kSrc + 9);
    EXPECT_EQ(g_cpu.R[1], kDst + 8);
}

// The fifth 'Z' is held for a partner and lost, so offsets 4 and 5 keep their old contents.
// Padding starts at offset 6 and adds one zero halfword, bringing R1 to 8.
TEST_F(HleTest, RlUnCompVramPadsWithZeroHalfwordsFromTheNextEvenAddress) {
    put_bytes(kSrc, run_length(5));  // stops inside the run
    fill(kDst, 12, 0xEE);
    regs(kSrc, kDst);
    EXPECT_EQ(call(21), 45u);
    EXPECT_EQ(get_bytes(kDst, 10), (Bytes{'Z', 'Z', 'Z', 'Z', 0xEE, 0xEE, 0x00, 0x00, 0xEE, 0xEE}));
    EXPECT_EQ(g_cpu.R[0], kSrc + 6);
    EXPECT_EQ(g_cpu.R[1], kDst + 8);

    put_bytes(kSrc, run_length(7));
    fill(kDst, 12, 0xEE);
    regs(kSrc, kDst);
    call(21);
    // Here 'b' at offset 6 is the lost byte. The next even address, 8, is already a multiple of 4,
    // so no padding is written and offsets 6 and 7 keep 0xEE.
    EXPECT_EQ(get_bytes(kDst, 9), (Bytes{'Z', 'Z', 'Z', 'Z', 'Z', 'a', 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(g_cpu.R[1], kDst + 8);
}

// Each output byte is the running sum modulo 256: 1, 1 + 1 = 2, 2 + 0xFE = 0, 0 + 0x10 = 0x10. The
// header address kSrc + 1 is rounded down to kSrc. Call 23 must give the same bytes from the same
// stream, written as halfwords.
TEST_F(HleTest, Diff8bitUnFilterSumsBytes) {
    put_bytes(kSrc, {0x81, 0x04, 0x00, 0x00, 0x01, 0x01, 0xFE, 0x10});
    fill(kDst, 8, 0xEE);
    regs(kSrc + 1, kDst);
    EXPECT_EQ(call(22), 45u);
    EXPECT_EQ(get_bytes(kDst, 5), (Bytes{0x01, 0x02, 0x00, 0x10, 0xEE}));
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);

    fill(kDst, 8, 0xEE);
    regs(kSrc, kDst);
    EXPECT_EQ(call(23), 45u);
    EXPECT_EQ(bus_read_u16(kDst), 0x0201u);
    EXPECT_EQ(bus_read_u16(kDst + 2), 0x1000u);
    EXPECT_EQ(bus_read_u16(kDst + 4), 0xEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
}

// Sums wrap at 16 bits, so 1 + 0xFFFF gives 0. The odd size 5 is rounded up to whole halfwords,
// which moves R1 by 6 and R0 by 4 + 6.
TEST_F(HleTest, Diff16bitUnFilterSumsHalfwords) {
    put_bytes(kSrc, {0x82, 0x05, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12});
    fill(kDst, 8, 0xEE);
    regs(kSrc, kDst);
    EXPECT_EQ(call(24), 45u);  // size 5: three halfwords
    EXPECT_EQ(bus_read_u16(kDst), 0x0001u);
    EXPECT_EQ(bus_read_u16(kDst + 2), 0x0000u);
    EXPECT_EQ(bus_read_u16(kDst + 4), 0x1234u);
    EXPECT_EQ(bus_read_u16(kDst + 6), 0xEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 10);
    EXPECT_EQ(g_cpu.R[1], kDst + 6);

    // With size 0 not even a first halfword is read; only the header is skipped.
    put_bytes(kSrc, {0x82, 0x00, 0x00, 0x00});
    regs(kSrc, kDst);
    call(24);
    EXPECT_EQ(g_cpu.R[0], kSrc + 4);
    EXPECT_EQ(g_cpu.R[1], kDst);
}

// The info block holds the source length in bytes, the two unit widths and the offset. Units are
// taken from the low bits up and packed the same way: 3, 0, 1, 2 plus 0x10 become 0x13, 0, 0x11,
// 0x12, the lowest byte first.
TEST_F(HleTest, BitUnPackWidensUnitsAndAddsTheOffset) {
    constexpr std::uint32_t kInfo = 0x02000200;
    put_bytes(kSrc, {0x93});  // 2-bit units 3, 0, 1, 2
    bus_write_u16(kInfo, 1);
    bus_write_u8(kInfo + 2, 2);
    bus_write_u8(kInfo + 3, 8);
    bus_write_u32(kInfo + 4, 0x10);
    fill(kDst, 8, 0xEE);
    regs(kSrc, kDst, kInfo, 0x33);
    EXPECT_EQ(call(16), 45u);
    EXPECT_EQ(bus_read_u32(kDst), 0x12110013u);  // zero units stay 0
    EXPECT_EQ(g_cpu.R[0], kSrc + 1);
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
    EXPECT_EQ(g_cpu.R[3], 0x33u);

    // Bit 31 is only a flag and is not part of the sum: the zero unit becomes 0x10 and the others
    // keep their values.
    bus_write_u32(kInfo + 4, 0x80000010);  // zero-data flag: zeros get the offset too
    regs(kSrc, kDst, kInfo);
    call(16);
    EXPECT_EQ(bus_read_u32(kDst), 0x12111013u);

    // Output is written only as full 32-bit words. A single 16-bit result is dropped, so R1 stays
    // while R0 still counts the byte read.
    bus_write_u8(kInfo + 2, 8);  // one 16-bit unit: the word is never filled
    bus_write_u8(kInfo + 3, 16);
    fill(kDst, 8, 0xEE);
    regs(kSrc, kDst, kInfo);
    call(16);
    EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 1);
    EXPECT_EQ(g_cpu.R[1], kDst);
}

TEST_F(HleTest, BitUnPackRefusesUnsupportedWidths) {
    constexpr std::uint32_t kInfo = 0x02000200;
    put_bytes(kSrc, {0x93});
    // Each pair has one bad width: 3, 16 or 0 for the source, 64 or 3 for the destination. A
    // refusal is still a handled call at the usual 45 cycles, with memory and both pointers
    // unchanged.
    const std::uint8_t widths[][2] = {{3, 8}, {16, 32}, {2, 64}, {0, 8}, {2, 3}};
    for (const auto& w : widths) {
        bus_write_u16(kInfo, 1);
        bus_write_u8(kInfo + 2, w[0]);
        bus_write_u8(kInfo + 3, w[1]);
        bus_write_u32(kInfo + 4, 0);
        fill(kDst, 4, 0xEE);
        regs(kSrc, kDst, kInfo);
        EXPECT_EQ(call(16), 45u);
        EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
        EXPECT_EQ(g_cpu.R[0], kSrc);
        EXPECT_EQ(g_cpu.R[1], kDst);
    }
}

}  // namespace
}  // namespace machine_test
