// The plain line compositor. Every column keeps its nearest candidate (front)
// and the next nearest (behind); both are packed into one word whose top bits
// are the order value, so keeping the two nearest is a min and a max. Layers
// are decoded eight columns at a time (a tile row, or eight box columns of an
// affine object) and merged with vector operations over a padded line, so no
// per-pixel branch decides where a pixel goes. The row body (compositor_row.inc)
// is compiled twice, for AVX2 and for the base x86-64 set, and the variant is
// picked once per process.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_variants.h"
#include "gba/ppu/line_layers.h"
#include "gba/ppu/obj_decode.h"
#include "gba/ppu/windows.h"

// The vector helpers are always inlined, so the note about returning 32-byte
// vectors without AVX concerns no real call (it is issued at the end of the
// file, so it stays off for all of it).
#pragma GCC diagnostic ignored "-Wpsabi"

#define QUENLO_INLINE inline __attribute__((always_inline))

namespace gba {

namespace {
constexpr std::size_t kRowBytes = 240 * 3;
}  // namespace

namespace row_base {
#define QUENLO_ROW_AVX2 0
#include "gba/ppu/compositor_row.inc"
#undef QUENLO_ROW_AVX2
}  // namespace row_base

#pragma GCC push_options
#pragma GCC target("avx2")
namespace row_avx2 {
#define QUENLO_ROW_AVX2 1
#include "gba/ppu/compositor_row.inc"
#undef QUENLO_ROW_AVX2
}  // namespace row_avx2
#pragma GCC pop_options

namespace compositor_detail {

__attribute__((target("avx2"), flatten)) void compose_row_native_avx2(std::uint8_t* row, std::int32_t line,
                                                                      std::uint16_t dispcnt, const std::uint8_t* io,
                                                                      const std::uint8_t* vram, const std::uint8_t* oam,
                                                                      const std::uint8_t* palette) {
    row_avx2::compose_body(row, line, dispcnt, io, vram, oam, palette);
}

__attribute__((flatten)) void compose_row_native_base(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt,
                                                      const std::uint8_t* io, const std::uint8_t* vram,
                                                      const std::uint8_t* oam, const std::uint8_t* palette) {
    row_base::compose_body(row, line, dispcnt, io, vram, oam, palette);
}

__attribute__((target("avx2"), flatten)) void compose_columns_native_avx2(
    std::uint8_t* row, std::int32_t cols, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
    const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    row_avx2::compose_body(row, line, dispcnt, io, vram, oam, palette, cols);
}

__attribute__((flatten)) void compose_columns_native_base(std::uint8_t* row, std::int32_t cols, std::int32_t line,
                                                          std::uint16_t dispcnt, const std::uint8_t* io,
                                                          const std::uint8_t* vram, const std::uint8_t* oam,
                                                          const std::uint8_t* palette) {
    row_base::compose_body(row, line, dispcnt, io, vram, oam, palette, cols);
}

__attribute__((target("avx2"), flatten)) void compose_wide_row_native_avx2(
    std::uint8_t* row, std::int32_t width, std::int32_t left, bool objects_native_only, std::int32_t line,
    std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
    const std::uint8_t* palette) {
    row_avx2::compose_body(row, line, dispcnt, io, vram, oam, palette, width, left, objects_native_only);
}

__attribute__((flatten)) void compose_wide_row_native_base(std::uint8_t* row, std::int32_t width, std::int32_t left,
                                                           bool objects_native_only, std::int32_t line,
                                                           std::uint16_t dispcnt, const std::uint8_t* io,
                                                           const std::uint8_t* vram, const std::uint8_t* oam,
                                                           const std::uint8_t* palette) {
    row_base::compose_body(row, line, dispcnt, io, vram, oam, palette, width, left, objects_native_only);
}

__attribute__((target("avx2"), flatten)) void compose_row_layered_avx2(std::uint8_t* row, std::int32_t line,
                                                                       std::uint16_t dispcnt, const std::uint8_t* io,
                                                                       const std::uint8_t* vram,
                                                                       const std::uint8_t* oam,
                                                                       const std::uint8_t* palette) {
    row_avx2::compose_body<false>(row, line, dispcnt, io, vram, oam, palette);
}

__attribute__((flatten)) void compose_row_layered_base(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt,
                                                       const std::uint8_t* io, const std::uint8_t* vram,
                                                       const std::uint8_t* oam, const std::uint8_t* palette) {
    row_base::compose_body<false>(row, line, dispcnt, io, vram, oam, palette);
}

bool avx2_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace compositor_detail

void compose_line_native(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    if (static_cast<std::uint32_t>(line) > 159) return;
    compose_row_native(buffer + static_cast<std::size_t>(line) * kRowBytes, line, dispcnt, io, vram, oam, palette);
}

void compose_row_native(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                        const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    if (static_cast<std::uint32_t>(line) > 159) return;
    if (dispcnt & 0x80) {
        std::memset(row, 0xFF, kRowBytes);
        return;
    }
    static const auto variant = compositor_detail::avx2_available() ? compositor_detail::compose_row_native_avx2
                                                                    : compositor_detail::compose_row_native_base;
    variant(row, line, dispcnt, io, vram, oam, palette);
}

void compose_columns_native(std::uint8_t* row, std::uint32_t columns, std::int32_t line, std::uint16_t dispcnt,
                            const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                            const std::uint8_t* palette) {
    if (static_cast<std::uint32_t>(line) > 159 || columns == 0) return;
    if (dispcnt & 0x80) {
        std::memset(row, 0xFF, kRowBytes);
        return;
    }
    // Whole 16-column groups, the width the row body steps by.
    const auto cols = static_cast<std::int32_t>(std::min<std::uint32_t>((columns + 15) & ~15u, 240));
    static const auto variant = compositor_detail::avx2_available() ? compositor_detail::compose_columns_native_avx2
                                                                    : compositor_detail::compose_columns_native_base;
    variant(row, cols, line, dispcnt, io, vram, oam, palette);
}

bool compose_wide_row_native(std::uint8_t* row, std::uint32_t width, std::int32_t left, bool objects_native_only,
                             std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                             const std::uint8_t* oam, const std::uint8_t* palette) {
    if (width <= 240 || width > kMaxWideColumns || left < 0 || left > static_cast<std::int32_t>(width) - 240)
        return false;
    if (static_cast<std::uint32_t>(line) > 159) return false;
    if (dispcnt & 0x80) {
        std::memset(row, 0xFF, std::size_t{width} * 3);
        return true;
    }
    static const auto variant = compositor_detail::avx2_available() ? compositor_detail::compose_wide_row_native_avx2
                                                                    : compositor_detail::compose_wide_row_native_base;
    variant(row, static_cast<std::int32_t>(width), left, objects_native_only, line, dispcnt, io, vram, oam, palette);
    return true;
}

}  // namespace gba
