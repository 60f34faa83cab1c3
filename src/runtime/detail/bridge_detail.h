#pragma once
// Pieces shared by force_interp and bridge_run.
#include <array>
#include <cstdint>

#include "armv4t/decoded_insn.h"
#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter_state.h"
#include "gba/bus/gba_bus.h"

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

inline std::uint32_t insn_bytes(bool thumb) { return thumb ? 2u : 4u; }

// CORVANTEL_STRICT_STATIC, read at every call as the switch requires.
bool strict_static();
// The same answer for force_interp, without a scan of the environment at
// every instruction (see runtime_env::WatchedSwitch).
bool strict_static_watched();

// Names the code that is charging cycles, for the cycle probe.
class CycleProbeLabel {
public:
    explicit CycleProbeLabel(const char* label);
    ~CycleProbeLabel();
    CycleProbeLabel(const CycleProbeLabel&) = delete;
    CycleProbeLabel& operator=(const CycleProbeLabel&) = delete;
};

}  // namespace runtime_bridge
