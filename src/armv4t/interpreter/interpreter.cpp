// The generic entry point and the bus-independent slow paths of the
// reference interpreter.
#include "armv4t/interpreter/interpreter.h"

#include "armv4t/interpreter/execute_on.h"

namespace armv4t {

namespace detail {

// Rd = 15: the rare forms, kept out of the common path.
std::uint32_t write_pc_result(InterpreterState& s, const DecodedInsn& insn, std::uint32_t result, std::uint32_t flags,
                              bool test) {
    if (test) {
        // TSTP/TEQP/CMPP/CMNP: in a mode with an SPSR the CPSR is loaded from
        // it; the PC is not written, so the next instruction follows. Thumb's
        // CMP PC, Rm is a plain compare.
        if (insn.thumb || mode_is_user_or_system(s.mode())) {
            set_flags(s, static_cast<std::uint16_t>(flags));
        } else {
            s.restore_cpsr_from_spsr();
        }
        return kExecInLine;
    }
    if (insn.set_flags && !mode_is_user_or_system(s.mode())) {
        // The new PC is aligned for the state being returned to.
        s.restore_cpsr_from_spsr();
        s.r[15] = aligned_pc(result, s);
        return kExecExceptionReturn;
    }
    if (insn.set_flags) set_flags(s, static_cast<std::uint16_t>(flags));
    s.r[15] = aligned_pc(result, s);
    return kExecBranched;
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

}  // namespace detail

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
    const std::uint32_t v = detail::shifter_operand(state, insn, carry, reg_shift);
    return (std::uint64_t{carry} << 32) | v;
}

std::uint32_t execute(InterpreterState& s, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    return execute_on(s, bus, insn, cycles);
}

}  // namespace armv4t
