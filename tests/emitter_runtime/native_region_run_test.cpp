// The CPU-bound cartridge's functions with their native regions compiled
// in, run with the mode on against forced interpretation of the same guest
// code: the same registers, memory, I/O state, clock and pictures. A region
// is entered only with interrupts masked and refuses a traced run, so the
// loop runs with CPSR I set from the Thumb loop on and compares state and
// pictures, not instruction rings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/ppu/ppu.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/memory/memory.h"
#include "runtime/region/native_region.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/force_interp_slots.h"

extern const GuestDispatchEntry g_emitted_cpu_bound_forms_table[];
extern const std::uint32_t g_emitted_cpu_bound_forms_table_count;

namespace {

constexpr std::uint32_t kThumbLoop = 0x0800011C;  // bound_thumb
constexpr std::uint64_t kRunCycles = 3 * runtime_harness::kFrameCycles;

// The registers and the clock where a step of the region run ended: at a
// yield, after a region's commit or an ordinary instruction.
struct Exit {
    std::uint64_t clock;
    GuestCpuState cpu;
};

struct Outcome {
    GuestCpuState cpu{};
    std::uint64_t steps = 0;
    std::vector<Exit> exits;
    std::uint64_t clock = 0;
    std::uint64_t io_hash = 0;
    std::vector<std::uint8_t> iwram;
    std::vector<std::uint8_t> ewram;
    std::vector<std::vector<std::uint8_t>> frames;  // the picture at each VBlank
};

// Regions the callback agreed to, and their cycles (the budget begin asks for).
int g_agreed = 0;
bool agree(void*, gba::GbaBus*, std::uint32_t cycles, RuntimeNativeRegion*) {
    ++g_agreed;
    return cycles > 0;
}

// Boots the cartridge, interprets up to the Thumb loop and masks
// interrupts there, so both runs start from the same state.
void start(runtime_harness::Machine& machine, Outcome& out) {
    runtime_harness::power_on_reset();
    std::string error;
    ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
        << error;
    machine.attach();
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    for (int i = 0; i < 100000 && (g_cpu.R[15] & ~1u) != kThumbLoop; ++i) force_interp();
    ASSERT_EQ(g_cpu.R[15] & ~1u, kThumbLoop);
    g_cpu.cpsr |= CPSR_I_BIT;
    gba::GbaPpu* const ppu = &machine.ppu();
    runtime_set_vblank_hook([&out, ppu] {
        const std::uint8_t* px = ppu->presentation_pixels();
        out.frames.emplace_back(px, px + std::size_t{ppu->row_width()} * ppu->frame_height() * 3);
    });
}

void finish(runtime_harness::Machine& machine, Outcome& out) {
    runtime_set_vblank_hook({});
    out.cpu = g_cpu;
    out.clock = g_runtime_clock;
    out.io_hash = machine.bus().io.state_hash();
    for (std::uint32_t a = 0; a < 0x8000; ++a)
        out.iwram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x03000000u + a)));
    for (std::uint32_t a = 0; a < 0x400; ++a)
        out.ewram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x02000000u + a)));
    runtime_use_generated_dispatch_tables();
}

// One dispatch of R15 with the mode on, until the yield check ends it:
// charges move only the clock, so afterwards the devices are given the
// cycles the step used, the way the ordinary charge would have.
void region_step(std::uint64_t end) {
    const std::uint64_t before = g_runtime_clock;
    runtime_native_region_set_mode(1);
    runtime_set_native_region_context(&g_agreed, end, agree);
    runtime_dispatch(g_cpu.R[15]);
    // The yield that ended the step resumes at its pc in the next one.
    runtime_take_pending_yield();
    g_runtime_yield_pending = 0;
    runtime_native_region_set_mode(0);
    const auto spent = static_cast<std::uint32_t>(g_runtime_clock - before);
    g_runtime_clock = before;
    runtime_tick(spent);
}

Outcome run_with_regions() {
    runtime_harness::Machine machine;
    Outcome out;
    start(machine, out);
    runtime_set_dispatch_tables(g_emitted_cpu_bound_forms_table, g_emitted_cpu_bound_forms_table_count, nullptr, 0);
    const std::uint64_t end = g_runtime_clock + kRunCycles;
    runtime_set_cooperative_yield(true);
    while (g_runtime_clock < end) {
        region_step(end);
        ++out.steps;
        out.exits.push_back({g_runtime_clock, g_cpu});
    }
    runtime_set_cooperative_yield(false);
    finish(machine, out);
    return out;
}

// Forced interpretation up to the clock the region run ended at, with the
// registers compared at each of its exits.
Outcome run_interpreted(const std::vector<Exit>& exits, std::uint64_t until) {
    runtime_harness::Machine machine;
    Outcome out;
    start(machine, out);
    g_force_interp = 1;
    std::size_t next = 0;
    int reported = 0;
    while (g_runtime_clock < until) {
        runtime_harness::step();
        ++out.steps;
        while (next < exits.size() && exits[next].clock < g_runtime_clock) {
            ADD_FAILURE() << "no instruction ends at the exit clock " << exits[next].clock << " (pc " << std::hex
                          << exits[next].cpu.R[15] << ")";
            ++next;
            if (++reported > 5) break;
        }
        if (next < exits.size() && exits[next].clock == g_runtime_clock) {
            if (std::memcmp(exits[next].cpu.R, g_cpu.R, sizeof g_cpu.R) != 0 || exits[next].cpu.cpsr != g_cpu.cpsr) {
                ADD_FAILURE() << "registers differ at the exit at pc " << std::hex << exits[next].cpu.R[15]
                              << " (interpreted pc " << g_cpu.R[15] << ")";
                ++reported;
            }
            ++next;
        }
        if (reported > 5) break;
    }
    g_force_interp = 0;
    finish(machine, out);
    return out;
}

TEST(NativeRegionRunTest, CpuBoundLoopMatchesForcedInterpretation) {
    g_agreed = 0;
    const Outcome regions = run_with_regions();
    ASSERT_GT(g_agreed, 1000) << "the regions were entered";
    const Outcome interpreted = run_interpreted(regions.exits, regions.clock);
    // A step runs one ordinary instruction, or a region and one more.
    EXPECT_LT(regions.steps * 2, interpreted.steps) << "most regions ran";
    EXPECT_EQ(interpreted.clock, regions.clock) << "the run ends on an instruction boundary of both";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(regions.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(regions.cpu.cpsr, interpreted.cpu.cpsr);
    EXPECT_EQ(regions.io_hash, interpreted.io_hash);
    EXPECT_TRUE(regions.iwram == interpreted.iwram);
    EXPECT_TRUE(regions.ewram == interpreted.ewram);
    ASSERT_GE(interpreted.frames.size(), 2u);
    EXPECT_TRUE(regions.frames == interpreted.frames)
        << regions.frames.size() << " frames with regions, " << interpreted.frames.size() << " interpreted";
}

}  // namespace
