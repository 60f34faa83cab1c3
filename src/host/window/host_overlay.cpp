// The overlay drawing back ends (SDL geometry and the ImGui draw list), the
// on-screen pad, its toggle button and the long-press rings.
#include "host/window/overlay_draw_detail.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/touch/touch_input.h"

namespace corvantel {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// Red sits in the lowest byte and alpha in the highest: 0xE64AD6FF gives red 255, green 214, blue
// 74, alpha 230. The ImGui back end passes the same packed value on unchanged.
SDL_Color colour_of(std::uint32_t c) {
    return SDL_Color{static_cast<Uint8>(c), static_cast<Uint8>(c >> 8), static_cast<Uint8>(c >> 16),
                     static_cast<Uint8>(c >> 24)};
}

// The texture coordinate is a dummy, as the geometry is drawn without a texture.
SDL_Vertex vertex(float x, float y, SDL_Color c) { return SDL_Vertex{SDL_FPoint{x, y}, c, SDL_FPoint{0.0f, 0.0f}}; }

// Turns of a full circle, clockwise from 12 o'clock in a y-down frame.
float turn_angle(float fraction) { return fraction * 2.0f * kPi - kPi / 2.0f; }

}  // namespace

// Maps a point from source pixels to the place where the image lies in the window; window_px
// points pass through unchanged. With image_x 100, image_w 720 and source_width 240, x = 120
// becomes 100 + 120 * 720 / 240 = 460. Either output pointer may be null.
void OverlayBase::to_window(float x, float y, bool window_px, float* out_x, float* out_y) const {
    float wx = x;
    float wy = y;
    if (!window_px) {
        const float sw = static_cast<float>(impl_.video.source_width);
        const float sh = static_cast<float>(impl_.video.source_height);
        if (impl_.video.image_w > 0 && impl_.video.image_h > 0 && impl_.video.source_width > 0 &&
            impl_.video.source_height > 0) {
            wx = static_cast<float>(impl_.video.image_x) + x * static_cast<float>(impl_.video.image_w) / sw;
            wy = static_cast<float>(impl_.video.image_y) + y * static_cast<float>(impl_.video.image_h) / sh;
        } else {
            // Without an image or a source size there is no scale, and dividing by a zero size
            // must be avoided, so the point falls to the origin.
            wx = wy = 0.0f;
        }
    }
    if (out_x) *out_x = wx;
    if (out_y) *out_y = wy;
}

// Scales sizes, as opposed to positions: no image offset is added. Radii, thicknesses, widths and
// heights share the one horizontal factor, so a circle stays round. Without a source width the
// value is returned as given.
float OverlayBase::length(float v, bool window_px) const {
    if (window_px || impl_.video.source_width <= 0) return v;
    return v * static_cast<float>(impl_.video.image_w) / static_cast<float>(impl_.video.source_width);
}

// Draws one thick line as a quad. Coordinates and thickness are already window pixels here, so
// callers must convert them first.
void SdlOverlay::segment(float x0, float y0, float x1, float y1, float t, std::uint32_t colour) const {
    const float thick = std::max(1.0f, t);
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Guards the divisions by len below. Written as a negated comparison, it also rejects a NaN
    // length.
    if (!(len > 0.0f)) return;
    // The offset is the line's unit normal times half the thickness. For (0,0) to (10,0) with
    // thickness 4 it is 0 across and 2 down, so the corners lie at y = 2 and y = -2.
    const float ox = -dy / len * thick / 2.0f;
    const float oy = dx / len * thick / 2.0f;
    const SDL_Color c = colour_of(colour);
    const SDL_Vertex v[4] = {vertex(x0 + ox, y0 + oy, c), vertex(x1 + ox, y1 + oy, c), vertex(x1 - ox, y1 - oy, c),
                             vertex(x0 - ox, y0 - oy, c)};
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    static constexpr int kIndices[6] = {0, 1, 2, 0, 2, 3};
    // The blend mode is state of the renderer and applies to untextured geometry; without it the
    // alpha in the colours would have no effect.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, nullptr, v, 4, kIndices, 6);
}

void SdlOverlay::draw_line(float x1, float y1, float x2, float y2, float thickness, std::uint32_t colour,
                           bool window_px) const {
    float ax, ay, bx, by;
    to_window(x1, y1, window_px, &ax, &ay);
    to_window(x2, y2, window_px, &bx, &by);
    segment(ax, ay, bx, by, length(thickness, window_px), colour);
}

void SdlOverlay::draw_polyline(const OverlayPoint* points, int count, float thickness, std::uint32_t colour,
                               bool window_px) const {
    // Fewer than two points make no segment. The joint circles further down cover inner points
    // only, so both ends of the line stay flat.
    if (points == nullptr || count < 2) return;
    for (int i = 0; i + 1 < count; ++i)
        draw_line(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, thickness, colour, window_px);
    // Round joints: the segments are independent quads.
    for (int i = 1; i + 1 < count; ++i) fill_circle(points[i].x, points[i].y, thickness / 2.0f, colour, window_px);
}

// The unnamed parameter is the corner rounding, which this back end ignores: its rectangles have
// square corners.
void SdlOverlay::fill_rect(float x, float y, float w, float h, float, std::uint32_t colour, bool window_px) const {
    float rx, ry;
    to_window(x, y, window_px, &rx, &ry);
    const SDL_FRect r{rx, ry, length(w, window_px), length(h, window_px)};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    const SDL_Color c = colour_of(colour);
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
    SDL_RenderFillRectF(renderer_, &r);
}

// The four strokes are centred on the edges, so half the thickness falls outside the rectangle.
// Corner rounding is ignored here as well.
void SdlOverlay::draw_rect(float x, float y, float w, float h, float, float thickness, std::uint32_t colour,
                           bool window_px) const {
    float x0, y0;
    to_window(x, y, window_px, &x0, &y0);
    const float x1 = x0 + length(w, window_px);
    const float y1 = y0 + length(h, window_px);
    const float t = length(thickness, window_px);
    segment(x0, y0, x1, y0, t, colour);
    segment(x1, y0, x1, y1, t, colour);
    segment(x1, y1, x0, y1, t, colour);
    segment(x0, y1, x0, y0, t, colour);
}

void SdlOverlay::fill_circle(float cx, float cy, float radius, std::uint32_t colour, bool window_px) const {
    float x, y;
    to_window(cx, cy, window_px, &x, &y);
    const float r = length(radius, window_px);
    // The slice count grows with the radius in window pixels: 50 gives 40 slices, while 10 would
    // give 8 and is raised to 12. From 80 upwards it stays at 64.
    const int n = std::clamp(static_cast<int>(0.8f * r), 12, 64);
    const SDL_Color c = colour_of(colour);
    std::vector<SDL_Vertex> v;
    // Each slice is a separate triangle that repeats the centre, so 40 slices need 120 vertices
    // and the draw call takes no index list.
    v.reserve(static_cast<std::size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        const float a0 = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
        const float a1 = 2.0f * kPi * static_cast<float>(i + 1) / static_cast<float>(n);
        v.push_back(vertex(x, y, c));
        v.push_back(vertex(x + r * std::cos(a0), y + r * std::sin(a0), c));
        v.push_back(vertex(x + r * std::cos(a1), y + r * std::sin(a1), c));
    }
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
}

void SdlOverlay::draw_circle(float cx, float cy, float radius, float thickness, std::uint32_t colour,
                             bool window_px) const {
    float x, y;
    to_window(cx, cy, window_px, &x, &y);
    const float r = length(radius, window_px);
    const float t = length(thickness, window_px);
    // About one chord per pixel of radius, at least 8 and at most 96.
    const int n = std::clamp(static_cast<int>(r), 8, 96);
    // Turn 0 is 12 o'clock, so the first point lies at y - r, straight above the centre.
    float px = x + r * std::cos(turn_angle(0.0f));
    float py = y + r * std::sin(turn_angle(0.0f));
    for (int i = 1; i <= n; ++i) {
        const float a = turn_angle(static_cast<float>(i) / static_cast<float>(n));
        const float nx = x + r * std::cos(a);
        const float ny = y + r * std::sin(a);
        segment(px, py, nx, ny, t, colour);
        // Each chord starts exactly where the previous one ended, which leaves no gap from
        // recomputing the point.
        px = nx;
        py = ny;
    }
}

// start and end are fractions of a full turn, not radians. From 0 to 0.5 the arc runs clockwise
// from the top over the right side to the bottom. With start equal to end the chords have no
// length and segment draws nothing.
void SdlOverlay::draw_arc(float cx, float cy, float radius, float thickness, float start, float end,
                          std::uint32_t colour, bool window_px) const {
    float x, y;
    to_window(cx, cy, window_px, &x, &y);
    const float r = length(radius, window_px);
    const float t = length(thickness, window_px);
    const float span = end - start;
    // Chords follow the share of the circle covered: radius 100 over a quarter turn gives 25.
    // Short arcs still get 8.
    const int n = std::clamp(static_cast<int>(r * span), 8, 96);
    float px = x + r * std::cos(turn_angle(start));
    float py = y + r * std::sin(turn_angle(start));
    for (int i = 1; i <= n; ++i) {
        const float a = turn_angle(start + static_cast<float>(i) * span / static_cast<float>(n));
        const float nx = x + r * std::cos(a);
        const float ny = y + r * std::sin(a);
        segment(px, py, nx, ny, t, colour);
        px = nx;
        py = ny;
    }
}

void ImGuiOverlay::draw_line(float x1, float y1, float x2, float y2, float thickness, std::uint32_t colour,
                             bool window_px) const {
    ImVec2 a, b;
    to_window(x1, y1, window_px, &a.x, &a.y);
    to_window(x2, y2, window_px, &b.x, &b.y);
    // The minimum of one pixel is applied after scaling, so a thin line stays visible when the
    // image is shown small. The SDL back end applies the same minimum in segment.
    list_->AddLine(a, b, colour, std::max(1.0f, length(thickness, window_px)));
}

void ImGuiOverlay::draw_polyline(const OverlayPoint* points, int count, float thickness, std::uint32_t colour,
                                 bool window_px) const {
    if (points == nullptr || count < 2) return;
    // All points are mapped first and handed over in one call, so ImGui joins the segments itself
    // and no joint circles are needed. The flags leave the line open.
    std::vector<ImVec2> mapped(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) to_window(points[i].x, points[i].y, window_px, &mapped[i].x, &mapped[i].y);
    list_->AddPolyline(mapped.data(), count, colour, ImDrawFlags_None, std::max(1.0f, length(thickness, window_px)));
}

void ImGuiOverlay::fill_rect(float x, float y, float w, float h, float rounding, std::uint32_t colour,
                             bool window_px) const {
    ImVec2 a;
    to_window(x, y, window_px, &a.x, &a.y);
    // The far corner is the mapped near corner plus scaled sizes, the same way the SDL back end
    // builds its rectangles.
    const ImVec2 b(a.x + length(w, window_px), a.y + length(h, window_px));
    list_->AddRectFilled(a, b, colour, length(rounding, window_px), ImDrawFlags_None);
}

void ImGuiOverlay::draw_rect(float x, float y, float w, float h, float rounding, float thickness, std::uint32_t colour,
                             bool window_px) const {
    ImVec2 a;
    to_window(x, y, window_px, &a.x, &a.y);
    const ImVec2 b(a.x + length(w, window_px), a.y + length(h, window_px));
    list_->AddRect(a, b, colour, length(rounding, window_px), ImDrawFlags_None,
                   std::max(1.0f, length(thickness, window_px)));
}

void ImGuiOverlay::fill_circle(float cx, float cy, float radius, std::uint32_t colour, bool window_px) const {
    ImVec2 c;
    to_window(cx, cy, window_px, &c.x, &c.y);
    // A segment count of 0 lets ImGui choose one from the radius.
    list_->AddCircleFilled(c, length(radius, window_px), colour, 0);
}

void ImGuiOverlay::draw_circle(float cx, float cy, float radius, float thickness, std::uint32_t colour,
                               bool window_px) const {
    ImVec2 c;
    to_window(cx, cy, window_px, &c.x, &c.y);
    list_->AddCircle(c, length(radius, window_px), colour, 0, std::max(1.0f, length(thickness, window_px)));
}

void ImGuiOverlay::draw_arc(float cx, float cy, float radius, float thickness, float start, float end,
                            std::uint32_t colour, bool window_px) const {
    ImVec2 c;
    to_window(cx, cy, window_px, &c.x, &c.y);
    // The path is shared state of the draw list. Clearing it keeps leftover points from being
    // joined to this arc.
    list_->PathClear();
    // Uses the same turn_angle as the SDL back end, so equal fractions give equal arcs in both.
    list_->PathArcTo(c, length(radius, window_px), turn_angle(start), turn_angle(end), 0);
    list_->PathStroke(colour, ImDrawFlags_None, std::max(1.0f, length(thickness, window_px)));
}

// x is the left edge, the centre or the right edge of the text depending on align, and y is its
// top. An align value other than centre or right leaves the text starting at x.
void ImGuiOverlay::draw_text(float x, float y, float size, std::uint32_t colour, const char* text, int align,
                             bool window_px) const {
    if (text == nullptr || *text == '\0') return;
    ImVec2 p;
    to_window(x, y, window_px, &p.x, &p.y);
    const float s = length(size, window_px);
    ImFont* font = ImGui::GetFont();
    // Measured at the scaled size, because the shift below is in window pixels. FLT_MAX turns off
    // the width limit and the wrap width is 0, so the text stays unwrapped.
    const float width = font->CalcTextSizeA(s, FLT_MAX, 0.0f, text).x;
    if (align == kOverlayAlignCentre) p.x -= width / 2.0f;
    else if (align == kOverlayAlignRight) p.x -= width;
    list_->AddText(font, s, p, colour, text);
}

// Returns the width in the caller's units, so it can be added to coordinates passed to draw_text
// with the same window_px.
float ImGuiOverlay::measure_text(const char* text, float size, bool window_px) const {
    if (text == nullptr || *text == '\0') return 0.0f;
    const float width = ImGui::GetFont()->CalcTextSizeA(length(size, window_px), FLT_MAX, 0.0f, text).x;
    if (window_px || impl_.video.source_width <= 0) return width;
    const float k = static_cast<float>(impl_.video.image_w) / static_cast<float>(impl_.video.source_width);
    // Undoes the scaling: with a factor of 3, size 8 is measured at 24, and a width of 90 comes
    // back as 30. The lower bound prevents a division by zero when the image has no width.
    return width / std::max(k, 0.0001f);
}

// Gathers the window state for the layout function of the same name. Both the pad and its toggle
// button are drawn from this result, so a new layout input has to be filled in here to reach them.
PadLayout compute_pad_layout(const HostWindow::Impl& m) {
    PadLayoutInputs in;
    in.drawable_w = static_cast<float>(m.video.drawable_w);
    in.drawable_h = static_cast<float>(m.video.drawable_h);
    in.image_x = static_cast<float>(m.video.image_x);
    in.image_y = static_cast<float>(m.video.image_y);
    in.image_w = static_cast<float>(m.video.image_w);
    in.image_h = static_cast<float>(m.video.image_h);
    // The safe insets are stored in the order left, top, right, bottom.
    in.inset_left = static_cast<float>(m.video.safe_insets[0]);
    in.inset_top = static_cast<float>(m.video.safe_insets[1]);
    in.inset_right = static_cast<float>(m.video.safe_insets[2]);
    in.inset_bottom = static_cast<float>(m.video.safe_insets[3]);
    in.px_per_mm = m.pad.touch_px_per_mm;
    in.toggle_saved = m.pad.toggle_saved != 0;
    in.toggle_x = m.pad.toggle_x;
    in.toggle_y = m.pad.toggle_y;
    return compute_pad_layout(in);
}

namespace {

// Packed as colour_of unpacks them, alpha first in the hexadecimal text: this one is red 12, green
// 16, blue 28, alpha 150.
constexpr std::uint32_t kIdleBody = 0x961C100C;
constexpr std::uint32_t kPressed = 0xE64AD6FF;
constexpr std::uint32_t kOutline = 0xD2FCF4F0;
constexpr std::uint32_t kIdleA = 0xBE4034C4;
constexpr std::uint32_t kIdleB = 0xBEC87828;
constexpr std::uint32_t kLabel = 0xEBFFFFFF;
constexpr std::uint32_t kToggleGrabbed = 0xAAFFD250;  // (80, 210, 255, 170)
constexpr std::uint32_t kToggleShown = 0x784AD6FF;    // (255, 214, 74, 120)
constexpr std::uint32_t kToggleHidden = 0x6E261A14;   // (20, 26, 38, 110)
constexpr std::uint32_t kToggleOutline = 0x96F8EEE6;
constexpr std::uint32_t kToggleIcon = 0xBEF8EEE6;
constexpr std::uint32_t kLongPressRing = 0xC8FFD250;

// Draws in window pixels; p is the number of pixels per millimetre, so sizes multiplied by it keep
// their physical size across screens.
void pad_button(const HostOverlay& o, const PadRect& r, float rounding, bool pressed, float t, const char* label,
                float p) {
    o.fill_rect(r.x, r.y, r.w, r.h, rounding, pressed ? kPressed : kIdleBody, true);
    o.draw_rect(r.x, r.y, r.w, r.h, rounding, t, kOutline, true);
    if (!o.supports_text()) return;
    // The label is 3.4 mm high unless the button is too low for it. With p = 10 and a height of 40
    // the size is min(34, 24.8) = 24.8, and the text starts 7.6 below the top edge.
    const float size = std::min(3.4f * p, 0.62f * r.h);
    o.draw_text(r.x + r.w / 2.0f, r.y + (r.h - size) / 2.0f, size, kLabel, label, kOverlayAlignCentre, true);
}

void round_button(const HostOverlay& o, float x, float y, float radius, bool pressed, std::uint32_t idle, float t,
                  const char* label, float p) {
    o.fill_circle(x, y, radius, pressed ? kPressed : idle, true);
    o.draw_circle(x, y, radius, t, kOutline, true);
    // The text is 5.2 mm high and starts 2.6 mm above the centre, which centres it vertically.
    if (o.supports_text()) o.draw_text(x, y - 2.6f * p, 5.2f * p, kLabel, label, kOverlayAlignCentre, true);
}

void draw_toggle_button(const HostWindow::Impl& m, const HostOverlay& o, const PadRect& r) {
    bool grabbed = false;
    // One active slot holding the toggle is enough, whichever finger it belongs to.
    for (const PadSlot& slot : m.pad.pad_slots) grabbed = grabbed || (slot.active && slot.toggle_grab);
    // Being grabbed takes priority over the shown and hidden colours.
    const std::uint32_t fill = grabbed ? kToggleGrabbed : (m.pad.pad_visible ? kToggleShown : kToggleHidden);
    o.fill_rect(r.x, r.y, r.w, r.h, 0.3f * r.h, fill, true);
    o.draw_rect(r.x, r.y, r.w, r.h, 0.3f * r.h, 1.5f, kToggleOutline, true);
    // Unit of the icon, tied to the button height so that the icon scales with it. A height of 50
    // gives k = 9 and a cross 21.6 pixels across.
    const float k = 0.18f * r.h;
    const float cx = r.x + 0.32f * r.w;
    const float cy = r.y + 0.5f * r.h;
    // Two crossed bars form a small directional pad on the left; the two circles after them stand
    // for buttons on the right, one higher than the other.
    o.fill_rect(cx - 0.4f * k, cy - 1.2f * k, 0.8f * k, 2.4f * k, 0.0f, kToggleIcon, true);
    o.fill_rect(cx - 1.2f * k, cy - 0.4f * k, 2.4f * k, 0.8f * k, 0.0f, kToggleIcon, true);
    o.fill_circle(r.x + 0.68f * r.w, cy - 0.5f * k, 0.55f * k, kToggleIcon, true);
    o.fill_circle(r.x + 0.8f * r.w, cy + 0.5f * k, 0.55f * k, kToggleIcon, true);
}

// A ring per pointer still held inside the slop, filling clockwise towards
// the long press that opens the settings menu.
void draw_long_press_rings(const HostWindow::Impl& m, const HostOverlay& o) {
    const TouchInput& touch = TouchInput::instance();
    const std::uint32_t long_press = touch.gesture_config().long_press_ms;
    // A duration of 0 means no rings, and it would otherwise be the divisor below.
    if (long_press == 0) return;
    const std::uint32_t now = o.time_ms();
    const float p = m.pad.touch_px_per_mm;
    for (const TouchPointer& pointer : touch.active_pointers()) {
        if (pointer.moved || pointer.long_pressed) continue;
        // Unsigned subtraction stays right when the millisecond counter wraps: down at 0xFFFFFFF0
        // and now at 0x10 gives 32.
        const std::uint32_t held = now - pointer.down_ms;
        // Rings appear from 150 ms on, so a quick tap does not flash one.
        if (held <= 149) continue;
        // The held time counts from the touch itself, so a ring does not start empty: with a long
        // press of 600 ms it is a quarter full when it first shows at 150 ms. The cap stops it at
        // one full turn.
        const float end = std::min(1.0f, static_cast<float>(held) / static_cast<float>(long_press));
        o.draw_arc(pointer.x, pointer.y, 7.0f * p, 1.2f * p, 0.0f, end, kLongPressRing, true);
    }
}

}  // namespace

void draw_touch_pad(const HostWindow::Impl& m, const HostOverlay& o) {
    const PadLayout pad = compute_pad_layout(m);
    // Key bits of all fingers on the pad are merged, so several buttons can light up at once. A
    // slot that is active but not on the pad adds nothing.
    std::uint16_t pressed = 0;
    for (const PadSlot& slot : m.pad.pad_slots) {
        if (slot.active && slot.on_pad) pressed |= slot.keys;
    }
    const float p = m.pad.touch_px_per_mm;
    // The outline scales with the screen density but is never thinner than 2 pixels.
    const float t = std::max(2.0f, 0.45f * p);
    const float cx = pad.dpad_x, cy = pad.dpad_y, r = pad.dpad_radius, a = pad.dpad_arm;
    const float round = 0.2f * a;
    // The cross is two overlapping bars. Pressed arms are painted over them and the outlines last,
    // so a highlight does not hide an outline.
    o.fill_rect(cx - a / 2, cy - r, a, 2 * r, round, kIdleBody, true);
    o.fill_rect(cx - r, cy - a / 2, 2 * r, a, round, kIdleBody, true);
    // A highlight covers one arm from its tip to the edge of the hub: with r = 60 and a = 40 it is
    // 60 - 20 = 40 long. The hub stays in the idle colour, and a diagonal lights two arms.
    if (pressed & kPadUp) o.fill_rect(cx - a / 2, cy - r, a, r - a / 2, round, kPressed, true);
    if (pressed & kPadDown) o.fill_rect(cx - a / 2, cy + a / 2, a, r - a / 2, round, kPressed, true);
    if (pressed & kPadLeft) o.fill_rect(cx - r, cy - a / 2, r - a / 2, a, round, kPressed, true);
    if (pressed & kPadRight) o.fill_rect(cx + a / 2, cy - a / 2, r - a / 2, a, round, kPressed, true);
    o.draw_rect(cx - a / 2, cy - r, a, 2 * r, round, t, kOutline, true);
    o.draw_rect(cx - r, cy - a / 2, 2 * r, a, round, t, kOutline, true);
    round_button(o, pad.a_x, pad.a_y, pad.a_radius, (pressed & kPadA) != 0, kIdleA, t, "A", p);
    round_button(o, pad.b_x, pad.b_y, pad.b_radius, (pressed & kPadB) != 0, kIdleB, t, "B", p);
    pad_button(o, pad.l, 2 * p, (pressed & kPadL) != 0, t, "L", p);
    pad_button(o, pad.r, 2 * p, (pressed & kPadR) != 0, t, "R", p);
    // A rounding of half the height gives these two buttons fully round ends.
    pad_button(o, pad.select, pad.select.h / 2, (pressed & kPadSelect) != 0, t, "SELECT", p);
    pad_button(o, pad.start, pad.start.h / 2, (pressed & kPadStart) != 0, t, "START", p);
}

void draw_host_overlays(const HostWindow::Impl& m, const HostOverlay& o) {
    // The hook runs first, so whatever it draws lies beneath the pad, the toggle button and the
    // rings.
    if (m.video.overlay_hook) m.video.overlay_hook(o);
    if (m.pad.pad_visible && m.pad.touch_controls) draw_touch_pad(m, o);
    // Does not depend on pad_visible: the button must remain on screen while the pad is hidden, or
    // there would be nothing to tap to bring it back.
    if (m.pad.game_touch && (m.pad.touch_controls || m.pad.mouse_emulation))
        draw_toggle_button(m, o, compute_pad_layout(m).toggle);
    // Rings are drawn only when the long press is unclaimed and a settings menu exists; otherwise
    // they would announce a menu that does not open.
    if ((m.pad.touch_claims & TouchInput::kClaimLongPress) == 0 && m.menu.settings_menu != nullptr)
        draw_long_press_rings(m, o);
}

}  // namespace corvantel
