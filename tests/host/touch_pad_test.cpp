// The on-screen pad's layout in millimetres and its hit test.
#include <gtest/gtest.h>

#include "host/touch/touch_pad.h"

namespace corvantel {
namespace {

// 96 dots per inch over 25.4 mm per inch. The expected pixel values below depend on it: the pad's
// 11.5 mm radius comes to 43.5 px.
constexpr float kPxPerMm = 3.7795277f;  // 96 dpi

// The picture takes the full height and leaves 100 px free on either side (100 + 1080 + 100 =
// 1280). Tests that need insets or a saved toggle set them on the returned copy.
PadLayoutInputs landscape_1280() {
    PadLayoutInputs in;
    in.drawable_w = 1280;
    in.drawable_h = 720;
    in.image_x = 100;
    in.image_w = 1080;
    in.image_h = 720;
    in.px_per_mm = kPxPerMm;
    return in;
}

TEST(TouchPadTest, LandscapeWorkedExample) {
    const PadLayout o = compute_pad_layout(landscape_1280());
    struct Case {
        const char* what;
        float got, expected;
    };
    // Pixel values at full scale, rounded to one decimal. A's centre, for example, lies 1280 -
    // 1240.3 = 39.7 px or 10.5 mm from the right edge, and its radius of 24.6 px is 6.5 mm.
    const Case cases[] = {
        {"dpad x", o.dpad_x, 58.6f},       {"dpad y", o.dpad_y, 638.7f},      {"dpad r", o.dpad_radius, 43.5f},
        {"A x", o.a_x, 1240.3f},           {"A y", o.a_y, 616.6f},            {"B x", o.b_x, 1183.8f},
        {"B y", o.b_y, 660.9f},            {"A r", o.a_radius, 24.6f},        {"L x", o.l.x, 15.1f},
        {"L y", o.l.y, 15.1f},             {"L w", o.l.w, 68.0f},             {"L h", o.l.h, 28.3f},
        {"Start x", o.start.x, 651.3f},    {"Start y", o.start.y, 687.9f},    {"Start w", o.start.w, 41.6f},
        {"Start h", o.start.h, 17.0f},     {"Select x", o.select.x, 587.1f},  {"Select y", o.select.y, 687.9f},
        {"toggle x", o.toggle.x, 1238.4f}, {"toggle y", o.toggle.y, 686.9f},  {"toggle w", o.toggle.w, 30.2f},
        {"toggle h", o.toggle.h, 21.8f},
    };
    // Rounding the table to a tenth costs up to 0.05, so the tolerance leaves only 0.01 for float
    // error.
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 0.06f) << c.what;
}

TEST(TouchPadTest, PortraitLayouts) {
    PadLayoutInputs in;
    in.drawable_w = 720;
    in.drawable_h = 1280;
    in.image_w = 720;
    in.image_h = 480;
    in.px_per_mm = kPxPerMm;
    // The picture ends at 480, where L and R begin; the pad's centre is halfway down the free
    // space, (480 + 1280) / 2 = 880.
    PadLayout o = compute_pad_layout(in);
    EXPECT_NEAR(o.l.y, 480.0f, 0.01f);
    EXPECT_NEAR(o.r.y, 480.0f, 0.01f);
    EXPECT_NEAR(o.dpad_x, 58.6f, 0.06f);
    EXPECT_NEAR(o.dpad_y, 880.0f, 0.06f);
    EXPECT_NEAR(o.dpad_radius, 11.5f * kPxPerMm, 0.01f);  // s = 1

    // Narrow and nearly full: scaled by width to the 0.65 floor, and lifted
    // so that the controls span 50 * s mm above the bottom edge.
    in.drawable_w = 100;
    in.image_w = 100;
    in.image_h = 1250;
    // Height and density carry over from the first layout. 50 * 0.65 mm is 122.8 px, so L starts
    // at 1157.2, over the picture, which reaches down to 1250.
    o = compute_pad_layout(in);
    EXPECT_NEAR(o.dpad_radius, 11.5f * 0.65f * kPxPerMm, 0.01f);
    EXPECT_NEAR(o.l.y, 1280.0f - 50.0f * 0.65f * kPxPerMm, 0.01f);
}

TEST(TouchPadTest, SavedToggleAtTheCornerSitsOnTheSafeArea) {
    PadLayoutInputs in = landscape_1280();
    in.inset_right = 40;
    in.inset_bottom = 20;
    in.toggle_saved = true;
    in.toggle_x = 1;
    in.toggle_y = 1;
    const PadLayout o = compute_pad_layout(in);
    // A saved position of 1 puts the toggle's far edge on the safe area's limit, 1280 - 40 and 720
    // - 20, so the whole button stays inside.
    EXPECT_NEAR(o.toggle.x + o.toggle.w, 1240.0f, 0.01f);
    EXPECT_NEAR(o.toggle.y + o.toggle.h, 700.0f, 0.01f);
    in.toggle_x = -5;  // clamped into the safe area
    in.toggle_y = 0;
    const PadLayout low = compute_pad_layout(in);
    EXPECT_NEAR(low.toggle.x, 0.0f, 0.01f);
    EXPECT_NEAR(low.toggle.y, 0.0f, 0.01f);
}

TEST(TouchPadTest, HitTestTable) {
    const PadLayout o = compute_pad_layout(landscape_1280());
    const float r = o.dpad_radius, cx = o.dpad_x, cy = o.dpad_y;
    struct Case {
        const char* what;
        float x, y;
        std::uint16_t mask;
    };
    // Offsets are multiples of the radius, so the rows bracket each limit: the dead zone ends
    // between 0.17 and 0.19, A's reach between 1.29 and 1.31. On an exact diagonal the vertical
    // direction wins. The midpoint of A and B is about 35.9 px from each centre, beyond a reach of
    // 1.3 * 24.6 = 31.9.
    const Case cases[] = {
        {"right arm", cx + r, cy, kPadRight},
        {"left arm", cx - r, cy + 2, kPadLeft},
        {"up arm", cx, cy - r, kPadUp},
        {"down arm", cx + 3, cy + r, kPadDown},
        {"diagonal goes vertical", cx + 0.5f * r, cy - 0.5f * r, kPadUp},
        {"diagonal down", cx - 0.5f * r, cy + 0.5f * r, kPadDown},
        {"dead zone", cx + 0.17f * r, cy, 0},
        {"just past the dead zone", cx + 0.19f * r, cy, kPadRight},
        {"box corner", cx + 1.35f * r - 0.01f, cy + 0.2f * r, kPadRight},
        {"past the box", cx + 1.36f * r, cy, 0},
        {"A centre", o.a_x, o.a_y, kPadA},
        {"A rim", o.a_x + 1.29f * o.a_radius, o.a_y, kPadA},
        {"past A", o.a_x + 1.31f * o.a_radius, o.a_y, 0},
        {"B centre", o.b_x, o.b_y, kPadB},
        {"between A and B: neither reaches", (o.a_x + o.b_x) / 2, (o.a_y + o.b_y) / 2, 0},
        {"Start", o.start.x + 1, o.start.y + 1, kPadStart},
        {"Start grown edge", o.start.x + o.start.w + 2 * kPxPerMm, o.start.y, kPadStart},
        {"past Start", o.start.x + o.start.w + 2 * kPxPerMm + 0.1f, o.start.y, 0},
        {"Select", o.select.x, o.select.y + o.select.h, kPadSelect},
        {"L", o.l.x + 5, o.l.y + 5, kPadL},
        {"R", o.r.x + o.r.w, o.r.y, kPadR},
        {"picture middle", 640, 360, 0},
    };
    // The whole mask is compared, so an extra button fails a row just as a missing one does.
    for (const Case& c : cases) EXPECT_EQ(pad_hit_test(o, c.x, c.y, kPxPerMm), c.mask) << c.what;
}

TEST(TouchPadTest, OverlappingButtonsPressBoth) {
    PadLayout o = compute_pad_layout(landscape_1280());
    o.b_x = o.a_x - 2.4f * o.a_radius;  // reaches overlap by 0.2 radius
    o.b_y = o.a_y;
    // The point is 1.2 radii from both centres, within the reach of 1.3. In the next check it is
    // 0.9 from A but 1.5 from B, so only A remains.
    EXPECT_EQ(pad_hit_test(o, o.a_x - 1.2f * o.a_radius, o.a_y, 1), kPadA | kPadB);
    EXPECT_EQ(pad_hit_test(o, o.a_x - 0.9f * o.a_radius, o.a_y, 1), kPadA);
}

}  // namespace
}  // namespace corvantel
