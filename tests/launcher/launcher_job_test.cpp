// The background job with test hooks: every kind, progress, a disc prepare
// chained into a rebuild, and a failed BIOS job putting the previous BIOS
// back in the settings and in bios.cfg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/image/launcher_image.h"
#include "launcher/jobs/launcher_job.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// The hooks are plain function pointers, so tests steer them through these globals. g_release and
// g_calls are touched while the job's thread runs and are therefore atomic; the others are set
// before a job starts and left alone until it has been applied.
std::atomic<bool> g_release{true};
std::atomic<int> g_calls{0};
int g_result = 1;
const char* g_output = "out.bin";
const char* g_message = "";
float g_fraction = 0.5f;
const char* g_progress_text = "half way";

void wait_for_release() {
    // The limit keeps a test that ends early without releasing the hook from leaving the job's
    // thread waiting for ever. The steady clock does not jump when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_release.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Stands in for rebuild, PGO and FMV timing alike. It reports progress before it waits, so a test
// that holds g_release at false can watch the report arrive while the job is still running.
std::int32_t path_hook(const char*, char* output, std::int32_t output_size, char* message, std::int32_t message_size,
                       LauncherJobProgressFn progress, void* job) {
    ++g_calls;
    progress(job, g_fraction, g_progress_text);
    wait_for_release();
    std::snprintf(output, static_cast<std::size_t>(output_size), "%s", g_output);
    std::snprintf(message, static_cast<std::size_t>(message_size), "%s", g_message);
    return g_result;
}
// Has no progress callback and does not wait for g_release, so a disc job finishes even while the
// other hooks are held. The output is built from the input, "game.cue" giving "game.cue.prepared",
// which lets a test follow the path into the next job.
std::int32_t disc_hook(const char* input, char* output, std::int32_t output_size, char* message,
                       std::int32_t message_size) {
    ++g_calls;
    std::snprintf(output, static_cast<std::size_t>(output_size), "%s.prepared", input);
    std::snprintf(message, static_cast<std::size_t>(message_size), "%s", g_message);
    return g_result;
}
// Reports once and returns without waiting. A toolchain job has no output path, just a message and
// a result.
std::int32_t toolchain_hook(std::int32_t, const char*, char* message, std::int32_t size, LauncherJobProgressFn progress,
                            void* job) {
    ++g_calls;
    progress(job, 0.25f, "fetching");
    std::snprintf(message, static_cast<std::size_t>(size), "%s", g_message);
    return g_result;
}
// The fraction -1 means that the amount of work is unknown. This hook waits for g_release as
// path_hook does.
std::int32_t bios_hook(const char*, char* message, std::int32_t size, LauncherJobProgressFn progress, void* job) {
    ++g_calls;
    progress(job, -1.0f, "compiling");
    wait_for_release();
    std::snprintf(message, static_cast<std::size_t>(size), "%s", g_message);
    return g_result;
}

class LauncherJobTest : public ::testing::Test {
protected:
    // Tests with several cases call this again between them, so it has to restore each global and
    // the whole model. It must not run while a job is active, because that job's result is still
    // to be applied to model_.
    void SetUp() override {
        g_release = true;
        g_calls = 0;
        g_result = 1;
        g_output = "out.bin";
        g_message = "";
        g_fraction = 0.5f;
        g_progress_text = "half way";
        // Has to come before the assignments below, which it would otherwise wipe out. It also
        // clears the error and status texts of the case before.
        std::memset(&model_, 0, sizeof model_);
        std::snprintf(model_.files_dir, sizeof model_.files_dir, "%s", dir_.str().c_str());
        std::snprintf(model_.rom.path, sizeof model_.rom.path, "game.cue");
        model_.rom.selected = 1;
        model_.bios_required = 1;
        model_.build_support = 1;
        // All six hooks are present by default; a test that needs one missing sets it to null
        // itself.
        model_.disc_prepare = disc_hook;
        model_.rebuild = path_hook;
        model_.pgo_optimize = path_hook;
        model_.fmv_timing_optimize = path_hook;
        model_.toolchain_ensure = toolchain_hook;
        model_.bios_prepare = bios_hook;
    }

    // Polls as the window's frame loop does until the job is applied.
    bool poll_until_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop has to poll by itself, because a finished job reaches the model through
        // launcher_poll_job on this thread. After 60 seconds it gives up and returns false, so a
        // stuck job fails the test instead of hanging it.
        while (model_.job_running && std::chrono::steady_clock::now() < deadline) {
            launcher_poll_job(&model_);
            std::this_thread::yield();
        }
        return !model_.job_running;
    }

    quenlo_test::ScratchDir dir_;
    LauncherModel model_;
};

// One outcome of one job kind. `result` and `message` are what the hook gives back; `status` and
// `error` are the texts then expected in the model, one of which is empty in each case.
struct KindCase {
    const char* name;
    void (*start)(LauncherModel*);
    int result;
    const char* message;
    const char* status;
    const char* error;
};

// Binds the path, so that the disc starter fits the one-argument pointer in KindCase.
void start_disc(LauncherModel* m) { launcher_start_disc_prepare_job(m, "game.cue"); }

TEST_F(LauncherJobTest, EveryKindAppliesItsOutcome) {
    // The rebuild failure brings its own message, and that text becomes the error. The other
    // failures leave the message empty and get the default text of their kind.
    const KindCase cases[] = {
        {"disc ok", start_disc, 1, "", "Disc ready.", ""},
        {"disc failed", start_disc, 0, "", "", "Disc prepare failed."},
        {"rebuild ok", launcher_start_build_job, 1, "", "Build complete.", ""},
        {"rebuild failed", launcher_start_build_job, 0, "compiler crashed", "", "compiler crashed"},
        {"training ok", launcher_start_fmv_optimize_job, 1, "", "FMV optimize complete.", ""},
        {"training failed", launcher_start_fmv_optimize_job, 0, "", "", "FMV optimize failed."},
        {"timing ok", launcher_start_fmv_timing_job, 1, "", "FMV timing applied.", ""},
        {"timing failed", launcher_start_fmv_timing_job, 0, "", "", "FMV timing apply failed."},
        {"bios ok", launcher_start_bios_prepare_job, 1, "", "BIOS ready.", ""},
        {"bios failed", launcher_start_bios_prepare_job, 0, "", "", "BIOS prepare failed."},
        {"toolchain ok", launcher_start_toolchain_job, 1, "", "Build tools ready — continue with BIOS and disc.", ""},
        {"toolchain failed", launcher_start_toolchain_job, 0, "", "", "Toolchain install failed."},
    };
    for (const KindCase& c : cases) {
        SetUp();
        // These three fields are set for all kinds so that one loop body can serve each starter.
        // The toolchain starter needs them most: without a zip or automatic download it refuses to
        // run, as ToolchainStepRules shows.
        std::snprintf(model_.settings.bios_path, sizeof model_.settings.bios_path, "bios.bin");
        model_.toolchain_step = 1;
        model_.toolchain_auto_download = 1;
        // Set after SetUp, which puts the result back to success.
        g_result = c.result;
        g_message = c.message;
        c.start(&model_);
        ASSERT_EQ(model_.job_running, 1) << c.name << ": " << model_.error_text;
        ASSERT_TRUE(poll_until_idle()) << c.name;
        EXPECT_EQ(g_calls.load(), 1) << c.name;
        EXPECT_STREQ(model_.job_status, c.status) << c.name;
        EXPECT_STREQ(model_.error_text, c.error) << c.name;
        // The hooks reported 0.5, 0.25 or -1 on the way; once a job is applied the bar is back at
        // -1.
        EXPECT_FLOAT_EQ(model_.job_progress, -1.0f) << c.name;
        // The shared job no longer points at the model, so nothing is left that could write to it.
        EXPECT_EQ(g_launcher_job.model, nullptr) << c.name;
    }
}

TEST_F(LauncherJobTest, AnEmptyBuildOutputIsAFailure) {
    // The hook still returns 1: success without an output path counts as a failed rebuild, with
    // the default message because the hook gave none.
    g_output = "";
    launcher_start_build_job(&model_);
    ASSERT_TRUE(poll_until_idle());
    EXPECT_STREQ(model_.error_text, "Rebuild failed.");
    EXPECT_EQ(model_.build_output_ready, 0);
}

TEST_F(LauncherJobTest, IndeterminateProgressKeepsTheBarButTakesTheText) {
    // Holds path_hook after its progress report, so the job is certain to be running during the
    // checks below.
    g_release = false;
    g_fraction = -1.0f;
    g_progress_text = "linking";
    launcher_start_build_job(&model_);
    ASSERT_EQ(model_.job_running, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The report comes from the job's thread at no fixed moment, so the test polls until the text
    // shows up rather than checking after one poll.
    while (std::strcmp(model_.job_status, "linking") != 0 && std::chrono::steady_clock::now() < deadline) {
        launcher_poll_job(&model_);
        std::this_thread::yield();
    }
    EXPECT_STREQ(model_.job_status, "linking");
    EXPECT_FLOAT_EQ(model_.job_progress, -1.0f);
    // Another start while it runs changes nothing.
    launcher_start_fmv_optimize_job(&model_);
    launcher_start_disc_prepare_job(&model_, "other.cue");
    EXPECT_STREQ(model_.rom.path, "game.cue");
    // The job in progress is still the rebuild, and "other.cue" has not replaced the selected
    // path.
    EXPECT_EQ(g_launcher_job.kind, kJobRebuild);
    g_release = true;
    ASSERT_TRUE(poll_until_idle());
    // One hook call in total: the two refused starts were dropped, not queued to run after the
    // rebuild.
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_STREQ(model_.job_status, "Build complete.");
}

TEST_F(LauncherJobTest, AFractionMovesTheBar) {
    g_release = false;
    g_fraction = 0.75f;
    launcher_start_build_job(&model_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The bar stands at -1 until the first real fraction arrives, so a value of zero or more means
    // the report has been taken over.
    while (model_.job_progress < 0 && std::chrono::steady_clock::now() < deadline) {
        launcher_poll_job(&model_);
        std::this_thread::yield();
    }
    // The fraction arrives unscaled, and the text comes with it.
    EXPECT_FLOAT_EQ(model_.job_progress, 0.75f);
    EXPECT_STREQ(model_.job_status, "half way");
    g_release = true;
    ASSERT_TRUE(poll_until_idle());
}

TEST_F(LauncherJobTest, ADiscPrepareChainsIntoARebuildWithoutAnIdleFrame) {
    model_.build_after_prepare = 1;
    // disc_hook does not look at this flag, but the rebuild's path_hook does: the first job runs
    // through and the second stays held, so the test can look at the moment after the handover.
    g_release = false;
    launcher_start_disc_prepare_job(&model_, "game.cue");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_launcher_job.kind != kJobRebuild && std::chrono::steady_clock::now() < deadline) {
        launcher_poll_job(&model_);
        // Checked after each poll. The poll that applies the disc result must also start the
        // rebuild; a single frame with job_running at 0 would show the window as idle between the
        // two.
        ASSERT_EQ(model_.job_running, 1);
        std::this_thread::yield();
    }
    ASSERT_EQ(g_launcher_job.kind, kJobRebuild);
    EXPECT_STREQ(model_.rom.path, "game.cue.prepared");
    // The rebuild works on the prepared file, not on the path the disc job was given.
    EXPECT_STREQ(g_launcher_job.input_path, "game.cue.prepared");
    // The hook may already have reported "half way", but the loop stopped at the poll that began
    // the rebuild, and no later poll has taken that report over.
    EXPECT_STREQ(model_.job_status, "Building game…");
    g_release = true;
    ASSERT_TRUE(poll_until_idle());
    // One call for the disc and one for the rebuild.
    EXPECT_EQ(g_calls.load(), 2);
    EXPECT_STREQ(model_.job_status, "Build complete.");
    EXPECT_STREQ(model_.build_output_path, "out.bin");
}

TEST_F(LauncherJobTest, AFailedBiosJobPutsThePreviousBiosBack) {
    std::snprintf(model_.settings.bios_path, sizeof model_.settings.bios_path, "old.bin");
    // Writes old.bin to bios.cfg first, so that the file as well as the settings has a previous
    // value to come back to.
    launcher_save_selection(&model_);
    std::snprintf(model_.pending_bios_path, sizeof model_.pending_bios_path, "new.bin");
    // Asks for the wizard to be opened again once the job is over, which the last two checks look
    // for.
    model_.return_to_setup = 1;
    g_result = 0;
    g_message = "";
    launcher_generate_from_bios_panel(&model_);
    ASSERT_EQ(model_.job_running, 1);
    EXPECT_STREQ(g_launcher_job.input_path, "new.bin");
    // The new path is in the settings for the length of the job. Nothing has polled yet, so this
    // holds even if the hook has already returned its failure.
    EXPECT_STREQ(model_.settings.bios_path, "new.bin");
    EXPECT_STREQ(model_.job_title, "Prepare this BIOS");
    ASSERT_TRUE(poll_until_idle());
    EXPECT_STREQ(model_.settings.bios_path, "old.bin");
    EXPECT_EQ(model_.bios_trial, 0);
    EXPECT_STREQ(model_.pending_bios_path, "");
    EXPECT_STREQ(model_.error_text, "BIOS prepare failed.");
    // Both copies must go back: if bios.cfg kept new.bin, the BIOS that failed would be the one
    // remembered. A missing file reads as empty text here and fails the check.
    EXPECT_EQ(quenlo_test::read_text(dir_ / "bios.cfg").value_or(""), "old.bin\n");
    EXPECT_EQ(model_.setup_open, 1);
    EXPECT_EQ(model_.setup_step, 1);
}

TEST_F(LauncherJobTest, MissingHooksAndAThreadThatCannotStart) {
    struct Case {
        std::int32_t kind;
        const char* message;
    };
    // The kinds are given as raw numbers. 9 belongs to no kind and ends in the same message as the
    // disc prepare, so an unknown kind fails like a missing hook.
    for (const Case& c :
         {Case{0, "No prepare callback."}, Case{1, "No rebuild callback."}, Case{2, "No toolchain ensure callback."},
          Case{3, "No PGO optimize callback."}, Case{4, "No FMV timing optimize callback."},
          Case{5, "No BIOS prepare callback."}, Case{9, "No prepare callback."}}) {
        LauncherJob job;
        // The job holds an atomic, so it is not a plain struct; the cast to void* keeps compilers
        // from warning about clearing it this way.
        std::memset(static_cast<void*>(&job), 0, sizeof job);
        job.kind = c.kind;
        // Called directly, so it runs to its end on this thread and the results can be read at
        // once.
        launcher_job_thread(&job);
        EXPECT_STREQ(job.message, c.message);
        EXPECT_EQ(job.success, 0);
        // The flag is set on failure too, since a poll that waits for it would otherwise never see
        // the job end.
        EXPECT_EQ(job.done.load(), 1);
    }
    launcher_job_set_thread_starter([](LauncherJob*) { return false; });
    launcher_start_build_job(&model_);
    // The starter is shared by all tests and has to be put back right after use. Null brings back
    // the normal one; with the failing one in place, later tests could start no job.
    launcher_job_set_thread_starter(nullptr);
    // A start that fails must undo what it had begun: the job is not marked as running and no
    // status text stays behind.
    EXPECT_EQ(model_.job_running, 0);
    EXPECT_STREQ(model_.error_text, "Failed to start prepare thread.");
    EXPECT_STREQ(model_.job_status, "");
}

TEST_F(LauncherJobTest, ToolchainStepRules) {
    model_.toolchain_step = 1;
    // Installed with no update waiting: the starter runs no job and goes straight on to the next
    // wizard step.
    model_.toolchain_installed = 1;
    launcher_start_toolchain_job(&model_);
    EXPECT_EQ(model_.job_running, 0);
    EXPECT_EQ(model_.setup_step, 1);
    EXPECT_STREQ(model_.job_status, "Using existing portable toolchain.");
    EXPECT_EQ(launcher_toolchain_can_continue(&model_), 1);

    SetUp();
    model_.toolchain_step = 1;
    launcher_start_toolchain_job(&model_);
    EXPECT_STREQ(model_.error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_EQ(launcher_toolchain_can_continue(&model_), 0);
    // The model still has neither a zip nor automatic download, yet the message changes: the
    // missing hook is checked before the missing choice.
    model_.toolchain_ensure = nullptr;
    launcher_start_toolchain_job(&model_);
    EXPECT_STREQ(model_.error_text, "Toolchain install is not available in this build.");

    SetUp();
    model_.toolchain_step = 1;
    model_.toolchain_installed = 1;
    model_.toolchain_update_available = 1;
    // Skipping the update keeps the installed toolchain and records the choice in
    // toolchain_update_skipped.
    launcher_toolchain_skip(&model_);
    EXPECT_EQ(model_.toolchain_update_skipped, 1);
    EXPECT_STREQ(model_.job_status, "Keeping current toolchain — continue with BIOS and disc.");
}

// "Generate & rebuild" in the setup wizard does nothing while a block reason
// stands: the wizard stays where it is and no job starts.
TEST_F(LauncherJobTest, GenerateFromSetupHonoursTheBlockReason) {
    struct Case {
        const char* name;
        bool bios_hook;
        bool image;
        const char* size_text;
        int job_kind;      // -1: no job starts
        int wizard_after;  // setup_open once the job is applied
    };
    // With a BIOS hook the BIOS comes first and needs no image. Without one the wizard goes on to
    // the disc, which needs both a selection and a known size, "--" being the text for an unknown
    // one. Afterwards the wizard opens again for the BIOS job and stays closed for the disc job.
    const Case cases[] = {
        {"bios prepare needs no image", true, false, "--", kJobBiosPrepare, 1},
        {"no image", false, false, "--", -1, 1},
        {"image size unknown", false, true, "--", -1, 1},
        {"image ready", false, true, "9 B", kJobDiscPrepare, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        g_release = true;
        model_.bios_needs_build = 1;
        std::snprintf(model_.settings.bios_path, sizeof model_.settings.bios_path, "retail.bin");
        model_.bios_prepare = c.bios_hook ? bios_hook : nullptr;
        model_.rom.selected = c.image ? 1 : 0;
        // SetUp filled in a path, so a case without an image has to clear it as well as the
        // selected flag.
        if (!c.image) model_.rom.path[0] = '\0';
        std::snprintf(model_.rom.size_text, sizeof model_.rom.size_text, "%s", c.size_text);
        model_.setup_open = 1;
        model_.setup_step = 0;
        launcher_generate_from_setup(&model_);
        if (c.job_kind < 0) {
            EXPECT_EQ(model_.job_running, 0) << c.name;
            EXPECT_EQ(model_.setup_open, 1) << c.name;
            EXPECT_EQ(model_.setup_step, 0) << c.name;
            // A refused start must not leave this set, or a later, unrelated job would open the
            // wizard when it ends.
            EXPECT_EQ(model_.return_to_setup, 0) << c.name;
            continue;
        }
        ASSERT_EQ(model_.job_running, 1) << c.name;
        EXPECT_EQ(g_launcher_job.kind, c.job_kind) << c.name;
        // The wizard closes as soon as the job starts; whether it comes back is decided when the
        // job is applied.
        EXPECT_EQ(model_.setup_open, 0) << c.name;
        ASSERT_TRUE(poll_until_idle()) << c.name;
        EXPECT_STREQ(model_.error_text, "") << c.name;
        EXPECT_EQ(model_.setup_open, c.wizard_after) << c.name;
    }
}

TEST_F(LauncherJobTest, StartersThatLackTheirImage) {
    // rom.selected is still 1 from SetUp, so it is the empty path that makes the three starters
    // refuse.
    model_.rom.path[0] = '\0';
    launcher_start_build_job(&model_);
    EXPECT_STREQ(model_.error_text, "Select a ROM before rebuilding.");
    launcher_start_fmv_optimize_job(&model_);
    EXPECT_STREQ(model_.error_text, "Select a disc image before optimizing FMV.");
    launcher_start_fmv_timing_job(&model_);
    EXPECT_STREQ(model_.error_text, "Select a disc image before applying FMV timing.");
    EXPECT_EQ(model_.job_running, 0);
    // Each starter refused before any hook was called.
    EXPECT_EQ(g_calls.load(), 0);
}

}  // namespace
}  // namespace corvantel
