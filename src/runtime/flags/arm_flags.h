#pragma once
// Condition test, barrel shifter with carry-out, and the N/Z/C/V setters that
// generated code calls instead of repeating the flag rules inline. They read
// and write g_cpu.cpsr and nothing else.
//
// Inline for the hot path; being ordinary inline functions they also have one
// address each, which generated code and the overlay callback table take.
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

namespace arm_flags_detail {

// Bit n set: condition `cond` holds for the NZCV nibble n (N bit 3 .. V bit 0).
inline constexpr std::uint16_t kCondTable[16] = {
    0xF0F0,  // EQ  Z
    0x0F0F,  // NE
    0xCCCC,  // CS  C
    0x3333,  // CC
    0xFF00,  // MI  N
    0x00FF,  // PL
    0xAAAA,  // VS  V
    0x5555,  // VC
    0x0C0C,  // HI  C and not Z
    0xF3F3,  // LS
    0xAA55,  // GE  N = V
    0x55AA,  // LT
    0x0A05,  // GT  not Z and N = V
    0xF5FA,  // LE
    0xFFFF,  // AL
    0x0000,  // NV
};

[[gnu::always_inline]] inline void set_c(std::uint32_t c) { g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_C_BIT) | (c << 29); }

[[gnu::always_inline]] inline std::uint32_t nz_bits(std::uint32_t result) {
    return (result & CPSR_N_BIT) | (result == 0 ? CPSR_Z_BIT : 0u);
}

}  // namespace arm_flags_detail

[[gnu::always_inline]] inline std::uint32_t arm_cond_passes(std::uint32_t cond) {
    return (arm_flags_detail::kCondTable[cond & 0xF] >> (g_cpu.cpsr >> 28)) & 1u;
}

[[gnu::always_inline]] inline std::uint32_t arm_lsl_carry(std::uint32_t value, std::uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    std::uint32_t result, carry;
    if (amount < 32) {
        result = value << amount;
        carry = (value >> (32 - amount)) & 1u;
    } else {
        result = 0;
        carry = amount == 32 ? (value & 1u) : 0u;
    }
    if (set_carry) arm_flags_detail::set_c(carry);
    return result;
}

[[gnu::always_inline]] inline std::uint32_t arm_lsr_carry(std::uint32_t value, std::uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    std::uint32_t result, carry;
    if (amount < 32) {
        result = value >> amount;
        carry = (value >> (amount - 1)) & 1u;
    } else {
        result = 0;
        carry = amount == 32 ? (value >> 31) : 0u;
    }
    if (set_carry) arm_flags_detail::set_c(carry);
    return result;
}

[[gnu::always_inline]] inline std::uint32_t arm_asr_carry(std::uint32_t value, std::uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    std::uint32_t result, carry;
    if (amount < 32) {
        result = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount);
        carry = (value >> (amount - 1)) & 1u;
    } else {
        result = (value & CPSR_N_BIT) ? 0xFFFFFFFFu : 0u;
        carry = value >> 31;
    }
    if (set_carry) arm_flags_detail::set_c(carry);
    return result;
}

[[gnu::always_inline]] inline std::uint32_t arm_ror_carry(std::uint32_t value, std::uint32_t amount, int set_carry) {
    if (amount == 0) return value;
    const std::uint32_t n = amount & 31u;
    const std::uint32_t result = n ? (value >> n) | (value << (32 - n)) : value;
    if (set_carry) arm_flags_detail::set_c(result >> 31);
    return result;
}

[[gnu::always_inline]] inline void arm_set_nz(std::uint32_t result) {
    g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | arm_flags_detail::nz_bits(result);
}

// C is flipped where it differs rather than cleared and set: when the
// carry passed is the C flag itself (cpsr_c()), the compiler sees that the
// flip is 0 and keeps C as it stands.
[[gnu::always_inline]] inline void arm_set_nzc_logic(std::uint32_t result, int carry) {
    const std::uint32_t c = carry != 0 ? CPSR_C_BIT : 0u;
    g_cpu.cpsr = ((g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) ^ ((g_cpu.cpsr ^ c) & CPSR_C_BIT)) |
                 arm_flags_detail::nz_bits(result);
}

namespace arm_flags_detail {

[[gnu::always_inline]] inline void set_nzcv(std::uint32_t result, std::uint32_t c, std::uint32_t v) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | nz_bits(result) | (c << 29) | (v << 28);
}

}  // namespace arm_flags_detail

[[gnu::always_inline]] inline void arm_set_nzcv_add(std::uint32_t a, std::uint32_t b, std::uint32_t result) {
    arm_flags_detail::set_nzcv(result, result < a ? 1u : 0u, ((~(a ^ b) & (a ^ result)) >> 31));
}

[[gnu::always_inline]] inline void arm_set_nzcv_adc(std::uint32_t a, std::uint32_t b, std::uint32_t carry_in,
                                                    std::uint32_t result) {
    const std::uint64_t sum = std::uint64_t{a} + b + (carry_in & 1u);
    arm_flags_detail::set_nzcv(result, static_cast<std::uint32_t>(sum >> 32), ((~(a ^ b) & (a ^ result)) >> 31));
}

[[gnu::always_inline]] inline void arm_set_nzcv_sub(std::uint32_t a, std::uint32_t b, std::uint32_t result) {
    arm_flags_detail::set_nzcv(result, a >= b ? 1u : 0u, (((a ^ b) & (a ^ result)) >> 31));
}

[[gnu::always_inline]] inline void arm_set_nzcv_sbc(std::uint32_t a, std::uint32_t b, std::uint32_t carry_in,
                                                    std::uint32_t result) {
    const std::uint64_t sum = std::uint64_t{a} + std::uint32_t{~b} + (carry_in & 1u);
    arm_flags_detail::set_nzcv(result, static_cast<std::uint32_t>(sum >> 32), (((a ^ b) & (a ^ result)) >> 31));
}
