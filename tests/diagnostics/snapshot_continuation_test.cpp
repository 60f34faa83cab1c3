// A state taken after some frames of a test cartridge and loaded back, into
// the same machine or a freshly booted one, continues exactly as the run
// that was never interrupted.
#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/snapshot/snapshot.h"
#include "fixtures/fixture_files.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

namespace {

// The test runs a cartridge for five frames, saves, and runs four more to get a reference outcome.
// It then loads the state, first into the same machine and then into another, runs four frames
// again and compares. An Outcome mixes data from the machine with the globals for CPU, clock and
// vblank count, so it must be taken before another machine is booted. Boot has to come before
// frames() and before any snapshot call.
struct Outcome {
    std::vector<std::uint8_t> ewram, iwram, pixels;
    GuestCpuState cpu;
    std::uint64_t io_hash, clock, vblanks, frame;
    // memcmp takes in every byte of the register struct, so a field added there is compared
    // without a change here.
    bool operator==(const Outcome& o) const {
        return ewram == o.ewram && iwram == o.iwram && pixels == o.pixels &&
               std::memcmp(&cpu, &o.cpu, sizeof cpu) == 0 && io_hash == o.io_hash && clock == o.clock &&
               vblanks == o.vblanks && frame == o.frame;
    }
};

Outcome outcome(runtime_harness::Machine& m) {
    Outcome o;
    // The copy is as long as sizeof says, so these members must stay byte arrays; as pointers they
    // would be cut to the size of a pointer.
    o.ewram.assign(m.bus().ewram, m.bus().ewram + sizeof m.bus().ewram);
    o.iwram.assign(m.bus().iwram, m.bus().iwram + sizeof m.bus().iwram);
    o.pixels.assign(m.ppu().presentation_pixels(), m.ppu().presentation_pixels() + gba::kNativeFrameBytes);
    o.cpu = g_cpu;
    o.io_hash = m.bus().io.state_hash();
    o.clock = g_runtime_clock;
    o.vblanks = g_runtime_vblank_count;
    o.frame = m.ppu().frame_count;
    return o;
}

class SnapshotContinuationTest : public ::testing::TestWithParam<const char*> {
protected:
    void boot(runtime_harness::Machine& m) {
        // The reset comes first because the CPU and the clock are global, and a second boot in one
        // test would otherwise start from what the first machine left.
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(m.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                           quenlo::fixtures::read_fixture(GetParam()), &error))
            << error;
        m.attach();
        g_force_interp = 1;
    }
    static void frames(int n) {
        for (int i = 0; i < n; ++i) runtime_harness::run_frame_budget();
    }
    static SnapshotContext context(runtime_harness::Machine& m) {
        SnapshotContext ctx;
        ctx.bus = &m.bus();
        ctx.ppu = &m.ppu();
        // This text is not computed from the cartridge. Saving and loading use the same one, so
        // the ROM check passes whichever file is running.
        ctx.rom_sha1 = "feedfacefeedfacefeedfacefeedfacefeedface";
        return ctx;
    }
    // This also runs after a failed ASSERT, so the global interpreter flag does not leak into
    // later tests.
    void TearDown() override { g_force_interp = 0; }
};

TEST_P(SnapshotContinuationTest, LoadedStateContinuesLikeTheUninterruptedRun) {
    std::vector<std::uint8_t> state;
    Outcome uninterrupted;
    {
        runtime_harness::Machine m;
        boot(m);
        frames(5);
        // A guest that stood still would make the comparisons further down pass without a working
        // load, so this earlier outcome is kept to rule that out.
        const Outcome at_five = outcome(m);
        std::string error;
        ASSERT_TRUE(write_snapshot(&state, context(m), &error)) << error;
        frames(4);
        uninterrupted = outcome(m);
        // The guest really moved on in those frames.
        EXPECT_FALSE(at_five.ewram == uninterrupted.ewram && at_five.iwram == uninterrupted.iwram &&
                     at_five.io_hash == uninterrupted.io_hash);
        EXPECT_NE(std::memcmp(&at_five.cpu, &uninterrupted.cpu, sizeof(GuestCpuState)), 0);

        // Back to frame 5 in the same machine.
        ASSERT_TRUE(read_snapshot(state.data(), state.size(), context(m), &error)) << error;
        frames(4);
        EXPECT_TRUE(outcome(m) == uninterrupted);
    }
    // And in a freshly booted machine that ran a frame of its own first.
    runtime_harness::Machine fresh;
    boot(fresh);
    // The extra frame leaves state that the load must replace. This machine runs 1 + 4 frames
    // itself, yet its frame count must equal that of the run with 5 + 4, because the counter comes
    // from the state.
    frames(1);
    std::string error;
    ASSERT_TRUE(read_snapshot(state.data(), state.size(), context(fresh), &error)) << error;
    frames(4);
    const Outcome resumed = outcome(fresh);
    // The single checks name the part that differs. The full comparison at the end adds both RAM
    // areas, the CPU and the vblank count.
    EXPECT_EQ(resumed.frame, uninterrupted.frame);
    EXPECT_EQ(resumed.clock, uninterrupted.clock);
    EXPECT_EQ(resumed.io_hash, uninterrupted.io_hash);
    EXPECT_TRUE(resumed.pixels == uninterrupted.pixels);
    EXPECT_TRUE(resumed == uninterrupted);
}

INSTANTIATE_TEST_SUITE_P(TestCartridges, SnapshotContinuationTest,
                         ::testing::Values("cart_vblank_counter.gba", "cart_timer_irq_counter.gba",
                                           "cart_vblank_dma.gba", "cart_cpu_work.gba"));

}  // namespace
