#pragma once
// Wait-state tables and the GamePak prefetch model.
//
// Every table is indexed by address bits 24-27. Generated code reads the
// active tables (g_runtime_waits) inline, so their layout is fixed.
#include <cstdint>

struct RuntimeWaits {
    std::uint8_t n16[16];
    std::uint8_t s16[16];
    std::uint8_t n32[16];
    std::uint8_t s32[16];
    std::uint32_t prefetch_enabled;
    std::uint32_t prefetch_head;
};
static_assert(sizeof(RuntimeWaits) == 72, "generated code relies on this layout");

// The active tables; hold the power-on defaults from static initialisation.
extern RuntimeWaits g_runtime_waits;

namespace gba {

inline constexpr std::uint32_t kDefaultMemoryControl = 0x0D000020;

void reset_wait_states(RuntimeWaits* t);
void apply_waitcnt(RuntimeWaits* t, std::uint16_t waitcnt);
bool apply_memory_control(RuntimeWaits* t, std::uint32_t memory_control);

inline std::uint32_t access_cycles(const RuntimeWaits* t, std::uint32_t address, std::uint8_t size, bool sequential) {
    if (address > 0x0FFFFFFF) return 1;
    const std::uint32_t r = address >> 24;
    // The save bus is 8 bits wide: every access costs one byte access.
    if (r >= 14) return t->n16[r] + 1u;
    if (size == 4) return (sequential ? t->s32[r] : t->n32[r]) + 1u;
    return (sequential ? t->s16[r] : t->n16[r]) + 1u;
}

[[gnu::always_inline]] inline std::uint32_t wait_states(const RuntimeWaits* t, std::uint32_t address, bool halfword,
                                                        bool sequential) {
    const std::uint32_t r = address >> 24;
    if (r > 15) return 0;
    if (sequential) return halfword ? t->s16[r] : t->s32[r];
    return halfword ? t->n16[r] : t->n32[r];
}

std::uint32_t prefetch_cycles(RuntimeWaits* t, std::uint32_t cycles, std::uint32_t pc, bool thumb);

}  // namespace gba
