#include "host/entry/program_main.h"
#include "mods/cheats/codebreaker.h"
#include "mods/providers/mod_state_registry.h"

int main(int argc, char** argv) {
    // The session and the snapshot container lie below the mod library and
    // reach it only through the slots filled here.
    install_mod_cheat_slots();
    install_mod_state_registry();
    return program_main(argc, argv);
}
