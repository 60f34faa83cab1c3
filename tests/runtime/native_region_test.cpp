// Native-region mode: switching it, what a region's begin refuses, the two
// settlements (and their aborts on a record that does not fit), leaving,
// and the yield check that enters and ends regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/region/native_region.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

// Drives the native-region calls against a test machine and checks the globals they change. A
// region record is built from g_cpu, begin either refuses it or fills in its bus, starting clock
// and cycle budget, the test edits the record as a region body would, and a settlement writes it
// back. The fixture first puts the globals into a state in which begin agrees, so each test needs
// to disturb only what it is about. A separate budget test measures real instructions in the
// interpreter and settles a region with that cost.
int g_callback_calls = 0;
bool g_callback_answer = true;
// Ignores its arguments and answers with g_callback_answer, which lets a test withdraw consent
// without installing another callback.
bool agree(void*, gba::GbaBus*, std::uint32_t, RuntimeNativeRegion*) {
    ++g_callback_calls;
    return g_callback_answer;
}

class NativeRegionTest : public MachineTest {
protected:
    // The base class runs first because the context deadline is worked out from the clock it
    // leaves. That deadline is an absolute clock value, 100000 cycles ahead, while the event
    // countdown is a distance.
    void SetUp() override {
        MachineTest::SetUp();
        g_runtime_event_countdown = 1000;  // the next hardware event lies ahead
        runtime_native_region_set_mode(1);
        runtime_set_native_region_context(&g_callback_calls, g_runtime_clock + 100000, agree);
        g_callback_calls = 0;
        g_callback_answer = true;
        // The interrupt mask bit must be set, as begin refuses a region while interrupts are
        // enabled.
        g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_I_BIT;
        g_cpu.R[15] = 0x08000100;
        runtime_set_cooperative_yield(true);
        g_runtime_yield_pending = 0;
    }
    // These are process globals, so they would carry over into the next test. Switching the mode
    // to 0 also drops the callback and its context.
    void TearDown() override {
        runtime_native_region_set_mode(0);
        g_runtime_yield_pending = 0;
        runtime_set_cooperative_yield(false);
    }
    // Copies the sixteen registers, cpsr and the wait table from the live globals, so a settlement
    // that follows without edits writes the same values back. The bus stays null until begin
    // agrees.
    static RuntimeNativeRegion region_from_cpu() {
        RuntimeNativeRegion r{};
        for (int i = 0; i < 16; ++i) r.cpu.R[i] = g_cpu.R[i];
        r.cpu.cpsr = g_cpu.cpsr;
        r.waits = g_runtime_waits;
        return r;
    }
};

TEST_F(NativeRegionTest, SwitchingTheModeClearsTheRegionState) {
    EXPECT_EQ(g_runtime_native_region_mode, 1);
    EXPECT_EQ(g_runtime_native_regions_off, 0u);
    runtime_native_region_arm(500);
    EXPECT_EQ(g_runtime_native_region_armed, 1);
    EXPECT_EQ(g_runtime_native_region_deadline, 500u);
    // Set by hand so that the switch to mode 0 has an entered region to clear, along with the
    // armed flag and the callback.
    g_runtime_native_region_entered = 1;
    runtime_native_region_set_mode(0);
    EXPECT_EQ(g_runtime_native_region_mode, 0);
    // This flag is the inverse of the mode: 0 while the mode is 1, and 1 after the switch to 0.
    EXPECT_EQ(g_runtime_native_regions_off, 1u);
    EXPECT_EQ(g_runtime_native_region_entered, 0);
    EXPECT_EQ(g_runtime_native_region_armed, 0);
    EXPECT_EQ(g_runtime_native_region_callback, nullptr);
    EXPECT_EQ(g_runtime_native_region_context, nullptr);

    // In the mode a charge moves only the clock.
    runtime_native_region_set_mode(1);
    const std::uint64_t pending = g_runtime_pending_cycles;
    const std::int64_t countdown = g_runtime_event_countdown;
    const std::uint64_t clock = g_runtime_clock;
    runtime_tick(50);
    EXPECT_EQ(g_runtime_clock, clock + 50);
    EXPECT_EQ(g_runtime_pending_cycles, pending);
    EXPECT_EQ(g_runtime_event_countdown, countdown);
}

// Shows first that begin agrees, then where the instruction count becomes too large, then that
// each single condition makes it refuse. The last call must agree again, which proves that the
// undo functions left nothing behind.
TEST_F(NativeRegionTest, BeginAgreesOnlyWhenNothingWatchesTheMachine) {
    // Both members are plain function pointers, so the lambdas below capture nothing and work on
    // globals alone.
    struct Case {
        const char* what;
        void (*set)();
        void (*undo)();
    };
    const Case cases[] = {
        {"mode off", [] { g_runtime_native_region_mode = 0; }, [] { g_runtime_native_region_mode = 1; }},
        {"entered", [] { g_runtime_native_region_entered = 1; }, [] { g_runtime_native_region_entered = 0; }},
        {"callback says no", [] { g_callback_answer = false; }, [] { g_callback_answer = true; }},
        {"interrupts enabled", [] { g_cpu.cpsr &= ~CPSR_I_BIT; }, [] { g_cpu.cpsr |= CPSR_I_BIT; }},
        {"deadline too close", [] { g_runtime_native_region_context_deadline = g_runtime_clock + 10; },
         [] { g_runtime_native_region_context_deadline = g_runtime_clock + 100000; }},
        {"entry hook", [] { g_runtime_fn_entry_hook = [](std::uint32_t) {}; },
         [] { g_runtime_fn_entry_hook = nullptr; }},
        {"trace", [] { g_runtime_trace_enabled = 1; }, [] { g_runtime_trace_enabled = 0; }},
        {"forced", [] { g_force_interp = 1; }, [] { g_force_interp = 0; }},
        {"shadow tick", [] { g_runtime_shadow_tick = 1; }, [] { g_runtime_shadow_tick = 0; }},
        {"no bus", [] { runtime_attach_bus(nullptr); },
         [] { runtime_attach_bus(nullptr); }},  // re-attached by the test
    };
    RuntimeNativeRegion r = region_from_cpu();
    ASSERT_TRUE(runtime_native_region_begin(&r, 8, 0x08000100, 0));
    EXPECT_EQ(r.bus, &machine.bus());
    EXPECT_EQ(r.clock_begin, g_runtime_clock);
    // The emitted call passes the instruction count; the budget is its bound.
    EXPECT_EQ(r.budget, runtime_native_region_cycle_bound(8, 0x08000100));
    // The budget is in cycles, not instructions, so it must exceed the count of 8 it was derived
    // from.
    EXPECT_GT(r.budget, 8u);
    // A count of zero is refused, and so is 65537.
    for (std::uint32_t cycles : {0u, 0x10001u}) EXPECT_FALSE(runtime_native_region_begin(&r, cycles, 0, 0)) << cycles;
    EXPECT_FALSE(runtime_native_region_begin(&r, machine.ppu().cycles_to_next_event(), 0, 0));
    // A count whose cycles would reach the next event: the PPU's, or the
    // countdown the commit is held below.
    for (const std::int64_t countdown : {std::int64_t{400}, std::int64_t{100000}}) {
        g_runtime_event_countdown = countdown;
        // The nearer of the two events sets the limit, so a countdown of 400 gives a limit of at
        // most 400.
        const std::uint64_t next =
            std::min<std::uint64_t>(machine.ppu().cycles_to_next_event(), static_cast<std::uint64_t>(countdown));
        // Searches for the smallest count whose cycle bound is no longer below the next event.
        // That count must be refused and the one before it accepted, which pins the limit to the
        // exact instruction.
        std::uint32_t reaching = 1;
        while (runtime_native_region_cycle_bound(reaching, 0x08000100) < next) ++reaching;
        // The count itself is still smaller than the distance to the event, so the refusal below
        // comes from its bound in cycles, not from comparing the raw count.
        ASSERT_LT(reaching, next);
        EXPECT_FALSE(runtime_native_region_begin(&r, reaching, 0x08000100, 0)) << countdown;
        EXPECT_TRUE(runtime_native_region_begin(&r, reaching - 1, 0x08000100, 0)) << countdown;
    }
    // Back to the fixture's value, so the cases below do not run with the loop's last countdown.
    g_runtime_event_countdown = 1000;
    for (const Case& c : cases) {
        c.set();
        // Built after the condition is set, so the record's cpsr equals the live one even in the
        // case that enables interrupts. A new record also shows that a refused begin leaves bus
        // null; r already holds a bus from the earlier calls.
        RuntimeNativeRegion fresh = region_from_cpu();
        EXPECT_FALSE(runtime_native_region_begin(&fresh, 8, 0x08000100, 0)) << c.what;
        EXPECT_EQ(fresh.bus, nullptr) << c.what;
        c.undo();
        // Only the case without a bus needs this, but attaching again after every case keeps the
        // loop uniform.
        machine.attach();
    }
    EXPECT_TRUE(runtime_native_region_begin(&r, 8, 0x08000100, 0));
}

TEST_F(NativeRegionTest, CommitCopiesTheStateBackAndChargesOnce) {
    RuntimeNativeRegion r = region_from_cpu();
    ASSERT_TRUE(runtime_native_region_begin(&r, 4, 0x08000100, 4));
    r.cpu.R[0] = 0x1234;
    r.cpu.R[15] = 0x08000120;
    // The region carries its own wait table, and the commit must copy that back as well as the
    // registers.
    r.waits.s16[8] = 7;
    // A commit accepts fewer cycles than the budget and moves the clock by exactly this many, in
    // one step.
    r.cycles_used = 30;
    // The accesses counted inside the region are added to the global I/O sync count on commit.
    r.access_count = 3;
    // With fetch_valid set, the bus takes over fetch_pc from the record.
    r.fetch_valid = 1;
    r.fetch_pc = 0x0800011C;
    const std::uint64_t clock = g_runtime_clock;
    const std::uint64_t sync = g_runtime_io_sync_count;
    runtime_native_region_commit(&r);
    EXPECT_EQ(g_cpu.R[0], 0x1234u);
    EXPECT_EQ(g_cpu.R[15], 0x08000120u);
    EXPECT_EQ(g_runtime_waits.s16[8], 7);
    EXPECT_EQ(g_runtime_clock, clock + 30);
    EXPECT_EQ(g_runtime_io_sync_count, sync + 3);
    EXPECT_EQ(machine.bus().fetch_pc, 0x0800011Cu);
    EXPECT_EQ(machine.bus().bios_readable, 0);
    // The commit clears the bus pointer, so a settled record looks like one that begin never
    // accepted.
    EXPECT_EQ(r.bus, nullptr);
    // The commit wrote the altered wait value into the global table; later tests need the default
    // timings.
    gba::reset_wait_states(&g_runtime_waits);
}

// EXPECT_DEATH runs its statement in a child process, so the moved clock and the edited records
// never reach this one. Each block therefore builds and begins its own region.
TEST_F(NativeRegionTest, SettlementsAbortOnARecordThatDoesNotFit) {
    EXPECT_DEATH(runtime_native_region_commit(nullptr), "runtime: invalid native-region settlement");
    EXPECT_DEATH(
        {
            RuntimeNativeRegion r = region_from_cpu();
            runtime_native_region_begin(&r, 4, 0, 0);
            g_runtime_clock += 1;  // the clock moved since begin
            runtime_native_region_commit(&r);
        },
        "runtime: invalid native-region settlement");
    EXPECT_DEATH(
        {
            RuntimeNativeRegion r = region_from_cpu();
            runtime_native_region_begin(&r, 4, 0, 0);
            r.cycles_used = r.budget + 1;
            runtime_native_region_commit(&r);
        },
        "runtime: invalid native-region settlement");
    // One cycle short is enough to abort here, whereas a commit accepts any amount up to the
    // budget.
    EXPECT_DEATH(
        {
            RuntimeNativeRegion r = region_from_cpu();
            runtime_native_region_begin(&r, 4, 0, 0);
            r.cycles_used = r.budget - 1;  // private settlement wants the whole budget
            runtime_native_region_settle_private(&r);
        },
        "runtime: invalid private-memory settlement");
}

// Unlike a commit, this settlement leaves a region entered and strict. It still charges the clock
// at once, by the full budget, and leaves the pending cycles alone.
TEST_F(NativeRegionTest, PrivateSettlementEntersAStrictRegion) {
    RuntimeNativeRegion r = region_from_cpu();
    ASSERT_TRUE(runtime_native_region_begin(&r, 4, 0, 0));
    r.cycles_used = r.budget;
    r.cpu.R[3] = 99;
    const std::uint64_t clock = g_runtime_clock;
    const std::uint64_t pending = g_runtime_pending_cycles;
    runtime_native_region_settle_private(&r);
    EXPECT_EQ(g_cpu.R[3], 99u);
    EXPECT_EQ(g_runtime_clock, clock + r.budget);
    EXPECT_EQ(g_runtime_pending_cycles, pending);
    EXPECT_EQ(g_runtime_native_region_entered, 1);
    EXPECT_EQ(g_runtime_native_region_strict, 1);
}

TEST_F(NativeRegionTest, YieldCheckEntersARegionThenEndsIt) {
    // Not armed, nothing entered: the check enters a strict region.
    EXPECT_EQ(runtime_should_yield() & 0xFF, 0u);
    EXPECT_EQ(g_runtime_native_region_entered, 1);
    EXPECT_EQ(g_runtime_native_region_strict, 1);
    // The next check ends it with a dispatch yield at R15.
    g_cpu.R[15] = 0x08000104;
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);
    EXPECT_EQ(g_runtime_yield_pending, 1);
    EXPECT_EQ(g_runtime_yield_pc, 0x08000104u);
    // While that yield is pending every check answers 1.
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);

    // Cleared by hand, since a pending yield would hide what the calls below do.
    g_runtime_yield_pending = 0;
    runtime_native_region_reset();
    runtime_native_region_set_mode(1);        // the reset turned regions off
    runtime_native_region_leave(0x08000200);  // nothing entered: disarms only
    EXPECT_EQ(g_runtime_yield_pending, 0);
    g_runtime_native_region_entered = 1;
    // With a region entered, leaving stores the given address in R15 and makes a yield pending.
    runtime_native_region_leave(0x08000200);
    EXPECT_EQ(g_cpu.R[15], 0x08000200u);
    EXPECT_EQ(g_runtime_yield_pending, 1);
}

// The costliest region shapes in cartridge code: a ROM load, a
// register-shifted add, a halfword ROM load and a RAM store, twice. The
// cycles the interpreter spends on them under each wait setting settle
// within the budget that begin gives the eight instructions (as the
// emitted call passes them); one cycle more still aborts.
TEST(NativeRegionBudgetTest, ACartridgeRunSettlesWithinTheBudgetOfItsCount) {
    const std::uint32_t code[] = {0xE5910000u, 0xE0822413u, 0xE1D150B2u, 0xE5860000u,
                                  0xE5910000u, 0xE0822413u, 0xE1D150B2u, 0xE5860000u};
    // The code takes the first 32 bytes; the rest, including the address R1 is given below, keeps
    // the filler 0x5A.
    std::vector<std::uint8_t> rom(0x200, 0x5A);
    // Splits each word into bytes, lowest first, so 0xE5910000 is stored as 00 00 91 E5.
    for (std::size_t i = 0; i < std::size(code); ++i)
        for (int b = 0; b < 4; ++b) rom[i * 4 + b] = static_cast<std::uint8_t>(code[i] >> (8 * b));
    struct Case {
        std::uint16_t waitcnt;
        const char* what;
    };
    // The power-on row has to come first, because a later row is compared with the cycles it
    // spent.
    const Case cases[] = {{0x0000, "power-on"},
                          {0x036F, "slowest, no prefetch"},
                          {0x436F, "slowest, prefetch"},
                          {0x4317, "usual, prefetch"}};
    std::uint64_t power_on_spent = 0;
    for (const Case& c : cases) {
        // A new machine for each row, so no wait setting or clock state carries over from the row
        // before.
        runtime_harness::Machine machine;
        boot(machine, rom);
        // Written through the bus, so the new setting takes effect before the measurement starts.
        bus_write_u16(0x04000204, c.waitcnt);
        g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_I_BIT;
        g_cpu.R[1] = 0x08000100;
        g_cpu.R[3] = 5;
        g_cpu.R[4] = 3;
        g_cpu.R[6] = 0x02000000;
        g_cpu.R[15] = 0x08000000;
        const std::uint64_t before = g_runtime_clock;
        for (std::size_t i = 0; i < std::size(code); ++i) force_interp();
        // Eight words are 0x20 bytes, so this address shows that each call ran one instruction and
        // that none of them branched.
        ASSERT_EQ(g_cpu.R[15], 0x08000020u) << c.what;
        const auto spent = static_cast<std::uint32_t>(g_runtime_clock - before);
        if (c.waitcnt == 0) {
            // Only the row with bit 0x4000 clear has to be slower than power-on, since prefetching
            // can hide part of the waits.
            power_on_spent = spent;
        } else if ((c.waitcnt & 0x4000) == 0) {
            EXPECT_GT(spent, power_on_spent) << "the wait setting took effect";
        }
        EXPECT_GT(spent, std::size(code)) << c.what;  // more than one cycle an instruction

        // The mode goes on only after the interpreted run, and the context deadline is taken from
        // the clock which that run left.
        runtime_native_region_set_mode(1);
        runtime_set_native_region_context(
            &machine, g_runtime_clock + 100000,
            [](void*, gba::GbaBus*, std::uint32_t, RuntimeNativeRegion*) { return true; });
        g_runtime_event_countdown = 100000;
        // The interpreter moved R15 past the code. It goes back before the region is constructed,
        // because the region copies the live registers at that moment.
        g_cpu.R[15] = 0x08000000;
        RuntimeNativeRegion r;
        ASSERT_TRUE(runtime_native_region_begin(&r, std::size(code), 0x08000000, 0)) << c.what;
        EXPECT_LE(spent, r.budget) << c.what << " spent " << spent << " budget " << r.budget;
        r.cycles_used = spent;
        r.insn_count = std::size(code);
        r.cpu.R[0] = 0xC0FFEE;
        const std::uint64_t at_begin = g_runtime_clock;
        if (c.waitcnt == 0x036F) {
            // The excess is set in the child process only, so r still holds the measured cycles
            // for the commit below.
            EXPECT_DEATH(
                {
                    r.cycles_used = r.budget + 1;
                    runtime_native_region_commit(&r);
                },
                "runtime: invalid native-region settlement");
        }
        runtime_native_region_commit(&r);
        EXPECT_EQ(g_runtime_clock, at_begin + spent) << c.what;
        EXPECT_EQ(g_cpu.R[0], 0xC0FFEEu) << c.what;
        // The context points at this row's machine, which is destroyed at the end of the
        // iteration; switching the mode off drops that pointer first.
        runtime_native_region_set_mode(0);
    }
}

}  // namespace
}  // namespace machine_test
