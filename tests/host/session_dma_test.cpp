// DMA behaviour seen by whole programs: each probe cartridge runs headless on
// our test BIOS and leaves its results in IWRAM from 0x03000100, read back
// through the IWRAM dump. Expected values follow the console's documented
// DMA rules.
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

struct Probe {
    const char* cart;
    std::vector<std::uint32_t> words;  // from 0x03000100
};

// One table row per behaviour.
const Probe kProbes[] = {
    // Latch: BIOS and unmapped DMA reads give the last value (halfword in both
    // halves); the CPU's open-bus read right after a DMA gets its last word.
    {"session_dma_latch.gba", {0x11223344, 0x11223344, 0x0000BEEF, 0xBEEFBEEF, 0xCAFEF00D}},
    // DMA0 cannot reach the cartridge (latch), DMA1 can; DMA0/DMA2 writes to
    // 0x0E0000xx land in VRAM.
    {"session_dma_widths.gba", {0x77665544, 0x77665544, 0x5EED1234, 0x0BADC0DE, 0x600DF00D}},
    // Decrement and fixed cartridge sources count up.
    {"session_dma_cart_source.gba", {1, 2, 3, 4, 1, 2, 3, 4}},
    // Cartridge to cartridge costs what cartridge to EWRAM does: the set-up
    // is 2I for both, and the first write is sequential (3 cycles, as the
    // EWRAM write; non-sequential would add 2 more).
    {"session_dma_rom_to_rom.gba", {0}},
    // Internal time 2I for every pair of regions: 2I + N + (2n - 1)S cartridge
    // to cartridge (WAITCNT 0: halfword 5 / 3, word 8 / 6; 4/1: 5 / 2).
    {"session_dma_setup_time.gba",
     {2 + 5 + 31 * 3, 2 + 5 + 3, 2 + 8 + 3 * 6, 2 + 5 + 7 * 2, 2 + (5 + 3) + 3 * (3 + 3), 2 + 3 + 5}},
    // The cartridge's own address counter: after the first cartridge access
    // of a transfer every one is S and lands at the counter; another block is
    // N (OAM 1 cycle; wait state 2 halfword 5 N). Then the words left in OAM:
    // ROM+2 (the upper half of the entry branch, B 0x080000C0 = 0xEA00002E)
    // over ROM+4 (the logo area, zero); the table's halfwords 3 and 4; its
    // words 2 and 3.
    {"session_dma_cart_counter.gba",
     {2 + (1 + 5) + 2 * (3 + 1), 2 + (1 + 8) + 2 * (6 + 1), 2 + 4 * 5, 2 + (5 + 3) + 2 * (3 + 1), 0xEA000000,
      0x33334444, 0xA2A2A2A2, 0xA3A3A3A3}},
    // A halfword from an unreadable source is the latch half that bit 1 of
    // the destination selects: each word gets both halves of 0x11223344.
    {"session_dma_latch_half.gba", {0x11223344, 0x11223344, 0x11223344, 0x11223344}},
    // The DMA's word is on the bus for the instruction right after the
    // enabling store only; after another one the prefetched opcode
    // (mov r0, r0) is.
    {"session_dma_bus_word.gba", {0xCAFEF00D, 0xE1A00000, 0xE1A00000}},
    // A 4-cycle DMA costs code in the cartridge N - S more for its next
    // opcode fetch: WAITCNT 0 (4/2), 0x0010 (4/1), 0x0018 (2/1), 0x0004
    // (3/2); from IWRAM nothing.
    {"session_dma_cart_fetch.gba", {4 + 2, 4 + 3, 4 + 1, 4 + 1, 4}},
    // From the cartridge (ARM, WAITCNT 0): after the enabling write at w the
    // next opcode fetch is non-sequential, 8 cycles (w+1..w+8), and finishes
    // before the DMA takes the bus at w+9; 1 internal cycle, then it reads
    // the timer at w+10.
    {"session_dma_start_delay.gba", {10}},
    // From IWRAM: the CPU runs on for 2 cycles after the enabling write, the
    // DMA holds the bus from the third (1 internal cycle) and reads at the
    // fourth; a load whose data cycle comes at or after the takeover sees
    // the transfer's word; the DMA waits for a data access in flight, not
    // for internal cycles (the probe's comments derive each figure).
    {"session_dma_takeover.gba", {4, 11, 0x11111111, 0x22222222, 0x22222222, 0x600DF00D, 9, 6, 4}},
    // The DMA takes the bus between two accesses of one LDM, STM or SWP,
    // each access after the one before: an LDM's second word and an STM's
    // second store come after the transfer, as does a swap's write; the
    // enabling store of an STM to DMA3's registers is its third access.
    {"session_dma_block_access.gba", {0x11111111, 0x33333333, 0x44444444, 0x11111111, 0x11111111, 4, 6, 0x600DF00D}},
    // Transfer time, 2N + 2(n-1)S + 2I with each region's wait states (WAITCNT
    // 0: cartridge 5/3 cycles per halfword, a word 8/6; EWRAM 3 per halfword,
    // 6 per word; IWRAM 1; VRAM 1 per halfword, 2 per word); a unit that
    // starts a 128 KiB block of the cartridge is non-sequential.
    {"session_dma_timing.gba",
     {2 + (6 + 1) + 3 * (6 + 1),                  // EWRAM to IWRAM, 4 words
      2 + (1 + 3) + 3 * (1 + 3),                  // IWRAM to EWRAM, 4 halfwords
      2 + (5 + 1) + 3 * (3 + 1),                  // cartridge to IWRAM, 4 halfwords
      2 + (8 + 1) + 3 * (6 + 1),                  // cartridge to IWRAM, 4 words
      2 + (1 + 2) + 3 * (1 + 2),                  // IWRAM to VRAM, 4 words
      2 + (5 + 1) + (3 + 1) + (5 + 1) + (3 + 1),  // 4 halfwords from 0x0801FFFC
      2 + (8 + 1) + (8 + 1),                      // 2 words from 0x0801FFFC
      2 + (4 + 1) + 3 * (2 + 1),                  // cartridge with WAITCNT 0x0014 (3 and 1 wait states)
      // With the prefetch buffer on, the cartridge code around the transfer
      // gains nothing from it: the buffer does not fill while DMA owns the bus.
      2 + (1 + 1) + 31 * (1 + 1),  // IWRAM to IWRAM, 32 halfwords
      2 + (5 + 1) + 31 * (3 + 1),  // cartridge to IWRAM, 32 halfwords
      // Both ends in the cartridge: 2I, the first write sequential in one
      // block; alternating blocks make every access N.
      2 + (5 + 2) + 3 * (2 + 2),  // 4 halfwords, WAITCNT 0x0010 (wait state 0 sequential 1)
      2 + (8 + 14) + (8 + 14),    // 2 words into wait state 2 (word 14 N / 18 S)
      // Across a region boundary each unit costs what its own region charges.
      2 + 2 * (6 + 1) + 2 * (1 + 1),  // 4 words from EWRAM's end into IWRAM
      2 + (1 + 6) + (1 + 1),          // 2 words written from EWRAM's end into IWRAM
      // 4 halfwords from 0x09FFFFFC, WAITCNT 0x0014: wait state 0 (3, 1) then
      // wait state 1 (4, 4), whose first unit starts a block.
      2 + (4 + 1) + (2 + 1) + (5 + 1) + (5 + 1)}},
};

class SessionDmaTest : public ::testing::TestWithParam<Probe> {
protected:
    std::vector<std::string> args(const char* cart) {
        return {"--no-launcher",
                "--bios",
                fixture("test_bios.bin"),
                "--bios-sha1",
                sha1_of(fixture("test_bios.bin")),
                "--rom",
                fixture(cart),
                "--rom-sha1",
                sha1_of(fixture(cart)),
                "--save",
                (dir_ / "probe.sav").string(),
                "--frames",
                "2"};
    }
    WorkDir dir_;
};

TEST_P(SessionDmaTest, ProbeLeavesTheDocumentedValuesInIwram) {
    const Probe& p = GetParam();
    // The default mode, then every instruction interpreted.
    for (const char* forced : {"CORVANTEL_FORCE_INTERP=0", "CORVANTEL_FORCE_INTERP=1"}) {
        const ProgramRun r = dir_.run(args(p.cart), {"CORVANTEL_IWRAM_DUMP=iw.bin", forced});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string iwram = read_text(dir_ / "iw.bin");
        ASSERT_EQ(iwram.size(), 32768u);
        for (std::size_t i = 0; i < p.words.size(); ++i)
            EXPECT_EQ(dump_word(iwram, 0x100 + 4 * i), p.words[i]) << p.cart << " word " << i << " " << forced;
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, SessionDmaTest, ::testing::ValuesIn(kProbes));

// The bus takeover as a user runs the program: healing on, cold and then
// warm from the cache the first run filled.
class SessionDmaHealingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionDmaHealingTest, TakeoverProbeMatchesTheInterpreterColdAndWarm) {
    const Probe* probe = nullptr;
    for (const Probe& p : kProbes)
        if (std::string(p.cart) == GetParam()) probe = &p;
    ASSERT_NE(probe, nullptr);
    WorkDir dir(Healing::on);
    const std::vector<std::string> args = {"--no-launcher",
                                           "--bios",
                                           fixture("test_bios.bin"),
                                           "--bios-sha1",
                                           sha1_of(fixture("test_bios.bin")),
                                           "--rom",
                                           fixture(probe->cart),
                                           "--rom-sha1",
                                           sha1_of(fixture(probe->cart)),
                                           "--save",
                                           (dir / "probe.sav").string(),
                                           "--frames",
                                           "2"};
    for (const char* run : {"cold", "warm"}) {
        const ProgramRun r = dir.run(args, {"CORVANTEL_IWRAM_DUMP=iw.bin"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string iwram = read_text(dir / "iw.bin");
        ASSERT_EQ(iwram.size(), 32768u);
        for (std::size_t i = 0; i < probe->words.size(); ++i)
            EXPECT_EQ(dump_word(iwram, 0x100 + 4 * i), probe->words[i]) << run << " word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Takeover, SessionDmaHealingTest,
                         ::testing::Values("session_dma_takeover.gba", "session_dma_block_access.gba"));

}  // namespace
}  // namespace session_test
