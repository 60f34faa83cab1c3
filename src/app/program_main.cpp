/*
 * Takes the program from its argument list to an exit code. A help request prints the usage text
 * and ends before any options exist; otherwise the launcher runs first, and its result decides
 * whether the game session starts.
 */
#include "app/program_main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/config/command_line.h"
#include "host/session/session_runner.h"
#include "launcher/entry/launcher_entry.h"
#include "launcher/ui/launcher_window.h"

namespace {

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
        std::fputs(corvantel::command_line_help().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    corvantel::RunOptions options = corvantel::make_game_run_options();
    std::vector<std::string> arguments(argv, argv + argc);
    corvantel::set_launcher_window(corvantel::run_window);
    // 0 goes on to the session; 2 exits with code 1, and other nonzero results exit with 0.
    if (const int ended = corvantel::launcher_entry(arguments, options); ended != 0) {
        options.netplay_host = nullptr;
        return ended == 2 ? 1 : 0;
    }
    // These pointers lead into the strings of `arguments`, which must stay alive and unresized
    // until run_game returns.
    std::vector<char*> session_argv;
    session_argv.reserve(arguments.size() + 1);
    for (std::string& a : arguments) session_argv.push_back(a.data());
    // The closing null follows the argv convention and is not part of the count passed below.
    session_argv.push_back(nullptr);
    return corvantel::run_game(static_cast<int>(arguments.size()), session_argv.data(), options);
}
