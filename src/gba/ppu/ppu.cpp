// Row driver of the scanline PPU: affine reference latches, the choice of
// compositor per row, frame publication and the picture buffers.
#include "gba/ppu/ppu.h"

#include <algorithm>
#include <cstring>

#include "gba/io/ppu_access.h"
#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_wide.h"
#include "gba/ppu/hires/hd_ops.h"
#include "gba/ppu/obj_decode.h"
#include "gba/ppu/ppu_extensions.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba {

// Compositors and high-resolution operations are reached through this table. The callers test an
// entry before using it and take a plainer path when it is empty.
PpuExtensionSlots g_ppu_extensions{compose_line_plugin, compose_line_wide, hd_ops::kOps};

void HighResolutionFrameDelete::operator()(GbaHighResolutionFrame* frame) const {
    if (frame && g_ppu_extensions.hd.destroy) g_ppu_extensions.hd.destroy(frame);
}

void record_hd_candidate(GbaHighResolutionFrame& frame, std::uint32_t column, const LayerPixel& pixel) {
    if (g_ppu_extensions.hd.record_candidate) g_ppu_extensions.hd.record_candidate(frame, column, pixel);
}

namespace {

// Drops bits 28-31 and copies bit 27 upwards: 0x0FFFFFFF becomes 0xFFFFFFF0 and then -1.
std::int32_t sign_extend28(std::uint32_t v) { return static_cast<std::int32_t>(v << 4) >> 4; }

// Line 0 and a CPU write take the register as it stands. An empty latch (a
// state load, which does not store the latches) gets what the console holds
// at this row: the register latched at VBlank plus one step per line since.
void reload_reference(std::int32_t& value, bool& loaded, bool written, std::uint32_t row, std::uint32_t reg,
                      std::uint32_t step) {
    if (row == 0 || written) {
        value = sign_extend28(reg);
    } else if (!loaded) {
        // Computed in unsigned arithmetic so that a negative step wraps instead of overflowing. At
        // row 10 with a step of 0x100, the register value grows by 0xA00.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(sign_extend28(reg)) + row * step);
    } else {
        // A loaded latch that was not written keeps its running value, which
        // latch_affine_references has already moved on to this row.
        return;
    }
    loaded = true;
}

// Spelled out so that the compiler merges the bytes into one store.
void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The native (240-wide) compositor of the moment.
void compose_native(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                    const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    // The plug-in compositor is used only while a plug-in is present and the slot is filled.
    if (ppu_plugins_present() && g_ppu_extensions.compose_line_plugin) {
        g_ppu_extensions.compose_line_plugin(buffer, line, dispcnt, io, vram, oam, palette);
    } else {
        compose_line_native(buffer, line, dispcnt, io, vram, oam, palette);
    }
}

// The extended compositor; until one is registered the native picture is
// drawn in the centre of the row and the margins keep what they hold.
void compose_wide(std::uint8_t* target, std::int32_t row, std::uint16_t dispcnt, const std::uint8_t* io,
                  const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                  std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top,
                  GbaHighResolutionFrame* hd, bool* out_flag) {
    if (g_ppu_extensions.compose_line_wide) {
        g_ppu_extensions.compose_line_wide(target, row, dispcnt, io, vram, oam, palette, row_width, margin_left,
                                           margin_top, hd, out_flag);
        return;
    }
    // The native compositor knows only the 160 picture lines, so margin rows are skipped on this
    // path.
    if (row < 0 || row >= kScreenHeight) return;
    // Byte offset of the picture's left edge in the wide buffer. With a row width of 320, a left
    // margin of 40 and a top margin of 8, row 0 starts at (8 * 320 + 40) * 3 = 7800.
    const std::size_t at = (static_cast<std::size_t>(row + margin_top) * row_width + margin_left) * 3;
    compose_row_native(target + at, row, dispcnt, io, vram, oam, palette);
}

}  // namespace

GbaPpu::GbaPpu() : render_buffer(kPpuBufferBytes, 0), presentation_buffer(kPpuBufferBytes, 0) { forget_rows(); }

// Drops what is known about the buffer: colour 0 matches no row, so each row is drawn again, and
// each row counts as unpublished. It has to run whenever the buffer is changed outside the plain
// path of draw_rows.
void GbaPpu::forget_rows() const {
    std::fill(std::begin(row_colour_), std::end(row_colour_), 0u);
    std::fill(std::begin(row_unpublished_), std::end(row_unpublished_), std::uint8_t{1});
}

const PpuAccess& ppu_io_access() {
    // The lambdas capture nothing and the table is static, so the returned reference stays valid
    // for the whole run.
    static constexpr PpuAccess kAccess{
        [](const GbaPpu& ppu) {
            return PpuCounters{ppu.line, ppu.dot, ppu.vcount};
        },
        [](GbaPpu& ppu, std::uint32_t background, bool y) { ppu.mark_affine_reference_written(background, y); },
    };
    return kAccess;
}

GbaPpu::~GbaPpu() = default;

// Copies the registers, replaces the reference points of backgrounds 2 and 3 with latched ones and
// then advances the latches by a line. It must run exactly once per visible line: a skipped or
// repeated call would shift the lines below until the next reload.
void GbaPpu::latch_affine_references(std::uint32_t row, const std::uint8_t* io, std::uint8_t* copy) {
    std::memcpy(copy, io, kPpuRegisterBytes);
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t off = k == 0 ? 0x20 : 0x30;
        // Goes through a signed 16-bit value first so that a negative step keeps its sign: 0xFF00
        // becomes -256, which then subtracts through unsigned wrap-around.
        const auto pb = static_cast<std::uint32_t>(static_cast<std::int16_t>(load_le16(io + off + 2)));
        const auto pd = static_cast<std::uint32_t>(static_cast<std::int16_t>(load_le16(io + off + 6)));
        AffineReferenceLatch& l = affine_latch[k];
        reload_reference(l.x, l.x_loaded, l.x_written, row, load_le32(io + off + 8), pb);
        reload_reference(l.y, l.y_loaded, l.y_written, row, load_le32(io + off + 12), pd);
        // Cleared only after both reloads have seen the flags, so one CPU write reloads the latch
        // for a single line.
        l.x_written = l.y_written = false;
        // The layers add line x PB themselves, so fold it out here.
        store_le32(copy + off + 8, (static_cast<std::uint32_t>(l.x) - row * pb) & 0x0FFFFFFF);
        // With row 10, PD 0x100 and a latch of 0x1A00 the copy holds 0x1000, and the layer's own
        // 10 * 0x100 brings it back to 0x1A00. The mask keeps the value within the register's 28
        // bits.
        store_le32(copy + off + 12, (static_cast<std::uint32_t>(l.y) - row * pd) & 0x0FFFFFFF);
        // Steps on to the next row only after this row's value has been stored.
        l.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(l.x) + pb);
        l.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(l.y) + pd);
    }
}

// Margin rows above and below the picture, drawn once at line 0 from the
// machine's registers.
void GbaPpu::draw_margin_rows(std::uint8_t* target, std::uint16_t dispcnt, const std::uint8_t* io,
                              const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                              bool hand_to_hd) const {
    const std::uint32_t width = row_width();
    for (std::int32_t r = -margin_top; r < kScreenHeight + margin_bottom; ++r) {
        if (r >= 0 && r < kScreenHeight) continue;
        // No high-resolution frame is passed, so margin rows are never captured. They are handed
        // over below as finished rows instead.
        compose_wide(target, r, dispcnt, io, vram, oam, palette, width, margin_left, margin_top, nullptr, nullptr);
        if (hand_to_hd && g_ppu_extensions.hd.store_native_row) {
            // Rows are stored by their place in the buffer, not by screen line: with a top margin
            // of 8, row -8 is buffer row 0.
            const auto buffer_row = static_cast<std::uint32_t>(r + margin_top);
            g_ppu_extensions.hd.store_native_row(*hd_frame, buffer_row, target + std::size_t{buffer_row} * width * 3,
                                                 width);
        }
    }
}

// Handles one visible line: prepares the high-resolution frame, informs the observer, latches the
// affine references, tries to capture the line and then draws it. Rows from 160 up return at once
// and leave the latches alone.
void GbaPpu::render_line(std::uint16_t row, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                         const std::uint8_t* oam, const std::uint8_t* palette) {
    if (row >= kScreenHeight) return;
    const HighResolutionFrameOps& ops = g_ppu_extensions.hd;
    GbaHighResolutionFrame* hd = hd_frame.get();
    if (hd) {
        // The size is set before begin_frame, so a new frame starts with the current margins.
        if (ops.set_presentation_size) ops.set_presentation_size(*hd, row_width(), frame_height());
        if (row == 0 && ops.begin_frame) ops.begin_frame(*hd);
    }
    // The observer gets the machine's own registers, before any reference point is replaced.
    if (observer) observer->on_line(*this, row, dispcnt, io, vram, oam, palette);

    std::uint8_t regs[kPpuRegisterBytes];
    // Runs even when output is switched off. Otherwise the latches would stand still, and the
    // picture would be wrong when output came back in the middle of a frame.
    latch_affine_references(row, io, regs);
    if (!output_enabled) return;

    bool captured = false;
    if (hd && ops.capture_line) {
        const bool plugin_picture = g_ppu_plugin_backdrop || g_ppu_plugin_sprite;
        // The line hint is withheld while a plug-in backdrop or sprite is set.
        captured = ops.capture_line(*hd, row, margin_left, margin_top, dispcnt, regs, vram, palette,
                                    plugin_picture ? nullptr : hd_line_hint, g_ppu_affine_filter != 0);
    }
    draw_rows(render_buffer.data(), row, dispcnt, regs, io, vram, oam, palette, captured);
}

// Chooses how a line is drawn: the plain path with its row cache, the wide path when there are
// margins, or the native path with or without a captured high-resolution line. A line that could
// not be captured is handed to the high-resolution frame as a finished native row.
void GbaPpu::draw_rows(std::uint8_t* target, std::uint32_t row, std::uint16_t dispcnt, const std::uint8_t* regs,
                       const std::uint8_t* machine_io, const std::uint8_t* vram, const std::uint8_t* oam,
                       const std::uint8_t* palette, bool captured) {
    const HighResolutionFrameOps& ops = g_ppu_extensions.hd;
    GbaHighResolutionFrame* hd = hd_frame.get();
    const auto line = static_cast<std::int32_t>(row);
    const std::uint32_t width = row_width();
    const auto hand_over = [&](std::uint32_t buffer_row) {
        if (hd && ops.store_native_row)
            ops.store_native_row(*hd, buffer_row, target + std::size_t{buffer_row} * width * 3, width);
    };

    if (!any_margin() && !hd && !ppu_plugins_present()) {
        // The plain picture: a one-colour row that the buffer holds already stays.
        const std::uint32_t colour = one_colour_row(dispcnt, regs, palette);
        // Colour 0 means that the row is not of one colour, so it never matches. Returning here
        // leaves the unpublished flag alone: a row already published is not copied again, and one
        // still waiting stays marked.
        if (colour != 0 && row_colour_[row] == colour) return;
        compose_line_native(target, line, dispcnt, regs, vram, oam, palette);
        row_colour_[row] = colour;
        row_unpublished_[row] = 1;
        return;
    }
    // The paths below do not maintain the row cache, so it must not survive them.
    forget_rows();
    if (any_margin()) {
        // The margin rows get the machine's registers, because the reference points in regs were
        // adjusted for this one row.
        if (row == 0 && (margin_top || margin_bottom))
            draw_margin_rows(target, dispcnt, machine_io, vram, oam, palette, hd != nullptr);
        // The frame is attached only if the line was captured, so that candidates are not recorded
        // for a line without a capture.
        compose_wide(target, line, dispcnt, regs, vram, oam, palette, width, margin_left, margin_top,
                     hd && captured ? hd : nullptr, nullptr);
        if (hd && !captured) hand_over(row + static_cast<std::uint32_t>(margin_top));
        return;
    }
    if (!hd || !captured) {
        compose_native(target, line, dispcnt, regs, vram, oam, palette);
        if (hd) hand_over(row);
        return;
    }
    std::uint8_t* scratch = ops.native_scratch ? ops.native_scratch(*hd) : nullptr;
    const bool deferred = ops.deferred_raster && ops.deferred_raster(*hd);
    // The target gets its normal picture first. The second pass draws into the scratch row with
    // the high-resolution frame attached, so the visible picture is not touched by it.
    if (!deferred || ppu_plugins_present()) {
        compose_native(target, line, dispcnt, regs, vram, oam, palette);
        if (scratch) compose_wide(scratch, line, dispcnt, regs, vram, oam, palette, kScreenWidth, 0, 0, hd, nullptr);
        return;
    }
    // Must start as false: compose_wide leaves it alone when no wide compositor is registered, and
    // the line is then composed in the normal way.
    bool identity = false;
    if (scratch) compose_wide(scratch, line, dispcnt, regs, vram, oam, palette, kScreenWidth, 0, 0, hd, &identity);
    // If the line cannot be rebuilt from the capture, the call returns false and control falls
    // through to the full composition below.
    if (identity && ops.rebuild_native_line &&
        ops.rebuild_native_line(*hd, target + std::size_t{row} * kNativeRowBytes, row, dispcnt))
        return;
    compose_native(target, line, dispcnt, regs, vram, oam, palette);
}

// Takes over the other PPU's latches with their flags and draws the row from the same reference
// points. The other PPU must not have drawn this row yet, since render_line would already have
// moved its latches one line further.
void GbaPpu::render_line_with_latches(const GbaPpu& other, std::uint16_t row, std::uint16_t dispcnt,
                                      const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                                      const std::uint8_t* palette) {
    affine_latch[0] = other.affine_latch[0];
    affine_latch[1] = other.affine_latch[1];
    render_line(row, dispcnt, io, vram, oam, palette);
}

// Brings the finished picture into the presentation buffer, then closes the high-resolution frame
// and finally tells the observer.
void GbaPpu::publish() {
    // With margins or a high-resolution frame the row flags are not kept up to date, so the used
    // part of the buffer is copied whole.
    if (output_enabled && (any_margin() || hd_frame)) {
        const std::size_t bytes = std::size_t{row_width()} * frame_height() * 3;
        std::memcpy(presentation_buffer.data(), render_buffer.data(), bytes);
        forget_rows();
    } else if (output_enabled) {
        // Runs of rows drawn since the last publication, one copy each.
        for (std::uint32_t y = 0; y < kScreenHeight;) {
            if (!row_unpublished_[y]) {
                ++y;
                continue;
            }
            // Extends the run over neighbouring marked rows: if rows 3, 4 and 5 are marked, end
            // becomes 6 and a single copy moves three rows.
            std::uint32_t end = y + 1;
            while (end < kScreenHeight && row_unpublished_[end]) ++end;
            std::memcpy(presentation_buffer.data() + std::size_t{y} * kNativeRowBytes,
                        render_buffer.data() + std::size_t{y} * kNativeRowBytes, (end - y) * kNativeRowBytes);
            // Clearing the flags lets the next publication skip rows that draw_rows leaves
            // unchanged.
            std::fill(row_unpublished_ + y, row_unpublished_ + end, std::uint8_t{0});
            y = end;
        }
    }
    // Set even while output is off, when nothing has been copied.
    frame_ready = true;
    if (hd_frame && g_ppu_extensions.hd.end_frame) g_ppu_extensions.hd.end_frame(*hd_frame);
    if (observer) observer->on_frame_end();
}

void GbaPpu::end_frame() { publish(); }

// Draws a whole picture from a single register state. It neither reads nor advances the affine
// latches, so register changes between lines do not show.
void GbaPpu::render_frame(std::uint8_t* target, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                          const std::uint8_t* oam, const std::uint8_t* palette) const {
    if (!target) return;
    // Overwriting the PPU's own buffer makes the remembered row colours stale, and draw_rows could
    // then skip a row that needs drawing.
    if (target == render_buffer.data()) forget_rows();
    if (!any_margin()) {
        for (std::int32_t y = 0; y < kScreenHeight; ++y) compose_native(target, y, dispcnt, io, vram, oam, palette);
        return;
    }
    const std::uint32_t width = row_width();
    for (std::int32_t r = -margin_top; r < kScreenHeight + margin_bottom; ++r)
        compose_wide(target, r, dispcnt, io, vram, oam, palette, width, margin_left, margin_top, nullptr, nullptr);
}

void GbaPpu::render_frame_and_present(std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                                      const std::uint8_t* oam, const std::uint8_t* palette) {
    render_frame(render_buffer.data(), dispcnt, io, vram, oam, palette);
    publish();
}

void GbaPpu::set_margins(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom) {
    // Values above the limit are clamped, not refused, so the picture stays within the maximum
    // margins.
    const auto l = static_cast<std::int32_t>(std::min(left, kPpuMaxMarginX));
    const auto r = static_cast<std::int32_t>(std::min(right, kPpuMaxMarginX));
    const auto t = static_cast<std::int32_t>(std::min(top, kPpuMaxMarginY));
    const auto b = static_cast<std::int32_t>(std::min(bottom, kPpuMaxMarginY));
    // Compared before the new values are stored. Setting the same margins again therefore keeps
    // the row cache, the ready flag and the high-resolution frame.
    if (l != margin_left || r != margin_right || t != margin_top || b != margin_bottom) {
        forget_rows();
        frame_ready = false;
        if (hd_frame && g_ppu_extensions.hd.reset) g_ppu_extensions.hd.reset(*hd_frame);
    }
    margin_left = l;
    margin_right = r;
    margin_top = t;
    margin_bottom = b;
}

void GbaPpu::set_presentation_copy(bool enabled) {
    output_enabled = enabled;
    // Needed in both directions: the buffers may be cleared below, and rows must be drawn in full
    // once output is on again.
    forget_rows();
    if (!enabled) {
        std::fill(render_buffer.begin(), render_buffer.end(), 0);
        std::fill(presentation_buffer.begin(), presentation_buffer.end(), 0);
    }
}

void GbaPpu::reset_frame() {
    if (hd_frame && g_ppu_extensions.hd.reset) g_ppu_extensions.hd.reset(*hd_frame);
    frame_ready = false;
    dot_cycles = 0;
    line = 0;
    dot = 0;
    vcount = 0;
    frame_count = 0;
    affine_latch[0] = {};
    affine_latch[1] = {};
    clear_ppu_plugin_layers();
    forget_rows();
    // Both buffers are filled with white, so a picture shown before the first publication is
    // blank.
    std::fill(render_buffer.begin(), render_buffer.end(), 0xFF);
    std::fill(presentation_buffer.begin(), presentation_buffer.end(), 0xFF);
}

}  // namespace gba
