// Behaviour chosen by console options that are taken once per process: the
// unhandled-I/O warnings, the MMIO capture ring and the DMA watch. Each case
// runs in a fresh child process so that it decides them itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/io/guest_clock.h"
#include "gba/io/io_block.h"
#include "gba/io/unhandled_warnings.h"
#include "gba/options/console_options.h"
#include "io_test_support.h"

namespace {

// Checks what the I/O block prints and records under different options, mostly inside death-test
// children. Each child function sets its options before it builds an IoBlock, because the first
// use fixes them for the process, then gathers failed conditions in a local list and hands it to
// finish. The exit code carries the verdict back to EXPECT_EXIT in the parent. The warning limiter
// is also tested directly, since it keeps its state in an object of its own.
class IoEnvTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary anew for the child instead of continuing from a
    // bare fork, so options already fixed in the parent are not inherited.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A constant clock and program counter let the children compare whole warning lines and capture
// records exactly.
void use_fixed_clock() {
    gba::GuestClockSource s;
    s.clock = [] { return std::uint64_t{123456}; };
    s.pc = [] { return std::uint32_t{0x08000ABC}; };
    gba::register_guest_clock(s);
}

// Ends the child: 0 when every check held, else 1 after printing why.
[[noreturn]] void finish(const std::vector<std::string>& failures) {
    for (const auto& f : failures) std::fprintf(stderr, "check failed: %s\n", f.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, so stderr is flushed
    // by hand just before.
    std::_Exit(failures.empty() ? 0 : 1);
}

// Stores the condition's text and carries on, so one child run reports all its failed checks. It
// needs a local vector named failures; the do/while makes it a single statement that is safe after
// a for or an if.
#define CHILD_CHECK(cond)                       \
    do {                                        \
        if (!(cond)) failures.push_back(#cond); \
    } while (0)

int count_lines_starting(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    // rfind with position 0 tries a match only at the start of the line, and the true or false
    // result adds 1 or 0.
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

void warnings_child() {
    std::vector<std::string> failures;
    gba::ProcessOptions options;
    options.verbose_io_warnings = true;
    gba::set_process_options(options);
    use_fixed_clock();
    gba::IoBlock io;
    testing::internal::CaptureStderr();
    io.read16(0x3FF);
    io.read16(0x3FF);  // same key: no second line
    const std::string first = testing::internal::GetCapturedStderr();
    CHILD_CHECK(first == "[gba:io] unhandled R2 @ 0x040003ff = 0x0 pc=0x08000abc cycles=123456\n");
    gba::set_process_options({});  // decided at the first use: later changes do not count

    testing::internal::CaptureStderr();
    io.write8(0x400, 0x5A);
    for (std::uint32_t i = 0; i < 63; ++i) io.read8(0x401 + i);  // 65 distinct keys so far
    io.read8(0x400);                                             // again: silent
    io.read8(0x800);                                             // a 66th key: silent, the notice was given
    const std::string rest = testing::internal::GetCapturedStderr();
    // One of the 64 printed keys was used up by the read at 0x3FF. The write and the first 62
    // reads take the other 63, and the last read of the loop brings the notice instead.
    CHILD_CHECK(count_lines_starting(rest, "[gba:io] unhandled ") == 63);
    CHILD_CHECK(rest.rfind("[gba:io] unhandled W1 @ 0x04000400 = 0x5a pc=0x08000abc cycles=123456\n", 0) == 0);
    CHILD_CHECK(count_lines_starting(rest,
                                     "[gba:io] further unhandled-I/O warnings suppressed; the aggregate "
                                     "io_unhandled counter remains available") == 1);
    // The counter includes silent accesses: 2 at 0x3FF, 1 write, 63 reads in the loop and 2 more
    // make 68.
    CHILD_CHECK(io.io_unhandled == 68);
    finish(failures);
}

TEST_F(IoEnvTest, VerboseWarningsPrintAtMostSixtyFourKeys) {
    // The empty pattern accepts whatever the child prints, so the exit code alone decides.
    EXPECT_EXIT(warnings_child(), ::testing::ExitedWithCode(0), "");
}

void quiet_child() {
    std::vector<std::string> failures;
    gba::set_process_options({});
    gba::IoBlock io;
    testing::internal::CaptureStderr();
    io.read16(0x3FF);
    CHILD_CHECK(testing::internal::GetCapturedStderr().empty());
    // Turning the warnings off silences the text only; the access is still counted.
    CHILD_CHECK(io.io_unhandled == 1);
    finish(failures);
}

TEST_F(IoEnvTest, WarningsStayQuietWhenOff) { EXPECT_EXIT(quiet_child(), ::testing::ExitedWithCode(0), ""); }

TEST(UnhandledWarningLimiterTest, SixtyFourKeysThenOneNotice) {
    gba::UnhandledWarningLimiter limiter;
    using V = gba::UnhandledWarningLimiter::Verdict;
    EXPECT_EQ(limiter.note(gba::UnhandledWarningLimiter::key(0x400, 1, false)), V::print);
    EXPECT_EQ(limiter.note(gba::UnhandledWarningLimiter::key(0x400, 1, false)), V::silent);
    // Direction and width are part of the key, so the same address can print once for each
    // combination.
    EXPECT_EQ(limiter.note(gba::UnhandledWarningLimiter::key(0x400, 1, true)), V::print);
    EXPECT_EQ(limiter.note(gba::UnhandledWarningLimiter::key(0x400, 2, false)), V::print);
    // Three keys have been printed above, so 61 more reach the limit of 64.
    for (std::uint32_t i = 0; i < 61; ++i) EXPECT_EQ(limiter.note(i), V::print);
    EXPECT_EQ(limiter.note(1000), V::print_suppression_notice);
    // The notice is given once. After it new keys are silent, and so are known ones such as 0.
    EXPECT_EQ(limiter.note(1001), V::silent);
    EXPECT_EQ(limiter.note(0), V::silent);
}

void capture_child() {
    std::vector<std::string> failures;
    gba::ProcessOptions options;
    options.mmio_capture = true;
    gba::set_process_options(options);
    use_fixed_clock();
    gba::IoBlock io;
    CHILD_CHECK(gba::mmio_capture_enabled());
    io.write32(0x0B0, 0x02001234);
    io.write16(0x0B8, 0x0010);
    io.write8(0x301, 0);
    io.write8(0x410, 0xFF);
    io.write8(0x411, 0xFF);  // out of range: not captured
    io.write16(0x3FF, 1);    // out of range
    io.write32(0x3FE, 1);    // out of range
    CHILD_CHECK(gba::mmio_capture_count() == 4);
    gba::MmioCaptureRecord out[8];
    // Starting at 99 shows that the call really stores the index 0.
    std::uint64_t first = 99;
    CHILD_CHECK(gba::mmio_capture_copy(0, 8, out, &first) == 4);
    CHILD_CHECK(first == 0);
    CHILD_CHECK(out[0].address == 0x040000B0 && out[0].value == 0x02001234 && out[0].size == 4);
    CHILD_CHECK(out[0].cycle == 123456 && out[0].pc == 0x08000ABC);
    CHILD_CHECK(out[1].address == 0x040000B8 && out[1].value == 0x10 && out[1].size == 2);
    CHILD_CHECK(out[2].address == 0x04000301 && out[2].size == 1);
    CHILD_CHECK(out[3].address == 0x04000410 && out[3].value == 0xFF && out[3].size == 1);
    // The first argument is a running record number: from 2 there are two of the four left. A
    // start past the end copies nothing and is handed back unchanged, as 9 is below.
    CHILD_CHECK(gba::mmio_capture_copy(2, 8, out, &first) == 2 && first == 2);
    CHILD_CHECK(gba::mmio_capture_copy(9, 8, out, &first) == 0 && first == 9);
    CHILD_CHECK(gba::mmio_capture_copy(0, 0, out, &first) == 0 && first == 0);
    CHILD_CHECK(gba::mmio_capture_copy(0, 8, nullptr, &first) == 0);

    // The bus's WAITCNT clean-up is a second 16-bit write of its own.
    gba::GbaBus bus;
    bus.write16(0x04000204, 0xFFFF);
    // The log belongs to the process and not to one block, so this second bus appends after the
    // four records above, at number 4.
    CHILD_CHECK(gba::mmio_capture_copy(4, 8, out, &first) == 2);
    CHILD_CHECK(out[0].address == 0x04000204 && out[0].value == 0xFFFF && out[0].size == 2);
    // The second write has bits 15 and 13 cleared, which turns 0xFFFF into 0x5FFF.
    CHILD_CHECK(out[1].address == 0x04000204 && out[1].value == 0x5FFF && out[1].size == 2);
    finish(failures);
}

TEST_F(IoEnvTest, CaptureRecordsEachWriteOnceAtItsWidth) {
    EXPECT_EXIT(capture_child(), ::testing::ExitedWithCode(0), "");
}

void ring_child() {
    std::vector<std::string> failures;
    gba::ProcessOptions options;
    options.mmio_capture = true;
    gba::set_process_options(options);
    gba::IoBlock io;
    for (std::uint32_t i = 0; i < 0x40001; ++i) io.write32(0x010, i);
    CHILD_CHECK(gba::mmio_capture_count() == 0x40001);
    // One write more than the ring's 0x40000 places pushes out record 0, yet the total count keeps
    // growing.
    CHILD_CHECK(gba::mmio_capture_first_index() == 1);
    gba::MmioCaptureRecord out[10];
    std::uint64_t first = 0;
    CHILD_CHECK(gba::mmio_capture_copy(0, 10, out, &first) == 10);
    // A start that has already been overwritten moves up to the oldest record kept. The value
    // written equals the record number, so entry k holds k + 1.
    CHILD_CHECK(first == 1);
    for (std::uint32_t k = 0; k < 10; ++k) CHILD_CHECK(out[k].value == k + 1);
    // Number 0x40000 is the newest record, so only one of the ten asked for exists.
    CHILD_CHECK(gba::mmio_capture_copy(0x40000, 10, out, &first) == 1 && out[0].value == 0x40000);
    finish(failures);
}

TEST_F(IoEnvTest, CaptureRingKeepsTheNewestRecords) { EXPECT_EXIT(ring_child(), ::testing::ExitedWithCode(0), ""); }

void off_child() {
    std::vector<std::string> failures;
    gba::set_process_options({});
    gba::IoBlock io;
    io.write16(0x200, 1);
    CHILD_CHECK(!gba::mmio_capture_enabled());
    CHILD_CHECK(gba::mmio_capture_count() == 0);
    CHILD_CHECK(gba::mmio_capture_first_index() == 0);
    gba::MmioCaptureRecord out[1];
    std::uint64_t first = 0;
    // With capture off the copy is empty, but the requested start still comes back in first.
    CHILD_CHECK(gba::mmio_capture_copy(5, 1, out, &first) == 0 && first == 5);
    finish(failures);
}

TEST_F(IoEnvTest, CaptureOffRecordsNothing) { EXPECT_EXIT(off_child(), ::testing::ExitedWithCode(0), ""); }

void dma_watch_child() {
    std::vector<std::string> failures;
    gba::ConsoleOptions options;
    // This address is the second word of both transfers, so just one unit of each may print. Its
    // index is 1, counted from 0.
    options.dma_watch_address = 0x03000004;
    gba::IoBlock io(options);
    iotest::ArrayBus bus;
    io.dma_bus = &bus;
    // A distinct value in the second source word shows that the printed value belongs to the unit
    // that hit.
    bus.put32(0x02000004, 0xCAFEBABE);
    io.write32(0xD4, 0x02000000);
    io.write32(0xD8, 0x03000000);
    io.write16(0xDC, 2);
    testing::internal::CaptureStderr();
    io.write16(0xDE, 0x8400);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);
    std::string err = testing::internal::GetCapturedStderr();
    // The immediate line gives the transfer's starting destination as dad and the unit's own
    // address as the hit. The timed line below gives the unit's address as dad.
    CHILD_CHECK(err ==
                "[dma-watch] ch=3 dad=0x03000000 (hit 0x03000004) src=0x02000004 val=0xCAFEBABE size=4 "
                "word=1/2 cnt_h=0x8400\n");
    io.write32(0xB0, 0x02000000);
    io.write32(0xB4, 0x03000000);
    io.write16(0xB8, 2);
    // 0xA400 is enable, HBlank timing and word size, so the transfer waits for the mode 2 call.
    io.write16(0xBA, 0xA400);
    testing::internal::CaptureStderr();
    io.run_timed_dma(2);
    err = testing::internal::GetCapturedStderr();
    CHILD_CHECK(err ==
                "[dma-watch:timed] mode=2 ch=0 dad=0x03000004 src=0x02000004 val=0xCAFEBABE size=4 "
                "word=1/2 cnt_h=0xA400\n");
    finish(failures);
}

TEST_F(IoEnvTest, DmaWatchPrintsEachUnitThatHitsTheAddress) {
    EXPECT_EXIT(dma_watch_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
