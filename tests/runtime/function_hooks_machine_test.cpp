// Plug-in hooks on a running cartridge: the interpreter paths offer every
// entry of the hooked guest function to the handler. A handler that does
// the function's work in its place gives the program's own results without
// the guest function running; one that scribbles and declines changes
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/plugins/function_hooks.h"
#include "runtime/yield/force_interp_slots.h"

namespace machine_test {
namespace {

// lcg of cart_cpu_work: R0 = R0 * 1103515245 + 12345 (R1 left at 12345), BX LR.
int lcg_in_place(std::uint32_t, std::uint32_t, GuestCpuState* cpu) {
    cpu->R[0] = cpu->R[0] * 1103515245u + 12345u;
    cpu->R[1] = 12345u;
    const std::uint32_t lr = cpu->R[14];
    if (lr & 1u) cpu->cpsr |= CPSR_T_BIT;
    else cpu->cpsr &= ~CPSR_T_BIT;
    cpu->R[15] = lr & ~1u;
    return 1;
}

int scribble_and_decline(std::uint32_t, std::uint32_t, GuestCpuState* cpu) {
    for (std::uint32_t& r : cpu->R) r ^= 0x5A5A5A5A;
    cpu->cpsr ^= CPSR_T_BIT | CPSR_Z_BIT;
    return 0;
}

struct Result {
    std::vector<std::uint8_t> ram;
    std::uint64_t hook_calls = 0;
};

enum class Path { forced, bridged };

class FunctionHooksMachineTest : public ::testing::TestWithParam<Path> {
protected:
    void TearDown() override {
        g_force_interp = 0;
        gba_mod_function_hooks_reset();
    }
    Result run(TrustedPluginHandler handler) {
        const std::uint32_t lcg = quenlo::fixtures::read_symbols("cart_cpu_work").at("lcg") & ~1u;
        runtime_harness::Machine machine;
        // The power-on reset empties the table: hooks come after it, as a session's mods do.
        boot(machine, quenlo::fixtures::read_fixture("cart_cpu_work.gba"));
        if (handler) {
            EXPECT_EQ(gba_mod_register_function_hook("test-plugin", lcg, 1, handler), 1);
            EXPECT_EQ(gba_mod_enable_function_hooks("test-plugin", 1), 1);
        }
        g_force_interp = GetParam() == Path::forced ? 1 : 0;
        for (int f = 0; f < 6; ++f) runtime_harness::run_frame_budget();
        g_force_interp = 0;
        Result r;
        r.ram = get_bytes(0x02000000, 12);
        r.hook_calls = gba_mod_function_hook_calls();
        return r;
    }
};

TEST_P(FunctionHooksMachineTest, HandledCallsReplaceTheFunctionAndDeclinedOnesLeaveNoTrace) {
    testing::internal::CaptureStderr();
    const Result plain = run(nullptr);
    const Result replaced = run(lcg_in_place);
    const Result declined = run(scribble_and_decline);
    (void)testing::internal::GetCapturedStderr();

    const std::uint32_t frames = quenlo::fixtures::word_at(plain.ram, 0);
    ASSERT_GE(frames, 3u);
    EXPECT_NE(quenlo::fixtures::word_at(plain.ram, 4), 0u);
    EXPECT_EQ(replaced.ram, plain.ram);
    EXPECT_EQ(declined.ram, plain.ram);
    // 64 calls per frame of work, every one handled.
    EXPECT_GE(replaced.hook_calls, 64u * frames);
    EXPECT_EQ(replaced.hook_calls % 64u, 0u);
    EXPECT_EQ(declined.hook_calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, FunctionHooksMachineTest, ::testing::Values(Path::forced, Path::bridged),
                         [](const auto& info) { return info.param == Path::forced ? "forced" : "bridged"; });

}  // namespace
}  // namespace machine_test
