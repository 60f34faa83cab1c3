#pragma once
// Where the run-time recompiler, a layer above, takes the heal requests of
// dispatch misses while healing is on: its own heal_request.
#include <cstdint>

// 1 when (pc, thumb) is healed when the call returns.
using RuntimeHealRequestSlot = int (*)(std::uint32_t pc, bool thumb);
extern RuntimeHealRequestSlot g_runtime_heal_request_slot;

// Told once when a pc's misses reach kRuntimeHotMisses: its heal, if still
// waiting, goes before those asked for once.
inline constexpr std::uint64_t kRuntimeHotMisses = 64;
using RuntimeHealHotSlot = void (*)(std::uint32_t pc, bool thumb);
extern RuntimeHealHotSlot g_runtime_heal_hot_slot;
inline void runtime_heal_hot(std::uint64_t misses, std::uint32_t pc, std::uint32_t thumb) {
    if (misses == kRuntimeHotMisses && g_runtime_heal_hot_slot) g_runtime_heal_hot_slot(pc, thumb != 0);
}
