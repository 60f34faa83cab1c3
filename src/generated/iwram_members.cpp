// gf_afunc_0300023C in the text the emitter writes for it: LDMIA SP!,{R0,R1};
// MOV R2,#0; B 0x03000300.
#include "generated/iwram_members.h"

#include <iterator>

#include "runtime/codegen/generated_code.h"

void gf_afunc_0300023C() {
    // The pending resume address is cleared before the jump, so it serves one call. With no
    // pending address, or one without a case, the member runs from LDMIA through the entry hook.
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x03000240u: goto L_03000240;
        case 0x03000244u: goto L_03000244;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0300023Cu);
    /* 0300023C  0300023c A ldm r13!,{r0,r1} */
    {
    g_cpu.R[15] = 0x0300023Cu;
    // R15 already names this instruction and nothing else has changed yet, so a return here leaves
    // LDMIA still to run in full.
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0300023C = 2u;
    uint32_t _b_0300023C = g_cpu.R[13];
    uint32_t _a_0300023C = _b_0300023C;
    uint32_t _fb_0300023C = _b_0300023C + 8u;
    uint32_t _lo_0300023C = _a_0300023C;
    uint32_t _ba_0300023C = 0u;
    _ba_0300023C += runtime_mem_cycles(_a_0300023C & ~3u, 4u, 0u);
    g_cpu.R[0] = bus_read_u32(_a_0300023C & ~3u);
    _a_0300023C += 4u;
    // The last argument is 0 for the first word and 1 for the second, except when the second word
    // lands on 0x08000000, as with SP at 0x07FFFFFC, where it is 0 again.
    _ba_0300023C += runtime_mem_cycles(_a_0300023C & ~3u, 4u, (uint32_t)((_a_0300023C & ~3u) != 0x08000000u));
    _cyc_0300023C += _ba_0300023C;
    g_cpu.R[1] = bus_read_u32(_a_0300023C & ~3u);
    _a_0300023C += 4u;
    // The new SP comes from the base saved before the loads: SP 0x03007F00 reads 0x03007F00 and
    // 0x03007F04 and ends as 0x03007F08.
    g_cpu.R[13] = _fb_0300023C;
    g_cpu.R[15] = 0x03000240u;
    runtime_tick(_cyc_0300023C);
    }
L_03000240:
    /* 03000240  03000240 A mov r2,#0x0 */
    {
    g_cpu.R[15] = 0x03000240u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_03000240 = 1u;
    uint32_t _r_03000240;
    _r_03000240 = 0x00000000u;
    g_cpu.R[2] = _r_03000240;
    g_cpu.R[15] = 0x03000244u;
    runtime_tick(_cyc_03000240);
    }
L_03000244:
    /* 03000244  03000244 A b 0x03000300 */
    {
    g_cpu.R[15] = 0x03000244u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_03000244 = 3u;
    g_cpu.R[15] = 0x03000300u;
    runtime_tick(_cyc_03000244);
    CORVANTEL_TAIL_DISPATCH(0x03000300u);
    g_cpu.R[15] = 0x03000248u;
    runtime_tick(_cyc_03000244);
    }
    /* fall-through to 0x03000248 */
    g_cpu.R[15] = 0x03000248u;
    CORVANTEL_TAIL_DISPATCH(0x03000248u);
}

// Both mid addresses need a case in the member's resume switch; without one a resumed call would
// start at LDMIA and pop two more words.
const GuestDispatchEntry g_iwram_member_entries[] = {
    {0x0300023Cu, 0, 0, 0, gf_afunc_0300023C},
    {0x03000240u, 0, 1, 0, gf_afunc_0300023C},
    {0x03000244u, 0, 1, 0, gf_afunc_0300023C},
};
const std::uint32_t g_iwram_member_entry_count = std::size(g_iwram_member_entries);

const GuestFunctionName g_iwram_member_names[] = {
    {0x0300023Cu, "gf_afunc_0300023C"},
};
const std::uint32_t g_iwram_member_name_count = std::size(g_iwram_member_names);
