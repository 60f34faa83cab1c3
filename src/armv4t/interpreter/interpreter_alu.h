#pragma once
// Data-processing, multiply, branch and status-register handlers. Each
// data-processing opcode is its own instance, so the operation and the flags
// it sets are fixed at compile time.
#include <cstdint>

#include "armv4t/detail/interpreter_detail.h"

namespace armv4t::detail {

[[gnu::always_inline]] inline std::uint32_t data_processing_rn(const InterpreterState& s, const DecodedInsn& insn) {
    if (insn.rn != 15) return s.r[insn.rn & 0xFu];
    if (insn.thumb) {
        const std::uint32_t pc = insn.address + 4u;
        return insn.operand2.is_register ? pc : pc & ~3u;
    }
    return insn.address + ((insn.operand2.is_register && insn.operand2.reg.shift_by_register) ? 12u : 8u);
}

// The common end of a step that completed in line: 1S, +1I for a register
// shift, no PC write.
template <class BusT>
[[gnu::always_inline]] inline std::uint32_t finish_in_line(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                           std::uint32_t* cycles, std::uint32_t extra) {
    s.r[15] = insn.address + insn_step(insn);
    if (cycles) *cycles = 1u + extra + bus.wait_states(insn.address, insn.thumb != 0, true);
    return kExecInLine;
}

struct AluResult {
    std::uint32_t result;
    std::uint32_t flags;  // NZCV as the S bit would set them
};

// ARM opcode `Opc` (0 AND .. 15 MVN) on Rn value `a` and operand2 `b` with
// shifter carry `sc`. Arithmetic is x + y + carry in 33 bits (subtractions
// add NOT y); the test forms (8-11) write no register.
template <std::uint32_t Opc>
[[gnu::always_inline]] inline AluResult alu_operation(const InterpreterState& s, std::uint32_t a, std::uint32_t b,
                                                      std::uint32_t sc) {
    constexpr bool kArithmetic = (Opc >= 2 && Opc <= 7) || Opc == 10 || Opc == 11;
    const std::uint32_t c_in = flag_bit(s.psr, kPsrC);
    std::uint32_t result = 0, x = 0, y = 0, carry = 0;
    if constexpr (Opc == 2 || Opc == 10) {
        x = a;
        y = ~b;
        carry = 1;
    }  // sub cmp
    if constexpr (Opc == 3) {
        x = b;
        y = ~a;
        carry = 1;
    }  // rsb
    if constexpr (Opc == 4 || Opc == 11) {
        x = a;
        y = b;
    }  // add cmn
    if constexpr (Opc == 5) {
        x = a;
        y = b;
        carry = c_in;
    }  // adc
    if constexpr (Opc == 6) {
        x = a;
        y = ~b;
        carry = c_in;
    }  // sbc
    if constexpr (Opc == 7) {
        x = b;
        y = ~a;
        carry = c_in;
    }  // rsc
    if constexpr (kArithmetic) result = x + y + carry;
    if constexpr (Opc == 0 || Opc == 8) result = a & b;  // and tst
    if constexpr (Opc == 1 || Opc == 9) result = a ^ b;  // eor teq
    if constexpr (Opc == 12) result = a | b;             // orr
    if constexpr (Opc == 13) result = b;                 // mov
    if constexpr (Opc == 14) result = a & ~b;            // bic
    if constexpr (Opc == 15) result = ~b;                // mvn
    if constexpr (Opc == 2 || Opc == 3 || Opc == 4 || Opc == 10 || Opc == 11) {
        // No carry in: the host's carry and overflow of one add or subtract.
        constexpr bool kSubtract = Opc == 2 || Opc == 3 || Opc == 10;
        const std::uint32_t p = Opc == 3 ? b : a, q = Opc == 3 ? a : b;
        std::uint32_t r;
        std::int32_t sr;
        bool c, v;
        if constexpr (kSubtract) {
            c = !__builtin_sub_overflow(p, q, &r);  // x + NOT y + 1 carries unless it borrows
            v = __builtin_sub_overflow(static_cast<std::int32_t>(p), static_cast<std::int32_t>(q), &sr);
        } else {
            c = __builtin_add_overflow(p, q, &r);
            v = __builtin_add_overflow(static_cast<std::int32_t>(p), static_cast<std::int32_t>(q), &sr);
        }
        return {r, nz_bits(r) | (static_cast<std::uint32_t>(c) << 2) | (static_cast<std::uint32_t>(v) << 3)};
    } else if constexpr (kArithmetic) {
        // Carry out of bit 31 and the signed overflow of the same sum.
        const std::uint32_t c = static_cast<std::uint32_t>((std::uint64_t{x} + y + carry) >> 32);
        const std::uint32_t v = (~(x ^ y) & (x ^ result)) >> 31;
        return {result, nz_bits(result) | (c << 2) | (v << 3)};
    } else {
        return {result, nz_bits(result) | (sc << 2) | (s.psr & kPsrV)};
    }
}

// Every form (Rd, Rn or Rm 15, register-specified shifts). Called before
// anything has changed.
template <std::uint32_t Opc, class BusT>
[[gnu::noinline]] std::uint32_t run_data_processing_any(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                        std::uint32_t* cycles) {
    constexpr bool kTest = Opc >= 8 && Opc <= 11;
    std::uint32_t sc, reg_shift = 0;
    const std::uint32_t b = shifter_operand(s, insn, sc, reg_shift);
    const AluResult r = alu_operation<Opc>(s, data_processing_rn(s, insn), b, sc);
    if (insn.rd != 15) {
        if constexpr (!kTest) s.r[insn.rd & 0xFu] = r.result;
        if (insn.set_flags) set_flags(s, static_cast<std::uint16_t>(r.flags));
        return finish_in_line(s, bus, insn, cycles, reg_shift);
    }
    const std::uint32_t status = write_pc_result(s, insn, r.result, r.flags, kTest);
    if (status == kExecInLine) return finish_in_line(s, bus, insn, cycles, reg_shift);
    OpCosts costs;
    costs.reg_shift = reg_shift;
    return finish(s, bus, insn, cycles, status, costs);
}

// The end of the common forms: operation, result, flags, 1S (+1I for a
// register-specified shift, `extra`). `rd` is not r15 and `a` is Rn's value.
template <std::uint32_t Opc, class BusT>
[[gnu::always_inline]] inline std::uint32_t commit_data_processing(InterpreterState& s, BusT& bus,
                                                                   const DecodedInsn& insn, std::uint32_t* cycles,
                                                                   std::uint32_t rd, std::uint32_t a, std::uint32_t b,
                                                                   std::uint32_t sc, bool update_flags,
                                                                   std::uint32_t extra) {
    constexpr bool kTest = Opc >= 8 && Opc <= 11;
    const AluResult r = alu_operation<Opc>(s, a, b, sc);
    if constexpr (!kTest) s.r[rd] = r.result;
    if (update_flags) set_flags(s, static_cast<std::uint16_t>(r.flags));
    return finish_in_line(s, bus, insn, cycles, extra);
}

// A register operand shifted by a register (rm, rs, rd and rn not r15):
// out of line, as it needs more registers than the common forms.
template <std::uint32_t Opc, class BusT>
[[gnu::noinline]] std::uint32_t run_data_processing_rsr(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                        std::uint32_t* cycles) {
    const ShiftedRegister reg = insn.operand2.reg;
    std::uint32_t sc = flag_bit(s.psr, kPsrC);
    const std::uint32_t b = barrel_shift(s.r[reg.rm & 0xFu], reg.shift_type, s.r[reg.shift_amount & 0xFu] & 0xFFu, sc);
    return commit_data_processing<Opc>(s, bus, insn, cycles, insn.rd & 0xFu, s.r[insn.rn & 0xFu], b, sc,
                                       insn.set_flags != 0, 1);
}

// The common forms inline: Rd, Rn and the operand registers not r15. PC
// operands and results take the path above.
template <std::uint32_t Opc, class BusT>
[[gnu::always_inline]] inline std::uint32_t run_data_processing(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                                std::uint32_t* cycles) {
    const ShifterOperand& o = insn.operand2;
    if (insn.rd == 15 || insn.rn == 15) [[unlikely]]
        return run_data_processing_any<Opc>(s, bus, insn, cycles);
    std::uint32_t sc = flag_bit(s.psr, kPsrC);
    std::uint32_t b;
    if (!o.is_register) {
        if (o.imm_carry != kImmCarryFromFlag) sc = o.imm_carry & 1u;
        b = o.imm;
    } else {
        const ShiftedRegister reg = o.reg;
        if (reg.rm == 15) [[unlikely]]
            return run_data_processing_any<Opc>(s, bus, insn, cycles);
        if (reg.shift_by_register) {
            if (reg.shift_amount == 15) [[unlikely]]
                return run_data_processing_any<Opc>(s, bus, insn, cycles);
            return run_data_processing_rsr<Opc>(s, bus, insn, cycles);
        }
        b = s.r[reg.rm & 0xFu];
        if (reg.shift_amount != 0 || reg.shift_type != kShiftLsl) {
            b = barrel_shift(b, reg.shift_type, immediate_shift_amount(reg), sc);
        }
    }
    return commit_data_processing<Opc>(s, bus, insn, cycles, insn.rd & 0xFu, s.r[insn.rn & 0xFu], b, sc,
                                       insn.set_flags != 0, 0);
}

template <class BusT>
std::uint32_t run_multiply(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    const std::uint32_t rm = s.r[insn.rm & 0xFu];
    const std::uint32_t rs = s.r[insn.rs & 0xFu];
    const std::uint32_t multiplier = (insn.thumb && insn.op == OpKind::MUL) ? rm : rs;
    std::uint32_t m;
    switch (insn.op) {
        case OpKind::MUL: m = multiply_cycles(multiplier, true, 0); break;
        case OpKind::MLA: m = multiply_cycles(multiplier, true, 1); break;
        case OpKind::UMULL: m = multiply_cycles(multiplier, false, 1); break;
        case OpKind::UMLAL: m = multiply_cycles(multiplier, false, 2); break;
        case OpKind::SMULL: m = multiply_cycles(multiplier, true, 1); break;
        default: m = multiply_cycles(multiplier, true, 2); break;  // SMLAL
    }
    OpCosts costs;
    costs.data = m;
    // Internal cycles are never hidden: only the next fetch gains (S for N).
    costs.prefetch = static_cast<std::int32_t>(bus.prefetch_cycles(0u, insn.address, insn.thumb != 0));

    if (insn.op == OpKind::MUL || insn.op == OpKind::MLA) {
        std::uint32_t r = rm * rs;
        if (insn.op == OpKind::MLA) r += s.r[insn.rn & 0xFu];
        s.r[insn.rd & 0xFu] = r;
        if (insn.set_flags) set_flags(s, static_cast<std::uint16_t>((s.psr & (kPsrC | kPsrV)) | nz_bits(r)));
        return finish(s, bus, insn, cycles, kExecInLine, costs);
    }
    std::uint64_t r;
    if (insn.op == OpKind::UMULL || insn.op == OpKind::UMLAL) {
        r = std::uint64_t{rm} * rs;
    } else {
        r = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(rm)} * static_cast<std::int32_t>(rs));
    }
    if (insn.op == OpKind::UMLAL || insn.op == OpKind::SMLAL) {
        r += (std::uint64_t{s.r[insn.rd & 0xFu]} << 32) | s.r[insn.rn & 0xFu];
    }
    s.r[insn.rn & 0xFu] = static_cast<std::uint32_t>(r);
    s.r[insn.rd & 0xFu] = static_cast<std::uint32_t>(r >> 32);
    if (insn.set_flags) {
        const std::uint16_t nz =
            static_cast<std::uint16_t>(static_cast<std::uint32_t>(r >> 63) | (r == 0 ? kPsrZ : 0u));
        set_flags(s, static_cast<std::uint16_t>((s.psr & (kPsrC | kPsrV)) | nz));
    }
    return finish(s, bus, insn, cycles, kExecInLine, costs);
}

// A taken branch: 2S + 1N, the refill fetched in the new state.
template <OpKind Op, class BusT>
[[gnu::always_inline]] inline std::uint32_t finish_branch(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                          std::uint32_t* cycles) {
    return finish(s, bus, insn, cycles, kExecBranched, OpCosts{}, Op);
}

template <class BusT>
[[gnu::always_inline]] inline std::uint32_t run_b(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                  std::uint32_t* cycles) {
    s.r[15] = insn.branch_target;
    return finish_branch<OpKind::B>(s, bus, insn, cycles);
}

template <class BusT>
[[gnu::always_inline]] inline std::uint32_t run_bl(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                   std::uint32_t* cycles) {
    s.r[14] = insn.address + 4u;
    s.r[15] = insn.branch_target;
    return finish_branch<OpKind::BL>(s, bus, insn, cycles);
}

// BX's transfer: the state from bit 0 of the target, then the jump.
inline void bx_transfer(InterpreterState& s, const DecodedInsn& insn) {
    const std::uint32_t number = insn.rm & 0xFu;
    const std::uint32_t target = number == 15 ? insn.address + (insn.thumb ? 4u : 8u) : s.r[number];
    const std::uint32_t t = target & 1u;
    s.psr = static_cast<std::uint16_t>((s.psr & ~kPsrT) | (t ? kPsrT : 0u));
    s.thumb = static_cast<std::uint8_t>(t);
    s.r[15] = target & ~1u;
}

// Second Thumb BL half: jump to LR + offset, LR = the next instruction | 1.
inline void bl_lo_transfer(InterpreterState& s, const DecodedInsn& insn) {
    const std::uint32_t target = (s.r[14] + insn.aux_imm) & ~1u;
    s.r[14] = (insn.address + 2u) | 1u;
    s.r[15] = target;
}

template <class BusT>
std::uint32_t run_bx(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    bx_transfer(s, insn);
    return finish_branch<OpKind::BX>(s, bus, insn, cycles);
}

// First Thumb BL half: LR = PC + (offset << 12), nothing else.
template <class BusT>
std::uint32_t run_bl_hi(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    s.r[14] = insn.branch_target;
    return finish(s, bus, insn, cycles, kExecInLine, OpCosts{}, OpKind::BL_HI);
}

template <class BusT>
std::uint32_t run_bl_lo(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    bl_lo_transfer(s, insn);
    return finish_branch<OpKind::BL_LO>(s, bus, insn, cycles);
}

template <class BusT>
std::uint32_t run_psr_transfer(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    return finish(s, bus, insn, cycles, execute_psr_transfer(s, insn), OpCosts{});
}

// Nothing executes: the caller enters the SWI with the untouched state.
template <class BusT>
std::uint32_t run_swi(InterpreterState&, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    if (cycles) *cycles = op_base_cycles(OpKind::SWI) + bus.wait_states(insn.address, insn.thumb != 0, true);
    return kExecSwi;
}

template <class BusT>
std::uint32_t run_not_implemented(InterpreterState&, BusT&, const DecodedInsn&, std::uint32_t* cycles) {
    if (cycles) *cycles = 1;
    return kExecNotImplemented;
}

}  // namespace armv4t::detail
