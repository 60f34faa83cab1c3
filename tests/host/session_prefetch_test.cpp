// Block transfers and multiplies against the GamePak prefetch buffer, seen by
// a whole program: the probe times each instruction with timer 0 between two
// reads and leaves the ticks in IWRAM from 0x03000100 (its comments derive
// every figure from the console's timing).
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

// The LDRH that opens every case costs 3 in both halves.
const std::vector<std::uint32_t> kTicks = {
    // Thumb from the cartridge, prefetch on (wait state 0 at 3/1): internal
    // cycles and an LDM's data time are never hidden by the buffer.
    3 + (1 + 1 + 1),          // MUL, 1 internal cycle
    3 + (1 + 2 + 1),          // MUL, 2
    3 + (1 + 3 + 1),          // MUL, 3: the 4-cycle multiply takes 5
    3 + (1 + 4 + 1),          // MUL, 4
    3 + (1 + 2 * 6 + 1 + 1),  // LDMIA of 2 EWRAM words
    3 + 3,                    // LDR of an IWRAM word: its internal cycle stays
    // ARM from IWRAM, WAITCNT 0: the first cartridge word after OAM is N.
    3 + (1 + (1 + 1 + 8 + 6) + 1),  // LDMIA 0x07FFFFF8, 4 words
    3 + (1 + (1 + 1 + 8 + 6)),      // STMIA, the same words
    3 + (1 + (1 + 1) + 1),          // LDMIA inside OAM
};

class SessionPrefetchTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionPrefetchTest, BlockTransfersAndMultipliesTakeTheConsolesCycles) {
    EXPECT_EQ(probe_words("session_prefetch_block.gba", kTicks.size(), GetParam()), kTicks);
}

// Forced interpretation, the default mode with healing off, and the default
// mode a user runs (healing on, cold and then warm from the cache).
INSTANTIATE_TEST_SUITE_P(Modes, SessionPrefetchTest, ::testing::Values("1", "0", "healing"));

}  // namespace
}  // namespace session_test
