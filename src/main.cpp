#include "host/entry/program_main.h"
#include "mods/cheats/codebreaker.h"

int main(int argc, char** argv) {
    // The session lies below the mod library and reaches it only through
    // the slots filled here.
    install_mod_cheat_slots();
    return program_main(argc, argv);
}
