// SHA-1 and CRC-32 against sha1sum, Python's zlib.crc32 and the published
// check values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cart_test_support.h"
#include "crc32_detail.h"
#include "gba/digest/crc32.h"
#include "gba/digest/sha1.h"
#include "platform/dialog.h"

namespace {

using cart_test::TempDir;

std::string sha1_text(const void* data, std::size_t size) { return gba::sha1_hex(gba::sha1(data, size)); }

std::string sha1_text(const std::string& s) { return sha1_text(s.data(), s.size()); }

std::uint32_t crc_of(const std::string& s) {
    return gba::crc32(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

struct KnownDigest {
    std::string message;
    const char* sha1;
};

// The 56-byte message needs a second block: with the marker byte and the 8-byte length it comes to
// 65 bytes, one more than a block holds.
TEST(Sha1Test, ReproducesFips180Vectors) {
    const KnownDigest cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.message.size()));
        EXPECT_EQ(sha1_text(c.message), c.sha1);
    }
}

TEST(Sha1Test, EmptyRangeAcceptsNullPointer) {
    EXPECT_EQ(sha1_text(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The first chain word, 0xA9993E36, must come out as A9 99 3E 36. Checking raw bytes catches a
// byte-order mistake that sha1_hex could cancel out.
TEST(Sha1Test, DigestBytesAreBigEndianChainWords) {
    const gba::Sha1Digest d = gba::sha1("abc", 3);
    const std::uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                       0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(0, std::memcmp(d.data(), expected, 20));
}

// Bytes below 0x10 need their leading zero, and those from 0x80 up must not be sign-extended.
TEST(Sha1Test, HexIsFortyLowerCaseDigitsInDigestOrder) {
    gba::Sha1Digest d{};
    const std::uint8_t bytes[20] = {0x00, 0x01, 0x0a, 0x0f, 0x10, 0x9f, 0xa0, 0xab, 0xcd, 0xef,
                                    0xf0, 0xfe, 0xff, 0x7f, 0x80, 0x5a, 0xa5, 0x3c, 0xc3, 0x99};
    std::memcpy(d.data(), bytes, 20);
    EXPECT_EQ(gba::sha1_hex(d), "00010a0f109fa0abcdeff0feff7f805aa53cc399");
}

TEST(Crc32Test, GivesTheIeeeCheckValue) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// The register starts as all ones and is inverted at the end, so without input the two steps
// cancel to 0.
TEST(Crc32Test, EmptyRangeGivesZero) {
    EXPECT_EQ(gba::crc32(nullptr, 0), 0u);
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(gba::crc32(&byte, 0), 0u);
}

// One slice of a random buffer, hashed in place and written to a file for
// the reference tools.
struct Slice {
    std::size_t offset;
    std::size_t size;
};

class DigestReferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed varies the data from run to run; the test puts it in its trace so that a
        // failure can be repeated.
        seed_ = std::random_device{}();
        // offset + size of a slice must stay within this buffer, which nothing checks later. The
        // largest slice, 1 << 20 bytes, starts at 0; the shifted ones end by 7 + 4099.
        buffer_ = cart_test::random_bytes((1u << 20) + 64, seed_);
    }

    std::uint32_t seed_ = 0;
    std::vector<std::uint8_t> buffer_;
};

TEST_F(DigestReferenceTest, AgreesWithSha1sumAndZlib) {
    SCOPED_TRACE("buffer seed " + std::to_string(seed_));
    // A tail of 55 bytes just fits one 64-byte block with at least 9 bytes of SHA-1 padding, and
    // 56 does not; 119 and 120 are the same pair for two blocks.
    std::vector<Slice> slices;
    // Around the one- and two-block padding boundaries.
    for (std::size_t size : {0,  1,  2,  3,  15,  16,  17,  31,  32,  55,  56,  57,  63, 64,
                             65, 79, 80, 95, 112, 119, 120, 127, 128, 129, 191, 192, 200})
        slices.push_back({0, size});
    // Starts that are not word aligned.
    for (std::size_t offset = 1; offset < 8; ++offset) {
        slices.push_back({offset, 17});
        slices.push_back({offset, 4099});
    }
    std::mt19937 gen(seed_);
    std::uniform_int_distribution<std::size_t> any_size(0, 1u << 20);
    for (int i = 0; i < 12; ++i) slices.push_back({0, any_size(gen)});
    slices.push_back({0, 1u << 20});

    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Keeps the order of slices. Both tools print one result per argument in that order, which is
    // what pairs results with slices below.
    std::vector<std::string> files;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::string path = dir.file("slice" + std::to_string(i));
        ASSERT_TRUE(cart_test::write_file(path, buffer_.data() + slices[i].offset, slices[i].size));
        files.push_back(path);
    }

    std::vector<std::string> sha1sum = {"sha1sum"};
    sha1sum.insert(sha1sum.end(), files.begin(), files.end());
    const corvantel::platform::ProgramRun sums_run = corvantel::platform::run_program(sha1sum);
    // A missing or failing tool fails the test here, before partial output could be compared.
    ASSERT_TRUE(sums_run.exited && sums_run.exit_status == 0) << "sha1sum failed";
    // With -c, sys.argv[0] is the option itself, so the paths start at 1. Python 3 prints the CRC
    // as an unsigned decimal number.
    std::vector<std::string> python = {
        "python3", "-c", "import sys, zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p, \"rb\").read()))"};
    python.insert(python.end(), files.begin(), files.end());
    const corvantel::platform::ProgramRun crcs_run = corvantel::platform::run_program(python);
    ASSERT_TRUE(crcs_run.exited && crcs_run.exit_status == 0) << "python3 failed";
    const std::string& sums = sums_run.output;
    const std::string& crcs = crcs_run.output;

    std::istringstream sum_lines(sums);
    std::istringstream crc_lines(crcs);
    // One pass must take one result from each stream. The reads are ASSERTs because going on after
    // a missing result would compare later slices with wrong values.
    for (const Slice& s : slices) {
        SCOPED_TRACE("offset " + std::to_string(s.offset) + " size " + std::to_string(s.size));
        std::string line;
        ASSERT_TRUE(std::getline(sum_lines, line));
        const std::uint8_t* data = buffer_.data() + s.offset;
        EXPECT_EQ(sha1_text(data, s.size), line.substr(0, 40));
        std::uint64_t expected_crc = 0;
        ASSERT_TRUE(crc_lines >> expected_crc);
        EXPECT_EQ(gba::crc32(data, s.size), expected_crc);
        // Each engine on its own, whichever gba::crc32 picked.
        EXPECT_EQ(~gba::detail::crc32_update_tables(~0u, data, s.size), expected_crc);
        if (gba::detail::crc32_clmul_available() && s.size >= 64) {
            // Clearing the low four bits rounds down to a multiple of 16: 200 gives 192, and 4099
            // gives 4096 with 3 bytes left for the tables.
            const std::size_t lanes = s.size & ~std::size_t{15};
            const std::uint32_t reg = gba::detail::crc32_update_clmul(~0u, data, lanes);
            // The raw register passes from one engine to the other. Inverting it in between would
            // break the chain, so ~ is applied once at the end.
            EXPECT_EQ(~gba::detail::crc32_update_tables(reg, data + lanes, s.size - lanes), expected_crc);
        }
    }
}

}  // namespace
