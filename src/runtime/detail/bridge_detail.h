#pragma once
// Pieces shared by force_interp and bridge_run.
#include "armv4t/decoded_insn.h"
#include "armv4t/decoder.h"
#include "gba/bus/gba_bus.h"

namespace runtime_bridge {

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
