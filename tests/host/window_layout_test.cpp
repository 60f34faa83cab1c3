// Where a frame lands in the window, for each of the three layout modes.
#include <gtest/gtest.h>

#include "host/window/present_layout.h"

namespace {

using corvantel::compute_present_layout;
using corvantel::LayoutMode;
using corvantel::PresentLayout;

// One row of the table: the arguments of one compute_present_layout call and the result it must
// give. Rows are filled by position, so a new field belongs at the end or every row shifts.
struct LayoutCase {
    const char* name;
    LayoutMode mode;
    int dw, dh, sw, sh;
    // The scale is the whole factor from source to image, otherwise 0: 1152 / 288 gives 4, while
    // 1620 / 240 = 6.75 gives 0. Native rows expect 0 even at an exact triple.
    int x, y, w, h, scale;
};

// Odd leftovers round down: in ResizeSquareWindow 1000 * 160 / 240 rounds to 667, and half of the
// remaining 333 puts y at 166.
const LayoutCase kCases[] = {
    // The renderer letterboxes 240 x 160; this rectangle places overlays.
    {"NativeWiderWindow", LayoutMode::native, 1000, 600, 240, 160, 50, 0, 900, 600, 0},
    {"NativeTallerWindow", LayoutMode::native, 600, 1000, 240, 160, 0, 300, 600, 400, 0},
    {"NativeExactAspect", LayoutMode::native, 720, 480, 240, 160, 0, 0, 720, 480, 0},
    {"NativeEmptyDrawable", LayoutMode::native, 0, 600, 240, 160, 0, 0, 0, 0, 0},
    // 288 x 160 reduces to 9 x 5 units of 32.
    {"FixedWideView", LayoutMode::fixed_view, 1280, 720, 288, 160, 1, 5, 1278, 710, 0},
    {"FixedWideViewWholeScale", LayoutMode::fixed_view, 1152, 640, 288, 160, 0, 0, 1152, 640, 4},
    {"FixedViewTooSmall", LayoutMode::fixed_view, 8, 720, 288, 160, 0, 0, 0, 0, 0},
    {"FixedViewIntoFullHd", LayoutMode::fixed_view, 1920, 1080, 240, 160, 150, 0, 1620, 1080, 0},
    {"ResizeSquareWindow", LayoutMode::resize_driven, 1000, 1000, 240, 160, 0, 166, 1000, 667, 0},
    {"ResizeTallWindow", LayoutMode::resize_driven, 1000, 1200, 240, 160, 0, 266, 1000, 667, 0},
    {"ResizeExactTriple", LayoutMode::resize_driven, 720, 480, 240, 160, 0, 0, 720, 480, 3},
    {"ResizeWiderWindow", LayoutMode::resize_driven, 1000, 600, 240, 160, 50, 0, 900, 600, 0},
    {"ResizeNoSource", LayoutMode::resize_driven, 1000, 600, 0, 160, 0, 0, 0, 0, 0},
};

class PresentLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PresentLayoutTest, PlacesTheImage) {
    const LayoutCase& c = GetParam();
    const PresentLayout l = compute_present_layout(c.mode, c.dw, c.dh, c.sw, c.sh);
    // The drawable size comes back unchanged even when the image is empty, as with 0 x 600.
    EXPECT_EQ(l.drawable_w, c.dw);
    EXPECT_EQ(l.drawable_h, c.dh);
    EXPECT_EQ(l.image_x, c.x);
    EXPECT_EQ(l.image_y, c.y);
    EXPECT_EQ(l.image_w, c.w);
    EXPECT_EQ(l.image_h, c.h);
    EXPECT_EQ(l.image_scale, c.scale);
}

// The row name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PresentLayoutTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The fixed view keeps the exact aspect ratio for every drawable size, and
// the image never leaves the drawable.
TEST(PresentLayoutSweep, FixedViewKeepsWholeUnitsInside) {
    for (int dw = 1; dw < 1400; dw += 37) {
        for (int dh = 1; dh < 900; dh += 29) {
            const PresentLayout l = compute_present_layout(LayoutMode::fixed_view, dw, dh, 288, 160);
            // A drawable 1 pixel wide or high cannot hold a 9 x 5 unit.
            if (l.image_w == 0) continue;
            // Cross-multiplying compares the ratio in integers, without rounding.
            ASSERT_EQ(l.image_w * 5, l.image_h * 9) << dw << "x" << dh;
            ASSERT_GE(l.image_x, 0);
            ASSERT_GE(l.image_y, 0);
            ASSERT_LE(l.image_x + l.image_w, dw);
            ASSERT_LE(l.image_y + l.image_h, dh);
            // One more unit would not fit.
            ASSERT_TRUE(l.image_w + 9 > dw || l.image_h + 5 > dh) << dw << "x" << dh;
        }
    }
}

}  // namespace
