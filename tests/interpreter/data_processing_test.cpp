// ALU results and NZCV for every data-processing operation, the barrel
// shifter, the PC as an operand and writes of the PC.
#include <gtest/gtest.h>

#include <string>

#include "interpreter/case_runner.h"

namespace interp_test {
namespace {

using armv4t::kExecBranched;
using armv4t::kExecExceptionReturn;
using armv4t::kExecInLine;

// Put in r2 before a run to detect an unwanted write. No ordinary row expects this value as a
// result, so finding it afterwards means that the instruction left r2 alone.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// One row of either table below, the ALU operations or the barrel shifter. The label names the
// instruction to run, and the other fields give its input and the exact state expected afterwards.
struct AluCase {
    const char* label;
    // r0 is the first operand and r1 the second, so the reversed subtractions compute r1 - r0:
    // dp_rsb with 3 and 10 gives 7. The moves take r1 alone. In the shift table r0 is the value
    // shifted.
    std::uint32_t r0, r1;
    // The starting flags matter even to operations that ignore them as input. A flag that must be
    // kept, or must be overwritten, only shows when it starts out different from what the other
    // behaviour would leave.
    const char* flags_in;
    std::uint32_t r2;       // expected result (kUntouched for the test forms)
    const char* flags_out;  // "NzCv": upper case = set
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AluCase. Many rows share a label, and the operands and input flags tell them apart in a failure
// message.
void PrintTo(const AluCase& c, std::ostream* os) {
    *os << c.label << " r0=0x" << std::hex << c.r0 << " r1=0x" << c.r1 << " " << c.flags_in;
}

class AluTest : public CaseTest, public ::testing::WithParamInterface<AluCase> {};

// Inputs, the r2 marker and the flags are all set before the labelled instruction runs. Result and
// flags are then compared separately with EXPECT, so a wrong result does not hide wrong flags.
TEST_P(AluTest, ResultAndFlags) {
    const AluCase& c = GetParam();
    m.cpu.r[0] = c.r0;
    m.cpu.r[1] = c.r1;
    m.cpu.r[2] = kUntouched;
    m.set_flags(c.flags_in);
    run(c.label);
    EXPECT_EQ(m.cpu.r[2], c.r2) << c.label;
    // All four flags are compared, including those the operation must keep. For dp_sbc with 5, 5
    // and C clear, 5 - 5 - 1 gives 0xFFFFFFFF with a borrow, hence N set and C clear: "Nzcv".
    EXPECT_EQ(m.flags(), c.flags_out) << c.label;
}

// Expected values follow the ARM rules: C is the carry out of bit 31 for
// additions and NOT borrow for subtractions, V the signed overflow; logical
// operations take C from the shifter and keep V.
const AluCase kAluCases[] = {
    {"dp_and", 0xF0F0F0F0, 0x8F00FF0F, "nzCV", 0x8000F000, "NzCV"},
    {"dp_and", 0x0000000F, 0x000000F0, "Nzcv", 0x00000000, "nZcv"},
    {"dp_eor", 0xFFFF0000, 0x0000FFFF, "nZcV", 0xFFFFFFFF, "NzcV"},
    {"dp_eor", 0x00001234, 0x00001234, "NzCv", 0x00000000, "nZCv"},
    {"dp_sub", 5, 5, "Nzcv", 0, "nZCv"},
    {"dp_sub", 0, 1, "nzCv", 0xFFFFFFFF, "Nzcv"},
    {"dp_sub", 0x80000000, 1, "nzcv", 0x7FFFFFFF, "nzCV"},
    {"dp_sub", 0x7FFFFFFF, 0xFFFFFFFF, "nzcv", 0x80000000, "NzcV"},
    {"dp_rsb", 1, 0, "nzCv", 0xFFFFFFFF, "Nzcv"},
    {"dp_rsb", 3, 10, "nzcv", 7, "nzCv"},
    {"dp_rsb", 1, 0x80000000, "nzcv", 0x7FFFFFFF, "nzCV"},
    {"dp_add", 0xFFFFFFFF, 1, "nzcv", 0, "nZCv"},
    {"dp_add", 0x7FFFFFFF, 1, "nzcv", 0x80000000, "NzcV"},
    {"dp_add", 0x80000000, 0x80000000, "nzcv", 0, "nZCV"},
    {"dp_add", 1, 2, "NZCV", 3, "nzcv"},
    {"dp_adc", 0xFFFFFFFF, 0, "nzCv", 0, "nZCv"},
    {"dp_adc", 0x7FFFFFFF, 0, "nzCv", 0x80000000, "NzcV"},
    {"dp_adc", 1, 1, "nzcv", 2, "nzcv"},
    {"dp_adc", 0xFFFFFFFF, 0xFFFFFFFF, "nzCv", 0xFFFFFFFF, "NzCv"},
    {"dp_sbc", 5, 5, "nzCv", 0, "nZCv"},
    {"dp_sbc", 5, 5, "nzcv", 0xFFFFFFFF, "Nzcv"},
    {"dp_sbc", 0, 0, "nzcv", 0xFFFFFFFF, "Nzcv"},
    {"dp_sbc", 0x80000000, 0, "nzcv", 0x7FFFFFFF, "nzCV"},
    {"dp_rsc", 1, 1, "nzcv", 0xFFFFFFFF, "Nzcv"},
    {"dp_rsc", 0, 5, "nzCv", 5, "nzCv"},
    {"dp_tst", 0x80, 0x80, "NZcV", kUntouched, "nzcV"},
    {"dp_tst", 0x1, 0x2, "nzCv", kUntouched, "nZCv"},
    {"dp_teq", 0x80000000, 0, "nZcv", kUntouched, "Nzcv"},
    {"dp_cmp", 1, 2, "nzcv", kUntouched, "Nzcv"},
    {"dp_cmp", 2, 1, "nzcv", kUntouched, "nzCv"},
    {"dp_cmp", 0x80000000, 1, "nzcv", kUntouched, "nzCV"},
    {"dp_cmn", 0xFFFFFFFF, 1, "nzcv", kUntouched, "nZCv"},
    {"dp_cmn", 0x7FFFFFFF, 1, "nzcv", kUntouched, "NzcV"},
    {"dp_orr", 0x0F000000, 0xF0000000, "nZCV", 0xFF000000, "NzCV"},
    {"dp_mov", 0, 0, "Nzcv", 0, "nZcv"},
    {"dp_mov", 0, 0x80000000, "nZCV", 0x80000000, "NzCV"},
    {"dp_bic", 0xFFFFFFFF, 0x0000FFFF, "nzcv", 0xFFFF0000, "Nzcv"},
    {"dp_mvn", 0, 0xFFFFFFFF, "NzCV", 0, "nZCV"},
    {"dp_mvn", 0, 0, "nZcv", 0xFFFFFFFF, "Nzcv"},
    {"dp_add_keeps_flags", 0xFFFFFFFF, 1, "NzcV", 0, "NzcV"},
    // Immediates: a rotated one sets C from its bit 31, an unrotated one keeps C.
    {"dp_imm_rotated", 0, 0, "nZcv", 0x80000000, "NzCv"},
    {"dp_imm_rotated_low", 0, 0, "nzCv", 0x3F0, "nzcv"},
    {"dp_imm_unrotated", 0, 0, "NzCv", 0xFF, "nzCv"},
    {"dp_logic_keeps_v", 5, 0, "nzCV", 0, "nZCV"},
};
INSTANTIATE_TEST_SUITE_P(EveryOperation, AluTest, ::testing::ValuesIn(kAluCases));

// MOVS r2, r0, <shift>: results and carry-out of the barrel shifter. r1
// holds the amount of the register-specified forms (its low byte counts).
const AluCase kShiftCases[] = {
    {"sh_lsl_0", 0x80000001, 0, "nzCv", 0x80000001, "NzCv"},
    {"sh_lsl_0", 0x80000001, 0, "nzcv", 0x80000001, "Nzcv"},
    {"sh_lsl_1", 0x80000001, 0, "nzcv", 0x00000002, "nzCv"},
    {"sh_lsl_31", 0x00000003, 0, "nzcv", 0x80000000, "NzCv"},
    {"sh_lsr_1", 0x00000003, 0, "nzcv", 0x00000001, "nzCv"},
    {"sh_lsr_31", 0x80000000, 0, "nzCv", 0x00000001, "nzcv"},
    {"sh_lsr_32", 0x80000000, 0, "nzcv", 0, "nZCv"},
    {"sh_lsr_32", 0x7FFFFFFF, 0, "nzCv", 0, "nZcv"},
    {"sh_asr_1", 0x80000001, 0, "nzcv", 0xC0000000, "NzCv"},
    {"sh_asr_31", 0x80000000, 0, "nzCv", 0xFFFFFFFF, "Nzcv"},
    {"sh_asr_32", 0x80000000, 0, "nzcv", 0xFFFFFFFF, "NzCv"},
    {"sh_asr_32", 0x7FFFFFFF, 0, "nzCv", 0, "nZcv"},
    {"sh_ror_1", 0x00000001, 0, "nzcv", 0x80000000, "NzCv"},
    {"sh_ror_31", 0x80000000, 0, "nzCv", 0x00000001, "nzcv"},
    {"sh_rrx", 0x00000001, 0, "nzCv", 0x80000000, "NzCv"},
    {"sh_rrx", 0x00000002, 0, "nzCv", 0x80000001, "Nzcv"},
    {"sh_rrx", 0x00000002, 0, "nzcv", 0x00000001, "nzcv"},
    {"sh_rrx", 0x00000003, 0, "nzcv", 0x00000001, "nzCv"},
    {"sh_lsl_reg", 0x80000001, 0, "nzcv", 0x80000001, "Nzcv"},
    {"sh_lsl_reg", 0x80000001, 1, "nzcv", 0x00000002, "nzCv"},
    {"sh_lsl_reg", 0x80000001, 31, "nzCv", 0x80000000, "Nzcv"},
    {"sh_lsl_reg", 0x80000001, 32, "nzcv", 0, "nZCv"},
    {"sh_lsl_reg", 0x80000001, 33, "nzCv", 0, "nZcv"},
    {"sh_lsl_reg", 0x80000001, 0x101, "nzcv", 0x00000002, "nzCv"},
    {"sh_lsl_reg", 0x80000001, 255, "nzCv", 0, "nZcv"},
    {"sh_lsr_reg", 0x80000001, 0, "nzCv", 0x80000001, "NzCv"},
    {"sh_lsr_reg", 0x80000001, 1, "nzcv", 0x40000000, "nzCv"},
    {"sh_lsr_reg", 0x80000001, 32, "nzcv", 0, "nZCv"},
    {"sh_lsr_reg", 0x80000001, 33, "nzCv", 0, "nZcv"},
    {"sh_asr_reg", 0x80000001, 0, "nzcv", 0x80000001, "Nzcv"},
    {"sh_asr_reg", 0x80000001, 31, "nzCv", 0xFFFFFFFF, "Nzcv"},
    {"sh_asr_reg", 0x80000001, 32, "nzcv", 0xFFFFFFFF, "NzCv"},
    {"sh_asr_reg", 0x80000001, 200, "nzcv", 0xFFFFFFFF, "NzCv"},
    {"sh_asr_reg", 0x40000000, 40, "nzCv", 0, "nZcv"},
    {"sh_ror_reg", 0x80000001, 0, "nzcv", 0x80000001, "Nzcv"},
    {"sh_ror_reg", 0x80000001, 1, "nzcv", 0xC0000000, "NzCv"},
    {"sh_ror_reg", 0x80000001, 4, "nzCv", 0x18000000, "nzcv"},
    {"sh_ror_reg", 0x80000001, 32, "nzcv", 0x80000001, "NzCv"},
    {"sh_ror_reg", 0x80000001, 33, "nzcv", 0xC0000000, "NzCv"},
    {"sh_ror_reg", 0x80000001, 64, "nzcv", 0x80000001, "NzCv"},
};
// These rows go through the same test body; the separate prefix keeps the two sets of test names
// apart. For sh_lsl_reg with r1 = 0x101 the amount is 1, so 0x80000001 becomes 2 and the bit
// shifted out sets C. A rotate by 32 returns the value unchanged but still copies bit 31 into C,
// which a rotate by 0 does not.
INSTANTIATE_TEST_SUITE_P(BarrelShifter, AluTest, ::testing::ValuesIn(kShiftCases));

using DataProcessingTest = CaseTest;

// The PC reads as the instruction's address plus 8, or plus 12 when a register gives the shift
// amount. Both operand positions are checked for the second case, since each could be computed
// separately.
TEST_F(DataProcessingTest, PcOperandReadsEightAheadOrTwelveWithRegisterShift) {
    run("pc_add_imm");
    EXPECT_EQ(m.cpu.r[2], sym("pc_add_imm") + 8);
    run("pc_mov");
    EXPECT_EQ(m.cpu.r[2], sym("pc_mov") + 8);
    m.cpu.r[0] = 1;
    // A shift by zero still uses the register-specified form but leaves the operand unchanged. The
    // sum is therefore the PC plus r0, which is where the + 1 in the expected value comes from.
    m.cpu.r[1] = 0;
    run("pc_rn_reg_shift");
    EXPECT_EQ(m.cpu.r[2], sym("pc_rn_reg_shift") + 12 + 1);
    m.cpu.r[1] = 0;
    run("pc_rm_reg_shift");
    EXPECT_EQ(m.cpu.r[2], sym("pc_rm_reg_shift") + 12);
}

// Two different offsets apply to the PC within the load and store group: 12 when it is the value
// stored, 8 when it is the base address. r0 must point to bus memory so that the stored word can
// be read back.
TEST_F(DataProcessingTest, StoredPcIsTwelveAheadAndPcBaseEightAhead) {
    m.cpu.r[0] = kData;
    run("pc_store");
    EXPECT_EQ(m.bus.peek32(kData), sym("pc_store") + 12);
    run("pc_load_base");
    EXPECT_EQ(m.cpu.r[2], m.bus.peek32(sym("pc_load_base")));  // [pc, #-8] is the instruction itself
}

TEST_F(DataProcessingTest, MovPcClearsBothLowBitsInArmState) {
    // Both low bits are set on purpose. Bit 0 must be dropped without entering Thumb state, unlike
    // the BX in the branch test further down.
    m.cpu.r[0] = sym("halt") | 3;
    const Step s = step("wpc_mov");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    EXPECT_EQ(m.cpu.thumb, 0);
}

TEST_F(DataProcessingTest, MovsPcInSupervisorIsExceptionReturn) {
    // The mode is set first, so that r13 and r14 written next are the Supervisor's live registers.
    // Bank 0 holds what System mode must find after the return, and bank 3 belongs to Supervisor.
    m.set_mode(armv4t::kModeSupervisor);
    m.cpu.r[13] = 0x5555;
    m.cpu.r[14] = sym("halt");
    m.cpu.bank_sp[0] = 0x03007F00;
    m.cpu.bank_lr[0] = 0x1234;
    m.cpu.spsr[3] = 0x6000001F;  // System, Z and C
    const Step s = step("wpc_movs");
    EXPECT_EQ(s.status, kExecExceptionReturn);
    EXPECT_EQ(m.cpu.mode(), armv4t::kModeSystem);
    EXPECT_EQ(m.flags(), "nZCv");
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    // The mode change exchanges banks in both directions: System's SP and LR come out of bank 0,
    // and the live Supervisor values go into bank 3. The saved LR is still the return address, as
    // the move only reads it.
    EXPECT_EQ(m.cpu.r[13], 0x03007F00u);
    EXPECT_EQ(m.cpu.r[14], 0x1234u);
    EXPECT_EQ(m.cpu.bank_sp[3], 0x5555u);
    EXPECT_EQ(m.cpu.bank_lr[3], sym("halt"));
}

TEST_F(DataProcessingTest, ExceptionReturnIntoThumbLeavesPcAsComputed) {
    m.set_mode(armv4t::kModeIrq);
    m.cpu.r[14] = sym("t_swi");
    m.cpu.spsr[2] = 0x0000003F;  // System, Thumb
    const Step s = step("wpc_adds");
    EXPECT_EQ(s.status, kExecExceptionReturn);
    // Thumb state is held twice, in the thumb field and in the T bit of psr. Both must change
    // together, or code reading one would disagree with code reading the other.
    EXPECT_EQ(m.cpu.thumb, 1);
    EXPECT_NE(m.cpu.psr & armv4t::kPsrT, 0);
    EXPECT_EQ(m.cpu.r[15], sym("t_swi"));
    EXPECT_EQ(m.run(), armv4t::kExecSwi);  // the Thumb SWI there
}

// User mode has no SPSR to restore, so the same instruction acts as a plain flag-setting move and
// reports a branch, not an exception return.
TEST_F(DataProcessingTest, MovsPcInUserWritesPcAndFlags) {
    m.set_mode(armv4t::kModeUser);
    m.set_flags("NZcV");
    m.cpu.r[14] = sym("halt");
    const Step s = step("wpc_movs");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.mode(), armv4t::kModeUser);
    EXPECT_EQ(m.flags(), "nzcV");  // N, Z of the address; C from the shifter (kept); V kept
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
}

// TSTP, TEQP, CMPP, CMNP (Rd field 15, S set): with an SPSR the CPSR comes
// from it, banks exchanged as for a mode switch; without one only the ALU
// flags. The PC is never written, so the next instruction follows.
struct TestPCase {
    std::uint32_t mode;
    const char* label;
    std::uint32_t r0, r1;
    // Rows for User and System hold 0 here. Loading that by mistake would clear the mode bits,
    // which the expected CPSR would expose.
    std::uint32_t spsr;     // of the current mode's bank
    // For example 0x60000010 is Z and C with User mode: comparing 7 with 7 gives zero and no
    // borrow. With an SPSR the operands have no say: the Supervisor row also compares 7 with 7 but
    // ends with N alone, from 0x80000010.
    std::uint32_t psr_out;  // packed CPSR afterwards
    // 0x7777 and 0x8888 mean that the register was not exchanged. An r13 of 0x5000 + b came from
    // bank b, and an r8 of 0x0800 or 0xF800 came from the user or the FIQ set.
    std::uint32_t r13, r8;  // live registers afterwards
};

TEST_F(DataProcessingTest, TestFormsWithRdFifteenLoadCpsrFromSpsrOrSetFlags) {
    const TestPCase cases[] = {
        // No SPSR: the flags of the operation (C kept by tst/teq without a shift).
        {armv4t::kModeUser, "wpc_cmp_rd15", 7, 7, 0, 0x60000010u, 0x7777, 0x8888},
        {armv4t::kModeSystem, "wpc_tst_rd15", 1, 2, 0, 0x6000001Fu, 0x7777, 0x8888},
        {armv4t::kModeSystem, "wpc_teq_rd15", 5, 5, 0, 0x6000001Fu, 0x7777, 0x8888},
        {armv4t::kModeUser, "wpc_cmn_rd15", 0x7FFFFFFF, 1, 0, 0x90000010u, 0x7777, 0x8888},
        // An SPSR: its flags and mode, whatever the operands give.
        {armv4t::kModeIrq, "wpc_teq_rd15", 5, 5, 0x6000001Fu, 0x6000001Fu, 0x5000, 0x8888},
        {armv4t::kModeSupervisor, "wpc_cmp_rd15", 7, 7, 0x80000010u, 0x80000010u, 0x5000, 0x8888},
        {armv4t::kModeFiq, "wpc_cmn_rd15", 7, 7, 0x2000001Fu, 0x2000001Fu, 0x5000, 0x0800},
        {armv4t::kModeAbort, "wpc_tst_rd15", 7, 7, 0x400000D2u, 0x400000D2u, 0x5002, 0x8888},
        {armv4t::kModeUndefined, "wpc_cmp_rd15", 1, 2, 0x000000D1u, 0x000000D1u, 0x5001, 0xF800},
        // SPSR naming the same bank: flags and control byte only.
        {armv4t::kModeIrq, "wpc_cmp_rd15", 1, 2, 0x100000D2u, 0x100000D2u, 0x7777, 0x8888},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh state, since the previous one may have changed mode and
        // moved values between banks.
        m.cpu = armv4t::InterpreterState{};
        m.set_mode(c.mode);
        // C starts set so that a kept carry is visible: TST of 1 and 2 gives zero, and Z with the
        // old C makes 0x60000000.
        m.set_flags("C");
        m.cpu.r[0] = c.r0;
        m.cpu.r[1] = c.r1;
        m.cpu.r[8] = 0x8888;
        m.cpu.r[13] = 0x7777;
        for (std::uint32_t b = 0; b < 6; ++b) m.cpu.bank_sp[b] = 0x5000 + b;
        m.cpu.user_r8_r12[0] = 0x0800;
        m.cpu.fiq_r8_r12[0] = 0xF800;
        // This is the bank of the starting mode. It is still needed after the step, when the live
        // mode may be another one.
        const std::uint32_t bank = armv4t::bank_of_mode(c.mode);
        m.cpu.spsr[bank] = c.spsr;
        const Step s = step(c.label);
        const std::string row = std::string(c.label) + " in mode " + std::to_string(c.mode);
        EXPECT_EQ(s.status, kExecInLine) << row;
        EXPECT_EQ(m.cpu.r[15], sym(c.label) + 4) << row;
        // One cycle, as for any plain data-processing instruction: with the PC not written there
        // is no refill to charge.
        EXPECT_EQ(s.cycles, 1u) << row;
        EXPECT_EQ(m.cpu.packed_psr(), c.psr_out) << row;
        EXPECT_EQ(m.cpu.thumb, 0) << row;
        EXPECT_EQ(m.cpu.r[13], c.r13) << row;
        EXPECT_EQ(m.cpu.r[8], c.r8) << row;
        if (c.r13 != 0x7777) {
            EXPECT_EQ(m.cpu.bank_sp[bank], 0x7777u) << row;  // the old mode's SP kept
        }
        // FIQ has its own r8 to r12, so leaving it must also save the live r8 there.
        if (c.mode == armv4t::kModeFiq) {
            EXPECT_EQ(m.cpu.fiq_r8_r12[0], 0x8888u) << row;
        }
        // Loading the CPSR only reads the SPSR, which must keep its value.
        EXPECT_EQ(m.cpu.spsr[bank], c.spsr) << row;
    }
}

// Exception returns by data processing: the new PC is aligned for the state
// returned to (bits 1-0 in ARM, bit 0 in Thumb).
TEST_F(DataProcessingTest, ExceptionReturnAlignsPcForTheRestoredState) {
    const struct {
        const char* label;
        std::uint32_t spsr;
        const char* target;
        // low_bits is merged into the return address, and pc_offset is what must survive of it.
        // With 3, a return to ARM clears both bits and leaves 0, while a return to Thumb clears
        // only bit 0 and leaves 2.
        std::uint32_t low_bits, pc_offset;
    } cases[] = {
        {"wpc_movs", 0x0000001Fu, "halt", 3, 0},  {"wpc_movs", 0x0000001Fu, "halt", 2, 0},
        {"wpc_adds", 0x0000001Fu, "halt", 1, 0},  {"wpc_movs", 0x0000003Fu, "t_swi", 3, 2},
        {"wpc_adds", 0x0000003Fu, "t_swi", 1, 0},
    };
    for (const auto& c : cases) {
        // Each return ends in System mode, so every row must enter Undefined again before setting
        // r14 and the SPSR in bank 5.
        m.set_mode(armv4t::kModeUndefined);
        m.cpu.r[14] = sym(c.target) | c.low_bits;
        m.cpu.spsr[5] = c.spsr;
        const Step s = step(c.label);
        EXPECT_EQ(s.status, kExecExceptionReturn) << c.label << " to " << c.target << " | " << c.low_bits;
        EXPECT_EQ(m.cpu.r[15], sym(c.target) + c.pc_offset) << c.label << " to " << c.target << " | " << c.low_bits;
    }
}

// A failed condition still counts as executed in line: the PC moves on by 4 and r2 keeps its
// marker. The second step reuses the same operands and flags, so 1 + 2 shows that the instruction
// really ran.
TEST_F(DataProcessingTest, FailedConditionSkipsAndPassedConditionRuns) {
    m.set_flags("nzcv");
    m.cpu.r[0] = 1;
    m.cpu.r[1] = 2;
    m.cpu.r[2] = kUntouched;
    Step s = step("cond_fail");
    EXPECT_EQ(s.status, kExecInLine);
    EXPECT_EQ(m.cpu.r[2], kUntouched);
    EXPECT_EQ(m.cpu.r[15], sym("cond_fail") + 4);
    s = step("cond_pass");
    EXPECT_EQ(m.cpu.r[2], 3u);
}

TEST_F(DataProcessingTest, BranchesSetPcAndLink) {
    Step s = step("br_b");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    s = step("br_bl");
    EXPECT_EQ(m.cpu.r[14], sym("br_bl") + 4);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    // Bit 0 of the BX target selects Thumb state and is not part of the address. This case comes
    // last because it leaves the CPU in Thumb.
    m.cpu.r[0] = sym("t_swi") | 1;
    s = step("br_bx");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("t_swi"));
    EXPECT_EQ(m.cpu.thumb, 1);
    EXPECT_NE(m.cpu.psr & armv4t::kPsrT, 0);
    // Stepping without a label continues from the current PC and state, so reaching the Thumb SWI
    // shows that the branch target is executed as Thumb code.
    EXPECT_EQ(m.step().status, armv4t::kExecSwi);
}

}  // namespace
}  // namespace interp_test
