// Per-core execution contexts: save, validated restore, and the IRQ
// continuations that an installed context collects.
#include <stdexcept>

#include "dispatch_test_support.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/scheduler/scheduler.h"

namespace {

// Drives the save, restore and install calls for a RuntimeExecutionContext and checks the global
// core state around them. The fixture builds one valid context as its sample: one test carries it
// through the globals and back, another breaks it one rule at a time. The last tests install an
// empty context, which IRQ entry fills with a continuation and the exception return empties again.
// Installing turns cooperative yielding off, so a test that wants it must set it after the
// install. The hook stubs only lend their addresses for comparison.
int alu_hook(std::uint32_t, std::uint32_t, std::uint32_t*) { return 0; }
void entry_hook(std::uint32_t) {}
int swi_hook(std::uint32_t) { return 0; }

class ExecutionContextTest : public ::testing::Test {
protected:
    // These globals outlive a test, so the IRQ counters and the SWI hook are zeroed by hand along
    // with the shared core reset.
    void SetUp() override {
        core_test::reset_core_state();
        g_runtime_irq_depth = 0;
        g_runtime_irq_return_depth = 0;
        g_runtime_irq_entries = 0;
        g_runtime_irq_from_halt = 0;
        g_runtime_swi_hook = nullptr;
    }
    // Restoring the sample context leaves an IRQ depth, hooks and a ledger entry in the globals.
    // Running the set-up again and clearing the ledger keeps them from the next test.
    void TearDown() override {
        SetUp();
        runtime_swi_ledger_clear();
    }

    // A context as another core would have left it.
    static RuntimeExecutionContext other_core() {
        RuntimeExecutionContext ctx;
        // Each register gets its own value, so a register copied to the wrong place shows: R7 must
        // read 0x1007.
        for (int i = 0; i < 16; ++i) ctx.cpu.R[i] = 0x1000 + i;
        ctx.cpu.cpsr = CPU_MODE_IRQ;
        ctx.call_stack = {0x08000010, 0x08000020, 0x08000030};
        ctx.swi_ledger = {0x0800010000000104ull};
        // The floor may not exceed the number of entries: 2 of 3 is valid, and a spoiled case
        // raises it to 4.
        ctx.call_stack_floor = 2;
        ctx.irq_depth = 1;
        // One continuation goes with the IRQ depth of 1. Its recorded stack depth must be no less
        // than its own floor and no more than the three entries above.
        ctx.irq_continuations.push_back({1, 2, 3, 4, 12, 0, 2, 0});
        ctx.irq_return_depth = 0;
        ctx.resume_pc = 0x08000024;
        ctx.irq_from_halt = 1;
        ctx.irq_entries = 77;
        ctx.thumb_alu_immediate_hook = alu_hook;
        ctx.entry_hook = entry_hook;
        ctx.swi_hook = swi_hook;
        return ctx;
    }
};

TEST_F(ExecutionContextTest, RestoreThenSaveGivesTheSameCore) {
    const RuntimeExecutionContext in = other_core();
    runtime_restore_execution_context(in);
    EXPECT_EQ(g_cpu.R[7], 0x1007u);
    EXPECT_EQ(runtime_call_stack_depth(), 3u);
    // All three restored entries count as host-less, whatever the floor is.
    EXPECT_EQ(runtime_call_stack_hostless(), 3u);
    EXPECT_EQ(runtime_call_stack_floor(), 2u);
    EXPECT_EQ(g_runtime_resume_pc, 0x08000024u);
    EXPECT_EQ(g_runtime_fn_entry_hook, entry_hook);

    RuntimeExecutionContext out;
    // Set before the save so that the last check can tell that saving does not null this field.
    out.pre_heal_hook = [](std::uint32_t, std::uint32_t) { return 1; };
    runtime_save_execution_context(out);
    // A byte comparison covers the whole CPU state, not only the registers checked by name above.
    EXPECT_EQ(0, std::memcmp(&out.cpu, &in.cpu, sizeof(GuestCpuState)));
    EXPECT_EQ(out.call_stack, in.call_stack);
    EXPECT_EQ(out.swi_ledger, in.swi_ledger);
    EXPECT_EQ(out.call_stack_floor, 2u);
    EXPECT_EQ(out.irq_depth, 1u);
    EXPECT_EQ(out.irq_from_halt, 1u);
    EXPECT_EQ(out.irq_entries, 77u);
    EXPECT_EQ(out.thumb_alu_immediate_hook, alu_hook);
    EXPECT_EQ(out.swi_hook, swi_hook);
    EXPECT_TRUE(out.irq_continuations.empty());  // not the running core's to fill
    EXPECT_NE(out.pre_heal_hook, nullptr);
}

// The spoil function breaks an otherwise valid context, and the message is the exact exception
// text expected. The label only names the case in a failure report.
struct BadContext {
    const char* what;
    void (*spoil)(RuntimeExecutionContext&);
    const char* message;
};

// A refused restore must leave the running core as it was, so validation has to finish before the
// first global is written. Each case spoils a fresh sample, which keeps one case's damage out of
// the next.
TEST_F(ExecutionContextTest, InvalidContextsAreRefusedBeforeAnythingChanges) {
    const BadContext cases[] = {
        {"65 ledger entries", [](RuntimeExecutionContext& c) { c.swi_ledger.assign(65, 0x104); },
         "invalid SWI continuation depth"},
        {"1025 call entries", [](RuntimeExecutionContext& c) { c.call_stack.assign(1025, 0x100); },
         "invalid runtime execution context"},
        {"fewer entries than the floor", [](RuntimeExecutionContext& c) { c.call_stack_floor = 4; },
         "invalid runtime execution context"},
        {"IRQ depth without continuation", [](RuntimeExecutionContext& c) { c.irq_depth = 2; },
         "invalid runtime execution context"},
        {"continuation below its floor",
         [](RuntimeExecutionContext& c) { c.irq_continuations[0].call_stack_floor = 3; }, "invalid IRQ continuation"},
        {"continuation above the entries",
         [](RuntimeExecutionContext& c) { c.irq_continuations[0].call_stack_depth = 4; }, "invalid IRQ continuation"},
        {"ledger checked first",
         [](RuntimeExecutionContext& c) {
             // Two rules are broken at once, and the ledger's message must win. This pins the
             // order of the checks.
             c.swi_ledger.assign(65, 0x104);
             c.irq_depth = 5;
         },
         "invalid SWI continuation depth"},
    };
    for (const BadContext& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeExecutionContext ctx = other_core();
        c.spoil(ctx);
        // Markers that differ from the sample: its R0 is 0x1000 and it has three call entries.
        // Finding 0xAAAA and a depth of 1 afterwards shows that neither part was copied.
        g_cpu.R[0] = 0xAAAA;
        runtime_call_push_return(0x500);
        try {
            runtime_restore_execution_context(ctx);
            // A non-fatal failure, so the state checks and the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(g_cpu.R[0], 0xAAAAu);
        EXPECT_EQ(runtime_call_stack_depth(), 1u);
        // Without this the next case would start with an entry left over, and its depth would be 2
        // instead of 1.
        runtime_clear_stacks();
    }
}

// The cooperative flag is on and a yield has been asked for before the install, so the zeros read
// afterwards are the install's doing.
TEST_F(ExecutionContextTest, InstallSelectsTheNonCooperativeFormAndClearsPending) {
    runtime_set_cooperative_yield(true);
    runtime_yield();
    RuntimeExecutionContext ctx;
    runtime_install_yield_context(&ctx);
    EXPECT_TRUE(runtime_has_yield_context());
    EXPECT_EQ(g_runtime_yield_pending, 0);
    EXPECT_EQ(g_runtime_yield_cooperative, 0);
    runtime_install_yield_context(nullptr);
    EXPECT_FALSE(runtime_has_yield_context());
}

TEST_F(ExecutionContextTest, IrqUnderAContextYieldsAtTheVectorAndItsReturnRestores) {
    RuntimeExecutionContext ctx;
    runtime_install_yield_context(&ctx);
    runtime_set_cooperative_yield(true);
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    g_cpu.R[0] = 10;
    g_cpu.R[3] = 13;
    g_cpu.R[12] = 112;
    // One entry belongs to the interrupted code. The continuation must record it as depth 1 with
    // floor 0.
    runtime_call_push_return(0x08000100);
    runtime_call_stack_set_floor(0);

    runtime_irq(0x08000200);
    ASSERT_EQ(ctx.irq_continuations.size(), 1u);
    const IrqContinuation c = ctx.irq_continuations[0];
    EXPECT_EQ(c.r0, 10u);
    EXPECT_EQ(c.r3, 13u);
    EXPECT_EQ(c.r12, 112u);
    EXPECT_EQ(c.call_stack_depth, 1u);
    EXPECT_EQ(c.call_stack_floor, 0u);
    EXPECT_EQ(g_runtime_yield_pending, 1);
    EXPECT_EQ(g_runtime_yield_pc, 0x18u);
    // The floor rises to the depth at entry, so returns inside the handler cannot match the
    // interrupted code's entry.
    EXPECT_EQ(runtime_call_stack_floor(), 1u);

    // The owner resumes the core at the vector; the handler runs and returns.
    runtime_set_cooperative_yield(true);
    // The handler overwrites registers that the continuation holds; the return must bring back 10
    // and 112.
    g_cpu.R[0] = 0xDEAD;
    g_cpu.R[12] = 0xBEEF;
    // An entry the handler leaves behind: the depth is now 2, and the return must cut it back to
    // the recorded 1.
    runtime_call_push_return(0x00000130);
    // R14 holds the interrupted address plus 4, so subtracting 4 gives 0x08000200.
    runtime_exception_return(g_cpu.R[14] - 4);
    EXPECT_TRUE(ctx.irq_continuations.empty());
    EXPECT_EQ(g_cpu.R[0], 10u);
    EXPECT_EQ(g_cpu.R[12], 112u);
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
    EXPECT_EQ(runtime_call_stack_floor(), 0u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000200u);
    // The return yields too, this time at the interrupted address, so that the owner can resume
    // the core there.
    EXPECT_EQ(g_runtime_yield_pending, 1);
    EXPECT_EQ(g_runtime_yield_pc, 0x08000200u);
}

// The core is in IRQ mode under an installed context that holds no continuation, so there is
// nothing to restore from. The explicit try block lets the message be checked as well as the type.
TEST_F(ExecutionContextTest, IrqReturnWithoutContinuationIsALogicError) {
    RuntimeExecutionContext ctx;
    runtime_install_yield_context(&ctx);
    g_cpu.cpsr = CPU_MODE_IRQ;
    g_cpu.spsr[2] = CPU_MODE_SYSTEM;
    try {
        runtime_exception_return(0x08000000);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "IRQ return without continuation");
    }
}

}  // namespace
