// SWI entry leaves no host frame behind: the BIOS vector's host function is
// entered by a jump, checked in the machine code of this very binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/exceptions/exceptions.h"

namespace {

std::vector<std::string> disassembly_of(const std::string& symbol) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = ::testing::TempDir() + "swi_tailcall_" + symbol + ".txt";
    const std::string cmd =
        "objdump -d --no-show-raw-insn --disassemble='" + symbol + "' '" + exe + "' > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(f, line);) {
        if (line.find("<" + symbol + ">:") != std::string::npos) inside = true;
        else if (inside && line.empty()) break;
        else if (inside) lines.push_back(line);
    }
    return lines;
}

TEST(SwiTailCallTest, BiosVectorIsEnteredByAJump) {
    volatile auto keep = &runtime_swi;  // make sure the function is linked in
    (void)keep;
    const auto lines = disassembly_of("_Z11runtime_swij");
    ASSERT_FALSE(lines.empty());
    const std::regex indirect_jump(R"(\sjmp\s+\*)");
    const std::regex indirect_call(R"(\scall\s+\*)");
    int jumps = 0, calls = 0;
    for (const std::string& l : lines) {
        jumps += std::regex_search(l, indirect_jump) ? 1 : 0;
        calls += std::regex_search(l, indirect_call) ? 1 : 0;
    }
    EXPECT_EQ(jumps, 1);
    // The one indirect call is the lookup, which returns before the jump.
    EXPECT_LE(calls, 1);
}

}  // namespace
