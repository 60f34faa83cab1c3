/* The runtime that emitted functions see in the differential tests: the
 * same names as the real runtime, over flat state that the test reads back
 * through the shared object's exported symbols. Written to compile as C99
 * (tcc) and as C++17 (g++, clang++). One translation unit per object. */
#ifndef QUENLO_TESTS_FLAT_RUNTIME_H
#define QUENLO_TESTS_FLAT_RUNTIME_H

#include <stdint.h>

#include "cpu_services.h"

#ifdef __cplusplus
#define FLAT_EXPORT extern "C"
#else
#define FLAT_EXPORT
#endif

/* The real record's 180-byte layout and the real wait tables. */
#define QUENLO_EMITTED_ABI_TYPES_ONLY
#include "runtime/codegen/emitted_abi.h"
#undef QUENLO_EMITTED_ABI_TYPES_ONLY
/* How the last call left the function. */
enum { FLAT_EXIT_NONE = 0, FLAT_EXIT_DISPATCH = 1, FLAT_EXIT_SWI = 2, FLAT_EXIT_UNIMPLEMENTED = 3, FLAT_EXIT_CALL = 4 };

/* One guest write as the bus saw it: aligned address, value, size. */
typedef struct FlatWrite {
    uint32_t address;
    uint32_t value;
    uint32_t size;
} FlatWrite;

#define FLAT_CODE_BYTES 64u
#define FLAT_WRITE_LOG 64u
#define FLAT_MEMORY_SLOTS 1024u

typedef struct FlatState {
    uint64_t cycles;
    uint32_t exit_kind;
    uint32_t exit_value;
    uint32_t pushed_returns;
    uint32_t cancelled_returns;
    /* Memory: the function's code at code_base, bytes written since, and
     * a fixed pattern everywhere else. */
    uint32_t code_base;
    uint32_t code_size;
    uint8_t code[FLAT_CODE_BYTES];
    uint32_t written_count;
    uint32_t written_address[FLAT_MEMORY_SLOTS];
    uint8_t written_value[FLAT_MEMORY_SLOTS];
    uint32_t log_count;
    FlatWrite log[FLAT_WRITE_LOG];
} FlatState;

/* The test itself takes only the types above. */
#ifndef FLAT_RUNTIME_TYPES_ONLY

#ifdef __cplusplus
extern "C" {
#endif
GuestCpuState g_cpu;
FlatCpuServices g_flat_cpu_services;
RuntimeWaits g_runtime_waits;
FlatState g_flat;
uint32_t g_runtime_resume_pc;
uint32_t g_runtime_insn_trace;
uint32_t g_runtime_trace_enabled;
void (*g_runtime_fn_entry_hook)(uint32_t);
#ifdef __cplusplus
}
#endif

/* The C flag, the refill of a branch known at run time, the condition test,
 * the shifter, the flag setters and the tail call, as overlays have them. */
#include "runtime/codegen/emitted_abi.h"

static inline uint8_t flat_pattern(uint32_t a) { return (uint8_t)((a * 2654435761u) >> 24); }
static inline uint8_t flat_read_byte(uint32_t a) {
    uint32_t i;
    for (i = g_flat.written_count; i > 0u; --i) {
        if (g_flat.written_address[i - 1u] == a) return g_flat.written_value[i - 1u];
    }
    if (a - g_flat.code_base < g_flat.code_size) return g_flat.code[a - g_flat.code_base];
    return flat_pattern(a);
}
static inline void flat_write_byte(uint32_t a, uint8_t v) {
    if (g_flat.written_count < FLAT_MEMORY_SLOTS) {
        g_flat.written_address[g_flat.written_count] = a;
        g_flat.written_value[g_flat.written_count] = v;
        g_flat.written_count++;
    }
}
static inline void flat_log(uint32_t a, uint32_t v, uint32_t size) {
    if (g_flat.log_count < FLAT_WRITE_LOG) {
        g_flat.log[g_flat.log_count].address = a;
        g_flat.log[g_flat.log_count].value = v;
        g_flat.log[g_flat.log_count].size = size;
        g_flat.log_count++;
    }
}
static inline uint32_t bus_read_u8(uint32_t a) { return flat_read_byte(a); }
static inline uint32_t bus_read_u16(uint32_t a) {
    a &= ~1u;
    return (uint32_t)flat_read_byte(a) | ((uint32_t)flat_read_byte(a + 1u) << 8);
}
static inline uint32_t bus_read_u32(uint32_t a) {
    a &= ~3u;
    return bus_read_u16(a) | (bus_read_u16(a + 2u) << 16);
}
static inline void bus_write_u8(uint32_t a, uint8_t v) {
    flat_log(a, v, 1u);
    flat_write_byte(a, v);
}
static inline void bus_write_u16(uint32_t a, uint16_t v) {
    a &= ~1u;
    flat_log(a, v, 2u);
    flat_write_byte(a, (uint8_t)v);
    flat_write_byte(a + 1u, (uint8_t)(v >> 8));
}
static inline void bus_write_u32(uint32_t a, uint32_t v) {
    a &= ~3u;
    flat_log(a, v, 4u);
    flat_write_byte(a, (uint8_t)v);
    flat_write_byte(a + 1u, (uint8_t)(v >> 8));
    flat_write_byte(a + 2u, (uint8_t)(v >> 16));
    flat_write_byte(a + 3u, (uint8_t)(v >> 24));
}
static inline uint32_t runtime_should_yield(void) { return 0u; }
static inline void runtime_insn_fp(void) {}
static inline void runtime_tick(uint32_t cycles) { g_flat.cycles += cycles; }
static inline uint32_t runtime_trace_enabled(void) { return g_runtime_trace_enabled; }
static inline void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t size) {
    (void)kind;
    (void)pc;
    (void)addr;
    (void)value;
    (void)size;
}
static inline void runtime_idle_backedge(uint32_t head) { (void)head; }
static inline int gba_mod_function_entry(uint32_t pc, uint32_t thumb, GuestCpuState* cpu) {
    (void)pc;
    (void)thumb;
    (void)cpu;
    return 0;
}
static inline void runtime_unimplemented_op(const char* op, uint32_t pc) {
    (void)op;
    g_flat.exit_kind = FLAT_EXIT_UNIMPLEMENTED;
    g_flat.exit_value = pc;
}

static inline uint32_t flat_wait(uint32_t address, uint32_t halfword, uint32_t sequential) {
    const uint32_t region = address >> 24;
    if (address > 0x0FFFFFFFu) return 0u;
    if (region == 2u || (region >= 8u && region <= 14u)) {
        if (halfword) return sequential ? g_runtime_waits.s16[region] : g_runtime_waits.n16[region];
        return sequential ? g_runtime_waits.s32[region] : g_runtime_waits.n32[region];
    }
    return (!halfword && (region == 5u || region == 6u)) ? 1u : 0u;
}
/* No prefetch buffer in the flat model: the correction is zero. */
static inline int32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc, uint32_t thumb) {
    (void)cycles;
    (void)address;
    (void)pc;
    (void)thumb;
    return 0;
}

static inline uint32_t runtime_mem_cycles(uint32_t address, uint32_t size, uint32_t sequential) {
    return 1u + flat_wait(address, size != 4u, sequential);
}
static inline uint32_t runtime_mul_cycles(uint32_t m, uint32_t signed_rule, uint32_t base) {
    uint32_t n;
    if (signed_rule) {
        if (m >= 0xFFFFFF00u || m < 0x100u) n = 1u;
        else if (m >= 0xFFFF0000u || m < 0x10000u) n = 2u;
        else if (m >= 0xFF000000u || m <= 0xFFFFFFu) n = 3u;
        else n = 4u;
    } else if (m < 0x100u) n = 1u;
    else if (m < 0x10000u) n = 2u;
    else if (m <= 0xFFFFFFu) n = 3u;
    else n = 4u;
    return base + n;
}
static inline uint32_t runtime_read_user_reg(uint32_t reg) { return g_flat_cpu_services.read_user_reg(&g_cpu, reg); }
static inline void runtime_write_user_reg(uint32_t reg, uint32_t value) {
    g_flat_cpu_services.write_user_reg(&g_cpu, reg, value);
}

static inline void runtime_call_push_return(uint32_t pc) {
    (void)pc;
    g_flat.pushed_returns++;
}
static inline void runtime_call_cancel_return(uint32_t pc) {
    (void)pc;
    g_flat.cancelled_returns++;
}
static inline int runtime_call_should_return(uint32_t pc) {
    (void)pc;
    return 0;
}
static inline void runtime_dispatch(uint32_t target) {
    g_flat.exit_kind = FLAT_EXIT_CALL;
    g_flat.exit_value = target;
}

/* The privileged services are the real runtime's (cpu_services.h). */
static inline uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }
static inline uint32_t runtime_mrs_spsr(void) { return g_flat_cpu_services.mrs_spsr(&g_cpu); }
static inline void runtime_msr_cpsr(uint32_t value, uint32_t fields) {
    g_flat_cpu_services.msr_cpsr(&g_cpu, value, fields);
}
static inline void runtime_msr_spsr(uint32_t value, uint32_t fields) {
    g_flat_cpu_services.msr_spsr(&g_cpu, value, fields);
}
static inline uint32_t runtime_exception_return_refill(uint32_t pc) {
    return g_flat_cpu_services.exception_return_refill(&g_cpu, pc);
}
/* The function returns after it; the test resumes at the new pc as it
 * would after a dispatch. */
static inline void runtime_exception_return(uint32_t pc) {
    g_flat_cpu_services.exception_return(&g_cpu, pc);
    g_flat.exit_kind = FLAT_EXIT_DISPATCH;
    g_flat.exit_value = g_cpu.R[15];
}
static inline void runtime_restore_cpsr_from_spsr(void) { g_flat_cpu_services.restore_cpsr_from_spsr(&g_cpu); }
static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
    (void)pc;
    return imm;
}

#define CORVANTEL_TAIL_DISPATCH(pc)            \
    do {                                       \
        g_flat.exit_kind = FLAT_EXIT_DISPATCH; \
        g_flat.exit_value = (pc);              \
        return;                                \
    } while (0)
#define CORVANTEL_TAIL_DISPATCH_WITH_EXCHANGE(v) CORVANTEL_TAIL_DISPATCH(v)
#define CORVANTEL_TAIL_SWI(imm)           \
    do {                                  \
        g_flat.exit_kind = FLAT_EXIT_SWI; \
        g_flat.exit_value = (imm);        \
        return;                           \
    } while (0)

#endif /* FLAT_RUNTIME_TYPES_ONLY */

#endif
