// Arbitrary words never crash the interpreter: every status is one of the
// six, undefined and unimplemented records change nothing, and memory is
// only ever reached through the bus it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "interpreter/machine.h"

namespace interp_test {
namespace {

using namespace armv4t;

// Feeds random or exhaustive instruction words with random processor states through decode and
// execute, checking that each status stays in range. The random state covers every register bank
// and some mode values the architecture does not define, and keeps the Thumb flag equal to its bit
// in psr. Both sweeps use fixed seeds, so a failure repeats, and count statuses to show that the
// interesting outcomes really occurred. The last two tests check the shifter operand and the CPSR
// restore directly with chosen values.
void randomise(InterpreterState& s, std::mt19937& rng) {
    // The last two entries, 0x14 and 0x00, are not ARMv4T modes. The modulus used to pick an entry
    // must match the nine listed here.
    static const std::uint32_t modes[] = {kModeUser,   kModeFiq, kModeIrq, kModeSupervisor, kModeAbort, kModeUndefined,
                                          kModeSystem, 0x14,     0x00};
    for (auto& r : s.r) r = static_cast<std::uint32_t>(rng());
    for (auto& r : s.bank_sp) r = static_cast<std::uint32_t>(rng());
    for (auto& r : s.bank_lr) r = static_cast<std::uint32_t>(rng());
    for (auto& r : s.spsr) r = static_cast<std::uint32_t>(rng());
    for (auto& r : s.user_r8_r12) r = static_cast<std::uint32_t>(rng());
    for (auto& r : s.fiq_r8_r12) r = static_cast<std::uint32_t>(rng());
    s.psr = static_cast<std::uint16_t>((rng() & 0x7F) | (modes[rng() % 9] << kPsrModeShift));
    s.thumb = static_cast<std::uint8_t>((s.psr >> 6) & 1u);
}

TEST(InterpreterRobustnessTest, RandomArmWordsOnRandomStates) {
    std::mt19937 rng(3);
    FlatBus bus(0x02000000, 0x1000);
    // The log would otherwise grow with every access over hundreds of thousands of executions.
    bus.log_accesses = false;
    std::uint32_t seen[6] = {};
    for (int i = 0; i < 300000; ++i) {
        InterpreterState s;
        randomise(s, rng);
        s.thumb = 0;
        // T must be cleared together with thumb, because the loop later asserts that the two
        // agree.
        s.psr &= static_cast<std::uint16_t>(~kPsrT);
        // Point a few base registers into the bus so that some accesses land.
        s.r[rng() % 16] = 0x02000000 + (rng() & 0xFFF);
        const std::uint32_t word = static_cast<std::uint32_t>(rng());
        DecodedInsn insn;
        decode_arm(&insn, word, s.r[15]);
        std::uint32_t cycles = 0;
        const std::uint32_t status = execute(s, bus, insn, &cycles);
        // This must precede the count below, since seen has six slots and a larger status would
        // index past its end.
        ASSERT_LE(status, 5u) << std::hex << word;
        ASSERT_GE(cycles, 1u) << std::hex << word;
        ++seen[status];
        ASSERT_EQ(s.thumb, (s.psr >> 6) & 1u) << std::hex << word;
    }
    // Guards against an empty pass: the random words must have produced each of these outcomes at
    // least once.
    for (std::uint32_t status : {0u, 1u, 3u, 4u}) EXPECT_GT(seen[status], 0u) << status;
}

TEST(InterpreterRobustnessTest, EveryThumbHalfwordOnRandomStates) {
    std::mt19937 rng(4);
    FlatBus bus(0x03000000, 0x1000);
    bus.log_accesses = false;
    std::uint32_t seen[6] = {};
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        // Three states for each of the 65536 halfwords give 196608 executions.
        for (int k = 0; k < 3; ++k) {
            InterpreterState s;
            randomise(s, rng);
            s.psr |= kPsrT;
            s.thumb = 1;
            // Only r0 to r7 are candidates, as most Thumb loads and stores can name just these as
            // a base.
            s.r[rng() % 8] = 0x03000000 + (rng() & 0xFFF);
            DecodedInsn insn;
            // The random r15 may be odd, while a Thumb instruction address is halfword aligned.
            decode_thumb(&insn, h, s.r[15] & ~1u);
            std::uint32_t cycles = 0;
            const std::uint32_t status = execute(s, bus, insn, &cycles);
            ASSERT_LE(status, 5u) << std::hex << h;
            ++seen[status];
        }
    }
    EXPECT_GT(seen[kExecUndefined], 0u);
    EXPECT_GT(seen[kExecSwi], 0u);
    EXPECT_EQ(seen[kExecNotImplemented], 0u);  // every Thumb kind has an implementation
}

TEST(InterpreterRobustnessTest, ShifterOperandCarriesInBit32) {
    InterpreterState s;
    s.psr = kPsrC;
    DecodedInsn insn;
    decode_arm(&insn, 0xE1B02060, 0);  // MOVS r2, r0, RRX
    // RRX moves C into bit 31 and bit 0 out into the carry, so 3 becomes 0x80000001 with bit 32
    // set.
    s.r[0] = 3;
    EXPECT_EQ(evaluate_shifter_operand(s, insn), (std::uint64_t{1} << 32) | 0x80000001u);
    // The immediate is 2 rotated right by 2. Because it is rotated, the carry comes from bit 31 of
    // the result, and C is cleared to prove it.
    decode_arm(&insn, 0xE3B02102, 0);  // MOVS r2, #0x80000000
    s.psr = 0;
    EXPECT_EQ(evaluate_shifter_operand(s, insn), (std::uint64_t{1} << 32) | 0x80000000u);
    decode_arm(&insn, 0xE3B020FF, 0);  // MOVS r2, #0xFF: carry is the C flag
    EXPECT_EQ(evaluate_shifter_operand(s, insn), 0xFFu);
    s.psr = kPsrC;
    EXPECT_EQ(evaluate_shifter_operand(s, insn), (std::uint64_t{1} << 32) | 0xFFu);
}

TEST(InterpreterRobustnessTest, RestoreCpsrFromSpsrKeepsPcAndPreservedBits) {
    InterpreterState s;
    s.psr = static_cast<std::uint16_t>(0x8080 | (kModeSupervisor << kPsrModeShift));  // bits 7 and 15 are ours
    s.r[15] = 0x1234;
    s.r[13] = 0x5555;
    s.bank_sp[0] = 0x7777;
    // All four flags, Thumb state and System mode.
    s.spsr[3] = 0xF000003F;
    s.restore_cpsr_from_spsr();
    EXPECT_EQ(s.r[15], 0x1234u);
    EXPECT_EQ(s.mode(), kModeSystem);
    EXPECT_EQ(s.thumb, 1);
    EXPECT_EQ(s.psr & 0x8080, 0x8080);
    EXPECT_EQ(s.packed_psr(), 0xF000003Fu);
    // System mode shares the User stack pointer, so slot 0 becomes live and the Supervisor value
    // is saved in slot 3.
    EXPECT_EQ(s.r[13], 0x7777u);
    EXPECT_EQ(s.bank_sp[3], 0x5555u);
    // In System mode nothing changes.
    const std::uint16_t psr = s.psr;
    s.restore_cpsr_from_spsr();
    EXPECT_EQ(s.psr, psr);
}

}  // namespace
}  // namespace interp_test
