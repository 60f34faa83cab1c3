#pragma once
// The guest CPU: one process-wide register record, its mode and bank rules,
// and the privileged services that generated code calls (user-bank access,
// MRS/MSR, exception return, direct boot).
//
// Generated code reads and writes g_cpu.R[n] and g_cpu.cpsr as plain memory,
// and snapshots, replays and plug-in hooks copy the 180 bytes as they stand,
// so the layout below is a storage format.
#include <cstdint>

struct GuestCpuState {
    std::uint32_t R[16];          // live registers; R[15] = address of the executing instruction
    std::uint32_t cpsr;           // N 31, Z 30, C 29, V 28, I 7, F 6, T 5, mode 0-4
    std::uint32_t r13_bank[6];    // R13 of each bank while it is not current
    std::uint32_t r14_bank[6];    // R14 of each bank while it is not current
    std::uint32_t spsr[6];        // slot 0 belongs to no mode but stays readable
    std::uint32_t r8_r12_usr[5];  // R8-R12 of the non-FIQ modes while FIQ is current
    std::uint32_t r8_r12_fiq[5];  // FIQ's own R8-R12 while another mode is current
};
static_assert(sizeof(GuestCpuState) == 180, "the CPU record is a 45-word storage format");
static_assert(alignof(GuestCpuState) == 4);

extern GuestCpuState g_cpu;

inline constexpr std::uint32_t CPSR_N_BIT = 0x80000000u;
inline constexpr std::uint32_t CPSR_Z_BIT = 0x40000000u;
inline constexpr std::uint32_t CPSR_C_BIT = 0x20000000u;
inline constexpr std::uint32_t CPSR_V_BIT = 0x10000000u;
inline constexpr std::uint32_t CPSR_I_BIT = 0x80u;
inline constexpr std::uint32_t CPSR_F_BIT = 0x40u;
inline constexpr std::uint32_t CPSR_T_BIT = 0x20u;
inline constexpr std::uint32_t CPSR_MODE_MASK = 0x1Fu;

inline constexpr std::uint32_t CPU_MODE_USER = 0x10;
inline constexpr std::uint32_t CPU_MODE_FIQ = 0x11;
inline constexpr std::uint32_t CPU_MODE_IRQ = 0x12;
inline constexpr std::uint32_t CPU_MODE_SVC = 0x13;
inline constexpr std::uint32_t CPU_MODE_ABT = 0x17;
inline constexpr std::uint32_t CPU_MODE_UND = 0x1B;
inline constexpr std::uint32_t CPU_MODE_SYSTEM = 0x1F;

// Bank of each mode from 0x11 to 0x1B (index mode - 0x11): FIQ 1, IRQ 2,
// SVC 3, ABT 4, UND 5; the reserved values between them use User's bank 0.
inline constexpr std::uint8_t mode_bank_index[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};

// Bank index of any mode value; User, System and reserved modes give 0.
inline constexpr std::uint32_t runtime_bank_of_mode(std::uint32_t mode) {
    mode &= CPSR_MODE_MASK;
    return (mode >= 0x11 && mode <= 0x1B) ? mode_bank_index[mode - 0x11] : 0u;
}

// User or System exactly; every other value, reserved ones too, is privileged.
inline constexpr bool runtime_mode_is_user_or_system(std::uint32_t mode) {
    mode &= CPSR_MODE_MASK;
    return mode == CPU_MODE_USER || mode == CPU_MODE_SYSTEM;
}

// Byte mask of an MSR field mask (bit 0 c, 1 x, 2 s, 3 f).
inline constexpr std::uint32_t runtime_psr_field_mask(std::uint32_t fields) {
    return ((fields & 1u) ? 0x000000FFu : 0u) | ((fields & 2u) ? 0x0000FF00u : 0u) |
           ((fields & 4u) ? 0x00FF0000u : 0u) | ((fields & 8u) ? 0xFF000000u : 0u);
}

// Moves R8-R14 of g_cpu from the banks of old_mode to those of new_mode.
// Nothing moves when both modes share a bank. Also used by SWI and IRQ entry.
void runtime_bank_switch(std::uint32_t old_mode, std::uint32_t new_mode);

// Services called by generated code and handed to recompiled overlays.
std::uint32_t runtime_read_user_reg(std::uint32_t reg);
void runtime_write_user_reg(std::uint32_t reg, std::uint32_t value);
std::uint32_t runtime_mrs_cpsr();
std::uint32_t runtime_mrs_spsr();
void runtime_msr_cpsr(std::uint32_t value, std::uint32_t fields);
void runtime_msr_spsr(std::uint32_t value, std::uint32_t fields);
std::uint32_t runtime_exception_return_refill(std::uint32_t pc);
void runtime_exception_return(std::uint32_t pc);
void runtime_restore_cpsr_from_spsr();

// Power-on state applied when a session starts: everything zero, SVC mode
// with IRQ and FIQ masked, the BIOS's stack pointers, R15 at the reset vector.
void runtime_reset_cpu_power_on();
// Register state of a boot that skips the BIOS; also clears the user IRQ
// handler pointer at 0x03007FFC as the BIOS would have.
void runtime_reset_cpu_direct_boot(std::uint32_t entry);

// Links to the layers above the CPU record, bound by them when they start.
// A null slot is skipped, so the record works on its own (tests, tools).
struct RuntimeCpuBindings {
    // After an exception return out of a privileged mode, with R15 already
    // at the requested pc: the SWI-return ledger check (old_mode SVC), the
    // IRQ handler's return mark and pending yield (old_mode IRQ).
    void (*exception_returned)(std::uint32_t old_mode);
    // Guest 32-bit store through the memory helpers (direct boot).
    void (*write_u32)(std::uint32_t address, std::uint32_t value);
};
extern RuntimeCpuBindings g_runtime_cpu_bindings;
