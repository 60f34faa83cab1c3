
// The check before every guest instruction: HALT unwinds, the first check in
// User or System mode after a VBlank presents the frame in place (within the
// call-depth and host-stack budgets), stop and break PCs end guest code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime_machine_fixture.h"
#include "support/bios_halt.h"

namespace runtime_test {
namespace {

// Drives runtime_should_yield() through the global state it reads; the low byte of the answer is 1
// to leave guest code and 0 to go on. The fixture supplies a fake call depth, a known PC and a
// marked stack base. A test then moves the VBlank counter, and the next check presents through the
// hook, hands the VBlank back to the caller or leaves it pending. The hook records its arguments
// in the fixture, so the count of presents tells a frame shown in place from a plain 0.
std::uint32_t g_fake_depth = 0;
std::uint32_t fake_depth() { return g_fake_depth; }

class YieldCheckTest : public RuntimeMachineTest {
protected:
    // The fake depth is a file-level variable that outlives a test, so it goes back to 0 here. The
    // PC set here is the one the expected messages print, and the stack base marked here is where
    // host-stack use is measured from.
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        g_fake_depth = 0;
        g_runtime_core_links.call_stack_depth = fake_depth;
        g_cpu.R[15] = 0x08000100;
        runtime_mark_stack_base();
    }
    // A VBlank is nothing but a changed counter. The check that takes it brings
    // g_runtime_last_yield_vblank level with the count, so one call here gives at most one
    // present.
    void new_vblank() { ++g_runtime_vblank_count; }
    // The hook captures this, so it may run only while the fixture is alive. Its return value is
    // the stop answer: true asks the runtime to stop.
    void install_present(bool answer) {
        runtime_set_present_hook([this, answer](std::uint64_t count, bool halted) {
            ++presents;
            last_count = count;
            last_halted = halted;
            return answer;
        });
    }
    int presents = 0;
    std::uint64_t last_count = 0;
    bool last_halted = false;
};

TEST_F(YieldCheckTest, RunningCodeContinues) {
    EXPECT_EQ(runtime_should_yield(), 0u);
    EXPECT_EQ(runtime_should_yield_abi(), 0);
}

TEST_F(YieldCheckTest, HaltedCpuAnswersOneExceptAtThePresentInPlace) {
    install_present(false);
    quenlo_test::halt_from_bios();
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    // The answers run 1, 0, 1: the check that presents lets the code go on once, and with no new
    // VBlank the halt shows again.
    new_vblank();
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
    EXPECT_EQ(presents, 1);
    EXPECT_TRUE(last_halted);
    EXPECT_EQ(last_count, g_runtime_vblank_count);
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
}

struct ModeCase {
    std::uint32_t mode;
    std::uint32_t irq_depth;
};

TEST_F(YieldCheckTest, NoVBlankYieldInPrivilegedModesOrInsideAHandler) {
    install_present(false);
    new_vblank();
    // The first two rows are blocked by mode alone, with depth 0; the last two have an allowed
    // mode and are blocked by a nonzero handler depth. A blocked check and a presenting one both
    // answer 0, so only the present count separates them.
    const ModeCase blocked[] = {{CPU_MODE_IRQ, 0}, {CPU_MODE_SVC, 0}, {CPU_MODE_SYSTEM, 1}, {CPU_MODE_USER, 2}};
    for (const ModeCase& c : blocked) {
        g_cpu.cpsr = c.mode;
        g_runtime_irq_depth = c.irq_depth;
        EXPECT_EQ(runtime_should_yield() & 0xFF, 0u) << std::hex << c.mode;
        EXPECT_EQ(presents, 0) << std::hex << c.mode;
    }
    // The VBlank raised before the loop is still pending: blocked checks must not use it up, or
    // the present expected next would be lost.
    g_runtime_irq_depth = 0;
    g_cpu.cpsr = CPU_MODE_USER;
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
    EXPECT_EQ(presents, 1);
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
    EXPECT_EQ(presents, 1);  // once per VBlank
    EXPECT_EQ(g_runtime_last_yield_vblank, g_runtime_vblank_count);
}

TEST_F(YieldCheckTest, WithoutPresentHookAVBlankReturnsToTheFrameLoopOnce) {
    new_vblank();
    // With nothing to present through, the 1 passes the frame to the caller, and the VBlank counts
    // as taken from then on.
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
}

TEST_F(YieldCheckTest, StopIsStickyUntilTheHookIsInstalledAgain) {
    install_present(true);
    new_vblank();
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    EXPECT_EQ(g_runtime_stop_requested, 1);
    // No new VBlank came in between: the stored stop request alone gives this 1.
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    install_present(false);
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
}

TEST_F(YieldCheckTest, UnwindRequestCountsOnlyInsideTheHook) {
    // Outside a hook call the request is dropped, not kept for the next check.
    runtime_request_unwind();
    EXPECT_EQ(g_runtime_unwind_requested, 0);
    runtime_set_present_hook([](std::uint64_t, bool) {
        runtime_request_unwind();
        return false;
    });
    new_vblank();
    // The hook returned false, so the 1 comes from the request made inside it. The flag is already
    // clear when the check returns, which is why the next check answers 0.
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    EXPECT_EQ(g_runtime_unwind_requested, 0);
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
}

TEST_F(YieldCheckTest, CallDepthBudgetForcesAnUnwindWithARateLimitedMessage) {
    install_present(false);
    g_fake_depth = 10;
    new_vblank();
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
    // The limit itself is over budget: 512 against 512 unwinds, while 10 above did not.
    g_fake_depth = 512;
    std::string printed[4];
    for (auto& p : printed) {
        new_vblank();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
        p = ::testing::internal::GetCapturedStderr();
    }
    // Four unwinds print for counts 1, 2 and 4 and stay silent for 3, yet the silent one is still
    // counted.
    EXPECT_EQ(printed[0], "runtime: present-in-place call-depth unwind depth=512 limit=512 count=1 pc=0x08000100\n");
    EXPECT_NE(printed[1].find("count=2 "), std::string::npos);
    EXPECT_EQ(printed[2], "");
    EXPECT_NE(printed[3].find("count=4 "), std::string::npos);
}

// Each frame holds 64 KiB of host stack while the check runs at the bottom.
[[gnu::noinline]] std::uint32_t check_at_depth(int frames) {
    // A call with frames = n stacks n + 1 blocks, since the call at 0 holds one too: 20 gives 21 *
    // 65536 = 1376256 bytes, above the 1048576 budget.
    volatile char block[64 * 1024];
    block[0] = static_cast<char>(frames);
    const std::uint32_t r = frames > 0 ? check_at_depth(frames - 1) : runtime_should_yield();
    // Makes the compiler treat the block as used after the recursive call. Without it the call
    // could become a tail call and the stack would not grow.
    asm volatile("" : : "r"(block) : "memory");
    return r;
}

TEST_F(YieldCheckTest, HostStackBudgetForcesAnUnwind) {
    install_present(false);
    new_vblank();
    EXPECT_EQ(check_at_depth(2) & 0xFF, 0u);  // about 128 KiB below the base
    new_vblank();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check_at_depth(20) & 0xFF, 1u);  // past 1 MiB
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("runtime: present-in-place host-stack unwind used="), std::string::npos) << err;
    // The fake depth is 0 here, so the call-depth budget cannot be what caused the unwind.
    EXPECT_NE(err.find("budget=1048576 guest_depth=0"), std::string::npos) << err;
}

TEST_F(YieldCheckTest, WithoutAMarkedBaseTheStackMeasureIsZero) {
    // A base of 0 means unmarked. The same 20 frames that unwind in the test above then stay
    // within budget.
    g_runtime_stack_base = 0;
    EXPECT_EQ(runtime_host_stack_used(), 0u);
    install_present(false);
    new_vblank();
    EXPECT_EQ(check_at_depth(20) & 0xFF, 0u);
}

TEST_F(YieldCheckTest, BudgetVariablesFollowTheirRules) {
    // Values from 1 to 1023 are taken; 0 and 2000 fall back to 512 and are not clamped. The prefix
    // picks the base, so "010" is octal 8.
    struct DepthCase {
        const char* value;
        std::uint32_t limit;
    } depths[] = {{nullptr, 512}, {"", 512},      {"0", 512}, {"2000", 512},
                  {"0x10", 16},   {"1023", 1023}, {"1", 1},   {"010", 8}};
    for (const auto& c : depths)
        EXPECT_EQ(runtime_present_call_depth_from(c.value), c.limit) << (c.value ? c.value : "(unset)");
    // The value is in KiB: "0x100" is 256 * 1024 = 262144 bytes. 64 and 65536 are accepted, while
    // 32 and 65537 give the default.
    struct StackCase {
        const char* value;
        std::size_t bytes;
    } stacks[] = {{nullptr, 1048576}, {"32", 1048576},     {"64", 65536},
                  {"0x100", 262144},  {"65536", 67108864}, {"65537", 1048576}};
    for (const auto& c : stacks)
        EXPECT_EQ(runtime_present_stack_budget_from(c.value), c.bytes) << (c.value ? c.value : "(unset)");
}

int interpret_everything(std::uint32_t, std::uint32_t) { return 1; }

TEST_F(YieldCheckTest, ForcedInterpretationSendsThePcToTheInterpreter) {
    g_runtime_force_interp_predicate = interpret_everything;
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    // The predicate still claims every PC, but during an interpreter step the check must answer 0,
    // or the interpreter would be sent back to itself without advancing.
    g_runtime_force_interp_step = 1;  // the interpreter itself is asking
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
}

std::string g_ring_path;
// A plain function with no captures, so the path goes into a file-level string. The 3 it returns
// is the record count in the expected message.
std::uint32_t fake_ring_write(const char* path) {
    g_ring_path = path;
    return 3;
}

TEST_F(YieldCheckTest, BreakPcStopsAndDumpsTheRingWhenAsked) {
    g_runtime_break_pc = 0x08000100;
    unsetenv("CORVANTEL_BREAK_FP");
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    g_runtime_core_links.insn_ring_write = fake_ring_write;
    setenv("CORVANTEL_BREAK_FP", "/tmp/ring.bin", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("CORVANTEL_BREAK_FP");
    EXPECT_EQ(g_ring_path, "/tmp/ring.bin");
    EXPECT_EQ(err, "runtime_break: pc=0x08000100 \xE2\x80\x94 instruction ring dumped to /tmp/ring.bin (3 records)\n");
    // The break matches the exact PC, so one ARM instruction further on the check lets the code
    // run.
    g_cpu.R[15] = 0x08000104;
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
}

TEST_F(YieldCheckTest, BiosCodeKeepsTheOpenBusLatchCurrent) {
    g_cpu.R[15] = 0x00000128;
    // A marker value that shows the check itself rewrote the latch; its return value does not
    // matter here.
    bus->bios_latch = 0xDEADBEEF;
    runtime_should_yield();
    EXPECT_EQ(bus->bios_latch, bus->open_bus_value(0x128, false));
    EXPECT_NE(bus->bios_latch, 0xDEADBEEFu);
}

}  // namespace
}  // namespace runtime_test
