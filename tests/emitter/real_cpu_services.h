#pragma once
// The real runtime's privileged CPU services behind the flat runtime's
// table, each run on a copy of the shared object's CPU record.
#include <cstdint>

#include "cpu_services.h"

struct RealWaitTables {
    std::uint8_t n16[16];
    std::uint8_t s16[16];
    std::uint8_t n32[16];
    std::uint8_t s32[16];
};

// The table, with the runtime's active wait tables set to `waits` first.
FlatCpuServices real_cpu_services(const RealWaitTables& waits);
