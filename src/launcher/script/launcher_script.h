#pragma once
// The launcher driven without a user: ZUB_SCRIPT holds ';'-separated
// commands, one of which runs per drawn frame (pages, players, captures,
// window size, synthesised mouse, keys and text, waits, PNG shots of the
// frame, quit). Without the variable nothing here is active. Main thread.
#include <cstdint>

namespace corvantel {

struct LauncherModel;
struct LauncherPlatform;

inline constexpr int kLauncherScriptBytes = 2048;
inline constexpr int kLauncherScriptCommands = 64;

void launcher_script_load();
// 1 asks to quit. Commands that need the model wait for a frame with one.
int launcher_script_step(LauncherPlatform* platform, LauncherModel* m);
int launcher_script_tick(LauncherPlatform* platform, LauncherModel* m);
int launcher_script_tick_bare(LauncherPlatform* platform);
// Writes the current GL frame of width x height as a PNG; 1 written.
int launcher_script_shot(const char* path, int width, int height);

// What the running script holds, for the tests.
struct LauncherScriptState {
    bool active;
    std::int32_t command_count;
    std::int32_t next_command;
    std::int32_t wait;
    const char* text_buffer;
};
LauncherScriptState launcher_script_state();

}  // namespace corvantel
