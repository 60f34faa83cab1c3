/*
 * Decides which layers and effects are enabled at a screen position. WindowLineState::prepare
 * reads the registers once for a line, and the two mask functions then answer from that copy, so
 * register changes made later need a new prepare. The OBJ window comes from a separate column
 * mask, which build_obj_window_mask must have filled for the same line before columns are queried.
 */
#include "gba/ppu/windows.h"

#include "gba/ppu/obj_decode.h"

namespace gba {

WindowLineState WindowLineState::prepare(std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                                         const std::uint8_t* obj_mask) {
    WindowLineState w;
    w.line = line;
    w.win0 = dispcnt & 0x2000;
    w.win1 = dispcnt & 0x4000;
    w.obj_window = dispcnt & 0x8000;
    w.any = w.win0 || w.win1 || w.obj_window;
    w.win0h = load_le16(io + 0x40);
    w.win1h = load_le16(io + 0x42);
    w.win0v = load_le16(io + 0x44);
    w.win1v = load_le16(io + 0x46);
    w.winin = load_le16(io + 0x48);
    w.winout = load_le16(io + 0x4A);
    w.win0_line = w.win0 && window_covers_line(w.win0v, line);
    w.win1_line = w.win1 && window_covers_line(w.win1v, line);
    // A null pointer stands for a disabled OBJ window, so the column query needs no second flag
    // test.
    w.obj_mask = w.obj_window ? obj_mask : nullptr;
    return w;
}

std::uint8_t window_enable_mask(const WindowLineState& w, std::int32_t x) {
    if (!w.any) return 0x3F;
    // The order of these tests is the window priority: WIN0, then WIN1, then the OBJ window, then
    // the outside mask.
    if (w.win0_line && window_covers_column(w.win0h, x)) return w.winin & 0x3F;
    if (w.win1_line && window_covers_column(w.win1h, x)) return (w.winin >> 8) & 0x3F;
    // The mask holds 240 bytes, so columns beyond the picture must not index it and take the
    // outside value.
    if (w.obj_mask && x >= 0 && x < 240 && w.obj_mask[x]) return (w.winout >> 8) & 0x3F;
    return w.winout & 0x3F;
}

std::uint8_t window_enable_mask_at(const WindowLineState& w, std::int32_t x, std::int32_t y) {
    if (y == w.line) return window_enable_mask(w, x);
    if (!w.any) return 0x3F;
    // win0_line and win1_line hold only for the prepared line, so the vertical coverage is worked
    // out again for y.
    if (w.win0 && window_covers_line(w.win0v, y) && window_covers_column(w.win0h, x)) return w.winin & 0x3F;
    if (w.win1 && window_covers_line(w.win1v, y) && window_covers_column(w.win1h, x)) return (w.winin >> 8) & 0x3F;
    if (w.obj_window) return 0;
    return w.winout & 0x3F;
}

void build_obj_window_mask(std::uint8_t* mask, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* vram,
                           const std::uint8_t* oam) {
    const bool one_dimensional = dispcnt & 0x40;
    for (std::int32_t index = 127; index >= 0; --index) {
        const ObjAttributes a = read_obj(oam, static_cast<std::uint32_t>(index));
        // Mode 2 marks an object whose shape forms the window.
        if (!obj_usable(a, dispcnt) || a.mode() != 2) continue;
        const std::uint32_t tiles_per_row = a.dims().width / 8u;
        walk_obj_row(a, oam, a.x(), line, [&](std::int32_t sx, std::uint32_t u, std::uint32_t v) {
            // Marks are only ever added, so object order does not affect the result, and the
            // caller must clear the mask before building a new line.
            if (obj_texel(vram, a.tile(), a.colour256(), one_dimensional, tiles_per_row, u, v)) mask[sx] = 1;
        });
    }
}

}  // namespace gba
