#pragma once
// HALTCNT obeys only code in the BIOS: a test halts the CPU with the store
// the BIOS's halt routine makes, from that routine's address, and then goes
// back to its own pc.
#include <cstdint>

#include "runtime/cpu/cpu_state.h"
#include "runtime/memory/memory.h"

namespace quenlo_test {

inline constexpr std::uint32_t kBiosHaltStore = 0x000001A8;  // the test BIOS's STRB to HALTCNT

inline void halt_from_bios() {
    const std::uint32_t pc = g_cpu.R[15];
    g_cpu.R[15] = kBiosHaltStore;
    bus_write_u8(0x04000301, 0);
    g_cpu.R[15] = pc;
}

}  // namespace quenlo_test
