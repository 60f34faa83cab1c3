// Loads and stores of an executing instruction reach the bus at their data
// cycle, 1 + the opcode fetch's wait states after the instruction starts;
// host-side accesses act at the clock. Timer 0 at F/1 counts every cycle,
// so the counter a read sees tells the cycle it was made in.
#include <gtest/gtest.h>

#include "runtime/scheduler/guest_run.h"
#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

constexpr std::uint32_t kTimer0 = 0x04000100;

class DataCycleTest : public RuntimeMachineTest {
protected:
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        runtime_tick(1);          // past the sound unit's first step, due at once
        set_io16(0x204, 0);       // WAITCNT 0: cartridge 4/2 wait states, no prefetch
        set_io16(0x100, 0);       // reload
        set_io16(0x102, 0x0080);  // timer 0 on, F/1
        charge(16);               // well into counting
    }
    static void at(std::uint32_t pc, bool thumb) {
        g_cpu.R[15] = pc;
        if (thumb) g_cpu.cpsr |= CPSR_T_BIT;
        else g_cpu.cpsr &= ~CPSR_T_BIT;
    }
};

struct LeadCase {
    const char* name;
    std::uint32_t pc;
    bool thumb;
    std::uint32_t lead;  // 1 + the sequential fetch's wait states at WAITCNT 0
};

class DataCycleLeadTest : public DataCycleTest, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(DataCycleLeadTest, AnInstructionsReadLandsAfterItsOpcodeFetch) {
    const LeadCase c = GetParam();
    at(c.pc, c.thumb);
    const std::uint32_t at_clock = bus_read_u16(kTimer0);  // host side: at the clock
    const std::uint64_t clock = g_runtime_clock;
    std::uint32_t first = 0, second = 0;
    {
        const RuntimeGuestRun run;
        first = bus_read_u16(kTimer0);
        second = bus_read_u16(kTimer0);     // the same instruction's next access
        EXPECT_EQ(g_runtime_clock, clock);  // charged only with the instruction
        runtime_tick(c.lead + 1);
    }
    EXPECT_EQ(first, at_clock + c.lead);
    EXPECT_EQ(second, first);
    EXPECT_EQ(bus_read_u16(kTimer0), at_clock + c.lead + 1);
    EXPECT_EQ(g_runtime_clock, clock + c.lead + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataCycleLeadTest,
                         ::testing::Values(LeadCase{"Bios", 0x00000100, false, 1},
                                           LeadCase{"IwramArm", 0x03000010, false, 1},
                                           LeadCase{"EwramArm", 0x02000010, false, 1 + 2 + 1 + 2},
                                           LeadCase{"EwramThumb", 0x02000010, true, 1 + 2},
                                           LeadCase{"CartridgeArm", 0x08000010, false, 1 + 2 + 1 + 2},
                                           LeadCase{"CartridgeThumb", 0x08000010, true, 1 + 2}),
                         [](const ::testing::TestParamInfo<LeadCase>& i) { return std::string(i.param.name); });

TEST_F(DataCycleTest, HostCodeCalledFromARunAccessesAtTheClock) {
    at(0x08000010, false);
    const std::uint32_t at_clock = bus_read_u16(kTimer0);
    const RuntimeGuestRun run;
    const RuntimeHostCall host;
    EXPECT_EQ(bus_read_u16(kTimer0), at_clock);
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
}

// A run that ends after an access no charge followed (host code reading the
// bus at the end of a step) leaves the clock where the hardware stands: no
// cycle is counted twice and the pending count is never left below zero.
TEST_F(DataCycleTest, ARunEndingAheadOfItsChargeBringsTheClockToTheHardware) {
    at(0x08000010, false);
    const std::uint32_t at_clock = bus_read_u16(kTimer0);
    const std::uint64_t clock = g_runtime_clock;
    {
        const RuntimeGuestRun run;
        EXPECT_EQ(bus_read_u16(kTimer0), at_clock + 6);
    }
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_EQ(g_runtime_clock, clock + 6);
    EXPECT_EQ(bus_read_u16(kTimer0), at_clock + 6);
    runtime_tick(1);
    EXPECT_EQ(bus_read_u16(kTimer0), at_clock + 7);
}

}  // namespace
}  // namespace runtime_test
