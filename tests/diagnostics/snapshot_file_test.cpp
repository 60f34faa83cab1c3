// Snapshot files: saving through temp + rename, loading whole files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "diagnostics/snapshot/snapshot_file.h"
#include "snapshot_machine.h"
#include "support/scratch_dir.h"

namespace {

using snapshot_test::Machine;
namespace fs = std::filesystem;

// Each test has a filled machine and a scratch directory of its own, and passes states through
// save_snapshot_file and load_snapshot_file. Good files are compared with the container that
// write_snapshot builds in memory. Bad files are made by cutting, enlarging or replacing their
// contents, and the load must then return false with a fitting message. The machine's image is
// taken before such a load and must be equal after it.
class SnapshotFileTest : public ::testing::Test {
protected:
    void SetUp() override { m.fill(8); }
    Machine m;
    quenlo_test::ScratchDir dir;
};

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    const auto text = quenlo_test::read_text(path);
    EXPECT_TRUE(text.has_value()) << path;
    // A file that cannot be read is recorded as a failure and gives an empty vector, so the test
    // goes on without touching an empty optional.
    return text ? std::vector<std::uint8_t>(text->begin(), text->end()) : std::vector<std::uint8_t>{};
}

TEST_F(SnapshotFileTest, SavedFileIsTheContainerAndLoadsBack) {
    const std::string path = dir / "slot.state";
    std::string error;
    ASSERT_TRUE(save_snapshot_file(path.c_str(), m.context(), &error)) << error;
    std::vector<std::uint8_t> container;
    ASSERT_TRUE(write_snapshot(&container, m.context()));
    // The machine has not changed between the two saves, so equality shows that the file adds
    // nothing around the container.
    EXPECT_EQ(file_bytes(path), container);

    const auto image = m.image();
    m.fill(9);
    ASSERT_TRUE(load_snapshot_file(path.c_str(), m.context(), &error)) << error;
    EXPECT_TRUE(m.image() == image);
}

TEST_F(SnapshotFileTest, SavingOverAnOldFileLeavesNoTemporaryOrBackup) {
    const std::string path = dir / "state1";
    quenlo_test::write_text(path, "old contents");
    std::string error;
    ASSERT_TRUE(save_snapshot_file(path.c_str(), m.context(), &error)) << error;
    // The old text is 12 bytes long, so a size above the 52-byte header shows that it was
    // replaced.
    EXPECT_EQ(file_bytes(path).size() > 52, true);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(path + ".bak"));
}

TEST_F(SnapshotFileTest, SavingIntoAMissingDirectoryNamesTheTemporaryFile) {
    const std::string path = dir / "no-such-dir/state1";
    std::string error;
    EXPECT_FALSE(save_snapshot_file(path.c_str(), m.context(), &error));
    // The message names the .tmp path because that is the file opened for writing. The system's
    // part of the text comes from strerror, as its wording depends on the platform.
    EXPECT_EQ(error, "snapshot: cannot open for write: " + path + ".tmp: " + std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
}

TEST_F(SnapshotFileTest, AContainerThatCannotBeBuiltTouchesNoFile) {
    const std::string path = dir / "state2";
    SnapshotContext ctx = m.context();
    // The container has to be built before any file is opened; otherwise this failure could leave
    // a temporary behind.
    ctx.bus = nullptr;
    std::string error;
    EXPECT_FALSE(save_snapshot_file(path.c_str(), ctx, &error));
    EXPECT_EQ(error, "snapshot: bus/ppu not wired");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(SnapshotFileTest, FileLoadFailuresNameThePathAndChangeNothing) {
    // One image serves all four failures, since none of them may change the machine.
    const auto image = m.image();
    std::string error;
    const std::string missing = dir / "missing.state";
    EXPECT_FALSE(load_snapshot_file(missing.c_str(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: cannot open for read: " + missing + ": " + std::strerror(ENOENT));

    const std::string empty = dir / "empty.state";
    quenlo_test::write_text(empty, "");
    EXPECT_FALSE(load_snapshot_file(empty.c_str(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: empty/unreadable: " + empty);

    // On Linux a directory can be opened for reading and only the read fails, with EISDIR. The
    // loader is still expected to report it as a file that cannot be opened.
    EXPECT_FALSE(load_snapshot_file(dir.str().c_str(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: cannot open for read: " + dir.str() + ": " + std::strerror(EISDIR));

    const std::string junk = dir / "junk.state";
    // These 14 bytes are also shorter than the header, so the magic must be checked before the
    // header length for this message to appear.
    quenlo_test::write_text(junk, "not a snapshot");
    EXPECT_FALSE(load_snapshot_file(junk.c_str(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: bad magic (not a GBAS file)");
    EXPECT_TRUE(m.image() == image);
}

// A state cut short inside its header says so instead of reporting a
// version or cartridge mismatch read from the missing bytes; one far too
// big for a state is refused by its size without being read.
TEST_F(SnapshotFileTest, TooShortAndTooLargeFilesSayWhatIsWrong) {
    const auto image = m.image();
    std::string error;
    const std::string full = dir / "full.state";
    ASSERT_TRUE(save_snapshot_file(full.c_str(), m.context()));
    const std::string bytes = quenlo_test::read_text(full).value();
    const std::string cut = dir / "cut.state";
    // Three bytes are too few even for the magic, 4 hold just the magic, 8 add the version, and 51
    // are one short of the header. What is there is valid, so only the length can be at fault.
    for (const std::size_t size : {std::size_t{3}, std::size_t{4}, std::size_t{8}, std::size_t{51}}) {
        quenlo_test::write_text(cut, bytes.substr(0, size));
        EXPECT_FALSE(load_snapshot_file(cut.c_str(), m.context(), &error));
        EXPECT_EQ(error, "snapshot: truncated header (file too short: " + std::to_string(size) +
                             " bytes, the header takes 52)");
    }
    const std::string big = dir / "big.state";
    quenlo_test::write_text(big, bytes);
    // The file keeps its valid start and grows to 2^30 = 1073741824 bytes, against a limit of 64 *
    // 2^20 = 67108864. Only the size can therefore cause the refusal.
    fs::resize_file(big, std::uintmax_t{1} << 30);
    EXPECT_FALSE(load_snapshot_file(big.c_str(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: file too large: " + big + " (1073741824 bytes, at most 67108864)");
    EXPECT_TRUE(m.image() == image);
}

TEST_F(SnapshotFileTest, AStateOfAnotherCartridgeIsRefused) {
    const std::string path = dir / "other.state";
    ASSERT_TRUE(save_snapshot_file(path.c_str(), m.context("ffffffffffffffffffffffffffffffffffffffff")));
    // The machine now differs from the saved state, so a load that went ahead despite the mismatch
    // would show in the image.
    m.fill(10);
    const auto image = m.image();
    std::string error;
    EXPECT_FALSE(load_snapshot_file(path.c_str(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    EXPECT_TRUE(m.image() == image);
}

TEST_F(SnapshotFileTest, TruncatedFilesAreRefusedWithNothingChanged) {
    const std::string path = dir / "cut.state";
    ASSERT_TRUE(save_snapshot_file(path.c_str(), m.context()));
    const auto whole = file_bytes(path);
    // With other contents in the machine, even a partly applied state would show.
    m.fill(11);
    const auto image = m.image();
    // The cuts fall inside the header, right after it with no section present, further in, at
    // half, and one byte before the end. In the last case nearly all sections are complete, so the
    // reader must find the fault before it applies any of them.
    for (std::size_t keep : {std::size_t{10}, std::size_t{52}, std::size_t{300}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(keep);
        quenlo_test::write_text(path, std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
        std::string error;
        EXPECT_FALSE(load_snapshot_file(path.c_str(), m.context(), &error));
        // The wording depends on where the cut falls, so only the start of the message is
        // compared.
        EXPECT_EQ(error.rfind("snapshot: ", 0), 0u);
        EXPECT_TRUE(m.image() == image);
    }
}

}  // namespace
