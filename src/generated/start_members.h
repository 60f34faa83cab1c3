#pragma once
// The members of the start of the cartridge code that are written out by
// hand: the cartridge entry and the fixed-IWRAM functions the game copies its
// code to. The generator writes the rest of the game in the same form.
#include <cstdint>

#include "runtime/dispatch/dispatcher.h"
#include "runtime/trace/guest_symbols.h"

void gf_start_vector();
void gf_afunc_0300022C();
void gf_afunc_03000478();
// The game's ARM entry code; written by the generator. Without it the start
// vector's tail call dispatches 0x080000C0 instead.
void gf_afunc_080000C0();

// Dispatch entries of the members above (primary entry, then one mid entry
// per further instruction), sorted as the dispatch tables are.
extern const GuestDispatchEntry g_start_member_entries[];
extern const std::uint32_t g_start_member_entry_count;
// Their names, sorted by address.
extern const GuestFunctionName g_start_member_names[];
extern const std::uint32_t g_start_member_name_count;
