#pragma once
// "CPU0": the guest register file, the call-return stack and the SWI-return
// ledger. Payload: 180-byte CPU block, u32 n, n u32 return addresses, u32 m,
// m ledger entries (low word, then high word); exactly 188 + 4n + 8m bytes.
#include <cstdint>

#include "platform/snapshot/snapshot_section.h"

inline constexpr std::uint32_t kCpuSectionMaxCallEntries = 1024;
inline constexpr std::uint32_t kCpuSectionMaxLedgerEntries = 64;

void write_cpu_section(SnapshotBytes& list);
// A CPSR without one of the CPU's modes is refused. apply false only checks; apply true checks and, when valid, loads.
// A refused payload changes nothing.
bool read_cpu_section(SnapshotReader& reader, bool apply);
