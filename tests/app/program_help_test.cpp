#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "OrrivaneQuenlo [--bios <path>] [--rom <path>] [--view-width <240..480>] [--resize-view] [game.toml]\n"
    "The BIOS and ROM must match the SHA-1 identities in game.toml.\n"
    "View width defaults to the faithful 240; 288 is the recommended experimental extended view. "
    "384 is a progressive test width; 480 is an exact-2x research mode. "
    "--resize-view instead follows the live window aspect ratio.\n";

struct RunResult {
    std::string out;
    int code;
};

// Runs the real executable with stdin closed to anything interactive.
RunResult run_program(const std::string& args) {
    std::string cmd = std::string(QUENLO_PROGRAM_PATH) + " " + args + " 2>/dev/null </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    RunResult r{"", -1};
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(ProgramHelpTest, HelpSpellingsPrintUsageExactly) {
    for (const char* args : {"--help", "-h", "--rom x.gba --help", "--bios a --rom b -h", "a b --help"}) {
        SCOPED_TRACE(args);
        RunResult r = run_program(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, kUsage);
    }
}

TEST(ProgramHelpTest, LookalikesAreNotHelp) {
    for (const char* args : {"-H", "-help", "--help=1", "--HELP", "-hh", "--no-launcher -help"}) {
        SCOPED_TRACE(args);
        RunResult r = run_program(args);
        EXPECT_EQ(r.out.find("OrrivaneQuenlo [--bios"), std::string::npos);
    }
}
