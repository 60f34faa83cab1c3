/*
 * Checks the file helpers against a real file system: size-limited reads, synced writes, creation
 * without replacing, renames, link resolution, removal and existence checks. The tests share no
 * state; those that need files build them in a scratch directory of their own, call a helper, then
 * look at both the returned status and what is left on disk. Failures are also checked through the
 * optional report or error string, whose text comes from the system where the system gave the
 * reason. Tests that depend on a device, a kernel file or a shell command skip themselves when it
 * is not there.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

using corvantel::platform::ReadStatus;
using corvantel::platform::WriteStatus;
using quenlo_test::ScratchDir;
namespace platform = corvantel::platform;

// Copies by iterator and not as a C string, so NUL bytes are kept, and a char such as \xff becomes
// 255 whether char is signed or not.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(FileIoTest, ReadFileReturnsEveryByteIncludingNul) {
    ScratchDir dir;
    // The explicit length of 5 is needed: without it the string would end at the NUL and hold just
    // "a".
    const std::string content("a\0b\xff\n", 5);
    quenlo_test::write_text(dir / "f", content);
    // The two old bytes must be replaced; a read that appended would return 7 bytes instead of 5.
    std::vector<std::uint8_t> out{9, 9};
    EXPECT_EQ(platform::read_file(dir / "f", out, 1 << 20), ReadStatus::ok);
    EXPECT_EQ(out, bytes_of(content));
}

TEST(FileIoTest, ReadFileOfEmptyFileIsOkAndEmpty) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "empty", "");
    // Starts with a byte in it, so an empty result shows that the buffer was cleared and not
    // merely left alone.
    std::vector<std::uint8_t> out{1};
    EXPECT_EQ(platform::read_file(dir / "empty", out, 100), ReadStatus::ok);
    EXPECT_TRUE(out.empty());
}

TEST(FileIoTest, ReadFileRefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "plain", "x");
    std::filesystem::create_directory(dir / "sub");
    // Starts non-empty so that the check at the end shows failed reads do not leave old data for
    // the caller to mistake for content.
    std::vector<std::uint8_t> out{1};
    EXPECT_EQ(platform::read_file(dir / "missing", out, 100), ReadStatus::open_failed);
    EXPECT_EQ(platform::read_file(dir / "sub", out, 100), ReadStatus::open_failed);
    // Here a regular file stands where a folder is needed, so the path cannot be opened at all.
    EXPECT_EQ(platform::read_file(dir / "plain/below", out, 100), ReadStatus::open_failed);
    // This device opens without trouble and never reaches an end, so it has to be refused by its
    // type and not by a failing open or read.
    EXPECT_EQ(platform::read_file("/dev/zero", out, 100), ReadStatus::open_failed);
    EXPECT_TRUE(out.empty());
}

TEST(FileIoTest, ReadFileOfNamedPipeWithoutWriterReturnsAtOnce) {
    ScratchDir dir;
    const std::string pipe = dir / "pipe";
    // The name goes through a shell, hence the quotes around it. Opening a pipe for reading
    // normally blocks until a writer comes, so a plain blocking open in read_file would hang this
    // test instead of failing it.
    if (std::system(("mkfifo '" + pipe + "'").c_str()) != 0) GTEST_SKIP() << "no mkfifo";
    std::vector<std::uint8_t> out;
    EXPECT_EQ(platform::read_file(pipe, out, 100), ReadStatus::open_failed);
}

TEST(FileIoTest, ReadFileRefusesFilesAboveTheLimitBeforeReading) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "f", "12345");
    std::vector<std::uint8_t> out;
    platform::ReadReport report;
    // The limit is inclusive: 5 bytes are refused at 4 and read at 5. The report carries the real
    // size even on refusal, so a caller can say how large the file was.
    EXPECT_EQ(platform::read_file(dir / "f", out, 4, &report), ReadStatus::too_large);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(report.size, 5u);
    EXPECT_EQ(platform::read_file(dir / "f", out, 5, &report), ReadStatus::ok);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(report.size, 5u);
}

// A sparse file far beyond the limit is refused by its size alone: it would
// take seconds and a gigabyte of memory if it were read.
TEST(FileIoTest, SparseGigabyteFileIsRefusedByItsSizeWithoutReading) {
    ScratchDir dir;
    const std::string big = dir / "big";
    // 3G is 3221225472 bytes, more than a signed 32-bit integer can hold, so a size narrowed on
    // the way would also show up in the report check below.
    if (std::system(("truncate -s 3G '" + big + "'").c_str()) != 0) GTEST_SKIP() << "no truncate";
    std::vector<std::uint8_t> out;
    platform::ReadReport report;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::read_file(big, out, 32768, &report), ReadStatus::too_large);
    // A steady clock is used so that a change of the system time cannot upset the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(report.size, 3ull << 30);
    EXPECT_TRUE(out.empty());
}

TEST(FileIoTest, ReadFileReportsTheSystemsReason) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    std::vector<std::uint8_t> out;
    platform::ReadReport report;
    EXPECT_EQ(platform::read_file(dir / "missing", out, 100, &report), ReadStatus::open_failed);
    // The expected text is built from the error number, so the test does not depend on the wording
    // of the C library.
    EXPECT_EQ(report.reason, platform::system_error_text(ENOENT));
    EXPECT_EQ(platform::read_file(dir / "sub", out, 100, &report), ReadStatus::open_failed);
    EXPECT_EQ(report.reason, platform::system_error_text(EISDIR));
    // Opening /dev/null succeeds, so there is no system error to quote and the reason is a fixed
    // text instead.
    EXPECT_EQ(platform::read_file("/dev/null", out, 100, &report), ReadStatus::open_failed);
    EXPECT_EQ(report.reason, "not a regular file");
}

TEST(FileIoTest, ReadFileReportsShortReadWhenFewerBytesArriveThanTheSize) {
    // Kernel attribute files claim a page of size but deliver a few bytes.
    const std::string attribute = "/sys/kernel/address_bits";
    std::error_code ec;
    // The overloads taking ec do not throw. If the file is missing, the first test is false; if
    // its size cannot be had, file_size returns the largest value, which is not 4096. Either way
    // the test is skipped.
    if (!std::filesystem::is_regular_file(attribute, ec) || std::filesystem::file_size(attribute, ec) != 4096) {
        GTEST_SKIP() << "no sysfs attribute file here";
    }
    std::vector<std::uint8_t> out;
    // A read that ends early is reported as its own status, and the bytes that did arrive are
    // dropped, so a caller never takes part of a file for the whole.
    EXPECT_EQ(platform::read_file(attribute, out, 1 << 20), ReadStatus::short_read);
    EXPECT_TRUE(out.empty());
}

TEST(FileIoTest, WriteFileSyncedCreatesAndTruncates) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "f", "a much longer old content");
    std::string error = "untouched";
    // Without truncation the 3 bytes would land on the start of the old text and leave "newuch
    // longer old content".
    EXPECT_EQ(platform::write_file_synced(dir / "f", "new", 3, &error), WriteStatus::ok);
    EXPECT_EQ(quenlo_test::read_text(dir / "f"), "new");
    // Length 0 still has to create the file, and success must leave the error string alone.
    EXPECT_EQ(platform::write_file_synced(dir / "g", "", 0, &error), WriteStatus::ok);
    EXPECT_EQ(quenlo_test::read_text(dir / "g"), "");
    EXPECT_EQ(error, "untouched");
}

TEST(FileIoTest, WriteFileSyncedInMissingDirectoryFailsToOpenWithSystemText) {
    ScratchDir dir;
    std::string error;
    // Missing folders are not made on the way, which the check on "no" confirms.
    EXPECT_EQ(platform::write_file_synced(dir / "no/such/f", "x", 1, &error), WriteStatus::open_failed);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(quenlo_test::exists(dir / "no"));
}

TEST(FileIoTest, WriteFileSyncedToFullDeviceFailsAsWriteError) {
    if (!quenlo_test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string error;
    // Writes to /dev/full fail for lack of space although opening it works, which separates
    // write_failed from open_failed.
    const std::string data(8192, 'x');
    EXPECT_EQ(platform::write_file_synced("/dev/full", data.data(), data.size(), &error), WriteStatus::write_failed);
    EXPECT_EQ(error, "No space left on device");
}

TEST(FileIoTest, WriteNewFileRefusesEveryTakenNameAndWritesNothingThrough) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "victim", "victim");
    quenlo_test::write_text(dir / "file", "old");
    std::filesystem::create_symlink(dir / "victim", dir / "link");
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    std::filesystem::create_directory(dir / "dir");
    // The dangling link is the subtle case: a plain creating open would follow it and make
    // "absent". Creation has to be exclusive, which fails on the link itself, and all four names
    // then give the same status and text.
    for (const char* name : {"file", "link", "dangling", "dir"}) {
        std::string error;
        EXPECT_EQ(platform::write_new_file_synced(dir / name, "new", 3, platform::kDefaultFileMode, &error),
                  WriteStatus::name_taken)
            << name;
        EXPECT_EQ(error, "File exists") << name;
    }
    EXPECT_EQ(quenlo_test::read_text(dir / "victim"), "victim");
    EXPECT_EQ(quenlo_test::read_text(dir / "file"), "old");
    EXPECT_FALSE(quenlo_test::exists(dir / "absent"));
}

TEST(FileIoTest, WriteNewFileSetsTheModeItIsGiven) {
    ScratchDir dir;
    // The mode must come out exactly as given: a umask of 027, if it were applied, would turn 0604
    // into 0600 and fail the check.
    ASSERT_EQ(platform::write_new_file_synced(dir / "f", "new", 3, 0604), WriteStatus::ok);
    EXPECT_EQ(quenlo_test::read_text(dir / "f"), "new");
    int mode = 0;
    ASSERT_TRUE(platform::file_mode(dir / "f", mode));
    EXPECT_EQ(mode, 0604);
    EXPECT_EQ(platform::write_new_file_synced(dir / "no/f", "x", 1, 0600), WriteStatus::open_failed);
}

TEST(FileIoTest, RenameWithoutReplacingKeepsATakenName) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "a", "A");
    quenlo_test::write_text(dir / "b", "B");
    std::string error;
    // An ordinary rename would silently replace b here. Both files must keep their content after
    // the refusal.
    EXPECT_FALSE(platform::rename_file_no_replace(dir / "a", dir / "b", &error));
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(quenlo_test::read_text(dir / "a"), "A");
    EXPECT_EQ(quenlo_test::read_text(dir / "b"), "B");
    EXPECT_TRUE(platform::rename_file_no_replace(dir / "a", dir / "c", &error));
    EXPECT_EQ(quenlo_test::read_text(dir / "c"), "A");
    EXPECT_FALSE(quenlo_test::exists(dir / "a"));
}

TEST(FileIoTest, ResolveLinksFollowsRelativeAndAbsoluteLinksToTheirEnd) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "x/y");
    // A relative target counts from the folder that holds the link, not from the working
    // directory. So abs leads to x/rel, and "y/f" from there gives x/y/f.
    std::filesystem::create_symlink("y/f", dir / "x/rel");
    std::filesystem::create_symlink(dir / "x/rel", dir / "abs");
    std::string out;
    ASSERT_TRUE(platform::resolve_links(dir / "abs", out));
    EXPECT_EQ(out, dir / "x/y/f");  // missing at the end: the last link's target
    // A name that is no link comes back unchanged, even though nothing exists under it.
    ASSERT_TRUE(platform::resolve_links(dir / "plain", out));
    EXPECT_EQ(out, dir / "plain");
    // The link points at itself, so following it has to stop with an error instead of running on.
    std::filesystem::create_symlink("loop", dir / "loop");
    std::string error;
    EXPECT_FALSE(platform::resolve_links(dir / "loop", out, &error));
    EXPECT_EQ(error, "Too many levels of symbolic links");
    EXPECT_TRUE(platform::is_directory(dir / "x"));
    EXPECT_FALSE(platform::is_directory(dir / "abs"));
}

TEST(FileIoTest, RenameReplacesAFileAndReportsTheSystemTextOnFailure) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "a", "A");
    quenlo_test::write_text(dir / "b", "B");
    std::string error;
    EXPECT_TRUE(platform::rename_file(dir / "a", dir / "b", &error));
    EXPECT_EQ(quenlo_test::read_text(dir / "b"), "A");
    EXPECT_FALSE(quenlo_test::exists(dir / "a"));

    // The first rename moved a away, so the same call now has no source.
    EXPECT_FALSE(platform::rename_file(dir / "a", dir / "b", &error));
    EXPECT_EQ(error, "No such file or directory");
    std::filesystem::create_directories(dir / "full/inside");
    // A file cannot take the place of a directory, and the failed attempt must leave the source
    // where it was.
    EXPECT_FALSE(platform::rename_file(dir / "b", dir / "full", &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_EQ(quenlo_test::read_text(dir / "b"), "A");
}

TEST(FileIoTest, RemoveFileTakesFilesAndEmptyDirectoriesOnly) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "f", "x");
    std::filesystem::create_directory(dir / "empty");
    std::filesystem::create_directories(dir / "full/inside");
    EXPECT_TRUE(platform::remove_file(dir / "f"));
    EXPECT_TRUE(platform::remove_file(dir / "empty"));
    // A directory with content is refused as a whole; removal does not descend, so "inside" must
    // survive.
    EXPECT_FALSE(platform::remove_file(dir / "full"));
    EXPECT_FALSE(platform::remove_file(dir / "missing"));
    EXPECT_FALSE(quenlo_test::exists(dir / "f"));
    EXPECT_FALSE(quenlo_test::exists(dir / "empty"));
    EXPECT_TRUE(quenlo_test::exists(dir / "full/inside"));
}

TEST(FileIoTest, ExistenceCountsDirectoriesAndDanglingLinks) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "f", "x");
    std::filesystem::create_directory(dir / "d");
    std::filesystem::create_symlink(dir / "gone", dir / "link");
    EXPECT_TRUE(platform::file_exists(dir / "f"));
    EXPECT_TRUE(platform::file_exists(dir / "d"));
    // The link itself counts although its target is gone, so a name reported as free really has no
    // entry. Following the link would give false here.
    EXPECT_TRUE(platform::file_exists(dir / "link"));
    EXPECT_FALSE(platform::file_exists(dir / "gone"));
    // A path below a regular file is simply absent, not an error.
    EXPECT_FALSE(platform::file_exists(dir / "f/below"));
    EXPECT_TRUE(platform::is_regular_file(dir / "f"));
    EXPECT_FALSE(platform::is_regular_file(dir / "d"));
    EXPECT_FALSE(platform::is_regular_file(dir / "link"));
}

TEST(FileIoTest, SyncParentDirectoryNeedsAnExistingDirectory) {
    ScratchDir dir;
    // The named file need not exist, since it is the folder around it that is synced.
    EXPECT_TRUE(platform::sync_parent_directory(dir / "anything"));
    std::string error;
    EXPECT_FALSE(platform::sync_parent_directory(dir / "missing/f", &error));
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
