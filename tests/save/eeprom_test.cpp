// Serial EEPROM driven bit by bit the way the console's DMA sends a
// request: 2-bit command, address MSB first, 64 data bits, stop bit.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gba/save/save_chips.h"

namespace {

using gba::SaveChips;
using Bits = std::vector<int>;

// Builds EEPROM requests as lists of bits, feeds them to SaveChips one at a time and reads the
// answers back the same way. The chip collects bits until a request has its full length for the
// current address width, then carries it out and empties its buffer. A read request leaves the
// chip in reading mode, and the following reads drain the answer. The tests look at the buffer,
// the read state and the change counters between these steps, and also cover how a transfer length
// switches the chip between its two sizes.
void append_number(Bits& bits, std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
}

// Gives 2 + width + 1 bits: 9 for the small chip and 17 for the large one, the lengths that the
// size-learning test passes in.
Bits read_request(std::uint32_t block, int width) {
    Bits bits{1, 1};
    append_number(bits, block, width);
    bits.push_back(0);
    return bits;
}

// Gives 2 + width + 64 + 1 bits: 73 with six address bits, 81 with fourteen.
Bits write_request(std::uint32_t block, int width, const std::array<std::uint8_t, 8>& data) {
    Bits bits{1, 0};
    append_number(bits, block, width);
    for (std::uint8_t b : data) append_number(bits, b, 8);
    bits.push_back(0);
    return bits;
}

class EepromTest : public ::testing::Test {
protected:
    void send(const Bits& bits) {
        for (int b : bits) chips.eeprom_write_bit(static_cast<std::uint32_t>(b));
    }
    // 68 reads: four dummy bits, then 64 data bits.
    std::vector<std::uint32_t> answer() {
        // Reading is destructive: each call moves the chip on by one bit, so an answer can be
        // fetched only once per request.
        std::vector<std::uint32_t> out;
        for (int i = 0; i < 68; ++i) out.push_back(chips.eeprom_read_bit());
        return out;
    }
    static std::array<std::uint8_t, 8> bytes_of(const std::vector<std::uint32_t>& answer) {
        std::array<std::uint8_t, 8> out{};
        // Skips the four dummy bits. Each byte is shifted in from the right, so the first bit
        // received ends up as bit 7.
        for (int i = 0; i < 64; ++i) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] << 1 | answer[4 + i]);
        return out;
    }
    SaveChips chips;
};

TEST_F(EepromTest, EnableGivesTheTwoRealGeometries) {
    struct Case {
        std::size_t asked;
        std::uint64_t size;
        std::uint32_t bits;
        std::uint32_t mask;
    };
    // Sizes from 1 to 512 give the small chip; 0 and anything larger give the big one. Blocks are
    // 8 bytes, so 512 / 8 = 64 blocks make mask 63, and 8192 / 8 = 1024 make mask 1023.
    const Case cases[] = {
        {512, 512, 6, 63},      {1, 512, 6, 63},     {513, 8192, 14, 1023},
        {8192, 8192, 14, 1023}, {0, 8192, 14, 1023}, {10000, 8192, 14, 1023},
    };
    for (const Case& c : cases) {
        SaveChips s;
        s.enable_eeprom(c.asked);
        EXPECT_EQ(s.eeprom_size, c.size) << c.asked;
        EXPECT_EQ(s.eeprom_addr_bits, c.bits) << c.asked;
        EXPECT_EQ(s.eeprom_addr_mask, c.mask) << c.asked;
        // Checked for the small chip too: the buffer holds 8192 bytes whatever size is enabled.
        EXPECT_EQ(s.eeprom[8191], 0xFF);
    }
}

TEST_F(EepromTest, ReadOfBlockTwoAnswersDummyBitsThenBytesMsbFirst) {
    chips.enable_eeprom(512);
    std::vector<std::uint8_t> image(512, 0);
    const std::uint8_t block2[8] = {0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55};
    // Block 2 starts at byte 2 * 8 = 16, the read address expected below.
    std::copy(std::begin(block2), std::end(block2), image.begin() + 16);
    ASSERT_TRUE(chips.load_eeprom(image.data(), image.size()));

    send(read_request(2, 6));
    EXPECT_EQ(chips.eeprom_reading, 1);
    EXPECT_EQ(chips.eeprom_read_addr, 16u);
    const Bits expected_head{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0};  // dummies, 0x81, 0x42
    const auto got = answer();
    for (std::size_t i = 0; i < expected_head.size(); ++i) EXPECT_EQ(got[i], std::uint32_t(expected_head[i])) << i;
    const auto bytes = bytes_of(got);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), std::begin(block2)));
    EXPECT_EQ(chips.eeprom_read_bit(), 1u);  // 69th read: ready again
    EXPECT_EQ(chips.eeprom_reading, 0);
}

TEST_F(EepromTest, WriteThenReadBackWithEachAddressWidth) {
    struct Case {
        std::size_t size;
        int width;
        std::uint32_t block;
        // The block number as it goes over the wire, which may have more bits set than the chip
        // uses: 0x3C05 & 0x3FF = 5.
        std::uint32_t sent_block;
    };
    const Case cases[] = {
        {512, 6, 63, 63},
        {8192, 14, 1023, 1023},
        {8192, 14, 5, 0x3C05},  // only the low ten of the 14 bits select a block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent_block);
        // A fresh chip for each row, so that the change count starts from 0 and the memory is all
        // 0xFF.
        chips = SaveChips{};
        chips.enable_eeprom(c.size);
        const std::array<std::uint8_t, 8> data{1, 2, 3, 4, 0xFE, 0xDC, 0xBA, 0x98};
        send(write_request(c.sent_block, c.width, data));
        EXPECT_EQ(chips.eeprom_bits.size(), 0u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(chips.eeprom[c.block * 8 + i], data[i]);
        // All eight bytes differ from the erased 0xFF, so each counts as one change.
        EXPECT_EQ(chips.write_count, 8u);
        EXPECT_EQ(chips.dirty, 1);
        EXPECT_EQ(chips.eeprom_read_bit(), 1u);  // write completes at once

        send(read_request(c.sent_block, c.width));
        EXPECT_EQ(bytes_of(answer()), data);
    }
}

TEST_F(EepromTest, RewritingTheSameBytesCountsNothing) {
    chips.enable_eeprom(512);
    // A new chip is filled with 0xFF, so only the last byte, 0x7F, changes anything and the count
    // is 1, not 8.
    const std::array<std::uint8_t, 8> data{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    send(write_request(0, 6, data));
    EXPECT_EQ(chips.write_count, 1u);
}

TEST_F(EepromTest, RequestCompletesOnlyWithItsStopBit) {
    chips.enable_eeprom(512);
    Bits request = read_request(1, 6);
    request.pop_back();
    send(request);
    EXPECT_EQ(chips.eeprom_reading, 0);
    // Two command bits and six address bits are waiting; the ninth bit sets the read going.
    EXPECT_EQ(chips.eeprom_bits.size(), 8u);
    chips.eeprom_write_bit(1);  // the stop bit's value is not checked
    EXPECT_EQ(chips.eeprom_reading, 1);
}

TEST_F(EepromTest, NonCommandPrefixStartsOver) {
    chips.enable_eeprom(512);
    send(read_request(3, 6));
    // The first 0 could still begin a command, so the prefix can be judged only once the second
    // bit is in.
    chips.eeprom_write_bit(0);
    chips.eeprom_write_bit(1);  // 01: no request; ends the read in progress
    EXPECT_EQ(chips.eeprom_bits.size(), 0u);
    EXPECT_EQ(chips.eeprom_reading, 0);
    EXPECT_EQ(chips.eeprom_read_bit(), 1u);
}

TEST_F(EepromTest, DmaLengthsTeachTheAddressWidth) {
    chips.enable_eeprom(8192);
    std::vector<std::uint8_t> image(8192);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(chips.load_eeprom(image.data(), image.size()));

    EXPECT_FALSE(chips.eeprom_learn_size(17));  // width already 14
    // 30 is not the length of any request with either width, so it teaches nothing.
    EXPECT_FALSE(chips.eeprom_learn_size(30));
    // 9 = 2 + 6 + 1 is a read with six address bits, so the chip shrinks to 512 bytes and keeps
    // the start of its contents.
    EXPECT_TRUE(chips.eeprom_learn_size(9));
    EXPECT_EQ(chips.eeprom_size, 512u);
    EXPECT_EQ(chips.eeprom_addr_bits, 6u);
    EXPECT_EQ(chips.eeprom_addr_mask, 63u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, chips.eeprom.begin()));
    EXPECT_FALSE(chips.eeprom_learn_size(73));  // 6-bit write: width already 6

    // 81 = 2 + 14 + 64 + 1 is a write with fourteen address bits. Growing back keeps the first 512
    // bytes and fills the rest with 0xFF; what the shrink cut off does not return.
    EXPECT_TRUE(chips.eeprom_learn_size(81));
    EXPECT_EQ(chips.eeprom_size, 8192u);
    EXPECT_EQ(chips.eeprom_addr_bits, 14u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, chips.eeprom.begin()));
    for (std::size_t i = 512; i < 8192; ++i) ASSERT_EQ(chips.eeprom[i], 0xFF) << i;
    EXPECT_EQ(chips.export_eeprom().size(), 8192u);
}

TEST_F(EepromTest, LearningSizeDropsAPendingRequestAndRead) {
    chips.enable_eeprom(8192);
    send(read_request(2, 14));
    // Leaves one bit in the buffer after the read request. A new width would give old bits another
    // meaning, so learning clears the buffer and the read state.
    chips.eeprom_write_bit(1);
    EXPECT_TRUE(chips.eeprom_learn_size(9));
    EXPECT_EQ(chips.eeprom_reading, 0);
    EXPECT_EQ(chips.eeprom_read_addr, 0u);
    EXPECT_EQ(chips.eeprom_bits.size(), 0u);
    // A change of size alone does not mark the save as changed.
    EXPECT_EQ(chips.dirty, 0);
}

TEST_F(EepromTest, AbsentChipAnswersReadyAndLearnsNothing) {
    EXPECT_EQ(chips.eeprom_read_bit(), 1u);
    // Without an enabled chip the bits are dropped at once, so nothing is left over to be mistaken
    // for the start of a request.
    send(read_request(0, 6));
    EXPECT_EQ(chips.eeprom_bits.size(), 0u);
    EXPECT_FALSE(chips.eeprom_learn_size(9));
}

}  // namespace
