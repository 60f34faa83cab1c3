// The cartridge members with exact instruction lists against the
// interpreter on an image that holds those instructions, and their calls and
// returns: a BL whose callee comes back or goes elsewhere, and BX returns
// that either find their caller on the call-return stack or dispatch.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/cart_members.h"
#include "generated/table_checks.h"
#include "runtime/bridge/bridge.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"

namespace {

// Each test runs a generated function and the interpreter from the same registers and stack, then
// compares the result and the cycles. The dispatch tables are emptied, so a jump that leaves a
// member ends in the recording bridge below instead of running more code, and the recorded
// addresses show which way it left. The bridge and hook record into globals that must be cleared
// before each run. The call-return stack decides whether a return goes back to the host caller or
// is dispatched, so its depth is checked as well.
std::vector<std::uint32_t> g_bridged;
std::vector<std::uint32_t> g_hook_pcs;
bool g_callee_returns = false;  // the bridged callee comes back to its link address

int record_bridge(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    // The address is pushed before this test, so size 1 means the first bridged jump, the callee
    // itself. It returns by setting R15 to the link address without bit 0 and taking the matching
    // entry off the call-return stack. The later jump to the code after the call is only recorded.
    if (g_callee_returns && g_bridged.size() == 1) {
        g_cpu.R[15] = g_cpu.R[14] & ~1u;
        runtime_call_should_return(g_cpu.R[15]);
    }
    return 1;
}
void record_hook(std::uint32_t pc) { g_hook_pcs.push_back(pc); }

// Stores a halfword low byte first, as the Thumb fetch expects. The address is a cartridge address
// that must lie inside the image, since the index is not checked.
void put16(std::vector<std::uint8_t>& rom, std::uint32_t address, std::uint16_t v) {
    rom[address - 0x08000000u] = static_cast<std::uint8_t>(v);
    rom[address - 0x08000000u + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::vector<std::uint8_t> member_image() {
    std::vector<std::uint8_t> rom(0x10000, 0);
    // A BL is two halfwords, each carrying half of the offset. For the first, 0xF001 adds 0x1000
    // to the entry plus 4, giving 0x0800136E, and 0xFBC5 adds 0x3C5 x 2 = 0x78A, giving
    // 0x08001AF8.
    const std::pair<std::uint32_t, std::uint16_t> units[] = {
        {0x0800036Au, 0xF001}, {0x0800036Cu, 0xFBC5},  // BL 0x08001AF8
        {0x0800036Eu, 0xF001}, {0x08000370u, 0xFC2D},  // BL 0x08001BCC
        {0x08000534u, 0xF000}, {0x08000536u, 0xF984},  // BL 0x08000840
        {0x08000B0Eu, 0xB001},                         // ADD SP,#4
        {0x08000B10u, 0xBC01},                         // POP {R0}
        {0x08000B12u, 0x4700},                         // BX R0
        {0x080093B2u, 0x4770},                         // BX LR
        {0x0800F172u, 0x4770},                         // BX LR
    };
    for (const auto& [address, value] : units) put16(rom, address, value);
    return rom;
}

class CartMembers : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(
            machine_.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile), member_image(), &error))
            << error;
        machine_.attach();
        // With no tables every dispatch misses and reaches the bridge, so neither a callee nor a
        // return target needs code in the image.
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_runtime_miss_bridge = record_bridge;
        g_runtime_fn_entry_hook = record_hook;
        g_callee_returns = false;
        g_bridged.clear();
        g_hook_pcs.clear();
    }
    // The hooks and tables are process-wide, so the normal bridge and the generated tables are put
    // back for tests that run later.
    void TearDown() override {
        g_runtime_fn_entry_hook = nullptr;
        g_runtime_miss_bridge = bridge_run;
        runtime_use_generated_dispatch_tables();
        machine_.detach();
    }
    // Gives R0 to R12 distinct values so a stray write shows. The word at the stack pointer is a
    // marker that ADD SP,#4 must skip, and the one above it is what POP must load. A member that
    // missed the ADD would return to 0xDEADBEEF.
    static void set_state(std::uint32_t pc, std::uint32_t lr, std::uint32_t popped) {
        g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT;
        for (int i = 0; i < 13; ++i) g_cpu.R[i] = 0x100u + static_cast<std::uint32_t>(i);
        g_cpu.R[13] = 0x03007F00u;
        g_cpu.R[14] = lr;
        g_cpu.R[15] = pc;
        bus_write_u32(0x03007F00u, 0xDEADBEEFu);
        bus_write_u32(0x03007F04u, popped);
    }

    runtime_harness::Machine machine_;
};

TEST_F(CartMembers, CallsCancelTheirReturnWhenTheCalleeGoesElsewhere) {
    struct Case {
        void (*member)();
        std::uint32_t entry, target;
    };
    const Case cases[] = {
        {gf_tfunc_0800036A, 0x0800036Au, 0x08001AF8u},
        {gf_tfunc_0800036E, 0x0800036Eu, 0x08001BCCu},
        {gf_tfunc_08000534, 0x08000534u, 0x08000840u},
    };
    for (const Case& c : cases) {
        for (const bool returns : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.entry << (returns ? " callee returns" : " goes elsewhere"));
            // The call occupies four bytes, so 0x0800036A links to 0x0800036E. LR holds that
            // address with bit 0 set to mark a return to Thumb.
            const std::uint32_t link = c.entry + 4;
            set_state(c.entry, 0, 0);
            g_callee_returns = returns;
            g_bridged.clear();
            const std::uint32_t depth = runtime_call_stack_depth();
            const std::uint64_t before = g_runtime_clock;
            c.member();
            const std::uint64_t member_cycles = g_runtime_clock - before;
            EXPECT_EQ(g_cpu.R[14], link | 1u);
            EXPECT_EQ(runtime_call_stack_depth(), depth) << "the pushed return is taken or cancelled";
            // Both halves, the call's refill in the cartridge; nothing after the call.
            EXPECT_EQ(member_cycles,
                      4u + 2u * g_runtime_waits.s16[8] + g_runtime_waits.n16[8] + g_runtime_waits.s16[8]);
            if (returns) {
                // After the callee comes back, the member goes on to the code behind the call,
                // which is a separate entry and so reaches the bridge as a second address.
                EXPECT_EQ(g_bridged, (std::vector<std::uint32_t>{c.target, link})) << "then the next entry";
            } else {
                EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{c.target}) << "returns at once";
            }

            // The member has changed the registers, so the state is set again before the
            // interpreter runs. It takes two steps, one for each half of the BL, and stops at the
            // callee before any of its code is executed.
            set_state(c.entry, 0, 0);
            const std::uint64_t interpreted_before = g_runtime_clock;
            for (int i = 0; i < 2; ++i) force_interp();
            EXPECT_EQ(g_cpu.R[15], c.target);
            EXPECT_EQ(g_cpu.R[14], link | 1u);
            EXPECT_EQ(g_runtime_clock - interpreted_before, member_cycles);
        }
    }
}

TEST_F(CartMembers, BxReturnsAgreeWithTheInterpreter) {
    struct Case {
        const char* what;
        void (*member)();
        std::uint32_t entry, target;  // bit 0 selects Thumb
        bool on_stack;
    };
    const Case cases[] = {
        {"POP, BX to Thumb cartridge code", gf_tfunc_08000B0E, 0x08000B0Eu, 0x08001235u, false},
        {"POP, BX to ARM IWRAM code", gf_tfunc_08000B0E, 0x08000B0Eu, 0x03000100u, false},
        {"POP, BX into the BIOS, Thumb", gf_tfunc_08000B0E, 0x08000B0Eu, 0x00000101u, false},
        {"POP, BX above the address space", gf_tfunc_08000B0E, 0x08000B0Eu, 0x10000001u, false},
        {"POP, BX to a caller on the stack", gf_tfunc_08000B0E, 0x08000B0Eu, 0x08001235u, true},
        {"BX LR to ARM EWRAM code", gf_tfunc_080093B2, 0x080093B2u, 0x02000200u, false},
        {"BX LR to a caller on the stack", gf_tfunc_0800F172, 0x0800F172u, 0x0800AAABu, true},
        {"BX LR to EWRAM Thumb", gf_tfunc_0800F172, 0x0800F172u, 0x02000301u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target goes into both LR and the stack slot, so one setup serves the members that
        // return through LR and the one that pops its return address.
        set_state(c.entry, c.target, c.target);
        g_bridged.clear();
        g_hook_pcs.clear();
        // Pushed before the depth is read, so a return that finds its caller must leave the depth
        // one lower.
        if (c.on_stack) runtime_call_push_return(c.target & ~1u);
        const std::uint32_t depth = runtime_call_stack_depth();
        std::uint64_t before = g_runtime_clock;
        c.member();
        // Copied at once, because the interpreter run below works on the same global CPU state.
        const GuestCpuState member = g_cpu;
        const std::uint64_t member_cycles = g_runtime_clock - before;
        EXPECT_EQ(g_hook_pcs, std::vector<std::uint32_t>{c.entry});
        if (c.on_stack) {
            EXPECT_TRUE(g_bridged.empty()) << "returned to its caller's host frame";
            EXPECT_EQ(runtime_call_stack_depth(), depth - 1);
        } else {
            EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{c.target & ~1u}) << "dispatched with exchange";
        }

        set_state(c.entry, c.target, c.target);
        before = g_runtime_clock;
        // The longest member has three instructions and BX LR has one. The address check ends the
        // loop on arrival, so nothing at the target is interpreted and counted in the cycles.
        for (int i = 0; i < 3 && g_cpu.R[15] != (c.target & ~1u); ++i) force_interp();
        for (int i = 0; i < 16; ++i) EXPECT_EQ(member.R[i], g_cpu.R[i]) << "R" << i;
        // The status word includes the Thumb bit, so this also checks the exchange: target
        // 0x03000100 must clear it and 0x02000301 must keep it.
        EXPECT_EQ(member.cpsr, g_cpu.cpsr);
        EXPECT_EQ(member_cycles, g_runtime_clock - before) << "cycles";
    }
}

TEST(CartMemberTables, NamesAndEntriesAgree) {
    EXPECT_EQ(generated_table_faults(g_cart_member_names, g_cart_member_name_count, g_cart_member_entries,
                                     g_cart_member_entry_count),
              std::vector<std::string>{});
    // The count equals the halfwords placed by member_image: three BLs of two, the
    // three-instruction return and two single BX LR, 6 + 3 + 2.
    EXPECT_EQ(g_cart_member_entry_count, 11u);
}

}  // namespace
