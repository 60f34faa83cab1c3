#pragma once
// Building the RAM-code view index from the view records: one entry per
// instruction unit, keyed on the opcode under its word mask, in the order the
// matcher relies on (equal keys longest view first, then view, then offset).
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/views/ram_code_views.h"

inline constexpr std::uint32_t kRamCodeViewMaxLength = 64;

// The key of the instruction at `offset` of a record.
std::uint64_t ram_code_view_key(const RamCodeViewRecord& record, std::uint32_t offset);

// One line per record the matcher could not use safely: a length outside
// 2..64 or not a whole number of instructions, missing bytes or function.
std::vector<std::string> ram_code_view_record_faults(const RamCodeViewRecord* records, std::uint32_t count);

// The sorted entry table of the records (assumed free of faults).
std::vector<RamCodeViewEntry> build_ram_code_view_entries(const RamCodeViewRecord* records, std::uint32_t count);
