// The interpreter bridge on small guest functions in IWRAM: its stop rules,
// the call-return stack it leaves, SWIs, limits and memory access path.
#include <gmock/gmock.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "gba/ppu/ppu.h"
#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/options/runtime_options.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

constexpr std::uint32_t kReturn = 0x03000F00;  // where the callers continue
constexpr std::uint32_t kOuterA = 0x03000F10;
constexpr std::uint32_t kOuterB = 0x03000F20;

class BridgeRunTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        put_bytes(0x03000000, quenlo::fixtures::read_fixture("bridge_snippets.bin"));
        symbols_ = quenlo::fixtures::read_symbols("bridge_snippets");
        ASSERT_TRUE(symbols_.count("add_one"));
        g_cpu.cpsr = 0x1F;  // System mode, interrupts enabled
        g_cpu.R[14] = kReturn;
        g_cpu.R[13] = 0x03007F00;
    }
    void TearDown() override { runtime_set_options(saved_); }
    std::uint32_t at(const char* name) { return symbols_.at(name); }

    std::map<std::string, std::uint32_t> symbols_;
    RuntimeOptions saved_ = runtime_options();
};

TEST_F(BridgeRunTest, StopsAtTheNewestCallReturnEntryAndConsumesIt) {
    runtime_call_push_return(kOuterA);
    runtime_call_push_return(kReturn);
    g_cpu.R[0] = 5;
    const std::uint64_t insns = runtime_interpreted_insn_count();
    EXPECT_EQ(bridge_run(at("add_one"), 0, 0, 0), 1);
    EXPECT_EQ(g_cpu.R[0], 6u);
    EXPECT_EQ(g_cpu.R[15], kReturn);
    EXPECT_EQ(runtime_interpreted_insn_count() - insns, 2u);
    ASSERT_EQ(runtime_call_stack_depth(), 1u);
    EXPECT_EQ(runtime_call_stack_entries()[0], kOuterA);
}

TEST_F(BridgeRunTest, InterpretsTheCallsOfTheBridgedFunction) {
    runtime_call_push_return(kReturn);
    g_cpu.R[0] = 5;
    EXPECT_EQ(bridge_run(at("calls_twice"), 0, 0, 0), 1);
    EXPECT_EQ(g_cpu.R[0], 7u);
    EXPECT_EQ(g_cpu.R[15], kReturn);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(BridgeRunTest, GivenStopPcEndsTheRunThereAtTopLevel) {
    g_cpu.R[0] = 1;
    EXPECT_EQ(bridge_run(at("calls_twice"), 0, kReturn | 1, 0), 1);
    EXPECT_EQ(g_cpu.R[0], 3u);
    EXPECT_EQ(g_cpu.R[15], kReturn);
}

TEST_F(BridgeRunTest, CallerLimitEndsARunThatNeverStopsWithoutCountingIt) {
    const std::uint64_t insns = runtime_interpreted_insn_count();
    EXPECT_EQ(bridge_run(at("spin"), 0, 0, 10), 0);  // a loop back to the entry keeps interpreting
    EXPECT_EQ(g_cpu.R[15], at("spin"));
    EXPECT_EQ(runtime_interpreted_insn_count(), insns);
    EXPECT_GT(g_runtime_clock, 10u * 3u);
}

TEST_F(BridgeRunTest, LongJumpPastItsFrameCutsTheCallReturnStack) {
    RuntimeOptions verbose = runtime_options();
    verbose.selfheal_verbose = true;
    runtime_set_options(verbose);
    runtime_call_push_return(kOuterA);
    runtime_call_push_return(kOuterB);
    runtime_call_push_return(kReturn);
    g_cpu.R[1] = kOuterA;
    testing::internal::CaptureStderr();
    EXPECT_EQ(bridge_run(at("jump_r1"), 0, 0, 0), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[15], kOuterA);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_NE(log.find("runtime_arm: bridge entry pc=0x"), std::string::npos) << log;
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "runtime_arm: SELF-HEAL bridge for 0x%08X returned past its frame from pc=0x%08X to 0x%08X (outer "
                  "frame 0 of 3, stop_pc=0x%08X)\n",
                  at("jump_r1"), at("jump_r1"), kOuterA, kReturn);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(BridgeRunTest, ThumbAndArmSwisReachTheBiosServicesWithTheirComment) {
    runtime_set_bios_mode(kRuntimeBiosModeHle);
    for (const bool thumb : {true, false}) {
        runtime_call_push_return(kReturn);
        g_cpu.R[0] = 100;
        g_cpu.R[1] = 7;
        const std::uint32_t entry = at(thumb ? "thumb_div" : "arm_div");
        EXPECT_EQ(bridge_run(entry, thumb ? 1 : 0, 0, 0), 1);
        EXPECT_EQ(g_cpu.R[0], 14u) << thumb;
        EXPECT_EQ(g_cpu.R[1], 2u);
        EXPECT_EQ(g_cpu.R[15], kReturn);
        EXPECT_EQ(g_cpu.cpsr & 0xFF, 0x1Fu);  // the service ran in host code: no mode change
    }
}

TEST_F(BridgeRunTest, BridgedStoresGoThroughTheMemoryHelpers) {
    runtime_call_push_return(kReturn);
    g_cpu.R[0] = 0xCAFEF00D;
    g_cpu.R[1] = 0x02000040;
    const std::uint64_t syncs = g_runtime_io_sync_count;
    EXPECT_EQ(bridge_run(at("store_r0"), 0, 0, 0), 1);
    EXPECT_EQ(bus_read_u32(0x02000040), 0xCAFEF00Du);
    EXPECT_GT(g_runtime_io_sync_count, syncs);
}

TEST_F(BridgeRunTest, TopLevelBridgeRecordsItsEntryAsAMiss) {
    runtime_reset_miss_stats();
    EXPECT_EQ(bridge_run(at("calls_twice"), 0, 0, 0), 1);  // stops at LR
    ASSERT_EQ(g_runtime_dispatch_misses.count(at("calls_twice")), 1u);
    EXPECT_EQ(g_runtime_dispatch_misses[at("calls_twice")].count, 0u);
    EXPECT_EQ(g_runtime_dispatch_misses[at("calls_twice")].top_level_logged, 1u);
}

void host_function_stand_in() {}

TEST_F(BridgeRunTest, TopLevelBridgeHandsOverWhereAHostFunctionBegins) {
    const GuestDispatchEntry table[] = {
        {at("add_one") + 4, 0, 1, 0, host_function_stand_in},
        {at("spin"), 0, 0, 0, host_function_stand_in},
    };
    runtime_set_dispatch_tables(table, 2, nullptr, 0);
    g_cpu.R[0] = 5;
    EXPECT_EQ(bridge_run(at("add_one"), 0, 0, 0), 1);  // straight-line code walks into it
    EXPECT_EQ(g_cpu.R[15], at("add_one") + 4);
    EXPECT_EQ(g_cpu.R[0], 6u);
    EXPECT_EQ(bridge_run(at("spin"), 0, 0, 5), 0);  // the entry pc itself never hands over
    runtime_use_generated_dispatch_tables();
}

// A straight run of twelve one-cycle ALU steps (IWRAM fetches take no wait
// state) and a return: wherever the run is cut (a given stop, table code,
// a caller's limit), it ends after exactly the steps before the cut, each
// charged its one cycle.
struct StraightCase {
    const char* what;
    std::uint32_t stop_step;   // given stop_pc at this step (0: none)
    std::uint32_t table_step;  // table code at this step (0: none)
    std::uint64_t limit;       // the caller's limit (0: none)
    int result;
    std::uint32_t steps;  // steps run (r0 counts them)
};
class BridgeStraightTest : public BridgeRunTest, public ::testing::WithParamInterface<StraightCase> {};

TEST_P(BridgeStraightTest, CutsAStraightRunAtTheExactStep) {
    const StraightCase c = GetParam();
    const std::uint32_t entry = at("straight");
    const GuestDispatchEntry table[] = {{entry + 4 * c.table_step, 0, 1, 0, host_function_stand_in}};
    if (c.table_step != 0) runtime_set_dispatch_tables(table, 1, nullptr, 0);
    runtime_set_present_hook({});
    // Far from any event, so that every charge only counts its cycles.
    while (runtime_get_ppu()->vcount != 0 || g_runtime_vblank_count == 0) ASSERT_EQ(bridge_run(at("spin"), 0, 0, 0), 1);
    g_cpu.R[0] = 0;
    g_cpu.R[14] = kReturn;
    const std::uint64_t clock = g_runtime_clock;
    const std::uint64_t insns = runtime_interpreted_insn_count();
    const std::uint32_t stop = c.stop_step != 0 ? entry + 4 * c.stop_step : 0;
    EXPECT_EQ(bridge_run(entry, 0, stop, c.limit), c.result) << c.what;
    EXPECT_EQ(g_cpu.R[0], c.steps) << c.what;
    if (c.result == 1) {
        EXPECT_EQ(g_cpu.R[15], entry + 4 * c.steps) << c.what;
        EXPECT_EQ(runtime_interpreted_insn_count() - insns, c.steps) << c.what;
    }
    EXPECT_EQ(g_runtime_clock - clock, c.steps) << c.what;
    runtime_use_generated_dispatch_tables();
}

INSTANTIATE_TEST_SUITE_P(Cuts, BridgeStraightTest,
                         ::testing::Values(StraightCase{"stop at step 1", 1, 0, 0, 1, 1},
                                           StraightCase{"stop at step 7", 7, 0, 0, 1, 7},
                                           StraightCase{"stop at the return", 12, 0, 0, 1, 12},
                                           StraightCase{"table code at step 1", 0, 1, 0, 1, 1},
                                           StraightCase{"table code at step 9", 0, 9, 0, 1, 9},
                                           StraightCase{"table code at the return", 0, 12, 0, 1, 12},
                                           StraightCase{"limit of 7 steps", 12, 0, 7, 0, 8}));

// With healing on, the bridge walks runs chained on forced interpretation's
// engine and asks its stop rules at each run boundary: wherever a case
// ends, the CPU, the call-return stack, the steps counted and the cycles
// charged must be what the step-by-step bridge (healing off) leaves.
struct ChainCase {
    const char* what;
    const char* entry;
    std::vector<std::uint32_t> stack;  // call-return entries, oldest first
    std::uint32_t stop_pc;
    const char* table_at;  // a host function here (null: none)
    std::uint32_t lr, r1;
    std::uint32_t end;  // top-level runs are made again until the pc is here (0: one run)
};
class BridgeChainTest : public BridgeRunTest, public ::testing::WithParamInterface<ChainCase> {};

struct ChainResult {
    std::vector<std::uint32_t> cpu;
    std::vector<std::uint32_t> stack;
    std::uint64_t insns = 0, cycles = 0;
    int runs = 0;
};

TEST_P(BridgeChainTest, HealingOnStopsWhereTheStepByStepBridgeStops) {
    const ChainCase c = GetParam();
    runtime_set_present_hook({});
    const std::uint32_t table_pc = c.table_at == nullptr ? 0 : c.table_at[0] == '@' ? kReturn : at(c.table_at);
    const GuestDispatchEntry table[] = {{table_pc, 0, 1, 0, host_function_stand_in}};
    if (table_pc != 0) runtime_set_dispatch_tables(table, 1, nullptr, 0);
    const auto run = [&](bool healing) {
        // Far from any event, so that both runs charge the same cycles.
        while (runtime_get_ppu()->vcount != 0 || g_runtime_vblank_count == 0) bridge_run(at("spin"), 0, 0, 0);
        g_selfheal_active = healing ? 1 : 0;
        runtime_call_stack_restore(nullptr, 0);
        for (const std::uint32_t e : c.stack) runtime_call_push_return(e);
        g_cpu.cpsr = 0x1F;
        g_cpu.R[0] = 3;
        g_cpu.R[1] = c.r1;
        g_cpu.R[2] = 9;
        g_cpu.R[3] = kReturn;
        g_cpu.R[13] = 0x03007F00;
        g_cpu.R[14] = c.lr == 1 ? at("calls_in_loop") + 4 : c.lr;
        ChainResult r;
        const std::uint64_t clock = g_runtime_clock;
        const std::uint64_t insns = runtime_interpreted_insn_count();
        EXPECT_EQ(bridge_run(at(c.entry), 0, c.stop_pc, 0), 1) << c.what;
        for (r.runs = 1; c.end != 0 && g_cpu.R[15] != c.end && r.runs < 64; ++r.runs)
            EXPECT_EQ(bridge_run(g_cpu.R[15], 0, 0, 0), 1) << c.what;
        r.cycles = g_runtime_clock - clock;
        r.insns = runtime_interpreted_insn_count() - insns;
        r.cpu.assign(std::begin(g_cpu.R), std::end(g_cpu.R));
        r.cpu.push_back(g_cpu.cpsr);
        r.stack.assign(runtime_call_stack_entries(), runtime_call_stack_entries() + runtime_call_stack_depth());
        g_selfheal_active = 0;
        return r;
    };
    const ChainResult off = run(false);
    const ChainResult on = run(true);
    EXPECT_EQ(on.cpu, off.cpu) << c.what;
    EXPECT_EQ(on.stack, off.stack) << c.what;
    EXPECT_EQ(on.insns, off.insns) << c.what;
    EXPECT_EQ(on.cycles, off.cycles) << c.what;
    if (c.end != 0) {
        EXPECT_EQ(off.cpu[15], c.end) << c.what;
    }
    // A loop that calls a function at the top level: every return to the
    // LR found at the entry ends the run, chained or not.
    EXPECT_EQ(on.runs, off.runs) << c.what;
    if (std::string(c.entry) == "calls_in_loop") {
        EXPECT_EQ(off.runs, 7) << c.what;
        EXPECT_EQ(on.cpu[0], 9u) << c.what;
    }
    runtime_use_generated_dispatch_tables();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BridgeChainTest,
    ::testing::Values(
        ChainCase{"a call run through calls and returns", "calls_twice", {kReturn}, 0, nullptr, kReturn, 0, 0},
        ChainCase{"a call run entered below two callers", "calls_twice", {kOuterA, kOuterB, kReturn}, 0, nullptr,
                  kReturn, 0, 0},
        ChainCase{"a given stop at the top level", "calls_twice", {}, kReturn, nullptr, kReturn, 0, 0},
        ChainCase{"table code a call reaches", "calls_twice", {}, 0, "add_one", kReturn, 0, 0},
        ChainCase{"a long jump past the frame", "jump_r1", {kOuterA, kOuterB, kReturn}, 0, nullptr, kReturn,
                  kOuterA, 0},
        ChainCase{"a top-level loop of calls ending in table code", "calls_in_loop", {}, 0, "@", 1, 0, kReturn}));

// A guest that never returns must still end frames: at top level the
// bridge takes the yield check before each instruction, as generated code
// does, and hands back to the frame loop when a frame ends.
TEST_F(BridgeRunTest, TopLevelSpinUnwindsAtEachVBlankAndFrameEnd) {
    runtime_set_present_hook({});
    const gba::GbaPpu& ppu = *runtime_get_ppu();
    for (int run = 0; run < 4; ++run) {
        const std::uint64_t vblanks = g_runtime_vblank_count;
        const std::uint64_t frames = ppu.frame_count;
        EXPECT_EQ(bridge_run(at("spin"), 0, 0, 0), 1) << run;
        EXPECT_EQ(g_cpu.R[15], at("spin")) << run;  // resumes where it stood
        const bool at_vblank = g_runtime_vblank_count == vblanks + 1 && ppu.frame_count == frames;
        const bool at_frame_end = g_runtime_vblank_count == vblanks && ppu.frame_count == frames + 1;
        EXPECT_TRUE(at_vblank || at_frame_end) << run;
        EXPECT_EQ(ppu.vcount, at_vblank ? 160u : 0u) << run;
    }
}

int g_heal_asks = 0;
int count_heal_ask(std::uint32_t, bool) {
    ++g_heal_asks;
    return 0;
}

// A dispatch where a top-level bridge left its code for the frame loop goes
// on inside code whose entry asked already: it asks for no heal of its own
// (one more function for every frame end the code spans). A dispatch where
// no bridge left off asks.
TEST_F(BridgeRunTest, DispatchWhereABridgeLeftForTheFrameLoopAsksForNoHeal) {
    runtime_set_present_hook({});
    g_heal_asks = 0;
    g_runtime_heal_request_slot = count_heal_ask;
    EXPECT_EQ(bridge_run(at("spin"), 0, 0, 0), 1);
    ASSERT_EQ(g_cpu.R[15], at("spin"));
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(dispatch_miss(at("spin")), 1) << frame;
        EXPECT_EQ(g_cpu.R[15], at("spin")) << frame;
    }
    EXPECT_EQ(g_heal_asks, 0);
    g_cpu.R[0] = 5;
    g_cpu.R[14] = kReturn;
    EXPECT_EQ(dispatch_miss(at("add_one")), 1);
    EXPECT_EQ(g_cpu.R[0], 6u);
    EXPECT_EQ(g_heal_asks, 1);
    g_runtime_heal_request_slot = nullptr;
}

struct PresentCase {
    bool answer;     // what the present hook answers
    bool unwind;     // the hook asks for an unwind
    bool to_vblank;  // the run ends at the VBlank (else at the frame end)
    bool stop_flag;  // g_runtime_stop_requested afterwards
};
class BridgePresentTest : public BridgeRunTest, public ::testing::WithParamInterface<PresentCase> {};

TEST_P(BridgePresentTest, PresentsInPlaceUnlessTheHookEndsTheRun) {
    const PresentCase c = GetParam();
    runtime_mark_stack_base();
    const gba::GbaPpu& ppu = *runtime_get_ppu();
    runtime_set_present_hook({});
    while (ppu.vcount != 0 || g_runtime_vblank_count == 0) ASSERT_EQ(bridge_run(at("spin"), 0, 0, 0), 1);
    int presents = 0;
    runtime_set_present_hook([&](std::uint64_t count, bool) {
        ++presents;
        EXPECT_EQ(count, g_runtime_vblank_count);
        if (c.unwind) runtime_request_unwind();
        return c.answer;
    });
    const std::uint64_t frames = ppu.frame_count;
    EXPECT_EQ(bridge_run(at("spin"), 0, 0, 0), 1);
    EXPECT_EQ(presents, 1);
    EXPECT_EQ(ppu.frame_count, c.to_vblank ? frames : frames + 1);
    EXPECT_EQ(ppu.vcount, c.to_vblank ? 160u : 0u);
    EXPECT_EQ(g_runtime_stop_requested, c.stop_flag ? 1 : 0);
    EXPECT_EQ(g_runtime_unwind_requested, 0);
    EXPECT_EQ(g_cpu.R[15], at("spin"));
    runtime_set_present_hook({});
}

INSTANTIATE_TEST_SUITE_P(Hooks, BridgePresentTest,
                         ::testing::Values(PresentCase{false, false, false, false},  // in place
                                           PresentCase{true, false, true, true},     // bounded run ends
                                           PresentCase{false, true, true, false}));  // state replaced

// A miss called from generated code is bridged until its return, but it
// takes the yield check before each instruction as the host function it
// stands in for would: where the frame ends does not depend on whether the
// callee has been healed yet. A yield leaves the pc inside the callee (the
// caller sees it is not the return and unwinds) and its entry in place.
struct CallYieldCase {
    bool answer;  // what the present hook answers
    bool unwind;  // the hook asks for an unwind
    int result;   // bridge_run's answer: 1 left at the VBlank, 0 the caller's limit
};
class BridgeCallYieldTest : public BridgeRunTest, public ::testing::WithParamInterface<CallYieldCase> {};

TEST_P(BridgeCallYieldTest, CallRunYieldsAtTheVBlankAsGeneratedCodeWould) {
    const CallYieldCase c = GetParam();
    runtime_mark_stack_base();
    runtime_set_present_hook({});
    int presents = 0;
    std::uint64_t presented_at = 0;
    runtime_set_present_hook([&](std::uint64_t count, bool) {
        if (presents++ == 0) presented_at = g_runtime_clock;
        EXPECT_EQ(count, g_runtime_vblank_count);
        if (c.unwind) runtime_request_unwind();
        return c.answer;
    });
    runtime_call_push_return(kReturn);
    const std::uint64_t vblanks = g_runtime_vblank_count;
    // More than a frame of the spin: without the check the run ends only here.
    EXPECT_EQ(bridge_run(at("spin"), 0, 0, 400000), c.result);
    EXPECT_GE(presents, 1);
    EXPECT_EQ(g_cpu.R[15], at("spin"));
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
    if (c.result == 1) {
        EXPECT_EQ(g_runtime_vblank_count, vblanks + 1);
        EXPECT_EQ(runtime_get_ppu()->vcount, 160u);
        EXPECT_EQ(g_runtime_clock, presented_at);  // nothing ran after the present
    }
    g_runtime_stop_requested = 0;
    runtime_set_present_hook({});
}

INSTANTIATE_TEST_SUITE_P(Hooks, BridgeCallYieldTest,
                         ::testing::Values(CallYieldCase{true, false, 1},     // bounded run ends
                                           CallYieldCase{false, true, 1},     // state replaced
                                           CallYieldCase{false, false, 0}));  // presented in place

TEST_F(BridgeRunTest, StopRequestedEndsACallRunBeforeItsFirstInstruction) {
    runtime_set_present_hook({});
    runtime_call_push_return(kReturn);
    g_runtime_stop_requested = 1;
    const std::uint64_t clock = g_runtime_clock;
    EXPECT_EQ(bridge_run(at("add_one"), 0, 0, 0), 1);
    EXPECT_EQ(g_runtime_clock, clock);
    EXPECT_EQ(g_cpu.R[15], at("add_one"));
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
    g_runtime_stop_requested = 0;
}

TEST_F(BridgeRunTest, StopRequestedEndsATopLevelRunBeforeItsFirstInstruction) {
    runtime_set_present_hook({});
    g_runtime_stop_requested = 1;
    const std::uint64_t clock = g_runtime_clock;
    EXPECT_EQ(bridge_run(at("spin"), 0, 0, 0), 1);
    EXPECT_EQ(g_runtime_clock, clock);
    EXPECT_EQ(g_cpu.R[15], at("spin"));
    g_runtime_stop_requested = 0;
}

TEST_F(BridgeRunTest, InsideAnInterruptHandlerTheBridgeStopsAtItsExceptionReturn) {
    runtime_call_push_return(kReturn);  // not consulted in this mode
    g_cpu.cpsr = 0x92;
    g_cpu.spsr[2] = 0x1F;
    g_cpu.R[14] = kOuterA + 4;
    g_runtime_irq_depth = 1;
    g_runtime_irq_return_depth = 0;
    EXPECT_EQ(bridge_run(at("irq_return"), 0, 0, 0), 1);
    EXPECT_EQ(g_cpu.R[15], kOuterA);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_runtime_irq_return_depth, 1u);
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
    g_runtime_irq_depth = 0;
    g_runtime_irq_return_depth = 0;
}

// The CPU's own answer to an undefined instruction, in both interpreter
// paths: Undefined mode, I set, SPSR_und = the old CPSR, LR_und = the next
// instruction, PC = 0x04 (where the test BIOS branches to itself).
void expect_undefined_exception_taken(std::uint32_t pc) {
    EXPECT_EQ(g_cpu.R[15], 0x04u);
    EXPECT_EQ(g_cpu.cpsr, 0x9Bu);
    EXPECT_EQ(g_cpu.spsr[5], 0x1Fu);
    EXPECT_EQ(g_cpu.R[14], pc + 4);
    EXPECT_EQ(g_cpu.r13_bank[0], 0x03007F00u);  // System's R13 banked away
}

TEST_F(BridgeRunTest, UndefinedInstructionTakesTheUndefinedException) {
    const std::uint32_t pc = at("undefined_op");
    // The vector spins; the caller's limit ends the bridge there.
    EXPECT_EQ(bridge_run(pc, 0, 0, 20), 0);
    expect_undefined_exception_taken(pc);
}

TEST_F(BridgeRunTest, ForceInterpRunsOneInstructionAndChargesIt) {
    g_cpu.R[15] = at("add_one");
    g_cpu.R[0] = 41;
    const std::uint64_t clock = g_runtime_clock;
    const std::uint64_t insns = runtime_interpreted_insn_count();
    force_interp();
    EXPECT_EQ(g_cpu.R[0], 42u);
    EXPECT_EQ(g_cpu.R[15], at("add_one") + 4);
    EXPECT_EQ(runtime_interpreted_insn_count(), insns + 1);
    EXPECT_EQ(g_runtime_clock - clock, 1u);  // one sequential IWRAM cycle
}

TEST_F(BridgeRunTest, ForceInterpHonoursAPendingYield) {
    g_cpu.R[15] = at("add_one");
    g_cpu.R[0] = 41;
    g_runtime_stop_requested = 1;
    force_interp();
    g_runtime_stop_requested = 0;
    EXPECT_EQ(g_cpu.R[0], 41u);
    EXPECT_EQ(g_cpu.R[15], at("add_one"));
}

TEST_F(BridgeRunTest, ForceInterpUndefinedInstructionTakesTheUndefinedException) {
    g_cpu.R[15] = at("undefined_op");
    const std::uint64_t clock = g_runtime_clock;
    force_interp();
    expect_undefined_exception_taken(at("undefined_op"));
    EXPECT_EQ(g_runtime_clock - clock, 3u);  // 2S + 1N, no IWRAM waits
    force_interp();
    EXPECT_EQ(g_cpu.R[15], 0x04u);  // the test BIOS's B . at the vector
}

TEST_F(BridgeRunTest, StrictStaticForbidsBothInterpreterPaths) {
    setenv("CORVANTEL_STRICT_STATIC", "1", 1);
    g_cpu.R[15] = at("add_one");
    EXPECT_DEATH(force_interp(),
                 testing::HasSubstr("runtime_arm: STRICT_STATIC forced interpreter execution for pc=0x03"));
    EXPECT_DEATH(bridge_run(at("add_one"), 0, 0, 0),
                 testing::HasSubstr("runtime_arm: STRICT_STATIC bridge interpreter execution for pc=0x03"));
    unsetenv("CORVANTEL_STRICT_STATIC");
}

// force_interp reads the switch at every instruction: turning it on or off
// between two instructions takes effect at the next one.
TEST_F(BridgeRunTest, StrictStaticChangedBetweenForcedInstructionsTakesEffectAtOnce) {
    unsetenv("CORVANTEL_STRICT_STATIC");
    g_cpu.R[0] = 5;
    g_cpu.R[15] = at("add_one");
    force_interp();
    ASSERT_EQ(g_cpu.R[0], 6u);
    ASSERT_EQ(g_cpu.R[15], at("add_one") + 4);
    setenv("CORVANTEL_STRICT_STATIC", "1", 1);
    char expected[120];
    std::snprintf(expected, sizeof expected, "STRICT_STATIC forced interpreter execution for pc=0x%08X",
                  at("add_one") + 4);
    EXPECT_DEATH(force_interp(), testing::HasSubstr(expected));
    setenv("CORVANTEL_STRICT_STATIC", "0", 1);
    force_interp();
    EXPECT_EQ(g_cpu.R[15], kReturn);
    setenv("CORVANTEL_STRICT_STATIC", "yes", 1);
    g_cpu.R[15] = at("add_one");
    EXPECT_DEATH(force_interp(), testing::HasSubstr("STRICT_STATIC forced interpreter execution"));
    unsetenv("CORVANTEL_STRICT_STATIC");
    force_interp();
    EXPECT_EQ(g_cpu.R[0], 7u);
}

}  // namespace
}  // namespace machine_test
