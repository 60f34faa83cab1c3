// The cartridge entry and two fixed-IWRAM members, in the form the generator
// writes. IWRAM has no wait states, so the IWRAM members charge 1 per fetch.
#include "generated/start_members.h"

#include <iterator>

#include "runtime/codegen/generated_code.h"

namespace {

// A shift by 32 is undefined in C++, so a count of zero returns the value as it is; callers pass
// 0, 8, 16 or 24.
inline std::uint32_t ror32(std::uint32_t v, std::uint32_t n) { return n == 0 ? v : (v >> n) | (v << (32u - n)); }

// A word load: the aligned word rotated by the address's low bits.
inline std::uint32_t load_word_rotated(std::uint32_t address) {
    // With the word 0x11223344 at 0x03000000, a load from 0x03000002 rotates by 16 and gives
    // 0x33441122.
    return ror32(bus_read_u32(address & ~3u), 8u * (address & 3u));
}

}  // namespace

// A single instruction needs no resume switch: a yield leaves R15 at 0x08000000, which is the
// primary entry itself.
void gf_start_vector() {
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);
    // B 0x080000C0
    g_cpu.R[15] = 0x08000000u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    g_cpu.R[15] = 0x080000C0u;
    // The branch's fetch (1 + S) and the refill of the target (1 + N) + (1 + S).
    runtime_tick(3u + g_runtime_waits.n32[8] + 2u * g_runtime_waits.s32[8]);
    CORVANTEL_TAIL_CALL(gf_afunc_080000C0);
}

// Adds R0 to R2 until the signed sum is above zero, and takes R0 from R9 on each pass that stays
// in the loop. With R0 = 4 and R2 = -8 the sums are -4, 0 and 4, so R9 drops by 8 and the third
// pass leaves with R2 = 4. With R0 zero and R2 not positive, the way out is a yield.
void gf_afunc_0300022C() {
    if (g_runtime_resume_pc) {
        const std::uint32_t resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0u;
        // The first address has no case because leaving the switch reaches it anyway, through the
        // entry hook.
        switch (resume) {
            case 0x03000230u: goto L_03000230;
            case 0x03000234u: goto L_03000234;
            case 0x03000238u: goto L_03000238;
            default: break;
        }
    }
    // The hook stands before the loop label, so neither a further pass nor a resume at a later
    // instruction counts as a new entry.
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0300022Cu);
L_0300022C: {
    // ADDS R2,R0,R2
    g_cpu.R[15] = 0x0300022Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    const std::uint32_t a = g_cpu.R[0];
    const std::uint32_t b = g_cpu.R[2];
    const std::uint32_t r = a + b;
    // The branch below reads these flags, so they must come from the operands before R2 is
    // overwritten.
    arm_set_nzcv_add(a, b, r);
    g_cpu.R[2] = r;
    runtime_tick(1u);
}
L_03000230: {
    // BGT 0x030002CC
    g_cpu.R[15] = 0x03000230u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    // Condition 0xC is signed greater than: Z clear and N equal to V. A sum of exactly zero
    // therefore stays in the loop.
    if (arm_cond_passes(0xCu)) {
        g_cpu.R[15] = 0x030002CCu;
        runtime_tick(3u);
        CORVANTEL_TAIL_DISPATCH(0x030002CCu);
    }
    runtime_tick(1u);
}
L_03000234: {
    // SUB R9,R9,R0
    g_cpu.R[15] = 0x03000234u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    g_cpu.R[9] = g_cpu.R[9] - g_cpu.R[0];
    runtime_tick(1u);
}
L_03000238: {
    // B 0x0300022C: the back edge stays inside the host function.
    g_cpu.R[15] = 0x03000238u;
    // The loop never returns to the dispatcher by itself, so these checks are what lets the
    // runtime take control back during a long run.
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x03000238u, 0x0300022Cu, 0u, 0u);
    runtime_tick(3u);
    goto L_0300022C;
}
}

// Stores two halfwords through R3, switches the CPU to System mode and loads a word from an
// address made of a literal plus R2. The stores have to come first, since the mode switch reuses
// R3 as its scratch register.
void gf_afunc_03000478() {
    if (g_runtime_resume_pc) {
        const std::uint32_t resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0u;
        switch (resume) {
            case 0x0300047Cu: goto L_0300047C;
            case 0x03000480u: goto L_03000480;
            case 0x03000484u: goto L_03000484;
            case 0x03000488u: goto L_03000488;
            case 0x0300048Cu: goto L_0300048C;
            case 0x03000490u: goto L_03000490;
            case 0x03000494u: goto L_03000494;
            case 0x03000498u: goto L_03000498;
            case 0x0300049Cu: goto L_0300049C;
            default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x03000478u);
    {
        // STRH R0,[R3,#2]
        g_cpu.R[15] = 0x03000478u;
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        // Waits are worked out for the address as computed, while the trace and the store use it
        // with bit 0 cleared: R3 = 0x02000001 gives 0x02000003 and writes at 0x02000002.
        const std::uint32_t ea = g_cpu.R[3] + 2u;
        const std::uint32_t cycles = runtime_mem_cycles(ea, 2, false) + 1u;
        if (runtime_trace_enabled())
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x03000478u, ea & ~1u, g_cpu.R[0] & 0xFFFFu, 2u);
        bus_write_u16(ea & ~1u, static_cast<std::uint16_t>(g_cpu.R[0] & 0xFFFFu));
        runtime_tick(cycles);
    }
L_0300047C: {
    // LDR R1,[PC,#0x4C]
    g_cpu.R[15] = 0x0300047Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    // PC reads as the instruction address plus 8, so the literal lies at 0x0300047C + 8 + 0x4C =
    // 0x030004D0. It is word aligned and needs no rotation.
    const std::uint32_t cycles = runtime_mem_cycles(0x030004D0u, 4, false) + 2u;
    g_cpu.R[1] = bus_read_u32(0x030004D0u);
    runtime_tick(cycles);
}
L_03000480: {
    // STRH R1,[R3]
    g_cpu.R[15] = 0x03000480u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    const std::uint32_t ea = g_cpu.R[3];
    const std::uint32_t cycles = runtime_mem_cycles(ea, 2, false) + 1u;
    if (runtime_trace_enabled())
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x03000480u, ea & ~1u, g_cpu.R[1] & 0xFFFFu, 2u);
    bus_write_u16(ea & ~1u, static_cast<std::uint16_t>(g_cpu.R[1] & 0xFFFFu));
    runtime_tick(cycles);
}
L_03000484: {
    // MRS R3,CPSR
    g_cpu.R[15] = 0x03000484u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    g_cpu.R[3] = runtime_mrs_cpsr();
    runtime_tick(1u);
}
L_03000488: {
    // BIC R3,R3,#0xDF: mode, I and F cleared, T kept
    g_cpu.R[15] = 0x03000488u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    // The complement keeps bit 5 and everything from bit 8 up, condition flags included. A CPSR of
    // 0x60000092 becomes 0x60000000 here and 0x6000001F after the ORR.
    g_cpu.R[3] &= ~0xDFu;
    runtime_tick(1u);
}
L_0300048C: {
    // ORR R3,R3,#0x1F: System mode
    g_cpu.R[15] = 0x0300048Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    g_cpu.R[3] |= 0x1Fu;
    runtime_tick(1u);
}
L_03000490: {
    // MSR CPSR_fc,R3: field mask 9, the control and the flags byte; the
    // runtime switches the register banks.
    g_cpu.R[15] = 0x03000490u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    runtime_msr_cpsr(g_cpu.R[3], 9u);
    runtime_tick(1u);
}
L_03000494: {
    // LDR R1,[PC,#0x38]
    g_cpu.R[15] = 0x03000494u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    // The literal is at 0x03000494 + 8 + 0x38 = 0x030004D4.
    const std::uint32_t cycles = runtime_mem_cycles(0x030004D4u, 4, false) + 2u;
    g_cpu.R[1] = bus_read_u32(0x030004D4u);
    runtime_tick(cycles);
}
L_03000498: {
    // ADD R1,R1,R2
    g_cpu.R[15] = 0x03000498u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    // R2 acts as a byte offset from the literal. It need not be a multiple of four, which is why
    // the load below goes through the rotating helper.
    g_cpu.R[1] = g_cpu.R[1] + g_cpu.R[2];
    runtime_tick(1u);
}
L_0300049C: {
    // LDR R0,[R1]
    g_cpu.R[15] = 0x0300049Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    const std::uint32_t ea = g_cpu.R[1];
    const std::uint32_t cycles = runtime_mem_cycles(ea, 4, false) + 2u;
    g_cpu.R[0] = load_word_rotated(ea);
    runtime_tick(cycles);
}
    // The next instruction belongs to another function.
    g_cpu.R[15] = 0x030004A0u;
    CORVANTEL_TAIL_DISPATCH(0x030004A0u);
}

// Every mid address here has a matching case in its function's resume switch, and a new label
// needs both. The ascending order of addresses has to survive such an edit.
const GuestDispatchEntry g_start_member_entries[] = {
    {0x0300022Cu, 0, 0, 0, gf_afunc_0300022C}, {0x03000230u, 0, 1, 0, gf_afunc_0300022C},
    {0x03000234u, 0, 1, 0, gf_afunc_0300022C}, {0x03000238u, 0, 1, 0, gf_afunc_0300022C},
    {0x03000478u, 0, 0, 0, gf_afunc_03000478}, {0x0300047Cu, 0, 1, 0, gf_afunc_03000478},
    {0x03000480u, 0, 1, 0, gf_afunc_03000478}, {0x03000484u, 0, 1, 0, gf_afunc_03000478},
    {0x03000488u, 0, 1, 0, gf_afunc_03000478}, {0x0300048Cu, 0, 1, 0, gf_afunc_03000478},
    {0x03000490u, 0, 1, 0, gf_afunc_03000478}, {0x03000494u, 0, 1, 0, gf_afunc_03000478},
    {0x03000498u, 0, 1, 0, gf_afunc_03000478}, {0x0300049Cu, 0, 1, 0, gf_afunc_03000478},
    {0x08000000u, 0, 0, 0, gf_start_vector},
};
const std::uint32_t g_start_member_entry_count = std::size(g_start_member_entries);

// Mid addresses get no name: the table check wants exactly the primary addresses here, in strictly
// ascending order.
const GuestFunctionName g_start_member_names[] = {
    {0x0300022Cu, "gf_afunc_0300022C"},
    {0x03000478u, "gf_afunc_03000478"},
    {0x08000000u, "gf_start_vector"},
};
const std::uint32_t g_start_member_name_count = std::size(g_start_member_names);
