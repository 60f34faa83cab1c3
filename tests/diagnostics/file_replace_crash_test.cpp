// A process that dies at any point of a replacement leaves the old data or
// the complete new data behind, never a torn or lost file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "platform/file_crash_child.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::FileReplaceOps;
using corvantel::ReplaceStep;
using quenlo_test::exists;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;

const std::string kOld(5000, 'o');
const std::string kNew = std::string(7000, 'n') + "end";

enum class Renames {
    plain,            // this system: rename replaces the target
    refuse_existing,  // a system that will not rename over an existing file
    refuse_new_data,  // the new file can never be renamed (retry fails too)
};

struct CrashCase {
    const char* name;
    Renames renames;
    ReplaceStep crash_at;
    bool step_reached;
};

// What the disk may hold after the crash: the target has either version
// complete, or (fallback only) it is absent with the old data in ".bak" and
// the new data complete in ".tmp".
void expect_recoverable(const ScratchDir& dir) {
    const auto target = read_text(dir / "save.sav");
    const auto temp = read_text(dir / "save.sav.tmp");
    const auto backup = read_text(dir / "save.sav.bak");
    if (target == kNew) return;
    if (target == kOld) {
        // Old data in place: whatever was written of the new data is extra.
        return;
    }
    ASSERT_FALSE(target.has_value()) << "target torn: " << target->size() << " bytes";
    EXPECT_EQ(backup, kOld) << "old data lost";
    EXPECT_EQ(temp, kNew) << "new data lost";
}

class FileReplaceCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(FileReplaceCrashTest, KilledProcessLeavesOldOrNewDataComplete) {
    const CrashCase& c = GetParam();
    ScratchDir dir;
    quenlo_test::write_text(dir / "save.sav", kOld);
    const auto outcome = corvantel::platform::run_in_child([&] {
        FileReplaceOps ops;
        if (c.renames != Renames::plain) {
            const Renames renames = c.renames;
            ops.rename = [renames](const std::string& from, const std::string& to, std::string* text) {
                const bool refused = renames == Renames::refuse_existing
                                         ? corvantel::platform::file_exists(to)
                                         : from.size() > 4 && from.compare(from.size() - 4, 4, ".tmp") == 0;
                if (refused) {
                    if (text) *text = "refused";
                    return false;
                }
                return corvantel::platform::rename_file(from, to, text);
            };
        }
        ops.on_step = [&](ReplaceStep step) {
            if (step == c.crash_at) corvantel::platform::crash_this_process();
        };
        const auto result = corvantel::write_file_replacing(dir / "save.sav", kNew.data(), kNew.size(), ops);
        if (result.status != corvantel::ReplacingWriteStatus::ok) throw 1;
    });
    if (c.step_reached) {
        ASSERT_TRUE(outcome.killed);
        EXPECT_EQ(outcome.signal, SIGKILL);
    } else {
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exit_code, 0);
    }
    expect_recoverable(dir);
    if (!c.step_reached || c.crash_at == ReplaceStep::directory_synced || c.crash_at == ReplaceStep::backup_dropped) {
        EXPECT_EQ(read_text(dir / "save.sav"), kNew);
    }
    if (c.crash_at == ReplaceStep::backup_restored) {
        EXPECT_EQ(read_text(dir / "save.sav"), kOld);
        EXPECT_EQ(read_text(dir / "save.sav.tmp"), kNew);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FileReplaceCrashTest,
    ::testing::Values(
        CrashCase{"PlainAfterTempWritten", Renames::plain, ReplaceStep::temp_written, true},
        CrashCase{"PlainAfterReplaced", Renames::plain, ReplaceStep::replaced, true},
        CrashCase{"PlainAfterDirectorySynced", Renames::plain, ReplaceStep::directory_synced, true},
        CrashCase{"PlainNeverFallsBack", Renames::plain, ReplaceStep::first_rename_failed, false},
        CrashCase{"FallbackAfterTempWritten", Renames::refuse_existing, ReplaceStep::temp_written, true},
        CrashCase{"FallbackAfterFirstRenameFailed", Renames::refuse_existing, ReplaceStep::first_rename_failed, true},
        CrashCase{"FallbackAfterBackupNamed", Renames::refuse_existing, ReplaceStep::backup_named, true},
        CrashCase{"FallbackAfterTargetMovedAside", Renames::refuse_existing, ReplaceStep::target_moved_aside, true},
        CrashCase{"FallbackAfterReplaced", Renames::refuse_existing, ReplaceStep::replaced, true},
        CrashCase{"FallbackAfterBackupDropped", Renames::refuse_existing, ReplaceStep::backup_dropped, true},
        CrashCase{"FallbackAfterDirectorySynced", Renames::refuse_existing, ReplaceStep::directory_synced, true},
        CrashCase{"RetryAfterTargetMovedAside", Renames::refuse_new_data, ReplaceStep::target_moved_aside, true},
        CrashCase{"RetryAfterRetryFailed", Renames::refuse_new_data, ReplaceStep::retry_failed, true},
        CrashCase{"RetryAfterBackupRestored", Renames::refuse_new_data, ReplaceStep::backup_restored, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(FileReplaceCrashWriteTest, KilledMidWriteLeavesOldTargetUntouched) {
    for (const std::size_t written : {std::size_t{0}, std::size_t{1}, kNew.size() / 2, kNew.size() - 1}) {
        ScratchDir dir;
        quenlo_test::write_text(dir / "save.sav", kOld);
        const auto outcome = corvantel::platform::run_in_child([&] {
            FileReplaceOps ops;
            ops.write = [&](const std::string& path, const void* data, std::size_t, int, std::string*) {
                corvantel::platform::write_file_synced(path, data, written);
                corvantel::platform::crash_this_process();
                return corvantel::platform::WriteStatus::ok;
            };
            corvantel::write_file_replacing(dir / "save.sav", kNew.data(), kNew.size(), ops);
        });
        ASSERT_TRUE(outcome.killed) << written;
        EXPECT_EQ(read_text(dir / "save.sav"), kOld) << written;
        EXPECT_EQ(read_text(dir / "save.sav.tmp")->size(), written);
        EXPECT_FALSE(exists(dir / "save.sav.bak"));
    }
}

// The real system refusing the rename (target is a directory): the
// directory is never moved aside, so no step of a fallback is reached and
// nothing is written beside it.
TEST(FileReplaceCrashWriteTest, DirectoryTargetNeverReachesAMoveAside) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "save.sav");
    const auto outcome = corvantel::platform::run_in_child([&] {
        FileReplaceOps ops;
        ops.on_step = [](ReplaceStep) { corvantel::platform::crash_this_process(); };
        const auto result = corvantel::write_file_replacing(dir / "save.sav", kNew.data(), kNew.size(), ops);
        if (result.status != corvantel::ReplacingWriteStatus::replace_failed) throw 1;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "save.sav"));
    EXPECT_FALSE(exists(dir / "save.sav.bak"));
    EXPECT_FALSE(exists(dir / "save.sav.tmp"));
}

}  // namespace
