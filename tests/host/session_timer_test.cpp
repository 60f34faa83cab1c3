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
    // The first increment at F/1 comes 2 cycles after the enabling write.
    EXPECT_EQ(w[0], 2u);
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

}  // namespace
}  // namespace session_test
