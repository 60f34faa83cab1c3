#include "app/program_main.h"
#include "mods/cheats/codebreaker.h"
#include "mods/providers/mod_state_registry.h"
#include "mods/session/mod_session.h"

namespace {
// The game's built-in plug-in, in the registries before the program starts.
[[maybe_unused]] const bool g_adaptive_view_registered = register_adaptive_view_plugin();
}  // namespace

int main(int argc, char** argv) {
    // The session and the snapshot container lie below the mod library and
    // reach it only through the slots filled here.
    install_mod_cheat_slots();
    install_mod_session_slots();
    install_mod_state_registry();
    return program_main(argc, argv);
}
