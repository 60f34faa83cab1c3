// The conversion between g_cpu's packed CPSR record and the interpreter's
// register block: every register and bank carried one to one, the status
// bits moved per the bit map below, the interpreter-only psr bits kept.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/bridge/bridge.h"

namespace {

// Packed CPSR bit -> unpacked psr bit.
struct BitMove {
    unsigned cpsr_bit;
    unsigned psr_bit;
};
// Reference for the exhaustive test below. The flags change order, N going from bit 31 to bit 0
// and V from 28 to 3, while the five mode bits keep theirs and move up by eight. A bit without a
// row here is not carried.
constexpr BitMove kBitMap[] = {{31, 0}, {30, 1}, {29, 2}, {28, 3}, {7, 4},  {6, 5},
                               {5, 6},  {0, 8},  {1, 9},  {2, 10}, {3, 11}, {4, 12}};

// Builds the expected psr one bit at a time. For 0x6000003F, Z and C give 0x0006, T gives 0x0040
// and mode 0x1F gives 0x1F00, together 0x1F46.
std::uint16_t by_bit_map(std::uint32_t cpsr) {
    std::uint16_t psr = 0;
    for (const BitMove& m : kBitMap)
        if (cpsr & (1u << m.cpsr_bit)) psr = static_cast<std::uint16_t>(psr | (1u << m.psr_bit));
    return psr;
}

// The inverse mapping. Psr bits without a row drop out: 0xF380 yields 0x13, its bits 7 and 13-15
// leaving no mark.
std::uint32_t from_bit_map(std::uint16_t psr) {
    std::uint32_t cpsr = 0;
    for (const BitMove& m : kBitMap)
        if (psr & (1u << m.psr_bit)) cpsr |= 1u << m.cpsr_bit;
    return cpsr;
}

// One conversion to the interpreter: old_psr is what its block holds beforehand, psr and thumb
// what it must hold afterwards. The thumb field repeats the T bit outside psr.
struct StatusCase {
    std::uint32_t cpsr;
    std::uint16_t old_psr;
    std::uint16_t psr;
    std::uint8_t thumb;
};

TEST(CpuConversionTest, StatusWordCases) {
    const StatusCase cases[] = {
        {0x0000001F, 0x0000, 0x1F00, 0},  // System, no flags
        {0x80000010, 0x0000, 0x1001, 0},  // N in User mode
        {0x6000003F, 0x0000, 0x1F46, 1},  // Z C, Thumb, System
        {0x100000D2, 0x0000, 0x1238, 0},  // V, IRQ and FIQ masked, IRQ mode
        {0xF00000FF, 0x0000, 0x1F7F, 1},  // every carried bit
        {0x0FFFFF00, 0x0000, 0x0000, 0},  // bits 8-27 are not carried
        {0x00000013, 0xE080, 0xF380, 0},  // psr bit 7 and bits 13-15 keep their value
        {0x00000013, 0x1F7F, 0x1300, 0},  // every carried psr bit is replaced
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.cpsr);
        GuestCpuState cpu{};
        cpu.cpsr = c.cpsr;
        armv4t::InterpreterState state;
        state.psr = c.old_psr;
        runtime_cpu_to_interpreter(cpu, state);
        EXPECT_EQ(state.psr, c.psr);
        EXPECT_EQ(state.thumb, c.thumb);
        GuestCpuState back{};
        // Starting from all ones shows that the way back writes the whole word. Bits 8-27 must
        // come out as zero, not keep what the record held before.
        back.cpsr = 0xFFFFFFFF;
        runtime_interpreter_to_cpu(state, back);
        EXPECT_EQ(back.cpsr, c.cpsr & 0xF00000FFu);
    }
}

// The twelve carried bits give 4096 combinations, each tried with three fillings of the uncarried
// CPSR bits and three of the psr bits that must survive.
TEST(CpuConversionTest, EveryStatusBitCombinationFollowsTheBitMap) {
    const std::uint32_t uncarried[] = {0x00000000, 0x0FFFFF00, 0x05A5A500};
    // These values use only psr bits 7 and 13-15, which the map never sets. That is why the
    // expected result below can be a plain OR with the old value.
    const std::uint16_t kept[] = {0x0000, 0xE080, 0x4000};
    for (std::uint32_t combo = 0; combo < 4096; ++combo) {
        // Spreads the counter over the carried bits: its low four go to the flags, the next three
        // to I, F and T, the top five to the mode. For example, 0xFC6 becomes 0x60000000 | 0x80 |
        // 0x1F = 0x6000009F.
        const std::uint32_t carried = ((combo & 0xFu) << 28) | (((combo >> 4) & 7u) << 5) | (combo >> 7);
        for (const std::uint32_t extra : uncarried)
            for (const std::uint16_t old : kept) {
                GuestCpuState cpu{};
                cpu.cpsr = carried | extra;
                armv4t::InterpreterState state;
                state.psr = old;
                runtime_cpu_to_interpreter(cpu, state);
                // ASSERT ends the test at the first mismatch, which keeps a wrong mapping from
                // printing thousands of failures.
                ASSERT_EQ(state.psr, by_bit_map(carried) | old) << std::hex << cpu.cpsr;
                ASSERT_EQ(state.thumb, (carried >> 5) & 1u);
            }
    }
    // The counter is wider than psr because a 16-bit one would wrap to 0 and never reach the limit
    // 0x10000.
    for (std::uint32_t psr = 0; psr < 0x10000; ++psr) {
        armv4t::InterpreterState state;
        state.psr = static_cast<std::uint16_t>(psr);
        state.thumb = 0;  // never read: the T bit comes from psr
        GuestCpuState cpu{};
        runtime_interpreter_to_cpu(state, cpu);
        ASSERT_EQ(cpu.cpsr, from_bit_map(static_cast<std::uint16_t>(psr))) << std::hex << psr;
    }
}

// Each array gets its own leading digits and each element its index, so a value that lands in the
// wrong bank or slot names its origin: 0x30000002 can only be r14_bank[2].
TEST(CpuConversionTest, EveryRegisterAndBankIsCarriedBothWays) {
    GuestCpuState cpu{};
    for (std::uint32_t i = 0; i < 16; ++i) cpu.R[i] = 0x10000000u + i;
    for (std::uint32_t i = 0; i < 6; ++i) {
        cpu.r13_bank[i] = 0x20000000u + i;
        cpu.r14_bank[i] = 0x30000000u + i;
        cpu.spsr[i] = 0x40000000u + i;
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        cpu.r8_r12_usr[i] = 0x50000000u + i;
        cpu.r8_r12_fiq[i] = 0x60000000u + i;
    }
    cpu.cpsr = 0x0000001F;
    armv4t::InterpreterState state;
    runtime_cpu_to_interpreter(cpu, state);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(state.r[i], 0x10000000u + i);
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(state.bank_sp[i], 0x20000000u + i);
        EXPECT_EQ(state.bank_lr[i], 0x30000000u + i);
        EXPECT_EQ(state.spsr[i], 0x40000000u + i);
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(state.user_r8_r12[i], 0x50000000u + i);
        EXPECT_EQ(state.fiq_r8_r12[i], 0x60000000u + i);
    }

    // A second set of values, different from the first, proves that the way back reads the block
    // as it stands now.
    for (std::uint32_t i = 0; i < 16; ++i) state.r[i] = 0x0A000000u + i;
    for (std::uint32_t i = 0; i < 6; ++i) {
        state.bank_sp[i] = 0x0B000000u + i;
        state.bank_lr[i] = 0x0C000000u + i;
        state.spsr[i] = 0x0D000000u + i;
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        state.user_r8_r12[i] = 0x0E000000u + i;
        state.fiq_r8_r12[i] = 0x0F000000u + i;
    }
    GuestCpuState back{};
    runtime_interpreter_to_cpu(state, back);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(back.R[i], 0x0A000000u + i);
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(back.r13_bank[i], 0x0B000000u + i);
        EXPECT_EQ(back.r14_bank[i], 0x0C000000u + i);
        EXPECT_EQ(back.spsr[i], 0x0D000000u + i);
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.r8_r12_usr[i], 0x0E000000u + i);
        EXPECT_EQ(back.r8_r12_fiq[i], 0x0F000000u + i);
    }
    // The psr was not touched after the first conversion, so it still holds 0x1F00 and returns as
    // System mode.
    EXPECT_EQ(back.cpsr, 0x0000001Fu);
}

}  // namespace
