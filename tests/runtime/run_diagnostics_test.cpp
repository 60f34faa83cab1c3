// The run-time instruments on a real console: the cycle probe's window and
// line, the hang watchdog's progress rules and its three files, the
// sampler's report and the phase profiler's sums. With every instrument off
// their link slots stay empty, so the hot paths never call them.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "runtime/bridge/cycprobe_label.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/options/runtime_options.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime_machine_fixture.h"
#include "support/scratch_dir.h"

namespace runtime_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture that isolates the process-wide state the instruments use. Options, working directory,
// probe bounds, watchdog state and sample counts are set to known values before a test and put
// back after it, so a test may change them freely. Link slots need no care here: the base TearDown
// restores the whole saved link table, which undoes whatever use() bound.
class RunDiagnosticsTest : public RuntimeMachineTest {
protected:
    // The base runs first because it builds the console and clears the core's globals. The old
    // options and directory are saved before anything changes them, otherwise TearDown would
    // restore the test's own values.
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        saved_options = runtime_options();
        saved_dir = std::filesystem::current_path();
        std::filesystem::current_path(scratch.str());  // the dump writes into the working directory
        g_runtime_hang_watchdog = {};
        // -1 in both bounds means they have not been taken from the options yet, so the next
        // cycle_probe call reads them afresh.
        g_runtime_cycprobe_lo = g_runtime_cycprobe_hi = -1;
        g_runtime_phase_render_calls = g_runtime_phase_render_ns = 0;
        g_runtime_sample_counts.clear();
    }
    // Undoes SetUp in reverse, with the base last. TearDown runs before the members are destroyed,
    // so the process has already left the scratch directory when `scratch` goes away.
    void TearDown() override {
        std::filesystem::current_path(saved_dir);
        runtime_set_options(saved_options);
        g_runtime_hang_watchdog = {};
        g_runtime_cycprobe_lo = g_runtime_cycprobe_hi = -1;
        g_runtime_sample_counts.clear();
        // Recording stops before the ring is emptied, so no instruction record is left for the
        // next test's dump.
        g_runtime_insn_trace = 0;
        runtime_insn_ring_clear();
        RuntimeMachineTest::TearDown();
    }
    // Options go in before the binding, because the binding decides from the options in force
    // which slots to fill. Tests that call an instrument directly, without its slot, use
    // runtime_set_options alone.
    void use(const RuntimeOptions& o) {
        runtime_set_options(o);
        runtime_diagnostics_bind_core_links();
    }
    bool exists(const char* name) const { return std::filesystem::exists(scratch / name); }

    quenlo_test::ScratchDir scratch;
    RuntimeOptions saved_options;
    std::filesystem::path saved_dir;
};

TEST_F(RunDiagnosticsTest, InstrumentsThatAreOffLeaveTheirSlotsEmpty) {
    use(RuntimeOptions{});
    EXPECT_EQ(g_runtime_core_links.cycle_probe, nullptr);
    EXPECT_EQ(g_runtime_core_links.hang_watchdog, nullptr);
    EXPECT_EQ(g_runtime_core_links.render_profiled, nullptr);
    RuntimeOptions o;
    o.cycprobe_lo = 5;  // a window without its high bound is off
    use(o);
    EXPECT_EQ(g_runtime_core_links.cycle_probe, nullptr);
}

// Lines only for changes that start inside [lo, hi], signed.
TEST_F(RunDiagnosticsTest, CycleProbePrintsOnlyInsideItsWindow) {
    // The bounds are signed while the clock is unsigned, which is what the row with a negative low
    // bound exercises.
    struct Case {
        std::int64_t lo, hi;
        std::uint64_t clock;
        bool printed;
    };
    // The first four rows show that both ends are inclusive. At 200 the change ends at 203,
    // outside the window, yet it prints because only its start counts. 0..0 means off, while 0..1
    // is a real window that includes clock 0. With -1..10 an unsigned comparison would turn -1
    // into a huge bound and lose the line. 5..4 is inverted and holds nothing.
    const Case cases[] = {
        {100, 200, 99, false}, {100, 200, 100, true}, {100, 200, 200, true}, {100, 200, 201, false},
        {0, 0, 0, false},      {-1, 10, 0, true},     {0, 1, 0, true},       {5, 4, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi) + " at " + std::to_string(c.clock));
        RuntimeOptions o;
        o.cycprobe_lo = c.lo;
        o.cycprobe_hi = c.hi;
        runtime_set_options(o);
        // The bounds stick after the first call, so without this reset each later row would be
        // judged by the first row's window.
        g_runtime_cycprobe_lo = g_runtime_cycprobe_hi = -1;
        g_runtime_clock = c.clock;
        testing::internal::CaptureStderr();
        cycle_probe("tick", 3);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!err.empty(), c.printed) << err;
    }
}

// The second call comes after the high bound is set to 0 in the options, and must still print the
// same line. A change of 0 cycles prints too, with equal clock values on both sides of the arrow.
TEST_F(RunDiagnosticsTest, CycleProbeBoundsAreFixedAtTheFirstCall) {
    RuntimeOptions o;
    o.cycprobe_lo = 100;
    o.cycprobe_hi = 200;
    runtime_set_options(o);
    g_runtime_clock = 150;
    g_cpu.R[15] = 0x0800ABCD;
    g_cpu.cpsr = 0x1F;
    testing::internal::CaptureStderr();
    cycle_probe("resync", 0);
    o.cycprobe_hi = 0;  // read once: later options change nothing
    runtime_set_options(o);
    cycle_probe("resync", 0);
    // The event name is padded to 12 characters, so "resync" is followed by six spaces of padding
    // and one separator. The pc and cpsr are eight lowercase hex digits.
    const std::string line = "[cycprobe] resync       [gen] +0  clk=150->150  pc=0800abcd cpsr=0000001f\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(g_runtime_cycprobe_lo, 100);
    EXPECT_EQ(g_runtime_cycprobe_hi, 200);
}

// The scheduler's own call sites, through the slot.
TEST_F(RunDiagnosticsTest, CycleProbeLinesComeFromTheScheduler) {
    g_cpu.R[15] = 0x08000124;
    g_cpu.cpsr = 0x3F;
    const std::uint64_t start = g_runtime_clock;
    RuntimeOptions o;
    // The window is placed relative to the current clock, since the fixture's start-up decides
    // where that stands.
    o.cycprobe_lo = static_cast<std::int64_t>(start);
    o.cycprobe_hi = static_cast<std::int64_t>(start + 4);
    use(o);
    g_runtime_cycprobe_label = "bridge";
    testing::internal::CaptureStderr();
    charge(8, 2);
    runtime_resync_now();
    const std::string err = testing::internal::GetCapturedStderr();
    // The label is global, and the exact text expected in the bounds test needs "gen", so it is
    // put back as soon as the capture ends.
    g_runtime_cycprobe_label = "gen";
    // Builds the expected line from the two clock values. The printed change is their difference,
    // so a charge from start to start+2 shows +2.
    const auto line = [&](const char* what, std::uint64_t at, std::uint64_t to) {
        char text[160];
        std::snprintf(text, sizeof text, "[cycprobe] %-12s [bridge] +%llu  clk=%llu->%llu  pc=08000124 cpsr=0000003f\n",
                      what, static_cast<unsigned long long>(to - at), static_cast<unsigned long long>(at),
                      static_cast<unsigned long long>(to));
        return std::string(text);
    };
    // Charges from start, start+2 and start+4 are inside; start+6 and the resync are not.
    EXPECT_EQ(err,
              line("tick", start, start + 2) + line("tick", start + 2, start + 4) + line("tick", start + 4, start + 6));
}

// Runs the check for a little more than `seconds`, `touch` applied once per
// 65,536 checks; answers the stderr text.
template <typename Touch>
std::string watch_for(double seconds, bool halted, Touch touch) {
    // Time is looked at only between batches, so the run ends slightly after `seconds`. `touch`
    // also runs between batches and gets the batch number, starting at 1; whatever it changes is
    // seen by the next batch of checks.
    testing::internal::CaptureStderr();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (std::uint64_t i = 1; std::chrono::steady_clock::now() < end; ++i) {
        for (int k = 0; k < 0x10000; ++k) runtime_hang_watchdog_check(halted);
        touch(i);
    }
    return testing::internal::GetCapturedStderr();
}

// A halt alone counts as progress. Without one, both the VBlank count and the elision count have
// to move; either of them alone still ends in a dump.
TEST_F(RunDiagnosticsTest, WatchdogSeesProgressInHaltsAndInVCountSpinsAcrossVBlanks) {
    struct Case {
        const char* what;
        bool halted;
        bool vblanks;
        bool elisions;
        bool dumped;
    };
    // The expected result is "not halted, and not both counters moving". The second row is a game
    // waiting on VCOUNT frame after frame, which is alive; the fourth spins inside a frame that
    // never ends.
    const Case cases[] = {
        {"halting each frame", true, false, false, false},
        {"spinning on VCOUNT across VBlanks", false, true, true, false},
        {"VBlanks without elided spins", false, true, false, true},
        {"elided spins inside one frame", false, false, true, true},
        {"no sign of life", false, false, false, true},
    };
    RuntimeOptions o;
    o.hang_watchdog = true;
    o.hang_seconds = 1;
    use(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A dump happens once per watchdog state, so a `dumped` flag left from an earlier row
        // would hide the next one. The old log is removed for the same reason: the file check must
        // speak for this row only.
        g_runtime_hang_watchdog = {};
        std::filesystem::remove(scratch / "hang_dump.log");
        // 1.4 seconds against a limit of 1 leaves 0.4 seconds for the watchdog to notice, while
        // staying short of a second period.
        const std::string err = watch_for(1.4, c.halted, [&](std::uint64_t) {
            if (c.vblanks) ++g_runtime_vblank_count;
            if (c.elisions) ++g_runtime_vcount_elisions;
        });
        EXPECT_EQ(g_runtime_hang_watchdog.dumped, c.dumped);
        EXPECT_EQ(exists("hang_dump.log"), c.dumped);
        EXPECT_EQ(err.find("[hang-watchdog] guest has not HALTed") != std::string::npos, c.dumped) << err;
    }
}

// Watching for 2.5 seconds with a limit of 1 leaves time for a second dump if the watchdog were to
// fire again.
TEST_F(RunDiagnosticsTest, WatchdogDumpsOnceAfterItsSecondsAndNeverAgain) {
    RuntimeOptions o;
    o.hang_watchdog = true;
    o.hang_seconds = 1;
    use(o);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration dumped_after{};
    const std::string err = watch_for(2.5, false, [&](std::uint64_t) {
        // A zero duration stands for "not seen yet", so only the first sighting is kept. It is
        // taken after the batch that dumped and measured from before the first check, so it can't
        // come out shorter than the real delay.
        if (g_runtime_hang_watchdog.dumped && dumped_after == std::chrono::steady_clock::duration{})
            dumped_after = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(g_runtime_hang_watchdog.dumped);
    EXPECT_GE(dumped_after, std::chrono::seconds(1));
    std::size_t dumps = 0;
    // Only the line giving the reason continues with "guest"; the lines about written files
    // continue with "wrote". Counting this text therefore counts dumps and not lines.
    for (std::size_t at = err.find("\n[hang-watchdog] guest"); at != std::string::npos;
         at = err.find("\n[hang-watchdog] guest", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 1u);
}

// The bus is attached again at the end because the fixture still holds it and its TearDown expects
// the usual state.
TEST_F(RunDiagnosticsTest, DumpWithoutABusWritesNothing) {
    runtime_attach_bus(nullptr);
    testing::internal::CaptureStderr();
    hang_watchdog_dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists("hang_dump.log"));
    EXPECT_FALSE(exists("hang_trace.csv"));
    runtime_attach_bus(bus);
}

// Registers, the object R0 points at, and the trace file with only its
// header while tracing is off.
TEST_F(RunDiagnosticsTest, DumpWritesTheLogAndAnEmptyTraceWhenTracingIsOff) {
    g_runtime_trace_enabled = 0;
    // Every register gets its own value, so a swapped or skipped one shows in the text: r5 prints
    // 0x00000500. R0 and R15 are then overwritten, R0 with the address of the object to dump.
    for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100u * static_cast<std::uint32_t>(i);
    g_cpu.R[0] = 0x03000100;
    g_cpu.R[15] = 0x08000ABC;
    g_cpu.cpsr = 0x6000001F;
    // The 24 words cover offsets 0x00 to 0x5C. The last, k = 23 or 0x17, lies at 0x5C and is the
    // 0xA0000017 expected in the separate *(r0+0x5c) field.
    for (std::uint32_t k = 0; k < 24; ++k) bus_write_u32(0x03000100 + 4 * k, 0xA0000000u + k);
    g_runtime_clock = 12345;
    g_runtime_vblank_count = 7;
    testing::internal::CaptureStderr();
    hang_watchdog_dump();
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string regs =
        "r0=0x03000100 r1=0x00000100 r2=0x00000200 r3=0x00000300 r4=0x00000400 r5=0x00000500 r6=0x00000600 "
        "r7=0x00000700 r8=0x00000800 r9=0x00000900 r10=0x00000A00 r11=0x00000B00 r12=0x00000C00 r13=0x00000D00 "
        "r14=0x00000E00 r15=0x08000ABC ";
    // 22 words: the text stops growing once it passes 251 characters.
    std::string obj = "obj@r0=0x03000100  *(r0+0x5c)=0xA0000017  obj[0x00..0x60]:";
    // The text before the words is 58 characters and each word adds 9. After 21 words it is 247,
    // still within 251, so one more is added and the text ends at 256.
    for (int k = 0; k < 22; ++k) {
        char word[16];
        std::snprintf(word, sizeof word, " %08X", 0xA0000000u + static_cast<unsigned>(k));
        obj += word;
    }
    // The three escaped bytes are a dash in UTF-8. The space after \x94 matters, because a hex
    // escape takes in every hex digit that follows it.
    const std::string reason = "guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze";
    std::string m4a;
    // Asked from the same bus after the dump. No cycles are charged in between, so both calls
    // describe the same state.
    bus->mp2k_state_json(m4a);
    // A missing file reads as an empty string and fails the comparison, with the whole expected
    // text in the message.
    EXPECT_EQ(quenlo_test::read_text(scratch / "hang_dump.log").value_or(""),
              "reason=" + reason + "\npc=0x08000ABC\ncpsr=0x6000001F\ncycles=12345\nvblank_starts=7\nregs=" + regs +
                  "\n" + obj + "\nm4a=" + m4a + "\n");
    EXPECT_THAT(err, HasSubstr("\n[hang-watchdog] " + reason +
                               "\n  pc=0x08000ABC cpsr=0x6000001F cycles=12345 vblank_starts=7\n  " + regs + "\n  " +
                               obj + "\n  m4a=" + m4a + "\n"));
    EXPECT_THAT(err,
                HasSubstr("[hang-watchdog] wrote hang_fp_tail.csv (0 records); arm CORVANTEL_INSN_TRACE=1 if 0.\n"));
    EXPECT_THAT(err,
                HasSubstr("[hang-watchdog] wrote hang_trace.csv (0 mem-write/branch records \xE2\x80\x94 frozen at "
                          "spin onset; find the corrupt-value writer here).\n"));
    EXPECT_EQ(quenlo_test::read_text(scratch / "hang_trace.csv").value_or(""),
              "seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n");
    EXPECT_FALSE(exists("hang_fp_tail.csv"));  // no ring, no rows
}

TEST_F(RunDiagnosticsTest, DumpWritesTheTraceAndTheInstructionTailWhenTheyRecord) {
    // The trace is initialised before it is enabled, and the registers are set before the event,
    // because its row also carries their values.
    runtime_trace_init();
    g_runtime_trace_enabled = 1;
    g_cpu.R[0] = 1;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.R[14] = 0x08000201;
    runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000200, 0x03000010, 0xDEADBEEF, 0x2A);
    g_runtime_insn_trace = 1;
    for (std::uint32_t i = 0; i < 3; ++i) {
        g_cpu.R[15] = 0x08000200 + 2 * i;
        runtime_insn_fp();
    }
    testing::internal::CaptureStderr();
    hang_watchdog_dump();
    const std::string err = testing::internal::GetCapturedStderr();
    // This class's TearDown clears the instruction trace flag but not this one, so it is switched
    // off here, ahead of the checks.
    g_runtime_trace_enabled = 0;
    EXPECT_THAT(err, HasSubstr("wrote hang_fp_tail.csv (3 records)"));
    EXPECT_THAT(err, HasSubstr("wrote hang_trace.csv (1 mem-write/branch records"));
    const auto trace = quenlo_test::read_text(scratch / "hang_trace.csv").value_or("");
    // The sequence number and cycles are left open. The group repeated six times matches r1 to r5
    // and r12; sp and lr follow with the values set above. Aux is printed without padding, as
    // 0x2A.
    const std::regex row(
        "seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n"
        "[0-9]+,[0-9]+,4,0x08000200,0x03000010,0xDEADBEEF,0x2A,0x00000001(,0x[0-9A-F]{8}){6},0x03007F00,0x08000201\n");
    EXPECT_TRUE(std::regex_match(trace, row)) << trace;
    const auto tail = quenlo_test::read_text(scratch / "hang_fp_tail.csv").value_or("");
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 4);  // header and three records
}

TEST_F(RunDiagnosticsTest, SamplerReportListsTheBusiestPcsFirst) {
    // A single name covers every address from its start on: 0x08000300 is reported as
    // main_loop+0x200, since no later name begins before it.
    static const GuestFunctionName names[] = {{0x08000100, "main_loop"}};
    runtime_set_guest_names(names, 1);
    g_runtime_sample_counts = {{0x08000104, 3}, {0x08000300, 1}};
    g_cpu.R[15] = 0x08000106;
    g_cpu.cpsr = 0x1F;
    g_runtime_clock = 99;
    testing::internal::CaptureStderr();
    runtime_sampler_report("live");
    const std::string err = testing::internal::GetCapturedStderr();
    // Other sampler tests expect bare addresses, so the names are removed before the checks.
    runtime_set_guest_names(nullptr, 0);
    char head[160];
    // The current pc comes from the CPU and not from the samples, so 0x08000106 need not appear in
    // the list. Frame and line are read from the PPU because start-up decides their values.
    std::snprintf(head, sizeof head,
                  "[sample] live samples=4 current_pc=0x08000106 cpsr=0x0000001F cycles=99 ppu_frame=%llu "
                  "vcount=%u\n",
                  static_cast<unsigned long long>(ppu->frame_count), ppu->line);
    EXPECT_EQ(err, std::string(head) + "  0x08000104 <main_loop+0x4>  75.00%  (3)\n" +
                       "  0x08000300 <main_loop+0x200>  25.00%  (1)\n");
}

TEST_F(RunDiagnosticsTest, SamplerReportShowsThirtyEntriesAndNothingWithoutSamples) {
    testing::internal::CaptureStderr();
    runtime_sampler_report("exit");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Counts run from 1 to 40 and add up to 820. The report is one heading and the 30 busiest
    // addresses, hence 31 lines. The top entry is i = 39 at 0x0200009C, with 40 / 820 = 4.88%.
    for (std::uint32_t i = 0; i < 40; ++i) g_runtime_sample_counts[0x02000000 + 4 * i] = 1 + i;
    // Without a PPU the heading has to leave out the frame and line fields.
    runtime_set_ppu(nullptr);
    testing::internal::CaptureStderr();
    runtime_sampler_report("exit");
    const std::string err = testing::internal::GetCapturedStderr();
    runtime_set_ppu(ppu);
    const auto lines = std::count(err.begin(), err.end(), '\n');
    EXPECT_EQ(lines, 31);
    EXPECT_THAT(err, Not(HasSubstr("ppu_frame")));
    EXPECT_THAT(err, HasSubstr("exit samples=820 "));
    EXPECT_THAT(err, HasSubstr("\n  0x0200009C   4.88%  (40)\n"));  // the busiest first
}

TEST_F(RunDiagnosticsTest, SamplerThreadCountsTheGuestPcUntilStopped) {
    // Set before the thread starts and unchanged while it runs, so all samples fall on one address
    // and the report gives 100%.
    g_cpu.R[15] = 0x08000450;
    // The total is compared with its value before the start, so samples counted earlier in the
    // process do not satisfy the wait.
    const std::uint64_t taken = g_runtime_samples_taken.load();
    runtime_sampler_start();
    // Until the thread has sampled (a loaded machine may start it late).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_runtime_samples_taken.load(std::memory_order_acquire) < taken + 3 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Capturing starts before the stop because stopping is what prints the exit report.
    testing::internal::CaptureStderr();
    runtime_sampler_stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_runtime_sampler_running.load(), 0);
    EXPECT_THAT(err, HasSubstr("[sample] exit samples="));
    EXPECT_THAT(err, HasSubstr("\n  0x08000450  100.00%  ("));
    runtime_sampler_stop();  // stopped already: nothing again
}

TEST_F(RunDiagnosticsTest, PhaseProfilerSumsEveryRenderedLine) {
    testing::internal::CaptureStderr();
    // With no calls yet the average must print as 0.0 and not come from a division by zero.
    runtime_phase_report();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[phase] render_scanline: 0 ns over 0 calls (avg 0.0 ns/call)\n");
    RuntimeOptions o;
    o.phase_prof = true;
    use(o);
    // One full frame passes each of the 160 visible lines once; the VBlank lines render nothing
    // and add no calls.
    charge(kRuntimeCyclesPerFrame, 64);
    EXPECT_EQ(g_runtime_phase_render_calls, 160u);
    EXPECT_GT(g_runtime_phase_render_ns, 0u);
    // Binding again with default options empties the profiler's slot.
    use(RuntimeOptions{});
}

}  // namespace
}  // namespace runtime_test
