// g_cpu keeps the packed CPSR; the interpreter keeps the flags unpacked.
// Registers and banks are stored in the same order in both records.
#include <cstring>

#include "runtime/bridge/bridge.h"

namespace {

template <std::size_t N>
void copy_words(std::uint32_t (&to)[N], const std::uint32_t (&from)[N]) {
    std::memcpy(to, from, sizeof to);
}

}  // namespace

void runtime_cpu_to_interpreter(const GuestCpuState& cpu, armv4t::InterpreterState& state) {
    copy_words(state.r, cpu.R);
    copy_words(state.bank_sp, cpu.r13_bank);
    copy_words(state.bank_lr, cpu.r14_bank);
    copy_words(state.spsr, cpu.spsr);
    copy_words(state.user_r8_r12, cpu.r8_r12_usr);
    copy_words(state.fiq_r8_r12, cpu.r8_r12_fiq);
    state.psr = armv4t::unpack_psr(cpu.cpsr, state.psr);
    state.thumb = (cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
}

void runtime_interpreter_to_cpu(const armv4t::InterpreterState& state, GuestCpuState& cpu) {
    copy_words(cpu.R, state.r);
    copy_words(cpu.r13_bank, state.bank_sp);
    copy_words(cpu.r14_bank, state.bank_lr);
    copy_words(cpu.spsr, state.spsr);
    copy_words(cpu.r8_r12_usr, state.user_r8_r12);
    copy_words(cpu.r8_r12_fiq, state.fiq_r8_r12);
    cpu.cpsr = armv4t::pack_psr(state.psr);
}
