/*
 * Checks how the battery image held by the save chips reaches a file on disk, and what is left
 * behind when it cannot. Most tests load a chip with a known pattern, which also raises the dirty
 * flag, then flush and compare the result code, the file, the captured output and the flag. The
 * flag is the state that ties these together: a successful write clears it, while a failed one
 * leaves it up so that the data can be flushed again. The last tests cover the whole-file reader,
 * with its size limit, and the escaping used for paths in the output line.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/save/save_chips.h"
#include "host/battery/battery_save.h"
#include "host/config/session_config.h"
#include "host/config/text_parse.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::flush_battery_save;
using corvantel::kBatteryFlushFailed;
using corvantel::kBatteryFlushNothing;
using corvantel::kBatteryFlushWritten;
using corvantel::read_file_bytes;
using quenlo_test::exists;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// The seed shifts every byte, so images made with the small seeds used here differ everywhere and
// a stale file cannot pass for a new one. The i / 251 term keeps the sequence from simply
// repeating every 256 bytes: with seed 0, byte 0 is 0 but byte 256 is 3328 + 1, which is 1 in a
// byte.
std::string pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + seed + i / 251);
    return s;
}

class BatteryFlushTest : public ::testing::Test {
protected:
    // The save's folder is the user's to make; the flush never makes one.
    void SetUp() override { std::filesystem::create_directories(dir_ / "saves/deep"); }

    // Flushes with the output streams captured.
    int flush(bool quiet = false) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int result = flush_battery_save(chips_, save_, quiet, error_);
        // Both captures must be ended on each call, or the next capture could not start. out_ and
        // err_ are overwritten here, so they describe the latest flush alone.
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return result;
    }

    // The chip takes its size from the image, so it must be enabled before the load. The ASSERT
    // needs a void function and leaves just this helper, not the calling test; the dirty flag is
    // then not raised here. Raising it by hand gives the next flush something to write, whatever
    // the load does to the flag.
    void sram_with(const std::string& bytes) {
        chips_.enable_sram(bytes.size());
        ASSERT_TRUE(chips_.load_sram(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        chips_.dirty = 1;
    }

    // Same order as for SRAM. It adds flash beside any chip enabled earlier, which the ranking
    // test relies on.
    void flash_with(const std::string& bytes) {
        chips_.enable_flash(bytes.size());
        ASSERT_TRUE(chips_.load_flash(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        chips_.dirty = 1;
    }

    // Puts save_ in as it stands, without escaping, so it fits just those paths that hold no
    // quote, backslash or line break.
    std::string flushed_line(std::size_t size) const {
        return "save_flushed path=\"" + save_ + "\" size=" + std::to_string(size) + "\n";
    }

    // Members are built in the order of declaration: dir_ must stay above save_, whose initializer
    // uses it.
    ScratchDir dir_;
    gba::SaveChips chips_;
    std::string save_ = dir_ / "saves/deep/game.sav";
    std::string error_, out_, err_;
};

// A path with quotes, a backslash or a line break must not break the
// key="value" line that scripts read.
TEST_F(BatteryFlushTest, FlushedLineEscapesThePath) {
    // The name on disk holds real quotes, one backslash and a real line break. In the expected
    // line each of these becomes two characters, a backslash and a mark, so the output stays on
    // one line.
    save_ = dir_ / "odd \"name\"\\x\ny.sav";
    sram_with(pattern(32768, 2));
    EXPECT_EQ(flush(), kBatteryFlushWritten) << err_;
    EXPECT_EQ(out_, "save_flushed path=\"" + (dir_ / "") + "odd \\\"name\\\"\\\\x\\ny.sav\" size=32768\n");
    EXPECT_EQ(read_text(save_), pattern(32768, 2));
}

TEST_F(BatteryFlushTest, NothingToWriteTouchesNoFile) {
    // No chip at all, even with the dirty flag up.
    chips_.dirty = 1;
    EXPECT_EQ(flush(), kBatteryFlushNothing);
    // A clean chip.
    sram_with(pattern(32768, 1));
    // sram_with raised the flag; lowering it leaves a present chip with nothing new to save.
    chips_.dirty = 0;
    EXPECT_EQ(flush(), kBatteryFlushNothing);
    // No save path.
    chips_.dirty = 1;
    save_.clear();
    EXPECT_EQ(flush(), kBatteryFlushNothing);
    // Without a path nothing was saved, so the flag has to stay up.
    EXPECT_EQ(chips_.dirty, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "saves/deep"));
    EXPECT_EQ(out_ + err_, "");
}

TEST_F(BatteryFlushTest, FirstFlushWritesTheImage) {
    const std::string image = pattern(32768, 5);
    sram_with(image);
    EXPECT_EQ(flush(), kBatteryFlushWritten);
    EXPECT_EQ(read_text(save_), image);
    // The flag drops only once the image is in the file. No side files remain either: there was no
    // earlier save to keep, and the temporary name is gone.
    EXPECT_EQ(chips_.dirty, 0);
    EXPECT_EQ(out_, flushed_line(32768));
    EXPECT_EQ(err_, "");
    EXPECT_FALSE(exists(save_ + ".tmp"));
    EXPECT_FALSE(exists(save_ + ".bak"));
    EXPECT_FALSE(exists(save_ + ".prev-size.bak"));
    // Clean now: the next flush has nothing to do.
    EXPECT_EQ(flush(), kBatteryFlushNothing);
}

TEST_F(BatteryFlushTest, QuietFlushWritesWithoutTheLine) {
    sram_with(pattern(32768, 2));
    EXPECT_EQ(flush(true), kBatteryFlushWritten);
    // Quiet drops the line but not the write, and the result code is the same.
    EXPECT_EQ(out_, "");
    EXPECT_TRUE(exists(save_));
}

TEST_F(BatteryFlushTest, ShrinkingSaveIsCopiedAsideOnceAndNeverOverwritten) {
    std::filesystem::create_directories(std::filesystem::path(save_).parent_path());
    const std::string old_large = pattern(131072, 9);
    // The old file is twice the size of the new image, 131072 against 65536 bytes. Replacing it
    // would lose data the chip no longer holds, which is why a copy is expected first.
    write_text(save_, old_large);
    const std::string small = pattern(65536, 3);
    flash_with(small);
    EXPECT_EQ(flush(), kBatteryFlushWritten);
    EXPECT_EQ(read_text(save_), small);
    EXPECT_EQ(read_text(save_ + ".prev-size.bak"), old_large);

    // Another large file appears and is shrunk again: the first copy stays.
    write_text(save_, pattern(131072, 4));
    // The first flush cleared the flag. The chip still holds the small image, so raising the flag
    // is enough for a second write.
    chips_.dirty = 1;
    EXPECT_EQ(flush(), kBatteryFlushWritten);
    EXPECT_EQ(read_text(save_), small);
    EXPECT_EQ(read_text(save_ + ".prev-size.bak"), old_large);
}

TEST_F(BatteryFlushTest, EqualOrGrowingSaveMakesNoSizeCopy) {
    std::filesystem::create_directories(std::filesystem::path(save_).parent_path());
    // The image is 32768 bytes each time, so the old file is equal, smaller or empty, and never
    // larger. The chip is loaded again in each round because the flush before it cleared the flag.
    for (std::size_t old_size : {std::size_t{32768}, std::size_t{100}, std::size_t{0}}) {
        write_text(save_, pattern(old_size, 7));
        sram_with(pattern(32768, 8));
        EXPECT_EQ(flush(), kBatteryFlushWritten) << old_size;
        EXPECT_EQ(read_text(save_), pattern(32768, 8));
        EXPECT_FALSE(exists(save_ + ".prev-size.bak")) << old_size;
    }
}

TEST_F(BatteryFlushTest, FailedSizeCopyWritesNothing) {
    std::filesystem::create_directories(std::filesystem::path(save_).parent_path());
    const std::string old_large = pattern(131072, 1);
    write_text(save_, old_large);
    // A dangling link in the copy's place: not "existing", yet the copy must
    // not follow it.
    std::filesystem::create_symlink(dir_ / "nowhere", save_ + ".prev-size.bak");
    // 32768 bytes over 131072 is a shrink, so the copy is due and runs into the link. The copy
    // comes before the write, so its failure must stop the flush with the old save intact.
    sram_with(pattern(32768, 2));
    EXPECT_EQ(flush(), kBatteryFlushFailed);
    EXPECT_EQ(read_text(save_), old_large);
    EXPECT_EQ(chips_.dirty, 1);
    EXPECT_FALSE(exists(dir_ / "nowhere"));
    // Only the start and the closing bracket are compared; the reason between them is left open.
    const std::string head =
        "[corvantel:runtime] save not written: could not back up " + save_ + " before shrinking it (";
    EXPECT_EQ(err_.substr(0, head.size()), head) << err_;
    EXPECT_EQ(err_.substr(err_.size() - 2), ")\n");
    EXPECT_EQ(out_, "");
}

// No folder is made for a save, and a link to nothing is not written
// through (that would create its target): the chips stay dirty.
TEST_F(BatteryFlushTest, MissingFolderOrLinkToNothingIsRefusedAndKeepsTheChipsDirty) {
    // A plain file in the middle of the path means that "blocker/sub" cannot exist as a folder,
    // while "nosuch" is simply absent. Both must give the same refusal.
    write_text(dir_ / "blocker", "a file where a directory should be");
    std::filesystem::create_symlink(dir_ / "target.sav", dir_ / "dangling.sav");
    struct Case {
        std::string save;
        std::string reason;
    };
    const Case cases[] = {
        {dir_ / "blocker/sub/game.sav", "save folder does not exist: " + (dir_ / "blocker/sub") +
                                            " (no folder is created for " + (dir_ / "blocker/sub/game.sav") + ")"},
        {dir_ / "nosuch/dir/game.sav", "save folder does not exist: " + (dir_ / "nosuch/dir") +
                                           " (no folder is created for " + (dir_ / "nosuch/dir/game.sav") + ")"},
        {dir_ / "dangling.sav",
         "save file is a symbolic link to nothing: " + (dir_ / "dangling.sav") + " (its target is not created)"},
    };
    for (const Case& c : cases) {
        save_ = c.save;
        sram_with(pattern(32768, 3));
        EXPECT_EQ(flush(), kBatteryFlushFailed) << c.save;
        EXPECT_EQ(chips_.dirty, 1);
        EXPECT_EQ(error_, c.reason);
        // The caller's error text and the line on stderr carry the same reason; stderr adds the
        // prefix and the line break.
        EXPECT_EQ(err_, "[corvantel:runtime] " + c.reason + "\n");
        EXPECT_EQ(out_, "");
    }
    EXPECT_FALSE(exists(dir_ / "nosuch"));
    EXPECT_FALSE(exists(dir_ / "target.sav"));
}

TEST_F(BatteryFlushTest, TemporaryFileThatCannotBeOpenedLeavesTheOldSave) {
    // The save's own name fits the file system's limit, the ".tmp" one does not.
    save_ = dir_ / std::string(252, 's');
    // File names are commonly limited to 255 bytes: 252 fits, but with ".tmp" it is 256 and the
    // open fails. The old save is written first to show that this failure does not touch it.
    write_text(save_, pattern(32768, 1));
    sram_with(pattern(32768, 2));
    EXPECT_EQ(flush(), kBatteryFlushFailed);
    EXPECT_EQ(error_, "could not open save file for write " + save_ + ".tmp");
    EXPECT_EQ(err_, "[corvantel:runtime] could not open save file for write " + save_ + ".tmp\n");
    EXPECT_EQ(read_text(save_), pattern(32768, 1));
    EXPECT_EQ(chips_.dirty, 1);
}

TEST_F(BatteryFlushTest, AnythingInTheTemporaryNamesPlaceIsLeftAndTheSaveStillWritten) {
    // The inner folder makes the directory non-empty, so a plain remove could not clear it out of
    // the way.
    std::filesystem::create_directories(save_ + ".tmp/inside");  // a directory in the way
    write_text(dir_ / "victim", "victim");
    write_text(save_, pattern(32768, 1));
    for (int round = 0; round < 2; ++round) {
        // Second round: a link planted at the name, pointing at someone's file.
        if (round == 1) {
            // The directory from the first round has to go, since a link cannot be created at a
            // name already taken.
            std::filesystem::remove_all(save_ + ".tmp");
            std::filesystem::create_symlink(dir_ / "victim", save_ + ".tmp");
        }
        // A new seed each round, 2 and then 3, so the read-back proves that this round's write
        // took place.
        sram_with(pattern(32768, 2 + round));
        EXPECT_EQ(flush(), kBatteryFlushWritten) << err_;
        EXPECT_EQ(read_text(save_), pattern(32768, 2 + round));
    }
    // Writing through the planted link would have changed this file.
    EXPECT_EQ(read_text(dir_ / "victim"), "victim");
    EXPECT_TRUE(std::filesystem::is_symlink(save_ + ".tmp"));
    // Only the save and the planted link: the write's own temporary file went.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(save_).parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(BatteryFlushTest, LinkedSaveStaysALinkAndKeepsItsMode) {
    std::filesystem::create_directories(dir_ / "real");
    std::filesystem::create_directories(std::filesystem::path(save_).parent_path());
    write_text(dir_ / "real/game.sav", pattern(32768, 1));
    // An unusual mode, set before the flush, shows whether the file's permissions survive; a newly
    // made file would commonly get 0644 instead.
    std::filesystem::permissions(dir_ / "real/game.sav", std::filesystem::perms(0640));
    std::filesystem::create_symlink(dir_ / "real/game.sav", save_);
    sram_with(pattern(32768, 2));
    EXPECT_EQ(flush(), kBatteryFlushWritten) << err_;
    EXPECT_TRUE(std::filesystem::is_symlink(save_));
    EXPECT_EQ(read_text(dir_ / "real/game.sav"), pattern(32768, 2));
    EXPECT_EQ(std::filesystem::status(dir_ / "real/game.sav").permissions(), std::filesystem::perms(0640));
    // The line names the link the user gave, not the file behind it.
    EXPECT_EQ(out_, flushed_line(32768));
}

TEST_F(BatteryFlushTest, UsersOwnBackupSurvivesFlushes) {
    std::filesystem::create_directories(std::filesystem::path(save_).parent_path());
    write_text(save_, pattern(32768, 1));
    write_text(save_ + ".bak", "made by the user");
    // Three flushes with seeds 2, 3 and 4, each over an existing save, so a backup made under the
    // plain ".bak" name would show.
    for (int seed = 2; seed < 5; ++seed) {
        sram_with(pattern(32768, seed));
        EXPECT_EQ(flush(), kBatteryFlushWritten);
    }
    EXPECT_EQ(read_text(save_), pattern(32768, 4));
    EXPECT_EQ(read_text(save_ + ".bak"), "made by the user");
}

TEST_F(BatteryFlushTest, DirectoryAtTheSavePathIsRefusedUntouched) {
    std::filesystem::create_directories(save_ + "/inside");
    sram_with(pattern(32768, 2));
    EXPECT_EQ(flush(), kBatteryFlushFailed);
    EXPECT_EQ(error_, "cannot replace " + save_ + " (Is a directory)");
    // Here stderr puts "save " in front of the error text, unlike the missing-folder refusals,
    // which repeat it unchanged.
    EXPECT_EQ(err_, "[corvantel:runtime] save cannot replace " + save_ + " (Is a directory)\n");
    EXPECT_TRUE(exists(save_ + "/inside"));
    EXPECT_FALSE(exists(save_ + ".tmp"));
    EXPECT_FALSE(exists(save_ + ".bak"));
    EXPECT_EQ(chips_.dirty, 1);
}

TEST_F(BatteryFlushTest, FlashOutranksEepromAndSramOutranksBoth) {
    const std::string flash = pattern(65536, 6);
    chips_.enable_eeprom(8192);
    flash_with(flash);
    // Enabling flash must not have removed the EEPROM, or the flush below would prove nothing
    // about rank.
    ASSERT_EQ(chips_.eeprom_present, 1);
    EXPECT_EQ(flush(), kBatteryFlushWritten);
    EXPECT_EQ(read_text(save_), flash);

    const std::string sram = pattern(32768, 7);
    // All three chips are now present, and the file must hold the SRAM bytes alone.
    sram_with(sram);
    EXPECT_EQ(flush(), kBatteryFlushWritten);
    EXPECT_EQ(read_text(save_), sram);
}

TEST_F(BatteryFlushTest, EepromImageIsWrittenAlone) {
    chips_.enable_eeprom(512);
    const std::string image = pattern(512, 2);
    ASSERT_TRUE(chips_.load_eeprom(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
    chips_.dirty = 1;
    EXPECT_EQ(flush(), kBatteryFlushWritten);
    EXPECT_EQ(read_text(save_), image);
    // The size is the EEPROM's own 512 bytes, with no padding.
    EXPECT_EQ(out_, flushed_line(512));
}

TEST_F(BatteryFlushTest, SessionFormUsesPathAndQuietOfTheConfiguration) {
    // This overload reads the path and the quiet switch from the configuration, so save_ plays no
    // part. The fixture's flush() calls the other overload, hence the capture by hand.
    corvantel::SessionConfig config;
    config.save_path = dir_ / "session.sav";
    config.quiet = 1;
    sram_with(pattern(32768, 4));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(flush_battery_save(chips_, config, error_), kBatteryFlushWritten);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_text(config.save_path), pattern(32768, 4));
}

TEST(ReadFileBytesTest, WholeFileEmptyFileAndMissingFile) {
    ScratchDir dir;
    // Filled beforehand, so that reading an empty file must clear old contents.
    std::vector<std::uint8_t> out = {1, 2, 3};
    std::string error;
    write_text(dir / "empty", "");
    EXPECT_TRUE(read_file_bytes(dir / "empty", out, error));
    EXPECT_TRUE(out.empty());
    // The explicit length of 6 is needed because the text starts with a zero byte, at which a
    // plain C string would end.
    write_text(dir / "data", std::string("\0\x01\xFFxyz", 6));
    EXPECT_TRUE(read_file_bytes(dir / "data", out, error));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 0xFF, 'x', 'y', 'z'}));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(read_file_bytes(dir / "missing", out, error));
    EXPECT_EQ(error, "could not open " + (dir / "missing") + ": " + std::strerror(ENOENT));
    // A directory is refused as a failure to open, with the system's own text.
    EXPECT_FALSE(read_file_bytes(dir.str(), out, error));
    EXPECT_EQ(error, "could not open " + dir.str() + ": " + std::strerror(EISDIR));
}

// Above the limit the file is refused by its size and that size is told
// (a 2 GiB sparse file is past the largest 32-bit position too).
TEST(ReadFileBytesTest, FileAboveTheLimitIsRefusedWithItsSize) {
    ScratchDir dir;
    const std::string big = dir / "big.sav";
    write_text(big, "");
    // Growing an empty file sets its size without writing data. 2 << 30 is 2147483648, one more
    // than a signed 32-bit value holds and twice the limit of 1073741824.
    std::filesystem::resize_file(big, std::uintmax_t{2} << 30);
    std::vector<std::uint8_t> out;
    std::string error;
    std::uint64_t size = 0;
    EXPECT_FALSE(read_file_bytes(big, out, error, corvantel::kLargestReadableFile, &size));
    EXPECT_EQ(error, "file too large: " + big + " (2147483648 bytes, at most 1073741824)");
    // The size is handed out even though the read fails, and no bytes are.
    EXPECT_EQ(size, std::uint64_t{2} << 30);
    EXPECT_TRUE(out.empty());
}

TEST(QuotedTextTest, QuotesBackslashesAndLineBreaksAreEscaped) {
    EXPECT_EQ(corvantel::quoted_text("plain/path.sav"), "plain/path.sav");
    // Nine characters become thirteen, as the quote, backslash, line feed and carriage return each
    // turn into two. The surrounding quotes are not added here.
    EXPECT_EQ(corvantel::quoted_text("a\"b\\c\nd\re"), "a\\\"b\\\\c\\nd\\re");
}

}  // namespace
