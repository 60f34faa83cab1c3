/*
 * Starts the built program through the shell and compares what it prints with the help text and
 * option names linked into the test. The tests share one helper that returns standard output and
 * the exit code, so they see what a user at a terminal would get. It relies on POSIX popen and
 * wait statuses.
 */
#include <gtest/gtest.h>

#include "host/config/command_line.h"

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RunResult {
    // Standard output only, since run_program discards stderr.
    std::string out;
    int code;
};

// Runs the real executable with stdin closed to anything interactive.
RunResult run_program(const std::string& args) {
    // args is pasted in unquoted so that the shell splits it into separate arguments.
    std::string cmd = std::string(QUENLO_PROGRAM_PATH) + " " + args + " 2>/dev/null </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    RunResult r{"", -1};
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int status = pclose(p);
    // pclose returns a wait status, not an exit code; -1 marks a run that did not exit normally.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(ProgramHelpTest, HelpSpellingsPrintUsageExactly) {
    for (const char* args : {"--help", "-h", "--rom x.gba --help", "--bios a --rom b -h", "a b --help"}) {
        SCOPED_TRACE(args);
        RunResult r = run_program(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, corvantel::command_line_help());
    }
}

// Every option the parser and the launcher switch take has exactly one line
// of its own ("  --name" then a blank, a value or "="), and every line fits
// a terminal.
TEST(ProgramHelpTest, HelpListsEveryOptionOnALineOfItsOwn) {
    const std::string out = run_program("--help").out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> names = corvantel::command_line_option_names();
    names.insert(names.end(), {"--launcher", "--no-launcher"});
    // The floor counts the two launcher names and keeps a shrunken list from passing with little
    // checked.
    EXPECT_GE(names.size(), 45u);
    for (const std::string& name : names) {
        int count = 0;
        for (const std::string& line : lines) {
            if (line.rfind("  " + name, 0) != 0) continue;
            // For "--rom" this is the character at index 7; a longer option starting the same way
            // has a letter or dash there and is not counted.
            const char next = line.size() > 2 + name.size() ? line[2 + name.size()] : '\0';
            if (name.back() == '=' || next == ' ' || next == '<' || next == ',') ++count;
        }
        // -h shares the line of --help and never starts one, so the count from the loop is
        // replaced.
        if (name == "-h") count = out.find("  --help, -h ") != std::string::npos ? 1 : 0;
        EXPECT_EQ(count, 1) << name << " in\n" << out;
    }
    for (const std::string& line : lines) EXPECT_LE(line.size(), 110u) << line;
}

TEST(ProgramHelpTest, LookalikesAreNotHelp) {
    for (const char* args : {"-H", "-help", "--help=1", "--HELP", "-hh", "--no-launcher -help"}) {
        SCOPED_TRACE(args);
        RunResult r = run_program(args);
        EXPECT_EQ(r.out.find("usage: OrrivaneQuenlo"), std::string::npos);
    }
}
