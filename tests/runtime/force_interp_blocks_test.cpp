// Forced runs walk decoded runs of instructions, but an instruction whose
// word changed since it was decoded runs as it now reads: a loop that
// rewrites the head of its own body (past the two fetched instructions)
// runs the new instruction on its next pass, in batches as in single steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"

namespace machine_test {
namespace {

class ForceInterpBlocksTest : public MachineTest {
protected:
    void TearDown() override { g_force_interp = 0; }
};

TEST_F(ForceInterpBlocksTest, RewrittenInstructionRunsAsItNowReads) {
    constexpr std::uint32_t kCode = 0x03000200;
    const std::uint16_t code[] = {
        0x2000,  // movs r0, #0
        0x2502,  // movs r5, #2
        0x3001,  // loop: adds r0, #1   (rewritten to adds r0, #16)
        0x3002,  // adds r0, #2
        0x3004,  // adds r0, #4
        0x803E,  // strh r6, [r7]
        0x3D01,  // subs r5, #1
        0xD1F9,  // bne loop
        0xE7FE,  // b .
    };
    for (const bool batches : {false, true}) {
        boot(machine, {});
        for (std::uint32_t i = 0; i < std::size(code); ++i) bus_write_u16(kCode + 2 * i, code[i]);
        g_cpu.R[6] = 0x3010;
        g_cpu.R[7] = kCode + 4;
        g_cpu.R[15] = kCode;
        g_cpu.cpsr = 0x0000009F | CPSR_T_BIT;  // System mode, IRQ masked, Thumb
        g_force_interp = batches ? 1 : 0;
        constexpr std::uint64_t kSteps = 2 + 2 * 6 + 4;
        if (batches) {
            for (std::uint64_t left = kSteps; left != 0;) left -= std::min(left, force_interp_steps(left));
        } else {
            for (std::uint64_t i = 0; i < kSteps; ++i) force_interp();
        }
        g_force_interp = 0;
        // 1 + 2 + 4, then 16 + 2 + 4.
        EXPECT_EQ(g_cpu.R[0], 29u) << (batches ? "batches" : "single steps");
        EXPECT_EQ(g_cpu.R[15], kCode + 16) << (batches ? "batches" : "single steps");
    }
}

}  // namespace
}  // namespace machine_test
