#pragma once
// What host-side code draws over the presented game picture with: lines,
// polylines, rectangles, circles, arcs and (where supported) text, in window
// pixels or in the game's source pixels. Colours are packed red in bits
// 0-7, green 8-15, blue 16-23, alpha 24-31.
#include <SDL.h>

#include <cstdint>

#include "host/touch/touch_pad.h"
#include "host/window/host_window.h"

struct ImDrawList;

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

// The layout queries, shared by both drawing back ends; every value is read
// from the window's current layout at the time of the call.
class OverlayBase : public HostOverlay {
public:
    OverlayBase(const HostWindow::Impl& impl, std::uint32_t time_ms) : impl_(impl), time_ms_(time_ms) {}
    std::int32_t drawable_width() const override { return impl_.drawable_w; }
    std::int32_t drawable_height() const override { return impl_.drawable_h; }
    OverlayViewRect view_rect() const override {
        return {impl_.image_x, impl_.image_y, impl_.image_w, impl_.image_h, impl_.image_scale};
    }
    std::int32_t source_width() const override { return impl_.source_width; }
    std::int32_t source_height() const override { return impl_.source_height; }
    float px_per_mm() const override { return impl_.touch_px_per_mm; }
    OverlayInsets safe_insets() const override {
        return {impl_.safe_insets[0], impl_.safe_insets[1], impl_.safe_insets[2], impl_.safe_insets[3]};
    }
    std::uint32_t time_ms() const override { return time_ms_; }
    void to_window(float x, float y, bool window_px, float* out_x, float* out_y) const override;

protected:
    // Source-pixel lengths scale by image width / source width.
    float length(float v, bool window_px) const;

    const HostWindow::Impl& impl_;
    std::uint32_t time_ms_;
};

// Draws with the SDL renderer's geometry calls; no text.
class SdlOverlay final : public OverlayBase {
public:
    SdlOverlay(const HostWindow::Impl& impl, SDL_Renderer* renderer, std::uint32_t time_ms)
        : OverlayBase(impl, time_ms), renderer_(renderer) {}
    void draw_line(float x1, float y1, float x2, float y2, float thickness, std::uint32_t colour,
                   bool window_px) const override;
    void draw_polyline(const OverlayPoint* points, int count, float thickness, std::uint32_t colour,
                       bool window_px) const override;
    void fill_rect(float x, float y, float w, float h, float rounding, std::uint32_t colour,
                   bool window_px) const override;
    void draw_rect(float x, float y, float w, float h, float rounding, float thickness, std::uint32_t colour,
                   bool window_px) const override;
    void fill_circle(float cx, float cy, float radius, std::uint32_t colour, bool window_px) const override;
    void draw_circle(float cx, float cy, float radius, float thickness, std::uint32_t colour,
                     bool window_px) const override;
    void draw_arc(float cx, float cy, float radius, float thickness, float start, float end, std::uint32_t colour,
                  bool window_px) const override;
    bool supports_text() const override { return false; }
    void draw_text(float, float, float, std::uint32_t, const char*, int, bool) const override {}
    float measure_text(const char*, float, bool) const override { return 0.0f; }

private:
    // One quad of thickness max(1, t) from (x0, y0) to (x1, y1), window pixels.
    void segment(float x0, float y0, float x1, float y1, float t, std::uint32_t colour) const;

    SDL_Renderer* renderer_;
};

// Draws into the foreground draw list of the current Dear ImGui frame.
class ImGuiOverlay final : public OverlayBase {
public:
    ImGuiOverlay(const HostWindow::Impl& impl, ImDrawList* list, std::uint32_t time_ms)
        : OverlayBase(impl, time_ms), list_(list) {}
    void draw_line(float x1, float y1, float x2, float y2, float thickness, std::uint32_t colour,
                   bool window_px) const override;
    void draw_polyline(const OverlayPoint* points, int count, float thickness, std::uint32_t colour,
                       bool window_px) const override;
    void fill_rect(float x, float y, float w, float h, float rounding, std::uint32_t colour,
                   bool window_px) const override;
    void draw_rect(float x, float y, float w, float h, float rounding, float thickness, std::uint32_t colour,
                   bool window_px) const override;
    void fill_circle(float cx, float cy, float radius, std::uint32_t colour, bool window_px) const override;
    void draw_circle(float cx, float cy, float radius, float thickness, std::uint32_t colour,
                     bool window_px) const override;
    void draw_arc(float cx, float cy, float radius, float thickness, float start, float end, std::uint32_t colour,
                  bool window_px) const override;
    bool supports_text() const override { return true; }
    void draw_text(float x, float y, float size, std::uint32_t colour, const char* text, int align,
                   bool window_px) const override;
    float measure_text(const char* text, float size, bool window_px) const override;

private:
    ImDrawList* list_;
};

// The pad's geometry from the window's current layout.
PadLayout compute_pad_layout(const HostWindow::Impl& impl);

// The overlay layer of one frame: the session's hook, the on-screen pad, its
// toggle button and the long-press rings.
void draw_host_overlays(const HostWindow::Impl& impl, const HostOverlay& overlay);
// The pad with the pressed arms and buttons of the pad fingers.
void draw_touch_pad(const HostWindow::Impl& impl, const HostOverlay& overlay);

}  // namespace corvantel
