/*
 * Provides the fixture for the HLE tests: regs() loads R0 to R3, then call() runs one SWI on them,
 * fails the test if hle_swi does not handle it, and measures cost as the advance of
 * g_runtime_clock.
 */
#pragma once
#include "machine_support.h"
#include "runtime/hle/bios_hle.h"

namespace machine_test {

// The two buffers lie 64 KB apart, so these short test streams and their output cannot overlap.
inline constexpr std::uint32_t kSrc = 0x02000000;
inline constexpr std::uint32_t kDst = 0x02010000;

class HleTest : public MachineTest {
protected:
    void regs(std::uint32_t r0, std::uint32_t r1, std::uint32_t r2 = 0, std::uint32_t r3 = 0) {
        g_cpu.R[0] = r0;
        g_cpu.R[1] = r1;
        g_cpu.R[2] = r2;
        g_cpu.R[3] = r3;
    }
    // Performs the call and answers the cycles it charged.
    std::uint64_t call(std::uint32_t number) {
        const std::uint64_t before = g_runtime_clock;
        EXPECT_EQ(hle_swi(number), 1) << "SWI " << number;
        return g_runtime_clock - before;
    }
};

}  // namespace machine_test
