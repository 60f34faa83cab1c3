// A run of forced-interpretation steps copies a step's registers and flags
// to g_cpu late, but every memory access sees g_cpu as it stands before the
// accessing instruction: the work-RAM path records that instruction's PC
// for open bus, and the slow path (here the read-watch hook) reads the
// registers and flags the earlier steps left.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

constexpr std::uint32_t kSystemThumb = 0x0000009F | CPSR_T_BIT;  // System mode, IRQ masked, Thumb
constexpr std::uint32_t kCode = 0x03000200;

struct Seen {
    std::uint32_t pc, r0, r1, r4, cpsr;
};
std::vector<Seen> g_seen;

int watch(std::uint32_t pc, std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t*) {
    if ((address >> 24) == 4) g_seen.push_back({pc, g_cpu.R[0], g_cpu.R[1], g_cpu.R[4], g_cpu.cpsr});
    return 0;
}

class ForceInterpRunsTest : public MachineTest {
protected:
    // A forced session: a run goes on past quiet steps.
    void SetUp() override {
        MachineTest::SetUp();
        g_force_interp = 1;
    }
    void TearDown() override {
        g_force_interp = 0;
        g_runtime_read_watch_hook = nullptr;
        g_runtime_stop_requested = 0;
    }
    // movs r0, #5; adds r1, r0, #3; ldr r2, [r3]; movs r4, #0; ldr r2, [r3]
    void run_program(std::uint32_t data_address) {
        const std::uint16_t code[] = {0x2005, 0x1CC1, 0x681A, 0x2400, 0x681A};
        for (std::uint32_t i = 0; i < 5; ++i) bus_write_u16(kCode + 2 * i, code[i]);
        g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[4] = 0x77;
        g_cpu.R[3] = data_address;
        g_cpu.R[15] = kCode;
        g_cpu.cpsr = kSystemThumb;
        g_seen.clear();
        for (std::uint64_t left = 5; left != 0;) left -= std::min(left, force_interp_steps(left));
    }
};

TEST_F(ForceInterpRunsTest, WorkRamLoadRecordsItsOwnPcForOpenBus) {
    bus_write_u32(0x03000400, 0x12345678);
    run_program(0x03000400);
    EXPECT_EQ(g_runtime_bus->fetch_pc, kCode + 8);  // the second ldr
    EXPECT_EQ(g_runtime_bus->fetch_thumb, 1);
    EXPECT_EQ(g_cpu.R[2], 0x12345678u);
    EXPECT_EQ(g_cpu.R[15], kCode + 10);
}

TEST_F(ForceInterpRunsTest, SlowReadSeesTheRegistersAndFlagsOfTheStepsBefore) {
    g_runtime_read_watch_hook = watch;
    run_program(0x04000004);
    ASSERT_EQ(g_seen.size(), 2u);
    struct Expected {
        std::uint32_t pc, r4;
        bool zero;
    };
    const Expected expected[] = {{kCode + 4, 0x77, false}, {kCode + 8, 0, true}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(g_seen[i].pc, expected[i].pc) << i;
        EXPECT_EQ(g_seen[i].r0, 5u) << i;
        EXPECT_EQ(g_seen[i].r1, 8u) << i;
        EXPECT_EQ(g_seen[i].r4, expected[i].r4) << i;
        EXPECT_EQ((g_seen[i].cpsr & CPSR_Z_BIT) != 0, expected[i].zero) << i;
        EXPECT_EQ(g_seen[i].cpsr & 0xFFu, kSystemThumb) << i;
    }
}

// An I/O access ends the quiet stretch: the step after it takes the yield
// check again, which here stops the run before the movs r4.
TEST_F(ForceInterpRunsTest, StepAfterASlowAccessTakesTheYieldCheck) {
    g_runtime_read_watch_hook = [](std::uint32_t, std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t*) {
        if ((address >> 24) == 4) g_runtime_stop_requested = 1;
        return 0;
    };
    g_cpu.R[3] = 0x04000004;
    const std::uint16_t code[] = {0x2005, 0x1CC1, 0x681A, 0x2400};
    for (std::uint32_t i = 0; i < 4; ++i) bus_write_u16(kCode + 2 * i, code[i]);
    g_cpu.R[4] = 0x77;
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = kSystemThumb;
    for (int call = 0; call < 8 && g_cpu.R[15] != kCode + 8; ++call) force_interp_steps(4);
    EXPECT_EQ(g_cpu.R[15], kCode + 6);
    EXPECT_EQ(g_cpu.R[4], 0x77u);
}

}  // namespace
}  // namespace machine_test
