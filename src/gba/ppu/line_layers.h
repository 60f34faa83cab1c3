#pragma once
// The per-column candidate pixels that every layer pass fills and every line
// compositor resolves: the nearest pixel so far (front) and the next nearest
// (behind), compared by a depth key that is unique within a line.
#include <cstddef>
#include <cstdint>

namespace gba {

class GbaHighResolutionFrame;

enum PpuLayerId : std::uint8_t {
    kLayerBg0 = 0,
    kLayerBg1 = 1,
    kLayerBg2 = 2,
    kLayerBg3 = 3,
    kLayerObj = 4,
    kLayerBackdrop = 5,
};

struct LayerPixel {
    std::uint16_t colour = 0;         // BGR555 as fetched, bit 15 carried along
    std::int32_t order = 0x7FFFFFFF;  // smaller is nearer
    std::uint8_t layer = kLayerBackdrop;
    std::uint8_t first_target = 0;
    std::uint8_t second_target = 0;
    std::uint8_t present = 0;
};

inline constexpr std::int32_t kEmptyOrder = 0x7FFFFFFF;
inline constexpr std::int32_t kBackdropOrder = 0x70000000;
inline constexpr LayerPixel kEmptyLayerPixel{0, kEmptyOrder, kLayerBackdrop, 0, 0, 0};

// Depth keys: at equal priority objects come before backgrounds, lower OAM
// indices and lower background numbers first.
constexpr std::int32_t background_order(std::uint32_t priority, std::uint32_t bg) {
    return static_cast<std::int32_t>((priority & 3) * 256 + 128 + bg);
}
constexpr std::int32_t object_order(std::uint32_t priority, std::uint32_t index) {
    return static_cast<std::int32_t>((priority & 3) * 256 + index);
}

// Widest row any compositor draws (240 + two 520-column margins).
inline constexpr std::size_t kLineLayersMaxWidth = 1280;

// Hands a candidate to the attached high-resolution frame (its block registers
// the operation; nothing happens while none is attached).
void record_hd_candidate(GbaHighResolutionFrame& frame, std::uint32_t column, const LayerPixel& pixel);

struct LineLayers {
    LayerPixel front[kLineLayersMaxWidth];
    LayerPixel behind[kLineLayersMaxWidth];
    std::uint32_t width = 0;               // columns in use
    GbaHighResolutionFrame* hd = nullptr;  // attached high-resolution frame, if any

    // Both arrays empty over the first `columns` entries.
    void clear(std::uint32_t columns) {
        width = columns;
        for (std::uint32_t x = 0; x < columns; ++x) front[x] = behind[x] = kEmptyLayerPixel;
    }

    // Keeps the two nearest candidates of column x.
    void insert_layer_pixel(std::uint32_t x, const LayerPixel& candidate) {
        if (hd) record_hd_candidate(*hd, x, candidate);
        if (candidate.order < front[x].order) {
            behind[x] = front[x];
            front[x] = candidate;
        } else if (candidate.order < behind[x].order) {
            behind[x] = candidate;
        }
    }
};

}  // namespace gba
