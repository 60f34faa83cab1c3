// Capture, surface cache, DrawFrames and the frame's life cycle.
#include "gba/ppu/hires/hd_frame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "gba/ppu/obj_decode.h"

namespace gba {

namespace {

constexpr const char* kBadScale = "internal resolution must be from 1 through 64";

// Moves bit 27 into the sign bit and shifts back arithmetically, dropping anything above it:
// 0x0FFFFFFF becomes -1, 0x07FFFFFF stays positive.
std::int64_t sign_extend28(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 4) >> 4; }

void clear_record(GbaHighResolutionFrame::AffineLine& a) { a = GbaHighResolutionFrame::AffineLine{}; }

}  // namespace

GbaHighResolutionFrame::GbaHighResolutionFrame(std::uint32_t n) {
    if (n < 2 || n > 64) throw std::invalid_argument(kBadScale);
    scale = n;
}

std::size_t GbaHighResolutionFrame::image_bytes() const {
    return std::size_t{width} * height * scale * scale * 3;
}

// Returns true only if at least one affine layer was taken, and then leaves every column holding
// the backdrop, ready for set_column_window, record_candidate and finally commit_line.
bool GbaHighResolutionFrame::capture_line(std::uint32_t line, std::int32_t left, std::int32_t top,
                                          std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram_in,
                                          const std::uint8_t* palette_in, PpuHdLineHint predicate, bool filter) {
    captured_layers = 0;
    clear_record(affine[0]);
    clear_record(affine[1]);
    // A negative line converted to unsigned also fails the 159 test. Clearing the previous records
    // keeps a later line from measuring its step across the gap.
    if (!predicate || line > 159 || (dispcnt & 0x80)) {
        clear_record(previous_affine[0]);
        clear_record(previous_affine[1]);
        return false;
    }
    const std::uint32_t mode = dispcnt & 7;
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t layer = 2 + k;
        const std::uint8_t* block = io + (k == 0 ? 0x20 : 0x30);
        const bool eligible = ((dispcnt >> (8 + layer)) & 1) && (mode == 2 || (mode == 1 && layer == 2));
        if (!eligible || !predicate(layer, line, block)) {
            clear_record(previous_affine[k]);
            continue;
        }
        AffineLine& a = affine[k];
        a.enabled = 1;
        a.line = static_cast<std::int32_t>(line);
        a.layer = k;
        a.control = load_le16(io + 0x08 + 2 * layer);
        a.pa = static_cast<std::int16_t>(load_le16(block));
        const std::int64_t pb = static_cast<std::int16_t>(load_le16(block + 2));
        a.pc = static_cast<std::int16_t>(load_le16(block + 4));
        const std::int64_t pd = static_cast<std::int16_t>(load_le16(block + 6));
        a.x = sign_extend28(load_le32(block + 8)) + std::int64_t{line} * pb;
        a.y = sign_extend28(load_le32(block + 12)) + std::int64_t{line} * pd;
        const AffineLine& p = previous_affine[k];
        // Consecutive lines with the same control give the real movement between them, which also
        // follows registers rewritten per line. The difference wraps at 28 bits, so going from
        // 0x07FFFFFF to -0x08000000 counts as a step of 1.
        if (p.enabled && p.line + 1 == a.line && p.control == a.control) {
            a.step_x = sign_extend28(static_cast<std::uint64_t>(a.x - p.x));
            a.step_y = sign_extend28(static_cast<std::uint64_t>(a.y - p.y));
            a.delta_pa = a.pa - p.pa;
            a.delta_pc = a.pc - p.pc;
        } else {
            a.step_x = pb;
            a.step_y = pd;
            a.delta_pa = a.delta_pc = 0;
        }
        previous_affine[k] = a;
        captured_layers |= 1u << layer;
    }
    if (captured_layers == 0) return false;
    line_left = static_cast<std::uint32_t>(left);
    ++affine_lines;
    affine_filter = filter ? 1 : 0;
    line_row = line + static_cast<std::uint32_t>(top);
    vram = vram_in;
    palette_ram = reinterpret_cast<const std::uint16_t*>(palette_in);
    bldcnt = load_le16(io + 0x50);
    bldalpha = load_le16(io + 0x52);
    const std::uint32_t bldy = load_le16(io + 0x54);
    // Bit 4 alone means full strength, so 16 through 31 all give 16, while 15 stays 15.
    evy = (bldy & 0x10) ? 16 : (bldy & 0x1F);
    const LayerPixel backdrop{load_le16(palette_in), kBackdropOrder, kLayerBackdrop,
                              static_cast<std::uint8_t>((bldcnt >> 5) & 1), static_cast<std::uint8_t>((bldcnt >> 13) & 1),
                              1};
    std::fill(front.begin(), front.end(), backdrop);
    std::fill(behind.begin(), behind.end(), kEmptyLayerPixel);
    std::fill(window.begin(), window.end(), std::uint8_t{0x3F});
    std::fill(masked.begin(), masked.end(), std::uint8_t{0});
    return true;
}

// Must run before record_candidate for the same column: it rewrites the first-target flag of
// front, which is still the backdrop then. The flag is set only if both the window's effect bit
// and BLDCNT bit 5 are.
void GbaHighResolutionFrame::set_column_window(std::uint32_t column, std::uint8_t w) {
    if (column >= window.size()) return;
    window[column] = w;
    front[column].first_target = static_cast<std::uint8_t>(((w >> 5) & 1) & ((bldcnt >> 5) & 1));
}

// Keeps the two lowest orders seen: orders 5, 3, 4 end with 3 in front and 4 behind, and on a tie
// the earlier pixel stays. Captured layers are skipped because the high-resolution pass samples
// them itself. The limit of 31 keeps the shift defined.
void GbaHighResolutionFrame::record_candidate(std::uint32_t column, const LayerPixel& p) {
    if (column >= front.size() || p.layer > 31 || ((captured_layers >> p.layer) & 1)) return;
    LayerPixel q = p;
    q.present = 1;
    if (q.order < front[column].order) {
        behind[column] = front[column];
        front[column] = q;
    } else if (q.order < behind[column].order) {
        behind[column] = q;
    }
}

// Compares VRAM with the copies from the last call, so under an unchanged key only cells whose map
// entry or tile bytes changed are drawn again. Size bits 0 through 3 give edges of 128, 256, 512
// and 1024.
void GbaHighResolutionFrame::SurfaceCache::refresh(std::uint16_t control, const std::uint8_t* vram) {
    const std::uint32_t new_edge = 128u << (control >> 14);
    const std::uint8_t* tile_data = vram + ((control >> 2) & 3) * 0x4000;
    const std::uint8_t* screen = vram + ((control >> 8) & 0x1F) * 0x800;
    const std::uint32_t per_row = new_edge / 8;
    const std::uint32_t cells = per_row * per_row;
    // The map may reach past VRAM at the top screen bases; those bytes read as 0.
    std::vector<std::uint8_t> map_now(cells, 0);
    const std::size_t map_offset = static_cast<std::size_t>(screen - vram);
    if (map_offset < kVramBytes)
        std::memcpy(map_now.data(), screen, std::min<std::size_t>(cells, kVramBytes - map_offset));
    // The mask keeps the tile base, map base and size bits, so a priority or wrap change does not
    // force a redraw. An invalidated key of 0xFFFFFFFF can never equal a masked value.
    const bool same = key == (control & 0xDF0Cu);
    if (same && edge == new_edge && std::memcmp(tiles, tile_data, sizeof tiles) == 0 && map == map_now) return;
    // Drops only the cache's own reference; recorded rows still holding the old snapshot keep it
    // intact, as publish copied the pixels.
    published.reset();
    bool changed[256];
    for (std::uint32_t t = 0; t < 256; ++t)
        changed[t] = !same || std::memcmp(tiles + 64 * t, tile_data + 64 * t, 64) != 0;
    const bool keep = same && map.size() == cells;
    map.resize(cells, 0);
    edge = new_edge;
    pixels.resize(std::size_t{new_edge} * new_edge, 0);
    for (std::uint32_t i = 0; i < cells; ++i) {
        const std::uint8_t tile = map_now[i];
        if (keep && map[i] == tile && !changed[tile]) continue;
        const std::uint32_t row = i / per_row, col = i % per_row;
        for (std::uint32_t y = 0; y < 8; ++y)
            std::memcpy(&pixels[(std::size_t{row} * 8 + y) * new_edge + col * 8], tile_data + 64 * tile + 8 * y, 8);
        ++tiles_redrawn;
    }
    std::memcpy(tiles, tile_data, sizeof tiles);
    map = std::move(map_now);
    key = control & 0xDF0Cu;
}

// Copies the bitmap on the first call after a change and hands the same snapshot to later rows, so
// unchanged lines share one copy.
std::shared_ptr<const GbaHighResolutionFrame::IndexedSurface> GbaHighResolutionFrame::SurfaceCache::publish() {
    if (!published) {
        auto s = std::make_shared<IndexedSurface>();
        s->edge = edge;
        s->pixels = pixels;
        published = std::move(s);
    }
    return published;
}

void GbaHighResolutionFrame::prepare_line() {
    for (const AffineLine& a : affine)
        if (a.enabled) surfaces[a.layer].refresh(a.control, vram);
    if (palette_ram) std::memcpy(palette, palette_ram, sizeof palette);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint64_t c = palette[i];
        // Spreads the 5-bit channels 21 bits apart so one 64-bit sum can carry all three: weights
        // adding up to 65536 reach at most 31 * 65536 = 2031616, below 2^21, and do not spill into
        // the next channel.
        palette_wide[i] = (c & 0x1F) | (((c >> 5) & 0x1F) << 21) | (((c >> 10) & 0x1F) << 42);
    }
}

// A row delivered twice counts once, so rows_done equals height only when no row is missing.
void GbaHighResolutionFrame::mark_row(std::uint32_t row) {
    if (row < height && row < row_done.size() && !row_done[row]) {
        row_done[row] = 1;
        ++rows_done;
    }
}

// Throws without begin_frame, and at() throws for a row past the frame; the hd_ops wrappers catch
// both.
GbaHighResolutionFrame::DrawRow& GbaHighResolutionFrame::deferred_row(std::uint32_t row) {
    if (!current_frame) throw std::logic_error("begin_frame required before deferred raster");
    return current_frame->rows.at(row);
}

void GbaHighResolutionFrame::commit_line() {
    prepare_line();
    if (!deferred) {
        compose_line();
        return;
    }
    DrawRow& r = deferred_row(line_row);
    r.kind = kRowComposed;
    r.left = line_left;
    r.bldcnt = bldcnt;
    r.bldalpha = bldalpha;
    r.evy = evy;
    r.affine_filter = affine_filter;
    r.affine[0] = affine[0];
    r.affine[1] = affine[1];
    std::memcpy(r.palette, palette, sizeof palette);
    r.front = front;
    r.behind = behind;
    r.window = window;
    r.masked = masked;
    r.rgb.clear();
    for (std::uint32_t k = 0; k < 2; ++k)
        r.surface[k] = affine[k].enabled ? surfaces[affine[k].layer].publish() : nullptr;
    ++deferred_rows;
    mark_row(line_row);
}

// Deferred mode keeps the native bytes for later; otherwise each pixel is repeated scale times
// along the first output line, which is then copied to the other scale - 1 lines. rgb must hold
// width * 3 bytes.
void GbaHighResolutionFrame::store_native_row(std::uint32_t row, const std::uint8_t* rgb) {
    if (deferred) {
        DrawRow& r = deferred_row(row);
        r = DrawRow{};
        r.kind = kRowUpscale;
        r.rgb.assign(rgb, rgb + std::size_t{width} * 3);
        ++deferred_rows;
    } else if (row < height && !working.empty()) {
        const std::size_t stride = std::size_t{width} * scale * 3;
        std::uint8_t* first = working.data() + std::size_t{row} * scale * stride;
        std::uint8_t* o = first;
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t k = 0; k < scale; ++k, o += 3) std::memcpy(o, rgb + 3 * x, 3);
        for (std::uint32_t s = 1; s < scale; ++s) std::memcpy(first + s * stride, first, stride);
    }
    mark_row(row);
}

void GbaHighResolutionFrame::begin_frame() {
    // Otherwise the first captured line could take its step from the last frame's record.
    clear_record(previous_affine[0]);
    clear_record(previous_affine[1]);
    std::fill(row_done.begin(), row_done.end(), std::uint8_t{0});
    rows_done = 0;
    current_frame.reset();
    if (deferred) {
        auto f = std::make_shared<DrawFrame>();
        f->width = width;
        f->height = height;
        f->scale = scale;
        f->rows.resize(height);
        current_frame = std::move(f);
    }
}

void GbaHighResolutionFrame::end_frame() {
    if (rows_done != height) {
        frame_ready = 0;
        return;
    }
    if (deferred) {
        if (!current_frame) return;
        completed_frame = std::move(current_frame);
        current_frame.reset();
        // An empty raster is the sign for output_pixels to rasterize the new frame.
        raster.clear();
    } else {
        presented = working;
    }
    ++complete_frames;
    frame_ready = 1;
}

void GbaHighResolutionFrame::reset() {
    frame_ready = 0;
    completed_frame.reset();
    raster.clear();
    surfaces[0].key = surfaces[1].key = 0xFFFFFFFF;
    begin_frame();
}

void GbaHighResolutionFrame::set_presentation_size(std::uint32_t w, std::uint32_t h) {
    if (w == width && h == height) return;
    // Checked before any member changes, so a rejected size leaves the frame as it was.
    if (w < 240 || w > 1280 || h < 160 || h > 864)
        throw std::invalid_argument("invalid high-resolution presentation dimensions");
    width = w;
    height = h;
    front.assign(w, kEmptyLayerPixel);
    behind.assign(w, kEmptyLayerPixel);
    window.assign(w, 0);
    masked.assign(w, 0);
    row_done.assign(h, 0);
    if (!deferred) {
        working.assign(image_bytes(), 0);
        presented.assign(image_bytes(), 0);
    }
    native.assign(std::size_t{w} * h * 3, 0);
    reset();
}

// In deferred mode the picture is drawn on first request and cached; repeated calls return the
// same raster until end_frame, reset or a mode change clears it.
const std::uint8_t* GbaHighResolutionFrame::output_pixels() {
    if (!frame_ready) return nullptr;
    if (!deferred) return presented.data();
    if (!completed_frame) return nullptr;
    if (raster.empty()) {
        raster = rasterize(*completed_frame);
        ++rasterizations;
    }
    return raster.data();
}

void GbaHighResolutionFrame::set_deferred_raster(bool on) {
    if ((deferred != 0) == on) return;
    deferred = on ? 1 : 0;
    if (on) {
        // Swapping with an empty vector gives the memory back, which clear() would not.
        std::vector<std::uint8_t>().swap(working);
        std::vector<std::uint8_t>().swap(presented);
    } else {
        working.assign(image_bytes(), 0);
        presented.assign(image_bytes(), 0);
    }
    frame_ready = 0;
    completed_frame.reset();
    raster.clear();
    surfaces[0].key = surfaces[1].key = 0xFFFFFFFF;
    begin_frame();
}

}  // namespace gba
