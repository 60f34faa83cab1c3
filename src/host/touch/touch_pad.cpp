// The on-screen pad's layout and hit test, sized in millimetres so the pad
// is the same size under the thumb on every screen.
#include "host/touch/touch_pad.h"

#include <algorithm>
#include <cmath>

namespace corvantel {

// Sizes are millimetres times k, the scale times the density. Portrait puts the pad below the
// picture; landscape uses the gutters beside it.
PadLayout compute_pad_layout(const PadLayoutInputs& in) {
    // The floor of 1 also keeps the divisions by p below valid.
    const float p = std::max(1.0f, in.px_per_mm);
    const float re = in.drawable_w - in.inset_right;
    const float be = in.drawable_h - in.inset_bottom;
    const float ib = in.image_y + in.image_h;
    const float left = in.inset_left;
    const bool portrait = in.drawable_h > in.drawable_w;

    float s = 1.0f;
    if (portrait) {
        const float free_mm = (be - ib) / p;
        const float sw = std::clamp((re - left) / p / 63.95f, 0.65f, 1.0f);
        // 40 mm free below the picture gives 40 / 50 = 0.8, if the width allows it. Under 32.5 mm
        // the result would fall below the 0.65 minimum, so the width alone decides.
        s = free_mm >= 32.5f ? std::min(free_mm / 50.0f, sw) : sw;
    }
    const float k = s * p;
    PadLayout o;
    o.dpad_radius = 11.5f * k;
    o.dpad_arm = 9.0f * k;
    o.a_radius = o.b_radius = 6.5f * k;
    const float margin = 4.0f * k;
    const float sel_w = 11.0f * k, sel_h = 4.5f * k;
    const float sh_w = 18.0f * k, sh_h = 7.5f * k;
    const float x0 = left + margin;
    float row_y = 0;

    if (portrait) {
        const float limit = 50.0f * k;
        // When the space is too short, the pad rises over the picture: with 20 mm free at scale 1,
        // its top sits 50 mm above the bottom edge.
        const float top = be - ib < limit ? be - limit : ib;
        o.l = {x0, top, sh_w, sh_h};
        o.r = {re - margin - sh_w, top, sh_w, sh_h};
        row_y = be - 0.75f * margin - sel_h;
        const float cy = (top + sh_h + row_y) / 2;
        o.dpad_x = x0 + o.dpad_radius;
        o.dpad_y = cy;
        const float ax = re - margin - o.a_radius;
        o.a_x = ax;
        o.a_y = cy - 0.9f * o.a_radius;
        o.b_x = ax - 2.3f * o.b_radius;
        o.b_y = cy + 0.9f * o.b_radius;
    } else {
        const float left_gutter = std::max(0.0f, in.image_x - left);
        const float right_gutter = std::max(0.0f, re - (in.image_x + in.image_w));
        // Centres the d-pad in the gutter if it fits with a margin on both sides, 31 mm in all;
        // otherwise it sits at the left edge and may cover the picture.
        o.dpad_x = left_gutter >= 2 * (margin + o.dpad_radius) ? left + left_gutter / 2 : x0 + o.dpad_radius;
        // 13.975 mm is half the width of the A and B pair: 1.15 * 6.5 + 6.5. It can use p because
        // the scale is 1 in landscape.
        const float bx =
            right_gutter >= 2 * (margin + 13.975f * p) ? re - right_gutter / 2 : re - margin - 13.975f * p;
        row_y = be - margin - sel_h;
        // Puts the d-pad's lower edge 10 mm above the bottom, clear of the select and start row,
        // whose top is at 8.5 mm.
        const float cy = be - margin - o.dpad_radius - 6.0f * p;
        o.dpad_y = cy;
        const float h = 1.15f * o.a_radius;
        o.a_x = bx + h;
        o.a_y = cy - 0.9f * o.a_radius;
        o.b_x = bx - h;
        o.b_y = cy + 0.9f * o.b_radius;
        o.l = {x0, in.inset_top + margin, sh_w, sh_h};
        o.r = {re - margin - sh_w, in.inset_top + margin, sh_w, sh_h};
    }
    const float mid = (left + re) / 2;
    o.start = {mid + 3.0f * p, row_y, sel_w, sel_h};
    o.select = {mid - sel_w - 3.0f * p, row_y, sel_w, sel_h};

    // The toggle keeps its size whatever the pad's scale.
    const float tw = 8.0f * p, th = 5.76f * p;
    float cx = re - 3.0f * p - 4.0f * p;
    float cy = be - 3.0f * p - 2.88f * p;
    // The saved fractions place the toggle's centre, so 0.5 and 0.5 mean the middle of the safe
    // area.
    if (in.toggle_saved) {
        cx = (re - left) * in.toggle_x + left;
        cy = (be - in.inset_top) * in.toggle_y + in.inset_top;
    }
    const float lo_x = left + 4.0f * p, lo_y = in.inset_top + 2.88f * p;
    // A NaN fraction would slip through clamp; it lands on the low edge.
    cx = std::isnan(cx) ? lo_x : std::clamp(cx, lo_x, std::max(lo_x, re - 4.0f * p));
    // The inner max keeps the upper bound from falling below the lower one in a tiny window, which
    // clamp does not allow.
    cy = std::isnan(cy) ? lo_y : std::clamp(cy, lo_y, std::max(lo_y, be - 2.88f * p));
    o.toggle = {cx - tw / 2, cy - th / 2, tw, th};
    return o;
}

namespace {

bool in_grown(const PadRect& r, float x, float y, float grow) {
    return x >= r.x - grow && x <= r.x + r.w + grow && y >= r.y - grow && y <= r.y + r.h + grow;
}

}  // namespace

// Tests each control on its own, so one point can set several bits where the enlarged areas
// overlap. Here 1 means pressed, the reverse of the active-low key words.
std::uint16_t pad_hit_test(const PadLayout& o, float x, float y, float margin_unit) {
    std::uint16_t mask = 0;
    const float dx = x - o.dpad_x, dy = y - o.dpad_y, r = o.dpad_radius;
    if (std::fabs(dx) <= 1.35f * r && std::fabs(dy) <= 1.35f * r) {
        const float d = 0.18f * r;
        // Only the longer axis counts, so one point never gives a diagonal, and a tie goes to the
        // vertical. With r = 100, an offset of 50, 30 gives right, while 10, 5 is inside the dead
        // zone of 18 and gives nothing.
        if (std::fabs(dx) > std::fabs(dy)) {
            if (dx > d) mask |= kPadRight;
            if (dx < -d) mask |= kPadLeft;
        } else {
            if (dy > d) mask |= kPadDown;
            if (dy < -d) mask |= kPadUp;
        }
    }
    // Compares squares to avoid a root. A button reacts out to 1.3 times its radius.
    const auto within = [&](float cx, float cy, float radius) {
        const float ex = x - cx, ey = y - cy, reach = 1.3f * radius;
        return ex * ex + ey * ey <= reach * reach;
    };
    if (within(o.a_x, o.a_y, o.a_radius)) mask |= kPadA;
    if (within(o.b_x, o.b_y, o.b_radius)) mask |= kPadB;
    const float grow = 2.0f * margin_unit;
    if (in_grown(o.select, x, y, grow)) mask |= kPadSelect;
    if (in_grown(o.start, x, y, grow)) mask |= kPadStart;
    if (in_grown(o.r, x, y, grow)) mask |= kPadR;
    if (in_grown(o.l, x, y, grow)) mask |= kPadL;
    return mask;
}

}  // namespace corvantel
