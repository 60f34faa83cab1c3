#pragma once
// The two drawing back ends of HostOverlay (SDL renderer geometry, Dear
// ImGui's foreground draw list) over the window's current layout, and the
// overlay layer the window draws every frame.
#include <SDL.h>

#include <cstdint>

#include "host/touch/touch_pad.h"
#include "host/window/host_overlay.h"
#include "host/window/host_window_detail.h"

struct ImDrawList;

namespace corvantel {

// The layout queries, shared by both drawing back ends; every value is read
// from the window's current layout at the time of the call.
class OverlayBase : public HostOverlay {
public:
    OverlayBase(const HostWindow::Impl& impl, std::uint32_t time_ms) : impl_(impl), time_ms_(time_ms) {}
    std::int32_t drawable_width() const override { return impl_.video.drawable_w; }
    std::int32_t drawable_height() const override { return impl_.video.drawable_h; }
    OverlayViewRect view_rect() const override {
        return {impl_.video.image_x, impl_.video.image_y, impl_.video.image_w, impl_.video.image_h,
                impl_.video.image_scale};
    }
    std::int32_t source_width() const override { return impl_.video.source_width; }
    std::int32_t source_height() const override { return impl_.video.source_height; }
    float px_per_mm() const override { return impl_.pad.touch_px_per_mm; }
    OverlayInsets safe_insets() const override {
        return {impl_.video.safe_insets[0], impl_.video.safe_insets[1], impl_.video.safe_insets[2],
                impl_.video.safe_insets[3]};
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
