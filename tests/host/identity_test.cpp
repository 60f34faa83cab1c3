/*
 * Exercises the loading of an image file from disk and its comparison with an expected size, SHA-1
 * and CRC32. The fixture writes a nine-byte file into a scratch directory, and the tests pass it,
 * or files they make themselves, to load_checked_image with a spec saying what to expect. The
 * cases follow the order of the load: opening, size limits, reading, then digests. A digest
 * mismatch refuses the image under a strict spec and otherwise only adds a warning. Messages are
 * compared as whole strings, so changing the loader's wording means changing the expectations here
 * too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/identity/image_identity.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::ImageLoadResult;
using corvantel::ImagePickerSpec;
using corvantel::load_checked_image;
using corvantel::read_whole_file;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Digests from sha1sum and Python's zlib.crc32.
constexpr const char* kDigitsSha1 = "f7c3bc1d808e04732adf679965ccc34ca7ae3441";  // "123456789"
constexpr const char* kDigitsSha1Upper = "F7C3BC1D808E04732ADF679965CCC34CA7AE3441";
constexpr std::uint32_t kDigitsCrc = 0xCBF43926;
constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";  // "abc"

// Follows the mismatch text in warnings only; a strict refusal is compared with the bare message.
constexpr const char* kUndefinedTail =
    "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";

// GoogleTest builds a new fixture object for each test, so digits.bin is written afresh and
// changes made by one test do not reach the next.
class ImageIdentityTest : public ::testing::Test {
protected:
    // Members are initialized before this body runs, so digits_ already holds its path here.
    ImageIdentityTest() { write_text(digits_, "123456789"); }

    // A null SHA-1 or a CRC of 0 means that digest is not checked. The size fields keep their
    // defaults, and tests that need them set them on the returned copy.
    ImagePickerSpec spec(const char* sha1, std::uint32_t crc, bool strict = false) const {
        ImagePickerSpec s;
        s.label = "GBA BIOS";
        s.expected_sha1 = sha1;
        s.expected_crc32 = crc;
        s.strict = strict;
        return s;
    }

    // Compares the whole error text and also requires that a refusal carries no warning. EXPECT
    // checks do not stop the test, so the caller's later checks still run.
    static void expect_refused(const ImageLoadResult& r, const std::string& error) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error);
        EXPECT_EQ(r.warning, "");
    }

    ScratchDir dir_;
    // Must stay declared after dir_, because members are initialized in declaration order and this
    // path is built from it.
    const std::string digits_ = dir_ / "digits.bin";
};

TEST_F(ImageIdentityTest, NoExpectationsAcceptsAnyReadableFileSilently) {
    const ImageLoadResult r = load_checked_image(digits_, spec(nullptr, 0));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.path, digits_);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "123456789");
    EXPECT_EQ(r.sha1, kDigitsSha1);
    EXPECT_EQ(r.crc32, kDigitsCrc);
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(load_checked_image(digits_, spec("", 0)).ok);
}

TEST_F(ImageIdentityTest, MatchingDigestsInEitherCaseAreAccepted) {
    // Strict is on, so a digest compared case-sensitively would turn ok false instead of merely
    // adding a warning.
    for (const char* sha1 : {kDigitsSha1, kDigitsSha1Upper}) {
        const ImageLoadResult r = load_checked_image(digits_, spec(sha1, kDigitsCrc, true));
        EXPECT_TRUE(r.ok) << sha1;
        EXPECT_EQ(r.warning, "");
        EXPECT_EQ(r.error, "");
    }
}

// read_whole_file does not count an empty file as an error, as the last test shows, so
// load_checked_image has to turn zero bytes into a refusal itself.
TEST_F(ImageIdentityTest, EmptyFileIsRefusedEvenWithoutExpectations) {
    write_text(dir_ / "empty.bin", "");
    const ImageLoadResult r = load_checked_image(dir_ / "empty.bin", spec(nullptr, 0));
    expect_refused(r, "read failed: " + (dir_ / "empty.bin"));
    EXPECT_EQ(r.sha1, "");
    EXPECT_EQ(r.crc32, 0u);
}

TEST_F(ImageIdentityTest, UnreadablePathsAreRefusedWithOpenFailed) {
    std::filesystem::create_directory(dir_ / "folder.bin");
    // The third path uses the regular file digits.bin as if it were a directory, which gives
    // ENOTDIR. The folder must be reported as an open failure too, although Linux lets a directory
    // be opened read-only and fails only on the read.
    const std::pair<std::string, int> cases[] = {
        {dir_ / "missing.bin", ENOENT}, {dir_ / "folder.bin", EISDIR}, {digits_ + "/below", ENOTDIR}, {"", ENOENT}};
    for (const auto& [path, code] : cases) {
        const ImageLoadResult r = load_checked_image(path, spec(nullptr, 0));
        // The system's reason follows the path.
        expect_refused(r, "open failed: " + path + ": " + std::strerror(code));
        EXPECT_EQ(r.path, path);
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_EQ(r.sha1, "");
    }
}

TEST_F(ImageIdentityTest, FileWithoutReadPermissionIsRefusedWithOpenFailed) {
    write_text(dir_ / "locked.bin", "data");
    std::filesystem::permissions(dir_ / "locked.bin", std::filesystem::perms::none);
    // A privileged user such as root can read the file despite its mode, so a trial read decides
    // whether the test means anything here.
    if (quenlo_test::read_text(dir_ / "locked.bin").has_value()) {
        GTEST_SKIP() << "permissions do not bind this user";
    }
    expect_refused(load_checked_image(dir_ / "locked.bin", spec(nullptr, 0)),
                   "open failed: " + (dir_ / "locked.bin") + ": " + std::strerror(EACCES));
}

// The limit is 2147483647, the largest signed 32-bit value, and 0x80000000 is the first size above
// it. 0x100000000 would become 0 if cut to 32 bits, so it catches a size narrowed before the
// comparison.
TEST_F(ImageIdentityTest, FilesOfTwoGibibytesOrMoreAreRefusedBeforeReadingWithTheirSize) {
    // Sparse files: no disk space is used and nothing is read.
    for (const std::uintmax_t size :
         {std::uintmax_t{0x80000000}, std::uintmax_t{0x80000001}, std::uintmax_t{0x100000000}}) {
        const std::string path = dir_ / "huge.gba";
        // resize_file needs an existing file, so an empty one is created first.
        write_text(path, "");
        std::filesystem::resize_file(path, size);
        const ImageLoadResult r = load_checked_image(path, spec(nullptr, 0));
        expect_refused(r, "file too large: " + path + " (" + std::to_string(size) + " bytes, at most 2147483647)");
        EXPECT_TRUE(r.bytes.empty());
        std::filesystem::remove(path);
    }
}

TEST_F(ImageIdentityTest, FileDeliveringFewerBytesThanItsSizeIsAShortRead) {
    const std::string attribute = "/sys/kernel/address_bits";  // size 4096, a few bytes of text
    std::error_code ec;
    // With the error_code overloads a missing path leads to the skip below instead of an
    // exception.
    if (!std::filesystem::is_regular_file(attribute, ec) || std::filesystem::file_size(attribute, ec) != 4096) {
        GTEST_SKIP() << "no sysfs attribute file here";
    }
    expect_refused(load_checked_image(attribute, spec(nullptr, 0)),
                   "short read: " + attribute + ": the file ended early");
}

TEST_F(ImageIdentityTest, WrongSizeStopsBeforeHashing) {
    // A truncated BIOS dump.
    write_text(dir_ / "bios.bin", std::string(8192, '\0'));
    // The digests would not match 8192 zero bytes either, so an error naming only the size shows
    // that the size is compared first.
    ImagePickerSpec s = spec(kDigitsSha1, kDigitsCrc, true);
    s.expected_size = 16384;
    const ImageLoadResult r = load_checked_image(dir_ / "bios.bin", s);
    expect_refused(r, "GBA BIOS size mismatch: got 8192 bytes, expected 16384 bytes.");
    EXPECT_EQ(r.sha1, "");
    EXPECT_EQ(r.crc32, 0u);
    // The bytes that were read stay in the result, unlike for an oversized file, which is never
    // read.
    EXPECT_EQ(r.bytes.size(), 8192u);
}

// Too big for the expected size or the largest size it allows: refused by the size on
// disk, nothing read (a sparse gigabyte would otherwise be allocated whole).
TEST_F(ImageIdentityTest, OversizedFileIsRefusedByItsSizeUnread) {
    const std::string path = dir_ / "huge.bin";
    write_text(path, "");
    // 1 << 30 is 1073741824, below the general limit of 2147483647, so only the limits in the spec
    // can refuse this file.
    std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
    ImagePickerSpec s = spec(kDigitsSha1, kDigitsCrc, true);
    s.expected_size = 16384;
    ImageLoadResult r = load_checked_image(path, s);
    expect_refused(r, "GBA BIOS size mismatch: got 1073741824 bytes, expected 16384 bytes.");
    EXPECT_TRUE(r.bytes.empty());
    // A fresh spec drops expected_size, leaving largest_size to decide: 0x4000000 is 67108864, the
    // number in the message.
    s = spec(nullptr, 0);
    s.largest_size = 0x4000000;
    r = load_checked_image(path, s);
    expect_refused(r, "file too large: " + path + " (1073741824 bytes, at most 67108864)");
    EXPECT_TRUE(r.bytes.empty());
}

TEST_F(ImageIdentityTest, RightSizePassesOnToTheDigests) {
    ImagePickerSpec s = spec(kDigitsSha1, 0);
    s.expected_size = 9;
    EXPECT_TRUE(load_checked_image(digits_, s).ok);
}

// The name becomes part of the test's name, so it must be unique and use only letters and digits.
// The message leaves out the warning tail, so both tests below can share it.
struct MismatchCase {
    const char* name;
    const char* expected_sha1;
    std::uint32_t expected_crc;
    const char* message;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class ImageMismatchTest : public ImageIdentityTest, public ::testing::WithParamInterface<MismatchCase> {};

// Accepting despite a mismatch still fills in the bytes and the actual digests, so a caller can
// show or use them.
TEST_P(ImageMismatchTest, NonStrictWarnsAndAccepts) {
    const MismatchCase& c = GetParam();
    const ImageLoadResult r = load_checked_image(digits_, spec(c.expected_sha1, c.expected_crc));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.warning, std::string(c.message) + kUndefinedTail);
    EXPECT_EQ(r.sha1, kDigitsSha1);
    EXPECT_EQ(r.crc32, kDigitsCrc);
    EXPECT_EQ(r.bytes.size(), 9u);
}

TEST_P(ImageMismatchTest, StrictRefuses) {
    const MismatchCase& c = GetParam();
    const ImageLoadResult r = load_checked_image(digits_, spec(c.expected_sha1, c.expected_crc, true));
    expect_refused(r, c.message);
    EXPECT_EQ(r.sha1, kDigitsSha1);
}

// Both computed digests are printed even if one of them matches, but an "expected" line appears
// only for a digest the spec gives. CRCs are padded to eight uppercase digits, so 0xABC becomes
// 00000ABC, while the expected SHA-1 is echoed exactly as given, blanks included. The first case
// shows that a right SHA-1 does not make up for a wrong CRC.
INSTANTIATE_TEST_SUITE_P(
    Messages, ImageMismatchTest,
    ::testing::Values(MismatchCase{"RightSha1WrongCrc", kDigitsSha1, 0x12345678,
                                   "GBA BIOS hash mismatch:\n"
                                   "  SHA-1 got f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "        expected f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "  CRC32 got CBF43926\n"
                                   "        expected 12345678"},
                      MismatchCase{"NoSha1WrongCrc", nullptr, 0xABC,
                                   "GBA BIOS hash mismatch:\n"
                                   "  SHA-1 got f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "  CRC32 got CBF43926\n"
                                   "        expected 00000ABC"},
                      MismatchCase{"WrongSha1NoCrcShownAsGiven", "A9993E364706816ABA3E25717850C26C9CD0D89D", 0,
                                   "GBA BIOS hash mismatch:\n"
                                   "  SHA-1 got f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "        expected A9993E364706816ABA3E25717850C26C9CD0D89D\n"
                                   "  CRC32 got CBF43926"},
                      MismatchCase{"Sha1WithBlanksNeverMatches", " f7c3bc1d808e04732adf679965ccc34ca7ae3441",
                                   kDigitsCrc,
                                   "GBA BIOS hash mismatch:\n"
                                   "  SHA-1 got f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "        expected  f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "  CRC32 got CBF43926\n"
                                   "        expected CBF43926"},
                      MismatchCase{"Sha1PrefixNeverMatches", "f7c3bc1d", 0,
                                   "GBA BIOS hash mismatch:\n"
                                   "  SHA-1 got f7c3bc1d808e04732adf679965ccc34ca7ae3441\n"
                                   "        expected f7c3bc1d\n"
                                   "  CRC32 got CBF43926"}),
    [](const ::testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

// The label from the spec opens the message, and the digests shown are those of the file actually
// loaded. With a CRC of 0 in the spec, the text ends at the computed CRC.
TEST_F(ImageIdentityTest, OtherImageIsTheOneNamedInTheMessage) {
    write_text(dir_ / "abc.gba", "abc");
    ImagePickerSpec s = spec(kDigitsSha1, 0, true);
    s.label = "Orrivane";
    const ImageLoadResult r = load_checked_image(dir_ / "abc.gba", s);
    expect_refused(r, std::string("Orrivane hash mismatch:\n  SHA-1 got ") + kAbcSha1 + "\n        expected " +
                          kDigitsSha1 + "\n  CRC32 got 352441C2");
}

TEST_F(ImageIdentityTest, ReadWholeFileReplacesTheErrorOnlyOnFailure) {
    std::string error = "earlier text";
    // Success leaves the caller's string untouched, so old text in it does not mean that this read
    // failed.
    const auto bytes = read_whole_file(digits_, &error);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "123456789");
    EXPECT_EQ(error, "earlier text");

    EXPECT_TRUE(read_whole_file(dir_ / "missing", &error).empty());
    EXPECT_EQ(error, "open failed: " + (dir_ / "missing") + ": " + std::strerror(ENOENT));
    // The error pointer may be left out, and the failure then shows only as an empty result.
    EXPECT_TRUE(read_whole_file(dir_ / "missing").empty());

    write_text(dir_ / "empty", "");
    // Cleared first because an empty file and a failed read both return no bytes; only text newly
    // placed in error tells them apart.
    error.clear();
    EXPECT_TRUE(read_whole_file(dir_ / "empty", &error).empty());
    EXPECT_EQ(error, "");
}

}  // namespace
