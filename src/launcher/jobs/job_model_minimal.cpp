/*
 * Copies a chosen image path into the job model, saves the chosen paths as one-line files, and
 * words the BIOS status by whether a path is set, without looking at the BIOS file itself.
 */
#include "launcher/jobs/job_model_minimal.h"

#include <cstdio>
#include <string>

#include "platform/folder_write.h"

namespace corvantel {
namespace {

void write_line_file(const char* folder, const char* name, const char* line) {
    const std::string text = std::string(line) + "\n";
    platform::write_file_below(folder[0] ? folder : ".", name, text.data(), text.size(), platform::kDefaultFileMode,
                               platform::FolderReplace::any);
}

}  // namespace

void launcher_select_rom(LauncherJobModel* model, const char* path) {
    if (model == nullptr || path == nullptr) return;
    std::snprintf(model->rom_path, sizeof model->rom_path, "%s", path);
}

void launcher_save_selection(LauncherJobModel* model) {
    if (model == nullptr) return;
    // An empty path skips its file, so whatever rom.cfg or bios.cfg held before stays in place.
    if (model->rom_path[0]) write_line_file(model->base_dir, "rom.cfg", model->rom_path);
    if (model->bios_path[0]) write_line_file(model->base_dir, "bios.cfg", model->bios_path);
}

void launcher_refresh_bios_status(LauncherJobModel* model) {
    if (model == nullptr) return;
    std::snprintf(model->bios_status, sizeof model->bios_status, "%s",
                  model->bios_path[0] ? "BIOS selected." : "No BIOS selected.");
}

}  // namespace corvantel
