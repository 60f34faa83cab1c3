/*
 * Keeps the guest's banked registers consistent while the mode in g_cpu.cpsr changes. The bank
 * slots hold values of modes that are not current, so a mode change parks the live R8-R14 under
 * the old mode, then loads them for the new one. CPSR writes do this through runtime_bank_switch,
 * exception returns through restore_psr_with_banks, which also brings back the saved PSR.
 */
#include "runtime/cpu/cpu_state.h"

#include <cstring>

#include "gba/bus/wait_states.h"

GuestCpuState g_cpu{};
RuntimeCpuBindings g_runtime_cpu_bindings{};

namespace {

// Steps shared by the bank switch and the exception return: park the live
// R8-R14 of `mode` in its slots, or take them back.
void save_bank(std::uint32_t mode) {
    // R13 and R14 have a slot per bank, R8-R12 only two sets. From IRQ to SVC, R8-R12 go to
    // r8_r12_usr and come back from there unchanged.
    const std::uint32_t b = runtime_bank_of_mode(mode);
    g_cpu.r13_bank[b] = g_cpu.R[13];
    g_cpu.r14_bank[b] = g_cpu.R[14];
    std::uint32_t* hi = (mode & CPSR_MODE_MASK) == CPU_MODE_FIQ ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr;
    std::memcpy(hi, &g_cpu.R[8], 5 * sizeof(std::uint32_t));
}

void load_bank(std::uint32_t mode) {
    const std::uint32_t b = runtime_bank_of_mode(mode);
    g_cpu.R[13] = g_cpu.r13_bank[b];
    g_cpu.R[14] = g_cpu.r14_bank[b];
    const std::uint32_t* hi = (mode & CPSR_MODE_MASK) == CPU_MODE_FIQ ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr;
    std::memcpy(&g_cpu.R[8], hi, 5 * sizeof(std::uint32_t));
}

// Where the User-bank copy of register i lives in the current mode.
std::uint32_t* user_reg_slot(std::uint32_t reg) {
    // In FIQ, register 9 gives r8_r12_usr[1]; in IRQ it gives the live R[9], as only FIQ banks
    // R8-R12, while register 13 gives r13_bank[0].
    const std::uint32_t i = reg & 0xF;
    const std::uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    if (i >= 8 && i <= 12) return mode == CPU_MODE_FIQ ? &g_cpu.r8_r12_usr[i - 8] : &g_cpu.R[i];
    if (i == 13 || i == 14) {
        if (runtime_mode_is_user_or_system(mode)) return &g_cpu.R[i];
        return i == 13 ? &g_cpu.r13_bank[0] : &g_cpu.r14_bank[0];
    }
    return &g_cpu.R[i];
}

// Steps 1-2 of the exception return; returns false in User/System.
bool restore_psr_with_banks() {
    const std::uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    if (runtime_mode_is_user_or_system(mode)) return false;
    // Read before the CPSR changes, because the old mode picks the SPSR slot. load_bank below runs
    // unconditionally, so without the save a return within one bank would load stale values.
    const std::uint32_t psr = g_cpu.spsr[runtime_bank_of_mode(mode)];
    // Always saved, even when psr names the same bank.
    save_bank(mode);
    g_cpu.cpsr = psr;
    load_bank(psr);
    return true;
}

}  // namespace

void runtime_bank_switch(std::uint32_t old_mode, std::uint32_t new_mode) {
    if (runtime_bank_of_mode(old_mode) == runtime_bank_of_mode(new_mode)) return;
    save_bank(old_mode);
    load_bank(new_mode);
}

std::uint32_t runtime_read_user_reg(std::uint32_t reg) { return *user_reg_slot(reg); }

void runtime_write_user_reg(std::uint32_t reg, std::uint32_t value) { *user_reg_slot(reg) = value; }

std::uint32_t runtime_mrs_cpsr() { return g_cpu.cpsr; }

std::uint32_t runtime_mrs_spsr() { return g_cpu.spsr[runtime_bank_of_mode(g_cpu.cpsr)]; }

void runtime_msr_cpsr(std::uint32_t value, std::uint32_t fields) {
    const std::uint32_t mask = runtime_psr_field_mask(fields);
    const std::uint32_t old = g_cpu.cpsr;
    // User mode can change only the top byte, whatever fields asks for, so the mode stays and no
    // bank switch is needed.
    if ((old & CPSR_MODE_MASK) == CPU_MODE_USER) {
        const std::uint32_t f = mask & 0xFF000000u;
        g_cpu.cpsr = (value & f) | (old & ~f);
        return;
    }
    g_cpu.cpsr = (value & mask) | (old & ~mask);
    runtime_bank_switch(old, g_cpu.cpsr);
}

void runtime_msr_spsr(std::uint32_t value, std::uint32_t fields) {
    const std::uint32_t b = runtime_bank_of_mode(g_cpu.cpsr);
    if (b == 0) return;
    const std::uint32_t mask = runtime_psr_field_mask(fields);
    g_cpu.spsr[b] = (value & mask) | (g_cpu.spsr[b] & ~mask);
}

// Sums the two fetches at the target, with T taken from the PSR the return will restore, so it
// must run before runtime_exception_return replaces the CPSR. For pc 0x08000100 the table index is
// 8.
std::uint32_t runtime_exception_return_refill(std::uint32_t pc) {
    const std::uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    const std::uint32_t psr =
        runtime_mode_is_user_or_system(mode) ? g_cpu.cpsr : g_cpu.spsr[runtime_bank_of_mode(mode)];
    if (pc > 0x0FFFFFFFu) return 0;
    const std::uint32_t r = pc >> 24;
    if (psr & CPSR_T_BIT) return g_runtime_waits.n16[r] + g_runtime_waits.s16[r];
    return g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

void runtime_exception_return(std::uint32_t pc) {
    // Taken before the restore overwrites the CPSR, since the callback gets the mode being left.
    const std::uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
    if (!restore_psr_with_banks()) {
        g_cpu.R[15] = pc;
        return;
    }
    // Into ARM state the new PC is word-aligned; a Thumb PC is kept as given
    // (the SWI-return ledger matches it without bit 0).
    g_cpu.R[15] = (g_cpu.cpsr & CPSR_T_BIT) ? pc : pc & ~3u;
    if (g_runtime_cpu_bindings.exception_returned) g_runtime_cpu_bindings.exception_returned(mode);
}

void runtime_restore_cpsr_from_spsr() { restore_psr_with_banks(); }

void runtime_reset_cpu_power_on() {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007FE0;
    // 0xD3 is I 0x80, F 0x40 and SVC 0x13, so the live R13 set above equals slot 3.
    g_cpu.cpsr = 0xD3;
    g_cpu.r13_bank[0] = 0x03007F00;
    g_cpu.r13_bank[2] = 0x03007FA0;
    g_cpu.r13_bank[3] = 0x03007FE0;
}

void runtime_reset_cpu_direct_boot(std::uint32_t entry) {
    // Unlike power-on, fields not named here, such as the SPSRs and the FIQ registers, keep their
    // values.
    for (int i = 0; i < 13; ++i) g_cpu.R[i] = 0;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.R[14] = 0;
    g_cpu.R[15] = entry;
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    g_cpu.r13_bank[0] = 0x03007F00;
    g_cpu.r13_bank[2] = 0x03007FA0;
    g_cpu.r13_bank[3] = 0x03007FE0;
    g_cpu.r14_bank[2] = 0;
    g_cpu.r14_bank[3] = 0;
    if (g_runtime_cpu_bindings.write_u32) g_runtime_cpu_bindings.write_u32(0x03007FFC, 0);
}
