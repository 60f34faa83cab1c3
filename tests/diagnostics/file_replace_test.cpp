/*
 * Checks how finished new data takes the place of a save file, through replace_file_with_backup,
 * which starts from a temporary file, and through write_file_replacing, which writes that file
 * first. The files are real ones in a scratch directory, while FileReplaceOps callbacks refuse or
 * record chosen calls and pass the rest to the platform. The order under test is a plain rename
 * first, then the fallback: the old file moves aside to a backup name, the rename is retried, and
 * the old file is renamed back if the retry fails too. The tests compare what is left on disk with
 * the reported result.
 */
#include "diagnostics/file_replace/file_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// GoogleTest builds a new fixture object for each test, so no file carries over from one test to
// the next. The backup path is never passed to the code under test, which derives it from the
// target: save.sav gives save.sav.bak.
class FileReplaceTest : public ::testing::Test {
protected:
    std::string target() const { return dir_ / "save.sav"; }
    std::string temp() const { return dir_ / "save.sav.tmp"; }
    std::string backup() const { return dir_ / "save.sav.bak"; }

    ScratchDir dir_;
};

// With nothing at the target there is nothing to move aside, so the first rename finishes the job
// and uses up the temporary file.
TEST_F(FileReplaceTest, AbsentTargetIsCreatedByThePlainRenameWithoutBackup) {
    write_text(temp(), "new");
    std::string error = "stale text";
    EXPECT_TRUE(replace_file_with_backup(temp(), target(), &error));
    EXPECT_EQ(read_text(target()), "new");
    EXPECT_FALSE(exists(temp()));
    EXPECT_FALSE(exists(backup()));
}

// A backup name matters only to the fallback. The first rename succeeds here, so the existing copy
// must keep its text, and a null error pointer must be accepted.
TEST_F(FileReplaceTest, PlainRenameReplacesTargetAndLeavesAStaleBackupAlone) {
    write_text(target(), "old");
    write_text(temp(), "new");
    write_text(backup(), "stale");
    EXPECT_TRUE(replace_file_with_backup(temp(), target(), nullptr));
    EXPECT_EQ(read_text(target()), "new");
    EXPECT_FALSE(exists(temp()));
    EXPECT_EQ(read_text(backup()), "stale");
}

TEST_F(FileReplaceTest, DirectoryTargetIsRefusedAndNeitherItNorAnOldBackupMoves) {
    // A file cannot be renamed over a directory, and an empty directory is
    // still the user's: it is neither moved aside nor removed.
    std::filesystem::create_directory(target());
    write_text(temp(), "new");
    write_text(backup(), "stale");
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp(), target(), &error));
    // The reason in parentheses is the system's text for EISDIR, and the rest tells the user where
    // the complete new data still is.
    EXPECT_EQ(error, "cannot replace " + target() + " (Is a directory); new data kept in " + temp());
    EXPECT_TRUE(std::filesystem::is_directory(target()));
    EXPECT_EQ(read_text(temp()), "new");
    EXPECT_EQ(read_text(backup()), "stale");
}

TEST_F(FileReplaceTest, TargetThatCannotMoveAsideKeepsEverythingAndNamesFirstFailure) {
    // The first rename fails with EISDIR and the directory stays where it is.
    std::filesystem::create_directories(target() + "/inside");
    // The backup name is taken by a non-empty directory too, which shows that nothing at that name
    // is cleared away to make room.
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
    // The old text at the target and no file at the backup name together show a complete undo, not
    // a second copy left behind.
    EXPECT_EQ(read_text(target()), "old");
    EXPECT_FALSE(exists(backup()));
}

TEST_F(FileReplaceTest, FailedRetryWithoutTargetLeavesAnOlderBackupAlone) {
    // The ".bak" was not made by this call (it may be the user's own copy),
    // so it is neither removed nor renamed onto the target.
    write_text(backup(), "user's copy");
    std::string error;
    EXPECT_FALSE(replace_file_with_backup(temp(), target(), &error));
    EXPECT_EQ(error, "cannot replace " + target() + " (No such file or directory); new data kept in " + temp());
    EXPECT_EQ(read_text(backup()), "user's copy");
    // The target is absent and the copy has the usual backup name, yet it must not be taken for
    // this call's own backup and restored.
    EXPECT_FALSE(exists(target()));
}

TEST_F(FileReplaceTest, FailureWithoutErrorStringIsSilent) {
    write_text(target(), "old");
    // No error string is given, but the outcome on disk must be the same as with one.
    EXPECT_FALSE(replace_file_with_backup(temp(), target()));
    EXPECT_EQ(read_text(target()), "old");
}

// Real files, with chosen rename calls failing: the platform never refuses a
// plain rename over a file, but other systems do, and then the fallback runs.
struct ScriptedFs {
    // Entries use the short names made by name(), such as "t.tmp>t". That one entry refuses both
    // the first try and the retry, because entries are not used up.
    std::vector<std::string> failing;  // "from>to" renames that are refused every time
    // Filled before a call is refused or passed on, so refused calls are listed as well, in the
    // order they were made.
    std::vector<std::string> calls;

    // The returned callbacks hold a pointer to this object, so it must outlive them and must not
    // be moved meanwhile. The directory is captured by value, so the caller's string may be a
    // temporary.
    FileReplaceOps ops(const std::string& dir) {
        FileReplaceOps o;
        o.rename = [this, dir](const std::string& from, const std::string& to, std::string* text) {
            const std::string call = name(dir, from) + ">" + name(dir, to);
            calls.push_back("rename " + call);
            for (const std::string& f : failing) {
                if (f == call) {
                    // The caller may pass no text pointer. The refusal text contains the call
                    // itself, so a message can be traced to the rename that caused it.
                    if (text) *text = "refused " + call;
                    return false;
                }
            }
            return corvantel::platform::rename_file(from, to, text);
        };
        // Logged as "move" and not "rename", so the expected lists can tell the move aside from
        // the undo. It shares the failing list and passes other calls to the no-replace rename, as
        // a backup must not overwrite a file already there.
        o.move_aside = [this, dir](const std::string& from, const std::string& to, std::string* text) {
            const std::string call = name(dir, from) + ">" + name(dir, to);
            calls.push_back("move " + call);
            for (const std::string& f : failing) {
                if (f == call) {
                    if (text) *text = "refused " + call;
                    return false;
                }
            }
            return corvantel::platform::rename_file_no_replace(from, to, text);
        };
        // None of the scripted cases expects a removal, so any removal made through this callback
        // shows up as an extra entry and fails the comparison.
        o.remove = [this, dir](const std::string& path) {
            calls.push_back("remove " + name(dir, path));
            return corvantel::platform::remove_file(path);
        };
        // Queries are logged too, which makes the point at which the fallback looks at the disk
        // part of what is tested.
        o.exists = [this, dir](const std::string& path) {
            calls.push_back("exists " + name(dir, path));
            return corvantel::platform::file_exists(path);
        };
        return o;
    }

    // Drops the directory and one separator: with dir "/a/b", the path "/a/b/t.tmp" becomes
    // "t.tmp". The path must lie under dir, since no prefix is checked.
    static std::string name(const std::string& dir, const std::string& path) { return path.substr(dir.size() + 1); }
};

// One scripted run: the starting state, the renames to refuse, and the complete outcome in return
// value, message, files and calls. The three "after" fields hold expected file text, with null for
// an absent file.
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

// The temporary file is always present at the start, while the old target depends on the case. The
// backup never exists beforehand, so a t.bak found at the end was made by the call.
TEST_P(FileReplaceScriptTest, FollowsTheFallbackSteps) {
    const ScriptCase& c = GetParam();
    ScratchDir dir;
    const std::string target = dir / "t";
    if (c.target_exists) write_text(target, "old");
    write_text(dir / "t.tmp", "new");
    ScriptedFs fs;
    fs.failing = c.failing;
    // Filled beforehand so that a success can be seen to leave the caller's string untouched.
    std::string error = "previous contents";
    const bool ok = replace_file_with_backup(dir / "t.tmp", target, &error, fs.ops(dir.str()));
    EXPECT_EQ(ok, c.result);
    if (c.message_reason) {
        std::string expected =
            "cannot replace " + target + " (" + c.message_reason + "); new data kept in " + (dir / "t.tmp");
        // The backup is named only when the old file is stranded there, which is when the user
        // needs to know about it.
        if (c.names_backup) expected += ", previous copy in " + (dir / "t.bak");
        EXPECT_EQ(error, expected);
    } else {
        EXPECT_EQ(error, "previous contents");
    }
    // Passing the path to the failure output matters, as one lambda checks three different files.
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
    // Compares the whole list, so an extra, missing or reordered call fails even when the files
    // end up right.
    EXPECT_EQ(fs.calls, c.calls);
}

// In RestoreFailsLeavesOldInBackup, "t.tmp>t" refuses the first try and the retry, and "t.bak>t"
// refuses the undo between them and the end. The target is then absent, "old" sits in t.bak, "new"
// in t.tmp, and the message names the backup. The reported reason is still the first refusal, not
// that of the undo. With an absent target the retry is made all the same, without a move before
// it.
INSTANTIATE_TEST_SUITE_P(
    Steps, FileReplaceScriptTest,
    ::testing::Values(
        ScriptCase{"PlainRenameWorks", true, {}, true, nullptr, false, "new", nullptr, nullptr, {"rename t.tmp>t"}},
        ScriptCase{"RetryFailsRestoresOldFile",
                   true,
                   {"t.tmp>t"},
                   false,
                   "refused t.tmp>t",
                   false,
                   "old",
                   nullptr,
                   "new",
                   {"rename t.tmp>t", "exists t.bak", "exists t", "move t>t.bak", "rename t.tmp>t", "rename t.bak>t"}},
        ScriptCase{"MoveAsideFailsReportsFirstError",
                   true,
                   {"t.tmp>t", "t>t.bak"},
                   false,
                   "refused t.tmp>t",
                   false,
                   "old",
                   nullptr,
                   "new",
                   {"rename t.tmp>t", "exists t.bak", "exists t", "move t>t.bak"}},
        ScriptCase{"RestoreFailsLeavesOldInBackup",
                   true,
                   {"t.tmp>t", "t.bak>t"},
                   false,
                   "refused t.tmp>t",
                   true,
                   nullptr,
                   "old",
                   "new",
                   {"rename t.tmp>t", "exists t.bak", "exists t", "move t>t.bak", "rename t.tmp>t", "rename t.bak>t"}},
        // Nothing was moved aside, so nothing is put back or named.
        ScriptCase{"AbsentTargetSkipsMoveAside",
                   false,
                   {"t.tmp>t"},
                   false,
                   "refused t.tmp>t",
                   false,
                   nullptr,
                   nullptr,
                   "new",
                   {"rename t.tmp>t", "exists t.bak", "exists t", "rename t.tmp>t"}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// Lists only the top level, by bare file name. It is used to prove that no unexpected file was
// left.
std::vector<std::string> names_in(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.str()))
        names.push_back(entry.path().filename().string());
    // The order of directory_iterator is unspecified, so the names are sorted to allow comparison
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The retry succeeding after the move aside: only the first try is refused.
// The ".bak" that was there is someone else's; the old file goes to a free
// name of its own, which is dropped again.
TEST(FileReplaceFallbackTest, SuccessfulFallbackDropsOnlyItsOwnBackup) {
    ScratchDir dir;
    write_text(dir / "t", "old");
    write_text(dir / "t.tmp", "new");
    write_text(dir / "t.bak", "stale");
    int tries = 0;
    std::vector<std::string> steps;
    FileReplaceOps ops;
    ops.rename = [&](const std::string& from, const std::string& to, std::string* text) {
        // The counter advances only for renames of t.tmp, because && skips the second half
        // otherwise. The first try sees 0 and is refused; the retry sees 1 and goes to the
        // platform.
        if (from == dir / "t.tmp" && tries++ == 0) {
            if (text) *text = "busy";
            return false;
        }
        return corvantel::platform::rename_file(from, to, text);
    };
    ops.on_step = [&](corvantel::ReplaceStep step) { steps.push_back(std::to_string(int(step))); };
    std::string error;
    std::string moved_to;
    // The free backup name is chosen by the code under test, so it has to be caught here to be
    // examined later.
    ops.move_aside = [&](const std::string& from, const std::string& to, std::string* text) {
        moved_to = to;
        return corvantel::platform::rename_file_no_replace(from, to, text);
    };
    EXPECT_TRUE(replace_file_with_backup(dir / "t.tmp", dir / "t", &error, ops));
    EXPECT_EQ(read_text(dir / "t"), "new");
    EXPECT_EQ(read_text(dir / "t.bak"), "stale");
    EXPECT_NE(moved_to, dir / "t.bak");
    EXPECT_EQ(moved_to.substr(moved_to.size() - 4), ".bak");
    // The backup made by this call is gone and the stale one remains, so just two names are left.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t", "t.bak"}));
    using S = corvantel::ReplaceStep;
    // The steps end at backup_dropped: a direct call of replace_file_with_backup reports neither
    // temp_written nor directory_synced, which the crash tests reach through write_file_replacing.
    const std::vector<std::string> expected = {
        std::to_string(int(S::first_rename_failed)), std::to_string(int(S::backup_named)),
        std::to_string(int(S::target_moved_aside)), std::to_string(int(S::replaced)),
        std::to_string(int(S::backup_dropped))};
    EXPECT_EQ(steps, expected);
}

TEST(FileReplaceWriteTest, WritesTheTemporaryFileThenReplacesTheTarget) {
    ScratchDir dir;
    write_text(dir / "s.state", "old");
    // The explicit length of 8 (3 + 1 + 4) keeps the zero byte and what follows it. Code that
    // treated the data as a C string would write only "new".
    const std::string data("new\0data", 8);
    const auto result = corvantel::write_file_replacing(dir / "s.state", data.data(), data.size());
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::ok);
    // The path is still reported after success, although the file has been renamed away by then.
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
    // This status carries the bare system text, without the "cannot replace" wording used when the
    // replacement itself fails.
    EXPECT_EQ(result.message, "No such file or directory");
    EXPECT_FALSE(exists(dir / "none"));
}

TEST(FileReplaceWriteTest, TornTemporaryFileIsRemovedAndTargetKept) {
    ScratchDir dir;
    write_text(dir / "s", "old");
    FileReplaceOps ops;
    ops.write = [](const std::string& path, const void* data, std::size_t, int, std::string* text) {
        // Leaves the first two bytes, "ne", on disk before reporting failure, as a full disk
        // would.
        write_text(path, std::string(static_cast<const char*>(data), 2));
        if (text) *text = "No space left on device";
        return corvantel::platform::WriteStatus::write_failed;
    };
    const auto result = corvantel::write_file_replacing(dir / "s", "new data", 8, ops);
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::write_failed);
    EXPECT_EQ(result.message, "No space left on device");
    EXPECT_EQ(read_text(dir / "s"), "old");
    // An incomplete temporary file is of no use to the user and is removed, unlike the complete
    // one kept when only the rename fails.
    EXPECT_FALSE(exists(dir / "s.tmp"));
}

TEST(FileReplaceWriteTest, FailedReplacementKeepsNewDataInTemporaryFile) {
    ScratchDir dir;
    write_text(dir / "s", "old");
    FileReplaceOps ops;
    // The new file can never be renamed; the old one moves aside and back.
    ops.rename = [&](const std::string& from, const std::string& to, std::string* text) {
        // Refusing by source name stops both the first try and the retry, while the rename from
        // the backup still works and puts the old file back.
        if (from != dir / "s.tmp") return corvantel::platform::rename_file(from, to, text);
        if (text) *text = "refused";
        return false;
    };
    const auto result = corvantel::write_file_replacing(dir / "s", "new", 3, ops);
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::replace_failed);
    EXPECT_EQ(result.message, "cannot replace " + (dir / "s") + " (refused); new data kept in " + (dir / "s.tmp"));
    EXPECT_EQ(read_text(dir / "s.tmp"), "new");
    EXPECT_EQ(read_text(dir / "s"), "old");
    EXPECT_FALSE(exists(dir / "s.bak"));
}

TEST(FileReplaceWriteTest, DirectoryTargetIsRefusedBeforeAnythingIsWritten) {
    for (const bool through_link : {false, true}) {
        ScratchDir dir;
        std::filesystem::create_directories(dir / "d/inside");
        const std::string target = through_link ? dir / "link" : dir / "d";
        // The link text is relative to the link's own folder, so "d" names the directory beside
        // it.
        if (through_link) std::filesystem::create_symlink("d", target);
        const auto result = corvantel::write_file_replacing(target, "new", 3);
        EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::replace_failed);
        // The message has no "new data kept in" part because no temporary file was written. It
        // names the path the caller gave, even when that is a link.
        EXPECT_EQ(result.message, "cannot replace " + target + " (Is a directory)");
        EXPECT_TRUE(exists(dir / "d/inside"));
        const std::vector<std::string> expected =
            through_link ? std::vector<std::string>{"d", "link"} : std::vector<std::string>{"d"};
        EXPECT_EQ(names_in(dir), expected) << "nothing else may appear";
    }
}

// What may already sit at the temporary name: none of it is written through,
// moved or removed, and the target still gets the new data.
enum class Planted { link_to_file, dangling_link, directory, stale_file };

// The old target and the victim file are both present, so a write that followed a planted link
// would change the victim's bytes or create "nowhere".
TEST(FileReplaceWriteTest, AnythingAtTheTemporaryNameIsLeftAsItWas) {
    for (const Planted planted :
         {Planted::link_to_file, Planted::dangling_link, Planted::directory, Planted::stale_file}) {
        SCOPED_TRACE(int(planted));
        ScratchDir dir;
        write_text(dir / "s", "old");
        write_text(dir / "victim", "victim's bytes");
        const std::string tmp = dir / "s.tmp";
        switch (planted) {
            case Planted::link_to_file: std::filesystem::create_symlink(dir / "victim", tmp); break;
            case Planted::dangling_link: std::filesystem::create_symlink(dir / "nowhere", tmp); break;
            case Planted::directory: std::filesystem::create_directory(tmp); break;
            case Planted::stale_file: write_text(tmp, "stale"); break;
        }
        const auto result = corvantel::write_file_replacing(dir / "s", "new", 3);
        ASSERT_EQ(result.status, corvantel::ReplacingWriteStatus::ok) << result.message;
        EXPECT_EQ(read_text(dir / "s"), "new");
        // With s.tmp taken, the write has to pick another temporary name and report that one.
        EXPECT_NE(result.temp_path, tmp);
        EXPECT_EQ(read_text(dir / "victim"), "victim's bytes");
        EXPECT_FALSE(exists(dir / "nowhere"));
        // is_symlink looks at the link itself, so it also holds for the dangling one.
        EXPECT_EQ(std::filesystem::is_symlink(tmp),
                  planted == Planted::link_to_file || planted == Planted::dangling_link);
        if (planted == Planted::directory) {
            EXPECT_TRUE(std::filesystem::is_directory(tmp));
        }
        if (planted == Planted::stale_file) {
            EXPECT_EQ(read_text(tmp), "stale");
        }
        // The three are s, victim and the planted s.tmp.
        EXPECT_EQ(names_in(dir).size(), 3u) << "no temporary file of this write is left";
    }
}

// A null link_text stands for an absolute link to real/s. In the dangling case the link is valid
// but the file it names does not exist yet.
struct LinkCase {
    const char* name;
    const char* link_text;  // what the link says, relative to the link's folder
    bool target_exists;
};

TEST(FileReplaceWriteTest, LinkedTargetStaysALinkAndTheFileItNamesKeepsItsMode) {
    for (const LinkCase& c : {LinkCase{"relative", "real/s", true}, LinkCase{"absolute", nullptr, true},
                              LinkCase{"chain", "hop", true}, LinkCase{"dangling", "real/s", false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_directory(dir / "links");
        if (c.target_exists) {
            write_text(dir / "real/s", "old");
            // Under the common umask 022 a new file would get 0644, so finding 0640 afterwards
            // shows that the mode was carried over.
            std::filesystem::permissions(dir / "real/s", std::filesystem::perms(0640));
        }
        const std::string link = dir / "links/s";
        // The "../" is needed because the link sits in links/: "real/s" becomes "../real/s". For
        // the chain this value is replaced below, giving links/s to hop to ../real/s.
        std::string link_text = c.link_text ? std::string("../") + c.link_text : dir / "real/s";
        if (std::string(c.name) == "chain") {
            std::filesystem::create_symlink("../real/s", dir / "links/hop");
            link_text = "hop";
        }
        std::filesystem::create_symlink(link_text, link);

        const auto result = corvantel::write_file_replacing(link, "new", 3);
        ASSERT_EQ(result.status, corvantel::ReplacingWriteStatus::ok) << result.message;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        // The link must keep its exact text, not just still lead to the right file.
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), link_text);
        EXPECT_EQ(read_text(dir / "real/s"), "new");
        if (c.target_exists) {
            EXPECT_EQ(std::filesystem::status(dir / "real/s").permissions(), std::filesystem::perms(0640));
        }
        // The temporary file belongs beside the real file, not beside the link, so that the rename
        // stays within one directory. weakly_canonical is used because the file no longer exists
        // and the reported path may contain "..".
        EXPECT_EQ(std::filesystem::weakly_canonical(result.temp_path), dir / "real/s.tmp");
        // Only the folders real and links may be at the top level.
        EXPECT_EQ(names_in(dir).size(), 2u);
        EXPECT_FALSE(exists(dir / "real/s.tmp"));
        EXPECT_FALSE(exists(dir / "links/s.tmp"));
    }
}

// Mode 0400 shows that a read-only target is replaced as well: on POSIX, renaming over a file
// needs write permission on its directory, not on the file.
TEST(FileReplaceWriteTest, ReplacedFileKeepsItsPermissionBits) {
    for (const unsigned mode : {0600u, 0644u, 0755u, 0400u}) {
        ScratchDir dir;
        write_text(dir / "s", "old");
        std::filesystem::permissions(dir / "s", std::filesystem::perms(mode));
        ASSERT_EQ(corvantel::write_file_replacing(dir / "s", "new", 3).status, corvantel::ReplacingWriteStatus::ok);
        EXPECT_EQ(read_text(dir / "s"), "new");
        // On failure the mode is printed in decimal, so 0600 appears as 384 and 0755 as 493.
        EXPECT_EQ(std::filesystem::status(dir / "s").permissions(), std::filesystem::perms(mode)) << mode;
    }
}

// Following a leads to b and back to a, so the target can never be resolved. The call must fail
// with the ELOOP text and leave both links in place.
TEST(FileReplaceWriteTest, LinkLoopIsRefusedWithTheSystemText) {
    ScratchDir dir;
    std::filesystem::create_symlink("b", dir / "a");
    std::filesystem::create_symlink("a", dir / "b");
    const auto result = corvantel::write_file_replacing(dir / "a", "new", 3);
    EXPECT_EQ(result.status, corvantel::ReplacingWriteStatus::replace_failed);
    EXPECT_EQ(result.message, "cannot replace " + (dir / "a") + " (Too many levels of symbolic links)");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "a"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "b"));
}

}  // namespace
