/*
 * Computes how many columns and rows are shown around the console's 240x160 picture and carries
 * that choice through the session. An extent comes from resize_view_extent or fixed_view_extent;
 * apply_view_geometry commits it to the window, the PPU margins, the g_view globals and the host
 * frame, in that order. The PPU margins are the shared state: the globals, the touch layout and
 * the geometry hook are derived from them, so they must be set first. The rest sets the internal
 * resolution at start-up, drives the widescreen instruments, and yields the last picture and the
 * high-resolution statistics.
 */
#include "host/session/session_video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "games/view_geometry.h"
#include "games/widescreen/ws_probe.h"
#include "gba/ppu/hires/hd_frame.h"
#include "host/session/session_menu.h"
#include "host/touch/touch_input.h"
#include "platform/log/messages.h"
#include "runtime/scheduler/scheduler.h"

namespace corvantel {

using quenlo::log::Module;

int set_up_internal_resolution(Session& s) {
    const std::int32_t n = s.config.internal_resolution;
    if (n > 1 && !s.options.hd_line_hint) {
        // An explicit setting wins over a mod's: with internal_resolution_set true, start-up fails
        // even if a mod asked as well. A value above 1 that neither flag accounts for fails too.
        if (s.config.internal_resolution_set || !s.config.internal_resolution_from_mod) {
            std::fputs("This game has not enabled higher internal resolution.\n", stderr);
            return s.fail(nullptr);
        }
        quenlo::log::message(Module::corvantel_runtime,
                             "internal resolution %d asked by a mod refused: this game has no high-resolution "
                             "line hint; running at 1\n",
                             static_cast<int>(n));
        // Written back to the config so that the call below, and later readers of the setting, get
        // the resolution really in use.
        s.config.internal_resolution = 1;
    }
    s.ppu->set_internal_resolution(static_cast<std::uint32_t>(s.config.internal_resolution), s.options.hd_line_hint);
    return 0;
}

// Only the horizontal margins go into the globals, so a view that grew just in height leaves
// g_view_extended false. The top and bottom margins reach the game through
// invoke_view_geometry_hook.
void publish_view_geometry(const Session& s) {
    const auto left = static_cast<std::uint32_t>(s.ppu->margin_left);
    const auto right = static_cast<std::uint32_t>(s.ppu->margin_right);
    g_view_margin_left = left;
    g_view_margin_right = right;
    g_view_margin_max = std::max(left, right);
    g_view_width = 240 + left + right;
    g_view_extended = (left | right) != 0;
}

ViewRequest resize_view_extent(std::int32_t w, std::int32_t h, const RunOptions& options, bool density, float view_zoom,
                               float px_per_mm) {
    ViewRequest e{240, 0, 0, 160, 0, 0};
    // The lower bound of 240 also keeps the later clamps valid, since std::clamp needs its low
    // limit not above its high one.
    const std::int64_t max_w = std::clamp<std::int64_t>(options.max_resize_width, 240, 1280);
    if (density) {
        if (w <= 0 || h <= 0) return e;
        const std::int64_t max_h = std::clamp<std::int64_t>(options.max_resize_height, 160, 864);
        const double dw = w, dh = h;
        // The largest scale at which the whole 240x160 picture still fits the drawable. For
        // 1920x1080 it is min(6.75, 8) = 6.75.
        const double fit = std::min(dh / 160.0, dw / 240.0);
        // Wanted drawable pixels per view pixel: density times screen pitch times zoom, each with
        // a floor so that a zero or tiny input cannot bring the scale down to nothing.
        double target = std::max(static_cast<double>(options.view_density_factor), 0.05) *
                        (px_per_mm > 0.25f ? px_per_mm : 0.25) * (view_zoom > 0.25f ? view_zoom : 0.25);
        // Raises the scale until the view stays within the size limits: a 1920 pixel wide drawable
        // with a limit of 480 columns needs at least 4.
        target = std::max({target, dw / static_cast<double>(max_w), dh / static_cast<double>(max_h)});
        // The fit has the last word, so the view does not drop below the console's size. With
        // factor 0.5, 8 px/mm and zoom 1 the target is 4; on 1920x1080 with limits 480x320 that
        // gives a 480x270 view, margins 120/120 and 55/55.
        const double scale = std::min(fit, target);
        if (scale <= 0) return e;
        // Rounds to the nearest column. The clamp is still needed, because a fit below the target
        // can ask for more than the limit: 2400x160 has a fit of 1 and would want 2400 columns.
        const auto width =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(dw / scale + 0.5)), 240, max_w);
        const auto height =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(dh / scale + 0.5)), 160, max_h);
        e.width = static_cast<std::uint32_t>(width);
        e.left = (e.width - 240) / 2;
        // The right side takes the odd column: a width of 285 splits into 22 and 23.
        e.right = e.width - 240 - e.left;
        e.height = static_cast<std::uint32_t>(height);
        e.top = (e.height - 160) / 2;
        e.bottom = e.height - 160 - e.top;
        return e;
    }
    bool narrow = true;
    if (w > 0 && h > 0) {
        // Width at a height of 160, rounded to nearest by adding half the divisor: 1920x1080 gives
        // 307740 / 1080 = 284, margins 22/22. The 64-bit product cannot overflow.
        const std::int64_t width = (std::int64_t{w} * 160 + h / 2) / h;
        e.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(width, 240, max_w));
        // Also true for an exact 3:2 drawable, or a wide one whose limit is 240 columns. The
        // height worked out below is then clamped to 160, so nothing grows.
        narrow = e.width == 240;
    }
    e.left = e.width / 2 - 120;
    e.right = e.width - 240 - e.left;
    if (w > 0 && h > 0 && narrow) {
        // A drawable narrower than 3:2 grows the picture downwards instead.
        const std::int64_t max_h =
            options.max_resize_height >= 160 ? std::min<std::int64_t>(options.max_resize_height, 864) : 160;
        // The same rounding with the axes swapped: 1080x1920 gives 461340 / 1080 = 427 rows, 133
        // above and 134 below.
        const std::int64_t height = (std::int64_t{h} * 240 + w / 2) / w;
        e.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(height, 160, max_h));
        e.top = e.height / 2 - 80;
        e.bottom = e.height - 160 - e.top;
    }
    return e;
}

ViewRequest fixed_view_extent(std::int32_t view_mode, const RunOptions& options) {
    ViewRequest e{240, 0, 0, 160, 0, 0};
    if (view_mode == 1) {
        // The wide fixed view of this game is 284 columns, whatever wider
        // width its record allows.
        const std::int64_t limit = std::clamp<std::int64_t>(options.max_view_width, 240, 1280);
        // A limit of 300 gives 284 columns, 260 gives 260, and anything under 240 gives 240. The
        // height stays 160.
        const std::int64_t wide = std::max<std::int64_t>(std::min<std::int64_t>(options.max_view_width, 284), 240);
        e.width = static_cast<std::uint32_t>(std::min(limit, wide));
    }
    e.left = e.width / 2 - 120;
    e.right = e.width - 240 - e.left;
    return e;
}

void invoke_view_geometry_hook(const Session& s) {
    if (!s.options.view_geometry_hook) return;
    const gba::GbaPpu& ppu = *s.ppu;
    // The struct lives on this stack frame and io_registers points at the live registers, so the
    // hook must copy whatever it wants to keep after returning.
    ViewGeometry g{};
    g.frame = ppu.frame_count;
    g.left = static_cast<std::uint32_t>(ppu.margin_left);
    g.right = static_cast<std::uint32_t>(ppu.margin_right);
    g.top = static_cast<std::uint32_t>(ppu.margin_top);
    g.bottom = static_cast<std::uint32_t>(ppu.margin_bottom);
    g.width = 240 + g.left + g.right;
    g.height = 160 + g.top + g.bottom;
    g.io_registers = s.bus->io.regs;
    g.io_registers_size = sizeof s.bus->io.regs;
    g.guest_steps = g_runtime_state_generation;
    s.options.view_geometry_hook(&g);
}

void set_touch_layout_from_view(const gba::GbaPpu& ppu) {
    // Without a window the view is shown four times over on a 16 px/mm screen.
    TouchLayout l;
    l.view_w = static_cast<std::int32_t>(240 + ppu.margin_left + ppu.margin_right);
    l.view_h = static_cast<std::int32_t>(160 + ppu.margin_top + ppu.margin_bottom);
    // Layout and drawable have the same size, so the view fills the screen from edge to edge:
    // 240x160 becomes 960x640. The factor must agree with the scale set below.
    l.drawable_w = l.layout_w = l.view_w * 4;
    l.drawable_h = l.layout_h = l.view_h * 4;
    l.margin_left = static_cast<std::uint32_t>(ppu.margin_left);
    l.margin_right = static_cast<std::uint32_t>(ppu.margin_right);
    l.margin_top = static_cast<std::uint32_t>(ppu.margin_top);
    l.margin_bottom = static_cast<std::uint32_t>(ppu.margin_bottom);
    l.scale = 4;
    l.px_per_mm = 16.0f;
    TouchInput::instance().set_layout(l);
}

bool apply_view_geometry(Session& s, ViewRequest extent) {
    // On the resize-driven path the hook has already adjusted this extent with the real drawable
    // size; it then runs again here on its own result, with 0x0 as the size.
    if (s.options.view_request_hook) s.options.view_request_hook(&extent, 0, 0);
    gba::GbaPpu& ppu = *s.ppu;
    const auto width_now = static_cast<std::uint32_t>(240 + ppu.margin_left + ppu.margin_right);
    const auto height_now = static_cast<std::uint32_t>(160 + ppu.margin_top + ppu.margin_bottom);
    // The size is rebuilt from the margins; extent.width and extent.height are not read, so a hook
    // changes the view by changing margins.
    const std::uint32_t width = 240 + extent.left + extent.right, height = 160 + extent.top + extent.bottom;
    if (width == width_now && height == height_now) return false;
    WindowState& w = s.window;
    if (w.active) {
        // The window goes first because it can refuse. Returning before set_margins leaves the
        // PPU, the globals and the host frame at the old size together.
        if (!w.window.set_source_size(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)))
            return false;
        ppu.set_margins(extent.left, extent.right, extent.top, extent.bottom);
        w.window.set_view_margins(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
    } else {
        ppu.set_margins(extent.left, extent.right, extent.top, extent.bottom);
    }
    if (s.options.touch_policy_hook && !w.active) set_touch_layout_from_view(ppu);
    s.config.view_width = static_cast<std::int32_t>(ppu.row_width());
    publish_view_geometry(s);
    // Must follow publish_view_geometry, which sets the globals read here. The hooks get the
    // margins of the first extended view; later changes reach the game through the globals and the
    // geometry hook.
    if (g_view_extended && s.options.install_view_hooks && !s.extended_view_hooks_installed) {
        s.options.install_view_hooks(g_view_margin_left, g_view_margin_right);
        s.extended_view_hooks_installed = true;
    }
    invoke_view_geometry_hook(s);
    // Three bytes per pixel, cleared to zero, so no rows laid out for the old width remain. A
    // 240x160 view takes 115200 bytes.
    w.host_frame.assign(std::size_t{ppu.row_width()} * ppu.frame_height() * 3, 0);
    return true;
}

bool refresh_view_geometry(Session& s) {
    WindowState& w = s.window;
    if (w.menu && w.menu->state.view_mode_changed) {
        // The changed flag stays set here, so the request is picked up once a window is active.
        if (!w.active) return false;  // the change waits for the window
        w.menu->state.view_mode_changed = 0;
        s.resize_view_active = w.menu->state.view_mode == 2;
        w.window.set_resize_driven_view(s.resize_view_active);
        // A fixed view is applied at once and ends the call. Switching to mode 2 falls through, so
        // the drawable's size takes effect in the same call.
        if (!s.resize_view_active) return apply_view_geometry(s, fixed_view_extent(w.menu->state.view_mode, s.options));
    }
    if (!w.active) return false;
    std::uint8_t state[2] = {0, 0};  // keep_native, top_aligned
    if (s.options.view_state_query) s.options.view_state_query(state, nullptr);
    w.window.set_top_aligned(state[1] != 0);
    if (!s.resize_view_active) return false;
    std::int32_t dw = 0, dh = 0;
    if (!w.window.drawable_size(&dw, &dh)) return false;
    ViewRequest extent{240, 0, 0, 160, 0, 0};
    // With keep_native set the extent stays at 240x160 and this sizing is skipped, which brings a
    // widened view back to the console's size.
    if (state[0] == 0) {
        extent =
            resize_view_extent(dw, dh, s.options, s.config.view_density != 0, s.config.view_zoom, w.window.px_per_mm());
        if (s.options.view_request_hook)
            s.options.view_request_hook(&extent, static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh));
    }
    const bool changed = apply_view_geometry(s, extent);
    if (changed && !s.config.quiet)
        quenlo::log::message(Module::corvantel_runtime,
                             "resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n", dw, dh,
                             s.ppu->row_width(), s.ppu->frame_height(), static_cast<unsigned>(s.ppu->margin_left),
                             static_cast<unsigned>(s.ppu->margin_right));
    return changed;
}

void arm_widescreen_instruments(const Session&) {
    ws::arm_widescreen_probe();
    const char* wip = std::getenv("CORVANTEL_WS_WIP");
    // Unset, empty or starting with 0 leaves the sidecar unarmed.
    if (wip && *wip && *wip != '0') ws::arm_widescreen_sidecar();
}

void drive_widescreen_sidecar(const Session& s, std::uint64_t& sidecar_frame) {
    if (!ws::widescreen_sidecar_armed()) return;
    const std::uint64_t frame = s.ppu->frame_count;
    // The caller owns sidecar_frame; comparing it with the PPU's counter keeps repeated calls
    // within one frame from doing the work twice.
    if (frame == sidecar_frame) return;
    if (ws::widescreen_sidecar_active()) {
        if (s.config.view_width > 240) ws::fill_widescreen_sidecar_cache();
    } else {
        ws::sync_widescreen_sidecar();
    }
    sidecar_frame = frame;
}

void write_widescreen_reports(const Session&) {
    // Taken from the published globals, so it is the larger side margin of the last geometry
    // published.
    const auto extra = static_cast<std::int32_t>(g_view_margin_max);
    const char* probe = std::getenv("CORVANTEL_WS_PROBE_DUMP");
    if (ws::widescreen_probe_armed() && probe && *probe) ws::write_widescreen_provenance_report(probe, extra);
    const char* sidecar = std::getenv("CORVANTEL_WS_SC_DUMP");
    if (ws::widescreen_sidecar_armed() && sidecar && *sidecar) ws::write_widescreen_sidecar_report(sidecar, extra);
}

FinalPicture final_picture(gba::GbaPpu& ppu, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                           const std::uint8_t* oam, const std::uint8_t* palette, bool rerender) {
    FinalPicture p;
    if (gba::GbaHighResolutionFrame* hd = ppu.hd_frame.get()) {
        // A high-resolution frame without output pixels falls through to the console picture. When
        // it has them, rerender and the register and memory arguments play no part.
        if (const std::uint8_t* pixels = hd->output_pixels()) {
            p.width = hd->width * hd->scale;
            p.height = hd->height * hd->scale;
            p.pixels.assign(pixels, pixels + std::size_t{p.width} * p.height * 3);
            return p;
        }
    }
    p.width = ppu.row_width();
    p.height = ppu.frame_height();
    const std::size_t size = std::size_t{p.width} * p.height * 3;
    // The size check guards the copy below against a buffer smaller than the current view. A
    // 284x160 view needs 136320 bytes; with fewer, the frame is drawn anew.
    if (!rerender && ppu.frame_ready && ppu.presentation_buffer.size() >= size) {
        p.pixels.assign(ppu.presentation_buffer.begin(),
                        ppu.presentation_buffer.begin() + static_cast<std::ptrdiff_t>(size));
    } else {
        p.pixels.resize(size);
        ppu.render_frame(p.pixels.data(), dispcnt, io, vram, oam, palette);
    }
    return p;
}

void print_hd_statistics(const Session& s) {
    const gba::GbaHighResolutionFrame* hd = s.ppu ? s.ppu->hd_frame.get() : nullptr;
    if (!hd) return;
    const bool gpu = hd->deferred != 0;
    // The printed size is multiplied by the scale only for a deferred frame: 240x160 at scale 4
    // prints 960x640 when deferred, otherwise 240x160.
    const std::uint32_t w = gpu ? hd->width * hd->scale : hd->width, h = gpu ? hd->height * hd->scale : hd->height;
    std::printf(
        "presentation scale=%u effective=%ux%u complete_frames=%llu affine_lines=%llu samples=%llu "
        "hd_presented=%llu\n",
        hd->scale, w, h, static_cast<unsigned long long>(hd->complete_frames),
        static_cast<unsigned long long>(hd->affine_lines), static_cast<unsigned long long>(hd->samples),
        static_cast<unsigned long long>(s.window.hd_presents));
    std::printf("presentation_jobs deferred=%u deferred_rows=%llu rasterizations=%llu native_rebuilds=%llu\n",
                unsigned{hd->deferred}, static_cast<unsigned long long>(hd->deferred_rows),
                static_cast<unsigned long long>(hd->rasterizations),
                static_cast<unsigned long long>(hd->native_rebuilds));
    std::fflush(stdout);
}

}  // namespace corvantel
