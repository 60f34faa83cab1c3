/*
 * Runs the mod commit that comes before a launch, on a worker thread that the window polls.
 * launcher_mod_commit_step calls the table's prepare entry and, when there is work, fills the job
 * and requests a start; launcher_mod_commit_collect makes the thread and, in that call or a later
 * one, joins it once done is set. The worker reads the job's fields without a lock, so they must
 * stay unchanged from its start until it is collected. Callback failures and exceptions end as
 * text in fixed 1024-byte buffers.
 */
#include "launcher/mods/launcher_mod_commit.h"

#include <cstring>
#include <exception>
#include <system_error>

#include "launcher/mods/mod_ops_words.h"

namespace corvantel {
namespace {

constexpr const char* kOperationFailed = "The mod operation failed.";

// A null text gives an empty string, and a longer one is cut to 1023 bytes plus the terminator.
void set_text(char (&out)[1024], const char* text) {
    const std::size_t n = text ? ::strnlen(text, sizeof out - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// An exception's own text, or the stock one when it carries none.
void set_exception_text(char (&out)[1024], const std::exception& e) {
    const char* what = e.what();
    set_text(out, (what && what[0]) ? what : kOperationFailed);
}

}  // namespace

// An exception leaving a thread's function would end the program, so both handlers turn it into a
// failed result. The callback's error text is copied into the job at once, so the outcome does not
// depend on that pointer later.
void LauncherModCommitJob::run() {
    try {
        const std::int32_t r = commit(user_data, selection.c_str());
        succeeded = r != 0;
        if (r == 0) {
            const char* text = error_text ? error_text(user_data) : nullptr;
            set_text(error, (text && text[0]) ? text : kOperationFailed);
        }
    } catch (const std::exception& e) {
        succeeded = false;
        set_exception_text(error, e);
    } catch (...) {
        succeeded = false;
        set_text(error, "The mod operation raised an exception.");
    }
    done.store(true, std::memory_order_release);
}

void LauncherModCommitJob::start() {
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        set_exception_text(error, e);
        succeeded = false;
        done.store(true, std::memory_order_release);
    }
}

bool launcher_mod_commit_prepare(LauncherLaunchCommit& commit, const LauncherModOps* ops, const char* selection,
                                 void* context) {
    try {
        // Copying the string can throw, so it comes first: on failure the other fields, pending
        // among them, keep their former values.
        commit.selection = selection ? selection : "";
    } catch (const std::exception& e) {
        set_exception_text(commit.message, e);
        return false;
    }
    commit.ops = ops;
    commit.context = context;
    commit.pending = true;
    commit.failed = false;
    return true;
}

int launcher_mod_commit_step(LauncherLaunchCommit& commit, const LauncherModOps* ops, const char* selection,
                             bool launch_after_commit) {
    commit.message[0] = '\0';
    const ModPrepareFn prepare = mod_ops_prepare(ops);
    // A null table also gives a null entry here, so ops can be dereferenced below.
    if (prepare == nullptr) {
        set_text(commit.message, kOperationFailed);
        return kCommitFailed;
    }
    std::int32_t r = 0;
    try {
        r = prepare(ops->user_data, selection ? selection : "");
    } catch (const std::exception& e) {
        set_exception_text(commit.message, e);
        commit.failed = true;
        return kCommitFailed;
    } catch (...) {
        set_text(commit.message, "The mod preparation callback raised an exception.");
        commit.failed = true;
        return kCommitFailed;
    }
    // prepare answers 1 for nothing to commit and 0 to go on; other values are failures, explained
    // by last_error.
    if (r == 1) return kCommitNothingToDo;
    if (r != 0) {
        const char* text = ops->last_error ? ops->last_error(ops->user_data) : nullptr;
        set_text(commit.message, (text && text[0]) ? text : kOperationFailed);
        return kCommitFailed;
    }
    commit.launch_after_commit = launch_after_commit;
    LauncherModCommitJob& job = commit.job;
    if (job.running || ops->commit == nullptr) return kCommitFailed;
    try {
        job.selection = selection ? selection : "";
    } catch (const std::exception& e) {
        set_exception_text(job.error, e);
        return kCommitFailed;
    }
    job.user_data = ops->user_data;
    job.commit = ops->commit;
    job.error_text = ops->last_error;
    job.error[0] = '\0';
    job.succeeded = false;
    // Relaxed is enough because no worker exists yet, and creating the thread makes these writes
    // visible to it.
    job.done.store(false, std::memory_order_relaxed);
    job.running = true;
    job.start_requested = true;
    return kCommitJobSetUp;
}

bool launcher_mod_commit_collect(LauncherLaunchCommit& commit) {
    LauncherModCommitJob& job = commit.job;
    if (job.start_requested) {
        job.start_requested = false;
        job.start();
    }
    if (!job.running || !job.done.load(std::memory_order_acquire)) return false;
    // When the thread could not be made, start() set done itself and there is nothing to join.
    if (job.thread.joinable()) job.thread.join();
    job.running = false;
    return true;
}

// Waits until the commit callback returns, since destroying a joinable std::thread ends the
// program.
void launcher_mod_commit_finish(LauncherLaunchCommit& commit) {
    if (commit.job.thread.joinable()) commit.job.thread.join();
}

}  // namespace corvantel
