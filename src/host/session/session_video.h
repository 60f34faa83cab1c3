#pragma once
// The session's share of extended video: the internal resolution at start-up,
// the published view geometry, the widescreen instruments and the
// high-resolution statistics of the run summary.
#include <cstdint>
#include <vector>

#include "gba/ppu/ppu.h"
#include "host/session/session_state.h"

namespace corvantel {

// Sets the PPU's internal resolution. A request above 1 without the game's
// line hint fails start-up when the command line asked for it; one that came
// from elsewhere (a mod's scale) is refused with one line and the session
// runs at 1. Returns 0 or the exit code.
int set_up_internal_resolution(Session& s);

// Publishes the PPU margins as the view geometry the game's hooks follow.
void publish_view_geometry(const Session& s);

// The resize-driven view's extent for a drawable of w x h pixels (the
// game's adjust hook not yet applied): density sizing when `density` is on,
// else the aspect ratio (the width follows it, or the height when the
// drawable is narrower than 3:2).
ViewRequest resize_view_extent(std::int32_t w, std::int32_t h, const RunOptions& options, bool density, float view_zoom,
                               float px_per_mm);

// The fixed view of a settings-page view mode: 1 the wide one, any other
// the console's 240 columns.
ViewRequest fixed_view_extent(std::int32_t view_mode, const RunOptions& options);

// Hands the game's view-geometry callback, when it has one, the current
// margins, frame counter and I/O image.
void invoke_view_geometry_hook(const Session& s);

// The touch layout of a session without a window: the view at scale 4 from
// the origin on a 16 px/mm screen.
void set_touch_layout_from_view(const gba::GbaPpu& ppu);

// Sets the PPU margins to the extent (the game's adjust hook first), the
// window's source size and margins with it, republishes the geometry and
// resizes the host frame; false when nothing changed or the window refused.
bool apply_view_geometry(Session& s, ViewRequest extent);

// Once per drawn frame in the window: a view mode changed on the settings
// page takes effect, and a resize-driven view follows the window's drawable
// size; true when the view geometry changed.
bool refresh_view_geometry(Session& s);

void arm_widescreen_instruments(const Session& s);

// Once per new PPU frame (`sidecar_frame` the last one handled) while the
// sidecar is armed: the active sidecar fills its cache when the view is wider
// than 240, the passive one copies what the game drew.
void drive_widescreen_sidecar(const Session& s, std::uint64_t& sidecar_frame);
void write_widescreen_reports(const Session& s);

// The picture of the last frame for --dump-png and --dump-bmp: the
// high-resolution picture when the PPU has one ready (view size x scale),
// else the view's console picture, the finished frame unless `rerender` or
// none is ready (then drawn now from the registers).
struct FinalPicture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
FinalPicture final_picture(gba::GbaPpu& ppu, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                           const std::uint8_t* oam, const std::uint8_t* palette, bool rerender);

// "presentation ..." and "presentation_jobs ..." when a high-resolution frame exists.
void print_hd_statistics(const Session& s);

}  // namespace corvantel
