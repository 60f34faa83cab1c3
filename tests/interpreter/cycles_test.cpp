// ARM7TDMI cycle counts per instruction class, with the bus's default timing
// answers and with wait states, plus the GamePak prefetch correction.
#include <gtest/gtest.h>

#include "interpreter/case_runner.h"

namespace interp_test {
namespace {

using namespace armv4t;

struct CycleCase {
    const char* label;
    bool thumb;
    std::uint32_t classic;  // every wait state 0 (1 cycle per access)
    std::uint32_t waited;   // data N=2/S=1 extra, fetch N=3/S=1 wait states
    const char* why;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

class CycleTest : public CaseTest, public ::testing::WithParamInterface<CycleCase> {
protected:
    std::uint32_t measure(const CycleCase& c) {
        m.cpu.r[0] = kData;
        m.cpu.r[1] = 0xFFFFFF80;  // one significant byte for the signed multiplier rule
        m.cpu.r[3] = 0;
        m.cpu.r[13] = kData + 0x40;
        m.bus.poke32(kData, sym("halt"));
        m.bus.poke32(kData + 4, sym("halt"));
        m.set_flags("");
        return step(c.label, c.thumb).cycles;
    }
};

TEST_P(CycleTest, ClassicCounts) { EXPECT_EQ(measure(GetParam()), GetParam().classic) << GetParam().why; }

TEST_P(CycleTest, WithWaitStates) {
    m.bus.data_n = 2;
    m.bus.data_s = 1;
    m.bus.fetch_n = 3;
    m.bus.fetch_s = 1;
    EXPECT_EQ(measure(GetParam()), GetParam().waited) << GetParam().why;
}

// Waited column: base + data accesses (1 + 2 N, 1 + 1 S) + own fetch (N=3
// after memory/multiply kinds, else S=1) + 2 and a refill (N + S = 4) when
// the PC is written by a non-branch, a refill alone for branches.
const CycleCase kCycleCases[] = {
    {"dp_add", false, 1, 2, "1S"},
    {"sh_add_lsl_reg", false, 2, 3, "1S + 1I"},
    {"wpc_mov", false, 3, 1 + 1 + 2 + 4, "2S + 1N"},
    {"wpc_movs", false, 3, 1 + 1 + 2 + 4, "MOVS PC, LR writes the PC like MOV"},
    {"br_b", false, 3, 3 + 1 + 4, "2S + 1N"},
    {"br_bl", false, 3, 3 + 1 + 4, "2S + 1N"},
    {"ld_word", false, 3, 2 + 3 + 3, "1S + 1N + 1I"},
    {"ld_pc", false, 5, 2 + 3 + 2 + 3 + 4, "2S + 2N + 1I"},
    {"st_byte", false, 2, 1 + 3 + 3, "2N"},
    {"ldm_ia", false, 5, 2 + (3 + 2 + 2) + 3, "nS + 1N + 1I, n = 3"},
    {"stm_ia_wb", false, 3, 1 + (3 + 2) + 3, "(n-1)S + 2N, n = 2"},
    {"ldm_pc", false, 6, 2 + (3 + 2) + 2 + 3 + 4, "n = 2 with the PC"},
    {"swp_word", false, 4, 2 + 2 * 3 + 1, "1S + 2N + 1I"},
    {"mul", false, 2, 1 + 1 + 3, "1S + mI, m = 1"},
    {"umull", false, 6, 1 + 5 + 3, "1S + (m+1)I, m = 4: the unsigned rule counts 0xFFFFFF80 as four bytes"},
    {"mrs_cpsr", false, 1, 2, "1S"},
    {"cond_fail", false, 1, 2, "1S, condition fails (Z clear)"},
    {"swi_arm", false, 3, 4, "2S + 1N, charged by the caller's entry"},
    {"t_bl", true, 1, 2, "first BL half: 1S"},
    {"t_push", true, 3, 1 + (3 + 2) + 3, "PUSH of 2"},
    {"t_bcond_fail", true, 1, 2, "Thumb condition fails"},
};

// cond_fail is ADDEQ with Z clear; dp-style cases run with every flag clear.
INSTANTIATE_TEST_SUITE_P(Classes, CycleTest, ::testing::ValuesIn(kCycleCases));

using CycleRulesTest = CaseTest;

TEST_F(CycleRulesTest, PrefetchCorrectionAppliesToDataBelowTheCartridge) {
    m.bus.model_prefetch = true;
    m.bus.prefetch_delta = -1;
    m.cpu.r[0] = kData;
    Step s = step("ld_word");
    EXPECT_EQ(s.cycles, 3u - 1u);
    // Only the data cycle may run while the buffer fills, never the internal one.
    EXPECT_EQ(m.bus.prefetch_queries, (std::vector<std::uint32_t>{1}));

    m.bus.prefetch_queries.clear();
    s = step("st_byte");
    EXPECT_EQ(s.cycles, 2u - 1u);
    EXPECT_EQ(m.bus.prefetch_queries, (std::vector<std::uint32_t>{1}));

    m.bus.prefetch_queries.clear();
    m.cpu.r[1] = 0x12345678;  // m = 4
    s = step("mul");
    EXPECT_EQ(s.cycles, 1u + 4u - 1u);
    // Internal cycles hide nothing: the query is for the next fetch alone.
    EXPECT_EQ(m.bus.prefetch_queries, (std::vector<std::uint32_t>{0}));

    m.bus.prefetch_queries.clear();
    s = step("swp_word");  // the read's and the write's data cycles, each corrected
    EXPECT_EQ(s.cycles, 4u - 2u);
    EXPECT_EQ(m.bus.prefetch_queries, (std::vector<std::uint32_t>{1, 1}));

    m.bus.prefetch_queries.clear();
    s = step("ldm_ia");  // an LDM's data time is not hidden either
    EXPECT_EQ(s.cycles, 5u - 1u);
    EXPECT_EQ(m.bus.prefetch_queries, (std::vector<std::uint32_t>{0}));
}

TEST_F(CycleRulesTest, NullCyclePointerSkipsFetchQueriesOnly) {
    m.cpu.r[0] = kData;
    m.cpu.r[15] = sym("ld_word");
    const DecodedInsn insn = m.decode_at(m.cpu.r[15]);
    EXPECT_EQ(execute(m.cpu, m.bus, insn, nullptr), kExecInLine);
    EXPECT_EQ(m.bus.wait_queries, 0u);
    EXPECT_EQ(m.bus.prefetch_queries.size(), 1u);
    EXPECT_EQ(m.cpu.r[2], m.bus.peek32(kData));
    std::uint32_t cycles = 0;
    m.cpu.r[15] = sym("ld_word");
    execute(m.cpu, m.bus, insn, &cycles);
    EXPECT_EQ(m.bus.wait_queries, 1u);
}

}  // namespace
}  // namespace interp_test
