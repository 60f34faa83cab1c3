#include "diagnostics/file_replace/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

using corvantel::FileReplaceOps;
using corvantel::replace_file_with_backup;
using quenlo_test::exists;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

class FileReplaceTest : public ::testing::Test {
protected:
    std::string target() const { return dir_ / "save.sav"; }
    std::string temp() const { return dir_ / "save.sav.tmp"; }
    std::string backup() const { return dir_ / "save.sav.bak"; }

    ScratchDir dir_;
};

TEST_F(FileReplaceTest, AbsentTargetIsCreatedByThePlainRenameWithoutBackup) {
    write_text(temp(), "new");
    std::string error = "stale text";
    EXPECT_TRUE(replace_file_with_backup(temp(), target(), &error));
    EXPECT_EQ(read_text(target()), "new");
    EXPECT_FALSE(exists(temp()));
    EXPECT_FALSE(exists(backup()));
}

TEST_F(FileReplaceTest, PlainRenameReplacesTargetAndLeavesAStaleBackupAlone) {
    write_text(target(), "old");
    write_text(temp(), "new");
    write_text(backup(), "stale");
    EXPECT_TRUE(replace_file_with_backup(temp(), target(), nullptr));
    EXPECT_EQ(read_text(target()), "new");
    EXPECT_FALSE(exists(temp()));
    EXPECT_EQ(read_text(backup()), "stale");
}

TEST_F(FileReplaceTest, FallbackMovesBlockingTargetAsideAndLeavesNoBackup) {
    // A file cannot be renamed over a directory; an empty one moves aside.
    std::filesystem::create_directory(target());
    write_text(temp(), "new");
    write_text(backup(), "stale");
    std::string error;
    EXPECT_TRUE(replace_file_with_backup(temp(), target(), &error)) << error;
    EXPECT_EQ(read_text(target()), "new");
    EXPECT_FALSE(exists(temp()));
    EXPECT_FALSE(exists(backup()));
}

TEST_F(FileReplaceTest, TargetThatCannotMoveAsideKeepsEverythingAndNamesFirstFailure) {
    // The first rename fails with EISDIR; the move aside fails because the
    // backup name holds a non-empty directory, which removal cannot take.
    std::filesystem::create_directories(target() + "/inside");
    std::filesystem::create_directories(backup() + "/inside");
    write_text(temp(), "new");
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp(), target(), &error));
    EXPECT_EQ(error, "cannot replace " + target() + " (Is a directory); new data kept in " + temp());
    EXPECT_EQ(read_text(temp()), "new");
    EXPECT_TRUE(exists(target() + "/inside"));
    EXPECT_TRUE(exists(backup() + "/inside"));
}

TEST_F(FileReplaceTest, FailedRetryPutsTheOldFileBack) {
    // No temporary file: both renames fail, the old file returns to its place.
    write_text(target(), "old");
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp(), target(), &error));
    EXPECT_EQ(error, "cannot replace " + target() + " (No such file or directory); new data kept in " + temp());
    EXPECT_EQ(read_text(target()), "old");
    EXPECT_FALSE(exists(backup()));
}

TEST_F(FileReplaceTest, FailedRetryWithoutTargetStillRemovesBackupAndNamesIt) {
    write_text(backup(), "stale");
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp(), target(), &error));
    EXPECT_EQ(error, "cannot replace " + target() + " (No such file or directory); new data kept in " + temp() +
                         ", previous copy in " + backup());
    EXPECT_FALSE(exists(backup()));
    EXPECT_FALSE(exists(target()));
}

TEST_F(FileReplaceTest, FailureWithoutErrorStringIsSilent) {
    write_text(target(), "old");
    EXPECT_FALSE(replace_file_with_backup(temp(), target()));
    EXPECT_EQ(read_text(target()), "old");
}

// Real files, with chosen rename calls failing: the platform never refuses a
// plain rename over a file, but other systems do, and then the fallback runs.
struct ScriptedFs {
    std::vector<std::string> failing;  // "from>to" renames that are refused every time
    std::vector<std::string> calls;

    FileReplaceOps ops(const std::string& dir) {
        FileReplaceOps o;
        o.rename = [this, dir](const std::string& from, const std::string& to, std::string* text) {
            const std::string call = name(dir, from) + ">" + name(dir, to);
            calls.push_back("rename " + call);
            for (const std::string& f : failing) {
                if (f == call) {
                    if (text) *text = "refused " + call;
                    return false;
                }
            }
            return corvantel::platform::rename_file(from, to, text);
        };
        o.remove = [this, dir](const std::string& path) {
            calls.push_back("remove " + name(dir, path));
            return corvantel::platform::remove_file(path);
        };
        o.exists = [this, dir](const std::string& path) {
            calls.push_back("exists " + name(dir, path));
            return corvantel::platform::file_exists(path);
        };
        return o;
    }

    static std::string name(const std::string& dir, const std::string& path) { return path.substr(dir.size() + 1); }
};

struct ScriptCase {
    const char* name;
    bool target_exists;
    std::vector<std::string> failing;
    bool result;
    const char* message_reason;  // in the parentheses; null = success
    bool names_backup;           // message ends with ", previous copy in"
    const char* target_after;    // null = absent
    const char* backup_after;
    const char* temp_after;
    std::vector<std::string> calls;
};

class FileReplaceScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(FileReplaceScriptTest, FollowsTheFallbackSteps) {
    const ScriptCase& c = GetParam();
    ScratchDir dir;
    const std::string target = dir / "t";
    if (c.target_exists) write_text(target, "old");
    write_text(dir / "t.tmp", "new");
    ScriptedFs fs;
    fs.failing = c.failing;
    std::string error = "previous contents";
    const bool ok = replace_file_with_backup(dir / "t.tmp", target, &error, fs.ops(dir.str()));
    EXPECT_EQ(ok, c.result);
    if (c.message_reason) {
        std::string expected =
            "cannot replace " + target + " (" + c.message_reason + "); new data kept in " + (dir / "t.tmp");
        if (c.names_backup) expected += ", previous copy in " + (dir / "t.bak");
        EXPECT_EQ(error, expected);
    } else {
        EXPECT_EQ(error, "previous contents");
    }
    auto expect_file = [&](const std::string& path, const char* content) {
        if (content) {
            EXPECT_EQ(read_text(path), content) << path;
        } else {
            EXPECT_FALSE(exists(path)) << path;
        }
    };
    expect_file(target, c.target_after);
    expect_file(dir / "t.bak", c.backup_after);
    expect_file(dir / "t.tmp", c.temp_after);
    EXPECT_EQ(fs.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FileReplaceScriptTest,
    ::testing::Values(
        ScriptCase{"PlainRenameWorks", true, {}, true, nullptr, false, "new", nullptr, nullptr, {"rename t.tmp>t"}},
        ScriptCase{
            "RetryFailsRestoresOldFile",
            true,
            {"t.tmp>t"},
            false,
            "refused t.tmp>t",
            false,
            "old",
            nullptr,
            "new",
            {"rename t.tmp>t", "remove t.bak", "exists t", "rename t>t.bak", "rename t.tmp>t", "rename t.bak>t"}},
        ScriptCase{"MoveAsideFailsReportsFirstError",
                   true,
                   {"t.tmp>t", "t>t.bak"},
                   false,
                   "refused t.tmp>t",
                   false,
                   "old",
                   nullptr,
                   "new",
                   {"rename t.tmp>t", "remove t.bak", "exists t", "rename t>t.bak"}},
        ScriptCase{
            "RestoreFailsLeavesOldInBackup",
            true,
            {"t.tmp>t", "t.bak>t"},
            false,
            "refused t.tmp>t",
            true,
            nullptr,
            "old",
            "new",
            {"rename t.tmp>t", "remove t.bak", "exists t", "rename t>t.bak", "rename t.tmp>t", "rename t.bak>t"}},
        ScriptCase{"AbsentTargetSkipsMoveAside",
                   false,
                   {"t.tmp>t"},
                   false,
                   "refused t.tmp>t",
                   true,
                   nullptr,
                   nullptr,
                   "new",
                   {"rename t.tmp>t", "remove t.bak", "exists t", "rename t.tmp>t", "rename t.bak>t"}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// The retry succeeding after the move aside: only the first try is refused.
TEST(FileReplaceFallbackTest, SuccessfulFallbackDropsTheBackup) {
    ScratchDir dir;
    write_text(dir / "t", "old");
    write_text(dir / "t.tmp", "new");
    write_text(dir / "t.bak", "stale");
    int tries = 0;
    std::vector<std::string> steps;
    FileReplaceOps ops;
    ops.rename = [&](const std::string& from, const std::string& to, std::string* text) {
        if (from == dir / "t.tmp" && tries++ == 0) {
            if (text) *text = "busy";
            return false;
        }
        return corvantel::platform::rename_file(from, to, text);
    };
    ops.on_step = [&](corvantel::ReplaceStep step) { steps.push_back(std::to_string(int(step))); };
    std::string error;
    EXPECT_TRUE(replace_file_with_backup(dir / "t.tmp", dir / "t", &error, ops));
    EXPECT_EQ(read_text(dir / "t"), "new");
    EXPECT_FALSE(exists(dir / "t.bak"));
    EXPECT_FALSE(exists(dir / "t.tmp"));
    using S = corvantel::ReplaceStep;
    const std::vector<std::string> expected = {
        std::to_string(int(S::first_rename_failed)), std::to_string(int(S::backup_removed)),
        std::to_string(int(S::target_moved_aside)), std::to_string(int(S::replaced)),
        std::to_string(int(S::backup_dropped))};
    EXPECT_EQ(steps, expected);
}

TEST(FileReplaceWriteTest, WritesTheTemporaryFileThenReplacesTheTarget) {
    ScratchDir dir;
    write_text(dir / "s.state", "old");
    const std::string data("new\0data", 8);
    const auto result = corvantel::write_file_replacing(dir / "s.state", data.data(), data.size());
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::ok);
    EXPECT_EQ(result.temp_path, dir / "s.state.tmp");
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(read_text(dir / "s.state"), data);
    EXPECT_FALSE(exists(dir / "s.state.tmp"));
    EXPECT_FALSE(exists(dir / "s.state.bak"));
}

TEST(FileReplaceWriteTest, MissingDirectoryFailsToOpenAndCreatesNothing) {
    ScratchDir dir;
    const auto result = corvantel::write_file_replacing(dir / "none/s.state", "x", 1);
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::open_failed);
    EXPECT_EQ(result.temp_path, dir / "none/s.state.tmp");
    EXPECT_EQ(result.message, "No such file or directory");
    EXPECT_FALSE(exists(dir / "none"));
}

TEST(FileReplaceWriteTest, TornTemporaryFileIsRemovedAndTargetKept) {
    ScratchDir dir;
    write_text(dir / "s", "old");
    FileReplaceOps ops;
    ops.write = [](const std::string& path, const void* data, std::size_t, std::string* text) {
        write_text(path, std::string(static_cast<const char*>(data), 2));
        if (text) *text = "No space left on device";
        return corvantel::platform::WriteStatus::write_failed;
    };
    const auto result = corvantel::write_file_replacing(dir / "s", "new data", 8, ops);
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::write_failed);
    EXPECT_EQ(result.message, "No space left on device");
    EXPECT_EQ(read_text(dir / "s"), "old");
    EXPECT_FALSE(exists(dir / "s.tmp"));
}

TEST(FileReplaceWriteTest, FailedReplacementKeepsNewDataInTemporaryFile) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "s/inside");
    std::filesystem::create_directories(dir / "s.bak/inside");
    const auto result = corvantel::write_file_replacing(dir / "s", "new", 3);
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::replace_failed);
    EXPECT_EQ(result.message,
              "cannot replace " + (dir / "s") + " (Is a directory); new data kept in " + (dir / "s.tmp"));
    EXPECT_EQ(read_text(dir / "s.tmp"), "new");
}

}  // namespace
