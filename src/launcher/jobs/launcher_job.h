#pragma once
// The launcher's one background job: a starter fills the single job record
// and starts a thread that runs one of the port's build hooks; the window
// polls once per frame and applies the result to the model. This port gives
// no build hooks, so no job starts in this program.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "launcher/records/launcher_records.h"

namespace corvantel {

enum LauncherJobKind : std::int32_t {
    kJobDiscPrepare = 0,
    kJobRebuild = 1,
    kJobToolchainEnsure = 2,
    kJobFmvTraining = 3,
    kJobFmvTiming = 4,
    kJobBiosPrepare = 5,
};

struct LauncherJob {
    LauncherModel* model;
    char input_path[512];
    char output_path[512];
    char message[256];
    char progress_text[256];
    char extra_path[512];
    float progress;
    std::int32_t kind;
    std::int32_t mode;
    std::int32_t success;
    // Published by the job thread after every other field (release); the
    // poll reads it (acquire) before it reads the result.
    std::atomic<std::int32_t> done;
    std::int32_t progress_updated;
};

extern LauncherJob g_launcher_job;
extern std::mutex g_launcher_job_lock;

void launcher_start_disc_prepare_job(LauncherModel* model, const char* path);
void launcher_start_build_job(LauncherModel* model);
void launcher_start_toolchain_job(LauncherModel* model);
void launcher_start_fmv_optimize_job(LauncherModel* model);
void launcher_start_fmv_timing_job(LauncherModel* model);
void launcher_start_bios_prepare_job(LauncherModel* model);

void launcher_fmv_optimize_prompt_open(LauncherModel* model);
void launcher_fmv_optimize_prompt_close(LauncherModel* model);
void launcher_fmv_timing_prompt_open(LauncherModel* model);
void launcher_fmv_timing_prompt_close(LauncherModel* model);

int launcher_toolchain_can_continue(const LauncherModel* model);
void launcher_toolchain_skip(LauncherModel* model);

void launcher_generate_from_bios_panel(LauncherModel* model);
void launcher_generate_from_setup(LauncherModel* model);
void launcher_generate_from_play_prompt(LauncherModel* model);

// The hooks' progress callback (job thread).
void launcher_job_progress(void* job, float fraction, const char* text);
// The thread's body.
std::int32_t launcher_job_thread(LauncherJob* job);
// Once per frame on the window's thread.
void launcher_poll_job(LauncherModel* model);

// Test seam: replaces the thread start (false: the thread cannot be made).
using LauncherJobThreadStarter = bool (*)(LauncherJob* job);
void launcher_job_set_thread_starter(LauncherJobThreadStarter starter);

}  // namespace corvantel
