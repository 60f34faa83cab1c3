#pragma once
// RAM-code view members written out in the form the generator writes: the
// ARM views 52 and 28 with their live immediates, and the Thumb views 356
// (a BL) and 388. Each runs wherever its bytes lie, from the base the dispatcher
// stored in g_runtime_native_ram_base.
#include <cstdint>

#include "runtime/views/ram_code_views.h"

void gf_ram_view_052();
void gf_ram_view_356();
void gf_ram_view_388();
void gf_ram_view_028();

// Their records, in the order 52, 356, 388, 28: the bytes each was
// translated from and, for the ARM views, the mask that frees their
// rewritten immediates.
extern const RamCodeViewRecord g_view_member_records[];
extern const std::uint32_t g_view_member_record_count;
