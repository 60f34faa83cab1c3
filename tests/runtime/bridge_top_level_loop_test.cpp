// The CPU-bound cartridge with no host function at all: its loop calls a
// function at the top level, so every return to the LR found at a bridge
// run's entry is a miss of the frame loop's dispatch. While healing is on a
// run goes on there as the dispatch would have begun a new one; what the
// runs show must be what the step-by-step bridge (healing off) shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/ppu/ppu.h"
#include "runtime/bridge/bridge.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"

namespace {

int g_bridge_entries = 0;
std::vector<std::uint64_t> g_heal_asks;

int counting_bridge(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc, std::uint64_t limit) {
    ++g_bridge_entries;
    return bridge_run(pc, thumb, stop_pc, limit);
}

// A heal asked for and still queued: the pc stays a miss.
int queued_heal(std::uint32_t pc, bool thumb) {
    g_heal_asks.push_back(heal_key(pc, thumb));
    return 0;
}

struct LoopRun {
    std::string error;
    std::vector<std::uint64_t> frame_clocks;
    std::vector<std::uint32_t> frame_registers;
    std::vector<std::uint64_t> misses;  // pc, thumb, count for each missed pc
    std::uint64_t interpreted = 0;
    std::vector<std::uint64_t> heal_asks;
    int bridge_entries = 0;
    int steps = 0;
};

// One frame loop step at a time up to each frame's end, where both kinds
// of bridge run end.
LoopRun run(bool healing, int frames) {
    LoopRun r;
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    const std::vector<std::uint8_t> rom = quenlo::fixtures::read_fixture("cart_cpu_bound.gba");
    if (!machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile), rom, &r.error)) return r;
    machine.attach();
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    runtime_reset_miss_stats();
    g_bridge_entries = 0;
    g_heal_asks.clear();
    g_runtime_miss_bridge = counting_bridge;
    g_runtime_heal_request_slot = queued_heal;
    g_selfheal_active = healing ? 1 : 0;
    const gba::GbaPpu& ppu = *runtime_get_ppu();
    for (int f = 0; f < frames; ++f) {
        const std::uint64_t frame = ppu.frame_count;
        while (ppu.frame_count == frame && r.steps < 10'000'000) {
            runtime_harness::run_frame_budget(1);
            ++r.steps;
        }
        r.frame_clocks.push_back(g_runtime_clock);
        r.frame_registers.insert(r.frame_registers.end(), std::begin(g_cpu.R), std::end(g_cpu.R));
        r.frame_registers.push_back(g_cpu.cpsr);
    }
    for (const DispatchMissListEntry& e : runtime_collect_dispatch_misses())
        r.misses.insert(r.misses.end(), {e.pc, e.thumb, e.count});
    r.interpreted = runtime_interpreted_insn_count();
    r.heal_asks = g_heal_asks;
    r.bridge_entries = g_bridge_entries;
    g_runtime_miss_bridge = bridge_run;
    g_runtime_heal_request_slot = nullptr;
    g_selfheal_active = 0;
    selfheal_registry_reset();
    runtime_use_generated_dispatch_tables();
    return r;
}

TEST(BridgeTopLevelLoopTest, ARunGoesOnThroughTheMissAtItsGuessedStopAsTheFrameLoopWould) {
    constexpr int kFrames = 6;
    const LoopRun off = run(false, kFrames);
    ASSERT_TRUE(off.error.empty()) << off.error;
    const LoopRun on = run(true, kFrames);
    ASSERT_TRUE(on.error.empty()) << on.error;

    EXPECT_EQ(on.frame_clocks, off.frame_clocks);
    EXPECT_EQ(on.frame_registers, off.frame_registers);
    EXPECT_EQ(on.interpreted, off.interpreted);
    // Every miss counted and every heal asked for, in the same order.
    EXPECT_EQ(on.misses, off.misses);
    EXPECT_EQ(on.heal_asks, off.heal_asks);
    ASSERT_GT(off.heal_asks.size(), 10'000u);
    // Step by step each loop pass is a bridge run of its own; going on, a
    // frame's loop is one run, begun again only where the frame ends or the
    // start-up code leaves.
    EXPECT_GT(off.bridge_entries, 10'000);
    EXPECT_LT(on.bridge_entries, 200);
    EXPECT_LT(on.steps, 200);
}

}  // namespace
