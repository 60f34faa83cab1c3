// Display timing as the scheduler drives it: 4 cycles a dot, HBlank at dot
// 252, 308 dots (1,232 cycles) a line, VBlank at line 160, 228 lines
// (280,896 cycles) a frame.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

constexpr std::uint64_t kLine = 1232;
constexpr std::uint64_t kFrame = 280896;
constexpr std::uint64_t kHBlankOffset = 252 * 4;

class LineRecorder : public gba::PpuObserver {
public:
    void on_line(gba::GbaPpu&, std::uint16_t line, std::uint16_t, const std::uint8_t*, const std::uint8_t*,
                 const std::uint8_t*, const std::uint8_t*) override {
        lines.emplace_back(line, g_runtime_clock);
    }
    void on_frame_end() override { frame_ends.push_back(g_runtime_vblank_count); }
    std::vector<std::pair<std::uint16_t, std::uint64_t>> lines;
    std::vector<std::uint64_t> frame_ends;
};

class SchedulerTimingTest : public RuntimeMachineTest {
protected:
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        ppu->observer = &recorder;
    }
    void TearDown() override {
        ppu->observer = nullptr;
        RuntimeMachineTest::TearDown();
    }
    LineRecorder recorder;
};

TEST_F(SchedulerTimingTest, EveryVisibleLineRendersAtItsHBlankStart) {
    charge(kFrame);
    ASSERT_EQ(recorder.lines.size(), 160u);
    for (std::uint16_t k = 0; k < 160; ++k) {
        EXPECT_EQ(recorder.lines[k].first, k);
        EXPECT_EQ(recorder.lines[k].second, kHBlankOffset + kLine * k) << "line " << k;
    }
}

TEST_F(SchedulerTimingTest, VBlankAtLine160AndFrameWrapEvery280896Cycles) {
    std::vector<std::uint64_t> vblanks, wraps;
    runtime_set_vblank_hook([&] { vblanks.push_back(g_runtime_clock); });
    runtime_set_frame_start_hook([&] { wraps.push_back(g_runtime_clock); });
    charge(2 * kFrame + 10);
    EXPECT_EQ(vblanks, (std::vector<std::uint64_t>{160 * kLine, 160 * kLine + kFrame}));
    EXPECT_EQ(wraps, (std::vector<std::uint64_t>{kFrame, 2 * kFrame}));
    EXPECT_EQ(g_runtime_vblank_count, 2u);
    EXPECT_EQ(ppu->frame_count, 2u);
}

// Large charges cross many events; slicing must still stop at each one.
TEST_F(SchedulerTimingTest, LargeChargesAreSlicedAtEveryEvent) {
    for (std::uint32_t step : {7u, 1000u, 4096u, 100000u, 280896u}) {
        recorder.lines.clear();
        const std::uint64_t start_vblanks = g_runtime_vblank_count;
        charge(kFrame, step);
        runtime_flush_pending_cycles();
        EXPECT_EQ(recorder.lines.size(), 160u) << "step " << step;
        EXPECT_EQ(g_runtime_vblank_count - start_vblanks, 1u) << "step " << step;
        EXPECT_EQ(ppu->line, 0u) << "step " << step;
        EXPECT_EQ(ppu->dot, 0u) << "step " << step;
        EXPECT_EQ(ppu->dot_cycles, 0u) << "step " << step;
    }
}

TEST_F(SchedulerTimingTest, HardwarePositionFollowsTheClockAfterAFlush) {
    const std::uint64_t points[] = {1, 1007, 1008, 1231, 1232, 160 * kLine - 1, 160 * kLine + 5, kFrame - 1};
    std::uint64_t at = 0;
    for (std::uint64_t p : points) {
        charge(p - at, 333);
        at = p;
        runtime_flush_pending_cycles();
        EXPECT_EQ(g_runtime_pending_cycles, 0u);
        EXPECT_EQ(ppu->line, (p / kLine) % 228) << p;
        EXPECT_EQ(ppu->dot, (p % kLine) / 4) << p;
        EXPECT_EQ(ppu->dot_cycles, p % 4) << p;
    }
}

struct VBlankOrderCase {
    std::uint16_t dispstat;
    bool vblank_irq;
};

class SchedulerVBlankOrderTest : public SchedulerTimingTest, public ::testing::WithParamInterface<VBlankOrderCase> {};

// End of frame, count, VBlank DMA, hook, then IF bit 0 only when enabled.
TEST_P(SchedulerVBlankOrderTest, VBlankSliceRunsInTheConsoleOrder) {
    const VBlankOrderCase c = GetParam();
    bus_write_u32(0x02000000, 0xCAFEBABE);
    bus_write_u32(0x040000B0, 0x02000000);  // DMA0 source
    bus_write_u32(0x040000B4, 0x03001000);  // DMA0 destination
    bus_write_u16(0x040000B8, 1);
    bus_write_u16(0x040000BA, 0x8000 | 0x1000 | 0x0400);  // enable, VBlank, 32-bit
    set_io16(0x004, c.dispstat);
    int hook_calls = 0;
    runtime_set_vblank_hook([&] {
        ++hook_calls;
        EXPECT_EQ(recorder.frame_ends, std::vector<std::uint64_t>{0});  // end_frame before the count moved
        EXPECT_EQ(g_runtime_vblank_count, 1u);
        EXPECT_EQ(bus_read_u32(0x03001000), 0xCAFEBABEu);  // VBlank DMA already ran
        EXPECT_EQ(bus->io.irq_flags() & 1u, 0u);           // IF raised after the hook
    });
    charge(160 * kLine);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ((bus->io.irq_flags() & 1u) != 0, c.vblank_irq);
}

INSTANTIATE_TEST_SUITE_P(DispstatEnable, SchedulerVBlankOrderTest,
                         ::testing::Values(VBlankOrderCase{0x0008, true}, VBlankOrderCase{0x0000, false}));

TEST_F(SchedulerTimingTest, VBlankLinesRaiseHBlankIrqButRenderNothingAndRunNoHBlankDma) {
    set_io16(0x004, 0x0010);                // HBlank IRQ enable
    bus_write_u32(0x040000BC, 0x02000000);  // DMA1 source
    bus_write_u32(0x040000C0, 0x03002000);  // DMA1 destination
    bus_write_u16(0x040000C4, 1);
    bus_write_u16(0x040000C6, 0x8000 | 0x2000 | 0x0200);  // enable, HBlank, repeat
    charge(kFrame);
    EXPECT_EQ(recorder.lines.size(), 160u);
    EXPECT_EQ(bus->io.dma().state().dma_runs[1], 160u);

    // DMA steals move the clock past the charges; follow the PPU instead.
    while (ppu->line != 200) {
        runtime_tick(1);
        runtime_flush_pending_cycles();
    }
    bus->io.store16(0x202, 0);
    ASSERT_EQ(ppu->dot, 0u);
    charge(kHBlankOffset - 1);
    EXPECT_EQ(bus->io.irq_flags() & 2u, 0u);
    charge(1);
    EXPECT_EQ(bus->io.irq_flags() & 2u, 2u);
    EXPECT_EQ(recorder.lines.size(), 320u);  // only the second frame's 160 visible lines
    EXPECT_EQ(bus->io.dma().state().dma_runs[1], 320u);
}

TEST_F(SchedulerTimingTest, VCountMatchRaisesIrqAtTheStartOfThatLine) {
    set_io16(0x004, (100 << 8) | 0x0020);
    charge(100 * kLine - 1);
    EXPECT_EQ(bus->io.irq_flags() & 4u, 0u);
    charge(1);
    EXPECT_EQ(bus->io.irq_flags() & 4u, 4u);
}

// The hardware lags the clock by the pending cycles until the countdown drops below 1.
TEST_F(SchedulerTimingTest, ChargesBeforeTheEventOnlyAccumulate) {
    runtime_tick(1);  // the sound unit's first step is due at once
    ASSERT_EQ(g_runtime_event_countdown, 1007);
    runtime_tick(1002);
    ASSERT_EQ(g_runtime_event_countdown, 5);
    runtime_tick(3);
    EXPECT_EQ(g_runtime_pending_cycles, 1005u);
    EXPECT_EQ(g_runtime_event_countdown, 2);
    EXPECT_EQ(ppu->dot, 0u);
    EXPECT_EQ(ppu->dot_cycles, 1u);

    bus_read_u16(0x04000006);  // an I/O read brings the hardware up to date
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_EQ(g_runtime_event_countdown, 2);
    EXPECT_EQ(ppu->dot, 251u);
    EXPECT_EQ(ppu->dot_cycles, 2u);
    EXPECT_EQ(g_runtime_last_io_read.address, 0x04000006u);
    EXPECT_EQ(g_runtime_last_io_read.width, 2u);
    EXPECT_EQ(g_runtime_last_io_read.pc, g_cpu.R[15]);
}

TEST_F(SchedulerTimingTest, ChargeTakingTheCountdownToZeroAdvancesIncludingItself) {
    runtime_tick(1);
    runtime_tick(1006);
    EXPECT_EQ(g_runtime_event_countdown, 1);
    EXPECT_TRUE(recorder.lines.empty());
    runtime_tick(1);
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(ppu->dot, 252u);
    // Nearest now: the sound unit's step at cycle 1024, before the line end at 1232.
    EXPECT_EQ(g_runtime_event_countdown, 16);
}

TEST_F(SchedulerTimingTest, NothingIsChargedWithoutPpuOrForZeroCycles) {
    runtime_tick(0);
    EXPECT_EQ(g_runtime_clock, 0u);
    runtime_set_ppu(nullptr);
    runtime_tick(50);
    EXPECT_EQ(g_runtime_clock, 0u);
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
}

TEST_F(SchedulerTimingTest, NativeRegionModeMovesOnlyTheClockAndShadowTickOnlyTheShadowClock) {
    g_runtime_shadow_tick = 1;
    runtime_tick(40);
    EXPECT_EQ(g_runtime_shadow_clock, 40u);
    EXPECT_EQ(g_runtime_clock, 0u);
    g_runtime_native_region_mode = 1;  // wins when both are set
    runtime_tick(2000);
    EXPECT_EQ(g_runtime_clock, 2000u);
    EXPECT_EQ(g_runtime_shadow_clock, 40u);
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_FALSE(runtime_hardware_live());
}

}  // namespace
}  // namespace runtime_test
