#pragma once
// The high-resolution companion of the PPU: lines without a scaled affine
// layer arrive as finished native rows and are replicated N x N; lines with
// one are captured (affine parameters, blend registers, windows and the two
// nearest pixels of every other layer) and composed again at N x N, sampling
// the affine layers from a per-layer indexed bitmap cache. In deferred mode
// rows are only recorded into DrawFrames for a renderer (or rasterize).
#include <cstdint>
#include <memory>
#include <vector>

#include "gba/ppu/line_layers.h"
#include "gba/ppu/ppu.h"

namespace gba {

class GbaHighResolutionFrame {
public:
    struct AffineLine {
        std::uint8_t enabled = 0;
        std::uint16_t control = 0;
        std::uint32_t layer = 0;  // 0 = BG2, 1 = BG3
        std::int32_t line = -2;   // -2 = none
        std::int64_t x = 0, y = 0;
        std::int64_t pa = 0, pc = 0;
        std::int64_t step_x = 0, step_y = 0;
        std::int64_t delta_pa = 0, delta_pc = 0;
    };

    // Immutable snapshot of one layer's bitmap (palette indices, 0 = transparent).
    struct IndexedSurface {
        std::uint32_t edge = 0;
        std::vector<std::uint8_t> pixels;
    };

    struct SurfaceCache {
        std::uint32_t key = 0xFFFFFFFF;
        std::uint32_t edge = 0;
        std::uint8_t tiles[16384] = {};
        std::vector<std::uint8_t> map;
        std::vector<std::uint8_t> pixels;
        std::shared_ptr<const IndexedSurface> published;
        std::uint64_t tiles_redrawn = 0;  // cells written by refresh (for tests)

        void refresh(std::uint16_t control, const std::uint8_t* vram);
        std::shared_ptr<const IndexedSurface> publish();
    };

    enum RowKind : std::uint32_t { kRowEmpty = 0, kRowComposed = 1, kRowUpscale = 2 };

    struct DrawRow {
        std::uint32_t kind = kRowEmpty;
        std::uint32_t left = 0;
        std::uint16_t bldcnt = 0, bldalpha = 0;
        std::uint32_t evy = 0;
        std::uint8_t affine_filter = 0;
        AffineLine affine[2];
        std::shared_ptr<const IndexedSurface> surface[2];
        std::uint16_t palette[256] = {};
        std::vector<LayerPixel> front, behind;
        std::vector<std::uint8_t> window, masked;
        std::vector<std::uint8_t> rgb;
    };

    struct DrawFrame {
        std::uint32_t width = 0, height = 0, scale = 0;
        std::vector<DrawRow> rows;
    };

    explicit GbaHighResolutionFrame(std::uint32_t n);

    bool capture_line(std::uint32_t line, std::int32_t left, std::int32_t top, std::uint16_t dispcnt,
                      const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* palette_ram,
                      PpuHdLineHint predicate, bool filter);
    void set_column_window(std::uint32_t column, std::uint8_t w);
    void record_candidate(std::uint32_t column, const LayerPixel& p);
    void commit_line();
    void store_native_row(std::uint32_t row, const std::uint8_t* rgb);
    bool rebuild_native_line(std::uint8_t* row, std::uint16_t dispcnt);
    void begin_frame();
    void end_frame();
    void reset();
    void set_presentation_size(std::uint32_t w, std::uint32_t h);
    const std::uint8_t* output_pixels();
    void set_deferred_raster(bool on);
    void compose_line();
    void resolve_pixel(std::uint8_t* out, const LayerPixel& t, const LayerPixel& b) const;
    static std::vector<std::uint8_t> rasterize(const DrawFrame& frame);

    std::uint32_t scale = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t line_left = 0;
    std::uint32_t line_row = 0;
    std::uint16_t bldcnt = 0;
    std::uint16_t bldalpha = 0;
    std::uint32_t evy = 0;
    std::uint32_t captured_layers = 0;
    std::uint8_t affine_filter = 0;
    std::uint8_t frame_ready = 0;
    const std::uint8_t* vram = nullptr;
    const std::uint16_t* palette_ram = nullptr;
    AffineLine previous_affine[2];
    AffineLine affine[2];
    SurfaceCache surfaces[2];
    const IndexedSurface* surface_override[2] = {nullptr, nullptr};
    std::uint16_t palette[256] = {};
    std::uint64_t palette_wide[256] = {};
    std::vector<LayerPixel> front;
    std::vector<LayerPixel> behind;
    std::vector<std::uint8_t> window;
    std::vector<std::uint8_t> masked;
    std::vector<std::uint8_t> row_done;
    std::vector<std::uint8_t> working;
    std::vector<std::uint8_t> presented;
    std::vector<std::uint8_t> native;
    std::uint32_t rows_done = 0;
    std::uint64_t complete_frames = 0;
    std::uint64_t affine_lines = 0;
    std::uint64_t samples = 0;
    std::uint64_t native_rebuilds = 0;
    std::uint8_t deferred = 0;
    std::shared_ptr<DrawFrame> current_frame;
    std::shared_ptr<const DrawFrame> completed_frame;
    std::vector<std::uint8_t> raster;
    std::uint64_t deferred_rows = 0;
    std::uint64_t rasterizations = 0;

private:
    void prepare_line();
    void mark_row(std::uint32_t row);
    DrawRow& deferred_row(std::uint32_t row);
    std::size_t image_bytes() const;
};

}  // namespace gba
