#pragma once
// The two builds of the plain compositor's row body. compose_row_native picks
// one once per process; tests run both against the same pictures.
#include <cstdint>

namespace gba::compositor_detail {

// Both write the 720 bytes of one visible, not force-blanked row.
void compose_row_native_avx2(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                             const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
void compose_row_native_base(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                             const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
// The same for columns 0 .. cols - 1 only (cols a multiple of 16, at most 240).
void compose_columns_native_avx2(std::uint8_t* row, std::int32_t cols, std::int32_t line, std::uint16_t dispcnt,
                                 const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                                 const std::uint8_t* palette);
void compose_columns_native_base(std::uint8_t* row, std::int32_t cols, std::int32_t line, std::uint16_t dispcnt,
                                 const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                                 const std::uint8_t* palette);
// A wide row: `width` columns (241..480), native column 0 at column `left`
// (0 <= left <= width - 240); see compose_wide_row_native.
void compose_wide_row_native_avx2(std::uint8_t* row, std::int32_t width, std::int32_t left, bool objects_native_only,
                                  std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                                  const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
void compose_wide_row_native_base(std::uint8_t* row, std::int32_t width, std::int32_t left, bool objects_native_only,
                                  std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                                  const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
// The same rows with every row through the layered merge, never the plain
// text-row path: what the tests compare that path against.
void compose_row_layered_avx2(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                              const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
void compose_row_layered_base(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                              const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);
// The processor runs AVX2 code.
bool avx2_available();

}  // namespace gba::compositor_detail
