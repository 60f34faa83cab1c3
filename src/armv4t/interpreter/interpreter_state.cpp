#include "armv4t/interpreter/interpreter_state.h"

#include <cstring>

namespace armv4t {

namespace {

void save_bank(InterpreterState& s, std::uint32_t mode) {
    const std::uint32_t b = bank_of_mode(mode);
    s.bank_sp[b] = s.r[13];
    s.bank_lr[b] = s.r[14];
    std::memcpy((mode & 0x1F) == kModeFiq ? s.fiq_r8_r12 : s.user_r8_r12, &s.r[8], 5 * sizeof(std::uint32_t));
}

void load_bank(InterpreterState& s, std::uint32_t mode) {
    const std::uint32_t b = bank_of_mode(mode);
    s.r[13] = s.bank_sp[b];
    s.r[14] = s.bank_lr[b];
    std::memcpy(&s.r[8], (mode & 0x1F) == kModeFiq ? s.fiq_r8_r12 : s.user_r8_r12, 5 * sizeof(std::uint32_t));
}

// Entry into `mode` with I set and T clear; N, Z, C, V and F are kept.
std::uint16_t enter_exception(InterpreterState& s, std::uint32_t mode, std::uint32_t lr, std::uint32_t vector) {
    const std::uint32_t old_mode = s.mode();
    s.spsr[bank_of_mode(mode)] = s.packed_psr();
    // FIQ's R8-R12 are banked too: entering from FIQ without moving them
    // would hand them to the handler and lose the User copies on return.
    s.switch_banks(old_mode, mode);
    s.r[14] = lr;
    s.psr = static_cast<std::uint16_t>((s.psr & ~(kPsrModeMask | kPsrT)) | kPsrI | (mode << kPsrModeShift));
    s.thumb = 0;
    s.r[15] = vector;
    return s.psr;
}

}  // namespace

void InterpreterState::switch_banks(std::uint32_t old_mode, std::uint32_t new_mode) {
    if (bank_of_mode(old_mode) == bank_of_mode(new_mode)) return;
    save_bank(*this, old_mode);
    load_bank(*this, new_mode);
}

void InterpreterState::restore_cpsr_from_spsr() {
    const std::uint32_t old_mode = mode();
    if (mode_is_user_or_system(old_mode)) return;
    const std::uint32_t saved = spsr[bank_of_mode(old_mode)];
    save_bank(*this, old_mode);
    set_packed_psr(saved);
    load_bank(*this, saved);
}

void InterpreterState::return_from_exception(std::uint32_t pc) {
    restore_cpsr_from_spsr();
    r[15] = pc;
}

std::uint16_t InterpreterState::enter_irq(std::uint32_t return_address) {
    return enter_exception(*this, kModeIrq, return_address + 4, 0x18);
}

std::uint16_t InterpreterState::enter_swi(std::uint32_t return_address) {
    return enter_exception(*this, kModeSupervisor, return_address, 0x08);
}

}  // namespace armv4t
