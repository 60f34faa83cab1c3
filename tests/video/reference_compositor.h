#pragma once
// The first (front-to-back) line compositor, kept as the reference for the
// differential test of the fast one.
#include <cstdint>

namespace video_test {

// One 240-pixel RGB24 row, as compose_row_native writes it.
void reference_compose_row(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                           const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);

}  // namespace video_test
