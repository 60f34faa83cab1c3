#pragma once
// One core step of a session that drives the machine itself (headless run,
// TCP core runner): guest code until it hands control back, or, while the
// CPU is halted, hardware time in event-sized slices up to one frame.
#include <cstdint>

#include "gba/ppu/ppu.h"

namespace corvantel {

struct FrameBudgetCounters {
    std::uint64_t core_steps = 0;
    std::uint64_t halt_steps = 0;
    std::uint64_t cycles_elapsed = 0;
    std::uint32_t last_step_cycles = 0;  // 0 when the step ran guest code
    std::uint64_t sync_frames = 0;       // PPU frame counter after the step
    // Under forced interpretation one call takes up to this many steps (one
    // instruction each) while nothing but the next instruction is due.
    std::uint64_t step_allowance = ~std::uint64_t{0};
    std::uint64_t last_steps = 0;  // steps the last call took
};

inline constexpr std::uint32_t kHaltBudgetCycles = 280896;  // 228 lines of 1,232 cycles

// Needs an attached bus and PPU; does nothing without them. Each call is
// one step, except that forced interpretation takes several at once.
void run_frame_budget(FrameBudgetCounters& counters);

// The present hook of a bounded headless run: true once `frames` frames have
// run since `frame_base`; a negative limit never stops (unsigned compare).
// Inline: as a present hook it is asked at every yield.
inline bool bounded_run_predicate(const gba::GbaPpu& ppu, std::uint64_t frame_base, std::int32_t frames) {
    const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(frames));
    return ppu.frame_count - frame_base >= limit;
}

}  // namespace corvantel
