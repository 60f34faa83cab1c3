#pragma once
// Selecting the game image and recording what is known of it (name, size,
// digests against the port's identities), and the remembered-selection
// files rom.cfg, disc.cfg and bios.cfg in the launcher's files directory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvantel {

struct LauncherModel;
struct LauncherSettings;

// Selects the image (null or empty deselects) and fills model->rom anew.
void launcher_select_rom(LauncherModel* model, const char* path);
// Makes disc i current and selects its path (ignored for the current disc).
void launcher_disc_select(LauncherModel* model, std::int32_t disc);
// Stores a user path for one disc of the set (a .sbi file through the port's resolver).
void launcher_disc_set_path(LauncherModel* model, std::int32_t disc, const char* path);
// Fills missing discs of a set from the naming of a found one ("Disc 1" ->
// "Disc 2"); the number of discs filled.
std::int32_t launcher_find_other_discs(LauncherModel* model);
// Writes rom.cfg, disc.cfg and bios.cfg (unless no_cfg_files) and tells the port.
void launcher_save_selection(LauncherModel* model);
// Remembers an accepted cartridge image in the remembered-image file.
void launcher_remember_rom(LauncherModel* model);
// Copies the settings block out (when `out` is given), then remembers the image.
void launcher_export_settings(LauncherModel* model, LauncherSettings* out);
// The first line of `directory`/`name` when it names a file that opens; 1 found.
std::int32_t launcher_read_cfg_path(const char* directory, const char* name, char* out, std::size_t size);

// "%.2f MB (%lld Mbit)" of a size, "--" for 0.
std::string launcher_size_text(std::uint64_t size);

}  // namespace corvantel
