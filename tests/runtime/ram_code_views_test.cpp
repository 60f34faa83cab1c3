// RAM-code views: the matcher that recognises a view by the bytes at a pc,
// the checking services, and view functions in the generated form that
// confirm each instruction before running it and leave at the first one
// that RAM no longer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "machine_support.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/flags/arm_flags.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/views/ram_code_views.h"
#include "runtime/yield/yield.h"

namespace machine_test {
namespace {

// View 0, Thumb, 8 bytes: MOVS R0, #5; STRH R0, [R4]; ADDS R1, #1; LSLS R3, R0, #2.
const std::uint8_t kThumbCode[] = {0x05, 0x20, 0x20, 0x80, 0x01, 0x31, 0x83, 0x00};
// The same four instructions as halfwords: RAM is little-endian, so the bytes 05 20 read as
// 0x2005. The lookup keys are built from this table, so it has to change together with kThumbCode.
const std::uint16_t kThumbOps[] = {0x2005, 0x8020, 0x3101, 0x0083};
// View 1, ARM, 12 bytes, live immediates in the first two words:
// MOV R2, #0x30; ADD R2, R2, #4; MOV R3, R2.
const std::uint8_t kArmCode[] = {0x30, 0x20, 0xA0, 0xE3, 0x04, 0x20, 0x82, 0xE2, 0x02, 0x30, 0xA0, 0xE1};
// One mask byte per code byte, in memory order. 00 F0 FF FF reads as the word 0xFFFFF000, which
// leaves out the 12 immediate bits of a data-processing instruction but still compares its
// registers and opcode. The last word is compared in full.
const std::uint8_t kArmMask[] = {0x00, 0xF0, 0xFF, 0xFF, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int g_entry_hook_calls = 0;
std::uint32_t g_entry_hook_pc = 0;
void count_entry(std::uint32_t pc) {
    ++g_entry_hook_calls;
    g_entry_hook_pc = pc;
}

// Collects, in order, the pcs that reach the miss bridge. With the dispatch tables emptied by the
// fixture, a view's exit address ends up here, and the tests read it as the place where the view
// left.
std::vector<std::uint32_t> g_bridged;
int bridge_probe(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    return 1;
}

// R15 is set before the yield check, so a view that stops here leaves the pc on the instruction it
// has not run yet. On false the caller must return at once without touching any guest state.
bool instruction_start(std::uint32_t a) {
    g_cpu.R[15] = a;
    if (runtime_should_yield() & 0xFF) return false;
    if (g_runtime_insn_trace) runtime_insn_fp();
    return true;
}

// Moves the pc on and charges one cycle plus the wait states of the region the view runs in. Bits
// 24 to 27 of the base pick the region: 0x02001000 uses entry 2 and 0x03000400 uses entry 3.
void instruction_end(std::uint32_t next, std::uint32_t base) {
    g_cpu.R[15] = next;
    runtime_tick(1u + g_runtime_waits.s16[(base >> 24) & 15]);
}

// The Thumb view in the generated form.
void view_thumb() {
    // Code addresses below are this base plus an offset, which lets one function serve a copy of
    // the code at any place. The global is read once, before the dispatches and bus writes that
    // follow.
    const std::uint32_t _ram_base = g_runtime_native_ram_base;
    const RuntimeNativeRamCodeView _ram_code;
    const auto runtime_native_ram_instruction_matches_masked = [&](std::uint32_t pc, std::uint32_t op,
                                                                   std::uint32_t size, std::uint32_t mask) {
        return _ram_code.matches(pc, op, size, mask);
    };
    // A resume value names an instruction by its address in a view based at 0x03000000, not by its
    // real address. With the base at 0x02001000, 0x03000004 continues at 0x02001004. The global is
    // cleared before the jump so that the next entry starts from the top, and a value that matches
    // no label falls through to the first instruction.
    const std::uint32_t resume = g_runtime_resume_pc;
    if (resume != 0) {
        g_runtime_resume_pc = 0;
        if (resume == 0x03000002) goto L_03000002;
        if (resume == 0x03000004) goto L_03000004;
        if (resume == 0x03000006) goto L_03000006;
    }
    // Runs before the first check, so an entry is counted even if the first instruction has
    // changed. A resumed entry jumps past it and is not counted.
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);
    // On a mismatch nothing of the instruction has run yet. R15 is put on it and the dispatcher
    // gets the same address, so whatever RAM holds now is handled from there.
    if (!runtime_native_ram_instruction_matches_masked(_ram_base, 0x2005, 2, 0xFFFFFFFF)) {
        g_cpu.R[15] = _ram_base;
        return runtime_dispatch(_ram_base);
    }
    if (!instruction_start(_ram_base)) return;
    arm_set_nz(5);
    g_cpu.R[0] = 5;
    instruction_end(_ram_base + 2, _ram_base);
// The label stands before the check, not after it, so a resumed view also confirms its instruction
// before running it.
L_03000002:
    if (!runtime_native_ram_instruction_matches_masked(_ram_base + 2, 0x8020, 2, 0xFFFFFFFF)) {
        g_cpu.R[15] = _ram_base + 2;
        return runtime_dispatch(_ram_base + 2);
    }
    if (!instruction_start(_ram_base + 2)) return;
    // This store may land in the view's own code. The next check comes after it and compares
    // against RAM as it is then, so a changed instruction is not run from the old translation.
    bus_write_u16(g_cpu.R[4], g_cpu.R[0]);
    instruction_end(_ram_base + 4, _ram_base);
L_03000004:
    if (!runtime_native_ram_instruction_matches_masked(_ram_base + 4, 0x3101, 2, 0xFFFFFFFF)) {
        g_cpu.R[15] = _ram_base + 4;
        return runtime_dispatch(_ram_base + 4);
    }
    if (!instruction_start(_ram_base + 4)) return;
    {
        // The old R1 is kept because the flags are worked out from both operands and the sum, and
        // R1 itself is overwritten afterwards.
        const std::uint32_t a = g_cpu.R[1];
        arm_set_nzcv_add(a, 1, a + 1);
        g_cpu.R[1] = a + 1;
    }
    instruction_end(_ram_base + 6, _ram_base);
L_03000006:
    if (!runtime_native_ram_instruction_matches_masked(_ram_base + 6, 0x0083, 2, 0xFFFFFFFF)) {
        g_cpu.R[15] = _ram_base + 6;
        return runtime_dispatch(_ram_base + 6);
    }
    if (!instruction_start(_ram_base + 6)) return;
    arm_set_nz(g_cpu.R[0] << 2);
    g_cpu.R[3] = g_cpu.R[0] << 2;
    instruction_end(_ram_base + 8, _ram_base);
    // Past its last instruction the view has nothing more to confirm, so control goes back to the
    // dispatcher at the address that follows the code, here base + 8.
    g_cpu.R[15] = _ram_base + 8;
    return runtime_dispatch(_ram_base + 8);
}

// The ARM view: its two immediates are read live.
void view_arm() {
    const std::uint32_t _ram_base = g_runtime_native_ram_base;
    const RuntimeNativeRamCodeView _ram_code;
    const auto runtime_native_ram_instruction_matches_masked = [&](std::uint32_t pc, std::uint32_t op,
                                                                   std::uint32_t size, std::uint32_t mask) {
        return _ram_code.matches(pc, op, size, mask);
    };
    const auto runtime_native_arm_immediate = [&](std::uint32_t pc) { return _ram_code.arm_immediate(pc); };
    const std::uint32_t resume = g_runtime_resume_pc;
    if (resume != 0) {
        g_runtime_resume_pc = 0;
        if (resume == 0x03000004) goto L_03000004;
        if (resume == 0x03000008) goto L_03000008;
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);
    // The mask drops the low 12 bits, so MOV R2 with another immediate still passes, while another
    // destination register, in bits 12 to 15, does not.
    if (!runtime_native_ram_instruction_matches_masked(_ram_base, 0xE3A02030, 4, 0xFFFFF000)) {
        g_cpu.R[15] = _ram_base;
        return runtime_dispatch(_ram_base);
    }
    if (!instruction_start(_ram_base)) return;
    // The operand comes from the word in RAM, not from the 0x30 the view was made from. If the
    // word is 0xE3A02040, R2 becomes 0x40.
    g_cpu.R[2] = runtime_native_arm_immediate(_ram_base);
    instruction_end(_ram_base + 4, _ram_base);
L_03000004:
    if (!runtime_native_ram_instruction_matches_masked(_ram_base + 4, 0xE2822004, 4, 0xFFFFF000)) {
        g_cpu.R[15] = _ram_base + 4;
        return runtime_dispatch(_ram_base + 4);
    }
    if (!instruction_start(_ram_base + 4)) return;
    g_cpu.R[2] = g_cpu.R[2] + runtime_native_arm_immediate(_ram_base + 4);
    instruction_end(_ram_base + 8, _ram_base);
L_03000008:
    if (!runtime_native_ram_instruction_matches_masked(_ram_base + 8, 0xE1A03002, 4, 0xFFFFFFFF)) {
        g_cpu.R[15] = _ram_base + 8;
        return runtime_dispatch(_ram_base + 8);
    }
    if (!instruction_start(_ram_base + 8)) return;
    g_cpu.R[3] = g_cpu.R[2];
    instruction_end(_ram_base + 12, _ram_base);
    g_cpu.R[15] = _ram_base + 12;
    return runtime_dispatch(_ram_base + 12);
}

// The order matters: the entries name a view by its index in this array. The third value is 1 for
// Thumb and 0 for ARM, and only the ARM record carries a byte mask.
const RamCodeViewRecord kRecords[] = {
    {kThumbCode, sizeof kThumbCode, 1, view_thumb, nullptr, nullptr},
    {kArmCode, sizeof kArmCode, 0, view_arm, nullptr, kArmMask},
};

// Builds one entry per instruction: key, view index and byte offset in the view. The key is the
// opcode shifted left by one with the Thumb bit below it, so 0x2005 becomes 0x400B. It is 64 bits
// wide because an ARM word would lose its top bit in the shift. ARM opcodes with a live immediate
// are entered with those 12 bits cleared, 0xE3A02030 as 0xE3A02000. The list is handed over sorted
// by key.
std::vector<RamCodeViewEntry> make_entries() {
    std::vector<RamCodeViewEntry> e;
    for (std::uint32_t i = 0; i < 4; ++i) e.push_back({(std::uint64_t{kThumbOps[i]} << 1) | 1u, 0, 2 * i});
    e.push_back({std::uint64_t{0xE3A02000} << 1, 1, 0});
    e.push_back({std::uint64_t{0xE2822000} << 1, 1, 4});
    e.push_back({std::uint64_t{0xE1A03002} << 1, 1, 8});
    std::sort(e.begin(), e.end(), [](const RamCodeViewEntry& a, const RamCodeViewEntry& b) { return a.key < b.key; });
    return e;
}
const std::vector<RamCodeViewEntry> kEntries = make_entries();

// Target of the STRH in most tests, well away from the addresses where code is placed, so the
// store does not change a view by accident.
constexpr std::uint32_t kScratch = 0x02003000;

class RamCodeViewsTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        runtime_set_ram_code_views(kRecords, 2, kEntries.data(), static_cast<std::uint32_t>(kEntries.size()));
        // Empty tables leave the views as the code under test, so an address without a matching
        // view goes on to the bridge probe.
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        saved_bridge_ = g_runtime_miss_bridge;
        g_runtime_miss_bridge = bridge_probe;
        g_bridged.clear();
        g_entry_hook_calls = 0;
        g_runtime_fn_entry_hook = count_entry;
        g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT;
        for (std::uint32_t r = 0; r < 13; ++r) g_cpu.R[r] = 0;
        // Has to follow the loop, which clears R4 too.
        g_cpu.R[4] = kScratch;
        testing::internal::CaptureStderr();  // the miss handler's first notice
    }
    // Undoes the process-wide settings. The trace switch is cleared here rather than in the test
    // that sets it, so it is also reset when that test stops at a failed assertion.
    void TearDown() override {
        (void)testing::internal::GetCapturedStderr();
        g_runtime_fn_entry_hook = nullptr;
        g_runtime_miss_bridge = saved_bridge_;
        g_runtime_trace_enabled = 0;
        runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
        runtime_use_generated_dispatch_tables();
    }
    static void place(std::uint32_t base, const std::uint8_t* code, std::size_t n) {
        put_bytes(base, std::vector<std::uint8_t>(code, code + n));
    }
    // Calls a view directly, past the matcher, with the two globals it expects on entry. This is
    // how a test gets into a view whose code has already been altered, which the matcher would
    // refuse.
    static void enter(void (*fn)(), std::uint32_t base, std::uint32_t resume = 0) {
        g_runtime_native_ram_base = base;
        g_runtime_resume_pc = resume;
        fn();
    }
    RuntimeBridgeRun saved_bridge_ = nullptr;
};

TEST_F(RamCodeViewsTest, ThumbViewLeavesAtTheFirstInstructionThatChanged) {
    struct Case {
        int changed;  // instruction index overwritten before entry, -1: none
        std::uint32_t exit_offset;
        std::uint32_t r0, r1, r3, scratch;
    };
    // The unchanged run ends at offset 8 with R3 = 5 << 2 = 20. With instruction 1 replaced, the
    // MOVS has run, so R0 is 5, but the view leaves at offset 2 and the scratch halfword stays 0.
    const Case cases[] = {
        {-1, 8, 5, 1, 20, 5}, {0, 0, 0, 0, 0, 0}, {1, 2, 5, 0, 0, 0}, {2, 4, 5, 0, 0, 5}, {3, 6, 5, 1, 0, 5},
    };
    for (const Case& c : cases) {
        const std::uint32_t base = 0x02001000;
        place(base, kThumbCode, sizeof kThumbCode);
        if (c.changed >= 0) bus_write_u16(base + 2u * static_cast<std::uint32_t>(c.changed), 0x46C0);  // MOV R8, R8
        bus_write_u16(kScratch, 0);
        // All cases share one machine, so results of the previous case must be cleared or they
        // could pass for results of this one.
        g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[3] = 0;
        g_bridged.clear();
        g_entry_hook_calls = 0;
        enter(view_thumb, base);
        EXPECT_EQ(g_entry_hook_calls, 1) << c.changed;
        EXPECT_EQ(g_entry_hook_pc, base);
        EXPECT_EQ(g_cpu.R[15], base + c.exit_offset) << c.changed;
        ASSERT_EQ(g_bridged.size(), 1u) << c.changed;
        EXPECT_EQ(g_bridged[0], base + c.exit_offset) << c.changed;
        EXPECT_EQ(g_cpu.R[0], c.r0) << c.changed;
        EXPECT_EQ(g_cpu.R[1], c.r1) << c.changed;
        EXPECT_EQ(g_cpu.R[3], c.r3) << c.changed;
        EXPECT_EQ(bus_read_u16(kScratch), c.scratch) << c.changed;
    }
}

TEST_F(RamCodeViewsTest, AViewThatOverwritesItsOwnNextInstructionLeavesThere) {
    // Through the dispatcher: the matcher finds the view at an IWRAM base,
    // the STRH writes 5 over the ADDS, and the view leaves at that address.
    const std::uint32_t base = 0x03000400;
    place(base, kThumbCode, sizeof kThumbCode);
    // Points the STRH at the ADDS two bytes further on. RAM then holds 0x0005 there instead of
    // 0x3101.
    g_cpu.R[4] = base + 4;
    runtime_dispatch(base);
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[1], 0u);
    EXPECT_EQ(g_cpu.R[3], 0u);
    EXPECT_EQ(g_cpu.R[15], base + 4);
    EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{base + 4}));
    EXPECT_EQ(g_entry_hook_calls, 1);
}

TEST_F(RamCodeViewsTest, ResumedViewChecksTheInstructionItResumesAt) {
    const std::uint32_t base = 0x02001000;
    place(base, kThumbCode, sizeof kThumbCode);
    // A value the view would not produce itself: if the MOVS ran, R0 would be 5 and R3 20.
    // Resuming at the ADDS keeps 7, so R3 becomes 7 << 2 = 28.
    g_cpu.R[0] = 7;
    enter(view_thumb, base, 0x03000004);
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    EXPECT_EQ(g_entry_hook_calls, 0);
    EXPECT_EQ(g_cpu.R[1], 1u);
    EXPECT_EQ(g_cpu.R[3], 28u);
    EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{base + 8}));

    bus_write_u16(base + 4, 0x46C0);
    g_bridged.clear();
    enter(view_thumb, base, 0x03000004);
    EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{base + 4}));
    // Still 1 from the first run: the resumed ADDS was refused before it could add again.
    EXPECT_EQ(g_cpu.R[1], 1u);

    // The dispatcher resumes a mid-view pc the same way.
    place(base, kThumbCode, sizeof kThumbCode);
    g_bridged.clear();
    runtime_dispatch(base + 6);
    EXPECT_EQ(g_cpu.R[3], 28u);
    EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{base + 8}));
}

TEST_F(RamCodeViewsTest, PatchedLiveImmediateIsUsedAndDoesNotLeaveTheView) {
    // Clears the Thumb bit set by the fixture, since this code is ARM.
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    const std::uint32_t base = 0x03000100;
    place(base, kArmCode, sizeof kArmCode);
    bus_write_u8(base, 0x40);         // MOV R2, #0x40
    bus_write_u16(base + 4, 0x2F04);  // ADD R2, R2, #4 ROR 30 = #0x10 (rotate field 15)
    std::uint32_t found = 0;
    ASSERT_NE(runtime_match_relocated_code(base, 0, &found), nullptr);  // through the cleared key
    EXPECT_EQ(found, base);
    runtime_dispatch(base);
    EXPECT_EQ(g_cpu.R[2], 0x40u + 0x10u);
    EXPECT_EQ(g_cpu.R[3], 0x50u);
    EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{base + 12}));

    // Outside the mask the word is compared: another register leaves.
    bus_write_u32(base + 4, 0xE2833004);
    g_bridged.clear();
    // The MOV still matches and runs. At the second word, 0xE2833004 under the mask gives
    // 0xE2833000 instead of 0xE2822000, so the view leaves there.
    enter(view_arm, base);
    EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{base + 4}));
}

TEST_F(RamCodeViewsTest, MatcherFindsEachCopyAndRefusesWhatItMustNotRead) {
    place(0x02001000, kThumbCode, sizeof kThumbCode);
    place(0x03007000, kThumbCode, sizeof kThumbCode);
    place(0x03000000, kThumbCode + 4, 4);  // the view's tail at the start of IWRAM
    std::uint32_t base = 0;
    // The pc lies inside the copy, not at its start. The matched entry has offset 4, so the base
    // is 0x02001004 - 4.
    const RamCodeViewEntry* e = runtime_match_relocated_code(0x02001004, 1, &base);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(base, 0x02001000u);
    EXPECT_EQ(e->offset, 4u);
    ASSERT_NE(runtime_match_relocated_code(0x03007006, 1, &base), nullptr);
    EXPECT_EQ(base, 0x03007000u);
    // Its base would lie below IWRAM.
    EXPECT_EQ(runtime_match_relocated_code(0x03000000, 1, &base), nullptr);
    // Both pcs lead to the same impossible base: 0x03000000 - 4 and 0x03000002 - 6 are 0x02FFFFFC.
    EXPECT_EQ(runtime_match_relocated_code(0x03000002, 1, &base), nullptr);
    // Wrong instruction set, I/O, VRAM, an ARM pc with bit 1 set.
    EXPECT_EQ(runtime_match_relocated_code(0x02001000, 0, &base), nullptr);
    EXPECT_EQ(runtime_match_relocated_code(0x04000000, 1, &base), nullptr);
    EXPECT_EQ(runtime_match_relocated_code(0x06000000, 1, &base), nullptr);
    place(0x03000200, kArmCode, sizeof kArmCode);
    // Shows that this copy can be found, so the null for the pc two bytes further on is due to the
    // pc and not to the code.
    EXPECT_NE(runtime_match_relocated_code(0x03000200, 0, &base), nullptr);
    EXPECT_EQ(runtime_match_relocated_code(0x03000202, 0, &base), nullptr);
    // No registered entries.
    runtime_set_ram_code_views(kRecords, 2, nullptr, 0);
    EXPECT_EQ(runtime_match_relocated_code(0x02001000, 1, &base), nullptr);
}

TEST_F(RamCodeViewsTest, OverwrittenCachedPcIsSearchedAgainAndTheChangeTraced) {
    runtime_trace_init();
    g_runtime_trace_enabled = 1;
    place(0x02001000, kThumbCode, sizeof kThumbCode);
    std::uint32_t base = 0;
    ASSERT_NE(runtime_match_relocated_code(0x02001000, 1, &base), nullptr);  // fills the slot
    // Changes a byte at offset 5, while the halfword at the cached pc stays the same. The lookup
    // can fail only because the rest of the view is compared as well.
    bus_write_u8(0x02001005, 0x32);                                          // ADDS R2, #1
    EXPECT_EQ(runtime_match_relocated_code(0x02001000, 1, &base), nullptr);
    std::vector<RuntimeTraceEntry> events(kRuntimeTraceRingSize);
    const std::uint32_t held = runtime_trace_copy_recent(events.data(), kRuntimeTraceRingSize);
    // Without this flag the loop would pass silently if no mismatch event had been recorded.
    bool traced = false;
    for (std::uint32_t i = 0; i < held; ++i) {
        const RuntimeTraceEntry& ev = events[i];
        if (ev.kind != RUNTIME_TRACE_CODE_MISMATCH) continue;
        traced = true;
        // The event carries the pc that was looked up, the address of the byte that differs, the
        // byte RAM holds now and the byte the view expected.
        EXPECT_EQ(ev.pc, 0x02001000u);
        EXPECT_EQ(ev.addr, 0x02001005u);
        EXPECT_EQ(ev.value, 0x32u);
        EXPECT_EQ(ev.aux, 0x31u);
    }
    EXPECT_TRUE(traced);
}

TEST_F(RamCodeViewsTest, CheckingServices) {
    bus_write_u32(0x02000010, 0xE3A00C02);  // MOV R0, #0x200
    struct Case {
        std::uint32_t pc, opcode, size, mask;
        int result;
    };
    // The word is stored low half first, so 0x0C02 is found at the address itself and 0xE3A0 two
    // bytes on. The masked case accepts 0xFFF for 0xC02, as those bits are left out. A size of 3
    // is refused although the opcode is right.
    const Case cases[] = {
        {0x02000010, 0xE3A00C02, 4, 0xFFFFFFFF, 1}, {0x02000010, 0xE3A00C03, 4, 0xFFFFFFFF, 0},
        {0x02000010, 0xE3A00FFF, 4, 0xFFFFF000, 1}, {0x02000010, 0x0C02, 2, 0xFFFFFFFF, 1},
        {0x02000012, 0xE3A0, 2, 0xFFFFFFFF, 1},     {0x02000010, 0xE3A00C02, 3, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runtime_native_ram_instruction_matches_masked(c.pc, c.opcode, c.size, c.mask), c.result)
            << std::hex << c.pc << " " << c.opcode << " " << c.size;
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x02000010, 0xE3A00C02, 4), 1);
    EXPECT_EQ(runtime_native_ram_instruction_matches(0x02000010, 0xE3A00C02, 3), 0);
    // The low 12 bits are 0xC02: the value 2 rotated right by twice 12, that is 24 bits, which
    // gives 0x200.
    EXPECT_EQ(runtime_native_arm_immediate(0x02000010), 0x200u);
    bus_write_u32(0x02000014, 0xE3A004FF);  // MOV R0, #0xFF000000
    EXPECT_EQ(runtime_native_arm_immediate(0x02000014), 0xFF000000u);
    // The snapshot's fast path and the services agree, also at the end of IWRAM.
    const RuntimeNativeRamCodeView view;
    EXPECT_TRUE(view.matches(0x02000010, 0xE3A00C02, 4));
    EXPECT_EQ(view.arm_immediate(0x02000014), 0xFF000000u);
    // The last halfword of IWRAM: a two-byte read here ends exactly at the region's edge and must
    // still be accepted.
    bus_write_u16(0x03007FFE, 0x1234);
    EXPECT_TRUE(view.matches(0x03007FFE, 0x1234, 2));
    EXPECT_FALSE(view.matches(0x03007FFE, 0x1235, 2));
}

TEST_F(RamCodeViewsTest, WithoutGuestMemoryAViewDispatchesItsFirstInstruction) {
    const std::uint32_t base = 0x02001000;
    place(base, kThumbCode, sizeof kThumbCode);
    runtime_attach_bus(nullptr);
    // The bus and the direct memory view are both removed, after the code was placed through them.
    // With no way to read RAM the first check fails, so the MOVS does not run and R0 stays 0,
    // though the entry is still counted.
    g_runtime_guest_memory_view = nullptr;
    enter(view_thumb, base);
    EXPECT_EQ(g_entry_hook_calls, 1);
    EXPECT_EQ(g_cpu.R[15], base);
    EXPECT_EQ(g_cpu.R[0], 0u);
    EXPECT_EQ(runtime_native_ram_instruction_matches(base, 0x2005, 2), 0);
    // Puts the machine back on the bus before the fixture is torn down.
    machine.attach();
}

}  // namespace
}  // namespace machine_test
