// The RAM-code view members in the text the emitter writes for views: every
// address from the run-time base, a byte check before each instruction (the
// rewritten immediates of view 52 under the mask 0xFFFFF000, taken from RAM),
// resume points at 0x03000000 + offset.
#define CORVANTEL_NATIVE_RAM_CODE_VIEWS 1

#include "generated/view_members.h"

#include <iterator>

#include "runtime/codegen/generated_code.h"

// Tests bits 8, 11 and 12 of R1 in turn. A set bit 8 leaves for +0x20 with R2 untouched, and a set
// bit 11 leaves for +0x2C with R2 holding the first immediate. Otherwise the member runs to its
// end at +0x1C, with both immediates summed in R2 and the Z flag telling whether bit 12 was clear.
void gf_ram_view_052() {
    const uint32_t _ram_base = g_runtime_native_ram_base;
#if defined(CORVANTEL_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)
    // One object serves all byte checks of this call. The lambdas capture it by reference, so it
    // has to be declared before them and live as long as the body.
    const RuntimeNativeRamCodeView _ram_code;
    // The lambdas carry the names the body calls, so the body text is the same in every build.
    // Where this block is compiled out, those names have to come from the runtime header instead.
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size) { return _ram_code.matches(pc, opcode, size); };
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches_masked =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size, uint32_t mask) {
            return _ram_code.matches(pc, opcode, size, mask);
        };
    [[maybe_unused]] const auto runtime_native_arm_immediate = [&_ram_code](uint32_t pc) {
        return _ram_code.arm_immediate(pc);
    };
#endif
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0u;
        // The cases do not depend on where the code lies in RAM: with the base at 0x03001200, the
        // instruction at 0x0300120C resumes through 0x0300000C.
        switch (_resume) {
            case 0x03000004u: goto L_03000004;
            case 0x03000008u: goto L_03000008;
            case 0x0300000Cu: goto L_0300000C;
            case 0x03000010u: goto L_03000010;
            case 0x03000014u: goto L_03000014;
            case 0x03000018u: goto L_03000018;
            default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);
    /* 03000000  03000000 A ands r0,r1,#0x100 */
    {
        // The check precedes every effect of the instruction. If RAM holds other bytes, R15 is set
        // to this same address and the dispatcher takes over there, with no register changed and
        // no cycle charged for it.
        if (!runtime_native_ram_instruction_matches(_ram_base + 0u, 0xE2110C01u, 4u)) {
            g_cpu.R[15] = _ram_base + 0u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 0u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000000u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        // The region index is taken from the address bits 24 to 27 of the base, so a copy at
        // 0x02000000 pays the waits of region 2 and one at 0x03000000 those of region 3.
        uint32_t _cyc_03000000 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        uint32_t _rn_03000000 = g_cpu.R[1];
        uint32_t _r_03000000;
        _r_03000000 = _rn_03000000 & 0x00000100u;
        // The immediate 0x100 is encoded as a rotated byte, and for those the ARM carry out is bit
        // 31 of the immediate, here 0. V is not part of a logical operation and is left out.
        arm_set_nzc_logic(_r_03000000, 0u);
        g_cpu.R[0] = _r_03000000;
        // R15 moves on before the tick, so the runtime sees the finished instruction's successor
        // while it accounts for the cycles.
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        runtime_tick(_cyc_03000000);
    }
// The label stands ahead of the byte check, so a resumed call compares RAM again before it runs
// the instruction.
L_03000004:
    /* 03000004  03000004 A bne 0x03000020 */
    {
        // The word holds a relative distance, 4 + 8 + 5 * 4 = 0x20, so it is the same at any base.
        // The branch at +0x10 uses the same word and reaches +0x2C.
        if (!runtime_native_ram_instruction_matches(_ram_base + 4u, 0x1A000005u, 4u)) {
            g_cpu.R[15] = _ram_base + 4u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 4u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000004 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        // Condition 1 passes when Z is clear, which after the ANDS means bit 8 of R1 is set.
        if (arm_cond_passes(0x1u)) {
            // A taken branch replaces the single-cycle cost with 3 plus the fetch waits and then
            // adds the refill at the target. The target at +0x20 lies past the 28 bytes of this
            // view, so it has to go through the dispatcher.
            _cyc_03000004 = 3u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
            g_cpu.R[15] = (_ram_base + 0x00000020u);
            _cyc_03000004 += runtime_refill_cycles((_ram_base + 0x00000020u), 0u);
            runtime_tick(_cyc_03000004);
            CORVANTEL_TAIL_DISPATCH((_ram_base + 0x00000020u));
        }
        g_cpu.R[15] = (_ram_base + 0x00000008u);
        runtime_tick(_cyc_03000004);
    }
L_03000008:
    /* 03000008  03000008 A mov r2,#0x30 */
    {
        // The mask leaves out the low 12 bits, the rotation and the byte of the immediate.
        // 0xE3A02030 and 0xE3A0207F both pass, while 0xE3A03030 fails because it names another
        // destination register.
        if (!runtime_native_ram_instruction_matches_masked(_ram_base + 8u, 0xE3A02030u, 4u, 0xFFFFF000u)) {
            g_cpu.R[15] = _ram_base + 8u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 8u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000008u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000008 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        uint32_t _r_03000008;
        // The value comes from the word now in RAM, not from the 0x30 in the listing. A constant
        // here would go stale as soon as the game rewrote the instruction, since the masked check
        // would still pass.
        _r_03000008 = runtime_native_arm_immediate((_ram_base + 0x00000008u));
        g_cpu.R[2] = _r_03000008;
        g_cpu.R[15] = (_ram_base + 0x0000000Cu);
        runtime_tick(_cyc_03000008);
    }
L_0300000C:
    /* 0300000C  0300000c A ands r0,r1,#0x800 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 12u, 0xE2110B02u, 4u)) {
            g_cpu.R[15] = _ram_base + 12u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 12u);
        }
        g_cpu.R[15] = (_ram_base + 0x0000000Cu);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_0300000C = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        uint32_t _rn_0300000C = g_cpu.R[1];
        uint32_t _r_0300000C;
        // The result again lands in R0 and R1 stays as it was, so each of the three tests sees the
        // same input.
        _r_0300000C = _rn_0300000C & 0x00000800u;
        arm_set_nzc_logic(_r_0300000C, 0u);
        g_cpu.R[0] = _r_0300000C;
        g_cpu.R[15] = (_ram_base + 0x00000010u);
        runtime_tick(_cyc_0300000C);
    }
L_03000010:
    /* 03000010  03000010 A bne 0x0300002c */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 16u, 0x1A000005u, 4u)) {
            g_cpu.R[15] = _ram_base + 16u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 16u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000010u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000010 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        if (arm_cond_passes(0x1u)) {
            _cyc_03000010 = 3u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
            g_cpu.R[15] = (_ram_base + 0x0000002Cu);
            _cyc_03000010 += runtime_refill_cycles((_ram_base + 0x0000002Cu), 0u);
            runtime_tick(_cyc_03000010);
            CORVANTEL_TAIL_DISPATCH((_ram_base + 0x0000002Cu));
        }
        g_cpu.R[15] = (_ram_base + 0x00000014u);
        runtime_tick(_cyc_03000010);
    }
L_03000014:
    /* 03000014  03000014 A add r2,r2,#0x4 */
    {
        if (!runtime_native_ram_instruction_matches_masked(_ram_base + 20u, 0xE2822004u, 4u, 0xFFFFF000u)) {
            g_cpu.R[15] = _ram_base + 20u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 20u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000014u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000014 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        uint32_t _rn_03000014 = g_cpu.R[2];
        uint32_t _r_03000014;
        // With both immediates as listed, R2 ends as 0x30 + 4 = 0x34. ADD without S leaves the
        // flags alone, and the next ANDS sets its own.
        _r_03000014 = _rn_03000014 + runtime_native_arm_immediate((_ram_base + 0x00000014u));
        g_cpu.R[2] = _r_03000014;
        g_cpu.R[15] = (_ram_base + 0x00000018u);
        runtime_tick(_cyc_03000014);
    }
L_03000018:
    /* 03000018  03000018 A ands r0,r1,#0x1000 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 24u, 0xE2110A01u, 4u)) {
            g_cpu.R[15] = _ram_base + 24u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 24u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000018u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000018 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        uint32_t _rn_03000018 = g_cpu.R[1];
        uint32_t _r_03000018;
        _r_03000018 = _rn_03000018 & 0x00001000u;
        // No branch in this view uses these flags; they are left for the code at +0x1C.
        arm_set_nzc_logic(_r_03000018, 0u);
        g_cpu.R[0] = _r_03000018;
        g_cpu.R[15] = (_ram_base + 0x0000001Cu);
        runtime_tick(_cyc_03000018);
    }
    // 28 is the length of the record's bytes. Execution goes on behind the view, where the
    // dispatcher has to find the next code.
    g_cpu.R[15] = _ram_base + 28u;
    CORVANTEL_TAIL_DISPATCH(_ram_base + 28u);
}

// Sets R1 to 1 and calls the Thumb routine 0x40 bytes past the return address. Unlike the other
// members it makes a nested call, so it has to cope with a callee that does not come back to the
// expected place.
void gf_ram_view_356() {
    // The local copy keeps every address after the nested call on the base this call began with,
    // whatever the global holds by then.
    const uint32_t _ram_base = g_runtime_native_ram_base;
#if defined(CORVANTEL_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)
    const RuntimeNativeRamCodeView _ram_code;
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size) { return _ram_code.matches(pc, opcode, size); };
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches_masked =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size, uint32_t mask) {
            return _ram_code.matches(pc, opcode, size, mask);
        };
    [[maybe_unused]] const auto runtime_native_arm_immediate = [&_ram_code](uint32_t pc) {
        return _ram_code.arm_immediate(pc);
    };
#endif
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0u;
        switch (_resume) {
            case 0x03000002u: goto L_03000002;
            // Resuming at the second half of the BL works because the first half leaves its result
            // in the guest's R14, not in a host variable.
            case 0x03000004u: goto L_03000004;
            default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);
    /* 03000000  03000000 T movs r1,#0x1 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 0u, 0x00002101u, 2u)) {
            g_cpu.R[15] = _ram_base + 0u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 0u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000000u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        // Thumb instructions are halfwords, so the waits come from the 16-bit table.
        uint32_t _cyc_03000000 = 1u + (uint32_t)g_runtime_waits.s16[(_ram_base >> 24) & 15u];
        uint32_t _r_03000000;
        _r_03000000 = 0x00000001u;
        // Thumb MOVS with an immediate does not touch the carry, so the current C is passed back
        // in.
        arm_set_nzc_logic(_r_03000000, cpsr_c());
        g_cpu.R[1] = _r_03000000;
        g_cpu.R[15] = (_ram_base + 0x00000002u);
        runtime_tick(_cyc_03000000);
    }
L_03000002:
    /* 03000002  03000002 T bl.hi 0x03000006 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 2u, 0x0000F000u, 2u)) {
            g_cpu.R[15] = _ram_base + 2u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 2u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000002u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000002 = 1u + (uint32_t)g_runtime_waits.s16[(_ram_base >> 24) & 15u];
        // This half puts PC plus the upper part of the offset into R14. PC reads as the
        // instruction address plus 4 and the upper part is 0, which gives base + 2 + 4 = base + 6.
        g_cpu.R[14] = (_ram_base + 0x00000006u);
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        runtime_tick(_cyc_03000002);
    }
L_03000004:
    /* 03000004  03000004 T bl.lo 0x00000000 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 4u, 0x0000F820u, 2u)) {
            g_cpu.R[15] = _ram_base + 4u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 4u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000004 = 3u + (uint32_t)g_runtime_waits.s16[(_ram_base >> 24) & 15u];
        // The lower half adds 0x20 halfwords, or 0x40 bytes, to R14. With the base at 0x03001000
        // that is 0x03001006 + 0x40 = 0x03001046. It must be computed before the next line
        // overwrites R14.
        uint32_t _blt_03000004 = (g_cpu.R[14] + 0x00000040u) & ~1u;
        // The return address is base + 6 with bit 0 set, the Thumb mark that a BX through R14
        // relies on.
        g_cpu.R[14] = (_ram_base + 0x00000007u);
        g_cpu.R[15] = _blt_03000004;
        // The expected return is announced before the dispatch and without the Thumb bit, in the
        // form in which R15 is compared afterwards.
        runtime_call_push_return((_ram_base + 0x00000006u));
        _cyc_03000004 += runtime_refill_cycles(_blt_03000004, 1u);
        runtime_tick(_cyc_03000004);
        // The call's cycles were charged before the callee ran. Clearing the count keeps the
        // common tick below from charging them twice.
        _cyc_03000004 = 0u;
        runtime_dispatch(_blt_03000004);
        // If control comes back with R15 anywhere else, the callee did not return to this call
        // site. The announced return is withdrawn and R15 is left as it stands, so the caller
        // carries on from there and not from base + 6.
        if (g_cpu.R[15] != (_ram_base + 0x00000006u)) {
            runtime_call_cancel_return((_ram_base + 0x00000006u));
            return;
        }
        g_cpu.R[15] = (_ram_base + 0x00000006u);
        runtime_tick(_cyc_03000004);
    }
    g_cpu.R[15] = _ram_base + 6u;
    CORVANTEL_TAIL_DISPATCH(_ram_base + 6u);
}

// Loads 0x80 into R0 and counts R2 down by one, then hands over at +4 with the flags of the
// subtraction still set for the code there.
void gf_ram_view_388() {
    const uint32_t _ram_base = g_runtime_native_ram_base;
#if defined(CORVANTEL_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)
    const RuntimeNativeRamCodeView _ram_code;
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size) { return _ram_code.matches(pc, opcode, size); };
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches_masked =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size, uint32_t mask) {
            return _ram_code.matches(pc, opcode, size, mask);
        };
    [[maybe_unused]] const auto runtime_native_arm_immediate = [&_ram_code](uint32_t pc) {
        return _ram_code.arm_immediate(pc);
    };
#endif
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0u;
        switch (_resume) {
            // Two instructions need one resume point, since the first is reached by the normal
            // start.
            case 0x03000002u: goto L_03000002;
            default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);
    /* 03000000  03000000 T movs r0,#0x80 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 0u, 0x00002080u, 2u)) {
            g_cpu.R[15] = _ram_base + 0u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 0u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000000u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000000 = 1u + (uint32_t)g_runtime_waits.s16[(_ram_base >> 24) & 15u];
        uint32_t _r_03000000;
        _r_03000000 = 0x00000080u;
        arm_set_nzc_logic(_r_03000000, cpsr_c());
        g_cpu.R[0] = _r_03000000;
        g_cpu.R[15] = (_ram_base + 0x00000002u);
        runtime_tick(_cyc_03000000);
    }
L_03000002:
    /* 03000002  03000002 T subs r2,r2,#0x1 */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 2u, 0x00003A01u, 2u)) {
            g_cpu.R[15] = _ram_base + 2u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 2u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000002u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000002 = 1u + (uint32_t)g_runtime_waits.s16[(_ram_base >> 24) & 15u];
        uint32_t _rn_03000002 = g_cpu.R[2];
        uint32_t _r_03000002;
        _r_03000002 = _rn_03000002 - 0x00000001u;
        // Carry after a subtraction means no borrow. R2 = 1 gives 0 with Z and C set, while R2 = 0
        // wraps to 0xFFFFFFFF with N set and C clear.
        arm_set_nzcv_sub(_rn_03000002, 0x00000001u, _r_03000002);
        g_cpu.R[2] = _r_03000002;
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        runtime_tick(_cyc_03000002);
    }
    g_cpu.R[15] = _ram_base + 4u;
    CORVANTEL_TAIL_DISPATCH(_ram_base + 4u);
}

// Pops R0 and R1, loads R2 with an immediate the game can rewrite, and branches to +0xC4, far
// behind the 12 bytes of this view.
void gf_ram_view_028() {
    const uint32_t _ram_base = g_runtime_native_ram_base;
#if defined(CORVANTEL_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)
    const RuntimeNativeRamCodeView _ram_code;
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size) { return _ram_code.matches(pc, opcode, size); };
    [[maybe_unused]] const auto runtime_native_ram_instruction_matches_masked =
        [&_ram_code](uint32_t pc, uint32_t opcode, uint32_t size, uint32_t mask) {
            return _ram_code.matches(pc, opcode, size, mask);
        };
    [[maybe_unused]] const auto runtime_native_arm_immediate = [&_ram_code](uint32_t pc) {
        return _ram_code.arm_immediate(pc);
    };
#endif
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0u;
        switch (_resume) {
            case 0x03000004u: goto L_03000004;
            case 0x03000008u: goto L_03000008;
            default: break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);
    /* 03000000  03000000 A ldm r13!,{r0,r1} */
    {
        if (!runtime_native_ram_instruction_matches(_ram_base + 0u, 0xE8BD0003u, 4u)) {
            g_cpu.R[15] = _ram_base + 0u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 0u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000000u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        // The fetch is charged from the non-sequential table here, unlike the other instructions
        // of these views. The two data words are added separately, since their cost depends on
        // where SP points.
        uint32_t _cyc_03000000 = 2u + (uint32_t)g_runtime_waits.n32[(_ram_base >> 24) & 15u];
        uint32_t _b_03000000 = g_cpu.R[13];
        uint32_t _a_03000000 = _b_03000000;
        uint32_t _fb_03000000 = _b_03000000 + 8u;
        uint32_t _lo_03000000 = _a_03000000;
        uint32_t _ba_03000000 = 0u;
        // Each access is priced and read with the low two address bits cleared, while the SP
        // written back keeps them.
        _ba_03000000 += runtime_mem_cycles(_a_03000000 & ~3u, 4u, 0u);
        g_cpu.R[0] = bus_read_u32(_a_03000000 & ~3u);
        _a_03000000 += 4u;
        _ba_03000000 += runtime_mem_cycles(_a_03000000 & ~3u, 4u, (uint32_t)((_a_03000000 & ~3u) != 0x08000000u));
        _cyc_03000000 += _ba_03000000;
        g_cpu.R[1] = bus_read_u32(_a_03000000 & ~3u);
        _a_03000000 += 4u;
        g_cpu.R[13] = _fb_03000000;
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        runtime_tick(_cyc_03000000);
    }
L_03000004:
    /* 03000004  03000004 A mov r2,#0x0 */
    {
        // Bits 12 and up still have to match, so a rewritten immediate passes but a different
        // operation or register goes to the dispatcher.
        if (!runtime_native_ram_instruction_matches_masked(_ram_base + 4u, 0xE3A02000u, 4u, 0xFFFFF000u)) {
            g_cpu.R[15] = _ram_base + 4u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 4u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000004u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000004 = 1u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        uint32_t _r_03000004;
        _r_03000004 = runtime_native_arm_immediate((_ram_base + 0x00000004u));
        g_cpu.R[2] = _r_03000004;
        g_cpu.R[15] = (_ram_base + 0x00000008u);
        runtime_tick(_cyc_03000004);
    }
L_03000008:
    /* 03000008  03000008 A b 0x030000c4 */
    {
        // The distance works out as 8 + 8 + 0x2D * 4 = 0xC4 from the base.
        if (!runtime_native_ram_instruction_matches(_ram_base + 8u, 0xEA00002Du, 4u)) {
            g_cpu.R[15] = _ram_base + 8u;
            CORVANTEL_TAIL_DISPATCH(_ram_base + 8u);
        }
        g_cpu.R[15] = (_ram_base + 0x00000008u);
        if (runtime_should_yield()) return;
        if (g_runtime_insn_trace) runtime_insn_fp();
        uint32_t _cyc_03000008 = 3u + (uint32_t)g_runtime_waits.s32[(_ram_base >> 24) & 15u];
        g_cpu.R[15] = (_ram_base + 0x000000C4u);
        _cyc_03000008 += runtime_refill_cycles((_ram_base + 0x000000C4u), 0u);
        runtime_tick(_cyc_03000008);
        CORVANTEL_TAIL_DISPATCH((_ram_base + 0x000000C4u));
        g_cpu.R[15] = (_ram_base + 0x0000000Cu);
        runtime_tick(_cyc_03000008);
    }
    g_cpu.R[15] = _ram_base + 12u;
    CORVANTEL_TAIL_DISPATCH(_ram_base + 12u);
}

namespace {

// ANDS R0,R1,#0x100; BNE +0x1C; MOV R2,#0x30; ANDS R0,R1,#0x800; BNE +0x1C;
// ADD R2,R2,#4; ANDS R0,R1,#0x1000
constexpr std::uint8_t kView052[] = {0x01, 0x0C, 0x11, 0xE2, 0x05, 0x00, 0x00, 0x1A, 0x30, 0x20,
                                     0xA0, 0xE3, 0x02, 0x0B, 0x11, 0xE2, 0x05, 0x00, 0x00, 0x1A,
                                     0x04, 0x20, 0x82, 0xE2, 0x01, 0x0A, 0x11, 0xE2};
// The MOV at 8 and the ADD at 20 carry immediates the game rewrites.
constexpr std::uint8_t kMask052[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF0,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// MOVS R1,#1; BL +0x40 (a pair)
constexpr std::uint8_t kView356[] = {0x01, 0x21, 0x00, 0xF0, 0x20, 0xF8};
// MOVS R0,#0x80; SUBS R2,#1
constexpr std::uint8_t kView388[] = {0x80, 0x20, 0x01, 0x3A};
// LDMIA SP!,{R0,R1}; MOV R2,#0 (immediate rewritten by the game); B +0xC4
constexpr std::uint8_t kView028[] = {0x03, 0x00, 0xBD, 0xE8, 0x00, 0x20, 0xA0, 0xE3, 0x2D, 0x00, 0x00, 0xEA};
// Read as little-endian words, the middle one is 0xFFFFF000, the same mask that gf_ram_view_028
// passes for its MOV. The two have to agree, or the index and the member would accept different
// bytes. A mask must also be as long as its view, because the key function reads both at the same
// offset.
constexpr std::uint8_t kMask028[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// The position in this array is not the number in the function name: view 28 stands last. A null
// mask makes every bit count. Each length is a whole number of instructions, 28 and 12 bytes for
// the ARM views, 6 and 4 for the Thumb ones.
const RamCodeViewRecord g_view_member_records[] = {
    {kView052, sizeof kView052, 0, gf_ram_view_052, nullptr, kMask052},
    {kView356, sizeof kView356, 1, gf_ram_view_356, nullptr, nullptr},
    {kView388, sizeof kView388, 1, gf_ram_view_388, nullptr, nullptr},
    {kView028, sizeof kView028, 0, gf_ram_view_028, nullptr, kMask028},
};
const std::uint32_t g_view_member_record_count = std::size(g_view_member_records);
