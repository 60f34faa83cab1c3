#pragma once
// The console's sections inside the container ("BUS0", "IO_0", "AUD0",
// "SAV0", "PPU0"): their writers, a check that refuses anything the owner's
// reader would not take whole, and the apply step.
#include <cstdint>
#include <string>

#include "diagnostics/snapshot/snapshot.h"

struct MachineSection {
    std::uint32_t tag;
    void (*write)(const SnapshotContext& ctx, SnapshotBytes& out);
    // False with a "snapshot: " message; changes nothing.
    bool (*check)(const SnapshotContext& ctx, SnapshotReader in, std::string* error);
    void (*apply)(const SnapshotContext& ctx, SnapshotReader in);
};

// In container order, which is also the apply order.
extern const MachineSection kMachineSections[5];
