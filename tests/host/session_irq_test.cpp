// Interrupt timing seen by a whole program, interpreted from the cartridge on
// our test BIOS: cycles from the rise of IF to the handler's first read, left
// by the probe in IWRAM from 0x03000100 and read back through the IWRAM dump.
#include <gmock/gmock.h>

#include <cstdint>
#include <set>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

// The interrupt is taken at the first instruction boundary at least 4
// cycles after IE AND IF AND IME became true (a timer's flag one cycle after
// its overflowing increment, where the timer counts from its reload again).
constexpr std::uint32_t kSync = 4;
// The handler's first instruction, an LDR in IWRAM, reads at its data
// cycle: after its 1-cycle opcode fetch.
constexpr std::uint32_t kHandlerRead = 1;
// Exception entry, 2S + 1N: the fetch at the interrupted code (its
// sequential wait states on top) and the refill at the BIOS vector.
constexpr std::uint32_t kEntry = 3;
// The test BIOS's way from the vector to the handler, zero wait states
// throughout (BIOS, IWRAM stack, IWRAM handler): B at the vector
// (2S + 1N), STMFD of six registers (5S + 2N), MOV and ADD (1S each),
// LDR PC (2S + 2N + 1I).
constexpr std::uint32_t kBiosPath = 3 + 7 + 1 + 1 + 5;
// Leaving HALT, from the rise of IE AND IF: no documented figure, 7 cycles
// is a measured one.
constexpr std::uint32_t kHaltWake = 7;
// ARM code in the cartridge with WAITCNT 0 and no prefetch: a
// non-sequential word fetch is a 4-wait first halfword and a 2-wait second
// one, (1 + 4) + (1 + 2) cycles, 1 + 7 wait states.
constexpr std::uint32_t kRomWaits = 7;
// The same for Thumb code: a non-sequential halfword fetch is 1 + 4 wait states.
constexpr std::uint32_t kRomHalfwordWaits = 4;

std::set<std::uint32_t> range_set(std::uint32_t first, std::uint32_t n) {
    std::set<std::uint32_t> s;
    for (std::uint32_t i = 0; i < n; ++i) s.insert(first + i);
    return s;
}

class SessionIrqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { words_ = probe_words("session_irq_timing.gba", 15); }
    static std::vector<std::uint32_t> words_;
};
std::vector<std::uint32_t> SessionIrqTest::words_;

// The default mode as a user runs it (healing on, cold and warm) takes
// every interrupt at the cycle interpretation does.
TEST_F(SessionIrqTest, TheDefaultModeTakesEachInterruptWhereInterpretationDoes) {
    ASSERT_EQ(words_.size(), 15u);
    EXPECT_EQ(probe_words("session_irq_timing.gba", 15, "healing"), words_);
}

TEST_F(SessionIrqTest, OneCycleInstructionsTakeTheInterruptAfterTheSynchroniser) {
    ASSERT_EQ(words_.size(), 15u);
    EXPECT_EQ(words_[0], kSync + kEntry + kBiosPath + kHandlerRead);
}

TEST_F(SessionIrqTest, LongerInstructionsTakeItAtTheNextBoundaryAfterTheSynchroniser) {
    ASSERT_EQ(words_.size(), 15u);
    // 3-cycle instructions: IF rising on each phase of one gives a wait of
    // 4, 5 or 6 cycles to a boundary at least kSync later.
    const std::set<std::uint32_t> iwram(words_.begin() + 1, words_.begin() + 4);
    EXPECT_EQ(iwram, range_set(kSync + kEntry + kBiosPath + kHandlerRead, 3));
    // 6-cycle cartridge instructions: waits of 4 to 9 cycles, and the entry
    // pays the cartridge's non-sequential wait states for its first fetch.
    const std::set<std::uint32_t> rom(words_.begin() + 4, words_.begin() + 10);
    EXPECT_EQ(rom, range_set(kSync + kEntry + kRomWaits + kBiosPath + kHandlerRead, 6));
    // 3-cycle Thumb cartridge instructions: the entry's first fetch pays
    // the halfword non-sequential wait states.
    const std::set<std::uint32_t> thumb(words_.begin() + 12, words_.begin() + 15);
    EXPECT_EQ(thumb, range_set(kSync + kEntry + kRomHalfwordWaits + kBiosPath + kHandlerRead, 3));
}

TEST_F(SessionIrqTest, HaltEndsTheWakeUpTimeAfterTheFlagRose) {
    ASSERT_EQ(words_.size(), 15u);
    EXPECT_EQ(words_[10], kHaltWake + kEntry + kBiosPath + kHandlerRead);
}

TEST_F(SessionIrqTest, DmaInterruptRisesAtTheEndOfTheTransfer) {
    ASSERT_EQ(words_.size(), 15u);
    // From the data cycle of the timer read before the enabling write to the
    // write's data cycle, the read's 1S + 1N + 1I; the DMA holds the bus 3
    // cycles after the write (the CPU runs on in the 2 before), 8 words IWRAM
    // to IWRAM (2N + 14S + 2I), then the synchroniser from the transfer's end.
    constexpr std::uint32_t kReadInstruction = 3;
    constexpr std::uint32_t kDmaStart = 3;
    constexpr std::uint32_t kTransfer = 2 + 2 + 7 * 2;
    EXPECT_EQ(words_[11], kReadInstruction + kDmaStart + kTransfer + kSync + kEntry + kBiosPath + kHandlerRead);
}

// Instructions a sled ran before the interrupt replaced one, by case of
// session_irq_latency.s (its comments derive each figure): a timer's
// overflow after 8, 9 and 10 counts, an IE and an IME write in IWRAM, an IE
// write in EWRAM.
TEST(SessionIrqLatencyTest, TheInterruptReplacesTheFirstInstructionFourCyclesAfterTheLineRose) {
    const std::vector<std::uint32_t> expected = {13, 14, 15, 3, 3, 1};
    EXPECT_EQ(probe_words("session_irq_latency.gba", expected.size()), expected);
    EXPECT_EQ(probe_words("session_irq_latency.gba", expected.size(), "healing"), expected);
}

}  // namespace
}  // namespace session_test
