#pragma once
// The window session's once-per-frame contact with the user: input to the
// machine, the assist script, rewind capture and rewind, hotkeys, state
// slots, the background and terminate flush, and the autosave.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace corvantel {

struct RunOptions;
struct Session;

struct RewindEntry {
    std::uint64_t frame = 0;          // PPU frame counter when captured
    std::vector<std::uint8_t> image;  // a whole snapshot container
};

// The host actions' own state; the flags they share with the frame body
// (quit, pause, fast-forward, the last handled frame) are the window mode's.
struct HostActions {
    std::uint64_t rewind_depth = 0;  // entries kept; 0 = no capture
    std::uint64_t rewind_interval = 1;
    std::uint64_t rewind_next_frame = 0;
    std::deque<RewindEntry> rewind_history;  // oldest first

    std::size_t assist_script_index = 0;
    std::uint64_t host_pump_count = 0;
    bool scripted_fast_forward = false;

    bool key_trace_written = false;
    std::uint16_t key_trace_last = 0;

    // The schedule itself (enabled, next frame) is the save upkeep's.
    std::uint64_t autosave_interval = 0;
    bool autosave_error_reported = false;
};

// The window session's set-up of what the host actions use: the key files,
// the touch policy and config.ini beside the program, the rewind history, the
// fast-forward speed and the autosave schedule. Without an open window only
// the rewind history and the speed are set.
void start_host_actions(Session& s);

// Rewind set-up from the run options: interval (1 when 0), depth 0 without
// rewind seconds, else enough entries for that many seconds plus one.
void arm_rewind_history(HostActions& actions, const RunOptions& options, std::uint64_t frame);

// One second back from `frame` (0 for the first second).
inline std::uint64_t rewind_target_frame(std::uint64_t frame) { return frame < 60 ? 0 : frame - 60; }
// Index of the newest entry captured at or before `target`; history.size() when none.
std::size_t find_rewind_entry(const std::deque<RewindEntry>& history, std::uint64_t target);

// Once per frame of a window session; does nothing without a window.
void run_host_actions(Session& s);
// Loads a state file into the running machine; the caller asks for the unwind.
bool load_state_file(Session& s, const std::string& path, std::string& error);
// The suspend state and its marker, on the autosave schedule.
void run_autosave(Session& s, std::uint64_t frame);

}  // namespace corvantel
