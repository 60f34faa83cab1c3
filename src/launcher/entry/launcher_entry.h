#pragma once
// What runs before the game session: decides whether the launcher runs,
// reads config.ini [Launcher] and the mod catalog, and either turns the
// stored settings into session arguments (skip_launcher) or runs the
// launcher window and, on Play, writes config.ini, rom.cfg and bios.cfg and
// appends the user's choices. It never starts the session itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel {

struct RunOptions;
struct GbaLauncherConfig;
struct LauncherSettings;
struct LauncherLaunchConfig;

// The launcher window: title, settings in and out, the port's description,
// the base directory, the current image path and the buffer for the chosen
// image. 0 Play, 1 closed, 2 the window could not be opened (or the picker
// self-test ran), 3 relaunch after a build.
using LauncherRunWindow = std::int32_t (*)(const char* title, LauncherSettings* settings,
                                           const LauncherLaunchConfig* config, const char* base_dir,
                                           const char* image_path, char* result, std::size_t result_size);

// Until the window is built the slot holds one that cannot open (result 2,
// said once on standard error). Returns the window it replaces.
LauncherRunWindow set_launcher_window(LauncherRunWindow window);
std::int32_t launcher_window_unavailable(const char* title, LauncherSettings* settings,
                                         const LauncherLaunchConfig* config, const char* base_dir,
                                         const char* image_path, char* result, std::size_t result_size);

// True when the launcher would be shown: "--launcher" given, or none of
// "--no-launcher", CORVANTEL_NO_LAUNCHER (on) and the automation arguments.
bool launcher_wanted(const std::vector<std::string>& arguments, const char* no_launcher_env);

// 1: end the process with 0 (the user closed the launcher); 2: end it with
// 1 (a netplay launch record was refused). Zero: run
// the session with `arguments` as they now stand ("--launcher" and
// "--no-launcher" removed, the launcher's arguments appended).
int launcher_entry(std::vector<std::string>& arguments, const RunOptions& options);

// The settings arguments: scale, volume, filters, screen, window mode and view.
void gba_launcher_append_run_args(std::vector<std::string>& arguments, const GbaLauncherConfig& config,
                                  const RunOptions& options);

// The override when given, else the default name; a relative name joined to `base`.
std::string resolve_beside_base(const std::string& base, const char* override_name, const char* default_name);
// Empty for an empty value or a path that does not exist; else the weakly canonical path.
std::string resolve_existing_relative_to_file(const std::string& value, const std::string& anchor_file);
// A relative value joined to the anchor file's directory, lexically normal.
std::string resolve_relative_to_file(const std::string& anchor_file, const std::string& value);
// The parent directory of the program path, "." when it has none.
std::string launcher_base_directory(const std::vector<std::string>& arguments);

}  // namespace corvantel
