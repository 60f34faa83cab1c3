#pragma once
// Where the run-time recompiler, a layer above, takes the heal requests of
// dispatch misses while healing is on: its own heal_request.
#include <cstdint>

// 1 when (pc, thumb) is healed when the call returns.
using RuntimeHealRequestSlot = int (*)(std::uint32_t pc, bool thumb);
extern RuntimeHealRequestSlot g_runtime_heal_request_slot;
