// Display timing: 4 cycles a dot, 308 dots a line, 228 lines a frame.
#include <algorithm>

#include "gba/ppu/ppu.h"

namespace gba {

namespace {
constexpr std::uint32_t kLastDot = kPpuDotsPerLine - 1;     // 307
constexpr std::uint32_t kLastLine = kPpuLinesPerFrame - 1;  // 227
}  // namespace

// Whole dots are taken from the cycles and the remainder stays in dot_cycles for the next call: 3
// held plus 6 new makes 9, so two dots pass and 1 cycle is kept. The returned bits are ORed over
// the whole span, so a long step reports that an event happened, not how many times.
std::uint32_t GbaPpu::step(std::uint32_t cycles, std::uint16_t compare) {
    // The sum is 64-bit because a large cycle count plus the remainder could wrap in 32 bits.
    const std::uint64_t sum = std::uint64_t{dot_cycles} + cycles;
    if (sum < kPpuCyclesPerDot) {
        dot_cycles = static_cast<std::uint32_t>(sum);
        return 0;
    }
    std::uint64_t dots = sum / kPpuCyclesPerDot;
    dot_cycles = static_cast<std::uint32_t>(sum % kPpuCyclesPerDot);
    std::uint32_t bits = 0;
    // Walk from boundary to boundary; between them nothing is reported.
    while (dots != 0) {
        if (dot < kPpuHBlankDot) {
            const std::uint64_t n = std::min<std::uint64_t>(dots, kPpuHBlankDot - dot);
            dot += static_cast<std::uint32_t>(n);
            dots -= n;
            // This branch is entered only from below the HBlank dot, so a step that starts on that
            // dot does not report it again.
            if (dot == kPpuHBlankDot) bits |= kPpuEventHBlank;
        } else if (dot < kLastDot) {
            const std::uint64_t n = std::min<std::uint64_t>(dots, kLastDot - dot);
            dot += static_cast<std::uint32_t>(n);
            dots -= n;
        } else {
            // Leaving the last dot of the line enters the next line at dot 0.
            --dots;
            dot = 0;
            if (line >= kLastLine) {
                line = 0;
                ++frame_count;
                bits |= kPpuEventFrameWrap;
            } else {
                // The test runs before the increment, so the bit is raised on entering the first
                // line after the visible ones.
                if (line == kPpuVisibleLines - 1) bits |= kPpuEventVBlank;
                ++line;
            }
            vcount = static_cast<std::uint16_t>(line);
            if (line == compare) bits |= kPpuEventVCount;
        }
    }
    return bits;
}

std::uint32_t GbaPpu::cycles_to_next_event() const {
    // An out-of-range dot would make the unsigned subtraction below wrap.
    if (dot >= kPpuDotsPerLine) return 1;
    // The distance counts from the start of the current dot, so cycles already spent in it come
    // off afterwards: at dot 307 with 1 cycle held, 4 - 1 = 3.
    const std::uint32_t target = kPpuCyclesPerDot * (dot < kPpuHBlankDot ? kPpuHBlankDot - dot : kPpuDotsPerLine - dot);
    return dot_cycles >= target ? 1 : target - dot_cycles;
}

void GbaPpu::mark_affine_reference_written(std::uint32_t background, bool y) {
    if (background != 2 && background != 3) return;
    AffineReferenceLatch& latch = affine_latch[background - 2];
    (y ? latch.y_written : latch.x_written) = true;
}

}  // namespace gba
