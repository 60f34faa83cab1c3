// The dispatch functions must leave no host frame behind: checked in the
// machine code of this very binary and by a guest loop of ten million jumps.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <vector>

#include "dispatch_test_support.h"

// Host functions in this file jump through the dispatcher in tail position,
// as generated code does; keep them optimised in every build type.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O2")
#endif

namespace {

std::vector<std::string> disassembly_of(const std::string& symbol) {
    core_test::TempDir dir;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = dir.file("dis.txt");
    const std::string cmd =
        "objdump -d --no-show-raw-insn --disassemble='" + symbol + "' '" + exe + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> lines;
    std::istringstream in(core_test::read_text(out));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("<" + symbol + ">:") != std::string::npos) inside = true;
        else if (inside && line.empty()) break;
        else if (inside) lines.push_back(line);
    }
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::regex& re) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
}

const std::regex kIndirectJump(R"(\sjmp\s+\*)");
const std::regex kIndirectCall(R"(\scall\s+\*)");
const std::regex kAnyCall(R"(\scall\s)");
const std::regex kJumpToDispatch(R"(\sjmp\s+[0-9a-f]+ <_Z16runtime_dispatchj>)");
const std::regex kJumpToDispatchTls(R"(\sjmp\s+[0-9a-f]+ <_Z20runtime_dispatch_tlsv>)");

TEST(DispatchTailCallTest, DispatchJumpsToTheHostFunction) {
    const auto lines = disassembly_of("_Z16runtime_dispatchj");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(has(lines, kIndirectJump));
    EXPECT_FALSE(has(lines, kIndirectCall));
    // The only call is the lookup, which returns before the jump.
    for (const std::string& l : lines) {
        if (std::regex_search(l, kAnyCall)) {
            EXPECT_NE(l.find("runtime_native_dispatch"), std::string::npos) << l;
        }
    }
}

TEST(DispatchTailCallTest, ThreadLocalDispatchJumpsToTheHostFunction) {
    const auto lines = disassembly_of("_Z20runtime_dispatch_tlsv");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(has(lines, kIndirectJump));
    EXPECT_FALSE(has(lines, kIndirectCall));
}

TEST(DispatchTailCallTest, ExchangeVariantsEndInJumps) {
    for (const char* symbol : {"_Z30runtime_dispatch_with_exchangej", "_Z34runtime_dispatch_with_exchange_tlsv"}) {
        SCOPED_TRACE(symbol);
        const auto lines = disassembly_of(symbol);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(has(lines, kIndirectJump) || has(lines, kJumpToDispatch) || has(lines, kJumpToDispatchTls));
        EXPECT_FALSE(has(lines, kIndirectCall));
        for (const std::string& l : lines) {
            if (std::regex_search(l, kAnyCall)) {
                EXPECT_TRUE(l.find("runtime_native_dispatch") != std::string::npos ||
                            l.find("runtime_trace") != std::string::npos)
                    << l;
            }
        }
    }
}

// Two guest functions that jump to each other through the dispatcher.
constexpr std::uint32_t kPing = 0x08000000;
constexpr std::uint32_t kPong = 0x08000400;
constexpr std::uint64_t kJumps = 10'000'000;
std::uint64_t g_jumps = 0;
std::uintptr_t g_lowest_frame = UINTPTR_MAX;
std::uintptr_t g_highest_frame = 0;

void note_frame(std::uintptr_t frame) {
    g_lowest_frame = std::min(g_lowest_frame, frame);
    g_highest_frame = std::max(g_highest_frame, frame);
}

void pong();
void ping() {
    note_frame(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    if (++g_jumps >= kJumps) return;
    g_cpu.R[15] = kPong;
    return runtime_dispatch(kPong);
}
void pong() {
    note_frame(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    if (++g_jumps >= kJumps) return;
    g_cpu.R[15] = kPing | 1;
    return runtime_dispatch_with_exchange(kPing | 1);
}

TEST(DispatchTailCallTest, TenMillionJumpsRunInBoundedHostStack) {
    core_test::reset_core_state();
    g_jumps = 0;
    g_lowest_frame = UINTPTR_MAX;
    g_highest_frame = 0;
    static constexpr GuestDispatchEntry table[] = {{kPing, 1, 0, 0, ping}, {kPong, 1, 0, 0, pong}};
    runtime_set_dispatch_tables(table, 2, nullptr, 0);
    g_cpu.cpsr |= CPSR_T_BIT;
    runtime_dispatch(kPing);
    EXPECT_EQ(g_jumps, kJumps);
    // Each frame would cost at least 16 bytes; ten million of them would not fit.
    EXPECT_LT(g_highest_frame - g_lowest_frame, 4096u);
    core_test::reset_core_state();
}

}  // namespace
