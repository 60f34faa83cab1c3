#pragma once
// Cartridge members of the start of the game code whose instructions are
// known exactly, in the form the generator writes: the BL-only functions
// gf_tfunc_0800036A, gf_tfunc_0800036E and gf_tfunc_08000534, the return by
// BX of gf_tfunc_08000B0E, and the one-instruction BX LR functions
// gf_tfunc_080093B2 and gf_tfunc_0800F172.
#include <cstdint>

#include "runtime/dispatch/dispatcher.h"
#include "runtime/trace/guest_symbols.h"

void gf_tfunc_0800036A();
void gf_tfunc_0800036E();
void gf_tfunc_08000534();
void gf_tfunc_08000B0E();
void gf_tfunc_080093B2();
void gf_tfunc_0800F172();

extern const GuestDispatchEntry g_cart_member_entries[];
extern const std::uint32_t g_cart_member_entry_count;
extern const GuestFunctionName g_cart_member_names[];
extern const std::uint32_t g_cart_member_name_count;
