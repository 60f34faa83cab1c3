// A healed `b .` at a function's entry returns to the frame loop after each
// iteration, and the loop dispatches its address again: those dispatches
// visit the idle elision, so the clock jumps to the next hardware event as
// an idle back edge makes it jump. The parked cartridge must reach every
// frame with the clock and registers of the run without elision.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures/fixture_files.h"
#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/idle/idle_spin.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

constexpr std::uint32_t kPark = 0x080000C0;  // cart_park: b .
std::uint64_t g_park_calls = 0;

// What the emitter writes for an ARM `b .` at the entry of a function.
void healed_park() {
    ++g_park_calls;
    g_cpu.R[15] = kPark;
    if (runtime_should_yield() & 0xFF) return;
    std::uint32_t cycles = 3u + g_runtime_waits.s32[8];
    g_cpu.R[15] = kPark;
    cycles += static_cast<std::uint32_t>(g_runtime_waits.n32[8]) + g_runtime_waits.s32[8];
    runtime_tick(cycles);
}

struct ParkRun {
    std::vector<std::uint64_t> clocks;
    std::vector<std::uint32_t> registers;
    std::uint64_t elided = 0;
    std::uint64_t skip_ops = 0;
    std::uint64_t park_calls = 0;
};

ParkRun park_run(bool healed, bool elision, int frames) {
    ParkRun r;
    runtime_harness::Machine machine;
    boot(machine, quenlo::fixtures::read_fixture("cart_sig_eeprom_v.gba"));
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    runtime_idle_set_switches(elision ? 1 : 0, 1);
    if (healed) {
        HealProduct product;
        product.pc = kPark;
        product.fn = healed_park;
        selfheal_publish(heal_key(kPark, false), product);
        g_selfheal_active = 1;
    }
    g_park_calls = 0;
    const std::uint64_t elided_before = g_runtime_idle_elided_iterations;
    const std::uint64_t skips_before = g_runtime_idle_skip_ops;
    for (int f = 0; f < frames; ++f) {
        runtime_harness::run_frame_budget();
        r.clocks.push_back(g_runtime_clock);
        r.registers.insert(r.registers.end(), std::begin(g_cpu.R), std::end(g_cpu.R));
        r.registers.push_back(g_cpu.cpsr);
    }
    r.elided = g_runtime_idle_elided_iterations - elided_before;
    r.skip_ops = g_runtime_idle_skip_ops - skips_before;
    r.park_calls = g_park_calls;
    selfheal_registry_reset();
    runtime_use_generated_dispatch_tables();
    runtime_idle_set_switches(-1, -1);
    return r;
}

TEST(IdleSpinDispatchTest, BranchesToThemselvesAreFoundInFixedCodeOnly) {
    runtime_harness::Machine machine;
    boot(machine, quenlo::fixtures::read_fixture("cart_sig_eeprom_v.gba"));
    EXPECT_TRUE(runtime_idle_spins_in_place(kPark, false));
    EXPECT_FALSE(runtime_idle_spins_in_place(kPark, true));       // its halfwords are no Thumb B .
    EXPECT_FALSE(runtime_idle_spins_in_place(kPark + 4, false));  // past the image
    EXPECT_FALSE(runtime_idle_spins_in_place(kPark + 2, false));  // misaligned
    put_bytes(0x03000000, {0xFE, 0xFF, 0xFF, 0xEA});              // b . in IWRAM may be rewritten
    EXPECT_FALSE(runtime_idle_spins_in_place(0x03000000, false));
}

TEST(IdleSpinDispatchTest, ParkedHealedCodeSkipsToEventsAndMeetsThemAsWithoutElision) {
    constexpr int kFrames = 6;
    const ParkRun plain = park_run(true, false, kFrames);
    const ParkRun elided = park_run(true, true, kFrames);
    EXPECT_EQ(elided.clocks, plain.clocks);
    EXPECT_EQ(elided.registers, plain.registers);
    EXPECT_EQ(plain.elided, 0u);
    // The loop ran natively, and many of its iterations were skipped.
    EXPECT_GT(elided.elided, 0u);
    EXPECT_LT(elided.park_calls, plain.park_calls / 4);
}

// A `b .` reads nothing, so the hardware events between its visits do not
// make it learn its iteration again: after an event it runs the iteration
// that meets the event and skips at the next visit. Only a new frame (where
// frame loops end their budgets) makes it learn again, which takes a few
// visits. Learning after every event would take three dispatches a skip.
TEST(IdleSpinDispatchTest, ParkedHealedCodeLearnsItsIterationOncePerFrame) {
    constexpr int kFrames = 6;
    const ParkRun elided = park_run(true, true, kFrames);
    ASSERT_GT(elided.skip_ops, 100u * kFrames) << "one skip for each of many events a frame";
    EXPECT_LE(elided.park_calls, 2 * elided.skip_ops + 4 * kFrames)
        << elided.park_calls << " dispatches, " << elided.skip_ops << " skips";
}

// cart_idle_wait's busy waits (on VCOUNT and on a flag its VBlank handler
// raises) with no table code, so that the bridge interprets all of it. While
// healing is on, its polling loops skip to the next event and reach every
// frame with the clock, registers and memory of the run without elision;
// with healing off the bridge interprets every iteration.
struct BridgedRun {
    std::vector<std::uint64_t> clocks;
    std::vector<std::uint32_t> state;
    std::vector<std::uint8_t> ewram;  // at the last frame's end
    std::uint64_t elided = 0;
};

BridgedRun bridged_run(bool healing, bool elision, int frames) {
    BridgedRun r;
    runtime_harness::Machine machine;
    boot(machine, quenlo::fixtures::read_fixture("cart_idle_wait.gba"));
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    runtime_idle_forget(true);
    runtime_idle_set_switches(elision ? 1 : 0, 1);
    g_selfheal_active = healing ? 1 : 0;
    for (int f = 0; f < frames; ++f) {
        runtime_harness::run_frame_budget();
        runtime_flush_pending_cycles();
        r.clocks.push_back(g_runtime_clock);
        r.state.insert(r.state.end(), std::begin(g_cpu.R), std::end(g_cpu.R));
        r.state.push_back(g_cpu.cpsr);
        r.ewram = get_bytes(0x02000000, 16);
        r.state.insert(r.state.end(), r.ewram.begin(), r.ewram.end());
    }
    r.elided = g_runtime_idle_elided_iterations;
    g_selfheal_active = 0;
    runtime_use_generated_dispatch_tables();
    runtime_idle_set_switches(-1, -1);
    runtime_idle_forget(true);
    return r;
}

TEST(IdleSpinDispatchTest, BridgedPollingLoopsSkipToEventsWhileHealing) {
    constexpr int kFrames = 8;
    const BridgedRun plain = bridged_run(true, false, kFrames);
    const BridgedRun elided = bridged_run(true, true, kFrames);
    const BridgedRun reference = bridged_run(false, true, kFrames);
    EXPECT_EQ(elided.clocks, plain.clocks);
    EXPECT_EQ(elided.state, plain.state);
    EXPECT_EQ(reference.clocks, plain.clocks);
    EXPECT_EQ(reference.state, plain.state);
    // The program counted its frames as it ran.
    EXPECT_GE(quenlo::fixtures::word_at(plain.ewram, 0), static_cast<std::uint32_t>(kFrames - 2));
    EXPECT_EQ(plain.elided, 0u);
    EXPECT_GT(elided.elided, 0u);
    EXPECT_EQ(reference.elided, 0u);
}

// A top-level bridge (a miss with the call-return stack empty) hands over
// to healed code where control reaches its entry, rather than interpreting
// it until the frame ends; with the trace on it interprets on.
TEST(IdleSpinDispatchTest, TopLevelBridgeHandsOverToHealedCode) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        runtime_harness::Machine machine;
        boot(machine, quenlo::fixtures::read_fixture("cart_sig_eeprom_v.gba"));
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        HealProduct product;
        product.pc = kPark;
        product.fn = healed_park;
        selfheal_publish(heal_key(kPark, false), product);
        g_selfheal_active = 1;
        g_runtime_trace_enabled = traced ? 1u : 0u;
        g_cpu.cpsr = 0x1F;
        const std::uint64_t before = runtime_interpreted_insn_count();
        EXPECT_EQ(bridge_run(0x08000000, 0, 0, traced ? 1000 : 0), traced ? 0 : 1);  // b 0x080000C0
        if (!traced) {
            EXPECT_EQ(g_cpu.R[15], kPark);
            EXPECT_EQ(runtime_interpreted_insn_count() - before, 1u);
        }
        g_runtime_trace_enabled = 0;
        selfheal_registry_reset();
        runtime_use_generated_dispatch_tables();
    }
}

}  // namespace
}  // namespace machine_test
