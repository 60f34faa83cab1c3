// The session's core step on a whole machine, and the key-input trace reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "fixtures/fixture_files.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu.h"
#include "host/config/environment_options.h"
#include "host/session/frame_budget.h"
#include "host/session/session_automation.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"

namespace corvantel {
namespace {

// With every interrupt source off nothing can end the halt, so a halted step runs to its upper
// limit of one video frame. That is 228 scanlines of 1232 cycles, 280896 in all.
TEST(SessionFrameBudgetTest, HaltedCpuWithInterruptsOffAdvancesOneWholeFramePerStep) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture("test_bios.bin"),
                             quenlo::fixtures::read_fixture("session_picture_sram.gba"), &error))
        << error;
    machine.attach();
    FrameBudgetCounters counters;
    // This step ends early, as soon as the program requests the halt, so it counts as a core step
    // but not as a halt step.
    run_frame_budget(counters);  // boots through the BIOS into the Halt call
    ASSERT_TRUE(machine.bus().io.halt_requested);
    EXPECT_EQ(counters.halt_steps, 0u);
    // The boot step has already moved the clock and may have counted frames, so the loop is
    // measured against these two starting values instead of zero.
    const std::uint64_t clock = g_runtime_clock;
    const std::uint64_t frames = counters.sync_frames;
    for (int i = 1; i <= 3; ++i) {
        run_frame_budget(counters);
        EXPECT_EQ(counters.last_step_cycles, 280896u);
        EXPECT_EQ(counters.sync_frames, frames + static_cast<std::uint64_t>(i));
    }
    EXPECT_EQ(g_runtime_clock - clock, 3u * 280896u);
    // The counters were never reset, yet this total is exactly three frames: the boot step adds
    // nothing to cycles_elapsed, while core_steps below does count it and reaches 4.
    EXPECT_EQ(counters.cycles_elapsed, 3u * 280896u);
    EXPECT_EQ(counters.halt_steps, 3u);
    EXPECT_EQ(counters.core_steps, 4u);
    machine.detach();
}

// A halted CPU wakes when the serial transfer it waits for ends, not at the
// next video or timer event after it.
TEST(SessionFrameBudgetTest, HaltedCpuWakesAtTheEndOfASerialTransfer) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture("test_bios.bin"),
                             quenlo::fixtures::read_fixture("session_picture_sram.gba"), &error))
        << error;
    machine.attach();
    FrameBudgetCounters counters;
    run_frame_budget(counters);  // boots through the BIOS into the Halt call
    gba::IoBlock& io = machine.bus().io;
    ASSERT_TRUE(io.halt_requested);
    // Without the flush, cycles still pending from the boot step would be charged after the start
    // bit is written and would shorten the measured transfer.
    runtime_flush_pending_cycles();  // the transfer starts at the clock's present
    io.write16(0x134, 0x0000);       // RCNT: normal serial mode
    io.write16(0x200, 0x0080);       // IE: serial
    // The start bit goes in last, once the mode and the interrupt enable are in place. 0x4081 is
    // bit 14 for the interrupt, bit 7 for start and bit 0 for the internal clock.
    io.write16(0x128, 0x4081);       // SIOCNT: internal clock, IRQ, start
    // Read the distance before the next step runs, because that step consumes the event.
    const std::uint32_t transfer = io.cycles_to_serial_event();
    ASSERT_GT(transfer, 0u);
    // A transfer of a frame or longer could not be told apart from a step that simply ran to its
    // one-frame limit.
    ASSERT_LT(transfer, 280896u);
    run_frame_budget(counters);
    // The test sets IE but never IME. On this console HALT ends when IE and IF share a bit,
    // whether or not the interrupt is then taken.
    EXPECT_FALSE(io.halt_requested);
    EXPECT_EQ(counters.last_step_cycles, transfer);
    machine.detach();
}

// The arguments after the PPU are the starting frame and the number of frames to run; the run is
// over once frame_count minus the start reaches that number. From 10, a limit of 0 is met at once
// and a limit of 1 is not.
TEST(SessionFrameBudgetTest, BoundedPredicateComparesUnsignedAfterSignExtension) {
    gba::GbaPpu ppu;
    ppu.frame_count = 10;
    EXPECT_TRUE(bounded_run_predicate(ppu, 10, 0));
    EXPECT_FALSE(bounded_run_predicate(ppu, 10, 1));
    EXPECT_TRUE(bounded_run_predicate(ppu, 5, 5));
    // Sign extension turns -1 into the largest unsigned 64-bit value, so the 10 elapsed frames
    // stay below it. A signed comparison would give 10 >= -1 and stop at once.
    EXPECT_FALSE(bounded_run_predicate(ppu, 0, -1));  // -1 never stops
}

// One trace text with its expected outcome. The event count is compared only for accepted texts,
// and bad only for refused ones, where it holds the offending line without its line ending.
struct TraceCase {
    const char* text;
    bool ok;
    std::size_t events;
    const char* bad;
};

class InputTraceParseTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(InputTraceParseTest, AcceptsOrderedLinesOnly) {
    std::vector<InputScriptEntry> entries;
    std::string bad;
    EXPECT_EQ(parse_input_trace(GetParam().text, entries, bad), GetParam().ok);
    if (GetParam().ok) EXPECT_EQ(entries.size(), GetParam().events);
    else EXPECT_EQ(bad, GetParam().bad);
}

// Two entries for frame 5 are accepted, but a step back from 5 to 3 is not. A mask must carry the
// 0x prefix and fit in ten bits, so 0x400 is refused, as is text after the mask. A trace of
// comments and blank lines is valid and empty, and CRLF endings are accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, InputTraceParseTest,
    ::testing::Values(TraceCase{"5,0x3fe\n5,0x3ff\n7,0x3fe\n", true, 3, ""},
                      TraceCase{"5,0x3fe\n5,0x3ff\n3,0x3fe\n", false, 0, "3,0x3fe"},
                      TraceCase{"# corvantel-keyinput-v1\n# frame,keyinput_active_low\n\n", true, 0, ""},
                      TraceCase{"1,0x400\n", false, 0, "1,0x400"}, TraceCase{"1,3ff\n", false, 0, "1,3ff"},
                      TraceCase{"1,0x3ff junk\n", false, 0, "1,0x3ff junk"},
                      TraceCase{"2,0x3ff\r\n4,0x000\r\n", true, 2, ""}));

// The frames passed in skip ahead, so entries must be applied when their frame is at or before the
// current one. At frame 1 nothing is due and the keys stay released; at frame 3 both entries for
// frame 2 are due and the later one, 0x3FD, wins.
TEST(InputScriptTest, AppliesEveryEntryDueByTheFrame) {
    SessionAutomation a;
    a.input_script = {{2, 0x3FE}, {2, 0x3FD}, {5, 0x3F7}};
    gba::IoBlock io;
    apply_input_script(a, io, 1);
    EXPECT_EQ(io.keys, 0x3FF);
    apply_input_script(a, io, 3);
    EXPECT_EQ(io.keys, 0x3FD);
    apply_input_script(a, io, 9);
    EXPECT_EQ(io.keys, 0x3F7);
}

// The automation takes its switches from the session's options, not the
// process environment.
TEST(SessionAutomationOptionsTest, RecordAndReplayTogetherAreRefused) {
    HostOptions host;
    host.input_record = testing::TempDir() + "record_and_replay.txt";
    host.input_replay = host.input_record;
    SessionAutomation a;
    std::string error;
    EXPECT_FALSE(arm_input_trace(a, host, true, error));
    EXPECT_EQ(error, "CORVANTEL_INPUT_RECORD and CORVANTEL_INPUT_REPLAY are mutually exclusive");
}

TEST(SessionAutomationOptionsTest, RecordingOpensTheNamedFileWithItsHeader) {
    HostOptions host;
    host.input_record = testing::TempDir() + "recorded_keys.txt";
    {
        // The inner scope ends the automation before the file is read back, so that the header
        // does not depend on a trace that is still open.
        SessionAutomation a;
        std::string error;
        ASSERT_TRUE(arm_input_trace(a, host, true, error)) << error;
        EXPECT_NE(a.key_trace, nullptr);
        EXPECT_FALSE(a.input_script_active);
    }
    std::ifstream in(host.input_record);
    std::stringstream text;
    text << in.rdbuf();
    // With a start position of 0, rfind can match only at the beginning of the text, so this is a
    // prefix test and leaves the rest of the file unchecked.
    EXPECT_EQ(text.str().rfind("# corvantel-keyinput-v1\n# frame,keyinput_active_low\n", 0), 0u);
    std::remove(host.input_record.c_str());
}

TEST(SessionAutomationOptionsTest, NeitherTraceLeavesTheKeysLive) {
    SessionAutomation a;
    std::string error;
    EXPECT_TRUE(arm_input_trace(a, HostOptions{}, true, error));
    EXPECT_EQ(a.key_trace, nullptr);
    EXPECT_FALSE(a.input_script_active);
}

TEST(SessionAutomationOptionsTest, CheatListComesFromTheOptions) {
    auto bus = std::make_unique<gba::GbaBus>();
    SessionAutomation a;
    // Each entry is address, width in bits and value, all but the width in hexadecimal, separated
    // by semicolons. The malformed middle entry is dropped without losing the valid one after it.
    arm_environment_cheats(a, *bus, "2000010:16:beef;bad;3000004:8:7f");
    ASSERT_EQ(a.cheats.size(), 2u);
    apply_environment_cheats(a);
    // The 16-bit value 0xBEEF is stored low byte first, so 0xEF lands at offset 0x10 and 0xBE at
    // 0x11.
    EXPECT_EQ(bus->ewram[0x10], 0xEF);
    EXPECT_EQ(bus->ewram[0x11], 0xBE);
    EXPECT_EQ(bus->iwram[4], 0x7F);

    SessionAutomation none;
    arm_environment_cheats(none, *bus, "");
    EXPECT_TRUE(none.cheats.empty());
}

TEST(SessionAutomationOptionsTest, WramTraceUsesTheFileAndRangeOfTheOptions) {
    auto bus = std::make_unique<gba::GbaBus>();
    HostOptions host;
    {
        // With no trace file named in the options, arming opens nothing and registers no regions.
        SessionAutomation off;
        arm_wram_trace(off, *bus, host);
        EXPECT_EQ(off.wram_trace, nullptr);
        EXPECT_TRUE(off.wram_regions.empty());
    }
    host.wram_trace = testing::TempDir() + "wram_trace.jsonl";
    host.wram_trace_low = 0x02000010u;
    host.wram_trace_high = 0x0200001Fu;
    SessionAutomation a;
    arm_wram_trace(a, *bus, host);
    ASSERT_NE(a.wram_trace, nullptr);
    EXPECT_EQ(a.wram_low, 0x02000010u);
    EXPECT_EQ(a.wram_high, 0x0200001Fu);
    EXPECT_EQ(a.wram_regions.size(), 6u);

    host.wram_trace_high.reset();  // unset: the whole range
    SessionAutomation wide;
    arm_wram_trace(wide, *bus, host);
    EXPECT_EQ(wide.wram_high, 0xFFFFFFFFu);
    std::remove(host.wram_trace->c_str());
}

}  // namespace
}  // namespace corvantel
