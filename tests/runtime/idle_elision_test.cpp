// Idle-loop elision at the back edge: when a site may skip, by how much, what
// resets it, the VCOUNT spin rule, the switches, the "[idle]" line and the
// visits emitted back edges leave out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gba/bus/wait_states.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"

namespace {

constexpr std::uint32_t kSite = 0x08000200;

class IdleElisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_reset_process_state();
        runtime_idle_forget(true);
        runtime_idle_set_switches(1, 1);
        g_runtime_vcount_elisions = 0;
        for (std::uint32_t i = 0; i < 15; ++i) g_cpu.R[i] = 0x100 + i;
        g_cpu.R[15] = kSite;
        g_cpu.cpsr = CPU_MODE_SYSTEM;
        g_runtime_clock = 1000;
        g_runtime_event_countdown = 100000;
    }
    void TearDown() override {
        runtime_idle_forget(true);
        runtime_idle_set_switches(-1, -1);
        runtime_reset_process_state();
    }

    // One loop iteration of `cycles` that moved the sync count by `sync_step`,
    // with its read of the I/O region, then the back edge.
    // An exhausted countdown is topped up, as if the event lay far ahead.
    static void iterate(std::uint32_t cycles, std::uint32_t sync_step = 0, RuntimeLastIoRead io = {}) {
        if (g_runtime_event_countdown <= static_cast<std::int64_t>(cycles)) g_runtime_event_countdown += 100000;
        g_runtime_clock += cycles;
        g_runtime_event_countdown -= cycles;
        g_runtime_io_sync_count += sync_step;
        g_runtime_last_io_read = io;
        runtime_idle_backedge(kSite);
    }
};

TEST_F(IdleElisionTest, ThirdIdenticalVisitSkipsWholeIterationsBeforeTheEvent) {
    iterate(8);  // records
    iterate(8);  // measures
    const std::uint64_t clock = g_runtime_clock + 8;
    const std::uint64_t pending = g_runtime_pending_cycles;
    g_runtime_event_countdown = 108;  // 100 after the third iteration's charge
    iterate(8);
    EXPECT_EQ(g_runtime_idle_elided_iterations, 12u);
    EXPECT_EQ(g_runtime_idle_elided_cycles, 96u);
    EXPECT_EQ(g_runtime_idle_skip_ops, 1u);
    EXPECT_EQ(g_runtime_event_countdown, 4);
    EXPECT_EQ(g_runtime_clock, clock + 96);
    EXPECT_EQ(g_runtime_pending_cycles, pending + 96);
    EXPECT_EQ(g_runtime_idle_sites.at(kSite).clock, clock + 96);
    EXPECT_EQ(g_runtime_vcount_elisions, 0u);

    // With the countdown not above one iteration nothing more is skipped.
    iterate(4);  // another delta: measures again
    g_runtime_event_countdown = 4 + 4;
    iterate(4);
    EXPECT_EQ(g_runtime_idle_skip_ops, 1u);
    EXPECT_EQ(g_runtime_event_countdown, 4);
}

TEST_F(IdleElisionTest, AnyChangeBetweenVisitsStartsTheSiteAgain) {
    struct Case {
        const char* what;
        void (*change)();
    };
    const Case cases[] = {
        {"register", [] { g_cpu.R[3] += 1; }},
        {"R14", [] { g_cpu.R[14] ^= 1; }},
        {"cpsr", [] { g_cpu.cpsr ^= CPSR_Z_BIT; }},
        {"prefetch head", [] { g_runtime_waits.prefetch_head += 2; }},
        {"memory write or hardware event", [] { ++g_runtime_io_sync_count; }},
        {"state load",
         [] {
             runtime_clock_load(RuntimeClockState{g_runtime_clock, 0, 0, 0, g_runtime_event_countdown});
         }},
    };
    for (const Case& c : cases) {
        runtime_idle_forget(true);
        iterate(8);
        iterate(8);
        c.change();
        iterate(8);  // the change is seen here: the site records anew
        iterate(8);  // measures
        EXPECT_EQ(g_runtime_idle_skip_ops, 0u) << c.what;
        iterate(8);
        EXPECT_EQ(g_runtime_idle_skip_ops, 1u) << c.what;
    }
}

// The back edges of emitted code visit through their own record, which
// leaves out the visits that cannot find the loop idle.
struct EdgeRun {
    int first_skip = -1;  // the visit that first skipped, or -1
};

// `visits` passes of 8 cycles at `site_of(i)` with R2 = `r2_of(i)`, through
// `edge` or, when null, the plain visit.
template <typename R2, typename Site>
EdgeRun run_edge(RuntimeIdleEdge* edge, int visits, R2 r2_of, Site site_of) {
    EdgeRun run;
    runtime_idle_forget(true);
    for (int i = 0; i < visits; ++i) {
        if (g_runtime_event_countdown <= 8) g_runtime_event_countdown += 100000;
        g_runtime_clock += 8;
        g_runtime_event_countdown -= 8;
        g_cpu.R[2] = r2_of(i);
        const std::uint32_t site = site_of(i);
        if (edge) runtime_idle_backedge_filtered(*edge, site);
        else runtime_idle_backedge(site);
        if (run.first_skip < 0 && g_runtime_idle_skip_ops != 0) run.first_skip = i;
    }
    return run;
}

TEST_F(IdleElisionTest, EmittedBackEdgeSkipsOnlyVisitsThatCannotFindTheLoopIdle) {
    struct Case {
        const char* what;
        std::uint32_t (*r2)(int);
        bool idle;
    };
    const Case cases[] = {
        {"nothing changes", [](int) { return 7u; }, true},
        {"counts down, then settles", [](int i) { return i < 3 ? 5u - i : 3u; }, true},
        {"settles late", [](int i) { return i < 40 ? 100u - i : 1u; }, true},
        {"counts down every pass", [](int i) { return 1000u - i; }, false},
        {"toggles", [](int i) { return (i & 1) ? 0xAu : 0xBu; }, false},
        {"holds for three passes at a time", [](int i) { return static_cast<std::uint32_t>(i / 3); }, true},
    };
    const auto one_site = [](int) { return kSite; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EdgeRun plain = run_edge(nullptr, 60, c.r2, one_site);
        RuntimeIdleEdge edge;
        const EdgeRun filtered = run_edge(&edge, 60, c.r2, one_site);
        if (!c.idle) {
            EXPECT_EQ(plain.first_skip, -1);
            EXPECT_EQ(filtered.first_skip, -1);
            continue;
        }
        ASSERT_GE(plain.first_skip, 0);
        ASSERT_GE(filtered.first_skip, 0);
        // A visit left out makes the next one start the site afresh: at most one pass later.
        EXPECT_GE(filtered.first_skip, plain.first_skip);
        EXPECT_LE(filtered.first_skip, plain.first_skip + 1);
    }
}

TEST_F(IdleElisionTest, EmittedBackEdgeLeavesOutTheVisitsOfACountingLoop) {
    RuntimeIdleEdge edge;
    std::uint64_t second_visit_clock = 0;
    run_edge(&edge, 50, [](int i) { return 1000u - i; },
             [&](int i) {
                 if (i == 1) second_visit_clock = g_runtime_clock;
                 return kSite;
             });
    // The first visit learns nothing of R2; the second finds it changed and
    // is the last one made.
    EXPECT_EQ(g_runtime_idle_sites.at(kSite).clock, second_visit_clock);
    EXPECT_EQ(edge.reg, 2u);

    // Forgetting the sites (a state load) makes the next visit again.
    runtime_idle_forget(true);
    g_cpu.R[2] += 1;
    runtime_idle_backedge_filtered(edge, kSite);
    EXPECT_EQ(g_runtime_idle_sites.count(kSite), 1u);
}

TEST_F(IdleElisionTest, OneEmittedBackEdgeAtTwoHeadsVisitsEach) {
    // A RAM-code view runs wherever its code lies: one edge, two loop heads,
    // each idle with its own registers.
    RuntimeIdleEdge edge;
    const auto r2 = [](int i) { return (i & 1) ? 1u : 2u; };
    const auto site = [](int i) { return (i & 1) ? 0x03000104u : 0x02000104u; };
    EXPECT_GE(run_edge(&edge, 20, r2, site).first_skip, 0);
    EXPECT_GE(run_edge(nullptr, 20, r2, site).first_skip, 0);
}

TEST_F(IdleElisionTest, UnequalIterationsAndZeroDeltaNeverSkip) {
    for (std::uint32_t cycles : {8u, 9u, 8u, 9u, 8u, 0u, 8u}) iterate(cycles);
    EXPECT_EQ(g_runtime_idle_skip_ops, 0u);
    iterate(8);
    EXPECT_EQ(g_runtime_idle_skip_ops, 1u);
}

TEST_F(IdleElisionTest, OnlyTheHeadsOwnVcountReadMayMoveTheSyncCount) {
    struct Case {
        const char* what;
        RuntimeLastIoRead io;
        int vcount_switch;
        bool skips;
    };
    const Case cases[] = {
        {"16-bit VCOUNT", {kSite, 2, 0x04000006}, 1, true},
        {"32-bit DISPSTAT+VCOUNT", {kSite, 4, 0x04000004}, 1, true},
        {"8-bit VCOUNT high byte", {kSite, 1, 0x04000007}, 1, false},
        {"16-bit DISPSTAT", {kSite, 2, 0x04000004}, 1, false},
        {"keypad", {kSite, 2, 0x04000130}, 1, false},
        {"VCOUNT read elsewhere in the loop", {kSite + 4, 2, 0x04000006}, 1, false},
        {"switch off", {kSite, 2, 0x04000006}, 0, false},
    };
    for (const Case& c : cases) {
        runtime_idle_forget(true);
        g_runtime_vcount_elisions = 0;
        runtime_idle_set_switches(1, c.vcount_switch);
        for (int i = 0; i < 4; ++i) iterate(10, 1, c.io);
        EXPECT_EQ(g_runtime_idle_skip_ops, c.skips ? 2u : 0u) << c.what;
        EXPECT_EQ(g_runtime_vcount_elisions, c.skips ? 2u : 0u) << c.what;
    }
}

// A VCOUNT read with cycles pending first advances the hardware, which counts
// too: the spin's own read may move the sync count by one or two, no more.
TEST_F(IdleElisionTest, VcountSpinAcceptsItsReadWithOrWithoutTheHardwareAdvance) {
    const RuntimeLastIoRead io{kSite, 2, 0x04000006};
    const struct {
        std::uint32_t step;
        bool skips;
    } cases[] = {{1, true}, {2, true}, {3, false}, {0, false}};
    for (const auto& c : cases) {
        runtime_idle_forget(true);
        g_runtime_vcount_elisions = 0;
        runtime_idle_set_switches(1, 1);
        for (int i = 0; i < 4; ++i) iterate(10, c.step, io);
        EXPECT_EQ(g_runtime_idle_skip_ops, c.skips ? 2u : 0u) << "sync step " << c.step;
    }
}

TEST_F(IdleElisionTest, SwitchedOffOrShadowedVisitsDoNothing) {
    runtime_idle_set_switches(0, 1);
    for (int i = 0; i < 4; ++i) iterate(8);
    EXPECT_TRUE(g_runtime_idle_sites.empty());
    runtime_idle_set_switches(1, 1);
    g_runtime_shadow_tick = 1;
    for (int i = 0; i < 4; ++i) iterate(8);
    g_runtime_shadow_tick = 0;
    g_runtime_native_region_mode = 1;
    for (int i = 0; i < 4; ++i) iterate(8);
    g_runtime_native_region_mode = 0;
    EXPECT_TRUE(g_runtime_idle_sites.empty());
    EXPECT_EQ(g_runtime_idle_skip_ops, 0u);
}

TEST_F(IdleElisionTest, ReportLineOnlyWhenCyclesWereElided) {
    testing::internal::CaptureStderr();
    runtime_idle_report();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int i = 0; i < 3; ++i) iterate(8);
    g_cpu.R[0] = 7;  // a second site elsewhere
    runtime_idle_backedge(0x03000100);
    testing::internal::CaptureStderr();
    runtime_idle_report();
    const std::string expected = "[idle] elided " + std::to_string(g_runtime_idle_elided_iterations) +
                                 " loop iterations (" + std::to_string(g_runtime_idle_elided_cycles) +
                                 " cycles) over 1 skip ops across 2 site(s)\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_GT(g_runtime_idle_elided_iterations, 1000u);
}

}  // namespace
