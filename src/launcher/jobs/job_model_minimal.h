#pragma once
// The smallest form of the launcher model and its launch configuration that
// the background job needs: the port's build hooks and texts, the selected
// image and BIOS, the job and wizard fields, and the BIOS trial. The full
// records of the launcher model take its place when they join; until then
// the three model operations below are this form's own.
#include <cstdint>

namespace corvantel {

struct LauncherJob;

using LauncherJobProgressFn = void (*)(void* job, float fraction, const char* text);
using LauncherPathHook = std::int32_t (*)(const char* input, char* output, std::int32_t output_size, char* message,
                                          std::int32_t message_size, LauncherJobProgressFn progress, void* job);
using LauncherDiscPrepareHook = std::int32_t (*)(const char* input, char* output, std::int32_t output_size,
                                                 char* message, std::int32_t message_size);
using LauncherToolchainHook = std::int32_t (*)(std::int32_t mode, const char* archive, char* message,
                                               std::int32_t message_size, LauncherJobProgressFn progress, void* job);
using LauncherBiosPrepareHook = std::int32_t (*)(const char* input, char* message, std::int32_t message_size,
                                                 LauncherJobProgressFn progress, void* job);
using LauncherToolchainPresentHook = std::int32_t (*)();

// The job's part of the launch configuration.
struct LauncherJobConfig {
    std::uint8_t build_support;
    std::uint8_t toolchain_step;
    std::uint8_t build_after_prepare;
    std::uint8_t relaunch_after_build;
    std::uint8_t setup_confirm_only;
    LauncherPathHook disc_prepare_progress;
    LauncherDiscPrepareHook disc_prepare;
    LauncherPathHook rebuild;
    LauncherToolchainHook toolchain_ensure;
    LauncherToolchainPresentHook toolchain_present;
    LauncherPathHook pgo_optimize;
    LauncherPathHook fmv_timing_optimize;
    LauncherBiosPrepareHook bios_prepare;
    const char* prepare_progress_text;
    const char* prepare_done_text;
    const char* build_progress_text;
    const char* build_done_text;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    const char* bios_prepare_title;
    const char* bios_prepare_progress_text;
    const char* bios_ready_text;
};

struct LauncherJobModel {
    LauncherJobConfig config;
    char base_dir[512];  // where rom.cfg and bios.cfg are written
    char rom_path[512];
    char bios_path[512];  // settings.bios_path
    char bios_status[256];
    // Job and wizard state.
    std::uint8_t job_running;
    float job_phase;
    float job_progress;
    char job_title[128];
    char job_status[256];
    char error_text[256];
    std::uint8_t build_output_ready;
    char build_output_path[512];
    std::int32_t exit_action;
    std::uint8_t pgo_prompt;
    std::uint8_t fmv_timing_prompt;
    std::uint8_t setup_open;
    std::int32_t setup_step;
    std::uint8_t toolchain_auto_download;
    std::uint8_t toolchain_installed;
    std::uint8_t toolchain_update_available;
    std::uint8_t toolchain_update_skipped;
    char toolchain_zip_path[512];
    // BIOS trial.
    std::uint8_t bios_trial;
    char previous_bios_path[512];
    char pending_bios_path[512];
    std::uint8_t return_to_setup;
    std::uint8_t bios_switch_prompt;
    std::uint8_t bios_not_ready_prompt;
    std::uint8_t bios_needs_build;
    std::uint8_t bios_required;
};

// This form's model operations: select an image path, write rom.cfg and
// bios.cfg (one line each) in base_dir, and state the BIOS in bios_status.
void launcher_select_rom(LauncherJobModel* model, const char* path);
void launcher_save_selection(LauncherJobModel* model);
void launcher_refresh_bios_status(LauncherJobModel* model);

}  // namespace corvantel
