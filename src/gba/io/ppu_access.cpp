/*
 * Holds the process-wide PPU callbacks, both null until a set is registered.
 */
#include "gba/io/ppu_access.h"

namespace gba {

namespace {
PpuAccess g_ppu_access;
}

void register_ppu_access(const PpuAccess& access) { g_ppu_access = access; }

const PpuAccess& ppu_access() { return g_ppu_access; }

}  // namespace gba
