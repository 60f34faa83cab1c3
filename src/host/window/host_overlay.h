#pragma once
// What host-side code draws over the presented game picture with: lines,
// polylines, rectangles, circles, arcs and (where supported) text, in window
// pixels or in the game's source pixels. Colours are packed red in bits
// 0-7, green 8-15, blue 16-23, alpha 24-31.
#include <cstdint>

namespace corvantel {

struct OverlayViewRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t scale = 0;  // 0 when the image is no exact integer multiple of the source
};

struct OverlayInsets {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct OverlayPoint {
    float x = 0.0f;
    float y = 0.0f;
};

enum : int { kOverlayAlignLeft = 0, kOverlayAlignCentre = 1, kOverlayAlignRight = 2 };

class HostOverlay {
public:
    virtual ~HostOverlay() = default;
    virtual std::int32_t drawable_width() const = 0;
    virtual std::int32_t drawable_height() const = 0;
    virtual OverlayViewRect view_rect() const = 0;
    virtual std::int32_t source_width() const = 0;
    virtual std::int32_t source_height() const = 0;
    virtual float px_per_mm() const = 0;
    virtual OverlayInsets safe_insets() const = 0;
    virtual std::uint32_t time_ms() const = 0;
    // Writes the mapped point to each output that is present.
    virtual void to_window(float x, float y, bool window_px, float* out_x, float* out_y) const = 0;
    virtual void draw_line(float x1, float y1, float x2, float y2, float thickness, std::uint32_t colour,
                           bool window_px) const = 0;
    virtual void draw_polyline(const OverlayPoint* points, int count, float thickness, std::uint32_t colour,
                               bool window_px) const = 0;
    virtual void fill_rect(float x, float y, float w, float h, float rounding, std::uint32_t colour,
                           bool window_px) const = 0;
    virtual void draw_rect(float x, float y, float w, float h, float rounding, float thickness, std::uint32_t colour,
                           bool window_px) const = 0;
    virtual void fill_circle(float cx, float cy, float radius, std::uint32_t colour, bool window_px) const = 0;
    virtual void draw_circle(float cx, float cy, float radius, float thickness, std::uint32_t colour,
                             bool window_px) const = 0;
    // start and end are fractions of a turn, clockwise from 12 o'clock.
    virtual void draw_arc(float cx, float cy, float radius, float thickness, float start, float end,
                          std::uint32_t colour, bool window_px) const = 0;
    virtual bool supports_text() const = 0;
    // y is the top of the text; align is one of kOverlayAlign*.
    virtual void draw_text(float x, float y, float size, std::uint32_t colour, const char* text, int align,
                           bool window_px) const = 0;
    virtual float measure_text(const char* text, float size, bool window_px) const = 0;
};

}  // namespace corvantel
