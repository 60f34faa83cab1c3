#pragma once
// The 180-byte guest CPU block of the "CPU0" snapshot section: the 45 words
// of GuestCpuState in record order, each little-endian.
#include "platform/snapshot/snapshot_section.h"
#include "runtime/cpu/cpu_state.h"

void write_cpu_block(SnapshotBytes& list, const GuestCpuState& cpu);
// Leaves `cpu` untouched and clears reader.ok when fewer than 180 bytes remain.
bool read_cpu_block(SnapshotReader& reader, GuestCpuState& cpu);
