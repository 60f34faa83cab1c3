#ifndef QUENLO_EMITTED_ABI_H
#define QUENLO_EMITTED_ABI_H
/* What emitted function bodies take for granted wherever they are compiled:
 * in the program (generated_code.h), in an overlay built at run time
 * (overlay_runtime_arm.h) and in the emitter's differential tests. Reads as
 * C (tcc) and as C++.
 *
 * The program's own headers give the CPU record, the wait tables and the
 * bit and trace-kind constants as typed C++; it defines
 * QUENLO_EMITTED_ABI_PROGRAM and takes only the forms below them. Everyone
 * else gets their storage layout and values here.
 *
 * The forms name g_cpu and g_runtime_waits, which the includer declares
 * (or defines as a reach through its own table) before including this. An
 * includer whose dispatches mark the quiet spell's transfer defines
 * QUENLO_EMITTED_MARK_TRANSFER() and gets the dispatch and SWI forms too.
 * With QUENLO_EMITTED_ABI_TYPES_ONLY defined it gets the layouts and values
 * alone, and may include it again later for the forms. */
#include <stdint.h>

#ifndef QUENLO_EMITTED_ABI_PROGRAM
/* Storage formats shared with the program: the 45-word CPU record and the
 * active wait-state tables, laid out as the core lays them out. */
typedef struct GuestCpuState {
    uint32_t R[16];
    uint32_t cpsr;
    uint32_t r13_bank[6];
    uint32_t r14_bank[6];
    uint32_t spsr[6];
    uint32_t r8_r12_usr[5];
    uint32_t r8_r12_fiq[5];
} GuestCpuState;

typedef struct RuntimeWaits {
    uint8_t n16[16];
    uint8_t s16[16];
    uint8_t n32[16];
    uint8_t s32[16];
    uint32_t prefetch_enabled;
    uint32_t prefetch_head;
} RuntimeWaits;

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x80u
#define CPSR_F_BIT 0x40u
#define CPSR_T_BIT 0x20u
#define CPSR_MODE_MASK 0x1Fu

#define RUNTIME_TRACE_DISPATCH 1u
#define RUNTIME_TRACE_EXCHANGE 2u
#define RUNTIME_TRACE_SWI 3u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u
#define RUNTIME_TRACE_IRQ 6u
#define RUNTIME_TRACE_CALL 7u
#define RUNTIME_TRACE_MEM_READ 8u
#define RUNTIME_TRACE_CODE_MISMATCH 9u

/* The C flag as 0 or 1; a macro, since tcc inlines no function. The
 * program has it as a function: its native regions have a member of the
 * same name. */
#define cpsr_c() ((g_cpu.cpsr >> 29) & 1u)
#endif
#endif

#if !defined(QUENLO_EMITTED_ABI_TYPES_ONLY) && !defined(QUENLO_EMITTED_ABI_FORMS)
#define QUENLO_EMITTED_ABI_FORMS
/* Inlined even where a long body has reached the inliner's growth limits. */
#if defined(__GNUC__) && !defined(__TINYC__)
#define QUENLO_EMITTED_INLINE static inline __attribute__((always_inline))
#else
#define QUENLO_EMITTED_INLINE static inline
#endif
/* Pipeline refill of a branch to `target` known only at run time: the
 * non-sequential plus the sequential wait of the target's region, in the
 * halfword tables for Thumb and the word tables for ARM. */
QUENLO_EMITTED_INLINE uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
    uint32_t region;
    if (target > 0x0FFFFFFFu) return 0u;
    region = (target >> 24) & 15u;
    if (region == 2 || (region >= 8 && region <= 14)) {
        return thumb ? (uint32_t)g_runtime_waits.n16[region] + g_runtime_waits.s16[region]
                     : (uint32_t)g_runtime_waits.n32[region] + g_runtime_waits.s32[region];
    }
    /* 16-bit buses: a word fetch from palette RAM or VRAM waits once per fetch. */
    return (!thumb && (region == 5 || region == 6)) ? 2u : 0u;
}

#ifndef QUENLO_EMITTED_ABI_PROGRAM
/* The condition test, the shifter and the flag setters, written out over
 * g_cpu: they touch nothing but the CPSR, so an overlay needs no call into
 * the program for them. They give the program's results (its own are in
 * runtime/flags/arm_flags.h). */
static const uint16_t quenlo_abi_cond_table[16] = {0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
                                                   0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0x0000};

QUENLO_EMITTED_INLINE uint32_t quenlo_abi_nz_bits(uint32_t result) {
    return (result & CPSR_N_BIT) | (result == 0 ? CPSR_Z_BIT : 0u);
}

QUENLO_EMITTED_INLINE void quenlo_abi_set_c(uint32_t carry) { g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_C_BIT) | (carry << 29); }

QUENLO_EMITTED_INLINE void quenlo_abi_set_nzcv(uint32_t result, uint32_t c, uint32_t v) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | quenlo_abi_nz_bits(result) | (c << 29) | (v << 28);
}

QUENLO_EMITTED_INLINE uint32_t arm_cond_passes(uint32_t cond) {
    return ((uint32_t)quenlo_abi_cond_table[cond & 0xFu] >> (g_cpu.cpsr >> 28)) & 1u;
}

QUENLO_EMITTED_INLINE uint32_t arm_lsl_carry(uint32_t value, uint32_t amount, int set_carry) {
    uint32_t result, carry;
    if (amount == 0) return value;
    if (amount < 32) {
        result = value << amount;
        carry = (value >> (32 - amount)) & 1u;
    } else {
        result = 0;
        carry = amount == 32 ? (value & 1u) : 0u;
    }
    if (set_carry) quenlo_abi_set_c(carry);
    return result;
}

QUENLO_EMITTED_INLINE uint32_t arm_lsr_carry(uint32_t value, uint32_t amount, int set_carry) {
    uint32_t result, carry;
    if (amount == 0) return value;
    if (amount < 32) {
        result = value >> amount;
        carry = (value >> (amount - 1)) & 1u;
    } else {
        result = 0;
        carry = amount == 32 ? (value >> 31) : 0u;
    }
    if (set_carry) quenlo_abi_set_c(carry);
    return result;
}

QUENLO_EMITTED_INLINE uint32_t arm_asr_carry(uint32_t value, uint32_t amount, int set_carry) {
    uint32_t result, carry;
    if (amount == 0) return value;
    if (amount < 32) {
        /* Arithmetic shift without relying on the signed shift's rounding. */
        result = (value >> amount) | ((value & CPSR_N_BIT) ? ~(0xFFFFFFFFu >> amount) : 0u);
        carry = (value >> (amount - 1)) & 1u;
    } else {
        result = (value & CPSR_N_BIT) ? 0xFFFFFFFFu : 0u;
        carry = value >> 31;
    }
    if (set_carry) quenlo_abi_set_c(carry);
    return result;
}

QUENLO_EMITTED_INLINE uint32_t arm_ror_carry(uint32_t value, uint32_t amount, int set_carry) {
    uint32_t n, result;
    if (amount == 0) return value;
    n = amount & 31u;
    result = n ? (value >> n) | (value << (32 - n)) : value;
    if (set_carry) quenlo_abi_set_c(result >> 31);
    return result;
}

QUENLO_EMITTED_INLINE void arm_set_nz(uint32_t result) {
    g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | quenlo_abi_nz_bits(result);
}

QUENLO_EMITTED_INLINE void arm_set_nzc_logic(uint32_t result, int carry) {
    g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT)) | quenlo_abi_nz_bits(result) |
                 (carry != 0 ? CPSR_C_BIT : 0u);
}

QUENLO_EMITTED_INLINE void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
    quenlo_abi_set_nzcv(result, result < a ? 1u : 0u, (~(a ^ b) & (a ^ result)) >> 31);
}

QUENLO_EMITTED_INLINE void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    const uint64_t sum = (uint64_t)a + b + (carry_in & 1u);
    quenlo_abi_set_nzcv(result, (uint32_t)(sum >> 32), (~(a ^ b) & (a ^ result)) >> 31);
}

QUENLO_EMITTED_INLINE void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
    quenlo_abi_set_nzcv(result, a >= b ? 1u : 0u, ((a ^ b) & (a ^ result)) >> 31);
}

QUENLO_EMITTED_INLINE void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
    const uint64_t sum = (uint64_t)a + (uint32_t)~b + (carry_in & 1u);
    quenlo_abi_set_nzcv(result, (uint32_t)(sum >> 32), ((a ^ b) & (a ^ result)) >> 31);
}
#endif

/* The transfer forms. Each stands in tail position; at -O2 the compilers
 * turn the call into a jump, so guest control flow that never returns does
 * not grow the host stack. */
#define CORVANTEL_TAIL_CALL(fn) \
    do {                        \
        fn();                   \
        return;                 \
    } while (0)

#ifdef QUENLO_EMITTED_MARK_TRANSFER
#define CORVANTEL_TAIL_DISPATCH(pc)     \
    do {                                \
        QUENLO_EMITTED_MARK_TRANSFER(); \
        runtime_dispatch(pc);           \
        return;                         \
    } while (0)
#define CORVANTEL_TAIL_DISPATCH_WITH_EXCHANGE(v) \
    do {                                         \
        QUENLO_EMITTED_MARK_TRANSFER();          \
        runtime_dispatch_with_exchange(v);       \
        return;                                  \
    } while (0)
#define CORVANTEL_TAIL_SWI(imm) \
    do {                        \
        runtime_swi(imm);       \
        return;                 \
    } while (0)
#endif
#endif
