// Timer start-up seen by a whole program, interpreted from the cartridge on
// our test BIOS; the probe leaves its results in IWRAM from 0x03000100,
// read back through the IWRAM dump.
#include <gmock/gmock.h>

#include <cstdint>
#include <set>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

constexpr std::size_t kRuns = 16;

TEST(SessionTimerTest, StartLatencyAndFreeRunningPrescalers) {
    const std::vector<std::uint32_t> w = probe_words("session_timer_start.gba", 1 + 3 * kRuns);
    ASSERT_EQ(w.size(), 1 + 3 * kRuns);
    // The enabling write acts one cycle after its data cycle and the first
    // increment at F/1 falls in the cycle after that: 3 cycles from the
    // write to the end of the first increment.
    EXPECT_EQ(w[0], 3u);
    // Each run waits less than one prescaler period after the start: 0 or 1
    // tick, depending on where the start fell in the system clock's period.
    const char* names[] = {"F/64", "F/256", "F/1024"};
    for (std::size_t s = 0; s < 3; ++s) {
        std::set<std::uint32_t> seen(w.begin() + 1 + s * kRuns, w.begin() + 1 + (s + 1) * kRuns);
        EXPECT_EQ(seen, (std::set<std::uint32_t>{0, 1})) << names[s];
    }
}

// The default mode as a user runs it (healing on, cold and warm) reads the
// timers at the cycles interpretation does.
TEST(SessionTimerTest, TheDefaultModeReadsTheTimersAsInterpretationDoes) {
    const std::vector<std::uint32_t> forced = probe_words("session_timer_start.gba", 1 + 3 * kRuns);
    ASSERT_EQ(forced.size(), 1 + 3 * kRuns);
    EXPECT_EQ(probe_words("session_timer_start.gba", 1 + 3 * kRuns, "healing"), forced);
}

// A timer write takes effect one cycle after its data cycle: a write in
// cycle w acts at w+1, a start's increments at prescaler 1 fall in w+2,
// w+3, ..., and a read in cycle c sees the increments before c. The probe
// runs ARM code from IWRAM, where every instruction's first cycle is its
// opcode fetch and a load's or store's data cycle its second. Forced, and
// as a default run.
class SessionTimerWriteTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionTimerWriteTest, WritesActOneCycleAfterTheirDataCycle) {
    WorkDir dir;
    const std::string iwram = probe_iwram(dir, "session_timer_writes.gba", GetParam());
    ASSERT_EQ(iwram.size(), 32768u) << iwram.substr(0, 400);
    const struct {
        std::uint32_t value;
        const char* what;
    } expected[] = {
        // Start (data cycle w), n NOPs in w+1 .. w+n, LDRH reading in
        // w+n+2: the increments of w+2 .. w+n+1, n of them.
        {0x100, "start, LDRH"},
        {0x101, "start, 1 NOP, LDRH"},
        {0x102, "start, 2 NOPs, LDRH"},
        {0x105, "start, 5 NOPs, LDRH"},
        // LDRH reading in t+1, its internal cycle t+2, n NOPs, STRH stopping
        // in t+4+n: the increments of t+1 .. t+4+n, the stop's own cycle
        // included.
        {4, "LDRH, STRH stop"},
        {6, "LDRH, 2 NOPs, STRH stop"},
        // Start in cycle 0, 6 NOPs, the new reload 0x1000 stored in cycle 8,
        // 4 NOPs, LDRH reading in 14. From R0 the K-th increment (cycle K+1)
        // overflows.
        {0xFFFE, "overflow in the new reload's cycle (8): R0 0xFFF9 again, then 9..13"},
        {0x1004, "overflow one cycle later (9): the new reload, then 10..13"},
        {0x1003, "overflow two cycles later (10): the new reload, then 11..13"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(dump_word(iwram, 0x100 + 4 * i), expected[i].value) << expected[i].what;
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionTimerWriteTest, ::testing::Values("1", "0"));

}  // namespace
}  // namespace session_test
