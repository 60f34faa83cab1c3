#pragma once
// The one entry into the launcher window: answers a waiting netplay launch
// record without a window, remembers the window's size in
// launcher-window.ini beside the configuration file, runs the window and
// hands back the path to launch and the edited settings.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvantel {

struct LauncherSettings;
struct LauncherLaunchConfig;

// 0 Play (or an accepted launch record), 1 closed or a refused record, 2 no
// window (or the picker self-test ran), 3 relaunch after a build.
std::int32_t run_window(const char* title, LauncherSettings* settings, const LauncherLaunchConfig* config,
                        const char* base_dir, const char* image_path, char* result, std::size_t result_size);

// True when a run_window since the last call refused a netplay launch
// record (the process then ends with 1, not with the 0 of a closed window);
// the call clears it.
bool launcher_take_netplay_refusal();

// The window-dimension rule: 200..16384 in decimal with only blanks, tabs
// and line ends after it; 0 when refused.
int launcher_window_dimension(const char* text);

struct LauncherWindowSize {
    int width;
    int height;
};
inline constexpr LauncherWindowSize kLauncherDefaultSize{1100, 880};

// "launcher-window.ini" in the folder of `config_path`; empty when there is
// no configuration path or the name would need more than 1,024 bytes.
std::string launcher_window_size_path(const char* config_path);
// The remembered size, or 1100 x 880 when the file is missing, unreadable,
// too large or either value is missing or refused.
LauncherWindowSize launcher_window_size_read(const std::string& path);
// Replaces the file with its three lines; false when a side is out of range
// or the write failed.
bool launcher_window_size_write(const std::string& path, int width, int height);

// The reply line of the launch-record hand-over.
std::string launcher_netplay_status_json(bool ok, const char* why);

}  // namespace corvantel

extern "C" {
void launcher_set_keep_sdl(std::int32_t keep);
std::int32_t launcher_relaunch_path(char* buffer, std::size_t size);
}
