#pragma once
// What runs before the game session: decides whether the launcher would be
// shown and hands the argument list on without "--launcher" and
// "--no-launcher". This build has no launcher window, so where it would be
// shown the session starts instead (said once on standard error).
#include <string>
#include <vector>

namespace corvantel {

struct GameIdentity;
struct LauncherOffers;

// True when the launcher would be shown: "--launcher" given, or none of
// "--no-launcher", CORVANTEL_NO_LAUNCHER (on) and the automation arguments.
bool launcher_wanted(const std::vector<std::string>& arguments, const char* no_launcher_env);

// Nonzero: end the process with 0 (the user closed the launcher). Zero: run
// the session with `arguments` as they now stand. The launcher reads only
// who the game is and what it offers, never the session's hooks.
int launcher_entry(std::vector<std::string>& arguments, const GameIdentity& game, const LauncherOffers& offers);

}  // namespace corvantel
