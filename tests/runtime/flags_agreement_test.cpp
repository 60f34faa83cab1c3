// Property: for random operands, the runtime's flag and shifter helpers (what
// generated code uses) and the reference interpreter give the same results
// and flags, for every class of flag-setting operation.
#include <gtest/gtest.h>

#include <random>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "interpreter/flat_bus.h"
#include "runtime/flags/arm_flags.h"

namespace {

using namespace armv4t;

// Works out ARM results and flags in two ways and compares them: the runtime helpers act on the
// global g_cpu.cpsr, the interpreter on an InterpreterState of its own. The operand tests give
// both sides the same values and starting flags, call the helper, run the encoded instruction,
// then compare the destination register and the top four status bits. The condition test instead
// walks through every pairing of condition and flags. Because the helpers overwrite the global
// cpsr, the fixture saves it before each test and restores it afterwards.
class AgreementTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_cpu.cpsr; }
    void TearDown() override { g_cpu.cpsr = saved_; }

    // Runs one ARM word on the interpreter with r0, r1, r2 and the flags given
    // as cpsr bits 28-31; returns rd and leaves the flags in `flags_out`.
    std::uint32_t interpret(std::uint32_t word, std::uint32_t r0, std::uint32_t r1, std::uint32_t r2,
                            std::uint32_t nzcv, std::uint32_t rd, std::uint32_t& flags_out) {
        InterpreterState s;
        // The nibble lands in bits 28-31, so 8 is N, 4 is Z, 2 is C and 1 is V. pack_psr below
        // brings the flags back to the same layout.
        s.psr = unpack_psr((nzcv << 28) | kModeSystem, 0);
        s.r[0] = r0;
        s.r[1] = r1;
        s.r[2] = r2;
        s.r[15] = 0x02000000;
        DecodedInsn insn;
        decode_arm(&insn, word, 0x02000000);
        std::uint32_t cycles = 0;
        EXPECT_EQ(execute(s, bus_, insn, &cycles), kExecInLine) << std::hex << word;
        flags_out = pack_psr(s.psr) >> 28;
        return s.r[rd];
    }

    std::uint32_t random_operand() {
        // Mix edge values with uniform ones so carries and overflows happen often.
        static const std::uint32_t edges[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE};
        // About one operand in four is an edge value. The 8 in the index must stay equal to the
        // size of the table.
        if (rng_() % 4 == 0) return edges[rng_() % 8];
        return static_cast<std::uint32_t>(rng_());
    }

    // The fixed seed makes failures repeatable. Each test has its own fixture and so starts the
    // sequence afresh, whatever ran before it.
    std::mt19937 rng_{20261218};
    interp_test::FlatBus bus_{0x02000000, 0x100};
    std::uint32_t saved_ = 0;
};

constexpr int kRounds = 4000;

TEST_F(AgreementTest, ArithmeticSettersMatchInterpreter) {
    // opcode, runtime form of the result and its flags
    enum { SUB = 2, RSB = 3, ADD = 4, ADC = 5, SBC = 6, RSC = 7, CMP = 10, CMN = 11 };
    // The enum values are the ARM opcode field, placed at bit 21. For ADD the word becomes
    // 0xE0100000 | 4 << 21 | 2 << 12 | 1 = 0xE0902001, which is ADDS r2, r0, r1.
    for (int op : {SUB, RSB, ADD, ADC, SBC, RSC, CMP, CMN}) {
        // <op>S r2, r0, r1
        const std::uint32_t word = 0xE0100000u | (static_cast<std::uint32_t>(op) << 21) | (0u << 16) | (2u << 12) | 1u;
        for (int i = 0; i < kRounds; ++i) {
            const std::uint32_t a = random_operand(), b = random_operand(), nzcv = rng_() & 0xF;
            // C is bit 1 of the nibble: nzcv = 6 (Z and C) gives c = 1.
            const std::uint32_t c = (nzcv >> 1) & 1u;
            std::uint32_t expect;
            // Starts from the flags the interpreter will get, with 0x1F as the System mode bits.
            g_cpu.cpsr = (nzcv << 28) | 0x1F;
            switch (op) {
                case SUB:
                case CMP:
                    expect = a - b;
                    arm_set_nzcv_sub(a, b, expect);
                    break;
                case RSB:
                    // Reverse subtraction takes a from b, so the helper gets its operands swapped
                    // too. RSC below does the same.
                    expect = b - a;
                    arm_set_nzcv_sub(b, a, expect);
                    break;
                case ADD:
                case CMN:
                    expect = a + b;
                    arm_set_nzcv_add(a, b, expect);
                    break;
                case ADC:
                    expect = a + b + c;
                    arm_set_nzcv_adc(a, b, c, expect);
                    break;
                case SBC:
                    // On ARM a clear C means a borrow: 5 - 3 gives 2 with c = 1 and 1 with c = 0.
                    expect = a - b - (1 - c);
                    arm_set_nzcv_sbc(a, b, c, expect);
                    break;
                default:
                    expect = b - a - (1 - c);
                    arm_set_nzcv_sbc(b, a, c, expect);
                    break;  // RSC
            }
            std::uint32_t flags;
            // r2 is both the third input and the destination. Starting it at 0xDEAD makes a
            // missing write stand out. CMP and CMN write no register, so for them only the flags
            // are compared.
            const std::uint32_t got = interpret(word, a, b, 0xDEAD, nzcv, 2, flags);
            if (op != CMP && op != CMN) {
                EXPECT_EQ(got, expect) << op << " " << std::hex << a << " " << b;
            }
            // An assertion, so the test stops at the first disagreement instead of reporting
            // thousands.
            ASSERT_EQ(flags, g_cpu.cpsr >> 28)
                << "op " << op << std::hex << " a=" << a << " b=" << b << " nzcv=" << nzcv;
        }
    }
}

TEST_F(AgreementTest, LogicalSettersAndShifterMatchInterpreter) {
    using ShiftFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, int);
    // The order matches the shift type field in bits 5-6 of the instruction, so type serves both
    // as index and as encoding.
    const ShiftFn shifts[4] = {arm_lsl_carry, arm_lsr_carry, arm_asr_carry, arm_ror_carry};
    enum { AND = 0, EOR = 1, TST = 8, TEQ = 9, ORR = 12, MOV = 13, BIC = 14, MVN = 15 };
    for (int op : {AND, EOR, TST, TEQ, ORR, MOV, BIC, MVN}) {
        for (std::uint32_t type = 0; type < 4; ++type) {
            // <op>S r3, r0, r1, <type> r2
            const std::uint32_t word = 0xE0100010u | (static_cast<std::uint32_t>(op) << 21) | (0u << 16) | (3u << 12) |
                                       (2u << 8) | (type << 5) | 1u;
            // Four shift types with 1000 rounds each keep the total per opcode at kRounds.
            for (int i = 0; i < kRounds / 4; ++i) {
                const std::uint32_t a = random_operand(), v = random_operand(), nzcv = rng_() & 0xF;
                // Two rounds in three use amounts from 0 to 69, which covers 0, 32 and beyond. The
                // rest use a full random word to exercise the bits above the low byte.
                const std::uint32_t amount_reg =
                    (rng_() % 3 == 0) ? static_cast<std::uint32_t>(rng_()) : static_cast<std::uint32_t>(rng_() % 70);
                g_cpu.cpsr = (nzcv << 28) | 0x1F;
                // A shift by register uses only the low byte of that register: 0x120 shifts by 32,
                // and 0x100 shifts by 0.
                const std::uint32_t b = shifts[type](v, amount_reg & 0xFF, 1);
                // Must be read after the shift, which leaves its carry in cpsr. For an amount of 0
                // the helper does not touch C, so this is the starting carry.
                const int carry = (g_cpu.cpsr & CPSR_C_BIT) ? 1 : 0;
                std::uint32_t r;
                switch (op) {
                    case AND:
                    case TST: r = a & b; break;
                    case EOR:
                    case TEQ: r = a ^ b; break;
                    case ORR: r = a | b; break;
                    case MOV: r = b; break;
                    case BIC: r = a & ~b; break;
                    default: r = ~b; break;
                }
                // Logical operations take C from the shifter and leave V alone, so V must still
                // match the starting nibble on both sides.
                arm_set_nzc_logic(r, carry);
                std::uint32_t flags;
                InterpreterState s;
                // Runs the interpreter here because the destination is r3, which interpret() has
                // no argument for and which needs the 0xDEAD marker.
                const std::uint32_t got = [&] {
                    s.psr = unpack_psr((nzcv << 28) | kModeSystem, 0);
                    s.r[0] = a;
                    s.r[1] = v;
                    s.r[2] = amount_reg;
                    s.r[3] = 0xDEAD;
                    DecodedInsn insn;
                    decode_arm(&insn, word, 0x02000000);
                    EXPECT_EQ(execute(s, bus_, insn, nullptr), kExecInLine);
                    flags = pack_psr(s.psr) >> 28;
                    return s.r[3];
                }();
                if (op != TST && op != TEQ) {
                    EXPECT_EQ(got, r);
                }
                ASSERT_EQ(flags, g_cpu.cpsr >> 28) << "op " << op << " shift " << type << std::hex << " v=" << v
                                                   << " amount=" << amount_reg << " nzcv=" << nzcv;
            }
        }
    }
}

TEST_F(AgreementTest, ImmediateShiftEncodingsMatchLiteralAmounts) {
    // MOVS r2, r0, <type> #n: LSR/ASR #0 encode 32, which the helpers take literally.
    using ShiftFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, int);
    const ShiftFn shifts[4] = {arm_lsl_carry, arm_lsr_carry, arm_asr_carry, arm_ror_carry};
    for (std::uint32_t type = 0; type < 4; ++type) {
        for (std::uint32_t n = 0; n < 32; ++n) {
            if (type == 3 && n == 0) continue;  // RRX, not expressible with the helpers
            const std::uint32_t word = 0xE1B02000u | (n << 7) | (type << 5);
            // Type 1 with n = 0 gives the word 0xE1B02020, and the helper is then called with 32:
            // 0x80000000 turns into 0 with C set. LSL #0 stays a shift by 0 and keeps C.
            const std::uint32_t literal = (n == 0 && (type == 1 || type == 2)) ? 32 : n;
            for (int i = 0; i < 50; ++i) {
                const std::uint32_t v = random_operand(), nzcv = rng_() & 0xF;
                g_cpu.cpsr = (nzcv << 28) | 0x1F;
                const std::uint32_t r = shifts[type](v, literal, 1);
                arm_set_nzc_logic(r, (g_cpu.cpsr & CPSR_C_BIT) != 0);
                std::uint32_t flags;
                EXPECT_EQ(interpret(word, v, 0, 0, nzcv, 2, flags), r);
                ASSERT_EQ(flags, g_cpu.cpsr >> 28) << type << " #" << n;
            }
        }
    }
}

TEST_F(AgreementTest, MultiplyFlagsMatchSetNz) {
    for (int i = 0; i < kRounds; ++i) {
        const std::uint32_t a = random_operand(), b = random_operand(), nzcv = rng_() & 0xF;
        g_cpu.cpsr = (nzcv << 28) | 0x1F;
        // arm_set_nz writes N and Z only, so comparing all four flags also requires the
        // interpreter to keep C and V through MULS. The product is cut to 32 bits: 0x80000000 * 2
        // is 0 and sets Z.
        arm_set_nz(a * b);
        std::uint32_t flags;
        // MULS r2, r0, r1
        EXPECT_EQ(interpret(0xE0120190u, a, b, 0, nzcv, 2, flags), a * b);
        ASSERT_EQ(flags, g_cpu.cpsr >> 28);
    }
}

TEST_F(AgreementTest, ConditionsMatch) {
    for (std::uint32_t cond = 0; cond < 16; ++cond) {
        for (std::uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
            g_cpu.cpsr = (nzcv << 28) | 0x1F;
            const std::uint16_t psr = unpack_psr(g_cpu.cpsr, 0);
            // The interpreter's test takes the low byte of the unpacked status, so the flags have
            // to lie within it. Both answers are compared as true or false, not as exact numbers.
            EXPECT_EQ(arm_cond_passes(cond) != 0,
                      condition_passed(static_cast<std::uint8_t>(cond), static_cast<std::uint8_t>(psr)));
        }
    }
}

}  // namespace
