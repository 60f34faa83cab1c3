#pragma once
// Where the run-time recompiler, a layer above, takes the heal requests of
// dispatch misses while healing is on.
#include <cstdint>

using RuntimeHealRequestSlot = std::uint32_t (*)(std::uint32_t pc, std::uint32_t thumb);
extern RuntimeHealRequestSlot g_runtime_heal_request_slot;
