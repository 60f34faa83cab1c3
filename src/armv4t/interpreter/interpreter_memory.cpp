// The bus-independent parts of block transfers.
#include "armv4t/detail/interpreter_detail.h"
#include "armv4t/interpreter/interpreter.h"

namespace armv4t::detail {

// Which copy of register i an S-bit block transfer reaches in the current mode.
std::uint32_t* user_bank_slot(InterpreterState& s, std::uint32_t i) {
    const std::uint32_t mode = s.mode();
    if (i >= 8 && i <= 12 && mode == kModeFiq) return &s.user_r8_r12[i - 8];
    if ((i == 13 || i == 14) && !mode_is_user_or_system(mode)) return i == 13 ? &s.bank_sp[0] : &s.bank_lr[0];
    return &s.r[i];
}

// A loaded PC from LDM/POP: no state change, bits 1-0 (ARM) or bit 0 (Thumb)
// cleared; with the S bit outside User and System mode an exception return,
// aligned for the state it returns to.
std::uint32_t load_pc_from_block(InterpreterState& s, const DecodedInsn& insn, std::uint32_t value) {
    std::uint32_t status = kExecBranched;
    if (insn.block.user_bank && !mode_is_user_or_system(s.mode())) {
        s.restore_cpsr_from_spsr();
        status = kExecExceptionReturn;
    }
    s.r[15] = aligned_pc(value, s);
    return status;
}

}  // namespace armv4t::detail
