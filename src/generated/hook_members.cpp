// The game code members with runtime hooks, in the text the emitter writes
// for them: gf_tfunc_0800E2FA with the ALU-immediate hook site at 0x0800E2FE
// and the idle back edge BGE 0x0800E308, the jump-table site
// gf_tfunc_0800E764 (MOV PC,R0 through runtime_dispatch), its case 5 and a
// callback-registry function. Each instruction carries its address and
// disassembly.
#include "generated/hook_members.h"

#include <iterator>

#include "runtime/codegen/generated_code.h"

// Runs a scan loop on the guest registers: each pass adds 1 to R7, reads the word at R10 + 8*R7
// into R1, and repeats while R1 is at least the signed limit in R0, which is rebuilt from R5 each
// time. R7 is incremented before the read, so the entry for its incoming value is skipped: R7 = 4
// on entry makes the first read at R10 + 40. On exit R7 indexes the first word below the limit, R1
// holds that word, and control passes to 0x0800E30A.
void gf_tfunc_0800E2FA() {
    // A nonzero g_runtime_resume_pc means an earlier run stopped partway and this call must
    // continue at that instruction. The value is cleared before the jump, because a leftover
    // address would be consumed by the next generated function that is entered.
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        // The entry address 0x0800E2FA has no case: it, like an address from another function,
        // takes the default and starts from the top. The cases and the labels below must stay in
        // step, or a resume would run the earlier instructions a second time.
        switch (_resume) {
        case 0x0800E2FCu: goto L_0800E2FC;
        case 0x0800E2FEu: goto L_0800E2FE;
        case 0x0800E300u: goto L_0800E300;
        case 0x0800E302u: goto L_0800E302;
        case 0x0800E304u: goto L_0800E304;
        case 0x0800E306u: goto L_0800E306;
        case 0x0800E308u: goto L_0800E308;
        default: break;
        }
    }
    // Reached only when execution starts from the top. A resume jumps past it and the loop's goto
    // lands below it, so one run of the loop reports one entry however many passes it makes.
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800E2FAu);
L_0800E2FA:
    /* 0800E2FA  0800e2fa T adds r7,r7,#0x1 */
    {
    // R15 is set to this instruction before the yield test, so a return here leaves the guest
    // state naming the instruction still to be done. None of its effects has happened yet, and
    // re-entry at its label therefore executes it exactly once. Each instruction block in these
    // functions opens this way.
    g_cpu.R[15] = 0x0800E2FAu;
    if (runtime_should_yield()) return;
    // Placed after the yield test so that an instruction that gave way is not traced now and again
    // when it is resumed.
    if (g_runtime_insn_trace) runtime_insn_fp();
    // The wait tables are indexed with 8, the top byte of the code addresses here (0x08xxxxxx).
    // Plain register instructions cost 1 plus the s16 entry; loads and stores start from the n16
    // entry and add their data access on top.
    uint32_t _cyc_0800E2FA = 1u + (uint32_t)g_runtime_waits.s16[8];
    // The old operand is kept in a local because the flags are worked out from both inputs and the
    // result, after which R7 is overwritten. With R7 = 0xFFFFFFFF the sum wraps to 0, which sets Z
    // and C.
    uint32_t _rn_0800E2FA = g_cpu.R[7];
    uint32_t _r_0800E2FA;
    _r_0800E2FA = _rn_0800E2FA + 0x00000001u;
    arm_set_nzcv_add(_rn_0800E2FA, 0x00000001u, _r_0800E2FA);
    g_cpu.R[7] = _r_0800E2FA;
    // The result and the address of the next instruction are stored before the tick, so whatever
    // runtime_tick does finds this instruction complete.
    g_cpu.R[15] = 0x0800E2FCu;
    runtime_tick(_cyc_0800E2FA);
    }
L_0800E2FC:
    /* 0800E2FC  0800e2fc T adds r0,r5,#0x0 */
    {
    g_cpu.R[15] = 0x0800E2FCu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E2FC = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_0800E2FC = g_cpu.R[5];
    uint32_t _r_0800E2FC;
    // Adding zero is how Thumb copies one low register to another. It still rewrites the flags,
    // and R5 keeps the unreduced limit for the next pass.
    _r_0800E2FC = _rn_0800E2FC + 0x00000000u;
    arm_set_nzcv_add(_rn_0800E2FC, 0x00000000u, _r_0800E2FC);
    g_cpu.R[0] = _r_0800E2FC;
    g_cpu.R[15] = 0x0800E2FEu;
    runtime_tick(_cyc_0800E2FC);
    }
L_0800E2FE:
    /* 0800E2FE  0800e2fe T subs r0,r0,#0xc */
    {
    g_cpu.R[15] = 0x0800E2FEu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E2FE = 1u + (uint32_t)g_runtime_waits.s16[8];
    // The encoded immediate 0xC goes through the runtime together with the instruction's address,
    // and the returned value replaces it. That one value feeds both the subtraction and the flags,
    // so they agree even if the runtime returns another number. With 0xC returned and R5 = 100,
    // the limit in R0 becomes 88.
    uint32_t _imm_0800E2FE = runtime_thumb_alu_immediate(0x0800E2FEu, 0x0000000Cu);
    uint32_t _rn_0800E2FE = g_cpu.R[0];
    uint32_t _r_0800E2FE;
    _r_0800E2FE = _rn_0800E2FE - _imm_0800E2FE;
    arm_set_nzcv_sub(_rn_0800E2FE, _imm_0800E2FE, _r_0800E2FE);
    g_cpu.R[0] = _r_0800E2FE;
    g_cpu.R[15] = 0x0800E300u;
    runtime_tick(_cyc_0800E2FE);
    }
L_0800E300:
    /* 0800E300  0800e300 T movs r1,r7,lsl #3 */
    {
    g_cpu.R[15] = 0x0800E300u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E300 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E300 = g_cpu.R[7];
    uint32_t _op2_0800E300;
    uint32_t _co_0800E300;
    _op2_0800E300 = _rm_0800E300 << 3;
    // Carry takes the last bit pushed out by the shift, bit 32 - 3 = 29 of the source. R7 = 5
    // gives 0x28 with carry clear, while R7 = 0x20000000 gives 0 with carry set. V is not part of
    // this flag update.
    _co_0800E300 = (_rm_0800E300 >> 29) & 1u;
    uint32_t _r_0800E300;
    _r_0800E300 = _op2_0800E300;
    arm_set_nzc_logic(_r_0800E300, _co_0800E300);
    g_cpu.R[1] = _r_0800E300;
    g_cpu.R[15] = 0x0800E302u;
    runtime_tick(_cyc_0800E300);
    }
L_0800E302:
    /* 0800E302  0800e302 T add r1,r1,r10 */
    {
    g_cpu.R[15] = 0x0800E302u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E302 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E302 = g_cpu.R[10];
    uint32_t _op2_0800E302;
    uint32_t _co_0800E302;
    _op2_0800E302 = _rm_0800E302;
    _co_0800E302 = cpsr_c();
    uint32_t _rn_0800E302 = g_cpu.R[1];
    uint32_t _r_0800E302;
    // An ADD that names a high register such as R10 leaves the flags alone in Thumb, so there is
    // no flag call here, unlike the low-register adds. For R7 = 5 the address becomes R10 + 0x28.
    _r_0800E302 = _rn_0800E302 + _op2_0800E302;
    g_cpu.R[1] = _r_0800E302;
    g_cpu.R[15] = 0x0800E304u;
    runtime_tick(_cyc_0800E302);
    }
L_0800E304:
    /* 0800E304  0800e304 T ldr r1,[r1] */
    {
    g_cpu.R[15] = 0x0800E304u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E304 = 2u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800E304 = g_cpu.R[1];
    uint32_t _off_0800E304;
    _off_0800E304 = 0x00000000u;
    uint32_t _ea_0800E304 = _base_0800E304 + _off_0800E304;
    uint32_t _post_0800E304 = _base_0800E304 + _off_0800E304;
    // Asks for the cost of a 4-byte data access at the effective address, which may lie in a
    // different region from the code. The prefetch adjustment needs that cost as input, so it has
    // to come second.
    uint32_t _mc_0800E304 = runtime_mem_cycles(_ea_0800E304, 4u, 0u);
    _cyc_0800E304 += _mc_0800E304;
    _cyc_0800E304 += runtime_prefetch_adjust(_mc_0800E304, _ea_0800E304, 0x0800E304u, 1u);
    // A word load reads the aligned word and rotates it right by 8 bits for each byte of
    // misalignment, as this processor does. For an address ending in 1, the word 0x44332211
    // arrives as 0x11443322. Rotation 0 is handled apart because a 32-bit shift by 32 is undefined
    // in C++.
    uint32_t _v_0800E304;
    { uint32_t _w = bus_read_u32(_ea_0800E304 & ~3u); uint32_t _rot = (_ea_0800E304 & 3u) * 8u; _v_0800E304 = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    g_cpu.R[1] = _v_0800E304;
    g_cpu.R[15] = 0x0800E306u;
    runtime_tick(_cyc_0800E304);
    }
L_0800E306:
    /* 0800E306  0800e306 T cmps r1,r0 */
    {
    g_cpu.R[15] = 0x0800E306u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E306 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E306 = g_cpu.R[0];
    uint32_t _op2_0800E306;
    uint32_t _co_0800E306;
    _op2_0800E306 = _rm_0800E306;
    _co_0800E306 = cpsr_c();
    uint32_t _rn_0800E306 = g_cpu.R[1];
    uint32_t _r_0800E306;
    // A compare keeps only the flags: the difference is not written back, so R1 and R0 leave the
    // loop with the loaded word and the limit intact.
    _r_0800E306 = _rn_0800E306 - _op2_0800E306;
    arm_set_nzcv_sub(_rn_0800E306, _op2_0800E306, _r_0800E306);
    g_cpu.R[15] = 0x0800E308u;
    runtime_tick(_cyc_0800E306);
    }
L_0800E308:
    /* 0800E308  0800e308 T bge 0x0800e2fa */
    {
    g_cpu.R[15] = 0x0800E308u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E308 = 1u + (uint32_t)g_runtime_waits.s16[8];
    // Condition 0xA is GE, a signed test that holds when N equals V. With a limit of 88, a word of
    // 100 gives 12 and loops again; a word of 80 gives -8 and leaves the loop. A word of
    // 0xFFFFFFFF counts as -1, not as a large number.
    if (arm_cond_passes(0xau)) {
        // The taken cost replaces the untaken one instead of adding to it, and the refill at the
        // target is added below. With example waits of s16 = 1 and n16 = 3, a taken branch costs 3
        // + 1 + 3 + 1 = 8 and an untaken one 2.
        _cyc_0800E308 = 3u + (uint32_t)g_runtime_waits.s16[8];
        g_cpu.R[15] = 0x0800E2FAu;
        _cyc_0800E308 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8];
        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x0800E308u, 0x0800E2FAu, 0u, 0u);
        runtime_tick(_cyc_0800E308);
        // Tells the runtime that this pass has gone back to the loop head. It comes after the tick
        // and with R15 already at the head, so the branch is fully accounted for before the
        // runtime acts on it.
        runtime_idle_backedge(0x0800E2FAu);
        goto L_0800E2FA;
    }
    g_cpu.R[15] = 0x0800E30Au;
    runtime_tick(_cyc_0800E308);
    }
    /* fall-through to 0x0800E30A */
    g_cpu.R[15] = 0x0800E30Au;
    // The loop's exit code lies outside this function, so control is handed on by guest address.
    // R15 already holds the same address, which keeps the guest state and the dispatch target in
    // agreement.
    CORVANTEL_TAIL_DISPATCH(0x0800E30Au);
}

// Jumps through a table of code addresses: R0 arrives as an index, is scaled to a byte offset,
// added to a table base read from a literal, and replaced by the word found there, which becomes
// the new PC. Index 5 reads the word at base + 20. The index is used as it stands, so its range
// has to be settled before entry. R0 and R1 are overwritten on the way, so the code jumped to
// cannot expect the index in R0.
void gf_tfunc_0800E764() {
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x0800E766u: goto L_0800E766;
        case 0x0800E768u: goto L_0800E768;
        case 0x0800E76Au: goto L_0800E76A;
        case 0x0800E76Cu: goto L_0800E76C;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800E764u);
    /* 0800E764  0800e764 T movs r0,r0,lsl #2 */
    {
    g_cpu.R[15] = 0x0800E764u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E764 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E764 = g_cpu.R[0];
    uint32_t _op2_0800E764;
    uint32_t _co_0800E764;
    _op2_0800E764 = _rm_0800E764 << 2;
    // For a shift by 2 the last bit pushed out is bit 32 - 2 = 30 of the index, and it becomes the
    // carry.
    _co_0800E764 = (_rm_0800E764 >> 30) & 1u;
    uint32_t _r_0800E764;
    _r_0800E764 = _op2_0800E764;
    arm_set_nzc_logic(_r_0800E764, _co_0800E764);
    g_cpu.R[0] = _r_0800E764;
    g_cpu.R[15] = 0x0800E766u;
    runtime_tick(_cyc_0800E764);
    }
L_0800E766:
    /* 0800E766  0800e766 T ldr r1,[r15,#0x8] */
    {
    g_cpu.R[15] = 0x0800E766u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E766 = 2u + (uint32_t)g_runtime_waits.n16[8];
    // In Thumb the PC reads as the instruction address plus 4, and a PC-relative load rounds that
    // down to a word boundary. Here 0x0800E766 + 4 = 0x0800E76A, rounded to 0x0800E768, and the
    // offset 8 gives the literal at 0x0800E770. Without the rounding the load would be 2 bytes
    // off.
    uint32_t _base_0800E766 = 0x0800E76Au & ~3u;
    uint32_t _off_0800E766;
    _off_0800E766 = 0x00000008u;
    uint32_t _ea_0800E766 = _base_0800E766 + _off_0800E766;
    uint32_t _post_0800E766 = _base_0800E766 + _off_0800E766;
    uint32_t _mc_0800E766 = runtime_mem_cycles(_ea_0800E766, 4u, 0u);
    _cyc_0800E766 += _mc_0800E766;
    _cyc_0800E766 += runtime_prefetch_adjust(_mc_0800E766, _ea_0800E766, 0x0800E766u, 1u);
    uint32_t _v_0800E766;
    { uint32_t _w = bus_read_u32(_ea_0800E766 & ~3u); uint32_t _rot = (_ea_0800E766 & 3u) * 8u; _v_0800E766 = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    g_cpu.R[1] = _v_0800E766;
    g_cpu.R[15] = 0x0800E768u;
    runtime_tick(_cyc_0800E766);
    }
L_0800E768:
    /* 0800E768  0800e768 T adds r0,r0,r1 */
    {
    g_cpu.R[15] = 0x0800E768u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E768 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E768 = g_cpu.R[1];
    uint32_t _op2_0800E768;
    uint32_t _co_0800E768;
    _op2_0800E768 = _rm_0800E768;
    _co_0800E768 = cpsr_c();
    uint32_t _rn_0800E768 = g_cpu.R[0];
    uint32_t _r_0800E768;
    // R0 changes from a byte offset to the address of the table slot. The flags set here are not
    // tested in this function.
    _r_0800E768 = _rn_0800E768 + _op2_0800E768;
    arm_set_nzcv_add(_rn_0800E768, _op2_0800E768, _r_0800E768);
    g_cpu.R[0] = _r_0800E768;
    g_cpu.R[15] = 0x0800E76Au;
    runtime_tick(_cyc_0800E768);
    }
L_0800E76A:
    /* 0800E76A  0800e76a T ldr r0,[r0] */
    {
    g_cpu.R[15] = 0x0800E76Au;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E76A = 2u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800E76A = g_cpu.R[0];
    uint32_t _off_0800E76A;
    _off_0800E76A = 0x00000000u;
    uint32_t _ea_0800E76A = _base_0800E76A + _off_0800E76A;
    uint32_t _post_0800E76A = _base_0800E76A + _off_0800E76A;
    uint32_t _mc_0800E76A = runtime_mem_cycles(_ea_0800E76A, 4u, 0u);
    _cyc_0800E76A += _mc_0800E76A;
    _cyc_0800E76A += runtime_prefetch_adjust(_mc_0800E76A, _ea_0800E76A, 0x0800E76Au, 1u);
    uint32_t _v_0800E76A;
    { uint32_t _w = bus_read_u32(_ea_0800E76A & ~3u); uint32_t _rot = (_ea_0800E76A & 3u) * 8u; _v_0800E76A = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    // R0 now holds the branch target itself. A yield before the next instruction loses nothing,
    // since the target lives in the guest register and is read again on resume.
    g_cpu.R[0] = _v_0800E76A;
    g_cpu.R[15] = 0x0800E76Cu;
    runtime_tick(_cyc_0800E76A);
    }
L_0800E76C:
    /* 0800E76C  0800e76c T mov r15,r0 */
    {
    g_cpu.R[15] = 0x0800E76Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E76C = 3u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E76C = g_cpu.R[0];
    uint32_t _op2_0800E76C;
    uint32_t _co_0800E76C;
    _op2_0800E76C = _rm_0800E76C;
    _co_0800E76C = cpsr_c();
    uint32_t _r_0800E76C;
    _r_0800E76C = _op2_0800E76C;
    // Bit 0 is dropped because code addresses are halfword aligned and MOV to PC does not switch
    // instruction sets. A table word of 0x0800E839 or 0x0800E838 would lead to the same place,
    // 0x0800E838.
    uint32_t _pc_0800E76C = _r_0800E76C & ~1u;
    g_cpu.R[15] = _pc_0800E76C;
    // The target is known only at run time, so the refill cost is asked for by address. The fixed
    // branches in the other functions can take it straight from the table entries for region 8.
    _cyc_0800E76C += runtime_refill_cycles(_pc_0800E76C, 1u);
    runtime_tick(_cyc_0800E76C);
    // Dispatches on the masked address, not the raw table word, because the dispatch rows below
    // list even addresses. A target of 0x0800E838 corresponds to the row for
    // gf_autojt_0800E774_05.
    CORVANTEL_TAIL_DISPATCH(_pc_0800E76C);
    g_cpu.R[15] = 0x0800E76Eu;
    runtime_tick(_cyc_0800E76C);
    }
    /* fall-through to 0x0800E76E */
    g_cpu.R[15] = 0x0800E76Eu;
    CORVANTEL_TAIL_DISPATCH(0x0800E76Eu);
}

// Clears bits 0 and 1 of the byte at R3 + 0xA and leaves the other six as they were, then joins
// the code at 0x0800E8BE. The two bits are removed by separate masks, 0xFE and 0xFD, with the same
// effect as one mask of 0xFC: 0x37 becomes 0x36 and then 0x34. R3 must point at the object on
// entry and is not changed. On leaving, R0 holds the new byte and R1 a word loaded from a literal.
void gf_autojt_0800E774_05() {
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x0800E83Au: goto L_0800E83A;
        case 0x0800E83Cu: goto L_0800E83C;
        case 0x0800E83Eu: goto L_0800E83E;
        case 0x0800E840u: goto L_0800E840;
        case 0x0800E842u: goto L_0800E842;
        case 0x0800E844u: goto L_0800E844;
        case 0x0800E846u: goto L_0800E846;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800E838u);
    /* 0800E838  0800e838 T movs r0,#0xfe */
    {
    g_cpu.R[15] = 0x0800E838u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E838 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _r_0800E838;
    _r_0800E838 = 0x000000FEu;
    // A move of an immediate sets N and Z from the value but has no shifter carry, so the current
    // C is passed in and survives unchanged.
    arm_set_nzc_logic(_r_0800E838, cpsr_c());
    g_cpu.R[0] = _r_0800E838;
    g_cpu.R[15] = 0x0800E83Au;
    runtime_tick(_cyc_0800E838);
    }
L_0800E83A:
    /* 0800E83A  0800e83a T ldrb r1,[r3,#0xa] */
    {
    g_cpu.R[15] = 0x0800E83Au;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E83A = 2u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800E83A = g_cpu.R[3];
    uint32_t _off_0800E83A;
    _off_0800E83A = 0x0000000Au;
    uint32_t _ea_0800E83A = _base_0800E83A + _off_0800E83A;
    uint32_t _post_0800E83A = _base_0800E83A + _off_0800E83A;
    uint32_t _mc_0800E83A = runtime_mem_cycles(_ea_0800E83A, 1u, 0u);
    _cyc_0800E83A += _mc_0800E83A;
    _cyc_0800E83A += runtime_prefetch_adjust(_mc_0800E83A, _ea_0800E83A, 0x0800E83Au, 1u);
    uint32_t _v_0800E83A;
    // A byte load uses the address as it is: no alignment mask and no rotation, unlike the word
    // loads.
    _v_0800E83A = bus_read_u8(_ea_0800E83A);
    g_cpu.R[1] = _v_0800E83A;
    g_cpu.R[15] = 0x0800E83Cu;
    runtime_tick(_cyc_0800E83A);
    }
L_0800E83C:
    /* 0800E83C  0800e83c T ands r0,r0,r1 */
    {
    g_cpu.R[15] = 0x0800E83Cu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E83C = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E83C = g_cpu.R[1];
    uint32_t _op2_0800E83C;
    uint32_t _co_0800E83C;
    _op2_0800E83C = _rm_0800E83C;
    _co_0800E83C = cpsr_c();
    uint32_t _rn_0800E83C = g_cpu.R[0];
    uint32_t _r_0800E83C;
    // The mask sits in R0 and the loaded byte in R1, so the masked byte ends up in R0 and R1 is
    // free for the second mask.
    _r_0800E83C = _rn_0800E83C & _op2_0800E83C;
    arm_set_nzc_logic(_r_0800E83C, _co_0800E83C);
    g_cpu.R[0] = _r_0800E83C;
    g_cpu.R[15] = 0x0800E83Eu;
    runtime_tick(_cyc_0800E83C);
    }
L_0800E83E:
    /* 0800E83E  0800e83e T movs r1,#0xfd */
    {
    g_cpu.R[15] = 0x0800E83Eu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E83E = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _r_0800E83E;
    _r_0800E83E = 0x000000FDu;
    arm_set_nzc_logic(_r_0800E83E, cpsr_c());
    g_cpu.R[1] = _r_0800E83E;
    g_cpu.R[15] = 0x0800E840u;
    runtime_tick(_cyc_0800E83E);
    }
L_0800E840:
    /* 0800E840  0800e840 T ands r0,r0,r1 */
    {
    g_cpu.R[15] = 0x0800E840u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E840 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rm_0800E840 = g_cpu.R[1];
    uint32_t _op2_0800E840;
    uint32_t _co_0800E840;
    _op2_0800E840 = _rm_0800E840;
    _co_0800E840 = cpsr_c();
    uint32_t _rn_0800E840 = g_cpu.R[0];
    uint32_t _r_0800E840;
    // R0 now holds the final value, but memory still has the old byte until the store that
    // follows. A yield in between keeps the pending value in R0.
    _r_0800E840 = _rn_0800E840 & _op2_0800E840;
    arm_set_nzc_logic(_r_0800E840, _co_0800E840);
    g_cpu.R[0] = _r_0800E840;
    g_cpu.R[15] = 0x0800E842u;
    runtime_tick(_cyc_0800E840);
    }
L_0800E842:
    /* 0800E842  0800e842 T strb r0,[r3,#0xa] */
    {
    g_cpu.R[15] = 0x0800E842u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    // A store starts from 1 where a load starts from 2, as a load needs an extra internal cycle to
    // write its register.
    uint32_t _cyc_0800E842 = 1u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800E842 = g_cpu.R[3];
    uint32_t _off_0800E842;
    _off_0800E842 = 0x0000000Au;
    uint32_t _ea_0800E842 = _base_0800E842 + _off_0800E842;
    uint32_t _post_0800E842 = _base_0800E842 + _off_0800E842;
    uint32_t _mc_0800E842 = runtime_mem_cycles(_ea_0800E842, 1u, 0u);
    _cyc_0800E842 += _mc_0800E842;
    _cyc_0800E842 += runtime_prefetch_adjust(_mc_0800E842, _ea_0800E842, 0x0800E842u, 1u);
    // The event is raised before the write, with the address, the value cut to 8 bits and the size
    // in bytes. Address and value are the ones handed to the bus call, so the trace matches what
    // is written.
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x0800E842u, _ea_0800E842, (uint32_t)(g_cpu.R[0] & 0xFFu), 1u);
    bus_write_u8(_ea_0800E842, (uint8_t)(g_cpu.R[0] & 0xFFu));
    g_cpu.R[15] = 0x0800E844u;
    runtime_tick(_cyc_0800E842);
    }
L_0800E844:
    /* 0800E844  0800e844 T ldr r1,[r15] */
    {
    g_cpu.R[15] = 0x0800E844u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E844 = 2u + (uint32_t)g_runtime_waits.n16[8];
    // 0x0800E844 + 4 is already word aligned, so the literal is at 0x0800E848, directly behind the
    // branch at 0x0800E846. That word is data, and the branch carries control over it.
    uint32_t _base_0800E844 = 0x0800E848u & ~3u;
    uint32_t _off_0800E844;
    _off_0800E844 = 0x00000000u;
    uint32_t _ea_0800E844 = _base_0800E844 + _off_0800E844;
    uint32_t _post_0800E844 = _base_0800E844 + _off_0800E844;
    uint32_t _mc_0800E844 = runtime_mem_cycles(_ea_0800E844, 4u, 0u);
    _cyc_0800E844 += _mc_0800E844;
    _cyc_0800E844 += runtime_prefetch_adjust(_mc_0800E844, _ea_0800E844, 0x0800E844u, 1u);
    uint32_t _v_0800E844;
    { uint32_t _w = bus_read_u32(_ea_0800E844 & ~3u); uint32_t _rot = (_ea_0800E844 & 3u) * 8u; _v_0800E844 = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }
    g_cpu.R[1] = _v_0800E844;
    g_cpu.R[15] = 0x0800E846u;
    runtime_tick(_cyc_0800E844);
    }
L_0800E846:
    /* 0800E846  0800e846 T b 0x0800e8be */
    {
    g_cpu.R[15] = 0x0800E846u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800E846 = 3u + (uint32_t)g_runtime_waits.s16[8];
    g_cpu.R[15] = 0x0800E8BEu;
    _cyc_0800E846 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8];
    runtime_tick(_cyc_0800E846);
    // The target is fixed and has a C++ function of its own, so it is reached by name instead of
    // through a lookup by address. The tick and the new R15 come first, leaving the branch
    // complete before the target starts.
    CORVANTEL_TAIL_CALL(gf_tfunc_0800E8BE);
    g_cpu.R[15] = 0x0800E848u;
    runtime_tick(_cyc_0800E846);
    }
    /* fall-through to 0x0800E848 */
    g_cpu.R[15] = 0x0800E848u;
    CORVANTEL_TAIL_DISPATCH(0x0800E848u);
}

// Handles the first step of an object whose address arrives in R0. The byte at offset 0xE serves
// as a step counter: while it is 0, the halfword at 0x60 and the byte at 0x68 are zeroed and the
// counter is raised to 1; otherwise that setup is skipped. Both paths go on at 0x0800A5E2 with R2
// holding the object address. R4 and R14 are still on the guest stack at that point, so the code
// there inherits the 8-byte frame.
void gf_opening_stage_sparse_object_callbacks_39() {
    if (g_runtime_resume_pc) {
        // Resuming at a later label also skips the push below, which matters because running it
        // twice would move the guest stack down by another 8 bytes.
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x0800A5CAu: goto L_0800A5CA;
        case 0x0800A5CCu: goto L_0800A5CC;
        case 0x0800A5CEu: goto L_0800A5CE;
        case 0x0800A5D0u: goto L_0800A5D0;
        case 0x0800A5D2u: goto L_0800A5D2;
        case 0x0800A5D4u: goto L_0800A5D4;
        case 0x0800A5D6u: goto L_0800A5D6;
        case 0x0800A5D8u: goto L_0800A5D8;
        case 0x0800A5DAu: goto L_0800A5DA;
        case 0x0800A5DCu: goto L_0800A5DC;
        case 0x0800A5DEu: goto L_0800A5DE;
        case 0x0800A5E0u: goto L_0800A5E0;
        default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x0800A5C8u);
    /* 0800A5C8  0800a5c8 T stm r13!,{r4,r14} */
    {
    g_cpu.R[15] = 0x0800A5C8u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5C8 = 1u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _b_0800A5C8 = g_cpu.R[13];
    // The registers are stored upward from the new stack top, lowest register first. With R13 =
    // 0x03007F00, R4 goes to 0x03007EF8 and R14 to 0x03007EFC, and R13 ends as 0x03007EF8.
    uint32_t _a_0800A5C8 = _b_0800A5C8 - 8u;
    uint32_t _fb_0800A5C8 = _b_0800A5C8 - 8u;
    // Keeps the first address of the transfer, because the working address moves on before the
    // prefetch adjustment needs it.
    uint32_t _lo_0800A5C8 = _a_0800A5C8;
    uint32_t _ba_0800A5C8 = 0u;
    _ba_0800A5C8 += runtime_mem_cycles(_a_0800A5C8 & ~3u, 4u, 0u);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x0800A5C8u, _a_0800A5C8 & ~3u, g_cpu.R[4], 4u);
    bus_write_u32(_a_0800A5C8 & ~3u, g_cpu.R[4]);
    _a_0800A5C8 += 4u;
    // The last argument is 0 for the first word of the transfer and 1 for this one, marking it as
    // following on from the previous access. The exception is an address of exactly 0x08000000,
    // which passes 0 and is costed like a fresh access.
    _ba_0800A5C8 += runtime_mem_cycles(_a_0800A5C8 & ~3u, 4u, (uint32_t)((_a_0800A5C8 & ~3u) != 0x08000000u));
    _cyc_0800A5C8 += _ba_0800A5C8;
    _cyc_0800A5C8 += runtime_prefetch_adjust(_ba_0800A5C8, _lo_0800A5C8, 0x0800A5C8u, 1u);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x0800A5C8u, _a_0800A5C8 & ~3u, g_cpu.R[14], 4u);
    bus_write_u32(_a_0800A5C8 & ~3u, g_cpu.R[14]);
    _a_0800A5C8 += 4u;
    // R13 is updated only after both stores, which work from local copies of the address.
    g_cpu.R[13] = _fb_0800A5C8;
    g_cpu.R[15] = 0x0800A5CAu;
    runtime_tick(_cyc_0800A5C8);
    }
L_0800A5CA:
    /* 0800A5CA  0800a5ca T adds r2,r0,#0x0 */
    {
    g_cpu.R[15] = 0x0800A5CAu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5CA = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_0800A5CA = g_cpu.R[0];
    uint32_t _r_0800A5CA;
    _r_0800A5CA = _rn_0800A5CA + 0x00000000u;
    arm_set_nzcv_add(_rn_0800A5CA, 0x00000000u, _r_0800A5CA);
    // R2 keeps the object address for the rest of the function, since R0 is about to be moved
    // along the fields.
    g_cpu.R[2] = _r_0800A5CA;
    g_cpu.R[15] = 0x0800A5CCu;
    runtime_tick(_cyc_0800A5CA);
    }
L_0800A5CC:
    /* 0800A5CC  0800a5cc T ldrb r3,[r2,#0xe] */
    {
    g_cpu.R[15] = 0x0800A5CCu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5CC = 2u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800A5CC = g_cpu.R[2];
    uint32_t _off_0800A5CC;
    _off_0800A5CC = 0x0000000Eu;
    uint32_t _ea_0800A5CC = _base_0800A5CC + _off_0800A5CC;
    uint32_t _post_0800A5CC = _base_0800A5CC + _off_0800A5CC;
    uint32_t _mc_0800A5CC = runtime_mem_cycles(_ea_0800A5CC, 1u, 0u);
    _cyc_0800A5CC += _mc_0800A5CC;
    _cyc_0800A5CC += runtime_prefetch_adjust(_mc_0800A5CC, _ea_0800A5CC, 0x0800A5CCu, 1u);
    uint32_t _v_0800A5CC;
    _v_0800A5CC = bus_read_u8(_ea_0800A5CC);
    g_cpu.R[3] = _v_0800A5CC;
    g_cpu.R[15] = 0x0800A5CEu;
    runtime_tick(_cyc_0800A5CC);
    }
L_0800A5CE:
    /* 0800A5CE  0800a5ce T cmps r3,#0x0 */
    {
    g_cpu.R[15] = 0x0800A5CEu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5CE = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_0800A5CE = g_cpu.R[3];
    uint32_t _r_0800A5CE;
    _r_0800A5CE = _rn_0800A5CE - 0x00000000u;
    // Subtracting zero cannot borrow, so C ends up set whatever the byte is; Z is set only for a
    // counter of 0, and that is what the next branch tests.
    arm_set_nzcv_sub(_rn_0800A5CE, 0x00000000u, _r_0800A5CE);
    g_cpu.R[15] = 0x0800A5D0u;
    runtime_tick(_cyc_0800A5CE);
    }
L_0800A5D0:
    /* 0800A5D0  0800a5d0 T bne 0x0800a5e2 */
    {
    g_cpu.R[15] = 0x0800A5D0u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5D0 = 1u + (uint32_t)g_runtime_waits.s16[8];
    // Condition 1 is NE, taken when Z is clear. A counter of 1 or more goes straight to
    // 0x0800A5E2, so the fields are not zeroed again on later calls.
    if (arm_cond_passes(0x1u)) {
        _cyc_0800A5D0 = 3u + (uint32_t)g_runtime_waits.s16[8];
        g_cpu.R[15] = 0x0800A5E2u;
        _cyc_0800A5D0 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8];
        runtime_tick(_cyc_0800A5D0);
        CORVANTEL_TAIL_CALL(gf_tfunc_0800A5E2);
    }
    g_cpu.R[15] = 0x0800A5D2u;
    runtime_tick(_cyc_0800A5D0);
    }
L_0800A5D2:
    /* 0800A5D2  0800a5d2 T adds r0,r0,#0x60 */
    {
    g_cpu.R[15] = 0x0800A5D2u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5D2 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_0800A5D2 = g_cpu.R[0];
    uint32_t _r_0800A5D2;
    // R0 stops being the object address here and becomes the address of the field at 0x60.
    _r_0800A5D2 = _rn_0800A5D2 + 0x00000060u;
    arm_set_nzcv_add(_rn_0800A5D2, 0x00000060u, _r_0800A5D2);
    g_cpu.R[0] = _r_0800A5D2;
    g_cpu.R[15] = 0x0800A5D4u;
    runtime_tick(_cyc_0800A5D2);
    }
L_0800A5D4:
    /* 0800A5D4  0800a5d4 T movs r1,#0x0 */
    {
    g_cpu.R[15] = 0x0800A5D4u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5D4 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _r_0800A5D4;
    _r_0800A5D4 = 0x00000000u;
    arm_set_nzc_logic(_r_0800A5D4, cpsr_c());
    g_cpu.R[1] = _r_0800A5D4;
    g_cpu.R[15] = 0x0800A5D6u;
    runtime_tick(_cyc_0800A5D4);
    }
L_0800A5D6:
    /* 0800A5D6  0800a5d6 T strh r3,[r0] */
    {
    g_cpu.R[15] = 0x0800A5D6u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5D6 = 1u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800A5D6 = g_cpu.R[0];
    uint32_t _off_0800A5D6;
    _off_0800A5D6 = 0x00000000u;
    uint32_t _ea_0800A5D6 = _base_0800A5D6 + _off_0800A5D6;
    uint32_t _post_0800A5D6 = _base_0800A5D6 + _off_0800A5D6;
    uint32_t _mc_0800A5D6 = runtime_mem_cycles(_ea_0800A5D6, 2u, 0u);
    _cyc_0800A5D6 += _mc_0800A5D6;
    _cyc_0800A5D6 += runtime_prefetch_adjust(_mc_0800A5D6, _ea_0800A5D6, 0x0800A5D6u, 1u);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x0800A5D6u, _ea_0800A5D6 & ~1u, (uint32_t)(g_cpu.R[3] & 0xFFFFu), 2u);
    // Bit 0 of the address is cleared because a halfword store is aligned to 2 bytes. R3 still
    // holds the counter byte, and this point is reached only when that was 0, so the value written
    // is zero without loading a new constant.
    bus_write_u16(_ea_0800A5D6 & ~1u, (uint16_t)(g_cpu.R[3] & 0xFFFFu));
    g_cpu.R[15] = 0x0800A5D8u;
    runtime_tick(_cyc_0800A5D6);
    }
L_0800A5D8:
    /* 0800A5D8  0800a5d8 T adds r0,r0,#0x8 */
    {
    g_cpu.R[15] = 0x0800A5D8u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5D8 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_0800A5D8 = g_cpu.R[0];
    uint32_t _r_0800A5D8;
    _r_0800A5D8 = _rn_0800A5D8 + 0x00000008u;
    // Steps from offset 0x60 to 0x68, the byte cleared next with the zero held in R1.
    arm_set_nzcv_add(_rn_0800A5D8, 0x00000008u, _r_0800A5D8);
    g_cpu.R[0] = _r_0800A5D8;
    g_cpu.R[15] = 0x0800A5DAu;
    runtime_tick(_cyc_0800A5D8);
    }
L_0800A5DA:
    /* 0800A5DA  0800a5da T strb r1,[r0] */
    {
    g_cpu.R[15] = 0x0800A5DAu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5DA = 1u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800A5DA = g_cpu.R[0];
    uint32_t _off_0800A5DA;
    _off_0800A5DA = 0x00000000u;
    uint32_t _ea_0800A5DA = _base_0800A5DA + _off_0800A5DA;
    uint32_t _post_0800A5DA = _base_0800A5DA + _off_0800A5DA;
    uint32_t _mc_0800A5DA = runtime_mem_cycles(_ea_0800A5DA, 1u, 0u);
    _cyc_0800A5DA += _mc_0800A5DA;
    _cyc_0800A5DA += runtime_prefetch_adjust(_mc_0800A5DA, _ea_0800A5DA, 0x0800A5DAu, 1u);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x0800A5DAu, _ea_0800A5DA, (uint32_t)(g_cpu.R[1] & 0xFFu), 1u);
    bus_write_u8(_ea_0800A5DA, (uint8_t)(g_cpu.R[1] & 0xFFu));
    g_cpu.R[15] = 0x0800A5DCu;
    runtime_tick(_cyc_0800A5DA);
    }
L_0800A5DC:
    /* 0800A5DC  0800a5dc T ldrb r0,[r2,#0xe] */
    {
    g_cpu.R[15] = 0x0800A5DCu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5DC = 2u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800A5DC = g_cpu.R[2];
    uint32_t _off_0800A5DC;
    _off_0800A5DC = 0x0000000Eu;
    uint32_t _ea_0800A5DC = _base_0800A5DC + _off_0800A5DC;
    uint32_t _post_0800A5DC = _base_0800A5DC + _off_0800A5DC;
    uint32_t _mc_0800A5DC = runtime_mem_cycles(_ea_0800A5DC, 1u, 0u);
    _cyc_0800A5DC += _mc_0800A5DC;
    _cyc_0800A5DC += runtime_prefetch_adjust(_mc_0800A5DC, _ea_0800A5DC, 0x0800A5DCu, 1u);
    uint32_t _v_0800A5DC;
    // Reads the counter again through R2, as R0 has been used as a field pointer and no longer
    // gives the object.
    _v_0800A5DC = bus_read_u8(_ea_0800A5DC);
    g_cpu.R[0] = _v_0800A5DC;
    g_cpu.R[15] = 0x0800A5DEu;
    runtime_tick(_cyc_0800A5DC);
    }
L_0800A5DE:
    /* 0800A5DE  0800a5de T adds r0,r0,#0x1 */
    {
    g_cpu.R[15] = 0x0800A5DEu;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5DE = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _rn_0800A5DE = g_cpu.R[0];
    uint32_t _r_0800A5DE;
    _r_0800A5DE = _rn_0800A5DE + 0x00000001u;
    arm_set_nzcv_add(_rn_0800A5DE, 0x00000001u, _r_0800A5DE);
    g_cpu.R[0] = _r_0800A5DE;
    g_cpu.R[15] = 0x0800A5E0u;
    runtime_tick(_cyc_0800A5DE);
    }
L_0800A5E0:
    /* 0800A5E0  0800a5e0 T strb r0,[r2,#0xe] */
    {
    g_cpu.R[15] = 0x0800A5E0u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_0800A5E0 = 1u + (uint32_t)g_runtime_waits.n16[8];
    uint32_t _base_0800A5E0 = g_cpu.R[2];
    uint32_t _off_0800A5E0;
    _off_0800A5E0 = 0x0000000Eu;
    uint32_t _ea_0800A5E0 = _base_0800A5E0 + _off_0800A5E0;
    uint32_t _post_0800A5E0 = _base_0800A5E0 + _off_0800A5E0;
    uint32_t _mc_0800A5E0 = runtime_mem_cycles(_ea_0800A5E0, 1u, 0u);
    _cyc_0800A5E0 += _mc_0800A5E0;
    _cyc_0800A5E0 += runtime_prefetch_adjust(_mc_0800A5E0, _ea_0800A5E0, 0x0800A5E0u, 1u);
    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x0800A5E0u, _ea_0800A5E0, (uint32_t)(g_cpu.R[0] & 0xFFu), 1u);
    // Only the low 8 bits are stored. The counter was 0 on this path, so it becomes 1 unless
    // something else changed it in between, and the next call then takes the BNE above.
    bus_write_u8(_ea_0800A5E0, (uint8_t)(g_cpu.R[0] & 0xFFu));
    g_cpu.R[15] = 0x0800A5E2u;
    runtime_tick(_cyc_0800A5E0);
    }
    /* fall-through to 0x0800A5E2 */
    g_cpu.R[15] = 0x0800A5E2u;
    CORVANTEL_TAIL_DISPATCH(0x0800A5E2u);
}

// Maps each instruction address of the four functions to the function that contains it, in
// ascending order. The third field is 0 on the row of a function's first instruction and 1 on rows
// inside it; the inner rows match the resume cases one for one. Calling the function from an inner
// row is not enough by itself: g_runtime_resume_pc must hold that address, or the code starts from
// the top. A changed instruction list needs its label, case and row changed together.
const GuestDispatchEntry g_hook_member_entries[] = {
    {0x0800A5C8u, 1, 0, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5CAu, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5CCu, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5CEu, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5D0u, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5D2u, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5D4u, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5D6u, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5D8u, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5DAu, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5DCu, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5DEu, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800A5E0u, 1, 1, 0, gf_opening_stage_sparse_object_callbacks_39},
    {0x0800E2FAu, 1, 0, 0, gf_tfunc_0800E2FA},
    {0x0800E2FCu, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E2FEu, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E300u, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E302u, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E304u, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E306u, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E308u, 1, 1, 0, gf_tfunc_0800E2FA},
    {0x0800E764u, 1, 0, 0, gf_tfunc_0800E764},
    {0x0800E766u, 1, 1, 0, gf_tfunc_0800E764},
    {0x0800E768u, 1, 1, 0, gf_tfunc_0800E764},
    {0x0800E76Au, 1, 1, 0, gf_tfunc_0800E764},
    {0x0800E76Cu, 1, 1, 0, gf_tfunc_0800E764},
    {0x0800E838u, 1, 0, 0, gf_autojt_0800E774_05},
    {0x0800E83Au, 1, 1, 0, gf_autojt_0800E774_05},
    {0x0800E83Cu, 1, 1, 0, gf_autojt_0800E774_05},
    {0x0800E83Eu, 1, 1, 0, gf_autojt_0800E774_05},
    {0x0800E840u, 1, 1, 0, gf_autojt_0800E774_05},
    {0x0800E842u, 1, 1, 0, gf_autojt_0800E774_05},
    {0x0800E844u, 1, 1, 0, gf_autojt_0800E774_05},
    {0x0800E846u, 1, 1, 0, gf_autojt_0800E774_05},
};
// Counted from the array at compile time, so adding or removing rows keeps it right; it is 34 for
// the rows above (13 + 8 + 5 + 8).
const std::uint32_t g_hook_member_entry_count = std::size(g_hook_member_entries);

// Holds one row per function, keyed by its first instruction and in the same ascending order as
// the dispatch rows. An inner address such as 0x0800E300 has no row of its own here.
const GuestFunctionName g_hook_member_names[] = {
    {0x0800A5C8u, "gf_opening_stage_sparse_object_callbacks_39"},
    {0x0800E2FAu, "gf_tfunc_0800E2FA"},
    {0x0800E764u, "gf_tfunc_0800E764"},
    {0x0800E838u, "gf_autojt_0800E774_05"},
};
// A const at namespace scope is private to its source file in C++ unless an earlier extern
// declaration is visible. These tables and counts can be used from elsewhere only if such
// declarations come in through the includes at the top.
const std::uint32_t g_hook_member_name_count = std::size(g_hook_member_names);
