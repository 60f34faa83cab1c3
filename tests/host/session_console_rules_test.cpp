// Console rules seen by whole programs on our test BIOS, in the three ways a
// user runs the game (healing on, healing off, every instruction
// interpreted): what only the BIOS may do, what its boot leaves behind, the
// serial port without a partner. The probes leave their results in IWRAM
// from 0x03000100, read back through the IWRAM dump.
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

constexpr std::uint32_t kDone = 0x600D600D;

struct Mode {
    const char* name;
    std::vector<std::string> env;
};

std::vector<Mode> run_modes(const WorkDir& dir) {
    return {{"default",
             {"CORVANTEL_SELFHEAL_RECOMPILE=1", "CORVANTEL_HEAL_BACKEND=gcc", "XDG_CACHE_HOME=" + dir.path().string()}},
            {"healing off", {}},
            {"forced", {"CORVANTEL_FORCE_INTERP=1"}}};
}

// The first `count` result words of `cart` after `frames` frames, or none
// (with a failure) when the run or its dump went wrong.
std::vector<std::uint32_t> result_words(WorkDir& dir, const char* cart, const Mode& mode, std::size_t count,
                                        const char* frames, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--no-launcher",
                                     "--bios",
                                     fixture("test_bios.bin"),
                                     "--bios-sha1",
                                     sha1_of(fixture("test_bios.bin")),
                                     "--rom",
                                     fixture(cart),
                                     "--rom-sha1",
                                     sha1_of(fixture(cart)),
                                     "--save",
                                     (dir.path() / "probe.sav").string(),
                                     "--frames",
                                     frames};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env = mode.env;
    env.push_back("CORVANTEL_IWRAM_DUMP=iw.bin");
    std::filesystem::remove(dir.path() / "iw.bin");
    const ProgramRun r = dir.run(args, env);
    std::vector<std::uint32_t> words;
    const std::string iwram = read_text(dir.path() / "iw.bin");
    if (r.code != 0 || iwram.size() != 32768u) {
        ADD_FAILURE() << cart << " (" << mode.name << "): exit " << r.code << ": " << r.err.substr(0, 400);
        return words;
    }
    for (std::size_t i = 0; i < count; ++i) words.push_back(dump_word(iwram, 0x100 + 4 * i));
    return words;
}

// The boot writes POSTFLG = 1 and nothing clears it again: not a byte, a
// halfword or a word store of 0, from the cartridge.
TEST(SessionBiosRulesTest, PostflgReadsOneAfterTheBootAndStaysSet) {
    const std::vector<std::uint32_t> expected = {1, 1, 1, 1, 1, kDone};
    WorkDir dir;
    for (const Mode& mode : run_modes(dir))
        for (const char* boot : {"--no-bios-skip-intro", "--bios-skip-intro"})
            EXPECT_EQ(result_words(dir, "session_postflg.gba", mode, expected.size(), "2", {boot}), expected)
                << mode.name << " " << boot;
}

// Skipping the intro leaves the machine as our test BIOS's boot does: the
// same registers in every mode and the same readable I/O, and the values
// the console's boot leaves (stack pointers 0x03007F00, 0x03007FA0 and
// 0x03007FE0, System mode with interrupts on, POSTFLG 1, SOUNDBIAS 0x200).
TEST(SessionBiosRulesTest, SkippedIntroLeavesTheMachineAsTheBootDoes) {
    constexpr std::size_t kWords = 16 + 6 + 29 + 1;
    WorkDir dir;
    for (const Mode& mode : run_modes(dir)) {
        const std::vector<std::uint32_t> intro =
            result_words(dir, "session_boot_state.gba", mode, kWords, "2", {"--no-bios-skip-intro"});
        const std::vector<std::uint32_t> skipped =
            result_words(dir, "session_boot_state.gba", mode, kWords, "2", {"--bios-skip-intro"});
        ASSERT_EQ(intro.size(), kWords) << mode.name;
        EXPECT_EQ(skipped, intro) << mode.name;
        for (std::size_t r = 0; r < 13; ++r) EXPECT_EQ(intro[r], 0u) << mode.name << " r" << r;
        EXPECT_EQ(intro[13], 0x03007F00u) << mode.name;  // SP
        EXPECT_EQ(intro[14], 0u) << mode.name;           // LR
        EXPECT_EQ(intro[15], 0x1Fu) << mode.name;        // CPSR: System, IRQ and FIQ on, ARM
        EXPECT_EQ(std::vector<std::uint32_t>(intro.begin() + 16, intro.begin() + 22),
                  (std::vector<std::uint32_t>{0x03007FA0, 0, 0, 0x03007FE0, 0, 0}))
            << mode.name << ": SP, LR and SPSR of IRQ and Supervisor mode";
        EXPECT_EQ(intro[22 + 12], 0x0200u) << mode.name;  // SOUNDBIAS
        EXPECT_EQ(intro[22 + 28], 1u) << mode.name;       // POSTFLG
        EXPECT_EQ(intro[kWords - 1], kDone) << mode.name;
    }
}

// Each timed case is measured from the same read, start and halt as the
// timer 1 reference, so their difference is the event's own time less the
// reference's 65 cycles (64 increments, the first in the second cycle after
// the enabling write, as timer writes act a cycle after their data cycle):
// a normal-mode transfer takes 4 cycles of start-up
// and then its bits at 64 cycles each (256 KHz) or 8 (2 MHz). A
// multi-player start stays busy and raises no interrupt.
TEST(SessionSerialTest, TransferTimesAndMultiPlayerWithoutPartners) {
    constexpr std::uint32_t kReference = 65;
    WorkDir dir;
    for (const Mode& mode : run_modes(dir)) {
        const std::vector<std::uint32_t> w = result_words(dir, "session_serial.gba", mode, 7, "2");
        ASSERT_EQ(w.size(), 7u) << mode.name;
        const std::vector<std::uint32_t> transfers = {w[1] - w[0], w[2] - w[0], w[3] - w[0], w[4] - w[0]};
        EXPECT_EQ(transfers, (std::vector<std::uint32_t>{4 + 8 * 64 - kReference, 4 + 8 * 8 - kReference,
                                                         4 + 32 * 64 - kReference, 4 + 32 * 8 - kReference}))
            << mode.name;
        EXPECT_EQ(w[5], 0x80u) << mode.name << ": SIOCNT bit 7 set, IF bit 7 clear";
        EXPECT_EQ(w[6], kDone) << mode.name;
    }
}

// A halted CPU wakes when the VBlank flag rises at line 160; one that ran
// on reads line 10, where its write was made.
constexpr std::uint32_t kRanOn = 10, kHalted = 160;

TEST(SessionBiosRulesTest, HaltcntHaltsOnlyWhileThePcIsInTheBios) {
    const std::vector<std::uint32_t> expected = {kRanOn,   // byte store from the cartridge
                                                 kRanOn,   // halfword store to 0x300 from the cartridge
                                                 kRanOn,   // word store to 0x300 from the cartridge
                                                 kRanOn,   // byte store from IWRAM
                                                 kRanOn,   // halfword store from IWRAM
                                                 kRanOn,   // Thumb byte store from the cartridge
                                                 kRanOn,   // a DMA the cartridge started
                                                 kHalted,  // the BIOS's Halt
                                                 kHalted,  // a DMA the BIOS started
                                                 kDone};
    WorkDir dir;
    for (const Mode& mode : run_modes(dir))
        EXPECT_EQ(result_words(dir, "session_haltcnt_bios.gba", mode, expected.size(), "14"), expected) << mode.name;
}

}  // namespace
}  // namespace session_test
