// The BIOS image: size and identity checks, the loaders' messages and the
// bounded little-endian reads.
#include <gtest/gtest.h>

#include "support/special_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cart_test_support.h"
#include "gba/cart/bios_image.h"
#include "gba/cart/bios_image_stream.h"
#include "quenlo/build_config.h"

namespace {

using cart_test::TempDir;

// sha1sum of 16,384 zero bytes and of the counting pattern below.
constexpr const char kZeroBiosSha1[] = "897256b6709e1a4da9daba92b6bde39ccfccd8c1";
constexpr const char kPatternBiosSha1[] = "e5092e34f89546ee20b86f643b95f8faf48daf50";
// The digest is compared as text, so this spelling of the right digest must be refused.
constexpr const char kPatternBiosSha1Upper[] = "E5092E34F89546EE20B86F643B95F8FAF48DAF50";

// Byte i is (i * 31 + (i >> 8)) & 0xFF: every offset tells its neighbours apart.
std::vector<std::uint8_t> pattern_bios(std::size_t size = gba::BiosImage::kSize) {
    std::vector<std::uint8_t> bytes(size);
    // Byte 1 is 31 = 0x1F, and byte 0x3FFF is 0xE1 + 0x3F cut to 0x20. Without the i >> 8 term the
    // pattern would repeat every 256 bytes, and a read from the wrong page would go unnoticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    return bytes;
}

// Takes the size as text, because a stream whose length cannot be found reports words in place of
// a number.
std::string size_mismatch(const std::string& got) { return "BIOS size mismatch: expected 16384 bytes, got " + got; }

TEST(BiosImageTest, StartsEmpty) {
    gba::BiosImage bios;
    EXPECT_EQ(bios.loaded, 0);
    EXPECT_TRUE(bios.sha1_text.empty());
    // ASSERT stops at the first wrong byte instead of reporting up to 16,384 failures.
    for (std::uint8_t b : bios.image) ASSERT_EQ(b, 0);
}

// The order of the checks shows in the two null rows: a null pointer with size 100 gives the size
// message, and only with the right size is the pointer itself reported. The buffer is one byte
// longer than an image, so the 16385 row describes memory that exists.
TEST(BiosImageTest, RefusesWrongSizeBeforeLookingAtData) {
    const auto bytes = pattern_bios(gba::BiosImage::kSize + 1);
    struct Case {
        const void* data;
        std::size_t size;
        std::string message;
    };
    const Case cases[] = {
        {bytes.data(), 16383, size_mismatch("16383")}, {bytes.data(), 16385, size_mismatch("16385")},
        {bytes.data(), 0, size_mismatch("0")},         {nullptr, 100, size_mismatch("100")},
        {nullptr, 16384, "null BIOS image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        gba::BiosImage bios;
        std::string error;
        EXPECT_FALSE(bios.load_from_memory(c.data, c.size, "", &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(bios.loaded, 0);
        EXPECT_TRUE(bios.sha1_text.empty());
    }
}

// An empty expected digest switches the identity check off, but sha1_text is filled in all the
// same. A successful load leaves the caller's error string as it was.
TEST(BiosImageTest, EmptyExpectedDigestAcceptsAnyImageAndStillHashes) {
    const auto bytes = pattern_bios();
    gba::BiosImage bios;
    std::string error = "untouched";
    EXPECT_TRUE(bios.load_from_memory(bytes.data(), bytes.size(), "", &error));
    EXPECT_EQ(bios.loaded, 1);
    EXPECT_EQ(bios.sha1_text, kPatternBiosSha1);
    EXPECT_EQ(error, "untouched");
}

TEST(BiosImageTest, AcceptsMatchingLowerCaseDigest) {
    const auto bytes = pattern_bios();
    gba::BiosImage bios;
    EXPECT_TRUE(bios.load_from_memory(bytes.data(), bytes.size(), kPatternBiosSha1, nullptr));
    EXPECT_EQ(bios.loaded, 1);
    // The first four pattern bytes are 00 1F 3E 5D, so the little-endian word is 0x5D3E1F00.
    EXPECT_EQ(bios.read32(0), 0x5D3E1F00u);
}

// The digest must match character for character, in lower case and at full length. After a refusal
// sha1_text still holds the computed digest, so a caller can show it, but the image does not count
// as loaded.
TEST(BiosImageTest, RefusesOtherDigestsWithBothTexts) {
    const auto bytes = pattern_bios();
    const std::string cases[] = {
        kPatternBiosSha1Upper,                // same image, upper case
        quenlo::build::kRetailBiosSha1,       // the retail BIOS
        std::string(kPatternBiosSha1, 39),    // one digit short
        std::string(kPatternBiosSha1) + "0",  // one digit long
    };
    for (const std::string& expected : cases) {
        SCOPED_TRACE(expected);
        gba::BiosImage bios;
        std::string error;
        EXPECT_FALSE(bios.load_from_memory(bytes.data(), bytes.size(), expected, &error));
        EXPECT_EQ(error, std::string("BIOS SHA-1 mismatch: got ") + kPatternBiosSha1 + " expected " + expected);
        EXPECT_EQ(bios.loaded, 0);
        EXPECT_EQ(bios.sha1_text, kPatternBiosSha1);
        // A loaded pattern would give 0x1F here.
        EXPECT_EQ(bios.read8(1), 0u);
    }
}

TEST(BiosImageTest, RetailDigestRefusesOurZeroImage) {
    const std::vector<std::uint8_t> zeros(gba::BiosImage::kSize, 0);
    gba::BiosImage bios;
    std::string error;
    // The expected message spells the digest out, which also pins the value of the build constant.
    EXPECT_FALSE(bios.load_from_memory(zeros.data(), zeros.size(), quenlo::build::kRetailBiosSha1, &error));
    EXPECT_EQ(error, std::string("BIOS SHA-1 mismatch: got ") + kZeroBiosSha1 +
                         " expected 300c20df6731a33952ded8c436f7f186d25d3492");
}

// Loading starts by discarding the previous state, so a failed second load does not leave the old
// image in use. With the pattern still loaded, byte 0x10 would read 0xF0.
TEST(BiosImageTest, FailedLoadClearsAnEarlierOne) {
    const auto bytes = pattern_bios();
    gba::BiosImage bios;
    ASSERT_TRUE(bios.load_from_memory(bytes.data(), bytes.size(), "", nullptr));
    EXPECT_FALSE(bios.load_from_memory(bytes.data(), 10, "", nullptr));
    EXPECT_EQ(bios.loaded, 0);
    EXPECT_TRUE(bios.sha1_text.empty());
    EXPECT_EQ(bios.read8(0x10), 0u);
}

// A read has to fit completely: the halfword at 0x3FFF gives 0, not its one valid byte. The
// offsets near 0xFFFFFFFF guard the bounds check itself, since 0xFFFFFFFD + 4 wraps to 1 in 32
// bits and would look in range.
TEST(BiosImageTest, ReadsAreLittleEndianAndBounded) {
    const auto bytes = pattern_bios();
    gba::BiosImage bios;
    ASSERT_TRUE(bios.load_from_memory(bytes.data(), bytes.size(), "", nullptr));
    struct Case {
        int width;
        std::uint32_t offset;
        std::uint32_t value;
    };
    // Values read from the same bytes with Python's struct module.
    const Case cases[] = {
        {8, 0x0000, 0x00},   {8, 0x0001, 0x1F},        {8, 0x3FFF, 0x20},        {8, 0x4000, 0},
        {8, 0xFFFFFFFF, 0},  {16, 0x0001, 0x3E1F},     {16, 0x3FFE, 0x2001},     {16, 0x3FFF, 0},
        {16, 0xFFFFFFFF, 0}, {32, 0x0003, 0xBA9B7C5D}, {32, 0x3FFC, 0x2001E2C3}, {32, 0x3FFD, 0},
        {32, 0xFFFFFFFD, 0}, {32, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("read" + std::to_string(c.width) + " at " + std::to_string(c.offset));
        const std::uint32_t got = c.width == 8    ? bios.read8(c.offset)
                                  : c.width == 16 ? bios.read16(c.offset)
                                                  : bios.read32(c.offset);
        EXPECT_EQ(got, c.value);
    }
}

TEST(BiosImageTest, ReadsGiveZeroBeforeALoad) {
    gba::BiosImage bios;
    bios.image.fill(0xAB);  // bytes alone do not make a loaded image
    EXPECT_EQ(bios.read8(0), 0u);
    EXPECT_EQ(bios.read16(0x3FFE), 0u);
    EXPECT_EQ(bios.read32(0), 0u);
}

// Gives each file test its own directory and helpers that create image files in it and return
// their paths.
class BiosFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(cart_test::write_file(path, bytes));
        return path;
    }

    // A sparse file of the given length (no disk blocks behind it).
    std::string sparse(const std::string& name, std::uintmax_t length) {
        // The file begins with a complete valid image and is then stretched, so a loader that took
        // the cut-down length for the real one would succeed and be noticed.
        const std::string path = write(name, pattern_bios());
        std::error_code ec;
        std::filesystem::resize_file(path, length, ec);
        // If the file system refuses the length, the test fails here with the reason and not later
        // with a confusing message.
        EXPECT_FALSE(ec) << ec.message();
        return path;
    }

    TempDir dir_;
};

TEST_F(BiosFileTest, LoadsAFileOfTheRightSize) {
    const std::string path = write("bios.bin", pattern_bios());
    gba::BiosImage bios;
    std::string error;
    EXPECT_TRUE(bios.load_from_file(path, kPatternBiosSha1, &error)) << error;
    EXPECT_EQ(bios.loaded, 1);
    EXPECT_EQ(bios.sha1_text, kPatternBiosSha1);
    EXPECT_EQ(bios.read16(0x3FFE), 0x2001u);
}

TEST_F(BiosFileTest, RefusesTheWrongIdentity) {
    const std::string path = write("bios.bin", pattern_bios());
    gba::BiosImage bios;
    std::string error;
    EXPECT_FALSE(bios.load_from_file(path, quenlo::build::kRetailBiosSha1, &error));
    EXPECT_EQ(error, std::string("BIOS SHA-1 mismatch: got ") + kPatternBiosSha1 + " expected " +
                         quenlo::build::kRetailBiosSha1);
    EXPECT_EQ(bios.loaded, 0);
    EXPECT_EQ(bios.sha1_text, kPatternBiosSha1);
}

// Two kinds of refusal are told apart: paths that are not regular files, or do not exist, report a
// failed open, while regular files of another length report the length found.
TEST_F(BiosFileTest, BadFilesGiveTheirMessages) {
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string missing = dir_.file("missing.bin");
    const std::string folder = dir_.file("folder");
    std::filesystem::create_directory(folder);
    const std::string empty = write("empty.bin", {});
    const std::string truncated = write("truncated.bin", pattern_bios(16383));
    const std::string long_by_one = write("long.bin", pattern_bios(16385));
    // Over 2 GiB: negative as a 32-bit length. 4 GiB + 16 KiB: exactly 16 KiB
    // once cut to 32 bits, and must still be refused.
    const std::string huge = sparse("huge.bin", 3221225472ull);
    const std::string wraps = sparse("wraps.bin", 4294967296ull + 16384);
    const std::string fifo = dir_.file("fifo.bin");
    // Opening a FIFO for reading normally waits for a writer, so a loader that just opened the
    // path could hang here instead of returning a message.
    quenlo_test::plant_fifo(fifo);
    const std::string zero = dir_.file("zero.bin");
    quenlo_test::plant_zero_link(zero);
    const Case cases[] = {
        {missing, "open failed: " + missing},  {folder, "open failed: " + folder},
        {fifo, "open failed: " + fifo},        {zero, "open failed: " + zero},
        {empty, size_mismatch("0")},           {truncated, size_mismatch("16383")},
        {long_by_one, size_mismatch("16385")}, {huge, size_mismatch("3221225472")},
        {wraps, size_mismatch("4294983680")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        gba::BiosImage bios;
        std::string error;
        EXPECT_FALSE(bios.load_from_file(c.path, "", &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(bios.loaded, 0);
        EXPECT_TRUE(bios.sha1_text.empty());
        // The error pointer is optional on the failure path too, so each message must be skipped
        // when it is null.
        EXPECT_FALSE(bios.load_from_file(c.path, "", nullptr));  // no message wanted
    }
}

TEST_F(BiosFileTest, UnreadableFileCannotBeOpened) {
    const std::string path = write("locked.bin", pattern_bios());
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // An account such as root can read the file despite its permissions, and then the refusal
    // cannot be provoked.
    if (std::ifstream(path).is_open()) GTEST_SKIP() << "running with rights that read any file";
    gba::BiosImage bios;
    std::string error;
    EXPECT_FALSE(bios.load_from_file(path, "", &error));
    EXPECT_EQ(error, "open failed: " + path);
}

// A stream that claims 16,384 bytes but ends early, or cannot seek at all.
class ShortStreamBuf : public std::streambuf {
public:
    ShortStreamBuf(std::size_t available, bool can_seek) : bytes_(pattern_bios(available)), can_seek_(can_seek) {
        // The read area covers just the bytes that exist. The inherited underflow adds nothing, so
        // the stream ends after them, whatever length was claimed.
        char* base = reinterpret_cast<char*>(bytes_.data());
        setg(base, base, base + bytes_.size());
    }

protected:
    // Returning -1 is how a stream buffer reports a failed seek. Otherwise the answer is the
    // claimed position, which is all a caller sees when it measures the length.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (!can_seek_) return pos_type(off_type(-1));
        if (dir == std::ios_base::end) {
            // Seeking to the end lands at 16,384 however few bytes are held, so the size check
            // passes and the shortage appears during reading.
            claimed_pos_ = off_type(gba::BiosImage::kSize) + off;
        } else if (dir == std::ios_base::cur) {
            claimed_pos_ += off;
        } else {
            // Going back to the start also rewinds the read area, and this sets it to the first
            // byte whatever the offset. Data and claimed position therefore agree only for offset
            // 0.
            char* base = reinterpret_cast<char*>(bytes_.data());
            setg(base, base, base + bytes_.size());
            claimed_pos_ = off;
        }
        return pos_type(claimed_pos_);
    }
    // Seeks to an absolute position arrive here and not in seekoff, and the base version would
    // simply fail, so they are passed on.
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    std::vector<std::uint8_t> bytes_;
    bool can_seek_;
    // Follows seeks only; reading does not move it.
    off_type claimed_pos_ = 0;
};

// 1,000 bytes arrive where 16,384 were promised. The path argument is used for the message, and no
// digest is left behind because hashing needs the whole image.
TEST(BiosStreamTest, StreamEndingEarlyIsAShortRead) {
    ShortStreamBuf buf(1000, true);
    std::istream in(&buf);
    gba::BiosImage bios;
    std::string error;
    EXPECT_FALSE(gba::detail::load_bios_from_stream(bios, in, "/some/bios.bin", "", &error));
    EXPECT_EQ(error, "short read from BIOS file: /some/bios.bin");
    EXPECT_EQ(bios.loaded, 0);
    EXPECT_TRUE(bios.sha1_text.empty());
}

// All the bytes are there, but without a length the loader gives up and puts the seek failure
// where the size would be.
TEST(BiosStreamTest, StreamThatCannotSeekReportsIt) {
    ShortStreamBuf buf(16384, false);
    std::istream in(&buf);
    gba::BiosImage bios;
    std::string error;
    EXPECT_FALSE(gba::detail::load_bios_from_stream(bios, in, "/some/bios.bin", "", &error));
    EXPECT_EQ(error, size_mismatch("<seek failed>"));
}

// The counterpart of the two failures above: with all bytes present and seeking allowed, the same
// stream class loads and matches its digest.
TEST(BiosStreamTest, FullStreamLoads) {
    ShortStreamBuf buf(16384, true);
    std::istream in(&buf);
    gba::BiosImage bios;
    std::string error;
    EXPECT_TRUE(gba::detail::load_bios_from_stream(bios, in, "/some/bios.bin", kPatternBiosSha1, &error)) << error;
    EXPECT_EQ(bios.loaded, 1);
}

}  // namespace
