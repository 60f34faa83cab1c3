// g_cpu keeps the packed CPSR; the interpreter keeps the flags unpacked.
// Registers and banks are stored in the same order in both records, and the
// banks even at the same offsets, so each direction is two block copies and
// two small table lookups for the status word.
#include <array>
#include <cstddef>
#include <cstring>

#include "bridge_detail.h"
#include "runtime/bridge/bridge.h"

namespace {

using armv4t::InterpreterState;

static_assert(offsetof(InterpreterState, r) == offsetof(GuestCpuState, R));
static_assert(offsetof(InterpreterState, bank_sp) == offsetof(GuestCpuState, r13_bank));
static_assert(offsetof(InterpreterState, bank_lr) == offsetof(GuestCpuState, r14_bank));
static_assert(offsetof(InterpreterState, spsr) == offsetof(GuestCpuState, spsr));
static_assert(offsetof(InterpreterState, user_r8_r12) == offsetof(GuestCpuState, r8_r12_usr));
static_assert(offsetof(InterpreterState, fiq_r8_r12) == offsetof(GuestCpuState, r8_r12_fiq));
static_assert(offsetof(InterpreterState, fiq_r8_r12) + sizeof InterpreterState::fiq_r8_r12 == sizeof(GuestCpuState));

constexpr std::size_t kBanksAt = offsetof(GuestCpuState, r13_bank);
constexpr std::size_t kBanksSize = sizeof(GuestCpuState) - kBanksAt;

using runtime_bridge::kReverse3;
using runtime_bridge::kReverse4;

inline std::uint16_t unpack(std::uint32_t cpsr, std::uint16_t old) {
    const std::uint32_t v = kReverse4[cpsr >> 28] | (std::uint32_t{kReverse3[(cpsr >> 5) & 7u]} << 4) |
                            ((cpsr & 0x1Fu) << armv4t::kPsrModeShift);
    return static_cast<std::uint16_t>((old & ~armv4t::kPsrArchBits) | v);
}

}  // namespace

void runtime_cpu_to_interpreter(const GuestCpuState& cpu, InterpreterState& state) {
    std::memcpy(state.r, cpu.R, sizeof state.r);
    std::memcpy(reinterpret_cast<unsigned char*>(&state) + kBanksAt,
                reinterpret_cast<const unsigned char*>(&cpu) + kBanksAt, kBanksSize);
    state.psr = unpack(cpu.cpsr, state.psr);
    state.thumb = (cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
}

void runtime_interpreter_to_cpu(const InterpreterState& state, GuestCpuState& cpu) {
    std::memcpy(cpu.R, state.r, sizeof cpu.R);
    std::memcpy(reinterpret_cast<unsigned char*>(&cpu) + kBanksAt,
                reinterpret_cast<const unsigned char*>(&state) + kBanksAt, kBanksSize);
    cpu.cpsr = runtime_bridge::pack_cpsr(state.psr);
}
