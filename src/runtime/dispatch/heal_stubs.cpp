// Slot of the heal requests. Until the heal worker exists nothing is
// compiled: a miss never becomes a heal.
#include "runtime/dispatch/heal.h"

std::uint32_t heal_request(std::uint32_t, std::uint32_t) { return 0; }
