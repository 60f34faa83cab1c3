#pragma once
// The session's side of the replay recorder and player: the sixteen hooks
// through which they reach the machine, the identity of a recording, the
// choice between playing and recording, and the frame-start cheat hook.
#include <cstdint>
#include <functional>
#include <string>

#include "diagnostics/replay/replay_hooks.h"

namespace corvantel {

struct Session;
struct SessionAutomation;

debug::ReplayHooks make_replay_hooks(Session& s);
debug::DiagnosticsIdentity make_diagnostics_identity(const Session& s);

// Starts the player (--replay-diagnostic) or, in a window session that
// presents in place, the recorder. 0 to go on, else the exit code (2).
int arm_replay(Session& s);

// A recorded native set: hexadecimal keys separated by single spaces. At
// most kReplayNativeSetLimit keys; each must be a function this process
// has already translated (the player compiles nothing of its own).
inline constexpr std::size_t kReplayNativeSetLimit = 4096;
bool replay_native_set_command(const std::string& text, std::string& error);

// Filled by the mod packages when they apply their cheats each frame;
// empty until then.
extern std::function<void()> g_mod_cheats_frame_hook;
// The frame-start hook: mod cheats, then the environment cheat list.
void apply_cheats_frame(const SessionAutomation& automation);

}  // namespace corvantel
