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
#include "runtime/misses/dispatch_miss.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"
#include "step_bus_detail.h"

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

// Flags that a later step of the same run overwrites are still those of the
// steps before when a slow read between them looks: each cmp's, not the
// ones before it, on every pass of a loop whose body is walked as one run.
TEST_F(ForceInterpRunsTest, SlowReadSeesFlagsThatALaterStepOverwrites) {
    g_runtime_read_watch_hook = watch;
    const std::uint16_t code[] = {
        0x2005,  // movs r0, #5
        0x2103,  // movs r1, #3
        0x2805,  // loop: cmp r0, #5
        0x681A,  // ldr r2, [r3]
        0x2806,  // cmp r0, #6
        0x681A,  // ldr r2, [r3]
        0x3901,  // subs r1, #1
        0xD1F9,  // bne loop
        0xE7FE,  // b .
    };
    for (std::uint32_t i = 0; i < std::size(code); ++i) bus_write_u16(kCode + 2 * i, code[i]);
    g_cpu.R[3] = 0x04000004;
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = kSystemThumb;
    g_seen.clear();
    for (std::uint64_t left = 2 + 3 * 6 + 4; left != 0;)
        left -= std::min<std::uint64_t>(left, force_interp_steps(left));
    ASSERT_EQ(g_seen.size(), 6u);
    constexpr std::uint32_t kNzcv = CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT | CPSR_V_BIT;
    for (std::size_t i = 0; i < g_seen.size(); ++i) {
        EXPECT_EQ(g_seen[i].pc, kCode + (i % 2 ? 10u : 6u)) << i;
        EXPECT_EQ(g_seen[i].cpsr & kNzcv, i % 2 ? CPSR_N_BIT : CPSR_Z_BIT | CPSR_C_BIT) << i;  // 5 - 6, 5 - 5
    }
    EXPECT_EQ(g_cpu.R[15], kCode + 16);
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

// What a run of steps leaves after the given number of steps of a program
// in work RAM: a Thumb loop of loads and stores, BX to ARM, a store into
// the instruction after the next (still executed as fetched), MSR of the
// flags, a skipped conditional, BX back to Thumb and a branch to itself.
// The BX to ARM follows a store into the pipeline, so that it runs from the
// queue of fetched opcodes.
struct RunEnd {
    GuestCpuState cpu;
    std::vector<std::uint8_t> data;
    std::uint64_t clock, insns;
};

RunEnd run_mixed_program(runtime_harness::Machine& machine, bool forced, std::uint64_t steps) {
    boot(machine, {});
    constexpr std::uint32_t kArm = 0x03000300, kData = 0x03000400;
    const std::uint16_t thumb[] = {
        0x2000,  // movs r0, #0
        0x2114,  // movs r1, #20
        0x1CC0,  // loop: adds r0, r0, #3
        0x6018,  // str r0, [r3]
        0x681C,  // ldr r4, [r3]
        0x0064,  // lsls r4, r4, #1
        0x1900,  // adds r0, r0, r4
        0x3901,  // subs r1, #1
        0xD1F8,  // bne loop
        0x8011,  // strh r1, [r2]       (r2: past the bx, so the bx runs as queued)
        0x4728,  // bx r5
    };
    for (std::uint32_t i = 0; i < std::size(thumb); ++i) bus_write_u16(kCode + 2 * i, thumb[i]);
    const std::uint32_t arm[] = {
        0xE3A06007,  // mov r6, #7
        0xE5876000,  // str r6, [r7]        (r7: the add two words on)
        0xE1A00000,  // nop
        0xE2866001,  // add r6, r6, #1      (stored over while fetched)
        0xE328F4F0,  // msr cpsr_f, #0xF0000000
        0x12866064,  // addne r6, r6, #100  (skipped: Z set)
        0xE28F8001,  // add r8, pc, #1      (the Thumb code below, T set)
        0xE12FFF18,  // bx r8
    };
    for (std::uint32_t i = 0; i < std::size(arm); ++i) bus_write_u32(kArm + 4 * i, arm[i]);
    bus_write_u16(kArm + 0x20, 0x2209);  // movs r2, #9
    bus_write_u16(kArm + 0x22, 0xE7FE);  // b .
    g_cpu.R[2] = kCode + 2 * std::size(thumb);
    g_cpu.R[3] = kData;
    g_cpu.R[5] = kArm;
    g_cpu.R[7] = kArm + 12;
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = kSystemThumb;
    const std::uint64_t clock = g_runtime_clock, insns = runtime_interpreted_insn_count();
    g_force_interp = forced ? 1 : 0;
    if (forced) {
        for (std::uint64_t left = steps; left != 0;) left -= std::min(left, force_interp_steps(left));
    } else {
        for (std::uint64_t i = 0; i < steps; ++i) force_interp();  // one step per call
    }
    g_force_interp = 0;
    return {g_cpu, get_bytes(kData, 4), g_runtime_clock - clock, runtime_interpreted_insn_count() - insns};
}

TEST_F(ForceInterpRunsTest, LongRunsLeaveWhatSingleStepsLeave) {
    // 2 + 20 * 7 + 2 Thumb steps, 8 ARM, then the Thumb tail and the branch.
    for (const std::uint64_t steps : {1u, 30u, 142u, 143u, 144u, 145u, 150u, 152u, 153u, 154u, 400u}) {
        const RunEnd single = run_mixed_program(machine, false, steps);
        const RunEnd runs = run_mixed_program(machine, true, steps);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(runs.cpu.R[r], single.cpu.R[r]) << "R" << r << " after " << steps;
        EXPECT_EQ(runs.cpu.cpsr, single.cpu.cpsr) << steps;
        EXPECT_EQ(runs.data, single.data) << steps;
        EXPECT_EQ(runs.clock, single.clock) << steps;
        EXPECT_EQ(runs.insns, steps);
        EXPECT_EQ(single.insns, steps);
    }
    const RunEnd end = run_mixed_program(machine, true, 400);
    EXPECT_EQ(end.cpu.R[6], 8u);  // the add ran as fetched, the addne not at all
    EXPECT_EQ(end.cpu.R[2], 9u);
    EXPECT_EQ(end.cpu.R[15], 0x03000322u);
    EXPECT_EQ(end.cpu.cpsr & 0xF00000FFu, 0x30000000u | kSystemThumb);  // C and V kept from the MSR
}

// Runs from the state set up one of four ways: forced interpretation in
// batches (0), one forced step at a time (1), the same with the decoded
// cache busy (2), or bridged from `start` up to `stop` (3, steps unused).
RunEnd run_by(int how, std::uint64_t steps, std::uint32_t start, std::uint32_t thumb, std::uint32_t stop) {
    const std::uint64_t clock = g_runtime_clock, insns = runtime_interpreted_insn_count();
    g_force_interp = how == 0 ? 1 : 0;
    runtime_bridge::g_decoded_insns_busy = how == 2;
    if (how == 0) {
        for (std::uint64_t left = steps; left != 0;) left -= std::min(left, force_interp_steps(left));
    } else if (how == 3) {
        EXPECT_EQ(bridge_run(start, thumb, stop, 0), 1) << "bridged from 0x" << std::hex << start;
    } else {
        for (std::uint64_t i = 0; i < steps; ++i) force_interp();
    }
    runtime_bridge::g_decoded_insns_busy = false;
    g_force_interp = 0;
    return {g_cpu, {}, g_runtime_clock - clock, runtime_interpreted_insn_count() - insns};
}

// A Thumb program in EWRAM that runs a loop, changes the EWRAM wait states
// (a store to the memory control register) and runs the same loop again,
// then a BL and a BX back: the fetch charges of its branches and its plain
// steps change with it. Run as a forced run, as single steps, and as single
// steps that decode every word afresh (the decoded-instruction cache held
// by someone else), which charge from the bus's answers at every step.
RunEnd run_wait_change_program(runtime_harness::Machine& machine, int how, std::uint64_t steps) {
    boot(machine, {});
    constexpr std::uint32_t kEwramCode = 0x02000100;
    const std::uint16_t code[] = {
        0x2000,  // movs r0, #0
        0x2402,  // movs r4, #2
        0x210A,  // outer: movs r1, #10
        0x3001,  // loop: adds r0, #1
        0x3901,  // subs r1, #1
        0xD1FC,  // bne loop
        0x6013,  // str r3, [r2]        (memory control: EWRAM one wait state)
        0x3C01,  // subs r4, #1
        0xD1F8,  // bne outer
        0xF000,  // bl sub
        0xF802,
        0xE7FE,  // b .
        0x0000,
        0x3005,  // sub: adds r0, #5
        0x4770,  // bx lr
    };
    for (std::uint32_t i = 0; i < std::size(code); ++i) bus_write_u16(kEwramCode + 2 * i, code[i]);
    // Two wait states to start with (a reset leaves what a run before set).
    bus_write_u32(0x04000800, 0x0D000020);
    g_cpu.R[2] = 0x04000800;
    g_cpu.R[3] = 0x0E000020;
    g_cpu.R[15] = kEwramCode;
    g_cpu.cpsr = kSystemThumb;
    return run_by(how, steps, kEwramCode, 1, 0x02000116);  // bridged up to the b .
}

TEST_F(ForceInterpRunsTest, BridgedFetchChargesFollowAWaitStateChange) {
    // 2 steps, twice 1 + 10 * 3 + the store and the outer loop's two, the
    // BL pair and the call: the b . is the 75th.
    const RunEnd fresh = run_wait_change_program(machine, 2, 74);
    ASSERT_EQ(fresh.cpu.R[15], 0x02000116u);
    const RunEnd bridged = run_wait_change_program(machine, 3, 0);
    EXPECT_EQ(bridged.cpu.R[0], 25u);
    EXPECT_EQ(bridged.cpu.R[15], 0x02000116u);
    EXPECT_EQ(bridged.clock, fresh.clock);
}

TEST_F(ForceInterpRunsTest, FetchChargesFollowAWaitStateChange) {
    // 2 steps, twice 1 + 10 * 3 + the store and the outer loop's two, the
    // BL pair, the call, then b.
    for (const std::uint64_t steps : {1u, 20u, 33u, 34u, 35u, 36u, 50u, 68u, 69u, 70u, 71u, 72u, 73u, 74u, 75u, 200u}) {
        const RunEnd fresh = run_wait_change_program(machine, 2, steps);
        for (const int how : {0, 1}) {
            const RunEnd got = run_wait_change_program(machine, how, steps);
            for (int r = 0; r < 16; ++r)
                EXPECT_EQ(got.cpu.R[r], fresh.cpu.R[r]) << "R" << r << " after " << steps << " way " << how;
            EXPECT_EQ(got.cpu.cpsr, fresh.cpu.cpsr) << steps << " way " << how;
            EXPECT_EQ(got.clock, fresh.clock) << steps << " way " << how;
            EXPECT_EQ(got.insns, steps);
        }
    }
    const RunEnd end = run_wait_change_program(machine, 0, 200);
    EXPECT_EQ(end.cpu.R[0], 25u);
    EXPECT_EQ(end.cpu.R[15], 0x02000116u);
}

// Stores to the wait-state control (WAITCNT) from cartridge code: the next
// opcode is fetched in a store's first cycle, before its write, so a store's
// own fetch is charged at the rates from before it. Cartridge fetches with
// the prefetch buffer off: WAITCNT 0 gives WS0 N = 4 and S = 2 wait states,
// 0x0014 gives N = 3 and S = 1; a word fetch is N + S, then S + S. I/O
// accesses take one cycle.
struct WaitStoreProgram {
    const char* label;
    bool thumb;
    std::vector<std::uint32_t> code;      // words (ARM) or halfwords (Thumb) from 0x08000000
    std::vector<std::uint32_t> expected;  // cycles of each step, by hand
};

RunEnd run_wait_store_program(runtime_harness::Machine& machine, const WaitStoreProgram& p, int how,
                              std::uint64_t steps) {
    std::vector<std::uint8_t> rom(0x200, 0);
    const std::uint32_t size = p.thumb ? 2u : 4u;
    for (std::size_t i = 0; i < p.code.size(); ++i)
        for (std::uint32_t b = 0; b < size; ++b) rom[i * size + b] = static_cast<std::uint8_t>(p.code[i] >> (8 * b));
    boot(machine, rom);
    bus_write_u16(0x04000204, 0);
    g_cpu.R[0] = 0x04000200;
    g_cpu.R[1] = 0x0014;
    g_cpu.R[2] = 0;
    g_cpu.R[4] = 0x04000204;
    g_cpu.R[15] = 0x08000000;
    g_cpu.cpsr = p.thumb ? kSystemThumb : 0x0000009Fu;
    // Bridged up to the last instruction (the b .).
    const auto stop = 0x08000000u + size * static_cast<std::uint32_t>(p.code.size() - 1);
    return run_by(how, steps, 0x08000000u, p.thumb ? 1 : 0, stop);
}

TEST_F(ForceInterpRunsTest, StoreToWaitControlFetchesAtTheOldRates) {
    const WaitStoreProgram programs[] = {
        {"arm",
         false,
         {
             0xE1C010B4,  // strh r1, [r0, #4]   0 -> 0x14: 1 + 1 + (4 + 1 + 2)
             0xE1A03003,  // mov r3, r3          1 + (1 + 1 + 1)
             0xE5802004,  // str r2, [r0, #4]    0x14 -> 0: 1 + 1 + (3 + 1 + 1)
             0xE1A03003,  // mov r3, r3          1 + (2 + 1 + 2)
             0xE8840002,  // stmia r4, {r1}      0 -> 0x14: 1 + 1 + 7
             0xE1A03003,  // mov r3, r3          1 + 3
             0xE1045092,  // swp r5, r2, [r4]    0x14 -> 0: 2 + 2 * 1 + 3 (its fetch is charged S)
             0xE1A03003,  // mov r3, r3          1 + 5
             0xEAFFFFFE,  // b .                 3 + 5 + 7 + 5
         },
         {9, 4, 7, 6, 9, 4, 7, 6, 20}},
        {"thumb",
         true,
         {
             0x8081,  // strh r1, [r0, #4]   0 -> 0x14: 1 + 1 + 4
             0x1C1B,  // adds r3, r3, #0     1 + 1
             0x6042,  // str r2, [r0, #4]    0x14 -> 0: 1 + 1 + 3
             0x1C1B,  // adds r3, r3, #0     1 + 2
             0xE7FE,  // b .                 3 + 2 + 4 + 2
         },
         {6, 2, 5, 3, 11}},
    };
    for (const WaitStoreProgram& p : programs) {
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < p.expected.size(); ++k) {
            total += p.expected[k];
            for (const int how : {0, 1, 2}) {
                const RunEnd got = run_wait_store_program(machine, p, how, k + 1);
                EXPECT_EQ(got.clock, total) << p.label << " after " << k + 1 << " steps, way " << how;
                EXPECT_EQ(got.insns, k + 1);
            }
        }
        EXPECT_EQ(bus_read_u16(0x04000204), 0u) << p.label;  // each program ends on the fast rates undone
        const RunEnd bridged = run_wait_store_program(machine, p, 3, 0);
        EXPECT_EQ(bridged.clock, total - p.expected.back()) << p.label << " bridged";
        EXPECT_EQ(bridged.insns, p.expected.size() - 1) << p.label << " bridged";
        if (!p.thumb) {
            EXPECT_EQ(g_cpu.R[5] & 0xFFFFu, 0x0014u);  // swp read what stmia wrote
        }
    }
}

}  // namespace
}  // namespace machine_test
