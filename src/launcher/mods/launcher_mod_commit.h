#pragma once
// The launch commit: the mod choice committed through the table's commit
// slot before Play, directly or on one worker thread after a preparation
// step, while the window shows only its "Preparing game" modal.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

struct LauncherModCommitJob {
    std::thread thread;
    // Set by the worker as its last action (release), read by the window
    // (acquire) before it joins and reads `succeeded` and `error`.
    std::atomic<bool> done{false};
    bool running = false;
    bool start_requested = false;
    bool succeeded = false;
    std::int32_t (*commit)(void*, const char*) = nullptr;
    const char* (*error_text)(void*) = nullptr;
    void* user_data = nullptr;
    std::string selection;
    char error[1024] = {};

    // Starts the worker; a thread that cannot be made ends the job at once
    // with its error.
    void start();
    // The worker's body (run on the thread start() makes).
    void run();
};

struct LauncherLaunchCommit {
    LauncherModCommitJob job;
    const LauncherModOps* ops = nullptr;
    std::string selection;
    void* context = nullptr;
    bool pending = false;
    bool launch_after_commit = false;
    bool failed = false;
    char message[1024] = {};
};

bool launcher_mod_commit_prepare(LauncherLaunchCommit& commit, const LauncherModOps* ops, const char* selection,
                                 void* context);

inline constexpr int kCommitNothingToDo = 1;
inline constexpr int kCommitJobSetUp = 2;
inline constexpr int kCommitFailed = 3;

// 1 nothing to commit, 2 the job is set up and waits for start(), 3 failed
// (the text in `message` or the job's `error`). The table must have its
// prepare word.
int launcher_mod_commit_step(LauncherLaunchCommit& commit, const LauncherModOps* ops, const char* selection,
                             bool launch_after_commit);

// The window's side, once per frame: starts a requested worker, and when it
// has finished joins it and clears `running`. True when an outcome was
// collected this call (`job.succeeded`, `job.error`).
bool launcher_mod_commit_collect(LauncherLaunchCommit& commit);

// Joins a worker that is still joinable (the window closing).
void launcher_mod_commit_finish(LauncherLaunchCommit& commit);

}  // namespace corvantel
