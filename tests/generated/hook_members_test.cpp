// The game code members with runtime hooks against the instruction lists
// they translate: a cartridge image holding exactly those instructions runs
// once through the member and once through the interpreter from the same
// state, and the two must agree; the hook site, the idle back edge and the
// jump-table dispatch on their own.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/hook_members.h"
#include "generated/table_checks.h"
#include "runtime/bridge/bridge.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/guest_symbols.h"

namespace {

std::vector<std::uint32_t> g_hook_pcs;
std::vector<std::uint32_t> g_bridged;
std::vector<std::uint32_t> g_direct;  // direct tail calls that reached the stand-ins below

void record_hook(std::uint32_t pc) { g_hook_pcs.push_back(pc); }
int record_bridge(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    return 1;
}

}  // namespace

// The generator's functions at the branch targets; here they record that the
// member called them without a dispatch.
void gf_tfunc_0800A5E2() { g_direct.push_back(0x0800A5E2u); }
void gf_tfunc_0800E8BE() { g_direct.push_back(0x0800E8BEu); }

namespace {

struct Code {
    std::uint32_t address;
    std::vector<std::uint16_t> units;
};

// The members' instructions as the game holds them.
const Code kCode[] = {
    // gf_opening_stage_sparse_object_callbacks_39
    {0x0800A5C8u,
     {
         0xB510,  // PUSH {R4,LR}
         0x1C02,  // MOVS R2,R0
         0x7B93,  // LDRB R3,[R2,#14]
         0x2B00,  // CMP R3,#0
         0xD107,  // BNE 0x0800A5E2
         0x3060,  // ADDS R0,#0x60
         0x2100,  // MOVS R1,#0
         0x8003,  // STRH R3,[R0]
         0x3008,  // ADDS R0,#8
         0x7001,  // STRB R1,[R0]
         0x7B90,  // LDRB R0,[R2,#14]
         0x3001,  // ADDS R0,#1
         0x7390,  // STRB R0,[R2,#14]
     }},
    // gf_tfunc_0800E2FA: the table scan with the hooked SUBS and the idle back edge
    {0x0800E2FAu,
     {
         0x3701,  // ADDS R7,#1
         0x1C28,  // MOVS R0,R5
         0x380C,  // SUBS R0,#12 (hook site)
         0x00F9,  // LSLS R1,R7,#3
         0x4451,  // ADD R1,R10
         0x6809,  // LDR R1,[R1]
         0x4281,  // CMP R1,R0
         0xDAF7,  // BGE 0x0800E2FA
     }},
    // gf_tfunc_0800E764: the jump through the table at 0x0800E774
    {0x0800E764u,
     {
         0x0080,  // LSLS R0,R0,#2
         0x4902,  // LDR R1,[PC,#8] (0x0800E770)
         0x1840,  // ADDS R0,R0,R1
         0x6800,  // LDR R0,[R0]
         0x4687,  // MOV PC,R0
         0x0000,  //
         0xE774,  // .word 0x0800E774
         0x0800,
     }},
    // gf_autojt_0800E774_05
    {0x0800E838u,
     {
         0x20FE,  // MOVS R0,#0xFE
         0x7A99,  // LDRB R1,[R3,#10]
         0x4008,  // ANDS R0,R1
         0x21FD,  // MOVS R1,#0xFD
         0x4008,  // ANDS R0,R1
         0x7298,  // STRB R0,[R3,#10]
         0x4900,  // LDR R1,[PC,#0] (0x0800E848)
         0xE03A,  // B 0x0800E8BE
         0x1234,  // .word 0x03001234
         0x0300,
     }},
};
constexpr std::uint32_t kJumpTable = 0x0800E774u;
constexpr std::uint32_t kCase5 = 0x0800E838u;

std::vector<std::uint8_t> member_image() {
    std::vector<std::uint8_t> rom(0x10000, 0);
    for (const Code& c : kCode) {
        for (std::size_t i = 0; i < c.units.size(); ++i) {
            const std::uint32_t at = c.address - 0x08000000u + static_cast<std::uint32_t>(2 * i);
            rom[at] = static_cast<std::uint8_t>(c.units[i]);
            rom[at + 1] = static_cast<std::uint8_t>(c.units[i] >> 8);
        }
    }
    // Eight cases; case 5 is the member, the others lie elsewhere.
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t target = i == 5 ? kCase5 : 0x0800F000u + 0x10u * i;
        std::memcpy(&rom[kJumpTable - 0x08000000u + 4 * i], &target, 4);
    }
    return rom;
}

struct CpuState {
    std::array<std::uint32_t, 16> r{};
    std::uint32_t cpsr = 0;
    std::vector<std::uint8_t> ewram, stack;
    std::uint64_t clock = 0;
};

constexpr std::uint32_t kStackTop = 0x03007F00u;
constexpr std::uint32_t kData = 0x02000000u;

CpuState capture(std::uint64_t clock_before) {
    CpuState s;
    for (int i = 0; i < 16; ++i) s.r[i] = g_cpu.R[i];
    s.cpsr = g_cpu.cpsr;
    for (std::uint32_t a = kData; a < kData + 0x100; ++a) s.ewram.push_back(bus_read_u8(a));
    for (std::uint32_t a = kStackTop - 0x40; a < kStackTop; ++a) s.stack.push_back(bus_read_u8(a));
    s.clock = g_runtime_clock - clock_before;
    return s;
}

class HookMembers : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(
            machine_.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile), member_image(), &error))
            << error;
        machine_.attach();
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_runtime_miss_bridge = record_bridge;
        g_runtime_fn_entry_hook = record_hook;
        g_runtime_thumb_alu_immediate_hook = nullptr;
        clear_records();
    }
    void TearDown() override {
        g_runtime_fn_entry_hook = nullptr;
        g_runtime_thumb_alu_immediate_hook = nullptr;
        g_runtime_break_pc = 0;
        g_runtime_miss_bridge = bridge_run;
        runtime_use_generated_dispatch_tables();
        machine_.detach();
    }
    static void clear_records() {
        g_hook_pcs.clear();
        g_bridged.clear();
        g_direct.clear();
    }
    // A Thumb state in System mode with the stack below kStackTop and the
    // data area cleared; `words` go to kData.
    static void set_state(const std::array<std::uint32_t, 15>& r, std::uint32_t flags,
                          const std::vector<std::uint32_t>& words) {
        for (std::uint32_t a = kData; a < kData + 0x100; a += 4) bus_write_u32(a, 0);
        for (std::uint32_t a = kStackTop - 0x40; a < kStackTop; a += 4) bus_write_u32(a, 0);
        for (std::size_t i = 0; i < words.size(); ++i) bus_write_u32(kData + 4 * static_cast<std::uint32_t>(i), words[i]);
        g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT | flags;
        for (int i = 0; i < 15; ++i) g_cpu.R[i] = r[i];
        g_cpu.R[13] = kStackTop;
    }
    // Interprets from pc until R15 reaches `stop` (at most 400 instructions).
    static bool interpret(std::uint32_t pc, std::uint32_t stop) {
        g_cpu.R[15] = pc;
        for (int i = 0; i < 400; ++i) {
            force_interp();
            if (g_cpu.R[15] == stop) return true;
        }
        return false;
    }

    runtime_harness::Machine machine_;
};

void expect_same(const CpuState& member, const CpuState& interpreted) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(member.r[i], interpreted.r[i]) << "R" << i;
    EXPECT_EQ(member.cpsr, interpreted.cpsr);
    EXPECT_EQ(member.ewram, interpreted.ewram);
    EXPECT_EQ(member.stack, interpreted.stack);
    EXPECT_EQ(member.clock, interpreted.clock) << "cycles";
}

TEST_F(HookMembers, MembersAgreeWithTheInterpreter) {
    struct Case {
        const char* what;
        void (*member)();
        std::uint32_t entry, resume, exit;
        std::array<std::uint32_t, 15> r;
        std::uint32_t flags;
        std::vector<std::uint32_t> words;
    };
    // R5 - 12 is the bound; the scan reads kData + R7 * 8.
    const std::array<std::uint32_t, 15> scan = {0, 0, 0, 0, 0, 112, 0, 0, 0, 0, kData, 0, 0, 0, 0};
    const std::vector<std::uint32_t> three_turns = {0, 0, 150, 0, 120, 0, 50};
    std::array<std::uint32_t, 15> scan_late = scan;
    scan_late[1] = kData + 16;
    scan_late[7] = 2;
    std::array<std::uint32_t, 15> object = {kData + 0x40, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0800ABCDu};
    const std::vector<std::uint32_t> idle_object(32, 0);
    std::vector<std::uint32_t> busy_object(32, 0);
    busy_object[16 + 3] = 0x00070000u;  // the byte at +14 is 7
    std::array<std::uint32_t, 15> case5 = {5, 0, 0, kData + 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> case5_words(16, 0);
    case5_words[8 + 2] = 0x00A7FF00u;  // the byte at R3+10 is 0xA7
    const Case cases[] = {
        {"scan, three turns", gf_tfunc_0800E2FA, 0x0800E2FAu, 0, 0x0800E30Au, scan, 0, three_turns},
        {"scan, no turn", gf_tfunc_0800E2FA, 0x0800E2FAu, 0, 0x0800E30Au, scan, 0, {0, 0, 3}},
        {"scan resumed at the LDR", gf_tfunc_0800E2FA, 0x0800E2FAu, 0x0800E304u, 0x0800E30Au, scan_late, 0,
         three_turns},
        {"registry function, fall through", gf_opening_stage_sparse_object_callbacks_39, 0x0800A5C8u, 0, 0x0800A5E2u,
         object, CPSR_C_BIT, idle_object},
        {"registry function, BNE", gf_opening_stage_sparse_object_callbacks_39, 0x0800A5C8u, 0, 0x0800A5E2u, object,
         0, busy_object},
        {"case 5", gf_autojt_0800E774_05, kCase5, 0, 0x0800E8BEu, case5, CPSR_V_BIT, case5_words},
        {"jump-table site to case 5", gf_tfunc_0800E764, 0x0800E764u, 0, kCase5, case5, 0, case5_words},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_state(c.r, c.flags, c.words);
        clear_records();
        std::uint64_t before = g_runtime_clock;
        g_runtime_resume_pc = c.resume;
        c.member();
        const CpuState member = capture(before);
        EXPECT_EQ(g_runtime_resume_pc, 0u);
        EXPECT_EQ(g_hook_pcs.size(), c.resume ? 0u : 1u) << "entry hook on a fresh entry only";
        const std::size_t exits = g_bridged.size() + g_direct.size();
        EXPECT_EQ(exits, 1u);

        set_state(c.r, c.flags, c.words);
        before = g_runtime_clock;
        ASSERT_TRUE(interpret(c.resume ? c.resume : c.entry, c.exit));
        expect_same(member, capture(before));
    }
}

TEST_F(HookMembers, ExitsTakeTheirRoutes) {
    struct Case {
        const char* what;
        void (*member)();
        std::array<std::uint32_t, 15> r;
        std::vector<std::uint32_t> words;
        std::vector<std::uint32_t> bridged, direct;
    };
    std::array<std::uint32_t, 15> object{};
    object[0] = kData;
    std::vector<std::uint32_t> busy(8, 0);
    busy[3] = 0x00010000u;
    std::array<std::uint32_t, 15> case5{};
    case5[0] = 5;
    case5[3] = kData;
    std::array<std::uint32_t, 15> case2 = case5;
    case2[0] = 2;
    const std::array<std::uint32_t, 15> scan = {0, 0, 0, 0, 0, 112, 0, 0, 0, 0, kData, 0, 0, 0, 0};
    const Case cases[] = {
        // Both routes reach 0x0800A5E2: taken as a direct call, fallen into by dispatch.
        {"BNE taken", gf_opening_stage_sparse_object_callbacks_39, object, busy, {}, {0x0800A5E2u}},
        {"fall through", gf_opening_stage_sparse_object_callbacks_39, object, {}, {0x0800A5E2u}, {}},
        {"B of case 5", gf_autojt_0800E774_05, case5, {}, {}, {0x0800E8BEu}},
        // The case target is reached through the dispatcher, never called.
        {"MOV PC to case 2", gf_tfunc_0800E764, case2, {}, {0x0800F020u}, {}},
        {"scan falls through", gf_tfunc_0800E2FA, scan, {}, {0x0800E30Au}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_state(c.r, 0, c.words);
        clear_records();
        c.member();
        EXPECT_EQ(g_bridged, c.bridged);
        EXPECT_EQ(g_direct, c.direct);
    }
}

TEST_F(HookMembers, JumpTableReachesCaseFiveThroughTheDispatcher) {
    runtime_set_dispatch_tables(g_hook_member_entries, g_hook_member_entry_count, nullptr, 0);
    set_state({5, 0, 0, kData, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0x00F70000u});
    clear_records();
    runtime_dispatch(0x0800E764u);
    EXPECT_EQ(g_hook_pcs, (std::vector<std::uint32_t>{0x0800E764u, kCase5}));
    EXPECT_EQ(g_direct, std::vector<std::uint32_t>{0x0800E8BEu});
    EXPECT_TRUE(g_bridged.empty());
    // Bits 0 and 1 of the byte at R3+10 cleared, the others kept.
    EXPECT_EQ(bus_read_u8(kData + 10), 0xF4u);
    EXPECT_EQ(g_cpu.R[1], 0x03001234u);
    EXPECT_EQ(g_cpu.R[15], 0x0800E8BEu);
    EXPECT_NE(g_cpu.cpsr & CPSR_T_BIT, 0u) << "MOV PC keeps Thumb";
}

std::vector<std::uint32_t> g_site_calls;
std::uint32_t g_hook_out = 0;
int g_hook_result = 0;
bool g_hook_writes = false;
int alu_hook(std::uint32_t pc, std::uint32_t immediate, std::uint32_t* out) {
    g_site_calls.push_back(pc);
    g_site_calls.push_back(immediate);
    if (g_hook_writes) *out = g_hook_out;
    return g_hook_result;
}

TEST_F(HookMembers, HookSiteTakesTheOperandTheHookGives) {
    struct Case {
        const char* what;
        bool installed;
        int result;
        bool writes;
        std::uint32_t out, r5, r0, nzcv;
    };
    const Case cases[] = {
        {"no hook", false, 0, false, 0, 12, 0, CPSR_Z_BIT | CPSR_C_BIT},
        {"writes 13 but declines", true, 0, true, 13, 12, 0, CPSR_Z_BIT | CPSR_C_BIT},
        {"accepts the untouched value", true, 1, false, 0, 20, 8, CPSR_C_BIT},
        {"operand above 255 in full", true, 1, true, 0x100, 0x50, 0xFFFFFF50u, CPSR_N_BIT},
        {"operand 0x80000000 overflows", true, 1, true, 0x80000000u, 1, 0x80000001u, CPSR_N_BIT | CPSR_V_BIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_site_calls.clear();
        g_hook_result = c.result;
        g_hook_writes = c.writes;
        g_hook_out = c.out;
        g_runtime_thumb_alu_immediate_hook = c.installed ? alu_hook : nullptr;
        set_state({0, 0, 0, 0, 0, c.r5, 0, 0, 0, 0, kData, 0, 0, 0, 0}, 0, {});
        // Stop at the instruction after the site, so its flags are visible.
        g_runtime_break_pc = 0x0800E300u;
        g_runtime_emitted_quiet = 0;  // the quiet fast path would not see the break
        const std::uint64_t before = g_runtime_clock;
        gf_tfunc_0800E2FA();
        g_runtime_break_pc = 0;
        EXPECT_EQ(g_cpu.R[15], 0x0800E300u);
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.cpsr & 0xF0000000u, c.nzcv);
        EXPECT_EQ(g_runtime_clock - before, 3u * (1u + g_runtime_waits.s16[8])) << "the hook costs no cycles";
        if (c.installed) {
            EXPECT_EQ(g_site_calls, (std::vector<std::uint32_t>{0x0800E2FEu, 12u}));
        } else {
            EXPECT_TRUE(g_site_calls.empty());
        }
    }
}

TEST_F(HookMembers, IdleBackEdgeChargesTheBranchThenReportsTheLoopHead) {
    struct Case {
        std::uint8_t n16, s16;
        std::uint32_t flags;  // GE when N equals V
        bool taken;
        std::uint64_t cycles;
    };
    const auto waits = g_runtime_waits;
    const Case cases[] = {
        {3, 1, 0, true, 8},         {4, 2, CPSR_N_BIT | CPSR_V_BIT, true, 11},
        {3, 1, CPSR_N_BIT, false, 2}, {4, 2, CPSR_V_BIT, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n16 " << int{c.n16} << " s16 " << int{c.s16} << " taken " << c.taken);
        g_runtime_waits.n16[8] = c.n16;
        g_runtime_waits.s16[8] = c.s16;
        g_runtime_idle_sites.clear();
        set_state({0, 0, 0, 0, 0, 112, 0, 0, 0, 0, kData, 0, 0, 0, 0}, c.flags, {});
        clear_records();
        // The branch alone: resumed at it, stopped at the loop head.
        g_runtime_resume_pc = 0x0800E308u;
        g_runtime_break_pc = 0x0800E2FAu;
        g_runtime_emitted_quiet = 0;
        const std::uint64_t before = g_runtime_clock;
        gf_tfunc_0800E2FA();
        g_runtime_break_pc = 0;
        EXPECT_EQ(g_runtime_clock - before, c.cycles);
        EXPECT_EQ(g_runtime_idle_sites.count(0x0800E2FAu), c.taken ? 1u : 0u);
        if (c.taken) {
            // Left at the loop head by the yield check, to be entered afresh.
            EXPECT_EQ(g_cpu.R[15], 0x0800E2FAu);
            EXPECT_EQ(g_runtime_resume_pc, 0u);
            EXPECT_TRUE(g_bridged.empty());
        } else {
            EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{0x0800E30Au});
        }
        EXPECT_TRUE(g_hook_pcs.empty()) << "a resumed entry runs no entry hook";
    }
    g_runtime_idle_sites.clear();
    g_runtime_waits = waits;
}

TEST(HookMemberTables, NamesAndEntriesAgree) {
    EXPECT_EQ(generated_table_faults(g_hook_member_names, g_hook_member_name_count, g_hook_member_entries,
                                     g_hook_member_entry_count),
              std::vector<std::string>{});
    // Every instruction of a member is an entry of it; nothing else is.
    struct Span {
        std::uint32_t entry, units;
        void (*fn)();
    };
    const Span spans[] = {{0x0800A5C8u, 13, gf_opening_stage_sparse_object_callbacks_39},
                          {0x0800E2FAu, 8, gf_tfunc_0800E2FA},
                          {0x0800E764u, 5, gf_tfunc_0800E764},
                          {kCase5, 8, gf_autojt_0800E774_05}};
    std::uint32_t expected = 0;
    for (const Span& s : spans) expected += s.units;
    ASSERT_EQ(g_hook_member_entry_count, expected);
    for (const Span& s : spans) {
        for (std::uint32_t i = 0; i < s.units; ++i) {
            const GuestDispatchEntry* e = runtime_lookup_dispatch_table(g_hook_member_entries, g_hook_member_entry_count,
                                                                        s.entry + 2 * i, 1);
            ASSERT_NE(e, nullptr) << std::hex << s.entry + 2 * i;
            EXPECT_EQ(e->host_fn, s.fn);
            EXPECT_EQ(e->mid_entry, i == 0 ? 0 : 1);
        }
    }
    runtime_set_guest_names(g_hook_member_names, g_hook_member_name_count);
    std::uint32_t offset = 0;
    EXPECT_STREQ(runtime_guest_symbol(0x0800E304u, &offset), "gf_tfunc_0800E2FA");
    EXPECT_EQ(offset, 0xAu);
    EXPECT_STREQ(runtime_guest_symbol(0x0800E83Cu, &offset), "gf_autojt_0800E774_05");
    EXPECT_EQ(offset, 4u);
    runtime_set_guest_names(nullptr, 0);
}

}  // namespace
