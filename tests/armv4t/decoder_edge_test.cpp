// Decoder corner cases, the kind tables and the multiplier timing.
#include <gtest/gtest.h>

#include <cstring>

#include "armv4t/decoder.h"
#include "asm_corpus.h"

namespace {

using armv4t::DecodedInsn;
using armv4t::OpKind;

struct EdgeCase {
    bool thumb;
    std::uint32_t word;
    std::uint32_t pc;
    const char* expect;  // as in the corpus
};

class DecoderEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DecoderEdgeTest, DecodesAsWrittenDown) {
    const EdgeCase& c = GetParam();
    DecodedInsn expected{};
    expected.address = c.pc;
    expected.raw = c.word;
    expected.thumb = c.thumb;
    std::string error;
    ASSERT_TRUE(armv4t_test::parse_expectation(c.expect, &expected, &error)) << error;
    if (!c.thumb) expected.cond = static_cast<std::uint8_t>(c.word >> 28);
    DecodedInsn actual{};
    if (c.thumb) {
        armv4t::decode_thumb(&actual, c.word, c.pc);
    } else {
        armv4t::decode_arm(&actual, c.word, c.pc);
    }
    EXPECT_EQ(armv4t_test::describe_difference(expected, actual), "") << std::hex << c.word;
}

// Condition and branch cases the assembler will not emit directly.
INSTANTIATE_TEST_SUITE_P(
    Words, DecoderEdgeTest,
    ::testing::Values(
        // BX LR under any condition, including NV, is still BX.
        EdgeCase{false, 0xE12FFF1Eu, 0x08000000u, "op=bx rm=14 x ends ind ret"},
        EdgeCase{false, 0x112FFF1Eu, 0x08000000u, "op=bx rm=14 x ends ind ret"},
        EdgeCase{false, 0xF12FFF1Eu, 0x08000000u, "op=bx rm=14 x ends ind ret"},
        // B with offset -2 targets itself; the target wraps modulo 2^32.
        EdgeCase{false, 0xEAFFFFFEu, 0x08000100u, "op=b tgt=0 ends"},
        EdgeCase{false, 0xEAFFFFFDu, 0x00000000u, "op=b tgt=-4 ends"},
        EdgeCase{false, 0xEB000000u, 0xFFFFFFFCu, "op=bl tgt=8 link call ends"},
        // NV words decode as their class.
        EdgeCase{false, 0xFA000000u, 0x0u, "op=b tgt=8 ends"}, EdgeCase{false, 0xFF000001u, 0x0u, "op=swi aux=1"},
        EdgeCase{false, 0xF5910000u, 0x0u, "op=ldr base=1 pre up"},
        // MRS ignores the bits it does not use; MUL ignores bit 22.
        EdgeCase{false, 0xE14F0F6Fu, 0x0u, "op=mrs rd=0 spsr"},
        EdgeCase{false, 0xE0404291u, 0x0u, "op=mul rd=0 rn=4 rs=2 rm=1"},
        // SWP ignores bits 8-11.
        EdgeCase{false, 0xE1020F91u, 0x0u, "op=swp rd=0 rn=2 rm=1"},
        // MSR with bit 4 set in the register form still reads only Rm; with
        // bits 4 and 7 set the word belongs to the halfword space (undefined).
        EdgeCase{false, 0xE129F073u, 0x0u, "op=msr fields=9 reg=3"}, EdgeCase{false, 0xE129F0F3u, 0x0u, "op=UND und"},
        // Thumb: 0xDE00 is a branch with condition 14; 0xDF12 is SWI.
        EdgeCase{true, 0xDE00u, 0x0u, "op=b tgt=4 ends"}, EdgeCase{true, 0xDEFFu, 0x100u, "op=b tgt=2 ends"},
        EdgeCase{true, 0xDF12u, 0x0u, "op=swi aux=0x12"},
        // Thumb LSR #0 stays LSR with amount 0 (32 to the executor).
        EdgeCase{true, 0x0800u, 0x0u, "op=mov s shift=lsr reg=0"},
        // NEG r0, r1 and MUL r0, r1.
        EdgeCase{true, 0x4248u, 0x0u, "op=rsb s rd=0 rn=1 imm=0 carry=2"},
        EdgeCase{true, 0x4348u, 0x0u, "op=mul s rd=0 rn=0 rm=0 rs=1"},
        // BX with bit 7 set (BLX on later cores) is plain BX here.
        EdgeCase{true, 0x47F0u, 0x0u, "op=bx rm=14 x ends ind ret"},
        // BL pair with zero offsets.
        EdgeCase{true, 0xF000u, 0x08000000u, "op=bl.hi tgt=4 link ends call"},
        EdgeCase{true, 0xF800u, 0x08000002u, "op=bl.lo link ends call"},
        // A BL first half whose high offset is negative.
        EdgeCase{true, 0xF7FFu, 0x08000000u, "op=bl.hi tgt=-0xffc link ends call"},
        // Undefined Thumb space.
        EdgeCase{true, 0xE800u, 0x0u, "op=UND und"}, EdgeCase{true, 0xEC01u, 0x0u, "op=UND und"},
        EdgeCase{true, 0xB100u, 0x0u, "op=UND und"}, EdgeCase{true, 0xB200u, 0x0u, "op=UND und"},
        EdgeCase{true, 0xBA00u, 0x0u, "op=UND und"},
        // Coprocessor and bit-25-and-4 words keep their condition.
        EdgeCase{false, 0x3E000000u, 0x0u, "op=UND und"}, EdgeCase{false, 0xE6000010u, 0x0u, "op=UND und"}));

TEST(DecoderClassTest, ShiftImmediateDecoderRejectsTheAddSubtractPattern) {
    DecodedInsn d{};
    armv4t::decode_thumb_shift_immediate(&d, 0x1888u, 0x40);  // adds r0, r1, r2
    EXPECT_EQ(d.op, OpKind::UND);
    EXPECT_EQ(d.undefined, 1);
    EXPECT_EQ(d.thumb, 1);
    EXPECT_EQ(d.cond, 14);
    EXPECT_EQ(d.address, 0x40u);
}

TEST(DecoderClassTest, ShifterOperandDecodesRotationAndCarry) {
    struct Case {
        std::uint32_t word;
        std::uint8_t is_register;
        std::uint32_t imm;
        std::uint32_t carry;
        std::uint8_t shift_type;
        std::uint8_t amount;
    };
    const Case cases[] = {
        {0x020000FFu, 0, 0xFFu, 2, 0, 0},        // no rotation: carry from C
        {0x02000102u, 0, 0x80000000u, 1, 0, 0},  // 2 ror 2
        {0x02000E3Fu, 0, 0x3F0u, 0, 0, 0},       // 0x3F ror 28
        {0x02000F01u, 0, 0x4u, 0, 0, 0},         // 1 ror 30
        {0x00000061u, 1, 0, 0, 4, 0},            // ROR #0 is RRX
        {0x000000E1u, 1, 0, 0, 3, 1},            // ROR #1
        {0x00000F71u, 1, 0, 0, 3, 15},           // ROR by r15 (register form)
        {0x00000F81u, 1, 0, 0, 0, 31},           // LSL #31
    };
    for (const Case& c : cases) {
        armv4t::ShifterOperand op;
        op.imm = 0x12345678u;
        ASSERT_EQ(armv4t::decode_shifter_operand(&op, c.word), &op);
        EXPECT_EQ(op.is_register, c.is_register) << std::hex << c.word;
        EXPECT_EQ(op.imm, c.imm) << std::hex << c.word;
        EXPECT_EQ(op.imm_carry, c.carry) << std::hex << c.word;
        EXPECT_EQ(op.reg.shift_type, c.shift_type) << std::hex << c.word;
        EXPECT_EQ(op.reg.shift_amount, c.amount) << std::hex << c.word;
    }
    armv4t::ShifterOperand by_reg{};
    armv4t::decode_shifter_operand(&by_reg, 0x00000F71u);
    EXPECT_EQ(by_reg.reg.shift_by_register, 1);
}

TEST(OpKindTableTest, MnemonicsCyclesAndMemoryClass) {
    struct Row {
        std::uint16_t kind;
        const char* mnemonic;
        std::uint32_t cycles;
        bool memory_or_multiply;
    };
    const Row rows[] = {
        {0, "UND", 1, false},   {1, "and", 1, false},   {4, "rsb", 1, false},    {9, "tst", 1, false},
        {14, "mov", 1, false},  {16, "mvn", 1, false},  {17, "b", 3, false},     {18, "bl", 3, false},
        {19, "bx", 3, false},   {20, "blx", 3, false},  {21, "bl.hi", 1, false}, {22, "bl.lo", 3, false},
        {23, "ldr", 2, true},   {24, "str", 1, true},   {25, "ldrb", 2, true},   {26, "strb", 1, true},
        {27, "ldrh", 2, true},  {28, "strh", 1, true},  {29, "ldrsb", 2, true},  {30, "ldrsh", 2, true},
        {31, "ldm", 2, true},   {32, "stm", 1, true},   {33, "swp", 2, false},   {34, "swpb", 2, false},
        {35, "mul", 1, true},   {36, "mla", 1, true},   {37, "umull", 1, true},  {38, "umlal", 1, true},
        {39, "smull", 1, true}, {40, "smlal", 1, true}, {41, "swi", 3, false},   {42, "mrs", 1, false},
        {43, "msr", 1, false},  {44, "?", 1, false},    {0xFFFF, "?", 1, false},
    };
    for (const Row& r : rows) {
        const auto kind = static_cast<OpKind>(r.kind);
        EXPECT_STREQ(armv4t::op_mnemonic(kind), r.mnemonic) << r.kind;
        EXPECT_EQ(armv4t::op_base_cycles(kind), r.cycles) << r.kind;
        EXPECT_EQ(armv4t::op_is_memory_or_multiply(kind), r.memory_or_multiply) << r.kind;
    }
}

TEST(MultiplyCyclesTest, EarlyTerminationBySignificantBytes) {
    struct Row {
        std::uint32_t multiplier;
        bool signed_rule;
        std::uint32_t base;
        std::uint32_t cycles;
    };
    const Row rows[] = {
        {0xFFFFFFFFu, true, 0, 1},  {0xFFFFFFFFu, false, 0, 4}, {0x00FFFFFFu, false, 1, 4}, {0x00000000u, true, 0, 1},
        {0x000000FFu, false, 0, 1}, {0x00000100u, false, 0, 2}, {0x0000FFFFu, true, 0, 2},  {0x00010000u, true, 0, 3},
        {0x00FFFFFFu, true, 0, 3},  {0x01000000u, true, 0, 4},  {0x01000000u, false, 2, 6}, {0xFFFFFF00u, true, 0, 1},
        {0xFFFFFEFFu, true, 0, 2},  {0xFFFF0000u, true, 0, 2},  {0xFFFEFFFFu, true, 0, 3},  {0xFF000000u, true, 0, 3},
        {0xFEFFFFFFu, true, 0, 4},  {0x80000000u, true, 0, 4},  {0xFFFFFF80u, true, 1, 2},  {0x80000000u, false, 1, 5},
        {0xFFFFFF00u, false, 0, 4},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(armv4t::multiply_cycles(r.multiplier, r.signed_rule, r.base), r.cycles)
            << std::hex << r.multiplier << " signed=" << r.signed_rule;
    }
}

}  // namespace
