// The cartridge members in the text the emitter writes for them:
// BL 0x08001AF8, BL 0x08001BCC and BL 0x08000840, each followed by a
// dispatch of the next entry; ADD SP,#4; POP {R0}; BX R0; and BX LR alone.
#include "generated/cart_members.h"

#include <iterator>

#include "runtime/codegen/generated_code.h"

// Runs short pieces of Thumb code from the cartridge as C++ functions on the shared g_cpu state.
// Each instruction puts its address in R15, offers to yield, works out its cycles, applies its
// effect and ticks the runtime. A function is entered at its start, or at a later instruction when
// g_runtime_resume_pc names one of its labels. Calls go through runtime_dispatch and are checked
// on return, while control that runs off the end of a piece is handed on by address. The tables at
// the end map guest addresses to these functions and give their names.
void gf_tfunc_0800036A() {
    if (g_runtime_resume_pc) {
        // The resume address is cleared as it is taken, so a function dispatched from here does
        // not mistake it for its own. An address without a case falls through to the first
        // instruction.
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x0800036Cu: goto L_0800036C;
        default: break;
        }
    }
    // Skipped when resuming at a label, since the goto has already left: a resumed run is not
    // reported as a new entry.
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800036Au);
    /* 0800036A  0800036a T bl.hi 0x0800136e */
    {
    g_cpu.R[15] = 0x0800036Au;
    // R15 already names this instruction and none of its effects have happened, so after a yield
    // it can be run from the beginning.
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800036A = 1u + (uint32_t)g_runtime_waits.s16[8];
    // The first half of BL leaves a partial target in R14: the address plus 4, here 0x0800036E,
    // plus the upper offset 0x1000.
    g_cpu.R[14] = 0x0800136Eu;
    g_cpu.R[15] = 0x0800036Cu;
    runtime_tick(_cyc_0800036A);
    }
L_0800036C:
    /* 0800036C  0800036c T bl.lo 0x00000000 */
    {
    g_cpu.R[15] = 0x0800036Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800036C = 3u + (uint32_t)g_runtime_waits.s16[8];
    // Built from R14 and not from a constant, so resuming at this half uses whatever the register
    // holds. After the first half it is 0x0800136E + 0x78A = 0x08001AF8.
    uint32_t _blt_0800036C = (g_cpu.R[14] + 0x0000078Au) & ~1u;
    // The return address 0x0800036E with bit 0 set, so that a BX R14 comes back in Thumb state.
    g_cpu.R[14] = 0x0800036Fu;
    g_cpu.R[15] = _blt_0800036C;
    // Announces the expected return before the dispatch. The address must be the one compared and
    // cancelled after it.
    runtime_call_push_return(0x0800036Eu);
    _cyc_0800036C += runtime_refill_cycles(_blt_0800036C, 1u);
    runtime_tick(_cyc_0800036C);
    // The branch has been paid for before the callee runs; zeroing the count keeps the tick after
    // the return from charging it again.
    _cyc_0800036C = 0u;
    runtime_dispatch(_blt_0800036C);
    // Any other R15 means that control did not come back to this call, for example because the
    // callee yielded. The announced return is withdrawn and the function unwinds, leaving R15 for
    // its caller to act on.
    if (g_cpu.R[15] != 0x0800036Eu) { runtime_call_cancel_return(0x0800036Eu); return; }
    g_cpu.R[15] = 0x0800036Eu;
    runtime_tick(_cyc_0800036C);
    }
    /* fall-through to 0x0800036E */
    g_cpu.R[15] = 0x0800036Eu;
    // The next instruction belongs to gf_tfunc_0800036E, so it is reached through dispatch and not
    // by running on.
    CORVANTEL_TAIL_DISPATCH(0x0800036Eu);
}

// The second of two calls in a row, entered by the tail dispatch of the function above. Its steps
// are the same; the target is 0x08001372 + 0x85A = 0x08001BCC.
void gf_tfunc_0800036E() {
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x08000370u: goto L_08000370;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800036Eu);
    /* 0800036E  0800036e T bl.hi 0x08001372 */
    {
    g_cpu.R[15] = 0x0800036Eu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800036E = 1u + (uint32_t)g_runtime_waits.s16[8];
    g_cpu.R[14] = 0x08001372u;
    g_cpu.R[15] = 0x08000370u;
    runtime_tick(_cyc_0800036E);
    }
L_08000370:
    /* 08000370  08000370 T bl.lo 0x00000000 */
    {
    g_cpu.R[15] = 0x08000370u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000370 = 3u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _blt_08000370 = (g_cpu.R[14] + 0x0000085Au) & ~1u;
    g_cpu.R[14] = 0x08000373u;
    g_cpu.R[15] = _blt_08000370;
    runtime_call_push_return(0x08000372u);
    _cyc_08000370 += runtime_refill_cycles(_blt_08000370, 1u);
    runtime_tick(_cyc_08000370);
    _cyc_08000370 = 0u;
    runtime_dispatch(_blt_08000370);
    if (g_cpu.R[15] != 0x08000372u) { runtime_call_cancel_return(0x08000372u); return; }
    g_cpu.R[15] = 0x08000372u;
    runtime_tick(_cyc_08000370);
    }
    /* fall-through to 0x08000372 */
    g_cpu.R[15] = 0x08000372u;
    CORVANTEL_TAIL_DISPATCH(0x08000372u);
}

// Here the upper offset is zero, so R14 first holds just 0x08000534 + 4 = 0x08000538, and the
// second half adds 0x308 to reach 0x08000840.
void gf_tfunc_08000534() {
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x08000536u: goto L_08000536;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000534u);
    /* 08000534  08000534 T bl.hi 0x08000538 */
    {
    g_cpu.R[15] = 0x08000534u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000534 = 1u + (uint32_t)g_runtime_waits.s16[8];
    g_cpu.R[14] = 0x08000538u;
    g_cpu.R[15] = 0x08000536u;
    runtime_tick(_cyc_08000534);
    }
L_08000536:
    /* 08000536  08000536 T bl.lo 0x00000000 */
    {
    g_cpu.R[15] = 0x08000536u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000536 = 3u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _blt_08000536 = (g_cpu.R[14] + 0x00000308u) & ~1u;
    g_cpu.R[14] = 0x08000539u;
    g_cpu.R[15] = _blt_08000536;
    runtime_call_push_return(0x08000538u);
    _cyc_08000536 += runtime_refill_cycles(_blt_08000536, 1u);
    runtime_tick(_cyc_08000536);
    _cyc_08000536 = 0u;
    runtime_dispatch(_blt_08000536);
    if (g_cpu.R[15] != 0x08000538u) { runtime_call_cancel_return(0x08000538u); return; }
    g_cpu.R[15] = 0x08000538u;
    runtime_tick(_cyc_08000536);
    }
    /* fall-through to 0x08000538 */
    g_cpu.R[15] = 0x08000538u;
    CORVANTEL_TAIL_DISPATCH(0x08000538u);
}

// The end of a guest function: it frees one stack word, pops the return address into R0 and
// branches there. From R13 = 0x03007E00 the add gives 0x03007E04, the pop reads that word, and R13
// ends at 0x03007E08.
void gf_tfunc_08000B0E() {
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x08000B10u: goto L_08000B10;
        case 0x08000B12u: goto L_08000B12;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000B0Eu);
    /* 08000B0E  08000b0e T add r13,r13,#0x4 */
    {
    g_cpu.R[15] = 0x08000B0Eu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000B0E = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_08000B0E = g_cpu.R[13];
    uint32_t _r_08000B0E;
    // This form of ADD leaves the condition flags alone, so cpsr is not touched.
    _r_08000B0E = _rn_08000B0E + 0x00000004u;
    g_cpu.R[13] = _r_08000B0E;
    g_cpu.R[15] = 0x08000B10u;
    runtime_tick(_cyc_08000B0E);
    }
L_08000B10:
    /* 08000B10  08000b10 T ldm r13!,{r0} */
    {
    g_cpu.R[15] = 0x08000B10u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000B10 = 2u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _b_08000B10 = g_cpu.R[13];
    uint32_t _a_08000B10 = _b_08000B10;
    uint32_t _fb_08000B10 = _b_08000B10 + 4u;
    uint32_t _lo_08000B10 = _a_08000B10;
    uint32_t _ba_08000B10 = 0u;
    // The cost of the load is worked out from its address, in addition to the instruction's own
    // cycles.
    _ba_08000B10 += runtime_mem_cycles(_a_08000B10 & ~3u, 4u, 0u);
    _cyc_08000B10 += _ba_08000B10;
    _cyc_08000B10 += runtime_prefetch_adjust(0u, _lo_08000B10, 0x08000B10u, 1u);
    // The address is aligned down to a word for the bus, while the write-back to R13 below uses
    // the unmasked base plus 4.
    g_cpu.R[0] = bus_read_u32(_a_08000B10 & ~3u);
    _a_08000B10 += 4u;
    g_cpu.R[13] = _fb_08000B10;
    g_cpu.R[15] = 0x08000B12u;
    runtime_tick(_cyc_08000B10);
    }
L_08000B12:
    /* 08000B12  08000b12 T bx r0 */
    {
    g_cpu.R[15] = 0x08000B12u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000B12 = 3u + (uint32_t)g_runtime_waits.s16[8];
    // Kept with bit 0 intact: that bit selects Thumb (1) or ARM (0) state below, while R15 gets
    // the address without it.
    uint32_t _bxt_08000B12 = g_cpu.R[0];
    g_cpu.R[15] = _bxt_08000B12 & ~1u;
    if (_bxt_08000B12 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;
    // Both the masked address and the state bit are passed, as the refill after the branch depends
    // on where it goes and on the instruction width there.
    _cyc_08000B12 += runtime_refill_cycles(_bxt_08000B12 & ~1u, _bxt_08000B12 & 1u);
    runtime_tick(_cyc_08000B12);
    // When the target is a return the runtime is waiting for, leaving this function is the guest
    // return: the calling function finds its expected address in R15 and goes on. Other targets
    // are dispatched from here.
    if (runtime_call_should_return(g_cpu.R[15])) return;
    CORVANTEL_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000B12);
    g_cpu.R[15] = 0x08000B14u;
    runtime_tick(_cyc_08000B12);
    }
    /* fall-through to 0x08000B14 */
    g_cpu.R[15] = 0x08000B14u;
    CORVANTEL_TAIL_DISPATCH(0x08000B14u);
}

// A lone BX R14. With a single instruction there is no inner label, so it has no resume switch,
// and after a yield it starts again from its entry.
void gf_tfunc_080093B2() {
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x080093B2u);
    /* 080093B2  080093b2 T bx r14 */
    g_cpu.R[15] = 0x080093B2u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_080093B2 = 3u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _bxt_080093B2 = g_cpu.R[14];
    g_cpu.R[15] = _bxt_080093B2 & ~1u;
    // The state bit is set before the tick and the return, so whoever goes on from R15 already
    // sees the right instruction set.
    if (_bxt_080093B2 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;
    _cyc_080093B2 += runtime_refill_cycles(_bxt_080093B2 & ~1u, _bxt_080093B2 & 1u);
    runtime_tick(_cyc_080093B2);
    if (runtime_call_should_return(g_cpu.R[15])) return;
    CORVANTEL_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_080093B2);
    g_cpu.R[15] = 0x080093B4u;
    runtime_tick(_cyc_080093B2);
    /* fall-through to 0x080093B4 */
    g_cpu.R[15] = 0x080093B4u;
    CORVANTEL_TAIL_DISPATCH(0x080093B4u);
}

// The same lone return at another address; it has its own function because dispatch looks up guest
// addresses.
void gf_tfunc_0800F172() {
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800F172u);
    /* 0800F172  0800f172 T bx r14 */
    g_cpu.R[15] = 0x0800F172u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800F172 = 3u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _bxt_0800F172 = g_cpu.R[14];
    g_cpu.R[15] = _bxt_0800F172 & ~1u;
    if (_bxt_0800F172 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;
    _cyc_0800F172 += runtime_refill_cycles(_bxt_0800F172 & ~1u, _bxt_0800F172 & 1u);
    runtime_tick(_cyc_0800F172);
    if (runtime_call_should_return(g_cpu.R[15])) return;
    CORVANTEL_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_0800F172);
    g_cpu.R[15] = 0x0800F174u;
    runtime_tick(_cyc_0800F172);
    /* fall-through to 0x0800F174 */
    g_cpu.R[15] = 0x0800F174u;
    CORVANTEL_TAIL_DISPATCH(0x0800F174u);
}

// Rows ascend by address. An instruction inside a function has its own row, with 1 in the third
// place, pointing to the function that contains it. Such a row needs a matching case label there,
// as the function would otherwise start from its first instruction.
const GuestDispatchEntry g_cart_member_entries[] = {
    {0x0800036Au, 1, 0, 0, gf_tfunc_0800036A},
    {0x0800036Cu, 1, 1, 0, gf_tfunc_0800036A},
    {0x0800036Eu, 1, 0, 0, gf_tfunc_0800036E},
    {0x08000370u, 1, 1, 0, gf_tfunc_0800036E},
    {0x08000534u, 1, 0, 0, gf_tfunc_08000534},
    {0x08000536u, 1, 1, 0, gf_tfunc_08000534},
    {0x08000B0Eu, 1, 0, 0, gf_tfunc_08000B0E},
    {0x08000B10u, 1, 1, 0, gf_tfunc_08000B0E},
    {0x08000B12u, 1, 1, 0, gf_tfunc_08000B0E},
    {0x080093B2u, 1, 0, 0, gf_tfunc_080093B2},
    {0x0800F172u, 1, 0, 0, gf_tfunc_0800F172},
};
const std::uint32_t g_cart_member_entry_count = std::size(g_cart_member_entries);

// One row for each function and none for the inner addresses, so this table is shorter than the
// one above: 6 names for 11 entries.
const GuestFunctionName g_cart_member_names[] = {
    {0x0800036Au, "gf_tfunc_0800036A"},
    {0x0800036Eu, "gf_tfunc_0800036E"},
    {0x08000534u, "gf_tfunc_08000534"},
    {0x08000B0Eu, "gf_tfunc_08000B0E"},
    {0x080093B2u, "gf_tfunc_080093B2"},
    {0x0800F172u, "gf_tfunc_0800F172"},
};
const std::uint32_t g_cart_member_name_count = std::size(g_cart_member_names);
