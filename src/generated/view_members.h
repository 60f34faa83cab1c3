#pragma once
// RAM-code view members written out in the form the generator writes: the
// ARM view 52 with its two live immediates, and the Thumb views 356 (a BL)
// and 388. Each runs wherever its bytes lie, from the base the dispatcher
// stored in g_runtime_native_ram_base.
#include <cstdint>

#include "runtime/views/ram_code_views.h"

void gf_ram_view_052();
void gf_ram_view_356();
void gf_ram_view_388();

// Their records, in the order 52, 356, 388: the bytes each was translated
// from and, for view 52, the mask that frees its rewritten immediates.
extern const RamCodeViewRecord g_view_member_records[];
extern const std::uint32_t g_view_member_record_count;
