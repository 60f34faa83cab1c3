#include "host/entry/program_main.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char kUsage[] =
    "OrrivaneQuenlo [--bios <path>] [--rom <path>] [--view-width <240..480>] [--resize-view] [game.toml]\n"
    "The BIOS and ROM must match the SHA-1 identities in game.toml.\n"
    "View width defaults to the faithful 240; 288 is the recommended experimental extended view. "
    "384 is a progressive test width; 480 is an exact-2x research mode. "
    "--resize-view instead follows the live window aspect ratio.\n";

// Only the exact spellings count; -H, -help and --help=1 are not help.
bool is_help_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

}  // namespace

int program_main(int argc, char** argv) {
    if (is_help_request(argc, argv)) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 0;
    }
    // The session runner is not part of this build yet.
    std::fputs("[corvantel:runtime] no game session in this build; see --help\n", stderr);
    return 1;
}
