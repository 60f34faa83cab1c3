#pragma once
// A fixed-IWRAM duplicate of the start of the cartridge code, in the form the
// generator writes: gf_afunc_0300023C, the same code as view 28 at the
// place the game copies it to, with absolute addresses, 1 cycle per fetch
// and its immediate as translated. The dispatcher only reaches it while no
// view tables are registered or no bus is attached.
#include <cstdint>

#include "runtime/dispatch/dispatcher.h"
#include "runtime/trace/guest_symbols.h"

void gf_afunc_0300023C();

extern const GuestDispatchEntry g_iwram_member_entries[];
extern const std::uint32_t g_iwram_member_entry_count;
extern const GuestFunctionName g_iwram_member_names[];
extern const std::uint32_t g_iwram_member_name_count;
