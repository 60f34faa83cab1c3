#include "armv4t/interpreter/interpreter.h"

#include "armv4t/interpreter/interpreter_detail.h"

namespace armv4t {

using detail::flag_bit;
using detail::OpCosts;

namespace {

constexpr std::uint16_t kNzcv = kPsrN | kPsrZ | kPsrC | kPsrV;

inline std::uint32_t nz_bits(std::uint32_t result) { return (result >> 31) | (result == 0 ? kPsrZ : 0u); }

inline void set_flags(InterpreterState& s, std::uint16_t nzcv) {
    s.psr = static_cast<std::uint16_t>((s.psr & ~kNzcv) | nzcv);
}

// Operand2 value and shifter carry; reports a register-specified shift.
inline std::uint32_t shifter_operand(const InterpreterState& s, const DecodedInsn& insn, std::uint32_t& carry,
                                     std::uint32_t& reg_shift) {
    const ShifterOperand& o = insn.operand2;
    carry = flag_bit(s.psr, kPsrC);
    if (!o.is_register) {
        if (o.imm_carry != kImmCarryFromFlag) carry = o.imm_carry & 1u;
        return o.imm;
    }
    const ShiftedRegister& reg = o.reg;
    if (reg.shift_by_register) {
        reg_shift = 1;
        // The extra internal cycle moves the PC one fetch further.
        const std::uint32_t v = reg.rm == 15 ? insn.address + (insn.thumb ? 4u : 12u) : s.r[reg.rm & 0xFu];
        const std::uint32_t amount =
            (reg.shift_amount == 15 ? insn.address + (insn.thumb ? 8u : 12u) : s.r[reg.shift_amount & 0xF]) & 0xFFu;
        return detail::barrel_shift(v, reg.shift_type, amount, carry);
    }
    const std::uint32_t v = reg.rm == 15 ? insn.address + (insn.thumb ? 4u : 8u) : s.r[reg.rm & 0xFu];
    if (reg.shift_amount == 0 && reg.shift_type == kShiftLsl) return v;  // the plain register
    return detail::barrel_shift(v, reg.shift_type, detail::immediate_shift_amount(reg), carry);
}

inline std::uint32_t data_processing_rn(const InterpreterState& s, const DecodedInsn& insn) {
    if (insn.rn != 15) return s.r[insn.rn & 0xFu];
    if (insn.thumb) {
        const std::uint32_t pc = insn.address + 4u;
        return insn.operand2.is_register ? pc : pc & ~3u;
    }
    return insn.address + ((insn.operand2.is_register && insn.operand2.reg.shift_by_register) ? 12u : 8u);
}

std::uint32_t write_pc_result(InterpreterState& s, const DecodedInsn& insn, std::uint32_t result, std::uint32_t flags,
                              bool test);

// Bit n set: ARM opcode n writes no result register (tst teq cmp cmn).
constexpr std::uint32_t kTests = 0x0F00;

std::uint32_t execute_data_processing(InterpreterState& s, const DecodedInsn& insn, OpCosts& costs) {
    std::uint32_t sc;
    const std::uint32_t b = shifter_operand(s, insn, sc, costs.reg_shift);
    const std::uint32_t a = data_processing_rn(s, insn);
    const std::uint32_t opc = (static_cast<std::uint32_t>(insn.op) - 1u) & 0xFu;
    const std::uint32_t c_in = flag_bit(s.psr, kPsrC);
    // Arithmetic is x + y + carry in 33 bits (subtractions add NOT y).
    std::uint32_t result, x = 0, y = 0, carry = 0;
    bool arithmetic = true;
    switch (opc) {
        case 2: case 10: x = a; y = ~b; carry = 1; break;  // sub cmp
        case 3: x = b; y = ~a; carry = 1; break;           // rsb
        case 4: case 11: x = a; y = b; break;              // add cmn
        case 5: x = a; y = b; carry = c_in; break;         // adc
        case 6: x = a; y = ~b; carry = c_in; break;        // sbc
        case 7: x = b; y = ~a; carry = c_in; break;        // rsc
        default: arithmetic = false; break;
    }
    if (arithmetic) {
        result = x + y + carry;
    } else {
        switch (opc) {
            case 0: case 8: result = a & b; break;  // and tst
            case 1: case 9: result = a ^ b; break;  // eor teq
            case 12: result = a | b; break;         // orr
            case 13: result = b; break;             // mov
            case 14: result = a & ~b; break;        // bic
            default: result = ~b; break;            // mvn
        }
    }
    const bool test = (kTests >> opc) & 1u;

    if (insn.rd != 15) [[likely]] {
        if (!test) s.r[insn.rd & 0xFu] = result;
        if (!insn.set_flags) return kExecInLine;
    }
    std::uint32_t flags;
    if (arithmetic) {
        // Carry out of bit 31 and the signed overflow of the same sum.
        const std::uint32_t c = static_cast<std::uint32_t>((std::uint64_t{x} + y + carry) >> 32);
        const std::uint32_t v = (~(x ^ y) & (x ^ result)) >> 31;
        flags = nz_bits(result) | (c << 2) | (v << 3);
    } else {
        flags = nz_bits(result) | (sc << 2) | (s.psr & kPsrV);
    }
    if (insn.rd != 15) {
        set_flags(s, static_cast<std::uint16_t>(flags));
        return kExecInLine;
    }
    return write_pc_result(s, insn, result, flags, test);
}

// Rd = 15: the rare forms, kept out of the common path.
[[gnu::noinline]] std::uint32_t write_pc_result(InterpreterState& s, const DecodedInsn& insn, std::uint32_t result,
                                                std::uint32_t flags, bool test) {
    if (test) {
        // The test forms with Rd 15 change flags only in User and System mode.
        if (mode_is_user_or_system(s.mode())) set_flags(s, static_cast<std::uint16_t>(flags));
        return kExecInLine;
    }
    if (insn.set_flags && !mode_is_user_or_system(s.mode())) {
        s.return_from_exception(result);
        return kExecExceptionReturn;
    }
    if (insn.set_flags) set_flags(s, static_cast<std::uint16_t>(flags));
    s.r[15] = detail::aligned_pc(result, s);
    return kExecBranched;
}

std::uint32_t execute_multiply(InterpreterState& s, Bus& bus, const DecodedInsn& insn, OpCosts& costs) {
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
    costs.data = m;
    costs.prefetch =
        static_cast<std::int32_t>(bus.prefetch_cycles(m, insn.address, insn.thumb != 0)) - static_cast<std::int32_t>(m);

    if (insn.op == OpKind::MUL || insn.op == OpKind::MLA) {
        std::uint32_t r = rm * rs;
        if (insn.op == OpKind::MLA) r += s.r[insn.rn & 0xFu];
        s.r[insn.rd & 0xFu] = r;
        if (insn.set_flags) set_flags(s, static_cast<std::uint16_t>((s.psr & (kPsrC | kPsrV)) | nz_bits(r)));
        return kExecInLine;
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
    return kExecInLine;
}

std::uint32_t execute_psr_transfer(InterpreterState& s, const DecodedInsn& insn) {
    const std::uint32_t bank = bank_of_mode(s.mode());
    if (insn.op == OpKind::MRS) {
        s.r[insn.rd & 0xFu] = insn.use_spsr ? s.spsr[bank] : s.packed_psr();
        return kExecInLine;
    }
    const std::uint32_t source = insn.operand2.is_register ? s.r[insn.operand2.reg.rm & 0xFu] : insn.operand2.imm;
    std::uint32_t mask = 0;
    if (insn.psr_fields & 1u) mask |= 0x000000FFu;
    if (insn.psr_fields & 2u) mask |= 0x0000FF00u;
    if (insn.psr_fields & 4u) mask |= 0x00FF0000u;
    if (insn.psr_fields & 8u) mask |= 0xFF000000u;
    if (insn.use_spsr) {
        s.spsr[bank] = (source & mask) | (s.spsr[bank] & ~mask);
        return kExecInLine;
    }
    const std::uint32_t old_mode = s.mode();
    if (old_mode == kModeUser) mask &= 0xFF000000u;
    s.set_packed_psr((source & mask) | (s.packed_psr() & ~mask));
    if (s.mode() != old_mode) s.switch_banks(old_mode, s.mode());
    return kExecInLine;
}

std::uint32_t execute_branch(InterpreterState& s, const DecodedInsn& insn) {
    switch (insn.op) {
        case OpKind::B:
            s.r[15] = insn.branch_target;
            return kExecBranched;
        case OpKind::BL:
            s.r[14] = insn.address + 4u;
            s.r[15] = insn.branch_target;
            return kExecBranched;
        case OpKind::BX: {
            const std::uint32_t target = read_operand_register(s.r, insn.rm, insn);
            const std::uint32_t t = target & 1u;
            s.psr = static_cast<std::uint16_t>((s.psr & ~kPsrT) | (t ? kPsrT : 0u));
            s.thumb = static_cast<std::uint8_t>(t);
            s.r[15] = target & ~1u;
            return kExecBranched;
        }
        case OpKind::BL_HI:
            s.r[14] = insn.branch_target;
            return kExecInLine;
        default: {  // BL_LO
            const std::uint32_t target = (s.r[14] + insn.aux_imm) & ~1u;
            s.r[14] = (insn.address + 2u) | 1u;
            s.r[15] = target;
            return kExecBranched;
        }
    }
}

std::uint32_t run_data_processing(InterpreterState& s, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    OpCosts costs;
    const std::uint32_t status = execute_data_processing(s, insn, costs);
    if (status == kExecInLine) [[likely]] {
        // The common case of finish(): 1S (+1I for a register shift), no PC write.
        s.r[15] = insn.address + (insn.thumb ? 2u : 4u);
        if (cycles) *cycles = 1u + costs.reg_shift + bus.wait_states(insn.address, insn.thumb != 0, true);
        return status;
    }
    return detail::finish(s, bus, insn, cycles, status, costs);
}

std::uint32_t run_branch(InterpreterState& s, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    return detail::finish(s, bus, insn, cycles, execute_branch(s, insn), OpCosts{});
}

std::uint32_t run_multiply(InterpreterState& s, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    OpCosts costs;
    return detail::finish(s, bus, insn, cycles, execute_multiply(s, bus, insn, costs), costs);
}

std::uint32_t run_psr_transfer(InterpreterState& s, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    return detail::finish(s, bus, insn, cycles, execute_psr_transfer(s, insn), OpCosts{});
}

// Nothing executes: the caller enters the SWI with the untouched state.
std::uint32_t run_swi(InterpreterState&, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    if (cycles) *cycles = op_base_cycles(OpKind::SWI) + bus.wait_states(insn.address, insn.thumb != 0, true);
    return kExecSwi;
}

std::uint32_t run_not_implemented(InterpreterState&, Bus&, const DecodedInsn&, std::uint32_t* cycles) {
    if (cycles) *cycles = 1;
    return kExecNotImplemented;
}

// One handler per kind, in OpKind order.
constexpr detail::Handler kHandlers[kOpKindCount] = {
    run_not_implemented,  // UND without the undefined flag
    run_data_processing, run_data_processing, run_data_processing, run_data_processing,
    run_data_processing, run_data_processing, run_data_processing, run_data_processing,
    run_data_processing, run_data_processing, run_data_processing, run_data_processing,
    run_data_processing, run_data_processing, run_data_processing, run_data_processing,
    run_branch, run_branch, run_branch,  // b bl bx
    run_not_implemented,                 // blx
    run_branch, run_branch,              // bl.hi bl.lo
    detail::execute_single_transfer, detail::execute_single_transfer, detail::execute_single_transfer,
    detail::execute_single_transfer, detail::execute_single_transfer, detail::execute_single_transfer,
    detail::execute_single_transfer, detail::execute_single_transfer,
    detail::execute_block_transfer, detail::execute_block_transfer,
    detail::execute_swap, detail::execute_swap,
    run_multiply, run_multiply, run_multiply, run_multiply, run_multiply, run_multiply,
    run_swi,
    run_psr_transfer, run_psr_transfer,
};

}  // namespace

const char* execute_status_name(std::uint32_t status) {
    switch (status) {
        case kExecInLine: return "InLine";
        case kExecBranched: return "Branched";
        case kExecExceptionReturn: return "ExceptionReturn";
        case kExecSwi: return "Swi";
        case kExecUndefined: return "Undefined";
        case kExecNotImplemented: return "NotImplemented";
        default: return "?";
    }
}

std::uint64_t evaluate_shifter_operand(const InterpreterState& state, const DecodedInsn& insn) {
    std::uint32_t carry, reg_shift = 0;
    const std::uint32_t v = shifter_operand(state, insn, carry, reg_shift);
    return (std::uint64_t{carry} << 32) | v;
}

namespace {

// Records that run nothing: a failed condition, an undefined or an
// unimplemented record. Out of line so that execute() stays a bare dispatch.
[[gnu::noinline]] std::uint32_t run_exceptional(InterpreterState& s, Bus& bus, const DecodedInsn& insn,
                                                std::uint32_t* cycles) {
    if (!condition_passed(insn.cond, static_cast<std::uint8_t>(s.psr))) {
        if (cycles) *cycles = 1u + bus.wait_states(insn.address, insn.thumb != 0, true);
        s.r[15] = insn.address + (insn.thumb ? 2u : 4u);
        return kExecInLine;
    }
    if (insn.undefined) {
        if (cycles) *cycles = 1;
        return kExecUndefined;
    }
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (k >= kOpKindCount) return run_not_implemented(s, bus, insn, cycles);
    return kHandlers[k](s, bus, insn, cycles);
}

}  // namespace

std::uint32_t execute(InterpreterState& s, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (insn.cond == kCondAlways && !insn.undefined && k < kOpKindCount) [[likely]] {
        return kHandlers[k](s, bus, insn, cycles);
    }
    return run_exceptional(s, bus, insn, cycles);
}

}  // namespace armv4t
