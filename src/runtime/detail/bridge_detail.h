#pragma once
// Pieces shared by force_interp and bridge_run.
#include <array>
#include <cstdint>
#include <cstring>

#include "armv4t/decoded_insn.h"
#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter_state.h"
#include "gba/bus/gba_bus.h"
#include "runtime/bridge/bridge.h"
#include "runtime/bridge/cycprobe_label.h"
#include "runtime/cpu/cpu_state.h"

namespace runtime_bridge {

// The packed and unpacked status words hold N Z C V and I F T in opposite
// bit orders: both directions reverse a nibble and a 3-bit group.
inline constexpr std::array<std::uint8_t, 16> kReverse4 = [] {
    std::array<std::uint8_t, 16> t{};
    for (unsigned v = 0; v < 16; ++v)
        t[v] = static_cast<std::uint8_t>(((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3));
    return t;
}();
inline constexpr std::array<std::uint8_t, 8> kReverse3 = {0, 4, 2, 6, 1, 5, 3, 7};

// g_cpu's CPSR for an unpacked status word (every bit it does not carry 0).
inline std::uint32_t pack_cpsr(std::uint16_t psr) {
    return (std::uint32_t{kReverse4[psr & 0xFu]} << 28) | (std::uint32_t{kReverse3[(psr >> 4) & 7u]} << 5) |
           ((psr >> armv4t::kPsrModeShift) & 0x1Fu);
}

// Fetch through the bus itself (never the helpers: a fetch has no I/O side
// effects to synchronise) and decode.
inline void fetch_decode(gba::GbaBus& bus, std::uint32_t pc, bool thumb, armv4t::DecodedInsn& insn) {
    if (thumb) armv4t::decode_thumb(&insn, bus.read16(pc) & 0xFFFFu, pc);
    else armv4t::decode_arm(&insn, bus.read32(pc), pc);
}

// Kinds that can write a bank or an SPSR without a mode change: MSR, LDM
// (its user-bank form) and data processing (only with Rd = 15, the PSR
// restoring compares).
inline constexpr std::array<std::uint8_t, 64> kBankKinds = [] {
    std::array<std::uint8_t, 64> t{};
    for (auto k = static_cast<std::uint32_t>(armv4t::OpKind::AND); k <= static_cast<std::uint32_t>(armv4t::OpKind::MVN);
         ++k)
        t[k] = 2;  // only with Rd = 15
    t[static_cast<std::uint32_t>(armv4t::OpKind::MSR)] = 1;
    t[static_cast<std::uint32_t>(armv4t::OpKind::LDM)] = 1;
    return t;
}();

// After an instruction that ran in line or branched, g_cpu gets the record
// back as runtime_interpreter_to_cpu would write it, but only what the
// instruction can have changed is copied: the banks move only with MSR,
// LDM (its user-bank form), a data-processing write of r15 (the PSR
// restoring compares) and a mode change, which moves the status word.
inline void write_back_step(const armv4t::InterpreterState& state, const armv4t::DecodedInsn& insn,
                            std::uint32_t& written_psr) {
    std::memcpy(g_cpu.R, state.r, sizeof g_cpu.R);
    const std::uint32_t psr = state.psr;
    const std::uint32_t changed = psr ^ written_psr;
    const std::uint8_t banks = kBankKinds[static_cast<std::uint32_t>(insn.op) & 63u];
    if ((changed | banks) == 0) [[likely]]
        return;
    if ((changed & armv4t::kPsrModeMask) != 0 || banks == 1 || (banks == 2 && insn.rd == 15)) {
        runtime_interpreter_to_cpu(state, g_cpu);
    } else if (changed != 0) {
        g_cpu.cpsr = pack_cpsr(static_cast<std::uint16_t>(psr));
    }
    written_psr = psr;
}

// A quiet step's write-back can wait while nothing looks at g_cpu: it
// holds only registers and condition flags (no mode change, no bank write).
inline bool write_back_can_wait(const armv4t::InterpreterState& state, const armv4t::DecodedInsn& insn,
                                std::uint32_t written_psr) {
    if (((state.psr ^ written_psr) & armv4t::kPsrModeMask) != 0) return false;
    const std::uint8_t banks = kBankKinds[static_cast<std::uint32_t>(insn.op) & 63u];
    return banks == 0 || (banks == 2 && insn.rd != 15);
}

// The waiting part of write_back_step: the registers and the status word.
inline void write_back_registers(const armv4t::InterpreterState& state, std::uint32_t& written_psr) {
    std::memcpy(g_cpu.R, state.r, sizeof g_cpu.R);
    if (state.psr != written_psr) {
        g_cpu.cpsr = pack_cpsr(state.psr);
        written_psr = state.psr;
    }
}

inline std::uint32_t insn_bytes(bool thumb) { return thumb ? 2u : 4u; }

// CORVANTEL_STRICT_STATIC, read at every call as the switch requires.
bool strict_static();
// The same answer for force_interp, without a scan of the environment at
// every instruction (see runtime_env::WatchedSwitch).
bool strict_static_watched();

// Names the code that is charging cycles, for the cycle probe.
class CycleProbeLabel {
public:
    explicit CycleProbeLabel(const char* label) { g_runtime_cycprobe_label = label; }
    ~CycleProbeLabel() { g_runtime_cycprobe_label = "gen"; }
    CycleProbeLabel(const CycleProbeLabel&) = delete;
    CycleProbeLabel& operator=(const CycleProbeLabel&) = delete;
};

// Forgets the back edges the bridge met (whether each closes a polling loop)
// and the pcs it offered for healing ahead.
void forget_polling_loops();

}  // namespace runtime_bridge
