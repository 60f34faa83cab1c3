// The RAM-code view members against their instruction lists: each view's
// bytes are copied to EWRAM and IWRAM, found by the matcher, run, and
// compared with the interpreter running the same bytes from the same state;
// then the particular cases of a view (a changed instruction, resumes, the
// entry hook, a rewritten immediate, the fetch costs of its area).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/iwram_members.h"
#include "generated/ram_view_tables.h"
#include "generated/view_members.h"
#include "runtime/bridge/bridge.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"

namespace {

// Runs translated view functions on copies of their code in RAM and observes them through two
// hooks that append guest addresses to these vectors. The fixture registers the views but leaves
// the dispatch tables empty, so an exit from a view ends in the miss bridge, which records where
// it went. Tests place a view's bytes, set the CPU registers, enter by dispatch or by a direct
// call, then check registers, clock and the recorded addresses. The vectors and the CPU state are
// global, so each run has to clear or set them first.
std::vector<std::uint32_t> g_hook_pcs;
std::vector<std::uint32_t> g_bridged;

void record_hook(std::uint32_t pc) { g_hook_pcs.push_back(pc); }
int record_bridge(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    return 1;
}

// The values index g_view_member_records, so their order must follow the order of the records
// there.
enum View { k052 = 0, k356 = 1, k388 = 2, k028 = 3 };

struct CpuState {
    std::array<std::uint32_t, 16> r{};
    std::uint32_t cpsr = 0;
    std::uint64_t cycles = 0;
};

class ViewMembers : public ::testing::Test {
protected:
    // The views are built and registered before the hooks go in, and the vectors are cleared last,
    // so nothing from setup or an earlier test shows in them.
    void SetUp() override {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine_.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                                  quenlo::fixtures::read_fixture("cart_cpu_work.gba"), &error))
            << error;
        machine_.attach();
        entries_ = build_ram_code_view_entries(g_view_member_records, g_view_member_record_count);
        // The registration receives a pointer into entries_, so the vector must not be resized
        // while it is registered; TearDown withdraws it before the fixture is destroyed.
        runtime_set_ram_code_views(g_view_member_records, g_view_member_record_count, entries_.data(),
                                   static_cast<std::uint32_t>(entries_.size()));
        // With no tables, an address that no view matches can only reach the miss bridge, which
        // turns each exit into a recorded address.
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_runtime_miss_bridge = record_bridge;
        g_runtime_fn_entry_hook = record_hook;
        g_hook_pcs.clear();
        g_bridged.clear();
        testing::internal::CaptureStderr();  // the miss handler's first notice
    }
    // Undoes the global registrations of SetUp. Reading the captured stderr also ends the capture,
    // which GoogleTest needs before another one can start.
    void TearDown() override {
        (void)testing::internal::GetCapturedStderr();
        g_runtime_fn_entry_hook = nullptr;
        g_runtime_miss_bridge = bridge_run;
        runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
        runtime_use_generated_dispatch_tables();
        machine_.detach();
    }
    // The clearing has to come first, since it covers the same addresses as the view's own bytes.
    static void place(std::uint32_t base, View v) {
        const RamCodeViewRecord& r = g_view_member_records[v];
        // Clear what follows, so a branch out of the view lands on known bytes.
        for (std::uint32_t i = 0; i < 0x60; i += 4) bus_write_u32(base + i, 0);
        for (std::uint32_t i = 0; i < r.length; ++i) bus_write_u8(base + i, r.bytes[i]);
    }
    // Starts with the condition flags clear. R13 is overwritten with a fixed stack address
    // whatever the case gives for it, and R15 comes from pc, which is why r holds only 15 values.
    static void set_state(const std::array<std::uint32_t, 15>& r, bool thumb, std::uint32_t pc) {
        g_cpu.cpsr = CPU_MODE_SYSTEM | (thumb ? CPSR_T_BIT : 0u);
        for (int i = 0; i < 15; ++i) g_cpu.R[i] = r[i];
        g_cpu.R[13] = 0x03007F00u;
        g_cpu.R[15] = pc;
    }
    // Cycles are kept as a difference because the clock runs on between the two runs being
    // compared, so its absolute values never match.
    static CpuState capture(std::uint64_t clock_before) {
        CpuState s;
        for (int i = 0; i < 16; ++i) s.r[i] = g_cpu.R[i];
        s.cpsr = g_cpu.cpsr;
        s.cycles = g_runtime_clock - clock_before;
        return s;
    }
    // Steps before it compares, so a stop address equal to the starting pc is not taken as already
    // reached. The bound of 100 steps makes a run that went astray fail instead of hang.
    static bool interpret_until(std::uint32_t stop) {
        for (int i = 0; i < 100; ++i) {
            force_interp();
            if (g_cpu.R[15] == stop) return true;
        }
        return false;
    }

    runtime_harness::Machine machine_;
    std::vector<RamCodeViewEntry> entries_;
};

// Runs each case twice from equal registers, first through dispatch and then interpreted up to the
// expected exit. Registers, CPSR and cycles are compared; memory is not.
TEST_F(ViewMembers, ViewsAgreeWithTheInterpreterInBothRams) {
    struct Case {
        const char* what;
        View view;
        std::uint32_t offset;  // where the run starts
        std::array<std::uint32_t, 15> r;
        std::uint32_t exit;  // offset of the address the view leaves to
        // A patch of 0 means no patch, so a case cannot ask for a zero word. Patches here change
        // only immediates: 0xE2822403 encodes 3 rotated right by 8, which is 0x03000000.
        std::uint32_t patch_offset = 0, patch = 0;
    };
    const Case cases[] = {
        {"52, no bit set: falls through", k052, 0, {0, 0, 7}, 0x1C},
        {"52, bit 8: BNE out at 4", k052, 0, {0, 0x100, 7}, 0x20},
        {"52, bit 11: BNE out at 16", k052, 0, {0, 0x800, 7}, 0x2C},
        {"52, MOV rewritten to #0x40", k052, 0, {0, 0x1000, 7}, 0x1C, 8, 0xE3A02040u},
        {"52, ADD rewritten to #8", k052, 0, {0, 0, 7}, 0x1C, 20, 0xE2822008u},
        {"52, ADD rewritten to a rotated #0x3000000", k052, 0, {0, 0, 7}, 0x1C, 20, 0xE2822403u},
        {"52, resumed at the ADD", k052, 20, {0, 0, 7}, 0x1C},
        {"356: BL from the copy", k356, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08000101u}, 0x46},
        {"388", k388, 0, {0, 0, 5}, 4},
        {"388, SUBS to zero", k388, 0, {0, 0, 1}, 4},
        {"388, resumed at the SUBS", k388, 2, {9, 0, 0}, 4},
        {"28: pop, MOV, B out", k028, 0, {0, 0, 7}, 0xC4},
        {"28, MOV rewritten to #0xFF", k028, 0, {0, 0, 7}, 0xC4, 4, 0xE3A020FFu},
    };
    for (const std::uint32_t base : {0x03001000u, 0x02010000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << std::hex << base);
            const bool thumb = g_view_member_records[c.view].thumb != 0;
            place(base, c.view);
            // Has to follow place, which would otherwise write the original word back.
            if (c.patch) bus_write_u32(base + c.patch_offset, c.patch);
            g_hook_pcs.clear();
            g_bridged.clear();
            set_state(c.r, thumb, base + c.offset);
            std::uint64_t before = g_runtime_clock;
            runtime_dispatch(base + c.offset);
            const CpuState view = capture(before);
            EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{base + c.exit}) << "left by dispatch";
            // The entry hook reports only a start at the view's first instruction. Entering view
            // 52 at offset 20 must leave the list empty.
            EXPECT_EQ(g_hook_pcs, c.offset ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{base});
            EXPECT_EQ(g_runtime_resume_pc, 0u);

            // Only the registers are put back. The code bytes and the stack stay as the first run
            // left them, so a case whose code writes to memory would also need its memory placed
            // again here.
            set_state(c.r, thumb, base + c.offset);
            before = g_runtime_clock;
            ASSERT_TRUE(interpret_until(base + c.exit));
            const CpuState interpreted = capture(before);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(view.r[i], interpreted.r[i]) << "R" << i;
            EXPECT_EQ(view.cpsr, interpreted.cpsr);
            EXPECT_EQ(view.cycles, interpreted.cycles) << "cycles";
        }
    }
}

TEST_F(ViewMembers, ChangedInstructionLeavesBeforeItRuns) {
    // The matcher has already chosen the view; then the game overwrites the
    // SUBS at base + 2.
    const std::uint32_t base = 0x03002000u;
    place(base, k388);
    bus_write_u16(base + 2, 0x3A02);
    set_state({0, 0, 5}, true, base);
    // One view function serves every copy, so a direct call has to be told where its copy lies;
    // runtime_dispatch is bypassed here.
    g_runtime_native_ram_base = base;
    const std::uint64_t before = g_runtime_clock;
    // 0x3A02 is SUBS R2,#2. R2 staying at 5 shows that neither the old subtraction of 1 nor the
    // new one of 2 took place, while R0 shows that the MOVS before it did.
    gf_ram_view_388();
    EXPECT_EQ(g_cpu.R[0], 0x80u);
    EXPECT_EQ(g_cpu.R[2], 5u) << "the changed SUBS did not run";
    EXPECT_EQ(g_cpu.R[15], base + 2);
    EXPECT_EQ(g_runtime_clock - before, 1u + g_runtime_waits.s16[3]) << "only the MOVS is charged";
    EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{base + 2});
}

TEST_F(ViewMembers, ResumeEntryHookAndFetchCostsFollowTheCopy) {
    struct Case {
        const char* what;
        std::uint32_t base, resume;
        bool hook;
        std::uint32_t r0, r2;
    };
    // Gives EWRAM a fetch cost of 1 + 2 = 3 cycles, so a fresh run of the two instructions there
    // must add 6 to the clock.
    g_runtime_waits.s16[2] = 2;
    const std::uint64_t ewram_fetch = 1u + g_runtime_waits.s16[2];
    const std::uint64_t iwram_fetch = 1u + g_runtime_waits.s16[3];
    const Case cases[] = {
        {"fresh entry in IWRAM", 0x03003000u, 0, true, 0x80, 4},
        {"fresh entry in EWRAM", 0x02020000u, 0, true, 0x80, 4},
        {"resumed at 0x03000002", 0x03003000u, 0x03000002u, false, 0x11, 4},
        {"resume value naming no instruction", 0x02020000u, 0x03000010u, true, 0x80, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.base, k388);
        set_state({0x11, 0, 5}, true, c.base);
        g_hook_pcs.clear();
        g_bridged.clear();
        g_runtime_native_ram_base = c.base;
        // A resume value names an instruction by an address based at 0x03000000, not by its place
        // in the copy. 0x03000002 therefore skips the MOVS of the copy at 0x03003000, leaving R0
        // at 0x11 and charging one fetch. 0x03000010 fits no instruction, so the view starts
        // afresh and the hook fires. Either way the value is used up and reads 0 afterwards.
        g_runtime_resume_pc = c.resume;
        const std::uint64_t before = g_runtime_clock;
        gf_ram_view_388();
        EXPECT_EQ(g_runtime_resume_pc, 0u);
        EXPECT_EQ(g_hook_pcs, c.hook ? std::vector<std::uint32_t>{c.base} : std::vector<std::uint32_t>{});
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.R[2], c.r2);
        const std::uint64_t fetch = (c.base >> 24) == 2 ? ewram_fetch : iwram_fetch;
        EXPECT_EQ(g_runtime_clock - before, (c.resume == 0x03000002u ? 1u : 2u) * fetch);
        EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{c.base + 4});
    }
}

TEST_F(ViewMembers, BlLinksAndPushesTheAddressesOfTheRunningCopy) {
    for (const std::uint32_t base : {0x03004000u, 0x02030000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << base);
        place(base, k356);
        set_state({}, true, base);
        g_bridged.clear();
        // Taken before the call so that the check below catches a return address left on the call
        // stack.
        const std::uint32_t depth = runtime_call_stack_depth();
        runtime_dispatch(base);
        // The callee (the miss bridge here) did not return to base + 6: the
        // pushed return is cancelled and the view leaves at once.
        EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{base + 0x46});
        // The return address base + 6 with bit 0 set for Thumb. For the copy at 0x03004000 that is
        // 0x03004007.
        EXPECT_EQ(g_cpu.R[14], base + 7);
        EXPECT_EQ(g_cpu.R[1], 1u);
        EXPECT_EQ(runtime_call_stack_depth(), depth);
    }
}

TEST_F(ViewMembers, RewrittenImmediateStillMatchesAndIsUsed) {
    const std::uint32_t base = 0x03005000u;
    place(base, k052);
    bus_write_u32(base + 20, 0xE2822008u);  // ADD R2,R2,#8
    std::uint32_t found = 0;
    // Asks from the middle of the view, at the patched ADD itself; found must still come back as
    // the start of the copy, 0x03005000 for a query at 0x03005014.
    const RamCodeViewEntry* e = runtime_match_relocated_code(base + 20, 0, &found);
    ASSERT_NE(e, nullptr) << "found by the masked key";
    EXPECT_EQ(e->view, static_cast<std::uint32_t>(k052));
    EXPECT_EQ(found, base);
    set_state({0, 0, 7}, false, base);
    runtime_dispatch(base);
    EXPECT_EQ(g_cpu.R[2], 0x30u + 8u);
    // A change outside the freed bits is no longer this view.
    bus_write_u32(base + 20, 0xE2832008u);  // ADD R2,R3,#8
    // The same base was dispatched successfully just before, so this also requires that an earlier
    // match is not reused once the bytes have changed.
    EXPECT_EQ(runtime_match_relocated_code(base, 0, &found), nullptr);
    EXPECT_TRUE(ram_code_view_record_faults(g_view_member_records, g_view_member_record_count).empty());
}

// Uses one address, 0x0300023C, where both a view and a fixed function can serve, and tells them
// apart by R2: 5 comes from RAM, 0 from the translated immediate, and an untouched 7 means nothing
// ran.
TEST_F(ViewMembers, FixedIwramCopyServesOnlyWithoutViews) {
    struct Case {
        const char* what;
        bool views;
        // 0xEA00002D at 0x03000244 branches to 0x03000244 + 8 + 0x2D * 4 = 0x03000300. Raising the
        // offset to 0x2E alters bits the view does not leave free.
        std::uint32_t branch;  // the word at +8
        std::uint32_t r2;
        std::vector<std::uint32_t> bridged;
    };
    const Case cases[] = {
        // The game rewrote the MOV to #5: the view takes it from RAM.
        {"view 28 found", true, 0xEA00002Du, 5, {0x03000300u}},
        // The fixed function keeps the immediate it was translated with.
        {"no views: the fixed function", false, 0xEA00002Du, 0, {0x03000300u}},
        // Bytes no view holds go to the miss path, never to the fixed function.
        {"no view matches", true, 0xEA00002Eu, 7, {0x0300023Cu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(0x0300023Cu, k028);
        bus_write_u32(0x03000240u, 0xE3A02005u);
        bus_write_u32(0x03000244u, c.branch);
        if (!c.views) runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
        // Installed in all cases, so the fixed function is available even where it must not be
        // chosen.
        runtime_set_dispatch_tables(g_iwram_member_entries, g_iwram_member_entry_count, nullptr, 0);
        bus_write_u32(0x03007F00u, 0x11u);
        bus_write_u32(0x03007F04u, 0x22u);
        set_state({0, 0, 7}, false, 0x0300023Cu);
        g_bridged.clear();
        runtime_dispatch(0x0300023Cu);
        EXPECT_EQ(g_cpu.R[2], c.r2);
        EXPECT_EQ(g_bridged, c.bridged);
        // Only a run that got through the pop has these values: two words read from the stack and
        // R13 moved up by 8. In the miss case the bridge is reached at the entry.
        if (c.bridged.front() == 0x03000300u) {
            EXPECT_EQ(g_cpu.R[0], 0x11u);
            EXPECT_EQ(g_cpu.R[1], 0x22u);
            EXPECT_EQ(g_cpu.R[13], 0x03007F08u);
        }
        // The case without views withdrew them, and the next case needs them again.
        runtime_set_ram_code_views(g_view_member_records, g_view_member_record_count, entries_.data(),
                                   static_cast<std::uint32_t>(entries_.size()));
    }
}

}  // namespace
