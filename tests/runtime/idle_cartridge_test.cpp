// Idle-loop elision on a whole cartridge: the two busy-wait loops of
// cart_idle_wait (on VCOUNT and on a flag the VBlank handler raises) run as
// host functions in the generated form, with their back edges reported; the
// rest of the program runs in the interpreter bridge. With elision the guest
// reaches the same point with the same registers, memory, clock and picture
// as without, having run far fewer loop iterations on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gba/bus/wait_states.h"
#include "machine_support.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/flags/arm_flags.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

std::uint32_t g_vcount_head = 0;     // idle_vcount_wait
std::uint32_t g_flag_head = 0;       // idle_flag_wait
std::uint64_t g_iterations[2] = {};  // loop bodies the host ran: VCOUNT wait, flag wait
std::uint32_t g_exits = 0;           // VCOUNT waits finished
std::uint32_t g_snapshot_at = 0;     // which exit to snapshot

struct Snapshot {
    bool taken = false;
    GuestCpuState cpu{};
    std::uint64_t clock = 0;
    std::vector<std::uint8_t> ewram, iwram, picture;
    std::uint64_t frames = 0;
};
Snapshot g_snapshot;

std::uint32_t fetch_s() { return 1u + g_runtime_waits.s32[8]; }

bool yield_here(std::uint32_t pc) {
    g_cpu.R[15] = pc;
    if (runtime_should_yield() & 0xFF) return true;
    if (g_runtime_insn_trace) runtime_insn_fp();
    return false;
}

void end_sequential(std::uint32_t next, std::uint32_t cycles) {
    g_cpu.R[15] = next;
    runtime_tick(cycles);
}

void take_snapshot(runtime_harness::Machine* machine) {
    g_snapshot.taken = true;
    g_snapshot.cpu = g_cpu;
    g_snapshot.clock = g_runtime_clock;
    g_snapshot.ewram = get_bytes(0x02000000, 16);
    g_snapshot.iwram = get_bytes(0x03000000, 4);
    const std::uint8_t* px = machine->ppu().presentation_pixels();
    g_snapshot.picture.assign(px, px + 240 * 160 * 4);
    g_snapshot.frames = machine->ppu().frame_count;
}
runtime_harness::Machine* g_machine = nullptr;

// A load from [rn] into R0, compared with R(cmp) or an immediate, and a
// conditional branch back to the head: the form of both waits.
template <bool kHalfword, bool kLoopWhileEqual>
void wait_loop() {
    const std::uint32_t a = kHalfword ? g_vcount_head : g_flag_head;
    const std::uint32_t resume = g_runtime_resume_pc;
    if (resume != 0) {
        g_runtime_resume_pc = 0;
        if (resume == a + 4) goto L_1;
        if (resume == a + 8) goto L_2;
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(a);
L_0 : {
    if (yield_here(a)) return;
    const std::uint32_t address = g_cpu.R[kHalfword ? 4 : 5];
    const std::uint32_t d = runtime_mem_cycles(address, kHalfword ? 2 : 4, false);
    const std::uint32_t cyc = fetch_s() + d + 1 + static_cast<std::uint32_t>(runtime_prefetch_adjust(d, a, false));
    g_cpu.R[0] = kHalfword ? bus_read_u16(address) : bus_read_u32(address);
    ++g_iterations[kHalfword ? 0 : 1];
    end_sequential(a + 4, cyc);
}
L_1 : {
    if (yield_here(a + 4)) return;
    const std::uint32_t lhs = g_cpu.R[0];
    const std::uint32_t rhs = kHalfword ? 100u : g_cpu.R[6];
    arm_set_nzcv_sub(lhs, rhs, lhs - rhs);
    end_sequential(a + 8, fetch_s());
}
L_2 : {
    if (yield_here(a + 8)) return;
    if (arm_cond_passes(kLoopWhileEqual ? 0u : 1u)) {
        const std::uint32_t cyc = fetch_s() + g_runtime_waits.n32[8] + g_runtime_waits.s32[8];
        if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_BRANCH, a + 8, a, 0, 0);
        g_cpu.R[15] = a;
        runtime_tick(cyc);
        runtime_idle_backedge(a);
        goto L_0;
    }
    end_sequential(a + 12, fetch_s());
    if (kHalfword && ++g_exits == g_snapshot_at && !g_snapshot.taken) take_snapshot(g_machine);
    return runtime_dispatch(a + 12);
}
}

struct Outcome {
    Snapshot at;
    std::uint64_t vcount_iterations = 0;
    std::uint64_t flag_iterations = 0;
    std::uint64_t elided_cycles = 0;
    std::uint64_t vcount_elisions = 0;
    std::string report;
};

class IdleCartridgeTest : public ::testing::Test {
protected:
    void TearDown() override {
        runtime_use_generated_dispatch_tables();
        runtime_idle_set_switches(-1, -1);
        runtime_idle_forget(true);
        g_machine = nullptr;
    }

    static Outcome run(int elision, int vcount_spin, std::uint32_t snapshot_exit) {
        const std::vector<std::uint8_t> cart = quenlo::fixtures::read_fixture("cart_idle_wait.gba");
        EXPECT_FALSE(cart.empty());
        const auto symbols = quenlo::fixtures::read_symbols("cart_idle_wait");
        g_vcount_head = symbols.at("idle_vcount_wait");
        g_flag_head = symbols.at("idle_flag_wait");
        static runtime_harness::Machine* machine = nullptr;
        delete machine;
        machine = new runtime_harness::Machine;
        boot(*machine, cart);
        g_machine = machine;
        runtime_idle_forget(true);
        runtime_idle_set_switches(elision, vcount_spin);
        g_runtime_vcount_elisions = 0;
        g_iterations[0] = g_iterations[1] = 0;
        g_exits = 0;
        g_snapshot = Snapshot{};
        g_snapshot_at = snapshot_exit;

        static GuestDispatchEntry table[6];
        const std::uint32_t low = std::min(g_vcount_head, g_flag_head);
        const std::uint32_t high = std::max(g_vcount_head, g_flag_head);
        const auto fn_of = [](std::uint32_t head) {
            return head == g_vcount_head ? &wait_loop<true, false> : &wait_loop<false, true>;
        };
        for (std::uint32_t i = 0; i < 3; ++i) {
            table[i] = GuestDispatchEntry{low + 4 * i, 0, static_cast<std::uint8_t>(i != 0), 0, fn_of(low)};
            table[3 + i] = GuestDispatchEntry{high + 4 * i, 0, static_cast<std::uint8_t>(i != 0), 0, fn_of(high)};
        }
        runtime_set_dispatch_tables(table, 6, nullptr, 0);

        for (int frame = 0; frame < 40 && !g_snapshot.taken; ++frame) {
            const runtime_harness::FrameRun r = runtime_harness::run_frame_budget();
            EXPECT_FALSE(r.stalled) << "frame " << frame;
        }
        Outcome out;
        out.at = g_snapshot;
        out.vcount_iterations = g_iterations[0];
        out.flag_iterations = g_iterations[1];
        out.elided_cycles = g_runtime_idle_elided_cycles;
        out.vcount_elisions = g_runtime_vcount_elisions;
        testing::internal::CaptureStderr();
        runtime_idle_report();
        out.report = testing::internal::GetCapturedStderr();
        runtime_use_generated_dispatch_tables();
        return out;
    }
};

TEST_F(IdleCartridgeTest, ElisionReachesTheSameStateAndPictureInFewerIterations) {
    constexpr std::uint32_t kExit = 12;
    const Outcome plain = run(0, 1, kExit);
    const Outcome elided = run(1, 1, kExit);
    ASSERT_TRUE(plain.at.taken);
    ASSERT_TRUE(elided.at.taken);

    for (int r = 0; r < 16; ++r) EXPECT_EQ(plain.at.cpu.R[r], elided.at.cpu.R[r]) << "R" << r;
    EXPECT_EQ(std::memcmp(&plain.at.cpu, &elided.at.cpu, sizeof(GuestCpuState)), 0);
    EXPECT_EQ(plain.at.clock, elided.at.clock);
    EXPECT_EQ(plain.at.ewram, elided.at.ewram);
    EXPECT_EQ(plain.at.iwram, elided.at.iwram);
    EXPECT_EQ(plain.at.frames, elided.at.frames);
    EXPECT_TRUE(plain.at.picture == elided.at.picture);
    // Snapshot at the end of the 12th VCOUNT wait, before the program counts it.
    EXPECT_EQ(quenlo::fixtures::word_at(plain.at.ewram, 0), kExit - 1);
    EXPECT_GE(quenlo::fixtures::word_at(plain.at.iwram, 0), kExit - 1);

    EXPECT_EQ(plain.elided_cycles, 0u);
    EXPECT_EQ(plain.report, "");
    EXPECT_GT(elided.elided_cycles, 0u);
    // The flag wait is where the elision bites: an iteration reads IWRAM only.
    // Every hardware event (HBlank, line end) starts the site again, and the
    // third identical visit skips to the next one.
    EXPECT_LT(elided.flag_iterations * 3, plain.flag_iterations)
        << elided.flag_iterations << " vs " << plain.flag_iterations;
    EXPECT_LT(elided.vcount_iterations + elided.flag_iterations, plain.vcount_iterations + plain.flag_iterations);
    // The VCOUNT wait is fast-forwarded too, not only run.
    EXPECT_GT(elided.vcount_elisions, 0u);
    EXPECT_LT(elided.vcount_iterations, plain.vcount_iterations);
    EXPECT_EQ(elided.report.rfind("[idle] elided ", 0), 0u) << elided.report;
    EXPECT_NE(elided.report.find(" across 2 site(s)\n"), std::string::npos) << elided.report;
}

}  // namespace
}  // namespace machine_test
