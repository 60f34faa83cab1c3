/*
 * Runs the launcher's long work on a background thread and folds each result back into the model.
 * A starter checks its conditions, fills the shared job record and launches the thread; the thread
 * calls the port's hook and sets done; the poll copies progress out and, once done is set, settles
 * the outcome. A BIOS trial can span a disc preparation and the rebuild after it: success saves
 * the tried path, and a failed BIOS, build or disc job puts the previous one back. The model must
 * outlive its job, because the thread reads the hooks through the record's pointer.
 */
#include "launcher/jobs/launcher_job.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "launcher/bios/launcher_bios.h"
#include "launcher/image/launcher_image.h"

namespace corvantel {

LauncherJob g_launcher_job;
// Guards the progress fields, which the hook's thread writes while the poll reads them. The result
// fields are handed over by done instead.
std::mutex g_launcher_job_lock;

namespace {

LauncherJobThreadStarter g_thread_starter = nullptr;

// Cut to the field's size less its NUL.
template <std::size_t N>
void set_text(char (&out)[N], const char* text) {
    // Null counts as empty text. The memmove lets the source overlap the destination, so a field
    // may be set from itself.
    const std::size_t n = text ? ::strnlen(text, N - 1) : 0;
    std::memmove(out, text ? text : "", n);
    out[n] = '\0';
}

const char* or_default(const char* port_text, const char* fallback) {
    return (port_text && port_text[0]) ? port_text : fallback;
}

// A starter set from outside replaces std::thread and must answer false when nothing was started,
// since launch then takes the running state back. The default thread is detached and never joined,
// so done is the sign that it has finished.
bool start_thread(LauncherJob* job) {
    if (g_thread_starter) return g_thread_starter(job);
    try {
        std::thread(launcher_job_thread, job).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Step 1 of every starter, once its own checks passed.
void start_job(LauncherModel* model, std::int32_t kind, const char* input, const char* status) {
    LauncherJob& job = g_launcher_job;
    // No thread exists now: no job runs, and a finished one touches the
    // record no more.
    job.model = model;
    // This clears input_path before the new input is copied, so the input must not point into the
    // record itself.
    job.input_path[0] = job.output_path[0] = job.message[0] = job.progress_text[0] = job.extra_path[0] = '\0';
    // A negative fraction means no measured progress yet.
    job.progress = -1.0f;
    job.kind = kind;
    job.mode = 0;
    job.success = 0;
    // Relaxed is enough here: creating the thread afterwards makes these writes visible to it.
    job.done.store(0, std::memory_order_relaxed);
    job.progress_updated = 0;
    set_text(job.input_path, input);
    model->job_running = 1;
    model->job_phase = 0.0f;
    model->job_progress = -1.0f;
    model->error_text[0] = '\0';
    set_text(model->job_status, status);
}

// Needs start_job first. If no thread starts, clearing job_running is what lets the next starter
// through; the record keeps its old contents, which the next start_job overwrites.
void launch(LauncherModel* model) {
    if (start_thread(&g_launcher_job)) return;
    model->job_running = 0;
    set_text(model->error_text, "Failed to start prepare thread.");
    model->job_status[0] = '\0';
}

bool can_start(const LauncherModel* model) { return model != nullptr && !model->job_running; }

// The tried path already stands in settings.bios_path, so keeping it means dropping the pending
// copy and saving. Without an open trial nothing is saved.
void trial_kept(LauncherModel* m) {
    if (!m->bios_trial) return;
    m->pending_bios_path[0] = '\0';
    m->bios_trial = 0;
    launcher_save_selection(m);
}

void trial_undone(LauncherModel* m) {
    if (!m->bios_trial) return;
    // The old path goes back first, because the status and the saved selection below are both made
    // from the model's current state.
    set_text(m->settings.bios_path, m->previous_bios_path);
    m->pending_bios_path[0] = '\0';
    m->bios_trial = 0;
    launcher_refresh_bios_status(m);
    launcher_save_selection(m);
}

// return_to_setup is good for one use: it is cleared whether or not the wizard opens. With
// setup_confirm_only the wizard opens each time.
void wizard_reopened(LauncherModel* m) {
    if (m->return_to_setup || m->setup_confirm_only) {
        m->setup_open = 1;
        m->setup_step = 1;
    }
    m->return_to_setup = 0;
}

void using_existing_toolchain(LauncherModel* m) {
    m->toolchain_installed = 1;
    m->setup_step = 1;
    m->error_text[0] = '\0';
    set_text(m->job_status, "Using existing portable toolchain.");
}

// Checks nothing itself: the caller must know that no job runs, that the hook exists and that an
// image is selected.
void rebuild_from_current(LauncherModel* m, std::int32_t kind, const char* status) {
    start_job(m, kind, m->rom.path, status);
    launch(m);
}

}  // namespace

void launcher_job_set_thread_starter(LauncherJobThreadStarter starter) { g_thread_starter = starter; }

void launcher_start_disc_prepare_job(LauncherModel* model, const char* path) {
    if (!can_start(model)) return;
    if (!model->disc_prepare_progress && !model->disc_prepare) return;
    if (path == nullptr || path[0] == '\0') return;
    // Preparing the image that is already selected skips the selection step, but the selection is
    // still saved below.
    if (model->rom.path[0] == '\0' || std::strcmp(model->rom.path, path) != 0) launcher_select_rom(model, path);
    launcher_save_selection(model);
    // start_job leaves job_title alone, so each caller sets or clears it beforehand.
    model->job_title[0] = '\0';
    start_job(model, kJobDiscPrepare, path, or_default(model->prepare_progress_text, "Preparing disc image…"));
    launch(model);
}

void launcher_start_build_job(LauncherModel* model) {
    if (!can_start(model) || !model->rebuild) return;
    model->job_title[0] = '\0';
    if (model->rom.path[0] == '\0') {
        set_text(model->error_text, "Select a ROM before rebuilding.");
        return;
    }
    rebuild_from_current(model, kJobRebuild, or_default(model->build_progress_text, "Building game…"));
}

void launcher_start_fmv_optimize_job(LauncherModel* model) {
    if (!can_start(model) || !model->pgo_optimize) return;
    // The prompt closes even when no image is selected, leaving the error text as the answer.
    model->pgo_prompt = 0;
    if (model->rom.path[0] == '\0') {
        set_text(model->error_text, "Select a disc image before optimizing FMV.");
        return;
    }
    set_text(model->job_title, "Optimize FMV Playback");
    rebuild_from_current(model, kJobFmvTraining,
                         or_default(model->pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_start_fmv_timing_job(LauncherModel* model) {
    if (!can_start(model) || !model->fmv_timing_optimize) return;
    model->fmv_timing_prompt = 0;
    if (model->rom.path[0] == '\0') {
        set_text(model->error_text, "Select a disc image before applying FMV timing.");
        return;
    }
    set_text(model->job_title, "Apply FMV Timing Opt");
    rebuild_from_current(model, kJobFmvTiming,
                         or_default(model->fmv_timing_progress_text, "Regenerating sources and rebuilding…"));
}

// The BIOS path travels as the job's input and is not saved here; for a BIOS on trial the save
// waits for trial_kept, after the hook has succeeded.
void launcher_start_bios_prepare_job(LauncherModel* model) {
    if (!can_start(model) || !model->bios_prepare || model->settings.bios_path[0] == '\0') return;
    char title[128];
    std::snprintf(title, sizeof title, "%s", or_default(model->bios_prepare_title, "Prepare this BIOS"));
    set_text(model->job_title, title);
    start_job(model, kJobBiosPrepare, model->settings.bios_path,
              or_default(model->bios_prepare_progress_text, "Compiling your BIOS for this build…"));
    launch(model);
}

// Finishes without a thread when the step is off or a toolchain is already there with no update
// wanted. Otherwise the mode tells the hook what to do: 0 installs from the chosen zip, 1
// downloads, 2 downloads an update. With an update available and not skipped, automatic download
// gives mode 2; with a zip chosen instead, the same update gives mode 0.
void launcher_start_toolchain_job(LauncherModel* model) {
    if (!can_start(model)) return;
    if (!model->toolchain_step) {
        model->toolchain_installed = 1;
        model->setup_step = 1;
        return;
    }
    const bool update = model->toolchain_update_available && !model->toolchain_update_skipped;
    if (!update && model->toolchain_installed) {
        using_existing_toolchain(model);
        return;
    }
    // The model may not know of a toolchain that is already present, so the hook is asked before
    // anything is installed. A wanted update bypasses this and goes on to the install.
    if (!model->toolchain_installed && model->toolchain_present && model->toolchain_present() != 0 && !update) {
        using_existing_toolchain(model);
        return;
    }
    if (!model->toolchain_ensure) {
        set_text(model->error_text, "Toolchain install is not available in this build.");
        return;
    }
    std::int32_t mode = 0;
    if (model->toolchain_auto_download) {
        mode = update ? 2 : 1;
    } else if (model->toolchain_zip_path[0] == '\0') {
        set_text(model->error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    set_text(model->job_title, update ? "Updating build tools…" : "Installing build tools…");
    const char* status = !model->toolchain_auto_download ? "Installing toolchain from zip…"
                         : update                        ? "Downloading toolchain update…"
                                                         : "Downloading portable cmake/clang…";
    start_job(model, kJobToolchainEnsure, "", status);
    // Must come after start_job, which resets mode and extra_path, and before launch, after which
    // the thread reads them.
    g_launcher_job.mode = mode;
    if (mode == 0) set_text(g_launcher_job.extra_path, model->toolchain_zip_path);
    launch(model);
}

void launcher_fmv_optimize_prompt_open(LauncherModel* model) {
    if (model && model->pgo_optimize && !model->job_running) model->pgo_prompt = 1;
}
void launcher_fmv_optimize_prompt_close(LauncherModel* model) {
    if (model) model->pgo_prompt = 0;
}
void launcher_fmv_timing_prompt_open(LauncherModel* model) {
    if (model && model->fmv_timing_optimize && !model->job_running) model->fmv_timing_prompt = 1;
}
void launcher_fmv_timing_prompt_close(LauncherModel* model) {
    if (model) model->fmv_timing_prompt = 0;
}

// Looks only at the model and does not ask the toolchain_present hook. Example: installed, update
// available and not skipped, no automatic download and no zip gives 0; after
// launcher_toolchain_skip the update no longer counts and the same state gives 1.
int launcher_toolchain_can_continue(const LauncherModel* model) {
    if (model == nullptr || !model->toolchain_step) return 1;
    if (model->job_running) return 0;
    const bool update = model->toolchain_update_available && !model->toolchain_update_skipped;
    if (!update && model->toolchain_installed) return 1;
    if (model->toolchain_auto_download) return 1;
    return model->toolchain_zip_path[0] ? 1 : 0;
}

// Requires an installed toolchain, since skipping an update only makes sense when there is one to
// keep.
void launcher_toolchain_skip(LauncherModel* model) {
    if (model == nullptr || !model->toolchain_step || !model->toolchain_installed || !model->toolchain_update_available)
        return;
    model->toolchain_update_skipped = 1;
    set_text(model->job_status, "Keeping current toolchain — continue with BIOS and disc.");
    model->setup_step = 1;
    model->error_text[0] = '\0';
}

// Hooks call this from the job's thread, so it touches only the record, not the model. Null or
// empty text keeps the last text: a call with 0.4 and no text moves the bar and leaves the status
// line as it was.
void launcher_job_progress(void* job_word, float fraction, const char* text) {
    auto* job = static_cast<LauncherJob*>(job_word);
    if (job == nullptr) return;
    std::lock_guard<std::mutex> lock(g_launcher_job_lock);
    job->progress = fraction;
    if (text && text[0]) set_text(job->progress_text, text);
    job->progress_updated = 1;
}

std::int32_t launcher_job_thread(LauncherJob* job) {
    job->output_path[0] = '\0';
    job->message[0] = '\0';
    job->success = 0;
    const LauncherModel* model = job->model;
    const LauncherModel* c = model;
    // An unknown kind is treated as a disc preparation; launcher_poll_job applies the same rule,
    // so both ends agree on what ran.
    const std::int32_t kind = (job->kind < 0 || job->kind > kJobBiosPrepare) ? kJobDiscPrepare : job->kind;
    std::int32_t result = 0;
    bool ran = false;
    switch (kind) {
        case kJobDiscPrepare:
            if (c && c->disc_prepare_progress) {
                // The sizes passed to the hooks are written out, so they must not exceed the
                // record's output_path and message fields.
                result = c->disc_prepare_progress(job->input_path, job->output_path, 512, job->message, 256,
                                                  launcher_job_progress, job);
                ran = true;
            } else if (c && c->disc_prepare) {
                result = c->disc_prepare(job->input_path, job->output_path, 512, job->message, 256);
                ran = true;
            } else {
                set_text(job->message, "No prepare callback.");
            }
            break;
        case kJobRebuild:
        case kJobFmvTraining:
        case kJobFmvTiming: {
            const LauncherPathHook hook = !c                      ? nullptr
                                          : kind == kJobRebuild   ? c->rebuild
                                          : kind == kJobFmvTiming ? c->fmv_timing_optimize
                                                                  : c->pgo_optimize;
            if (hook) {
                result = hook(job->input_path, job->output_path, 512, job->message, 256, launcher_job_progress, job);
                ran = true;
            } else {
                set_text(job->message, kind == kJobRebuild     ? "No rebuild callback."
                                       : kind == kJobFmvTiming ? "No FMV timing optimize callback."
                                                               : "No PGO optimize callback.");
            }
            break;
        }
        case kJobToolchainEnsure:
            if (c && c->toolchain_ensure) {
                // Without a zip the hook gets a null archive, not an empty string.
                result = c->toolchain_ensure(job->mode, job->extra_path[0] ? job->extra_path : nullptr, job->message,
                                             256, launcher_job_progress, job);
                ran = true;
            } else {
                set_text(job->message, "No toolchain ensure callback.");
            }
            break;
        case kJobBiosPrepare:
            if (c && c->bios_prepare) {
                result = c->bios_prepare(job->input_path, job->message, 256, launcher_job_progress, job);
                ran = true;
            } else {
                set_text(job->message, "No BIOS prepare callback.");
            }
            break;
    }
    if (ran) {
        job->success = result != 0 ? 1 : 0;
        // These two hooks have no output parameter, so a fixed word fills the field. The poll
        // judges these kinds by success alone.
        if (job->success && (kind == kJobToolchainEnsure || kind == kJobBiosPrepare)) set_text(job->output_path, "ok");
    }
    // Must stay the last write to the record: the release pairs with the acquire in
    // launcher_poll_job, which makes output, message and success visible there.
    job->done.store(1, std::memory_order_release);
    return 0;
}

void launcher_poll_job(LauncherModel* m) {
    if (m == nullptr || !m->job_running) return;
    // Advances with each poll, not with time, and wraps after about fifty calls, so the phase
    // moves even when a hook reports no fraction.
    m->job_phase += 0.02f;
    if (m->job_phase > 1.0f) m->job_phase = 0.0f;
    std::int32_t kind = 0, success = 0;
    char output[512], message[256];
    {
        std::lock_guard<std::mutex> lock(g_launcher_job_lock);
        LauncherJob& job = g_launcher_job;
        if (job.model != m) return;
        if (job.progress_updated) {
            // A negative fraction leaves the bar where it was, so a hook can send new text alone.
            if (job.progress >= 0.0f) m->job_progress = job.progress;
            if (job.progress_text[0]) set_text(m->job_status, job.progress_text);
            job.progress_updated = 0;
        }
        if (!job.done.load(std::memory_order_acquire)) return;
        kind = job.kind;
        success = job.success;
        // The results are copied out so that the lock is released before the switch, which may
        // start a rebuild that resets the record. A thread starter that ran the job on this same
        // thread would also need the lock free for launcher_job_progress.
        set_text(output, job.output_path);
        set_text(message, job.message);
        job.model = nullptr;
    }
    // Cleared before the outcome is handled, because a chained rebuild sets it again.
    m->job_running = 0;
    m->job_progress = -1.0f;
    const LauncherModel& c = *m;
    if (kind < 0 || kind > kJobBiosPrepare) kind = kJobDiscPrepare;
    // Shared ending for failed BIOS, build and disc jobs. The hook's own message wins over the
    // fallback text.
    const auto fail = [&](const char* fallback) {
        trial_undone(m);
        m->job_status[0] = '\0';
        set_text(m->error_text, message[0] ? message : fallback);
        wizard_reopened(m);
    };
    switch (kind) {
        case kJobToolchainEnsure:
            m->job_title[0] = '\0';
            if (success) {
                set_text(m->job_status, "Build tools ready — continue with BIOS and disc.");
                m->toolchain_installed = 1;
                m->toolchain_update_available = 0;
                m->toolchain_update_skipped = 0;
                m->setup_step = 1;
                m->error_text[0] = '\0';
            } else {
                // A toolchain failure does not go through fail: an open BIOS trial and the
                // wizard's fields stay as they are.
                m->job_status[0] = '\0';
                set_text(m->error_text, message[0] ? message : "Toolchain install failed.");
            }
            break;
        case kJobBiosPrepare:
            m->job_title[0] = '\0';
            if (success) {
                trial_kept(m);
                launcher_refresh_bios_status(m);
                m->error_text[0] = '\0';
                set_text(m->job_status, or_default(c.bios_ready_text, "BIOS ready."));
                wizard_reopened(m);
            } else {
                fail("BIOS prepare failed.");
            }
            break;
        case kJobRebuild:
        case kJobFmvTraining:
        case kJobFmvTiming:
            // Success without an output path counts as failure, since there would be no build to
            // point to.
            if (success && output[0]) {
                set_text(m->build_output_path, output);
                trial_kept(m);
                m->return_to_setup = 0;
                // trial_kept saves only when a trial was open; this covers a build without one.
                launcher_save_selection(m);
                m->build_output_ready = 1;
                set_text(m->job_status, kind == kJobRebuild ? or_default(c.build_done_text, "Build complete.")
                                        : kind == kJobFmvTiming
                                            ? or_default(c.fmv_timing_done_text, "FMV timing applied.")
                                            : or_default(c.pgo_done_text, "FMV optimize complete."));
                m->error_text[0] = '\0';
                if (c.relaunch_after_build) {
                    set_text(m->job_status, kind == kJobRebuild     ? "Build complete — restarting…"
                                            : kind == kJobFmvTiming ? "FMV timing applied — restarting…"
                                                                    : "FMV optimize complete — restarting…");
                    m->exit_action = 3;
                }
            } else {
                fail(kind == kJobRebuild     ? "Rebuild failed."
                     : kind == kJobFmvTiming ? "FMV timing apply failed."
                                             : "FMV optimize failed.");
            }
            break;
        default:
            if (success && output[0]) {
                // The prepared output becomes the selected image, so a rebuild chained below takes
                // it as input in place of the file the user picked.
                launcher_select_rom(m, output);
                m->error_text[0] = '\0';
                if (c.build_after_prepare && c.rebuild) {
                    set_text(m->job_status, or_default(c.prepare_done_text, "Sources ready — starting build…"));
                    // The trial and return_to_setup are left open here; the rebuild's own result
                    // settles them on a later poll.
                    rebuild_from_current(m, kJobRebuild, or_default(c.build_progress_text, "Building game…"));
                } else {
                    trial_kept(m);
                    m->return_to_setup = 0;
                    m->build_output_ready = 1;
                    set_text(m->job_status, or_default(c.prepare_done_text, "Disc ready."));
                }
            } else {
                fail("Disc prepare failed.");
            }
            break;
    }
}

namespace {

// Starts at most one job, taking the first that applies: BIOS preparation, then a check that the
// toolchain is there, then disc preparation. When none can start, the trial is undone and the
// wizard opens at step 1.
void generate_decision(LauncherModel* m) {
    m->setup_open = 0;
    m->bios_switch_prompt = 0;
    m->bios_not_ready_prompt = 0;
    const LauncherModel& c = *m;
    if (c.bios_prepare && m->settings.bios_path[0]) {
        launcher_start_bios_prepare_job(m);
        return;
    }
    if (c.toolchain_step) {
        if (c.toolchain_present && c.toolchain_present() != 0) m->toolchain_installed = 1;
        if (!m->toolchain_installed) {
            // With a way back to the wizard, its step 0 opens and a trial stays pending; otherwise
            // the trial is rolled back.
            if (m->return_to_setup || c.setup_confirm_only) {
                m->setup_open = 1;
                m->setup_step = 0;
                m->return_to_setup = 0;
            } else if (!m->setup_open) {
                trial_undone(m);
            }
            return;
        }
    }
    if (m->rom.path[0] && (c.disc_prepare || c.disc_prepare_progress)) {
        launcher_save_selection(m);
        // A local copy, so that the argument does not point into rom.path, which the called
        // starter may rewrite.
        char path[512];
        set_text(path, m->rom.path);
        launcher_start_disc_prepare_job(m, path);
        return;
    }
    trial_undone(m);
    if (!(m->setup_open && !m->return_to_setup && !c.setup_confirm_only)) {
        m->setup_open = 1;
        m->setup_step = 1;
    }
    m->return_to_setup = 0;
}

}  // namespace

void launcher_generate_from_bios_panel(LauncherModel* m) {
    if (m == nullptr || m->job_running) return;
    m->bios_switch_prompt = 0;
    // The current path must be kept before it is replaced. With a.bin in settings and b.bin
    // pending, previous becomes a.bin and settings b.bin, and trial_undone later restores a.bin.
    // With nothing pending, the current BIOS is itself put on trial.
    set_text(m->previous_bios_path, m->settings.bios_path);
    // The BIOS chosen in the panel is the one on trial.
    if (m->pending_bios_path[0]) set_text(m->settings.bios_path, m->pending_bios_path);
    set_text(m->pending_bios_path, m->settings.bios_path);
    m->bios_trial = 1;
    launcher_refresh_bios_status(m);
    // Without build support no job could settle the trial, so it is rolled back at once.
    if (!m->build_support) {
        trial_undone(m);
        m->return_to_setup = 0;
        return;
    }
    generate_decision(m);
}

void launcher_generate_from_setup(LauncherModel* m) {
    if (m == nullptr || m->job_running) return;
    if (!launcher_bios_needs_build(m) || launcher_generate_block_reason(m) != nullptr) return;
    // Must come before generate_decision, which clears setup_open; this is how a later result
    // knows to bring the wizard back.
    if (m->setup_open) m->return_to_setup = 1;
    generate_decision(m);
}

// Opens no trial of its own, but whatever follows can settle one that is still open. Without build
// support, undoing it changes nothing when no trial is open.
void launcher_generate_from_play_prompt(LauncherModel* m) {
    if (m == nullptr || m->job_running) return;
    m->bios_not_ready_prompt = 0;
    if (!m->build_support) {
        trial_undone(m);
        m->return_to_setup = 0;
        return;
    }
    generate_decision(m);
}

}  // namespace corvantel
