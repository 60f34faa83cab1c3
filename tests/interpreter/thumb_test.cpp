// Thumb state: the PC reads 4 ahead, BL halves, BX between the two states,
// the register-specified shifts and the stack forms.
#include <gtest/gtest.h>

#include "interpreter/case_runner.h"

namespace interp_test {
namespace {

using namespace armv4t;

// Fixture whose tests begin in Thumb state. The base set-up runs first, so the switch to Thumb is
// the last thing done before a test body.
class ThumbTest : public CaseTest {
protected:
    void SetUp() override {
        CaseTest::SetUp();
        m.set_thumb(true);
    }
    void trun(const std::string& label) { run(label, true); }
};

TEST_F(ThumbTest, PcReadsFourAheadAndWordAlignedForAddressForms) {
    for (const char* label : {"t_add_pc", "t_add_pc_b"}) {
        trun(label);
        // The PC reads as A + 4 and is rounded down to a word; the last 4 is the instruction's own
        // offset. For A = 0x100 and A = 0x102 alike this gives 0x104 + 4 = 0x108.
        EXPECT_EQ(m.cpu.r[2], ((sym(label) + 4) & ~3u) + 4) << label;
    }
    EXPECT_EQ(sym("t_add_pc") & 2, 0u);  // the two cases cover both alignments
    EXPECT_EQ(sym("t_add_pc_b") & 2, 2u);
    // The high-register forms read plain A + 4, without the rounding to a word.
    trun("t_mov_pc");
    EXPECT_EQ(m.cpu.r[2], sym("t_mov_pc") + 4);
    m.cpu.r[2] = 0x10;
    trun("t_add_hi_pc");
    EXPECT_EQ(m.cpu.r[2], 0x10 + sym("t_add_hi_pc") + 4);
    trun("t_ldr_pc");
    // The expected word lies exactly at the rounded PC, so the load at this label has an offset of
    // zero.
    EXPECT_EQ(m.cpu.r[2], m.bus.peek32((sym("t_ldr_pc") + 4) & ~3u));
}

TEST_F(ThumbTest, MovToPcStaysInThumbWithBitZeroCleared) {
    m.cpu.r[0] = sym("thumb_halt") | 1;
    const Step s = step("t_mov_to_pc", true);
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("thumb_halt"));
    EXPECT_EQ(m.cpu.thumb, 1);
}

TEST_F(ThumbTest, BlPairLinksAfterTheSecondHalf) {
    const std::uint32_t a = sym("t_bl");
    Step s = step("t_bl", true);
    EXPECT_EQ(s.op, OpKind::BL_HI);
    EXPECT_EQ(s.status, kExecInLine);
    EXPECT_EQ(m.cpu.r[15], a + 2);
    // Steps on from the r15 left by the first half, without a label, so the two halves run as one
    // sequence with the state carried between them.
    s = m.step();
    EXPECT_EQ(s.op, OpKind::BL_LO);
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("thumb_halt"));
    // The return address is the instruction after both halves. Bit 0 is set so that a later BX to
    // r14 comes back in Thumb state.
    EXPECT_EQ(m.cpu.r[14], (a + 4) | 1);
}

TEST_F(ThumbTest, BxExchangesToArmAndBack) {
    // Bit 0 of the target is clear, which is what makes BX leave Thumb state.
    m.cpu.r[0] = sym("halt");
    Step s = step("t_bx", true);
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.thumb, 0);
    EXPECT_EQ(m.cpu.psr & kPsrT, 0);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    EXPECT_EQ(m.step().status, kExecSwi);  // the ARM SWI at halt

    s = step("t_bx_pc", true);
    EXPECT_EQ(m.cpu.thumb, 0);
    // The PC reads as A + 4 with bit 0 clear, so BX PC continues in ARM state just past the
    // halfword that follows it.
    EXPECT_EQ(m.cpu.r[15], sym("t_bx_pc") + 4);
}

// r0 is the destination and, for the two-operand forms, the first operand as well. NEG and LSR #0
// take their source from r1.
struct ThumbAluCase {
    const char* label;
    std::uint32_t r0, r1;
    const char* flags_in;
    std::uint32_t r0_out;
    const char* flags_out;
};

void PrintTo(const ThumbAluCase& c, std::ostream* os) { *os << c.label << " r1=0x" << std::hex << c.r1; }

class ThumbAluTest : public ThumbTest, public ::testing::WithParamInterface<ThumbAluCase> {};

TEST_P(ThumbAluTest, ResultAndFlags) {
    const ThumbAluCase& c = GetParam();
    m.cpu.r[0] = c.r0;
    m.cpu.r[1] = c.r1;
    m.set_flags(c.flags_in);
    trun(c.label);
    EXPECT_EQ(m.cpu.r[0], c.r0_out);
    EXPECT_EQ(m.flags(), c.flags_out);
}

// Shifts by 32 still set C from the last bit moved out: 1 << 32 gives 0 with C = 1, and ROR by 32
// leaves the value but copies bit 31 to C. NEG is 0 - r1, so C is set only when r1 is 0, where
// nothing is borrowed, and 0x80000000 overflows into V. MUL leaves C and V alone.
const ThumbAluCase kThumbAlu[] = {
    {"t_lsl_reg", 1, 32, "nzcv", 0, "nZCv"},
    {"t_lsl_reg", 1, 0, "nzCv", 1, "nzCv"},            // amount 0: value and C unchanged
    {"t_lsr_imm0", 0, 0x80000000, "nzcv", 0, "nZCv"},  // LSR #0 means 32
    {"t_ror_reg", 0x80000001, 1, "nzcv", 0xC0000000, "NzCv"},
    {"t_ror_reg", 0x80000001, 32, "nzcv", 0x80000001, "NzCv"},
    {"t_neg", 0, 1, "nzcv", 0xFFFFFFFF, "Nzcv"},
    {"t_neg", 0, 0, "nzcv", 0, "nZCv"},
    {"t_neg", 0, 0x80000000, "nzcv", 0x80000000, "NzcV"},
    {"t_mul", 6, 7, "nzCV", 42, "nzCV"},
    {"t_adc", 0xFFFFFFFF, 0, "nzCv", 0, "nZCv"},
    {"t_sub_imm3", 0, 0, "nzcv", 0xFFFFFFFF, "Nzcv"},
};
INSTANTIATE_TEST_SUITE_P(Forms, ThumbAluTest, ::testing::ValuesIn(kThumbAlu));

TEST_F(ThumbTest, MulTerminatesOnTheDestinationRegister) {
    // Thumb MUL Rd, Rs multiplies by Rd, so Rd's bytes set the cost.
    m.cpu.r[0] = 0x100;
    m.cpu.r[1] = 2;
    Step s = step("t_mul", true);
    // 0x100 has two significant bytes, hence m = 2. With the operands exchanged below, the product
    // is the same but m is 1.
    EXPECT_EQ(s.cycles, 1u + 2u);
    m.cpu.r[0] = 2;
    m.cpu.r[1] = 0x100;
    s = step("t_mul", true);
    EXPECT_EQ(s.cycles, 1u + 1u);
}

TEST_F(ThumbTest, PushAndPopWithPc) {
    m.cpu.r[13] = kData + 0x10;
    m.cpu.r[4] = 0x44;
    m.cpu.r[14] = 0xEE;
    trun("t_push");
    // Two registers take 8 bytes. The lower-numbered r4 goes to the lower address, with r14 above
    // it.
    EXPECT_EQ(m.cpu.r[13], kData + 8);
    EXPECT_EQ(m.bus.peek32(kData + 8), 0x44u);
    EXPECT_EQ(m.bus.peek32(kData + 12), 0xEEu);

    // New values replace the pushed ones, so the pop is shown to read memory.
    m.bus.poke32(kData + 8, 0x55);
    m.bus.poke32(kData + 12, sym("thumb_halt") | 1);
    const Step s = step("t_pop_pc", true);
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[4], 0x55u);
    EXPECT_EQ(m.cpu.r[13], kData + 0x10);
    EXPECT_EQ(m.cpu.r[15], sym("thumb_halt"));
    // Popping the PC drops bit 0 of the loaded value and does not use it to change state, as on
    // ARMv4T.
    EXPECT_EQ(m.cpu.thumb, 1);
}

TEST_F(ThumbTest, SignedHalfwordAtOddAddressLoadsSignedByte) {
    // Little-endian: byte 0 is 0x80 and byte 1 is 0xF0. The odd address extends 0xF0 alone to
    // 0xFFFFFFF0, and the even one extends the halfword 0xF080.
    m.bus.poke32(kData, 0x0000F080);
    m.cpu.r[0] = kData;
    m.cpu.r[1] = 1;
    trun("t_ldrsh_reg");
    EXPECT_EQ(m.cpu.r[2], 0xFFFFFFF0u);
    m.cpu.r[1] = 0;
    trun("t_ldrsh_reg");
    EXPECT_EQ(m.cpu.r[2], 0xFFFFF080u);
}

TEST_F(ThumbTest, CmpWithPcIsAPlainCompareInEveryMode) {
    for (std::uint32_t mode : {armv4t::kModeUser, armv4t::kModeIrq, armv4t::kModeSupervisor}) {
        m.set_mode(mode);
        m.set_flags("NV");
        // Primed with System mode, so a compare that wrongly copied the SPSR into the psr would
        // change the mode and be caught below.
        m.cpu.spsr[armv4t::bank_of_mode(mode)] = 0x1F;
        m.cpu.r[0] = sym("t_cmp_pc") + 4;  // the PC as read
        const Step s = step("t_cmp_pc", true);
        EXPECT_EQ(s.status, armv4t::kExecInLine) << mode;
        EXPECT_EQ(m.cpu.mode(), mode);
        EXPECT_EQ(m.flags(), "nZCv") << mode;
        EXPECT_EQ(m.cpu.r[15], sym("t_cmp_pc") + 2) << mode;
    }
}

TEST_F(ThumbTest, FailedBranchConditionAdvancesTwo) {
    m.set_flags("");
    const Step s = step("t_bcond_fail", true);
    EXPECT_EQ(s.status, kExecInLine);
    EXPECT_EQ(m.cpu.r[15], sym("t_bcond_fail") + 2);
}

TEST(StoredPcTest, ArmAndThumbValues) {
    DecodedInsn arm{};
    arm.address = 0x08000100;
    EXPECT_EQ(stored_pc_value(arm), 0x0800010Cu);
    DecodedInsn thumb{};
    thumb.thumb = 1;
    thumb.address = 0x08000102;
    EXPECT_EQ(stored_pc_value(thumb), 0x08000108u);  // ((A + 4) & ~2) + 4
    thumb.address = 0x08000100;
    EXPECT_EQ(stored_pc_value(thumb), 0x08000108u);
    // The null register file shows that register 15 is worked out from the instruction's address
    // and state alone: A + 4 in Thumb, A + 8 in ARM.
    EXPECT_EQ(read_operand_register(nullptr, 15, thumb), 0x08000104u);
    EXPECT_EQ(read_operand_register(nullptr, 15, arm), 0x08000108u);
}

}  // namespace
}  // namespace interp_test
