// The launch commit (prepare, step, the worker and its collection), the mod
// list filters, and the folder link held to Python's pathlib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/mods/launcher_mod_commit.h"
#include "launcher/mods/mod_list_filters.h"
#include "launcher/mods/mod_ops_words.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// One table whose callbacks do what the current case asks.
struct Script {
    // A prepare result of 0 lets the step start the worker, 1 means there is nothing to commit,
    // and other values such as 5 or 7 count as a failure.
    std::int32_t prepare_result = 0;
    int prepare_throws = 0;  // 1 standard with text, 2 standard empty, 3 other
    std::int32_t commit_result = 1;
    int commit_throws = 0;
    // While this stays empty, a failing prepare or commit is reported with the generic "The mod
    // operation failed." text.
    const char* last_error = "";
    // The worker thread writes this count and the selection below without a lock, so tests read
    // them only after the worker has been collected.
    int commits = 0;
    std::string committed;
};
// The callbacks ignore their context argument and read this global instead, so a case must finish
// its worker before the next one resets the script.
Script g_script;

// Exercises the fallback for a standard exception that carries no text: the generic message has to
// replace the empty what().
struct EmptyError : std::exception {
    const char* what() const noexcept override { return ""; }
};

// Kind 0 falls through and returns normally. Kind 3 throws a plain int, which a handler for
// std::exception does not match, so it reaches only a catch-all.
void maybe_throw(int kind, const char* text) {
    if (kind == 1) throw std::runtime_error(text);
    if (kind == 2) throw EmptyError();
    if (kind == 3) throw 42;
}

// The throw comes first, so prepare_result plays no part in the cases that throw.
std::int32_t scripted_prepare(void*, const char*) {
    maybe_throw(g_script.prepare_throws, "prepare broke");
    return g_script.prepare_result;
}
// Records the call before it may throw, so a commit that fails is counted too.
std::int32_t scripted_commit(void*, const char* selection) {
    ++g_script.commits;
    g_script.committed = selection;
    maybe_throw(g_script.commit_throws, "commit broke");
    return g_script.commit_result;
}
const char* scripted_error(void*) { return g_script.last_error; }

// Zeroing the table leaves each callback that isn't set as null. It has to happen before
// mod_ops_set_words, because clearing afterwards would wipe the words just stored.
LauncherModOps background_table() {
    LauncherModOps ops;
    std::memset(&ops, 0, sizeof ops);
    ops.commit = scripted_commit;
    ops.last_error = scripted_error;
    mod_ops_set_words(ops, false, true, scripted_prepare, nullptr);
    return ops;
}

// Runs the window's side until the worker's outcome is collected.
bool collect_with_deadline(LauncherLaunchCommit& commit) {
    // The deadline turns a worker that never finishes into a failed assertion instead of a hung
    // test run. Collect is polled, returning false until the outcome is ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (launcher_mod_commit_collect(commit)) return true;
        std::this_thread::yield();
    }
    return false;
}

class ModCommitTest : public ::testing::Test {
protected:
    void SetUp() override { g_script = Script{}; }
    LauncherLaunchCommit commit_;
};

TEST_F(ModCommitTest, PrepareRecordsTheSelection) {
    LauncherModOps ops = background_table();
    int context = 0;
    ASSERT_TRUE(launcher_mod_commit_prepare(commit_, &ops, "game.gba", &context));
    EXPECT_EQ(commit_.selection, "game.gba");
    // The record keeps the caller's own table and context pointers, so both must outlive the
    // commit.
    EXPECT_EQ(commit_.ops, &ops);
    EXPECT_EQ(commit_.context, &context);
    EXPECT_TRUE(commit_.pending);
    EXPECT_FALSE(commit_.failed);
}

// One prepare outcome and what the step must return for it: 1 for nothing to commit, 3 for a
// failure. The result 2, a started worker, is covered by the worker cases.
struct StepCase {
    const char* name;
    std::int32_t prepare_result;
    int prepare_throws;
    const char* last_error;
    int result;
    const char* message;
    bool failed;
};

TEST_F(ModCommitTest, StepResultsAndTheirTexts) {
    const StepCase cases[] = {
        {"nothing to commit", 1, 0, "", 1, "", false},
        {"failure with no text", 5, 0, "", 3, "The mod operation failed.", false},
        {"failure with the table's text", 7, 0, "disk full", 3, "disk full", false},
        {"standard exception", 0, 1, "", 3, "prepare broke", true},
        {"standard exception without text", 0, 2, "", 3, "The mod operation failed.", true},
        {"other exception", 0, 3, "", 3, "The mod preparation callback raised an exception.", true},
    };
    for (const StepCase& c : cases) {
        g_script = Script{};
        g_script.prepare_result = c.prepare_result;
        g_script.prepare_throws = c.prepare_throws;
        g_script.last_error = c.last_error;
        LauncherLaunchCommit commit;
        LauncherModOps ops = background_table();
        EXPECT_EQ(launcher_mod_commit_step(commit, &ops, "g.gba", true), c.result) << c.name;
        EXPECT_STREQ(commit.message, c.message) << c.name;
        // Only a prepare that throws sets failed. A returned code such as 7 gives result 3 and a
        // message but leaves the flag false.
        EXPECT_EQ(commit.failed, c.failed) << c.name;
        // Neither of these outcomes, nothing to commit or a failed prepare, may leave a thread or
        // a start request behind.
        EXPECT_FALSE(commit.job.running) << c.name;
        EXPECT_FALSE(commit.job.start_requested) << c.name;
        EXPECT_FALSE(commit.job.thread.joinable()) << c.name;
    }
}

// The throwing rows keep commit_result at 1, so they also show that an exception overrides a
// result that would mean success.
struct WorkerCase {
    const char* name;
    std::int32_t commit_result;
    int commit_throws;
    const char* last_error;
    bool succeeded;
    const char* error;
};

TEST_F(ModCommitTest, TheWorkerCommitsAndPublishesItsOutcome) {
    const WorkerCase cases[] = {
        {"success", 1, 0, "", true, ""},
        {"refused, no text", 0, 0, "", false, "The mod operation failed."},
        {"refused with text", 0, 0, "conflict", false, "conflict"},
        {"standard exception", 1, 1, "", false, "commit broke"},
        {"standard exception without text", 1, 2, "", false, "The mod operation failed."},
        {"other exception", 1, 3, "", false, "The mod operation raised an exception."},
    };
    for (const WorkerCase& c : cases) {
        g_script = Script{};
        g_script.commit_result = c.commit_result;
        g_script.commit_throws = c.commit_throws;
        g_script.last_error = c.last_error;
        LauncherLaunchCommit commit;
        LauncherModOps ops = background_table();
        ASSERT_EQ(launcher_mod_commit_step(commit, &ops, "rom.gba", true), 2) << c.name;
        // This holds even if the worker has already finished, because running is cleared by the
        // collection and not by the worker.
        EXPECT_TRUE(commit.job.running);
        EXPECT_TRUE(commit.job.start_requested);
        EXPECT_TRUE(commit.launch_after_commit);
        ASSERT_TRUE(collect_with_deadline(commit)) << c.name;
        EXPECT_FALSE(commit.job.running);
        EXPECT_TRUE(commit.job.done.load());
        // Collection has to leave the thread joined, since destroying a std::thread that is still
        // joinable terminates the program.
        EXPECT_FALSE(commit.job.thread.joinable());
        EXPECT_EQ(commit.job.succeeded, c.succeeded) << c.name;
        EXPECT_STREQ(commit.job.error, c.error) << c.name;
        EXPECT_EQ(g_script.committed, "rom.gba");
    }
}

TEST_F(ModCommitTest, AStepWhileAJobRunsLeavesTheJobAlone) {
    LauncherModOps ops = background_table();
    ASSERT_EQ(launcher_mod_commit_step(commit_, &ops, "first.gba", true), 2);
    // A busy job gives the same result 3 as a failure, but with an empty message, which is how the
    // two differ here.
    EXPECT_EQ(launcher_mod_commit_step(commit_, &ops, "second.gba", false), 3);
    EXPECT_STREQ(commit_.message, "");
    EXPECT_EQ(commit_.job.selection, "first.gba");
    EXPECT_TRUE(commit_.job.start_requested);
    ASSERT_TRUE(collect_with_deadline(commit_));
    // A count of one shows that the refused second step was not queued to run later.
    EXPECT_EQ(g_script.commits, 1);
    EXPECT_EQ(g_script.committed, "first.gba");
}

TEST_F(ModCommitTest, ThisGamesTableNeverStartsTheJob) {
    const LauncherModOps* ops = gba_mod_launcher_ops();
    ASSERT_NE(ops, nullptr);
    EXPECT_FALSE(mod_ops_commit_in_background(ops));
    EXPECT_EQ(mod_ops_prepare(ops), nullptr);
    EXPECT_EQ(mod_ops_prepare_context(ops), nullptr);
    EXPECT_FALSE(mod_ops_restrict_features(ops));
    // A step without the prepare word refuses instead of calling through null.
    EXPECT_EQ(launcher_mod_commit_step(commit_, ops, "x", true), 3);
    EXPECT_FALSE(commit_.job.running);
}

// Feature table: package id, enabled, restricted.
struct FakeFeature {
    const char* package;
    int enabled;
    int restricted;
};
// Both feature callbacks read this list at call time, so changing it affects tables that were
// built earlier.
std::vector<FakeFeature> g_features;
std::int32_t fake_count(void*) { return static_cast<std::int32_t>(g_features.size()); }
// Returns 1 when the record was filled and 0 for an index outside the list. A package id longer
// than the field is cut and still terminated.
std::int32_t fake_get(void*, std::int32_t i, QuenloLauncherCModFeature* out) {
    if (i < 0 || i >= static_cast<std::int32_t>(g_features.size())) return 0;
    std::snprintf(out->package_id, sizeof out->package_id, "%s", g_features[i].package);
    out->enabled = g_features[i].enabled;
    out->restricted = g_features[i].restricted;
    return 1;
}

LauncherModOps feature_table(bool restrict_features) {
    LauncherModOps ops;
    std::memset(&ops, 0, sizeof ops);
    ops.feature_count = fake_count;
    ops.get_feature = fake_get;
    mod_ops_set_words(ops, restrict_features, false, nullptr, nullptr);
    return ops;
}

TEST(ModListFilterTest, FeaturesByRestrictionAndState) {
    struct Case {
        bool restrict_features;
        int enabled, restricted;
        bool shown, hidden;
    };
    // Unrestricted features are shown in both modes. A restricted one is always hidden under a
    // restricting table; otherwise it is shown only while enabled. Shown and hidden are not
    // opposites: the row {false, 0, 1} is neither.
    const Case cases[] = {
        {false, 0, 0, true, false}, {false, 1, 0, true, false}, {false, 0, 1, false, false}, {false, 1, 1, true, false},
        {true, 0, 0, true, false},  {true, 1, 0, true, false},  {true, 0, 1, false, true},   {true, 1, 1, false, true},
    };
    for (const Case& c : cases) {
        const LauncherModOps ops = feature_table(c.restrict_features);
        QuenloLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        f.enabled = c.enabled;
        f.restricted = c.restricted;
        EXPECT_EQ(launcher_mod_feature_shown(&ops, &f), c.shown) << c.restrict_features << c.enabled << c.restricted;
        EXPECT_EQ(launcher_mod_feature_hidden(&ops, &f), c.hidden) << c.restrict_features << c.enabled << c.restricted;
    }
    EXPECT_FALSE(launcher_mod_feature_shown(nullptr, nullptr));
    EXPECT_FALSE(launcher_mod_feature_hidden(nullptr, nullptr));
}

TEST(ModListFilterTest, PackagesAndTheShownCount) {
    // Under the restricting table a package is shown if it has at least one shown feature or no
    // features at all. Both "locked" entries are restricted, so that package drops out even though
    // one of them is enabled.
    g_features = {{"locked", 1, 1}, {"locked", 0, 1}, {"mixed", 0, 1}, {"open", 0, 0}};
    const LauncherModOps strict = feature_table(true);
    EXPECT_FALSE(launcher_mod_package_shown(&strict, "locked"));
    EXPECT_TRUE(launcher_mod_package_shown(&strict, "open"));
    EXPECT_TRUE(launcher_mod_package_shown(&strict, "nofeatures"));
    EXPECT_FALSE(launcher_mod_package_shown(&strict, "mixed"));
    // One unrestricted feature is enough to bring the package back, although its restricted one
    // stays hidden.
    g_features.push_back({"mixed", 0, 0});
    EXPECT_TRUE(launcher_mod_package_shown(&strict, "mixed"));
    // The two are "open" and the "mixed" entry just added.
    EXPECT_EQ(launcher_mod_feature_shown_count(&strict), 2);
    const LauncherModOps lax = feature_table(false);
    EXPECT_TRUE(launcher_mod_package_shown(&lax, "locked"));
    EXPECT_EQ(launcher_mod_feature_shown_count(&lax), 3);  // the enabled restricted one and the two open
    EXPECT_TRUE(launcher_mod_package_shown(nullptr, "locked"));
    EXPECT_TRUE(launcher_mod_package_shown(&strict, nullptr));
    EXPECT_EQ(launcher_mod_feature_shown_count(nullptr), 0);
    g_features.clear();
    EXPECT_EQ(launcher_mod_feature_shown_count(&strict), 0);
}

// Gets the expected link from Python through a file in a scratch folder. The single quotes keep
// blanks, '#', '?' and '&' away from the shell, so a path passed in must not contain a single
// quote itself. On failure the returned text matches no file link, and the caller's comparison
// fails visibly.
std::string python_uri(const std::string& path) {
    quenlo_test::ScratchDir dir;
    const std::string out = dir / "uri";
    const std::string cmd =
        "/usr/bin/python3 -c \"import pathlib,sys; open(sys.argv[2],'w').write("
        "pathlib.Path(sys.argv[1]).as_uri())\" '" +
        path + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return "(python failed)";
    return quenlo_test::read_text(out).value_or("");
}

TEST(FolderLinkTest, FolderUrlsMatchPathlib) {
    quenlo_test::ScratchDir dir;
    for (const char* name : {"plain", "with blanks in it", "100% sure", "#hash", "m\xC3\xBCsic \xE2\x99\xAB",
                             "a~b_c-d.e", "q?x&y=z+w", "colon:in"}) {
        const std::string folder = dir / name;
        // The folder has to exist, because launcher_folder_url refuses a missing one.
        std::filesystem::create_directory(folder);
        std::string url, error;
        ASSERT_TRUE(launcher_folder_url(folder.c_str(), url, error)) << name << ": " << error;
        EXPECT_EQ(url, python_uri(folder)) << name;
        EXPECT_EQ(error, "");
    }
}

TEST(FolderLinkTest, RelativeFoldersBecomeAbsoluteAndBadOnesSayWhy) {
    quenlo_test::ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.str());
    std::string url, error;
    // An EXPECT rather than an ASSERT, so a failure still reaches the next line and restores the
    // process-wide working directory.
    EXPECT_TRUE(launcher_folder_url("sub/../sub", url, error)) << error;
    std::filesystem::current_path(old);
    // The working directory may be reported with symbolic links resolved, so the expected path is
    // made canonical too. Python's as_uri also needs an absolute path.
    EXPECT_EQ(url, python_uri(std::filesystem::canonical(dir / "sub").string()));
    quenlo_test::write_text(dir / "file.txt", "x");
    struct Case {
        const char* folder;
        const char* error;
    };
    // Named strings keep the c_str() pointers in the cases valid for the whole loop.
    const std::string file = dir / "file.txt", missing = dir / "missing";
    for (const Case& c : {Case{nullptr, "No folder selected."}, Case{"", "No folder selected."},
                          Case{file.c_str(), "The selected folder does not exist."},
                          Case{missing.c_str(), "The selected folder does not exist."}}) {
        // Seeded so the check below proves that a failure clears the old link.
        url = "stale";
        EXPECT_FALSE(launcher_folder_url(c.folder, url, error));
        EXPECT_EQ(url, "");
        EXPECT_EQ(error, c.error);
    }
}

TEST(FolderLinkTest, PathForms) {
    struct Case {
        const char* path;
        const char* url;
    };
    // These paths need not exist. Backslashes become slashes, a drive letter follows three
    // slashes, and a share's host takes the place after two. In "/a/./b/../c" the "." is dropped
    // and "b/.." cancels out, leaving "/a/c". An empty path gives the bare root link.
    const Case cases[] = {
        {"C:\\Games\\My Mods", "file:///C:/Games/My%20Mods"},
        {"\\\\host\\share\\folder", "file://host/share/folder"},
        {"/a/./b/../c", "file:///a/c"},
        {"", "file:///"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_to_file_url(c.path), c.url) << c.path;
}

}  // namespace
}  // namespace corvantel
