// Condition test, shifter helpers and flag setters on g_cpu.cpsr.
#include <gtest/gtest.h>

#include "runtime/flags/arm_flags.h"

namespace {

constexpr std::uint32_t kC = CPSR_C_BIT;

class FlagsTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_cpu.cpsr; }
    void TearDown() override { g_cpu.cpsr = saved_; }
    std::uint32_t saved_ = 0;
};

struct ShiftCase {
    // Called with value, amount and a switch that says whether C may be written.
    std::uint32_t (*fn)(std::uint32_t, std::uint32_t, int);
    const char* name;
    std::uint32_t value, amount;
    std::uint32_t result;
    int carry;  // -1: C unchanged
};

TEST_F(FlagsTest, ShifterTable) {
    // Amounts from 32 up are where the shifts differ. LSL and LSR by 32 give 0 with the last bit
    // shifted out in C, and by 33 C is 0 too. ASR fills with the sign bit. ROR wraps, so 33 acts
    // like 1, while 64 keeps the value and copies its bit 31 to C.
    const ShiftCase cases[] = {
        {arm_lsl_carry, "lsl", 0x80000001, 1, 2, 1},
        {arm_lsl_carry, "lsl", 0x12345678, 0, 0x12345678, -1},
        {arm_lsl_carry, "lsl", 0x00000003, 31, 0x80000000, 1},
        {arm_lsl_carry, "lsl", 1, 32, 0, 1},
        {arm_lsl_carry, "lsl", 1, 33, 0, 0},
        {arm_lsl_carry, "lsl", 0xFFFFFFFF, 200, 0, 0},
        {arm_lsr_carry, "lsr", 0x80000000, 32, 0, 1},
        {arm_lsr_carry, "lsr", 0x00000003, 1, 1, 1},
        {arm_lsr_carry, "lsr", 0x80000000, 31, 1, 0},
        {arm_lsr_carry, "lsr", 0x80000000, 33, 0, 0},
        {arm_lsr_carry, "lsr", 0x80000000, 0, 0x80000000, -1},
        {arm_asr_carry, "asr", 0x80000000, 40, 0xFFFFFFFF, 1},
        {arm_asr_carry, "asr", 0x7FFFFFFF, 40, 0, 0},
        {arm_asr_carry, "asr", 0x80000000, 32, 0xFFFFFFFF, 1},
        {arm_asr_carry, "asr", 0x80000001, 1, 0xC0000000, 1},
        {arm_asr_carry, "asr", 0x80000000, 0, 0x80000000, -1},
        {arm_ror_carry, "ror", 0x80000001, 32, 0x80000001, 1},
        {arm_ror_carry, "ror", 0x80000001, 1, 0xC0000000, 1},
        {arm_ror_carry, "ror", 0x80000001, 4, 0x18000000, 0},
        {arm_ror_carry, "ror", 0x80000001, 33, 0xC0000000, 1},
        {arm_ror_carry, "ror", 0x00000001, 64, 0x00000001, 0},
        {arm_ror_carry, "ror", 0x12345678, 0, 0x12345678, -1},
    };
    for (const auto& c : cases) {
        // Both starting carries are needed: with only one, a helper that left C alone could match
        // the expected bit by luck.
        for (std::uint32_t c_in : {0u, kC}) {
            g_cpu.cpsr = 0x5000001F | c_in;  // Z and V set, System
            EXPECT_EQ(c.fn(c.value, c.amount, 1), c.result) << c.name << " " << c.amount;
            const std::uint32_t want_c = c.carry < 0 ? c_in : (c.carry ? kC : 0u);
            // Comparing the whole word also proves that Z, V and the mode bits survive.
            EXPECT_EQ(g_cpu.cpsr, (0x5000001Fu | want_c)) << c.name << " " << c.amount;

            // Without set_carry the cpsr is never written.
            g_cpu.cpsr = 0x5000001F | c_in;
            EXPECT_EQ(c.fn(c.value, c.amount, 0), c.result);
            EXPECT_EQ(g_cpu.cpsr, 0x5000001Fu | c_in);
        }
    }
}

TEST_F(FlagsTest, SettersComputeAllFourBits) {
    struct Case {
        const char* what;
        void (*set)();
        std::uint32_t nzcv;  // expected bits 28-31
    };
    // The nibble is N Z C V from high to low. 0x80000000 + 0x80000000 gives 0 with carry and
    // signed overflow, so 0x7. Subtraction sets C when there is no borrow: 5 - 5 gives Z and C,
    // 0x6, while 0 - 1 gives N alone, 0x8.
    const Case cases[] = {
        {"add 0x80000000+0x80000000", [] { arm_set_nzcv_add(0x80000000, 0x80000000, 0); }, 0x7},
        {"add 0x7FFFFFFF+1", [] { arm_set_nzcv_add(0x7FFFFFFF, 1, 0x80000000); }, 0x9},
        {"sub 5-5", [] { arm_set_nzcv_sub(5, 5, 0); }, 0x6},
        {"sub 0-1", [] { arm_set_nzcv_sub(0, 1, 0xFFFFFFFF); }, 0x8},
        {"sub 0x80000000-1", [] { arm_set_nzcv_sub(0x80000000, 1, 0x7FFFFFFF); }, 0x3},
        {"sbc 0-0-1", [] { arm_set_nzcv_sbc(0, 0, 0, 0xFFFFFFFF); }, 0x8},
        {"sbc 0-0 carry", [] { arm_set_nzcv_sbc(0, 0, 1, 0); }, 0x6},
        {"adc ~0+0+1", [] { arm_set_nzcv_adc(0xFFFFFFFF, 0, 1, 0); }, 0x6},
        {"adc ~0+~0+1", [] { arm_set_nzcv_adc(0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF); }, 0xA},
        {"adc 0x7FFFFFFF+0+1", [] { arm_set_nzcv_adc(0x7FFFFFFF, 0, 1, 0x80000000); }, 0x9},
    };
    for (const auto& c : cases) {
        // Starting once with all flags clear and once with all set shows that the setters clear
        // bits as well as set them. The low bits, 0xD3, must come through unchanged.
        for (std::uint32_t before : {0x000000D3u, 0xF00000D3u}) {
            g_cpu.cpsr = before;
            c.set();
            EXPECT_EQ(g_cpu.cpsr >> 28, c.nzcv) << c.what;
            EXPECT_EQ(g_cpu.cpsr & 0x0FFFFFFF, 0xD3u) << c.what;
        }
    }
    // The four calls below build on each other's cpsr, so their order matters.
    g_cpu.cpsr = 0x300000D3;  // C and V set
    arm_set_nz(0);
    EXPECT_EQ(g_cpu.cpsr, 0x700000D3u);
    arm_set_nz(0x80000000);
    EXPECT_EQ(g_cpu.cpsr, 0xB00000D3u);
    arm_set_nzc_logic(0, 0);
    EXPECT_EQ(g_cpu.cpsr, 0x500000D3u);  // V kept
    // A carry of 7 must set the C bit alone and not spill into its neighbours: N, C and the kept V
    // make 0xB.
    arm_set_nzc_logic(0x80000000, 7);
    EXPECT_EQ(g_cpu.cpsr, 0xB00000D3u);
}

TEST_F(FlagsTest, ConditionTable) {
    // For each condition, the flag nibbles (N Z C V = bits 3..0) where it holds.
    const std::uint16_t holds[16] = {
        0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
        0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0x0000,
    };
    // Runs past 15 to show that only the low four bits of the condition count: 16 must answer like
    // 0.
    for (std::uint32_t cond = 0; cond < 32; ++cond) {
        for (std::uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
            g_cpu.cpsr = (nzcv << 28) | 0x1F;
            // Bit nzcv of the entry is the answer. Condition 0 has 0xF0F0, so nzcv = 4 (Z alone)
            // gives 1 and nzcv = 3 gives 0. The result must be exactly 0 or 1, not merely nonzero.
            EXPECT_EQ(arm_cond_passes(cond), (holds[cond & 0xF] >> nzcv) & 1u) << cond << " " << nzcv;
        }
    }
}

TEST_F(FlagsTest, HelpersAreAddressable) {
    // The overlay callback table stores their addresses.
    std::uint32_t (*cond)(std::uint32_t) = &arm_cond_passes;
    void (*add)(std::uint32_t, std::uint32_t, std::uint32_t) = &arm_set_nzcv_add;
    g_cpu.cpsr = 0x1F;
    add(1, 1, 2);
    // The sum 2 left Z clear, so condition 0, which needs Z, fails.
    EXPECT_EQ(cond(0), 0u);
}

}  // namespace
