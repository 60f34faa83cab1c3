// Whole test cartridges on the test BIOS, frame after frame, with no
// generated code: forced interpretation, or every dispatch missing into the
// interpreter bridge.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

using quenlo::fixtures::read_fixture;

// start() turns this parameter into g_force_interp, 1 for forced and 0 for bridged, and each
// TEST_P below runs once under either value.
enum class Path { forced, bridged };

const char* path_name(Path p) { return p == Path::forced ? "forced" : "bridged"; }

class MachineFramesTest : public ::testing::TestWithParam<Path> {
protected:
    // g_force_interp is set last because a power-on reset puts it back to 0. A failed ASSERT here
    // returns from start() only, so the test body still runs on.
    void start(const char* cartridge, bool direct_boot = false) {
        cart_ = read_fixture(cartridge);
        ASSERT_FALSE(cart_.empty()) << cartridge;
        boot(machine_, cart_);
        // Skips the BIOS: the CPU begins at the cartridge's first instruction in System mode
        // instead of at address 0 in Supervisor mode.
        if (direct_boot) runtime_reset_cpu_direct_boot(0x08000000);
        g_force_interp = GetParam() == Path::forced ? 1 : 0;
    }
    // A frame may overshoot its budget by the last charge but must not fall short of it. A failed
    // ASSERT ends this helper, not the calling test.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            const runtime_harness::FrameRun run = runtime_harness::run_frame_budget();
            ASSERT_FALSE(run.stalled) << "frame " << i;
            ASSERT_GE(run.cycles, runtime_harness::kFrameCycles);
        }
    }
    void TearDown() override { g_force_interp = 0; }

    std::vector<std::uint8_t> cart_;
    runtime_harness::Machine machine_;
};

TEST_P(MachineFramesTest, VBlankCounterCountsFramesFromTheResetVector) {
    start("cart_vblank_counter.gba");
    EXPECT_EQ(g_cpu.R[15], 0u);
    // Supervisor mode (0x13) with I (0x80) and F (0x40) set, in ARM state.
    EXPECT_EQ(g_cpu.cpsr, 0xD3u);
    // A frame is 228 lines of 1232 cycles. VBlank starts after 160 of them, at cycle 197,120,
    // which leaves 83,776 cycles for the program to count it before the frame ends, so f frames
    // give exactly f.
    for (std::uint64_t f = 1; f <= 12; ++f) {
        frames(1);
        // VBlank f-1 began at line 160 of frame f-1; the program counts it
        // once its wait returns, a few hundred cycles later.
        EXPECT_EQ(g_runtime_vblank_count, f);
        EXPECT_EQ(bus_read_u32(0x02000000), f) << "frame " << f;
    }
    EXPECT_EQ(bus_read_u8(0x04000300), 1u);  // the BIOS ran: POSTFLG
    // The division drops the overshoot, so this also checks that twelve frames together ran over
    // by less than one frame.
    EXPECT_EQ(g_runtime_clock / runtime_harness::kFrameCycles, 12u);
    EXPECT_EQ(machine_.ppu().frame_count, 12u);
    EXPECT_GT(runtime_interpreted_insn_count(), 12u * 20u);
}

TEST_P(MachineFramesTest, VBlankCounterRunsFromADirectBoot) {
    start("cart_vblank_counter.gba", true);
    EXPECT_EQ(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    frames(5);
    EXPECT_EQ(bus_read_u32(0x02000000), 5u);
    EXPECT_EQ(bus_read_u8(0x04000300), 0u);  // the BIOS reset never ran
}

TEST_P(MachineFramesTest, TimerOverflowsWakeHaltAndEnterTheHandlerInIrqMode) {
    start("cart_timer_irq_counter.gba");
    std::uint32_t previous = 0;
    for (int f = 1; f <= 10; ++f) {
        frames(1);
        const std::uint32_t served = bus_read_u32(0x02000000);
        // 280,896 / 16,384 = 17.1 overflows a frame.
        EXPECT_GE(served - previous, 17u) << "frame " << f;
        // The fraction of 17.14 carries over from frame to frame, so now and then a frame holds an
        // 18th overflow.
        EXPECT_LE(served - previous, 18u) << "frame " << f;
        previous = served;
        // A frame can end between the updates of the two counters, so they may be one apart.
        EXPECT_NEAR(static_cast<double>(bus_read_u32(0x02000004)), served, 1.0);
    }
    // Ten frames make 171.4 overflows, so 171 and 172 both pass. This catches a drift that the
    // per-frame bounds would let through.
    EXPECT_NEAR(previous, 10.0 * 280896 / 16384, 1.0);
    EXPECT_EQ(bus_read_u32(0x02000008) & 0xFF, 0x92u);  // IRQ mode, I set
    EXPECT_EQ(bus_read_u32(0x0200000C) & 0xFF, 0x1Fu);  // interrupted in System mode (the Halt call)
    EXPECT_EQ(bus_read_u32(0x02000010), 0x138u);        // the BIOS's return point
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    // Only a lower bound holds, since a power-on does not reset the entry count and earlier tests
    // may have added to it.
    EXPECT_GE(g_runtime_irq_entries, previous);
}

TEST_P(MachineFramesTest, VBlankDmaCopiesBeforeTheInterruptIsServed) {
    start("cart_vblank_dma.gba");
    frames(8);
    const auto vblanks = static_cast<std::uint32_t>(g_runtime_vblank_count);
    EXPECT_EQ(vblanks, 8u);
    EXPECT_EQ(bus_read_u32(0x02000000), vblanks);
    // Word k holds the counter as it stood when VBlank k began, 0 to 7 over the eight frames. Had
    // the handler run before the copy, word k would hold k + 1.
    for (std::uint32_t k = 0; k < vblanks; ++k) EXPECT_EQ(bus_read_u32(0x02001000 + 4 * k), k) << k;
    EXPECT_EQ(bus_read_u32(0x02001000 + 4 * vblanks), 0u);
}

TEST_P(MachineFramesTest, CpuBoundThumbWorkMatchesAnIndependentModel) {
    struct Step {
        std::uint32_t rounds, x, checksum;
    };
    // Entry i holds the state after i + 1 rounds.
    constexpr Step kModel[] = {
        {1, 0x1935ACC0, 0x230D91E1}, {2, 0xB6461980, 0xEC732CC9}, {3, 0x8FF14640, 0x6DCE0D26},
        {4, 0x1EF73300, 0x9D4FC362}, {5, 0x9C17DFC0, 0x472A30E6}, {6, 0x00134C80, 0xEF40049D},
        {7, 0x03A97940, 0x29168C9B}, {8, 0x1F9A6600, 0x31EBC077},
    };
    start("cart_cpu_work.gba");
    for (int f = 1; f <= 6; ++f) {
        frames(1);
        const std::uint32_t waited = bus_read_u32(0x02000000);
        EXPECT_EQ(waited, static_cast<std::uint32_t>(f));
        // One round before each wait, and the next one right after it.
        const Step& s = kModel[waited];
        EXPECT_EQ(bus_read_u32(0x02000004), s.x) << "frame " << f;
        EXPECT_EQ(bus_read_u32(0x02000008), s.checksum) << "frame " << f;
    }
}

TEST_P(MachineFramesTest, HighLevelBiosModeLeavesTheWaitCallsToTheBios) {
    start("cart_vblank_counter.gba");
    runtime_set_bios_mode(kRuntimeBiosModeHle);
    frames(4);
    // The mode outlives the machine and TearDown() resets only g_force_interp, so the test
    // restores it. A failed ASSERT inside frames() still gets here.
    runtime_set_bios_mode(kRuntimeBiosModeLle);
    EXPECT_EQ(bus_read_u32(0x02000000), 4u);
}

INSTANTIATE_TEST_SUITE_P(BothInterpreterPaths, MachineFramesTest, ::testing::Values(Path::forced, Path::bridged),
                         [](const auto& info) { return std::string(path_name(info.param)); });

// The two ways of interpreting must be indistinguishable to the guest.
TEST(MachineEquivalenceTest, ForcedAndBridgedRunsEndInTheSameMachineState) {
    // What is compared after a run. It is held by value, because the next run starts the same
    // global CPU, clock and counters afresh.
    struct Outcome {
        std::vector<std::uint8_t> ewram, iwram;
        GuestCpuState cpu;
        std::uint64_t clock, vblanks, irqs;
    };
    const auto run = [](bool forced) {
        runtime_harness::Machine machine;
        boot(machine, read_fixture("cart_cpu_work.gba"));
        g_force_interp = forced ? 1 : 0;
        // The entry count runs on across power-ons, so the runs are compared by their increase.
        const std::uint64_t irqs_before = g_runtime_irq_entries;
        for (int f = 0; f < 4; ++f) runtime_harness::run_frame_budget();
        g_force_interp = 0;
        Outcome o;
        o.ewram = get_bytes(0x02000000, 0x400);
        // The top 0x200 bytes of IWRAM hold the stacks and, at 0x03007FFC, the handler's address,
        // so a difference in what an interrupt pushed would show here.
        o.iwram = get_bytes(0x03007E00, 0x200);
        o.cpu = g_cpu;
        o.clock = g_runtime_clock;
        o.vblanks = g_runtime_vblank_count;
        o.irqs = g_runtime_irq_entries - irqs_before;
        return o;
    };
    const Outcome forced = run(true);
    const std::uint64_t misses_before = runtime_dispatch_miss_count();
    const Outcome bridged = run(false);
    EXPECT_GT(runtime_dispatch_miss_count() + misses_before, 0u);
    EXPECT_EQ(forced.ewram, bridged.ewram);
    EXPECT_EQ(forced.iwram, bridged.iwram);
    EXPECT_EQ(forced.vblanks, 4u);
    EXPECT_EQ(forced.vblanks, bridged.vblanks);
    EXPECT_EQ(forced.irqs, bridged.irqs);
    EXPECT_EQ(forced.clock, bridged.clock);
    // Comparing the bytes covers the banked registers and SPSRs as well as the visible ones.
    EXPECT_EQ(std::memcmp(&forced.cpu, &bridged.cpu, sizeof(GuestCpuState)), 0);
}

// A file that cannot be opened gives an empty string, so a missing report fails the substring
// checks.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bad code: an undefined instruction takes the CPU's exception, and the test
// BIOS's vector branches to itself. Interpreted frame by frame that is a
// guest spinning at 0x04; bridged, it ends every frame the same way (the
// spin is no runaway while frames complete), and the miss reports name the
// code that was bridged.
TEST(MachineBadInputTest, JumpIntoUndefinedCodeTakesTheExceptionAndABridgeThatSpinsEndsInTheMissReports) {
    const std::string proposal = testing::TempDir() + "cc_runaway_misses.toml.frag";
    const std::string coverage = testing::TempDir() + "cc_runaway_coverage.json";
    // Reports left by an earlier run could satisfy the checks below, so they are deleted first.
    std::remove(proposal.c_str());
    std::remove(coverage.c_str());
    struct End {
        GuestCpuState cpu;
        std::uint64_t frames;
    };
    const auto run = [&](bool forced) {
        runtime_harness::Machine machine;
        boot(machine, read_fixture("cart_runaway.gba"));
        runtime_reset_cpu_direct_boot(0x08000000);
        runtime_install_miss_reports(proposal.c_str(), coverage.c_str());
        g_force_interp = forced ? 1 : 0;
        for (int f = 0; f < 4; ++f) runtime_harness::run_frame_budget();
        g_force_interp = 0;
        return End{g_cpu, runtime_get_ppu()->frame_count};
    };
    const End forced = run(true);
    const End bridged = run(false);
    for (const End& end : {forced, bridged}) {
        EXPECT_EQ(end.cpu.R[15], 0x04u);
        EXPECT_EQ(end.cpu.cpsr & 0xFFu, 0x9Bu);
        // In ARM state the link register holds the address after the undefined instruction, which
        // therefore sat at 0x03000100.
        EXPECT_EQ(end.cpu.R[14], 0x03000104u);
        // The saved status is System mode in ARM state, as the direct boot left it.
        EXPECT_EQ(end.cpu.spsr[5] & 0xFFu, 0x1Fu);
    }
    EXPECT_EQ(bridged.frames, forced.frames);
    // The reports must be written out before slurp() reads them.
    runtime_flush_miss_reports();
    EXPECT_THAT(slurp(proposal), testing::HasSubstr("[[extra_func]]\naddr = 0x08000000\nmode = \"arm\""));
    EXPECT_THAT(slurp(coverage), testing::HasSubstr("\"coverage\":\"NOT_STATIC\""));
}

// A predicate may send single PCs to the interpreter in a bridged session.
TEST(MachinePredicateTest, PredicateSendsSelectedPcsThroughForcedInterpretation) {
    runtime_harness::Machine machine;
    boot(machine, read_fixture("cart_vblank_counter.gba"));
    // Being static, the counter can be used by a lambda without captures, which can still convert
    // to a plain function pointer. The assignment after it restarts the count when the test is
    // repeated in one process.
    static std::uint64_t asked = 0;
    asked = 0;
    g_runtime_force_interp_predicate = [](std::uint32_t pc, std::uint32_t) {
        ++asked;
        // Cartridge addresses are interpreted by force while BIOS and RAM code goes through the
        // bridge, so a single run keeps crossing between the two.
        return pc >= 0x08000000 ? 1 : 0;
    };
    for (int f = 0; f < 4; ++f) runtime_harness::run_frame_budget();
    // The hook is global and would otherwise steer the tests that follow.
    g_runtime_force_interp_predicate = nullptr;
    EXPECT_EQ(bus_read_u32(0x02000000), 4u);
    EXPECT_GT(asked, 0u);
}

TEST(MachinePowerOnTest, ResetLeavesTheCpuAtTheBiosResetVector) {
    // Every byte starts as garbage, so a field that the reset forgets shows up in the comparison
    // below.
    std::memset(&g_cpu, 0xA5, sizeof g_cpu);
    g_force_interp = 1;
    g_runtime_irq_depth = 3;
    runtime_harness::power_on_reset();
    GuestCpuState expected{};
    // The reset leaves the CPU in Supervisor mode, so the visible stack pointer equals that mode's
    // banked copy in r13_bank[3].
    expected.R[13] = 0x03007FE0;
    expected.cpsr = 0xD3;
    expected.r13_bank[0] = 0x03007F00;
    expected.r13_bank[2] = 0x03007FA0;
    expected.r13_bank[3] = 0x03007FE0;
    EXPECT_EQ(std::memcmp(&g_cpu, &expected, sizeof expected), 0);
    EXPECT_EQ(g_force_interp, 0u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(g_runtime_clock, 0u);
}

TEST(MachinePowerOnTest, LoadRefusesABiosOfTheWrongSize) {
    runtime_harness::Machine machine;
    std::string error;
    // 0x2000 bytes is half of the console's 16 KiB BIOS. The refusal must come back as false with
    // a message, not as an abort.
    EXPECT_FALSE(machine.load(std::vector<std::uint8_t>(0x2000, 0), {}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace machine_test
