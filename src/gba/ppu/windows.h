#pragma once
// The three windows of a line: coverage, the per-column 6-bit enable mask
// (bits 0-3 BG0-BG3, bit 4 objects, bit 5 colour effects) and the OBJ window.
#include <cstdint>

namespace gba {

// A window covers line y when top <= y < bottom, bottom taken as 160 when it
// lies beyond 160 or above the top; it never wraps.
inline bool window_covers_line(std::uint16_t winv, std::int32_t y) {
    const std::int32_t top = winv >> 8;
    std::int32_t bottom = winv & 0xFF;
    if (bottom > 160 || bottom < top) bottom = 160;
    return y >= top && y < bottom;
}

// Same rule across the line, with 240 as the clamp.
inline bool window_covers_column(std::uint16_t winh, std::int32_t x) {
    const std::int32_t left = winh >> 8;
    std::int32_t right = winh & 0xFF;
    if (right > 240 || right < left) right = 240;
    return x >= left && x < right;
}

// What the compositor prepares once per line.
struct WindowLineState {
    std::int32_t line = 0;
    bool any = false;   // DISPCNT bits 13-15
    bool win0 = false;  // WIN0 enabled
    bool win1 = false;
    bool obj_window = false;
    bool win0_line = false;  // WIN0 enabled and covering the line
    bool win1_line = false;
    std::uint16_t win0h = 0, win1h = 0, win0v = 0, win1v = 0;
    std::uint16_t winin = 0, winout = 0;
    const std::uint8_t* obj_mask = nullptr;  // 240 bytes, nonzero inside the OBJ window

    static WindowLineState prepare(std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                                   const std::uint8_t* obj_mask);
};

// Enable mask of screen column x on the prepared line.
std::uint8_t window_enable_mask(const WindowLineState& w, std::int32_t x);

// The same rule for another position (positions moved by a hook): on other
// lines the OBJ window hides everything.
std::uint8_t window_enable_mask_at(const WindowLineState& w, std::int32_t x, std::int32_t y);

// Marks (sets to 1) every column 0..239 of `mask` covered by an opaque texel
// of an OBJ-window object on `line`; other bytes are left alone.
void build_obj_window_mask(std::uint8_t* mask, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* vram,
                           const std::uint8_t* oam);

}  // namespace gba
