// Trusted-plugin function hooks: what registration refuses, enabling by
// identifier, the entry check's order and the undo of a declining handler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/bridge/mod_entry_slot.h"

namespace {

// Log of the handlers asked, in call order. The handlers are plain functions with no context
// argument, so they report through this global, and SetUp empties it for each test.
std::vector<std::string> g_asked;

// Overwrites registers and banked state, then returns 0 to decline, so the entry check has to put
// back what it had before the call. The log keeps pc and thumb as the handler received them.
int declines_after_scribbling(std::uint32_t pc, std::uint32_t thumb, GuestCpuState* cpu) {
    g_asked.push_back("scribble " + std::to_string(pc) + " " + std::to_string(thumb));
    for (std::uint32_t& r : cpu->R) r = 0xDEADBEEF;
    // An XOR changes cpsr whatever it held, and the three writes below hit separate banks: with
    // sample_state the values 0x203, 0x202 and 0x304 become 1, 2 and 3, so an undo limited to R
    // and cpsr would be caught.
    cpu->cpsr ^= 0xF00000FF;
    cpu->spsr[3] = 1;
    cpu->r13_bank[2] = 2;
    cpu->r8_r12_fiq[4] = 3;
    return 0;
}
// Handles the call as the guest function's own return would end it: a result in R0, R14 moved to
// R15, and 1 to report the call as done.
int handles(std::uint32_t, std::uint32_t, GuestCpuState* cpu) {
    g_asked.push_back("handle");
    cpu->R[0] = 42;
    cpu->R[15] = cpu->R[14];
    return 1;
}
int handles_too(std::uint32_t, std::uint32_t, GuestCpuState*) {
    g_asked.push_back("third");
    return 1;
}

// Gives the registers distinct values, such as 0x100E in R14, and the banks nonzero ones, so an
// incomplete restore shows in a memcmp.
GuestCpuState sample_state() {
    GuestCpuState s{};
    for (std::uint32_t i = 0; i < 16; ++i) s.R[i] = 0x1000 + i;
    s.cpsr = 0x6000003F;
    for (std::uint32_t i = 0; i < 6; ++i) s.spsr[i] = s.r13_bank[i] = s.r14_bank[i] = 0x200 + i;
    for (std::uint32_t i = 0; i < 5; ++i) s.r8_r12_usr[i] = s.r8_r12_fiq[i] = 0x300 + i;
    return s;
}

class FunctionHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        gba_mod_function_hooks_reset();
        g_asked.clear();
    }
    void TearDown() override { gba_mod_function_hooks_reset(); }
};

TEST_F(FunctionHooksTest, RegistrationRefusesBadTargetsAndRepeatsNothing) {
    struct Case {
        const char* id;
        std::uint32_t pc, mode;
        TrustedPluginHandler handler;
        int result;
    };
    // A Thumb target must be even and an ARM target a multiple of 4: 0x08000102 is refused in mode
    // 0 and accepted in mode 1. Mode 2, an empty or null identifier and a null handler are refused
    // too, which leaves two entries.
    const Case cases[] = {
        {"p", 0x08000101, 1, handles, 0}, {"p", 0x08000102, 0, handles, 0},     {"p", 0x08000100, 2, handles, 0},
        {"", 0x08000100, 0, handles, 0},  {nullptr, 0x08000100, 0, handles, 0}, {"p", 0x08000100, 0, nullptr, 0},
        {"p", 0x08000102, 1, handles, 1}, {"p", 0x08000100, 0, handles, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gba_mod_register_function_hook(c.id, c.pc, c.mode, c.handler), c.result) << std::hex << c.pc;
    EXPECT_EQ(g_trusted_plugin_hook_count.load(), 2);
    // The same four again: accepted, no new entry, also when the text is another copy.
    std::string copy = "p";
    EXPECT_EQ(gba_mod_register_function_hook(copy.c_str(), 0x08000100, 0, handles), 1);
    EXPECT_EQ(g_trusted_plugin_hook_count.load(), 2);
}

TEST_F(FunctionHooksTest, TableHoldsThirtyTwoAndOwnsTheIdentifiers) {
    for (std::uint32_t i = 0; i < 32; ++i) {
        std::string id = "plugin-" + std::to_string(i);
        ASSERT_EQ(gba_mod_register_function_hook(id.c_str(), 0x08000000 + 4 * i, 0, handles), 1);
        std::memset(id.data(), 'x', id.size());  // the caller's text goes away
    }
    EXPECT_EQ(gba_mod_register_function_hook("late", 0x08001000, 0, handles), 0);
    // The table is full, yet repeating entry 7 (0x08000000 + 4 * 7 = 0x0800001C) still answers 1,
    // because it needs no new place. The match also shows that the stored identifier survived the
    // memset of the caller's text.
    EXPECT_EQ(gba_mod_register_function_hook("plugin-7", 0x0800001C, 0, handles), 1);
    EXPECT_EQ(gba_mod_enable_function_hooks("plugin-7", 1), 1);
    GuestCpuState s = sample_state();
    EXPECT_EQ(gba_mod_function_entry(0x0800001C, 0, &s), 1);
}

TEST_F(FunctionHooksTest, EnablingCountsEachEntryOnce) {
    gba_mod_register_function_hook("a", 0x08000100, 1, handles);
    gba_mod_register_function_hook("a", 0x08000200, 1, handles);
    gba_mod_register_function_hook("b", 0x08000300, 1, handles);
    EXPECT_EQ(gba_mod_enable_function_hooks("nobody", 1), 0);
    EXPECT_EQ(gba_mod_enable_function_hooks(nullptr, 1), 0);
    EXPECT_EQ(gba_mod_function_hooks_enabled("a"), 0);
    EXPECT_EQ(gba_mod_enable_function_hooks("b", 1), 1);
    // The identifier a has two entries, yet the answer is 1 and not 2. The enabled count carries
    // the number: 2 for a and 1 for b give 3, and the repeated call adds nothing.
    EXPECT_EQ(gba_mod_enable_function_hooks("a", 1), 1);
    EXPECT_EQ(gba_mod_enable_function_hooks("a", 1), 1);
    EXPECT_EQ(g_trusted_plugin_hook_enabled_count.load(), 3);
    EXPECT_EQ(gba_mod_function_hooks_enabled("a"), 1);
    EXPECT_EQ(gba_mod_enable_function_hooks("a", 0), 1);
    EXPECT_EQ(gba_mod_enable_function_hooks("a", 0), 1);
    EXPECT_EQ(g_trusted_plugin_hook_enabled_count.load(), 1);
    EXPECT_EQ(gba_mod_function_hooks_enabled("a"), 0);
    EXPECT_EQ(gba_mod_function_hooks_enabled(nullptr), 0);

    gba_mod_disable_all_function_hooks();
    EXPECT_EQ(g_trusted_plugin_hook_enabled_count.load(), 0);
    EXPECT_EQ(gba_mod_function_hooks_enabled("b"), 0);
    GuestCpuState s = sample_state();
    EXPECT_EQ(gba_mod_function_entry(0x08000300, 1, &s), 0);
    EXPECT_EQ(gba_mod_enable_function_hooks("b", 1), 1);  // still registered
    EXPECT_EQ(gba_mod_function_entry(0x08000300, 1, &s), 1);
}

TEST_F(FunctionHooksTest, EntryCheckMatchesPcWithoutBitZeroAndTheMode) {
    gba_mod_register_function_hook("t", 0x08000100, 1, handles);
    gba_mod_enable_function_hooks("t", 1);
    struct Case {
        std::uint32_t pc, mode;
        int result;
    };
    // Bit zero of pc is ignored and mode 5 matches a hook registered with mode 1. Mode 0 and a pc
    // 4 bytes on do not match.
    for (const Case c :
         {Case{0x08000101, 1, 1}, Case{0x08000100, 5, 1}, Case{0x08000100, 0, 0}, Case{0x08000104, 1, 0}}) {
        GuestCpuState s = sample_state();
        EXPECT_EQ(gba_mod_function_entry(c.pc, c.mode, &s), c.result) << std::hex << c.pc << " " << c.mode;
    }
    EXPECT_EQ(gba_mod_function_entry(0x08000101, 1, nullptr), 0);
    // Two of the four cases were handled; the mismatches and the null state add nothing to the
    // count.
    EXPECT_EQ(gba_mod_function_hook_calls(), 2u);
}

TEST_F(FunctionHooksTest, DecliningHandlerLeavesNoTraceAndTheNextEntryIsAsked) {
    gba_mod_register_function_hook("first", 0x08000100, 1, declines_after_scribbling);
    gba_mod_register_function_hook("second", 0x08000100, 1, handles);
    gba_mod_register_function_hook("third", 0x08000100, 1, handles_too);
    gba_mod_enable_function_hooks("first", 1);
    gba_mod_enable_function_hooks("third", 1);
    GuestCpuState s = sample_state();
    const GuestCpuState before = s;
    // Only the decliner and the third are enabled: the third handles.
    EXPECT_EQ(gba_mod_function_entry(0x08000101, 1, &s), 1);
    // The call came in with 0x08000101, but the handler logged 134217984, which is 0x08000100: bit
    // zero is dropped before a handler sees the pc.
    EXPECT_EQ(g_asked, (std::vector<std::string>{"scribble 134217984 1", "third"}));
    // The third handler writes nothing to the state, so equality here means the decliner's changes
    // were undone.
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    gba_mod_enable_function_hooks("third", 0);
    g_asked.clear();
    EXPECT_EQ(gba_mod_function_entry(0x08000100, 1, &s), 0);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    // The one registered first is asked first; a handled call stops the scan
    // and keeps what the handler left.
    gba_mod_enable_function_hooks("second", 1);
    gba_mod_enable_function_hooks("third", 1);
    g_asked.clear();
    EXPECT_EQ(gba_mod_function_entry(0x08000100, 1, &s), 1);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"scribble 134217984 1", "handle"}));
    EXPECT_EQ(s.R[0], 42u);
    EXPECT_EQ(s.R[15], before.R[14]);
}

}  // namespace
