#pragma once
// Register block of the reference interpreter: the same registers, banks and
// SPSRs as the runtime's guest CPU record, with the status word unpacked.
#include <cstdint>

namespace armv4t {

// Unpacked status bits of InterpreterState::psr. Bits 8-12 hold the mode;
// bit 7 and bits 13-15 are kept as they are by every operation.
inline constexpr std::uint16_t kPsrN = 1u << 0;
inline constexpr std::uint16_t kPsrZ = 1u << 1;
inline constexpr std::uint16_t kPsrC = 1u << 2;
inline constexpr std::uint16_t kPsrV = 1u << 3;
inline constexpr std::uint16_t kPsrI = 1u << 4;
inline constexpr std::uint16_t kPsrF = 1u << 5;
inline constexpr std::uint16_t kPsrT = 1u << 6;
inline constexpr std::uint16_t kPsrModeShift = 8;
inline constexpr std::uint16_t kPsrModeMask = 0x1Fu << kPsrModeShift;
// Every bit that the packed form carries.
inline constexpr std::uint16_t kPsrArchBits = 0x7F | kPsrModeMask;

inline constexpr std::uint32_t kModeUser = 0x10;
inline constexpr std::uint32_t kModeFiq = 0x11;
inline constexpr std::uint32_t kModeIrq = 0x12;
inline constexpr std::uint32_t kModeSupervisor = 0x13;
inline constexpr std::uint32_t kModeAbort = 0x17;
inline constexpr std::uint32_t kModeUndefined = 0x1B;
inline constexpr std::uint32_t kModeSystem = 0x1F;

// Bank of a mode: FIQ 1, IRQ 2, SVC 3, ABT 4, UND 5, every other value 0.
inline constexpr std::uint32_t bank_of_mode(std::uint32_t mode) {
    constexpr std::uint8_t kBanks[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
    mode &= 0x1F;
    return (mode >= 0x11 && mode <= 0x1B) ? kBanks[mode - 0x11] : 0u;
}

inline constexpr bool mode_is_user_or_system(std::uint32_t mode) {
    mode &= 0x1F;
    return mode == kModeUser || mode == kModeSystem;
}

// Packed (architectural) form: N 31, Z 30, C 29, V 28, I 7, F 6, T 5, mode
// 0-4; every other bit 0.
inline constexpr std::uint32_t pack_psr(std::uint16_t psr) {
    return (std::uint32_t{psr & 1u} << 31) | (std::uint32_t{(psr >> 1) & 1u} << 30) |
           (std::uint32_t{(psr >> 2) & 1u} << 29) | (std::uint32_t{(psr >> 3) & 1u} << 28) |
           (std::uint32_t{(psr >> 4) & 1u} << 7) | (std::uint32_t{(psr >> 5) & 1u} << 6) |
           (std::uint32_t{(psr >> 6) & 1u} << 5) | ((psr >> kPsrModeShift) & 0x1Fu);
}

// Unpacks `packed` over `old`, keeping old's bit 7 and bits 13-15.
inline constexpr std::uint16_t unpack_psr(std::uint32_t packed, std::uint16_t old) {
    const std::uint32_t v = ((packed >> 31) & 1u) | (((packed >> 30) & 1u) << 1) | (((packed >> 29) & 1u) << 2) |
                            (((packed >> 28) & 1u) << 3) | (((packed >> 7) & 1u) << 4) | (((packed >> 6) & 1u) << 5) |
                            (((packed >> 5) & 1u) << 6) | ((packed & 0x1Fu) << kPsrModeShift);
    return static_cast<std::uint16_t>((old & ~kPsrArchBits) | v);
}

struct InterpreterState {
    std::uint32_t r[16] = {};  // R15 = address of the instruction about to execute
    std::uint16_t psr = 0;     // unpacked, see kPsr*
    std::uint32_t bank_sp[6] = {};
    std::uint32_t bank_lr[6] = {};
    std::uint32_t spsr[6] = {};  // packed form
    std::uint32_t user_r8_r12[5] = {};
    std::uint32_t fiq_r8_r12[5] = {};
    std::uint8_t thumb = 0;  // always equal to the T bit of psr

    std::uint32_t mode() const { return (psr >> kPsrModeShift) & 0x1Fu; }
    std::uint32_t packed_psr() const { return pack_psr(psr); }
    // psr and thumb from a packed value; no register moves.
    void set_packed_psr(std::uint32_t packed) {
        psr = unpack_psr(packed, psr);
        thumb = static_cast<std::uint8_t>((psr >> 6) & 1u);
    }

    // Moves R8-R14 from old_mode's banks to new_mode's when their banks differ.
    void switch_banks(std::uint32_t old_mode, std::uint32_t new_mode);

    // Exception return: CPSR from the current bank's SPSR with the bank
    // exchange; nothing in User or System mode.
    void restore_cpsr_from_spsr();
    // The same, then R15 = pc as given (no bits cleared); in User or System
    // mode only R15 changes.
    void return_from_exception(std::uint32_t pc);

    // Exception entry on the register block; each returns the new psr.
    std::uint16_t enter_irq(std::uint32_t return_address);
    std::uint16_t enter_swi(std::uint32_t return_address);
};

}  // namespace armv4t
