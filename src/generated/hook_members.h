#pragma once
// Game code members with runtime hooks, written out by hand in the form the
// generator writes: the ALU-immediate hook site and idle back edge of
// gf_tfunc_0800E2FA, the jump-table site gf_tfunc_0800E764, its case 5
// (gf_autojt_0800E774_05) and a callback-registry function.
#include <cstdint>

#include "runtime/dispatch/dispatcher.h"
#include "runtime/trace/guest_symbols.h"

void gf_tfunc_0800E2FA();
void gf_tfunc_0800E764();
void gf_autojt_0800E774_05();
void gf_opening_stage_sparse_object_callbacks_39();
// Branch targets the generator writes; without them the direct tail calls
// reach weak stand-ins that dispatch the address.
void gf_tfunc_0800A5E2();
void gf_tfunc_0800E8BE();

// Dispatch entries of the members (primary, then one mid entry per further
// instruction), sorted as the dispatch tables are, and their names.
extern const GuestDispatchEntry g_hook_member_entries[];
extern const std::uint32_t g_hook_member_entry_count;
extern const GuestFunctionName g_hook_member_names[];
extern const std::uint32_t g_hook_member_name_count;
