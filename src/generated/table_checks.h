#pragma once
// The invariants between a game dispatch table and its name table: what the
// generator must write and what a generated build is checked against.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/dispatch/dispatcher.h"
#include "runtime/trace/guest_symbols.h"

// One line per fault found, empty when the two tables agree: names strictly
// ascending with bit 0 clear, dispatch entries in table order, every primary
// entry named and every name a primary entry.
std::vector<std::string> generated_table_faults(const GuestFunctionName* names, std::uint32_t name_count,
                                                const GuestDispatchEntry* entries, std::uint32_t entry_count);
