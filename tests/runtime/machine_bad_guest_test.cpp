// Whole test cartridges that misbehave as a game may: an interrupt that is
// never acknowledged, interrupts nested without end, undefined instructions,
// random I/O writes and jumps anywhere. The guest does what the console
// would; the host neither aborts nor grows its stack per interrupt.
#include <gtest/gtest.h>

#include <algorithm>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

using quenlo::fixtures::read_fixture;

enum class Path { forced, bridged };

const char* path_name(Path p) { return p == Path::forced ? "forced" : "bridged"; }

class BadGuestTest : public ::testing::TestWithParam<Path> {
protected:
    void start(const char* cartridge, const char* bios = "test_bios.bin") {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine_.load(read_fixture(bios), read_fixture(cartridge), &error)) << error;
        machine_.attach();
        g_force_interp = GetParam() == Path::forced ? 1 : 0;
    }
    // Runs the machine for about `cycles`. Forced: frame by frame. Bridged:
    // bridges cut off by a caller limit, since these programs may never halt
    // (a bridge that never returns ends in the runaway abort), with the clock
    // idled while the CPU is halted.
    void run_cycles(std::uint64_t cycles) {
        const std::uint64_t end = g_runtime_clock + cycles;
        gba::GbaBus* const bus = runtime_get_bus();
        while (g_runtime_clock < end) {
            if (GetParam() == Path::forced) {
                ASSERT_FALSE(runtime_harness::run_frame_budget().stalled);
            } else if (bus->io.halt_requested) {
                runtime_tick(static_cast<std::uint32_t>(std::max<std::int64_t>(g_runtime_event_countdown, 1)));
            } else {
                bridge_run(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0, 0, 100000);
            }
        }
    }
    void TearDown() override { g_force_interp = 0; }

    runtime_harness::Machine machine_;
};

TEST_P(BadGuestTest, AnInterruptNeverAcknowledgedIsEnteredAgainAtEveryReturnInPlace) {
    start("cart_irq_never_acked.gba");
    const std::uint64_t entries_before = g_runtime_irq_entries;  // never reset by a power-on
    std::uint32_t calls = 0;
    for (int slice = 0; slice < 20; ++slice) {
        run_cycles(2000000);
        // One handler at a time, whatever the number of entries so far.
        EXPECT_LE(g_runtime_irq_depth, 1u);
        EXPECT_EQ(runtime_irq_in_place_count(), g_runtime_irq_depth);
        const std::uint32_t now = bus_read_u32(0x02000000);
        if (slice > 0) {
            EXPECT_GT(now, calls + 10000) << "slice " << slice;
        }
        calls = now;
    }
    const std::uint64_t entries = g_runtime_irq_entries - entries_before;
    EXPECT_GT(entries, 100000u);
    // A run that ends inside a handler has counted that entry once the
    // handler's store is done: at its BX (the fifth instruction) or on the
    // test BIOS's way back from it (0x138, 0x13C).
    const std::uint32_t pc = g_cpu.R[15];
    const std::uint32_t handler = bus_read_u32(0x03007FFC);
    const bool counted = g_runtime_irq_depth == 0 || pc == handler + 16 || pc == 0x138 || pc == 0x13C;
    EXPECT_EQ(entries - (counted ? 0 : 1), bus_read_u32(0x02000000)) << "pc " << std::hex << pc;
    // The main loop stopped at the first VBlank: after each return the
    // interrupt is taken again before its next instruction.
    EXPECT_GT(bus_read_u32(0x02000004), 1000u);
    EXPECT_LT(bus_read_u32(0x02000004), 20000u);
}

TEST_P(BadGuestTest, InterruptsNestedWithoutEndCountEveryEntryAndNeverGrowTheHostStack) {
    start("cart_irq_nesting.gba");
    run_cycles(20000000);
    // Past the recorded entries the depth still counts.
    EXPECT_GT(g_runtime_irq_depth, 1000u);
    EXPECT_EQ(runtime_irq_in_place_count(), g_runtime_irq_depth);
    EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, CPU_MODE_IRQ);
}

// The same two guests halting first, run by the harness's frame loop: the
// interrupt that ends the halt is entered in place, so each frame ends at
// its budget however often the handler is entered again (back to back
// without end, or nested without end), and every entry is one in place.
TEST_P(BadGuestTest, HaltsWokenIntoHandlersTheyNeverLeaveStillEndEveryFrame) {
    struct Case {
        const char* cartridge;
        bool nests;
    };
    for (const Case& c : {Case{"cart_irq_halt_never_acked.gba", false}, Case{"cart_irq_halt_nesting.gba", true}}) {
        SCOPED_TRACE(c.cartridge);
        start(c.cartridge);
        std::uint32_t calls = 0;
        std::uint32_t depth = 0;
        for (int f = 0; f < 6; ++f) {
            const runtime_harness::FrameRun run = runtime_harness::run_frame_budget();
            ASSERT_FALSE(run.stalled) << "frame " << f;
            ASSERT_GE(run.cycles, runtime_harness::kFrameCycles) << "frame " << f;
            EXPECT_EQ(runtime_irq_in_place_count(), g_runtime_irq_depth) << "frame " << f;
            if (c.nests) {
                // Its IRQ stack soon walks through the counters: the depth counts.
                if (f > 1) {
                    EXPECT_GT(g_runtime_irq_depth, depth + 1000) << "frame " << f;
                }
                depth = g_runtime_irq_depth;
                EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, CPU_MODE_IRQ) << "frame " << f;
            } else {
                const std::uint32_t now = bus_read_u32(0x02000000);
                if (f > 1) {
                    EXPECT_GT(now, calls + 1000) << "frame " << f;
                }
                calls = now;
                EXPECT_LE(g_runtime_irq_depth, 1u) << "frame " << f;
                // Woken once, the main loop never ran an iteration after its halt.
                EXPECT_EQ(bus_read_u32(0x02000004), 0u) << "frame " << f;
            }
        }
    }
}

TEST_P(BadGuestTest, UndefinedInstructionsReachTheProgramsHandlerAndReturn) {
    start("cart_undefined_counter.gba", "test_bios_undef.bin");
    const auto symbols = quenlo::fixtures::read_symbols("cart_undefined_counter");
    for (int f = 0; f < 12; ++f) {
        const runtime_harness::FrameRun run = runtime_harness::run_frame_budget();
        ASSERT_FALSE(run.stalled) << "frame " << f;
    }
    const std::uint32_t passes = bus_read_u32(0x02000004);
    EXPECT_GE(passes, 10u);
    const std::uint32_t calls = bus_read_u32(0x02000000);
    // Three ARM ones (a fourth fails its condition) and two Thumb ones.
    EXPECT_TRUE(calls == 5 * passes || calls == 5 * (passes + 1)) << calls << " calls, " << passes << " passes";
    EXPECT_EQ(bus_read_u32(0x02000008), symbols.at("undefined_thumb") + 4);  // LR_und: the next Thumb instruction
    EXPECT_EQ(bus_read_u32(0x0200000C) & 0xFFu, 0x3Fu);                      // SPSR_und: System, Thumb
    EXPECT_EQ(bus_read_u32(0x02000010) & 0xFFu, 0x9Bu);                      // Undefined, I set, ARM
    EXPECT_EQ(g_runtime_irq_depth, 0u);
}

TEST_P(BadGuestTest, RandomIoWritesAndJumpsAnywhereRunOnWithoutAbort) {
    start("cart_guest_fuzz.gba", "test_bios_undef.bin");
    run_cycles(300 * runtime_harness::kFrameCycles);
    EXPECT_GT(bus_read_u32(0x02000008), 100u);  // random writes
    EXPECT_GT(bus_read_u32(0x02000004), 10u);   // restarts from garbage
}

INSTANTIATE_TEST_SUITE_P(Paths, BadGuestTest, ::testing::Values(Path::forced, Path::bridged),
                         [](const testing::TestParamInfo<Path>& info) { return path_name(info.param); });

}  // namespace
}  // namespace machine_test
