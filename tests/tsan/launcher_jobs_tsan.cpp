// Many rounds of the mod commit job and the background job, each collected
// the way the launcher window's frame loop does it. The worker writes its
// outcome and then publishes `done`; the window reads the outcome only after
// it has seen `done`. ThreadSanitizer reports any access outside that order.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/jobs/launcher_job.h"
#include "launcher/mods/launcher_mod_commit.h"
#include "launcher/mods/mod_ops_words.h"

namespace {

using namespace corvantel;

// Ends the whole process with status 1 at the first failure, even while a worker thread is still
// running, so nothing after a failed check needs to cope with a half-finished round.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "launcher_jobs: %s\n", what);
    std::exit(1);
}

bool before_deadline(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() < deadline;
}

// A plain int shared by both threads: the loop raises it only after the round's job was collected,
// and commit reads it while the job runs. Only the job's own start and `done` hand-over orders
// these accesses.
int g_round = 0;
std::string g_seen;  // written by the worker, read by the window after collection
char g_error[64];

std::int32_t prepare(void*, const char*) { return 0; }
// Refuses rounds 0, 3, 6 and so on, which is 100 of the 300. The error text is formatted in every
// round but compared only for the refused ones.
std::int32_t commit(void*, const char* selection) {
    g_seen = selection;
    std::snprintf(g_error, sizeof g_error, "refused %d", g_round);
    return g_round % 3 != 0;
}
const char* last_error(void*) { return g_error; }

void commit_rounds() {
    LauncherModOps ops;
    // Clears the table first, so an operation that is not assigned below is a null pointer and not
    // stack garbage.
    std::memset(&ops, 0, sizeof ops);
    ops.commit = commit;
    ops.last_error = last_error;
    mod_ops_set_words(ops, false, true, prepare, nullptr);
    LauncherLaunchCommit launch;
    for (g_round = 0; g_round < 300; ++g_round) {
        // The job is handed a pointer into this string, which lives until the end of the iteration
        // and so outlasts the collection.
        const std::string selection = "rom" + std::to_string(g_round) + ".gba";
        check(launcher_mod_commit_step(launch, &ops, selection.c_str(), true) == 2, "step sets the job up");
        // The limit turns a lost `done` into a failed check instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!launcher_mod_commit_collect(launch) && before_deadline(deadline)) std::this_thread::yield();
        // Must come before g_seen is read: after a timeout the worker could still be writing it.
        check(!launch.job.running, "the job was collected");
        check(g_seen == selection, "the worker committed this round's selection");
        const bool should = g_round % 3 != 0;
        check(launch.job.succeeded == should, "the outcome");
        if (!should) check(std::string(launch.job.error) == "refused " + std::to_string(g_round), "the error text");
    }
    launcher_mod_commit_finish(launch);
}

// Reports progress 200 times, from 0 up to 0.995. Each text sits in a buffer local to its
// iteration, so the pointer given to the callback is good only during that call.
std::int32_t chatty_rebuild(const char*, char* output, std::int32_t output_size, char* message,
                            std::int32_t message_size, LauncherJobProgressFn progress, void* job) {
    for (int i = 0; i < 200; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "step %d", i);
        progress(job, static_cast<float>(i) / 200.0f, text);
    }
    std::snprintf(output, static_cast<std::size_t>(output_size), "built.elf");
    std::snprintf(message, static_cast<std::size_t>(message_size), "fine");
    return 1;
}

void background_rounds() {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("quenlo_jobs_tsan_" + std::to_string(static_cast<long>(std::time(nullptr)))))
                                .string();
    std::filesystem::create_directories(dir);
    LauncherModel model;
    std::memset(&model, 0, sizeof model);
    std::snprintf(model.files_dir, sizeof model.files_dir, "%s", dir.c_str());
    std::snprintf(model.rom.path, sizeof model.rom.path, "game.cue");
    model.rebuild = chatty_rebuild;
    // One model serves all 200 rounds, so each start also has to cope with what the previous job
    // left in it.
    for (int round = 0; round < 200; ++round) {
        launcher_start_build_job(&model);
        check(model.job_running == 1, "the build job started");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (model.job_running && before_deadline(deadline)) {
            launcher_poll_job(&model);
            std::this_thread::yield();
        }
        // Tells a finished job from a timeout before the status and output texts are read.
        check(!model.job_running, "the job finished");
        check(std::strcmp(model.job_status, "Build complete.") == 0, "the done text");
        check(std::strcmp(model.build_output_path, "built.elf") == 0, "the output");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    commit_rounds();
    background_rounds();
    std::puts("launcher_jobs: ok");
    return 0;
}
