#pragma once
// The session's side of the replay recorder and player: the sixteen hooks
// through which they reach the machine, the identity of a recording, the
// choice between playing and recording, and the frame-start cheat hook.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/replay/replay_hooks.h"

namespace corvantel {

struct Session;
struct SessionAutomation;

// The sixteen hooks of a recording or playback, in their slot order.
std::uint64_t frame_counter_hook(const Session& s);
std::uint64_t state_generation_hook();
bool serialize_checkpoint(Session& s, debug::ReplayBytes& out, std::string& error);
// Applies a checkpoint (checked whole first), then what any state load
// does: the live key source, the clock, the frame base, a fresh rewind
// history and pacer.
bool load_checkpoint(Session& s, const debug::ReplayBytes& bytes, std::string& error);
std::string host_bookkeeping_text();
bool parse_host_bookkeeping(const std::string& text);  // exactly five values
void diagnostic_regions(Session& s, std::vector<DiagnosticRegion>& out);
void save_memory_snapshot(const Session& s, debug::ReplayBytes& out);
std::uint64_t save_change_count_hook(const Session& s);
void capture_frame_input(const Session& s, DiagnosticFrameInput& out);
void apply_frame_input(Session& s, const DiagnosticFrameInput& in);
void request_unwind_hook();
std::string native_set_text_a();  // publishes the held translations
std::string native_set_text_b();
void native_set_reset();

debug::ReplayHooks make_replay_hooks(Session& s);
debug::DiagnosticsIdentity make_diagnostics_identity(const Session& s);

// Starts the player (--replay-diagnostic) or, in a window session that
// presents in place, the recorder. 0 to go on, else the exit code (2).
int arm_replay(Session& s);

// A recorded native set: hexadecimal keys separated by single spaces, at
// most kReplayNativeSetLimit of them, handed to the healing slot, which
// heals them under its own rules and bound. Without that slot each key must
// be a function this process has already translated.
inline constexpr std::size_t kReplayNativeSetLimit = 4096;
bool replay_native_set_command(const std::string& text, std::string& error);

// The frame-start hook: mod cheats, then the environment cheat list.
void apply_cheats_frame(SessionAutomation& automation);

// Installs the frame-start hook when there are cheats to apply or the game
// has a view-geometry callback: `apply_cheats_frame`, then the callback with
// the current geometry. The callback is also told the geometry once now.
void arm_frame_start_hook(Session& s, bool mod_cheats);

}  // namespace corvantel
