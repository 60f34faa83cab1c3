// The start members against the instruction lists they translate, run on a
// machine with the test BIOS, and the tables of a generated build linked the
// way the program links them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/start_members.h"
#include "generated/table_checks.h"
#include "runtime/bridge/bridge.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/guest_symbols.h"

namespace {

// Calls the start members as plain functions on a loaded machine and compares registers, memory,
// clock and the way control leaves them with expected values. The fixture empties the dispatch
// tables and installs two recorders: function entries land in g_hook_pcs and dispatches out of a
// member in g_bridged, while a direct call to the entry code raises a counter. The later tests
// need no machine; they check that the linked tables are the generated ones, that names and
// entries agree, and how a pc is turned into a name.
int g_entry_code_calls = 0;
std::vector<std::uint32_t> g_hook_pcs;
std::vector<std::uint32_t> g_bridged;
// Read once before the tests, because the lookup test at the end replaces and then clears the
// global name table; asking later would depend on test order.
const char* g_name_before_tests = nullptr;

void record_hook(std::uint32_t pc) { g_hook_pcs.push_back(pc); }
int record_bridge(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    return 1;
}

// Reads the registration the tables' static initialiser made, before any
// test can reset it.
class NamesAtStart : public ::testing::Environment {
public:
    // GoogleTest calls this after the static initialisers have run and before the first test. The
    // null offset pointer asks for the name alone.
    void SetUp() override { g_name_before_tests = runtime_guest_symbol(0x08000000u, nullptr); }
};
// Initialising a namespace-scope variable gets the environment registered before RUN_ALL_TESTS,
// which is when GoogleTest needs it. GoogleTest owns the object and deletes it.
const auto* const g_names_at_start = ::testing::AddGlobalTestEnvironment(new NamesAtStart);

}  // namespace

// The generator's entry code; here it only shows that the start vector
// called it directly.
void gf_afunc_080000C0() { ++g_entry_code_calls; }

namespace {

class StartMembers : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine_.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                                  quenlo::fixtures::read_fixture("cart_cpu_work.gba"), &error))
            << error;
        machine_.attach();
        // With empty tables a dispatch out of a member goes to record_bridge, so its target is
        // noted and no further guest function runs.
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_runtime_miss_bridge = record_bridge;
        g_runtime_fn_entry_hook = record_hook;
        g_entry_code_calls = 0;
        g_hook_pcs.clear();
        g_bridged.clear();
    }
    void TearDown() override {
        // The hook, bridge and tables are global, so they are restored here for the tests that use
        // no fixture.
        g_runtime_fn_entry_hook = nullptr;
        g_runtime_miss_bridge = bridge_run;
        runtime_use_generated_dispatch_tables();
        machine_.detach();
    }
    static void put_word(std::uint32_t address, std::uint32_t value) { bus_write_u32(address, value); }

    runtime_harness::Machine machine_;
};

TEST_F(StartMembers, StartVectorChargesTheBranchAndCallsTheEntryCodeDirectly) {
    struct Case {
        std::uint8_t n32, s32;
        std::uint64_t cycles;
    };
    // WAITCNT 0 first: N 7 and S 5 for a word from the cartridge.
    const Case cases[] = {{7, 5, 20}, {4, 2, 11}, {2, 1, 7}};
    for (const Case& c : cases) {
        // Index 8 is the top byte of 0x08000000, the region the branch fetches from. The charge is
        // one nonsequential and two sequential words, each one cycle more than its waits: (7+1) +
        // 2*(5+1) = 20, (4+1) + 2*(2+1) = 11 and (2+1) + 2*(1+1) = 7.
        g_runtime_waits.n32[8] = c.n32;
        g_runtime_waits.s32[8] = c.s32;
        g_entry_code_calls = 0;
        g_hook_pcs.clear();
        g_cpu.cpsr = CPU_MODE_SYSTEM;
        const std::uint64_t before = g_runtime_clock;
        gf_start_vector();
        EXPECT_EQ(g_runtime_clock - before, c.cycles) << "n32 " << int{c.n32} << " s32 " << int{c.s32};
        EXPECT_EQ(g_entry_code_calls, 1);
        EXPECT_EQ(g_cpu.R[15], 0x080000C0u);
        // The entry code defined above reports no hook, so this single pc comes from the start
        // vector itself.
        EXPECT_EQ(g_hook_pcs, std::vector<std::uint32_t>{0x08000000u});
        EXPECT_TRUE(g_bridged.empty()) << "the entry code is reached without a dispatch";
    }
}

TEST_F(StartMembers, ModeSwitchLeavesIrqModeForSystemMode) {
    struct Case {
        const char* what;
        std::uint32_t t_bit;
        std::uint32_t r2;
        std::uint32_t r0_after;
    };
    // An unaligned ARM word load reads the aligned word and rotates it right by 8 bits for each
    // byte of misalignment. R2 of 9 gives address 0x03000209, so 0xCAFEF00D stored at 0x03000208
    // arrives as 0x0DCAFEF0.
    const Case cases[] = {
        {"aligned index, ARM", 0, 8, 0xCAFEF00Du},
        {"aligned index, T kept", CPSR_T_BIT, 8, 0xCAFEF00Du},
        {"unaligned index rotates", 0, 9, 0x0DCAFEF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These two words are the function's inputs from memory: the halfword it stores through
        // R3, and the base to which it adds R2.
        put_word(0x030004D0u, 0x0000ABCDu);
        put_word(0x030004D4u, 0x03000200u);
        put_word(0x03000208u, 0xCAFEF00Du);
        // Every case stores the same halfwords here, so without this clear a later case could pass
        // on what an earlier one left.
        put_word(0x03000100u, 0);
        // System R13/R14 first, then into IRQ mode with its own.
        g_cpu.cpsr = CPU_MODE_SYSTEM;
        // R13 and R14 are written after each mode switch, so that each pair belongs to the bank of
        // its own mode.
        runtime_msr_cpsr(CPU_MODE_SYSTEM, 1u);
        g_cpu.R[13] = 0x03007F00u;
        g_cpu.R[14] = 0x08001234u;
        runtime_msr_cpsr(CPU_MODE_IRQ | CPSR_I_BIT, 1u);
        g_cpu.R[13] = 0x03007FA0u;
        g_cpu.R[14] = 0x08005678u;
        g_cpu.cpsr |= c.t_bit | CPSR_Z_BIT | CPSR_C_BIT;
        g_cpu.R[0] = 0x1234u;
        g_cpu.R[2] = c.r2;
        g_cpu.R[3] = 0x03000100u;

        gf_afunc_03000478();

        EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, CPU_MODE_SYSTEM);
        EXPECT_EQ(g_cpu.cpsr & (CPSR_I_BIT | CPSR_F_BIT), 0u);
        EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, c.t_bit);
        EXPECT_EQ(g_cpu.cpsr & (CPSR_Z_BIT | CPSR_C_BIT), CPSR_Z_BIT | CPSR_C_BIT);
        EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
        EXPECT_EQ(g_cpu.R[14], 0x08001234u);
        EXPECT_EQ(g_cpu.R[0], c.r0_after);
        EXPECT_EQ(g_cpu.R[1], 0x03000200u + c.r2);
        EXPECT_EQ(bus_read_u16(0x03000100u), 0xABCDu);
        // This is the low half of the old R0, which ends up holding the loaded word, so the store
        // has to use the value from before the load.
        EXPECT_EQ(bus_read_u16(0x03000102u), 0x1234u);
        EXPECT_EQ(g_cpu.R[15], 0x030004A0u);
        // The IRQ bank keeps its own registers for the return.
        runtime_msr_cpsr(CPU_MODE_IRQ, 1u);
        EXPECT_EQ(g_cpu.R[13], 0x03007FA0u);
        EXPECT_EQ(g_cpu.R[14], 0x08005678u);
        ASSERT_EQ(g_bridged.size(), 1u);
        EXPECT_EQ(g_bridged.back(), 0x030004A0u) << "falls through to the next function by dispatch";
        g_bridged.clear();
    }
}

TEST_F(StartMembers, LoopRunsItsBackEdgeInsideTheFunctionUntilGreaterThan) {
    struct Case {
        std::uint32_t resume;
        std::uint32_t r9_after;
        std::uint64_t cycles;
        std::size_t hooks;
    };
    // R0 1, R2 -3: three turns (R2 -2, -1, 0) of 6 cycles, then ADDS and the
    // taken BGT (1 + 3). Resumed at the SUB, one more turn and no entry hook.
    const Case cases[] = {{0, 97, 22, 1}, {0x03000234u, 96, 26, 0}};
    for (const Case& c : cases) {
        g_cpu.cpsr = CPU_MODE_SYSTEM;
        g_cpu.R[0] = 1;
        // This is -3 in two's complement. Adding R0 gives -2, -1, 0 and then 1, the first value
        // greater than zero, so R2 ends at 1.
        g_cpu.R[2] = 0xFFFFFFFDu;
        g_cpu.R[9] = 100;
        g_hook_pcs.clear();
        g_bridged.clear();
        g_runtime_resume_pc = c.resume;
        const std::uint64_t before = g_runtime_clock;
        gf_afunc_0300022C();
        EXPECT_EQ(g_cpu.R[9], c.r9_after);
        EXPECT_EQ(g_cpu.R[2], 1u);
        EXPECT_EQ(g_runtime_clock - before, c.cycles);
        EXPECT_EQ(g_hook_pcs.size(), c.hooks);
        // The call must use up the resume value; left set, it could send a later entry into the
        // middle of a function.
        EXPECT_EQ(g_runtime_resume_pc, 0u);
        // A back edge taken by dispatch would add pcs to this list. Only the loop's exit may leave
        // the function.
        EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{0x030002CCu});
    }
}

TEST(GeneratedTables, LinkedTablesReplaceTheWeakDefaults) {
    // An archive's tables would lose to the runtime's empty defaults.
    EXPECT_EQ(g_guest_dispatch_count, g_start_member_entry_count);
    runtime_use_generated_dispatch_tables();
    const GuestDispatchEntry* e = runtime_lookup_dispatch_table(g_guest_dispatch_table, g_guest_dispatch_count,
                                                                0x08000000u, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->host_fn, &gf_start_vector);
    // Zero marks a primary entry, the start of a function; a nonzero value marks a pc inside one.
    EXPECT_EQ(e->mid_entry, 0);
    EXPECT_STREQ(g_name_before_tests, "gf_start_vector") << "the static initialiser registered the names";
}

TEST(GeneratedTables, MembersAndTheirNamesAgree) {
    EXPECT_EQ(generated_table_faults(g_start_member_names, g_start_member_name_count, g_start_member_entries,
                                     g_start_member_entry_count),
              std::vector<std::string>{});
    for (std::uint32_t i = 0; i < g_start_member_entry_count; ++i) {
        // Comparing whole entries covers the function pointers too, so the table used for dispatch
        // must hold the same members in the same order.
        EXPECT_EQ(std::memcmp(&g_start_member_entries[i], &g_guest_dispatch_table[i], sizeof(GuestDispatchEntry)),
                  0)
            << "entry " << i;
    }
}

void fn_a() {}
void fn_b() {}

TEST(GeneratedTables, FaultsBetweenNamesAndPrimaries) {
    const GuestFunctionName names[] = {{0x08000100u, "gf_tfunc_08000100"}, {0x08000200u, "gf_tfunc_08000200"}};
    // A well-formed set: 0x08000102 is a mid entry into fn_a and needs no name of its own, and
    // addresses rise in both tables.
    const GuestDispatchEntry good[] = {
        {0x08000100u, 1, 0, 0, fn_a}, {0x08000102u, 1, 1, 0, fn_a}, {0x08000200u, 1, 0, 0, fn_b}};
    EXPECT_TRUE(generated_table_faults(names, 2, good, 3).empty());

    struct Case {
        const char* expected;
        std::vector<GuestFunctionName> names;
        std::vector<GuestDispatchEntry> entries;
    };
    // An order fault names the element that follows a larger one: entries at 0x08000100,
    // 0x08000200, 0x08000102 report the last.
    const Case cases[] = {
        {"name without a primary entry: 0x08000200", {names[0], names[1]}, {good[0], good[1]}},
        {"primary entry without a name: 0x08000300",
         {names[0], names[1]},
         {good[0], good[1], good[2], {0x08000300u, 1, 0, 0, fn_b}}},
        {"names out of order at 0x08000100", {names[1], names[0]}, {good[0], good[1], good[2]}},
        {"dispatch entries out of order at 0x08000102", {names[0], names[1]}, {good[0], good[2], good[1]}},
        {"second primary entry at 0x08000100",
         {names[0], names[1]},
         {good[0], {0x08000100u, 1, 0, 0, fn_b}, good[2]}},
        {"name address with bit 0 set: 0x08000201",
         {names[0], {0x08000201u, "gf_tfunc_08000200"}},
         {good[0], good[1]}},
        {"name without the gf_ prefix at 0x08000200", {names[0], {0x08000200u, "tfunc"}}, {good[0], good[2]}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = generated_table_faults(
            c.names.data(), static_cast<std::uint32_t>(c.names.size()), c.entries.data(),
            static_cast<std::uint32_t>(c.entries.size()));
        bool found = false;
        // Searches the list instead of comparing it, because one broken table can break several
        // rules: the name at 0x08000201 has bit 0 set and also matches no primary entry.
        for (const std::string& f : faults) found = found || f == c.expected;
        EXPECT_TRUE(found) << c.expected;
    }
}

TEST(GuestNameTable, UpperBoundLookupAndLabels) {
    const GuestFunctionName names[] = {
        {0x0300022Cu, "gf_afunc_0300022C"}, {0x0300108Cu, "gf_tfunc_0300108C"}, {0x08000000u, "gf_start_vector"},
        {0x0800E2FAu, "gf_tfunc_0800E2FA"}, {0x0800E310u, "gf_autojt_0800E774_05"}, {0x082A7C40u, "gf_tfunc_082A7C40"},
    };
    runtime_set_guest_names(names, std::size(names));
    struct Case {
        std::uint32_t pc;
        const char* name;
        std::uint32_t offset;
    };
    // The answer is the last name at or below the pc, with no upper limit on the distance:
    // 0x0800E30E is 0x14 past 0x0800E2FA, while 0x0800E310 starts the next name. A pc below the
    // first name, 0x0300022C, has none.
    const Case cases[] = {
        {0x0800E304u, "gf_tfunc_0800E2FA", 0xA},      {0x0800E2FAu, "gf_tfunc_0800E2FA", 0},
        {0x0800E30Eu, "gf_tfunc_0800E2FA", 0x14},     {0x0E000000u, "gf_tfunc_082A7C40", 0x0E000000u - 0x082A7C40u},
        {0x02000100u, nullptr, 0},                    {0x00000128u, nullptr, 0},
        {0x03002000u, "gf_tfunc_0300108C", 0xF74},    {0x0800E310u, "gf_autojt_0800E774_05", 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so the check below proves that the offset is written,
        // as 0, even when no name is found.
        std::uint32_t offset = 0xDEAD;
        const char* name = runtime_guest_symbol(c.pc, &offset);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << std::hex << c.pc;
        } else {
            EXPECT_STREQ(name, c.name) << std::hex << c.pc;
        }
        EXPECT_EQ(offset, c.offset) << std::hex << c.pc;
    }
    // The names array is local to this test, so the registration is withdrawn before it goes out
    // of scope.
    runtime_set_guest_names(nullptr, 0);
}

}  // namespace
