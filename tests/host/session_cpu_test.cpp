// Privileged compares with Rd 15 and PC loads in ARM state, run through the
// whole program on our test BIOS with every instruction interpreted; the
// probe cartridge leaves its results in IWRAM from 0x03000100.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "session_program_support.h"

namespace session_test {
namespace {

TEST(SessionCpuTest, PsrRestoreAndArmPcAlignmentUnderForcedInterpretation) {
    WorkDir dir;
    const std::string iwram = probe_iwram(dir, "session_cpu_psr_return.gba");
    ASSERT_EQ(iwram.size(), 32768u) << iwram.substr(0, 400);
    const auto word = [&](std::size_t offset) { return dump_word(iwram, offset); };
    const struct {
        std::size_t offset;
        std::uint32_t value;
        const char* what;
    } expected[] = {
        {0x100, 0x6000001Fu, "TEQP in IRQ mode loads the CPSR from SPSR_irq"},
        {0x104, 0u, "TEQP switched R13 to System's"},
        {0x108, 0x55u, "the instruction after TEQP ran"},
        {0x10C, 0x6000001Fu, "CMPP in System mode sets the compare's flags"},
        {0x110, 0xA00u, "LDM {pc} in ARM state clears bits 1-0"},
        {0x114, 0xA00u, "LDM {pc}^ into ARM state clears bits 1-0"},
        {0x118, 0x0000001Fu, "LDM {pc}^ restored SPSR_abt"},
        {0x11C, 0xA00u, "MOVS pc, lr into ARM state clears bits 1-0"},
        {0x120, 0x8000001Fu, "MOVS pc, lr restored SPSR_und"},
    };
    for (const auto& e : expected) EXPECT_EQ(word(e.offset), e.value) << e.what;
}

// A store into one of the two instructions after the store is not seen by
// it (they are fetched already); a store further on, or one followed by a
// branch to the stored address, is.
class SessionPipelineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionPipelineTest, StoresIntoPrefetchedInstructionsAreNotSeenUntilARefill) {
    WorkDir dir(GetParam() == std::string("healing") ? Healing::on : Healing::off);
    const std::string iwram = probe_iwram(dir, "session_cpu_pipeline.gba", GetParam());
    ASSERT_EQ(iwram.size(), 32768u) << iwram.substr(0, 400);
    const auto word = [&](std::size_t offset) { return dump_word(iwram, offset); };
    ASSERT_EQ(word(0x120), 0x600DF00Du) << "the probe did not finish";
    // 1: the instruction fetched before the store ran; 2: the stored one.
    const struct {
        std::size_t offset;
        std::uint32_t value;
        const char* what;
    } expected[] = {
        {0x100, 1u, "ARM store to A+4 (decode stage)"},
        {0x104, 1u, "ARM store to A+8 (fetch stage)"},
        {0x108, 2u, "ARM store to A+12"},
        {0x10C, 2u, "ARM store to A+8, then a branch at A+4 to A+8"},
        {0x110, 1u, "Thumb store to A+2 (decode stage)"},
        {0x114, 1u, "Thumb store to A+4 (fetch stage)"},
        {0x118, 2u, "Thumb store to A+6"},
        {0x11C, 2u, "Thumb store to A+4, then a branch at A+2 to A+4"},
    };
    for (const auto& e : expected) EXPECT_EQ(word(e.offset), e.value) << e.what;
}

// A DMA enabled by the store at A holds the bus 3 cycles after the store's
// data cycle, once the two 1-cycle instructions after the store have run:
// those and the two fetched after them run as fetched; the next sees what
// the DMA wrote.
TEST_P(SessionPipelineTest, DmaIntoPrefetchedInstructionsIsNotSeenByThem) {
    WorkDir dir(GetParam() == std::string("healing") ? Healing::on : Healing::off);
    const std::string iwram = probe_iwram(dir, "session_dma_pipeline.gba", GetParam());
    ASSERT_EQ(iwram.size(), 32768u) << iwram.substr(0, 400);
    const auto word = [&](std::size_t offset) { return dump_word(iwram, offset); };
    ASSERT_EQ(word(0x11C), 0x600DF00Du) << "the probe did not finish";
    const struct {
        std::size_t offset;
        std::uint32_t value;
        const char* what;
    } expected[] = {
        {0x100, 1u, "ARM DMA to A+4 (run before the DMA starts)"},
        {0x104, 1u, "ARM DMA to A+8 (running when the DMA starts)"},
        {0x108, 1u, "ARM DMA to A+12 (fetched while A+8 runs)"},
        {0x120, 1u, "ARM DMA to A+16 (fetched while A+8 runs)"},
        {0x128, 2u, "ARM DMA to A+20"},
        {0x10C, 1u + 1u + 1u, "ARM DMA over A+4..A+12: all fetched before the DMA"},
        {0x110, 1u, "Thumb DMA to A+2 (run before the DMA starts)"},
        {0x114, 1u, "Thumb DMA to A+4 (running when the DMA starts)"},
        {0x118, 1u, "Thumb DMA to A+6 (fetched while A+4 runs)"},
        {0x124, 1u, "Thumb DMA to A+8 (fetched while A+4 runs)"},
        {0x12C, 2u, "Thumb DMA to A+10"},
    };
    for (const auto& e : expected) EXPECT_EQ(word(e.offset), e.value) << e.what;
}

// Forced, the default mode with healing off, and the default mode as a user
// runs it (healing on, cold and warm).
INSTANTIATE_TEST_SUITE_P(Modes, SessionPipelineTest, ::testing::Values("1", "0", "healing"));

}  // namespace
}  // namespace session_test
