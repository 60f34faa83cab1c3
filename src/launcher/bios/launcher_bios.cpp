/*
 * Keeps the model's BIOS flags and status text in step with settings.bios_path, and answers
 * whether play, netplay, generating or leaving the setup wizard may go ahead. A picked path is
 * checked as a candidate first, then either stored, refreshed and saved, held as pending, or
 * refused. The yes-or-no questions run no check themselves: they read what the last refresh left
 * in the model, so a changed path needs a refresh before they are asked.
 */
#include "launcher/bios/launcher_bios.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/image/launcher_image.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

namespace fs = std::filesystem;

// The BIOS file's full path; the path as given when it cannot be made absolute.
std::string full_path(const char* path) {
    // Null and empty both give an empty string, which launcher_select_bios takes as a wish for no
    // BIOS.
    if (!path || !*path) return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    // Normalising is textual, so "/a/b/../c" becomes "/a/c" and links are not resolved.
    // launcher_select_bios relies on it to see two spellings of one path as equal.
    return ec ? std::string(path) : absolute.lexically_normal().string();
}

// Calls the port's check into a zeroed record; -1 without a callback, else the call's result.
int run_check(LauncherModel* m, const char* bios_path, LauncherBiosCheck& record) {
    std::memset(&record, 0, sizeof(record));
    // The host's callback wins when both are set; it also gets the selected image's path, or ""
    // when none is selected.
    if (m->host_bios_check)
        return m->host_bios_check(m->host_bios_user, bios_path, m->rom.selected ? m->rom.path : "", &record) ? 1 : 0;
    if (m->bios_check) return m->bios_check(bios_path, &record) ? 1 : 0;
    return -1;
}

// Verdicts 0 and 3 refuse a disc; a game without a disc-based profile is never refused here.
bool disc_refused(const LauncherModel* m) {
    return m->profile && m->profile->disc_based && (m->disc_identity.verdict == 0 || m->disc_identity.verdict == 3);
}

void status(LauncherModel* m, const char* text) { launcher_copy_text(m->bios_status, sizeof(m->bios_status), text); }

}  // namespace

void launcher_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    // Cleared up front because the early returns below set only what they have settled; flags of
    // the previous path would otherwise survive.
    m->bios_usable = m->bios_identified = m->bios_needs_build = m->bios_builtin = m->bios_rejected = 0;
    m->bios_status[0] = '\0';
    if (!m->bios_required) {
        m->bios_usable = 1;
        return;
    }
    const char* path = m->settings.bios_path;
    LauncherBiosCheck record;
    const int called = run_check(m, path, record);
    // With no callback the only test is whether the file opens, and an empty path counts as
    // usable.
    if (called < 0) {
        if (path[0] && launcher_file_opens(path)) m->bios_usable = 1;
        else if (path[0]) status(m, "BIOS file not found.");
        else {
            m->bios_usable = 1;
            status(m, "Using OpenBIOS.");
        }
        return;
    }
    if (called == 0) {
        status(m, "BIOS verification failed.");
        return;
    }
    // The callback filled this buffer, so its end is forced before it is read as a string.
    record.status[sizeof(record.status) - 1] = '\0';
    m->bios_builtin = record.builtin ? 1 : 0;
    // A built-in BIOS counts as usable even when the record's own usable field is 0.
    m->bios_usable = (record.usable || record.builtin) ? 1 : 0;
    m->bios_identified = record.identified ? 1 : 0;
    if (path[0]) m->bios_needs_build = record.needs_build ? 1 : 0;
    status(m, record.status);
    if (!record.status[0] && !path[0] && m->bios_usable && !m->bios_noun) status(m, "Using OpenBIOS.");
}

void launcher_check_bios(LauncherModel* m) {
    if (!m) return;
    m->bios_switch_prompt = 0;
    m->pending_bios_path[0] = '\0';
    // The request is used up here, so the wizard reopens once for each time it is set.
    if (m->return_to_setup) {
        m->return_to_setup = 0;
        m->setup_open = 1;
    }
    launcher_refresh_bios_status(m);
}

// The candidate is checked before the settings are touched, so a refusal changes only the status
// text and bios_rejected.
void launcher_select_bios(LauncherModel* m, const char* path) {
    if (!m) return;
    std::string candidate = full_path(path);
    // A cut path could name another file.
    if (candidate.size() >= sizeof(m->settings.bios_path)) {
        status(m, "That path is too long to select (at most 511 bytes).");
        m->bios_rejected = 1;
        return;
    }
    const std::string current = m->settings.bios_path;
    if (candidate.empty() && current.empty()) return;
    // The same path again (byte for byte: names differ by case here) changes nothing, not even a check.
    if (!candidate.empty() && candidate == current) return;
    LauncherBiosCheck record;
    const int called = run_check(m, candidate.c_str(), record);
    record.status[sizeof(record.status) - 1] = '\0';
    // An empty candidate sets clear, and no branch below sets adopt or needs_build for it, so the
    // BIOS is dropped whatever the check answers.
    bool adopt = false, clear = candidate.empty(), needs_build = false;
    if (called < 0) {
        // Nothing can judge the file here, so it is adopted; the refresh below reports one that
        // does not open.
        adopt = !candidate.empty();
    } else if (called == 0) {
        needs_build = !candidate.empty();
        std::strcpy(record.status, "BIOS verification failed.");
    } else if (!candidate.empty() && record.usable && !record.needs_build) {
        adopt = true;
    } else if (record.needs_build && !candidate.empty()) {
        needs_build = true;
    } else if (!candidate.empty()) {
        status(m, record.status[0] ? record.status : "That file is not a usable BIOS.");
        m->bios_rejected = 1;
        return;
    }
    if (adopt || clear) {
        // The path must be stored before the refresh, which reads it from the settings.
        launcher_copy_text(m->settings.bios_path, sizeof(m->settings.bios_path), adopt ? candidate.c_str() : "");
        m->pending_bios_path[0] = '\0';
        m->bios_trial = 0;
        launcher_refresh_bios_status(m);
        launcher_save_selection(m);
        return;
    }
    if (!needs_build) return;
    const char* text = record.status[0] ? record.status
                                        : "This retail BIOS is not compiled into the current build. Generate & "
                                          "rebuild to add it (or Use OpenBIOS).";
    const std::string message = text;
    launcher_copy_text(m->pending_bios_path, sizeof(m->pending_bios_path), candidate.c_str());
    status(m, message.c_str());
    if (m->setup_open) {
        // Only the first trial records the old path: with A in use, trying B and then C still
        // leaves A in previous_bios_path. Nothing is saved during a trial.
        if (!m->bios_trial) launcher_copy_text(m->previous_bios_path, sizeof(m->previous_bios_path), current.c_str());
        launcher_copy_text(m->settings.bios_path, sizeof(m->settings.bios_path), candidate.c_str());
        m->bios_trial = 1;
        launcher_refresh_bios_status(m);
        // The refresh emptied the status and may have had no text of its own, so the reason is put
        // back.
        if (!m->bios_status[0]) status(m, message.c_str());
    } else {
        // Outside the wizard the BIOS in use stays in the settings; the candidate waits in
        // pending_bios_path while the prompt is up.
        m->bios_switch_prompt = 1;
    }
}

// Stores first and checks afterwards, so a file that fails the check still becomes the setting and
// is saved.
void launcher_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    launcher_copy_text(m->settings.bios_path, sizeof(m->settings.bios_path), full_path(path).c_str());
    m->pending_bios_path[0] = '\0';
    m->bios_trial = 0;
    launcher_refresh_bios_status(m);
    launcher_save_selection(m);
}

void launcher_use_open_bios(LauncherModel* m) {
    if (!m) return;
    m->bios_not_ready_prompt = 0;
    // When the path is already empty this returns early, and closing the prompt is the only
    // effect.
    launcher_select_bios(m, "");
}

void launcher_bios_prompt_open(LauncherModel* m) {
    if (m) m->bios_not_ready_prompt = 1;
}
void launcher_bios_prompt_close(LauncherModel* m) {
    if (m) m->bios_not_ready_prompt = 0;
}

std::int32_t launcher_bios_not_confirmed(const LauncherModel* m) { return m && m->bios_required && !m->bios_builtin; }
// Narrower than launcher_bios_not_confirmed: a usable file that is not built in is unconfirmed but
// not missing.
std::int32_t launcher_bios_missing(const LauncherModel* m) {
    return m && m->bios_required && !m->bios_builtin && !m->bios_usable;
}

// Answers 0 when a running job or the disc already stops play, so 0 does not mean that play is
// allowed; launcher_can_play decides that.
std::int32_t launcher_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->bios_required || m->job_running || !m->rom.selected) return 0;
    if (std::strcmp(m->rom.size_text, "--") == 0 || disc_refused(m)) return 0;
    if (!m->settings.bios_path[0]) return 0;
    // A needed build blocks even a usable file; an unusable one blocks only when bios_noun is
    // unset.
    if (m->bios_needs_build) return 1;
    return (!m->bios_noun && !m->bios_usable) ? 1 : 0;
}

// The records carry no disc-prepare or BIOS-prepare hooks: no port here builds.
std::int32_t launcher_has_build_support(const LauncherModel* m) {
    return m && m->build_support && !m->setup_confirm_only && (m->disc_prepare || m->disc_prepare_progress) ? 1 : 0;
}
std::int32_t launcher_bios_needs_build(const LauncherModel* m) {
    return m && m->build_support && m->bios_required && m->settings.bios_path[0] && m->bios_needs_build;
}
std::int32_t launcher_can_prepare_bios(const LauncherModel* m) {
    return m && m->build_support && m->bios_prepare ? 1 : 0;
}

const char* launcher_bios_prepare_title(const LauncherModel* m) {
    return m && m->bios_prepare_title && m->bios_prepare_title[0] ? m->bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_bios_prepare_note(const LauncherModel*) {
    return "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
           "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_bios_prepare_button(const LauncherModel*) { return "Prepare BIOS"; }

const char* launcher_generate_block_reason(const LauncherModel* m) {
    // Null also means that no build is needed. This test covers a null model too, so the lines
    // below may read it.
    if (!launcher_bios_needs_build(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // A BIOS can be prepared without any disc.
    if (m->bios_prepare) return nullptr;
    if (!m->disc_prepare_progress && !m->disc_prepare) return "Generate is unavailable (project/SDK not found)";
    if (!m->rom.selected || !m->rom.path[0] || std::strcmp(m->rom.size_text, "--") == 0)
        return "Select a disc image first";
    if (m->disc_count > 1 && launcher_count_found_discs(m) < m->disc_count) return "Locate every disc of the set first";
    if (disc_refused(m)) return "Disc image not accepted";
    return nullptr;
}

std::int32_t launcher_can_generate(const LauncherModel* m) {
    // The need is tested separately because a null reason alone would also fit a BIOS that needs
    // no build.
    return launcher_bios_needs_build(m) && !launcher_generate_block_reason(m) ? 1 : 0;
}

std::int32_t launcher_can_confirm_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->rom.selected || !m->rom.path[0]) return 0;
    if (m->bios_required && !m->bios_usable) return 0;
    if (m->disc_count > 1 && launcher_count_found_discs(m) < m->disc_count) return 0;
    if (m->setup_confirm_only && !m->build_output_ready) return 0;
    if (m->profile && m->profile->disc_based) {
        // Stricter than disc_refused: only verdicts 1 and 2 pass, not every value other than 0 and
        // 3.
        if (m->disc_identity.verdict != 1 && m->disc_identity.verdict != 2) return 0;
        if (m->netplay_enabled && !m->disc_identity.tracks_ok) return 0;
    }
    return 1;
}

void launcher_confirm_setup(LauncherModel* m) {
    // Tests the gate itself, so a call that comes too early, or with a null model, changes
    // nothing.
    if (!launcher_can_confirm_setup(m)) return;
    launcher_save_selection(m);
    m->setup_open = 0;
    m->job_status[0] = '\0';
    m->error_text[0] = '\0';
}

std::int32_t launcher_can_play(const LauncherModel* m) {
    if (!m || !m->rom.selected || std::strcmp(m->rom.size_text, "--") == 0) return 0;
    if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
    if (m->profile && m->profile->disc_based) {
        if (disc_refused(m)) return 0;
    } else {
        // Each hash counts only when an expected value is set; disc-based games are judged by
        // their verdict instead.
        if (m->check_crc32 && !m->rom.crc32_match) return 0;
        if (m->expected_sha256 && m->expected_sha256_count && !m->rom.sha256_match) return 0;
        if (m->expected_sha1 && m->expected_sha1_count && !m->rom.sha1_match) return 0;
    }
    if (m->bios_required && !m->bios_usable) return 0;
    return m->job_running ? 0 : 1;
}

std::int32_t launcher_can_netplay(const LauncherModel* m) {
    if (!m || !m->netplay_enabled) return 0;
    // A game that is not disc-based passes without a selected image. A disc needs verdict 1
    // exactly: verdict 2 is enough for setup and play, but not here.
    if (!(m->profile && m->profile->disc_based)) return 1;
    return m->rom.selected && m->disc_identity.verdict == 1 && m->disc_identity.tracks_ok && m->disc_identity.title[0];
}

}  // namespace corvantel
