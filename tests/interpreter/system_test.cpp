// Multiplies, PSR transfers in every mode, SWI and undefined entries, and
// the statuses of records the interpreter cannot run.
#include <gtest/gtest.h>

#include <cstring>

#include "interpreter/case_runner.h"

namespace interp_test {
namespace {

using namespace armv4t;

// The lambda takes its arguments by reference, so `sizeof x` is the size of the whole array and
// memcmp covers each bank completely. Only the fields named here are compared: state added to
// InterpreterState goes unnoticed by the "nothing changed" tests until it is listed too.
bool same_state(const InterpreterState& a, const InterpreterState& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(x, y, sizeof x) == 0; };
    return same(a.r, b.r) && a.psr == b.psr && same(a.bank_sp, b.bank_sp) && same(a.bank_lr, b.bank_lr) &&
           same(a.spsr, b.spsr) && same(a.user_r8_r12, b.user_r8_r12) && same(a.fiq_r8_r12, b.fiq_r8_r12) &&
           a.thumb == b.thumb;
}

// One row gives the registers and flags before a single step and what must hold after it. MLA
// takes its accumulator from r3 instead: 2 * 3 + 4 = 10 in the table.
struct MulCase {
    const char* label;
    std::uint32_t r0, r1, r2, r3;  // r2:r3 are also the accumulator of the long forms
    const char* flags_in;
    std::uint32_t lo, hi;  // expected r2 and (long forms) r3
    const char* flags_out;
    std::uint32_t cycles;  // default timing
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of MulCase.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const MulCase& c, std::ostream* os) { *os << c.label << " r1=0x" << std::hex << c.r1; }

class MultiplyTest : public CaseTest, public ::testing::WithParamInterface<MulCase> {};

TEST_P(MultiplyTest, ResultFlagsAndCycles) {
    const MulCase& c = GetParam();
    m.cpu.r[0] = c.r0;
    m.cpu.r[1] = c.r1;
    m.cpu.r[2] = c.r2;
    m.cpu.r[3] = c.r3;
    m.set_flags(c.flags_in);
    const Step s = step(c.label);
    EXPECT_EQ(s.status, kExecInLine);
    EXPECT_EQ(m.cpu.r[2], c.lo);
    // Checked for the short forms too: their rows repeat the incoming r3 as `hi`, so a stray
    // high-word write fails the test.
    EXPECT_EQ(m.cpu.r[3], c.hi);
    EXPECT_EQ(m.flags(), c.flags_out);
    EXPECT_EQ(s.cycles, c.cycles);
}

// Multiplier (Rs = r1) early termination: m = 1..4 by its significant bytes,
// all-ones bytes counting as insignificant for the signed forms. Cycles are
// 1 + m for MUL, 2 + m for MLA/UMULL/SMULL, 3 + m for UMLAL/SMLAL. C and V stay.
const MulCase kMulCases[] = {
    {"mul", 3, 0xFFFFFF80, 0, 0, "nzCV", 0xFFFFFE80, 0, "NzCV", 2},
    {"mul", 0, 5, 9, 0, "Nzcv", 0, 0, "nZcv", 2},
    {"mul", 1, 0x12345678, 0, 0, "nzcv", 0x12345678, 0, "nzcv", 5},
    {"mul", 1, 0x00FF0000, 0, 0, "nzcv", 0x00FF0000, 0, "nzcv", 4},
    {"mla", 2, 3, 0, 4, "nzcv", 10, 4, "nzcv", 3},
    {"umull", 0xFFFFFFFF, 0x80000000, 0, 0, "nzcv", 0x80000000, 0x7FFFFFFF, "nzcv", 6},
    {"umull", 0x10000, 0x10000, 0, 0, "nZcv", 0, 1, "nzcv", 5},        // Z looks at all 64 bits
    {"umull", 5, 0xFFFFFFFF, 0, 0, "nzcv", 0xFFFFFFFB, 4, "nzcv", 6},  // unsigned: 4 bytes
    {"umlal", 0xFFFFFFFF, 1, 1, 0, "nzcv", 0, 1, "nzcv", 4},
    {"smull", 0xFFFFFFFF, 2, 0, 0, "nzcv", 0xFFFFFFFE, 0xFFFFFFFF, "Nzcv", 3},
    {"smull", 5, 0xFFFFFFFF, 0, 0, "nzcv", 0xFFFFFFFB, 0xFFFFFFFF, "Nzcv", 3},  // signed: 1 byte
    {"smlal", 0xFFFFFFFF, 2, 2, 0, "NzcV", 0, 0, "nZcV", 4},
    {"mul_noflags", 0, 7, 9, 0, "NzCV", 0, 0, "NzCV", 2},
};
INSTANTIATE_TEST_SUITE_P(AllForms, MultiplyTest, ::testing::ValuesIn(kMulCases));

using PsrTest = CaseTest;

// Seven modes share six bank slots, because User and System both use slot 0. The tests below index
// the banks through bank_of_mode for that reason.
const std::uint32_t kEveryMode[] = {kModeUser,  kModeFiq,       kModeIrq,   kModeSupervisor,
                                    kModeAbort, kModeUndefined, kModeSystem};

TEST_F(PsrTest, MrsReadsPackedCpsrAndCurrentSpsr) {
    for (std::uint32_t mode : kEveryMode) {
        m.set_mode(mode);
        m.set_flags("NzCv");
        m.cpu.psr |= kPsrI;
        run("mrs_cpsr");
        EXPECT_EQ(m.cpu.r[2], 0xA0000080u | mode);
        // Each slot gets a different value, so the result tells which one was read. User and
        // System are expected to read slot 0, that is 0x100.
        for (std::uint32_t b = 0; b < 6; ++b) m.cpu.spsr[b] = 0x100 + b;
        run("mrs_spsr");
        EXPECT_EQ(m.cpu.r[2], 0x100u + bank_of_mode(mode)) << std::hex << mode;
    }
}

TEST_F(PsrTest, MsrCpsrInEveryModeUserChangesOnlyFlags) {
    for (std::uint32_t mode : kEveryMode) {
        // The previous pass may have ended in Supervisor mode with T set, so each mode starts from
        // a newly built CPU state.
        Machine fresh{kProgramBase, kBusSize};
        m.cpu = fresh.cpu;
        m.set_mode(mode);
        m.cpu.r[13] = 0x1300;
        for (std::uint32_t b = 0; b < 6; ++b) m.cpu.bank_sp[b] = 0x5000 + b;
        m.cpu.r[0] = 0xF00000F3;  // flags, I, F, T, SVC
        EXPECT_EQ(step("msr_cpsr_fc").status, kExecInLine);
        // The step advances by the ARM size of 4 even though the instruction has just set T.
        EXPECT_EQ(m.cpu.r[15], sym("msr_cpsr_fc") + 4);
        EXPECT_EQ(m.flags(), "NZCV");
        // User mode may write the flags but not the control byte, so the mode, I, F, T and the
        // banked r13 all stay as they were.
        if (mode == kModeUser) {
            EXPECT_EQ(m.cpu.mode(), kModeUser);
            EXPECT_EQ(m.cpu.psr & (kPsrI | kPsrF | kPsrT), 0);
            EXPECT_EQ(m.cpu.r[13], 0x1300u);
            continue;
        }
        EXPECT_EQ(m.cpu.mode(), kModeSupervisor) << std::hex << mode;
        EXPECT_EQ(m.cpu.psr & (kPsrI | kPsrF | kPsrT), kPsrI | kPsrF | kPsrT);
        // The Thumb state is held twice, in `thumb` and in the T bit of psr. A write to the
        // control byte has to update both.
        EXPECT_EQ(m.cpu.thumb, 1);
        if (mode == kModeSupervisor) {
            EXPECT_EQ(m.cpu.r[13], 0x1300u);  // same bank: nothing moves
        } else {
            // Slot 3 is Supervisor's, filled with 0x5003 above. The r13 in use before the switch,
            // 0x1300, must be parked in the slot of the mode being left.
            EXPECT_EQ(m.cpu.r[13], 0x5003u);
            EXPECT_EQ(m.cpu.bank_sp[bank_of_mode(mode)], 0x1300u);
        }
    }
}

TEST_F(PsrTest, MsrFlagsFieldLeavesControlByte) {
    m.set_mode(kModeSupervisor);
    // The top nibble 5 is Z and V. The low byte 0xFF would select System mode and set I, F and T
    // if the field mask let it through.
    m.cpu.r[0] = 0x500000FF;
    run("msr_cpsr_f");
    EXPECT_EQ(m.flags(), "nZcV");
    EXPECT_EQ(m.cpu.mode(), kModeSupervisor);
    run("msr_cpsr_imm");
    EXPECT_EQ(m.flags(), "NZCV");
}

TEST_F(PsrTest, MsrControlFromSystemToIrqExchangesR13R14) {
    m.set_mode(kModeSystem);
    m.cpu.r[13] = 0x03007F00;
    m.cpu.r[14] = 0xAAAA;
    m.cpu.bank_sp[2] = 0x03007FA0;
    m.cpu.bank_lr[2] = 0xBBBB;
    // I (0x80) plus the IRQ mode number 0x12.
    m.cpu.r[0] = 0x92;
    const Step s = step("msr_cpsr_c");
    EXPECT_EQ(s.status, kExecInLine);
    EXPECT_EQ(m.cpu.mode(), kModeIrq);
    EXPECT_EQ(m.cpu.r[13], 0x03007FA0u);
    EXPECT_EQ(m.cpu.r[14], 0xBBBBu);
    // System's pair goes to slot 0, while IRQ's pair has come out of slot 2. Saving must come
    // before loading, or the outgoing values would be lost.
    EXPECT_EQ(m.cpu.bank_sp[0], 0x03007F00u);
    EXPECT_EQ(m.cpu.bank_lr[0], 0xAAAAu);
}

// FIQ has its own r8 to r12, while the other modes share one set. Entering FIQ stores the shared
// set in user_r8_r12 and loads fiq_r8_r12; leaving reverses this. The values 0x100 + i and 0xF00 +
// i keep the two sets apart.
TEST_F(PsrTest, MsrIntoAndOutOfFiqSwapsR8ToR12) {
    m.set_mode(kModeIrq);
    for (int i = 8; i <= 12; ++i) {
        m.cpu.r[i] = 0x100 + i;
        m.cpu.fiq_r8_r12[i - 8] = 0xF00 + i;
    }
    m.cpu.r[0] = 0x91;
    run("msr_cpsr_c");
    EXPECT_EQ(m.cpu.mode(), kModeFiq);
    for (int i = 8; i <= 12; ++i) {
        EXPECT_EQ(m.cpu.r[i], 0xF00u + i);
        EXPECT_EQ(m.cpu.user_r8_r12[i - 8], 0x100u + i);
    }
    // Back to IRQ (0x12), which must find the values it had before the switch.
    m.cpu.r[0] = 0x92;
    run("msr_cpsr_c");
    for (int i = 8; i <= 12; ++i) EXPECT_EQ(m.cpu.r[i], 0x100u + i);
}

TEST_F(PsrTest, MsrSpsrWritesCurrentBankSlotUnderMask) {
    for (std::uint32_t mode : kEveryMode) {
        std::memset(m.cpu.spsr, 0, sizeof m.cpu.spsr);
        m.set_mode(mode);
        m.cpu.r[0] = 0xF00000DF;
        run("msr_spsr_all");
        EXPECT_EQ(m.cpu.spsr[bank_of_mode(mode)], 0xF00000DFu) << std::hex << mode;
        // Every byte differs from what the slot holds, so a leak through the mask would show. Only
        // 0x0F replaces 0xF0, and the low byte stays 0xDF.
        m.cpu.r[0] = 0x0FFFFF00;
        run("msr_spsr_f");
        EXPECT_EQ(m.cpu.spsr[bank_of_mode(mode)], 0x0F0000DFu);  // only the top byte taken
    }
}

TEST_F(PsrTest, SwiReturnsStatusThreeAndLeavesStateForTheCaller) {
    m.set_mode(kModeUser);
    m.set_flags("nZCv");
    // The PC is placed before the snapshot is taken, so the comparison below also proves that the
    // SWI itself does not advance r15.
    m.cpu.r[15] = sym("swi_arm");
    const InterpreterState before = m.cpu;
    const Step s = step("swi_arm");
    EXPECT_EQ(s.status, kExecSwi);
    EXPECT_EQ(s.cycles, 3u);
    EXPECT_TRUE(same_state(before, m.cpu));

    const std::uint32_t address = sym("swi_arm");
    m.cpu.r[13] = 0x1111;
    m.cpu.bank_sp[3] = 0x03007FE0;
    // Entering the exception is a separate call made by the code that ran the step. It passes the
    // address after the SWI, which becomes r14, while r15 goes to the vector at 0x08.
    m.cpu.enter_swi(address + 4);
    EXPECT_EQ(m.cpu.mode(), kModeSupervisor);
    EXPECT_EQ(m.cpu.r[15], 0x08u);
    EXPECT_EQ(m.cpu.r[14], address + 4);
    EXPECT_EQ(m.cpu.r[13], 0x03007FE0u);
    EXPECT_EQ(m.cpu.bank_sp[0], 0x1111u);
    EXPECT_EQ(m.cpu.spsr[3], 0x60000010u);
    EXPECT_NE(m.cpu.psr & kPsrI, 0);
    EXPECT_EQ(m.flags(), "nZCv");
}

TEST_F(PsrTest, ThumbSwiEntryClearsThumbState) {
    m.set_mode(kModeSystem);
    const Step s = step("t_swi", true);
    EXPECT_EQ(s.status, kExecSwi);
    EXPECT_EQ(m.cpu.r[15], sym("t_swi"));
    m.cpu.enter_swi(sym("t_swi") + 2);
    EXPECT_EQ(m.cpu.thumb, 0);
    EXPECT_EQ(m.cpu.psr & kPsrT, 0);
    EXPECT_EQ(m.cpu.r[14], sym("t_swi") + 2);
    // T (0x20) plus System mode 0x1F. The saved copy keeps T so that the return can resume in
    // Thumb, although the handler starts in ARM state.
    EXPECT_EQ(m.cpu.spsr[3], 0x0000003Fu);
}

TEST_F(PsrTest, IrqEntryFromFiqBanksFiqRegisters) {
    m.set_mode(kModeFiq);
    for (int i = 8; i <= 12; ++i) {
        m.cpu.r[i] = 0xF00 + i;
        m.cpu.user_r8_r12[i - 8] = 0x100 + i;
    }
    m.cpu.bank_sp[2] = 0x03007FA0;
    m.cpu.enter_irq(0x08000100);
    EXPECT_EQ(m.cpu.mode(), kModeIrq);
    // enter_irq is given the address to resume at and stores it plus 4, the offset that an IRQ
    // handler's usual return, SUBS PC, LR, #4, takes off again.
    EXPECT_EQ(m.cpu.r[14], 0x08000104u);
    EXPECT_EQ(m.cpu.r[15], 0x18u);
    EXPECT_EQ(m.cpu.r[13], 0x03007FA0u);
    EXPECT_EQ(m.cpu.spsr[2], 0x00000011u);
    for (int i = 8; i <= 12; ++i) {
        EXPECT_EQ(m.cpu.r[i], 0x100u + i);
        EXPECT_EQ(m.cpu.fiq_r8_r12[i - 8], 0xF00u + i);
    }
    // The handler's return brings FIQ's registers back.
    m.cpu.return_from_exception(0x08000100);
    // The mode comes from spsr[2], saved as 0x11 on entry, and the change of mode swaps r8 to r12
    // once more.
    EXPECT_EQ(m.cpu.mode(), kModeFiq);
    for (int i = 8; i <= 12; ++i) EXPECT_EQ(m.cpu.r[i], 0xF00u + i);
}

TEST_F(PsrTest, UndefinedWordsGiveStatusFourWithoutChange) {
    for (const char* label : {"und_arm", "und_coprocessor"}) {
        const InterpreterState before = m.cpu;
        const Step s = step(label);
        EXPECT_EQ(s.status, kExecUndefined) << label;
        EXPECT_EQ(s.cycles, 1u);
        // The step moved r15 to the label after the snapshot was taken. Putting the old value back
        // leaves the PC out of the comparison.
        m.cpu.r[15] = before.r[15];
        EXPECT_TRUE(same_state(before, m.cpu)) << label;
        EXPECT_EQ(m.bus.log.size(), 0u);
    }
    const Step t = step("t_und", true);
    EXPECT_EQ(t.status, kExecUndefined);
    EXPECT_STREQ(execute_status_name(t.status), "Undefined");
}

// The condition is tested before the undefined status is given: a word whose condition fails just
// moves the PC on by 4.
TEST_F(PsrTest, UndefinedWordWithFailingConditionIsSkipped) {
    const Step s = step("und_nv");
    EXPECT_EQ(s.status, kExecInLine);
    EXPECT_EQ(m.cpu.r[15], sym("und_nv") + 4);
}

TEST_F(PsrTest, UnimplementedKindsGiveStatusFive) {
    for (std::uint16_t kind : {std::uint16_t{20}, std::uint16_t{0}, std::uint16_t{44}, std::uint16_t{0xFFFF}}) {
        DecodedInsn insn{};
        insn.address = 0x02000000;
        // The condition must pass, otherwise the instruction could be skipped as in-line before
        // its kind is looked at.
        insn.cond = kCondAlways;
        insn.op = static_cast<OpKind>(kind);
        const InterpreterState before = m.cpu;
        std::uint32_t cycles = 0;
        EXPECT_EQ(execute(m.cpu, m.bus, insn, &cycles), kExecNotImplemented) << kind;
        EXPECT_EQ(cycles, 1u);
        // execute is called directly, with no step to place the PC, so r15 is part of this
        // comparison.
        EXPECT_TRUE(same_state(before, m.cpu));
    }
    EXPECT_STREQ(execute_status_name(kExecNotImplemented), "NotImplemented");
}

}  // namespace
}  // namespace interp_test
