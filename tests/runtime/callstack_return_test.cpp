// The call-return stack: push, should-return, cancel, eviction, overflow,
// and the pending yield.
#include <vector>

#include "dispatch_test_support.h"

namespace {

// Fixture that starts and ends each test with a reset core, so stack, floor, pending yield or
// trace left by one test cannot decide the next. Tracing is switched on because many tests
// identify the path taken by the trace entry it leaves.
class CallStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::reset_core_state();
        runtime_trace_init();
        g_runtime_trace_enabled = 1;
    }
    void TearDown() override { core_test::reset_core_state(); }

    // Asks for a single entry and so gets the newest one. Call it right after the operation under
    // test, since a later traced call would take its place.
    static RuntimeTraceEntry last_trace() {
        RuntimeTraceEntry e[1];
        EXPECT_EQ(runtime_trace_copy_recent(e, 1), 1u);
        return e[0];
    }
    // The last address in the list ends on top of the stack.
    static void push_all(std::initializer_list<std::uint32_t> pcs) {
        for (std::uint32_t pc : pcs) runtime_call_push_return(pc);
    }
    // Returns a copy, oldest entry first, so front() is the bottom of the stack and back() its
    // top.
    static std::vector<std::uint32_t> stack() {
        const std::uint32_t* e = runtime_call_stack_entries();
        return {e, e + runtime_call_stack_depth()};
    }
};

TEST_F(CallStackTest, PushClearsBitZeroAndTracesTheNewDepth) {
    runtime_call_push_return(0x08000105);
    EXPECT_EQ(stack(), std::vector<std::uint32_t>{0x08000104});
    const RuntimeTraceEntry e = last_trace();
    EXPECT_EQ(e.kind, RUNTIME_TRACE_CALL);
    EXPECT_EQ(e.pc, 0x08000104u);
    EXPECT_EQ(e.addr, 0x08000104u);
    EXPECT_EQ(e.value, 1u);
    EXPECT_EQ(e.aux, 1u);
}

// The argument loses bit 0 before the search, so 0x401 matches the top entry 0x400. The traced
// value is the depth before the pop, 4 here, while aux tells a match at the top (2) from a deeper
// one (5).
TEST_F(CallStackTest, ShouldReturnPopsTheMatchAndEverythingAbove) {
    push_all({0x100, 0x200, 0x300, 0x400});
    EXPECT_EQ(runtime_call_should_return(0x401), 1);
    EXPECT_EQ(last_trace().aux, 2u);
    EXPECT_EQ(last_trace().value, 4u);
    EXPECT_EQ(stack(), (std::vector<std::uint32_t>{0x100, 0x200, 0x300}));
    // Two entries below the top: three entries go, traced as a deep return.
    push_all({0x500});
    EXPECT_EQ(runtime_call_should_return(0x200), 1);
    EXPECT_EQ(last_trace().aux, 5u);
    EXPECT_EQ(last_trace().value, 4u);
    EXPECT_EQ(stack(), std::vector<std::uint32_t>{0x100});
}

// The search runs from the top down. It stops at index 2 and keeps two entries; a search from the
// bottom would match index 0 and empty the stack.
TEST_F(CallStackTest, ShouldReturnFindsTheNewestOfEqualEntries) {
    push_all({0x100, 0x200, 0x100, 0x300});
    EXPECT_EQ(runtime_call_should_return(0x100), 1);
    EXPECT_EQ(stack(), (std::vector<std::uint32_t>{0x100, 0x200}));
}

// A miss pops nothing and is traced with aux 3. The addr field then holds the top entry, or
// 0xFFFFFFFF when the stack is empty, and value holds the unchanged depth.
TEST_F(CallStackTest, UnknownAddressIsNotAReturn) {
    EXPECT_EQ(runtime_call_should_return(0x100), 0);
    EXPECT_EQ(last_trace().addr, 0xFFFFFFFFu);
    EXPECT_EQ(last_trace().aux, 3u);
    push_all({0x100, 0x200});
    EXPECT_EQ(runtime_call_should_return(0x300), 0);
    EXPECT_EQ(last_trace().addr, 0x200u);
    EXPECT_EQ(last_trace().value, 2u);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
}

TEST_F(CallStackTest, EntriesBelowTheFloorAreNeverReturnedTo) {
    push_all({0x100, 0x200});
    // Floor 2 shields indexes 0 and 1, so only the 0x300 pushed next can be matched or cancelled.
    // The return to 0x100 fails although that address is on the stack.
    runtime_call_stack_set_floor(2);
    push_all({0x300});
    EXPECT_EQ(runtime_call_should_return(0x100), 0);
    EXPECT_EQ(runtime_call_stack_depth(), 3u);
    runtime_call_cancel_return(0x300);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
    runtime_call_cancel_return(0x200);  // at the floor: nothing
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
}

// Unlike should-return, cancel does not search: 0x100 lies below the top and is left alone. 0x201
// matches the top 0x200 once bit 0 is cleared.
TEST_F(CallStackTest, CancelDropsOnlyAMatchingTop) {
    push_all({0x100, 0x200});
    runtime_call_cancel_return(0x100);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
    runtime_call_cancel_return(0x201);
    EXPECT_EQ(stack(), std::vector<std::uint32_t>{0x100});
    EXPECT_EQ(last_trace().aux, 4u);
}

TEST_F(CallStackTest, CancelWithAPendingYieldOnlyRestoresR15) {
    push_all({0x100, 0x200});
    runtime_set_cooperative_yield(true);
    g_cpu.R[15] = 0x08000500;
    EXPECT_EQ(runtime_yield(), 1);
    // R15 is moved to the return address on purpose. The cancel that follows names the top entry
    // and would normally pop it; with a yield pending it writes back the pc saved by runtime_yield
    // and leaves the depth at 2.
    g_cpu.R[15] = 0x200;
    runtime_call_cancel_return(0x200);
    EXPECT_EQ(g_cpu.R[15], 0x08000500u);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
}

// Taking a pending yield reloads R15 from the saved pc and reports 1, however often it is called.
// R15 is zeroed before each call to prove the reload. Setting the cooperative mode again is what
// clears the flag.
TEST_F(CallStackTest, TakePendingYieldKeepsTheFlag) {
    EXPECT_EQ(runtime_take_pending_yield(), 0);
    runtime_set_cooperative_yield(true);
    g_cpu.R[15] = 0x08000500;
    runtime_yield();
    g_cpu.R[15] = 0;
    EXPECT_EQ(runtime_take_pending_yield(), 1);
    g_cpu.R[15] = 0;
    EXPECT_EQ(runtime_take_pending_yield(), 1);
    EXPECT_EQ(g_cpu.R[15], 0x08000500u);
    runtime_set_cooperative_yield(true);
    EXPECT_EQ(runtime_take_pending_yield(), 0);
}

// In this mode the yield travels as an exception, so the pending flag must stay 0; otherwise a
// later dispatch would act on a yield already delivered.
TEST_F(CallStackTest, YieldWithoutTheCooperativeFormThrows) {
    runtime_set_cooperative_yield(false);
    EXPECT_THROW(runtime_yield(), corvantel::RuntimeDispatchYield);
    EXPECT_EQ(g_runtime_yield_pending, 0);
}

// Restored entries count as host-less. The stack is full at 1024, so the next push drops the older
// 512 and adds itself: 1024 - 512 + 1 = 513 entries, of which 512 are still host-less, starting at
// the old index 512.
TEST_F(CallStackTest, RestoredEntriesAreHostlessAndEvictedHalfAtATime) {
    std::vector<std::uint32_t> values(1024);
    for (std::uint32_t i = 0; i < 1024; ++i) values[i] = 0x08000000 + 4 * i;
    runtime_call_stack_restore(values.data(), 1024);
    EXPECT_EQ(runtime_call_stack_hostless(), 1024u);
    const std::uint64_t before = g_runtime_call_stack_evictions;
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x09000000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_runtime_call_stack_evictions, before + 1);
    EXPECT_EQ(runtime_call_stack_depth(), 513u);
    EXPECT_EQ(runtime_call_stack_hostless(), 512u);
    const std::vector<std::uint32_t> s = stack();
    EXPECT_EQ(s.front(), 0x08000000u + 4 * 512);
    EXPECT_EQ(s[511], 0x08000000u + 4 * 1023);
    EXPECT_EQ(s.back(), 0x09000000u);
    // The message is expected only when the eviction's number, before + 1, is a power of two. With
    // before = 3, 4 & 3 is 0 and it is printed; with before = 4, 5 & 4 is 4 and it is not.
    const bool power_of_two = ((before + 1) & before) == 0;
    EXPECT_EQ(err.find("runtime_arm: evicted 512 host-less call-return entries at return_pc=0x09000000 (eviction #") !=
                  std::string::npos,
              power_of_two)
        << err;
}

// Three host-less entries lie under 1021 live ones. Half of three rounds up to two, so 0x10 and
// 0x20 go, 0x30 becomes the bottom, and the depth is 1024 - 2 + 1 = 1023.
TEST_F(CallStackTest, EvictionTakesTheOlderHalfRoundedUpAboveTheFloor) {
    std::vector<std::uint32_t> values = {0x10, 0x20, 0x30};
    runtime_call_stack_restore(values.data(), 3);
    for (std::uint32_t i = 3; i < 1024; ++i) runtime_call_push_return(0x1000 + 4 * i);
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x5000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime_call_stack_depth(), 1023u);
    EXPECT_EQ(runtime_call_stack_entries()[0], 0x30u);
    EXPECT_EQ(runtime_call_stack_hostless(), 1u);
    RuntimeTraceEntry e[2];
    // The two entries come oldest first: e[0] is the eviction, e[1] the push that caused it. The
    // eviction's addr is the number of entries dropped and its value the depth before the push,
    // 1024 - 2 = 1022.
    ASSERT_EQ(runtime_trace_copy_recent(e, 2), 2u);
    EXPECT_EQ(e[0].aux, 6u);
    EXPECT_EQ(e[0].addr, 2u);
    EXPECT_EQ(e[0].value, 1022u);
}

// Returning to 0x20 leaves one entry, so the host-less count must fall from 3 to 1. The live push
// afterwards must not raise it, or a later eviction could drop an entry that still has a host
// frame.
TEST_F(CallStackTest, ReturningBelowTheHostlessCountLowersIt) {
    std::vector<std::uint32_t> values = {0x10, 0x20, 0x30};
    runtime_call_stack_restore(values.data(), 3);
    EXPECT_EQ(runtime_call_should_return(0x20), 1);
    EXPECT_EQ(runtime_call_stack_hostless(), 1u);
    runtime_call_push_return(0x40);
    EXPECT_EQ(runtime_call_stack_hostless(), 1u);
}

// The floor of 1 does not hold back a reset: the entry below it goes too.
TEST_F(CallStackTest, ResetEmptiesStackAndLedgerButKeepsTheFloor) {
    push_all({0x10, 0x20});
    runtime_call_stack_set_floor(1);
    runtime_reset_stacks(nullptr);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(runtime_call_stack_hostless(), 0u);
    std::vector<std::uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    EXPECT_TRUE(ledger.empty());
}

using CallStackDeathTest = CallStackTest;

TEST_F(CallStackDeathTest, ThousandAndTwentyFifthLivePushIsFatal) {
    for (std::uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000000 + 4 * i);
    // Live entries cannot be evicted, so a full stack of them ends the process. EXPECT_DEATH runs
    // the push in a child process, and this one goes on with its 1024 entries. The reported
    // address has bit 0 cleared.
    EXPECT_DEATH(runtime_call_push_return(0x0800ABC1),
                 "runtime_arm: generated call-return stack overflow at return_pc=0x0800ABC0\n"
                 "runtime_trace: last 96 event\\(s\\)");
}

TEST_F(CallStackDeathTest, FullStackWithHostlessEntriesOnlyBelowTheFloorIsFatal) {
    std::vector<std::uint32_t> values(1024, 0x100);
    runtime_call_stack_restore(values.data(), 1024);
    // The floor covers all 1024 entries, so none may be evicted although every one is host-less.
    runtime_call_stack_set_floor(1024);
    EXPECT_DEATH(runtime_call_push_return(0x200), "call-return stack overflow at return_pc=0x00000200");
}

}  // namespace

namespace {

// Three guest functions calling each other as generated code does; the
// innermost requests a yield.
constexpr std::uint32_t kA = 0x08000100, kB = 0x08000200, kC = 0x08000300, kYieldAt = 0x08000310;
// Order in which the guest functions return: a positive number for one that unwinds, a negative
// one for a caller that would carry on after its call.
std::vector<int> g_returned;

// R15 decides what happens after the dispatch: equal to ret means the callee returned here,
// anything else means this function must return as well. During a yield the cancel keeps the entry
// and sets R15 to the yield pc, so the next caller up sees a mismatch too.
void guest_call(std::uint32_t callee, std::uint32_t ret, int me) {
    g_cpu.R[14] = ret;
    g_cpu.R[15] = callee;
    runtime_call_push_return(ret);
    runtime_dispatch(callee);
    if (g_cpu.R[15] != ret) {
        runtime_call_cancel_return(ret);
        g_returned.push_back(me);
        return;
    }
    g_returned.push_back(-me);  // would continue after the call
}
void fn_a() { guest_call(kB, kA + 4, 1); }
void fn_b() { guest_call(kC, kB + 4, 2); }
// A nonzero result from runtime_yield obliges the function to return at once, with R15 left at the
// yield pc.
void fn_c() {
    g_cpu.R[15] = kYieldAt;
    if (runtime_yield()) {
        g_returned.push_back(3);
        return;
    }
}

// fn_a pushes 0x08000104, fn_b pushes 0x08000204 and fn_c yields, giving 3, 2, 1 as each level
// finds R15 at 0x08000310. The test has no fixture, so it resets the shared core state itself at
// both ends.
TEST(PendingYieldTest, EveryLevelUnwindsToTheFrameLoopWithR15AtTheYieldPc) {
    core_test::reset_core_state();
    static constexpr GuestDispatchEntry table[] = {{kA, 0, 0, 0, fn_a}, {kB, 0, 0, 0, fn_b}, {kC, 0, 0, 0, fn_c}};
    runtime_set_dispatch_tables(table, 3, nullptr, 0);
    runtime_set_cooperative_yield(true);
    g_returned.clear();
    runtime_dispatch(kA);
    EXPECT_EQ(g_returned, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(g_cpu.R[15], kYieldAt);
    // The flag stays until the owner clears it; further dispatches only restore R15.
    EXPECT_EQ(g_runtime_yield_pending, 1);
    // No guest function runs this time, so g_returned stays at three. The depth is still 2 because
    // the cancels made during the unwinding popped nothing.
    runtime_dispatch(kA);
    EXPECT_EQ(g_returned.size(), 3u);
    EXPECT_EQ(runtime_call_stack_depth(), 2u);
    core_test::reset_core_state();
}

}  // namespace
