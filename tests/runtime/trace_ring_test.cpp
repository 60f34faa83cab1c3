// The runtime trace ring, its dump, its switches and its abort triggers.
#include <cstdlib>
#include <regex>

#include "dispatch_test_support.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"

namespace {

// Options, abort triggers and trace flags all outlive a test, so each one starts from default
// options with tracing off. A test then turns the ring on, either by setting the flag directly or
// through options followed by init.
class TraceRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first, since the next line overwrites the options.
        saved_ = runtime_options();
        runtime_set_options({});
        core_test::reset_core_state();
        // The triggers are read from the options once, at the first event, and then kept; without
        // this reset a test would run with those of an earlier one.
        runtime_trace_detail::reset_abort_triggers();
        runtime_trace_init();
    }
    void TearDown() override {
        // Defaults go in before the reset and init, so both settle on a quiet state. The saved
        // options return last, with no further init, which leaves tracing off.
        runtime_set_options({});
        runtime_trace_detail::reset_abort_triggers();
        runtime_trace_init();
        core_test::reset_core_state();
        runtime_set_options(saved_);
    }
    RuntimeOptions saved_;
};

// Which switches turn the ring on is the edge's business (see the options
// table test); init takes its answer.
TEST_F(TraceRingTest, InitTakesTheTraceOptions) {
    // Setting options alone changes no flag, in either direction; the flag moves at the next init.
    RuntimeOptions o;
    o.trace_events = true;
    runtime_set_options(o);
    runtime_trace_init();
    EXPECT_EQ(g_runtime_trace_enabled, 1u);
    EXPECT_EQ(g_runtime_insn_trace, 0u);
    runtime_set_options({});
    EXPECT_EQ(g_runtime_trace_enabled, 1u);  // until the next init
    runtime_trace_init();
    EXPECT_EQ(g_runtime_trace_enabled, 0u);
}

// Every register gets its own value, 0x100 times its number, so a swapped field shows up: r12 is
// 0xC00, sp 0xD00 and lr 0xE00. The recorded PC is the argument, not R[15], which holds 0xF00
// here.
TEST_F(TraceRingTest, RecordsTheRegistersAndClock) {
    g_runtime_trace_enabled = 1;
    for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100 * i;
    g_cpu.cpsr = 0x6000001F;
    g_runtime_clock = 123456789012ull;
    runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010, 0x03000020, 0xCAFE, 2);
    RuntimeTraceEntry e{};
    ASSERT_EQ(runtime_trace_copy_recent(&e, 1), 1u);
    EXPECT_EQ(e.seq, 1u);
    EXPECT_EQ(e.cycles, 123456789012ull);
    // Compared as a bare number, so renumbering the event kinds would fail here.
    EXPECT_EQ(e.kind, 4u);
    EXPECT_EQ(e.pc, 0x08000010u);
    EXPECT_EQ(e.cpsr, 0x6000001Fu);
    EXPECT_EQ(e.addr, 0x03000020u);
    EXPECT_EQ(e.value, 0xCAFEu);
    EXPECT_EQ(e.aux, 2u);
    EXPECT_EQ(e.r5, 0x500u);
    EXPECT_EQ(e.r12, 0xC00u);
    EXPECT_EQ(e.sp, 0xD00u);
    EXPECT_EQ(e.lr, 0xE00u);
}

// Of 5000 events the ring keeps 4096, so the oldest has sequence number 5000 - 4096 + 1 = 905. A
// copy returns the smaller of what is asked for and what is held, oldest first.
TEST_F(TraceRingTest, RingKeepsTheNewest4096AndDumpPrintsTheNewestOldestFirst) {
    g_runtime_trace_enabled = 1;
    for (std::uint32_t i = 1; i <= 5000; ++i) runtime_trace_event(RUNTIME_TRACE_DISPATCH, i, 0, 0, 0);
    EXPECT_EQ(runtime_trace_count(), 4096u);
    std::vector<RuntimeTraceEntry> all(5000);
    ASSERT_EQ(runtime_trace_copy_recent(all.data(), 5000), 4096u);
    EXPECT_EQ(all[0].seq, 905u);
    EXPECT_EQ(all[4095].seq, 5000u);
    RuntimeTraceEntry three[3];
    ASSERT_EQ(runtime_trace_copy_recent(three, 3), 3u);
    EXPECT_EQ(three[0].seq, 4998u);

    testing::internal::CaptureStderr();
    runtime_trace_dump(100);
    const std::string out = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(out.rfind("runtime_trace: last 100 event(s)\n", 0), 0u);
    // The newest 100 are 4901 to 5000. Each event's PC equals its number, and 4901 is 0x1325.
    EXPECT_NE(out.find("  #4901 dispatch pc=0x00001325 cpsr="), std::string::npos);
    EXPECT_EQ(out.find("#4900 "), std::string::npos);
    EXPECT_LT(out.find("#4999 "), out.find("#5000 "));
}

// The count still reports the one event recorded earlier, though the copy refuses to hand it out
// while the flag is off. The event sent with the flag off is dropped.
TEST_F(TraceRingTest, CopyAnswersNothingWhileTracingIsOff) {
    g_runtime_trace_enabled = 1;
    runtime_trace_event(RUNTIME_TRACE_BRANCH, 1, 2, 0, 0);
    g_runtime_trace_enabled = 0;
    runtime_trace_event(RUNTIME_TRACE_BRANCH, 3, 4, 0, 0);
    RuntimeTraceEntry e[2];
    EXPECT_EQ(runtime_trace_copy_recent(e, 2), 0u);
    EXPECT_EQ(runtime_trace_count(), 1u);
    // Tracing is back on with an event in the ring, so these zeros come from the null buffer and
    // the zero length.
    g_runtime_trace_enabled = 1;
    EXPECT_EQ(runtime_trace_copy_recent(nullptr, 2), 0u);
    EXPECT_EQ(runtime_trace_copy_recent(e, 0), 0u);
}

TEST_F(TraceRingTest, DumpLineHasTheFixedLayoutAndSymbols) {
    static const GuestFunctionName names[] = {{0x08000100, "gf_tfunc_08000100"}};
    static const GuestDataSymbol data[] = {{0x03000000, 0, "gPlayer"}};
    runtime_set_guest_names(names, 1);
    runtime_set_data_symbols(data, 1);
    g_runtime_trace_enabled = 1;
    // Clears the registers so the whole dump text can be compared; the two set below are the ones
    // that print as nonzero.
    g_cpu = GuestCpuState{};
    g_cpu.cpsr = 0x3F;
    g_cpu.R[13] = 0x03007F00;
    runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000104, 0x03000004, 0x12, 1);
    // Kind 42 has no name and prints as unknown. Its PC and address match no symbol, so the angle
    // brackets are left out altogether.
    runtime_trace_event(42, 0, 0, 0, 0xAB);
    testing::internal::CaptureStderr();
    runtime_trace_dump(10);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "runtime_trace: last 2 event(s)\n"
              "  #1 mem_w    pc=0x08000104 <gf_tfunc_08000100+0x4> cpsr=0x0000003F addr=0x03000004 <gPlayer+0x4> "
              "value=0x00000012 aux=0x1 r0=0x00000000 r1=0x00000000 r2=0x00000000 r3=0x00000000 r4=0x00000000 "
              "r5=0x00000000 r12=0x00000000 sp=0x03007F00 lr=0x00000000\n"
              "  #2 unknown  pc=0x00000000 cpsr=0x0000003F addr=0x00000000 value=0x00000000 aux=0xAB r0=0x00000000 "
              "r1=0x00000000 r2=0x00000000 r3=0x00000000 r4=0x00000000 r5=0x00000000 r12=0x00000000 sp=0x03007F00 "
              "lr=0x00000000\n");
}

// The header is printed with the number of events found, not the 96 asked for.
TEST_F(TraceRingTest, DumpPrintsTheHeaderEvenWhenOff) {
    testing::internal::CaptureStderr();
    runtime_trace_dump(96);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "runtime_trace: last 0 event(s)\n");
}

TEST_F(TraceRingTest, InitRestartsTheClockAndSequence) {
    g_runtime_trace_enabled = 1;
    runtime_trace_event(1, 0, 0, 0, 0);
    g_runtime_clock = 99;
    runtime_trace_init();
    EXPECT_EQ(g_runtime_clock, 0u);
    EXPECT_EQ(runtime_trace_count(), 0u);
    // Init has also taken the flag back from the default options, so it must be set again or the
    // next event would be dropped.
    g_runtime_trace_enabled = 1;
    runtime_trace_event(1, 0, 0, 0, 0);
    RuntimeTraceEntry e{};
    runtime_trace_copy_recent(&e, 1);
    EXPECT_EQ(e.seq, 1u);
}

// A watched write needs both address and value to match. The first event has the address but
// writes 6, the second writes 5 but 4 bytes further on. Both are recorded as usual, hence the
// count of 2.
TEST_F(TraceRingTest, WriteValueThatDiffersDoesNotAbort) {
    RuntimeOptions o;
    o.trace_events = true;
    o.abort_on_mem_write_addr = 0x03000010;
    o.abort_on_mem_write_value = 5;
    runtime_set_options(o);
    runtime_trace_init();
    runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000000, 0x03000010, 6, 4);
    runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000000, 0x03000014, 5, 4);
    EXPECT_EQ(runtime_trace_count(), 2u);
}

using TraceAbortDeathTest = TraceRingTest;

// The trigger options in force, read afresh as at a process's first event.
template <typename Change>
void arm(Change change) {
    // Starts from defaults, so the trigger under test is the only one armed. The options must be
    // in place before the triggers are reset and init runs, because both take their values from
    // them; init also empties the ring, which fixes the event counts in the expected output.
    RuntimeOptions o;
    o.trace_events = true;
    change(o);
    runtime_set_options(o);
    runtime_trace_detail::reset_abort_triggers();
    runtime_trace_init();
}

// Each call starts again at PC 0x08000000 and steps by 4, so the first branch of any call has the
// PC named in the expected messages.
void branches(int n) {
    for (int i = 0; i < n; ++i) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000000 + 4 * i, 0x08001000, 0, 0);
}

// The option is the number of branches allowed to pass: 0 stops at the first, 2 at the third.
// EXPECT_DEATH runs its block in a child process, so nothing armed there reaches the other tests.
TEST_F(TraceAbortDeathTest, BranchCountAbortsAtTheNPlusFirstBranch) {
    EXPECT_DEATH(
        {
            arm([](RuntimeOptions& o) { o.abort_after_branches = 0; });
            branches(1);
        },
        "runtime_trace: branch abort at pc=0x08000000 target=0x08001000\nruntime_trace: last 1 event");
    // The dispatch event comes first to show that other kinds are not counted. The line printed
    // after two branches proves the abort came from the third and not sooner.
    EXPECT_DEATH(
        {
            arm([](RuntimeOptions& o) { o.abort_after_branches = 2; });
            runtime_trace_event(RUNTIME_TRACE_DISPATCH, 0, 0, 0, 0);
            branches(2);
            fprintf(stderr, "survived two\n");
            branches(1);
        },
        "survived two\nruntime_trace: branch abort at pc=0x08000000");
}

// The trigger looks at the branch's own PC, not its target. A neighbouring PC goes through first,
// so an abort on just any branch would fail the match.
TEST_F(TraceAbortDeathTest, BranchPcAborts) {
    EXPECT_DEATH(
        {
            arm([](RuntimeOptions& o) { o.abort_on_branch_pc = 0x08000000; });
            runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000004, 0, 0, 0);
            fprintf(stderr, "other pc passed\n");
            runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000000, 0x0800FFFC, 0, 0);
        },
        "other pc passed\nruntime_trace: branch-pc abort at pc=0x08000000 target=0x0800FFFC");
}

// 0x3FFF is the last byte of the 16 KiB BIOS region, so this pins the upper edge of the range.
TEST_F(TraceAbortDeathTest, BiosWriteAborts) {
    EXPECT_DEATH(
        {
            arm([](RuntimeOptions& o) { o.abort_on_bios_write = true; });
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010, 0x3FFF, 0xAB, 1);
        },
        "runtime_trace: generated BIOS-region write pc=0x08000010 addr=0x00003FFF value=0x000000AB width=1");
}

// The expected text is a regular expression, which is why the plus sign and the parentheses are
// escaped.
TEST_F(TraceAbortDeathTest, WatchedWriteAbortsWithSymbolsAndFrameCount) {
    static const GuestFunctionName names[] = {{0x08000000, "gf_afunc_08000000"}};
    EXPECT_DEATH(
        {
            runtime_set_guest_names(names, 1);
            g_runtime_vblank_count = 0;
            arm([](RuntimeOptions& o) {
                // Value and address are both set and both match the event below, the case that
                // WriteValueThatDiffersDoesNotAbort leaves out.
                o.abort_on_mem_write_value = 5;
                o.trace_dump_depth = 1;
                o.abort_on_mem_write_addr = 0x03000010;
            });
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010, 0x03000010, 5, 4);
        },
        "runtime_trace: mem-write-addr abort pc=0x08000010 <gf_afunc_08000000\\+0x10> addr=0x03000010 value=0x00000005 "
        "width=4 \\(vblanks=0\\)\nruntime_trace: last 1 event");
}

// The limit lies between the two reads: 0x0DFFFFFF is still allowed and 0x0E000000 is the first
// address that aborts.
TEST_F(TraceAbortDeathTest, HighReadAborts) {
    EXPECT_DEATH(
        {
            arm([](RuntimeOptions& o) { o.abort_on_mem_read_high = true; });
            runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000010, 0x0DFFFFFF, 1, 1);
            fprintf(stderr, "eeprom passed\n");
            runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000010, 0x0E000000, 1, 1);
        },
        "eeprom passed\nruntime_trace: high mem-read abort pc=0x08000010 addr=0x0E000000");
}

}  // namespace
