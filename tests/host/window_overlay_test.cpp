// The overlay drawing of the host window, drawn with SDL's software renderer
// into a surface and read back: quads, joined polylines, circles, arcs, the
// source-pixel mapping, the on-screen pad's colours at its layout and the
// long-press ring. Each picture is also written as a PNG beside the test.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/menu/settings_menu.h"
#include "host/touch/touch_input.h"
#include "host/window/overlay_draw_detail.h"

namespace corvantel {
namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// The colour a packed overlay colour leaves on black.
Rgb over_black(std::uint32_t c) {
    const int a = static_cast<int>(c >> 24);
    return {static_cast<int>(c & 0xFF) * a / 255, static_cast<int>((c >> 8) & 0xFF) * a / 255,
            static_cast<int>((c >> 16) & 0xFF) * a / 255};
}

class OverlayCanvas {
public:
    OverlayCanvas(int w, int h) : w_(w), h_(h) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer_ = surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr;
        if (renderer_) {
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
        }
        impl.video.drawable_w = w;
        impl.video.drawable_h = h;
        impl.video.image_x = 0;
        impl.video.image_y = 0;
        impl.video.image_w = w;
        impl.video.image_h = h;
        impl.video.source_width = w;
        impl.video.source_height = h;
    }
    ~OverlayCanvas() {
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_FreeSurface(surface_);
    }
    bool ok() const { return renderer_ != nullptr; }
    SdlOverlay overlay(std::uint32_t time_ms = 0) const { return SdlOverlay(impl, renderer_, time_ms); }

    // Reads the picture back and keeps it as a PNG under the test's name.
    void read_back(const char* name) {
        rgb_.assign(static_cast<std::size_t>(w_) * h_ * 3, 0);
        SDL_RenderFlush(renderer_);
        ASSERT_EQ(SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb_.data(), w_ * 3), 0)
            << SDL_GetError();
        const std::string path = testing::TempDir() + "overlay_" + name + ".png";
        EXPECT_NE(stbi_write_png(path.c_str(), w_, h_, 3, rgb_.data(), w_ * 3), 0);
    }
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
        return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
    }
    bool lit(int x, int y) const {
        const Rgb c = at(x, y);
        return c.r + c.g + c.b > 0;
    }
    // Outlines on the exact circle: any pixel of the 3 x 3 block, so the
    // rasteriser's sample point inside a pixel does not decide.
    bool lit_near(int x, int y) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (lit(x + dx, y + dy)) return true;
        return false;
    }

    HostWindow::Impl impl;

private:
    int w_, h_;
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::vector<std::uint8_t> rgb_;
};

void expect_colour(const OverlayCanvas& c, int x, int y, Rgb want, const char* what) {
    const Rgb got = c.at(x, y);
    EXPECT_NEAR(got.r, want.r, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, 2) << what << " at " << x << "," << y;
}

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;

TEST(SdlOverlayTest, LinesAreQuadsOfTheirThicknessAndNeverThinnerThanOnePixel) {
    OverlayCanvas c(100, 60);
    ASSERT_TRUE(c.ok()) << SDL_GetError();
    const SdlOverlay o = c.overlay();
    o.draw_line(10, 20, 50, 20, 4, kRed, true);             // rows 18..21
    o.draw_line(10, 40.5f, 50, 40.5f, 0.2f, kGreen, true);  // one row
    o.draw_line(70, 10, 70, 10, 9, kRed, true);             // zero length: nothing
    c.read_back("lines");
    for (int x : {10, 30, 49}) {
        for (int y = 18; y <= 21; ++y) EXPECT_TRUE(c.lit(x, y)) << x << "," << y;
        EXPECT_FALSE(c.lit(x, 17));
        EXPECT_FALSE(c.lit(x, 22));
        expect_colour(c, x, 40, over_black(kGreen), "thin line");
        EXPECT_FALSE(c.lit(x, 39));
        EXPECT_FALSE(c.lit(x, 41));
    }
    EXPECT_FALSE(c.lit(9, 20));
    EXPECT_FALSE(c.lit(51, 20));
    expect_colour(c, 30, 19, over_black(kRed), "line body");
    for (int y = 4; y < 17; ++y) EXPECT_FALSE(c.lit(70, y)) << y;
}

TEST(SdlOverlayTest, SourcePixelsMapIntoTheImageAndScaleLengths) {
    // A 240 x 160 source shown at 720 x 480 from x = 40: three window pixels
    // per source pixel.
    OverlayCanvas c(800, 480);
    ASSERT_TRUE(c.ok());
    c.impl.video.image_x = 40;
    c.impl.video.image_w = 720;
    c.impl.video.image_h = 480;
    c.impl.video.source_width = 240;
    c.impl.video.source_height = 160;
    const SdlOverlay o = c.overlay();

    struct Case {
        float x, y;
        bool window_px;
        float want_x, want_y;
    } cases[] = {
        {0, 0, false, 40, 0},
        {240, 160, false, 760, 480},
        {120, 80, false, 400, 240},
        {7, 9, true, 7, 9},
    };
    for (const Case& k : cases) {
        float x = -1, y = -1;
        o.to_window(k.x, k.y, k.window_px, &x, &y);
        EXPECT_FLOAT_EQ(x, k.want_x) << k.x << "," << k.y;
        EXPECT_FLOAT_EQ(y, k.want_y) << k.x << "," << k.y;
        o.to_window(k.x, k.y, k.window_px, nullptr, &y);  // either output may be absent
        EXPECT_FLOAT_EQ(y, k.want_y);
    }

    // Thickness 2 in source pixels is 6 window pixels: rows 27..32 around y 30.
    o.draw_line(10, 10, 50, 10, 2, kRed, false);
    c.read_back("source_pixels");
    for (int y = 27; y <= 32; ++y) EXPECT_TRUE(c.lit(100, y)) << y;
    EXPECT_FALSE(c.lit(100, 26));
    EXPECT_FALSE(c.lit(100, 33));
    EXPECT_TRUE(c.lit(71, 30));
    EXPECT_FALSE(c.lit(68, 30));
    EXPECT_TRUE(c.lit(188, 30));
    EXPECT_FALSE(c.lit(191, 30));

    // No picture yet: every source point lands on the origin.
    c.impl.video.image_w = 0;
    float x = -1, y = -1;
    o.to_window(120, 80, false, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);
}

TEST(SdlOverlayTest, PolylineJointsAreRoundedWhereSeparateLinesLeaveAGap) {
    OverlayCanvas c(120, 80);
    ASSERT_TRUE(c.ok());
    const SdlOverlay o = c.overlay();
    const OverlayPoint corner[3] = {{20, 20}, {60, 20}, {60, 60}};
    o.draw_polyline(corner, 3, 8, kRed, true);
    // The same corner from two lines has a notch at its outer edge.
    o.draw_line(80, 20, 110, 20, 8, kGreen, true);
    o.draw_line(110, 20, 110, 60, 8, kGreen, true);
    const OverlayPoint single[1] = {{5, 70}};
    o.draw_polyline(single, 1, 8, kRed, true);  // fewer than two points: nothing
    c.read_back("polyline");
    EXPECT_TRUE(c.lit(62, 18));
    EXPECT_FALSE(c.lit(112, 18));
    EXPECT_TRUE(c.lit(40, 20));
    EXPECT_TRUE(c.lit(60, 40));
    EXPECT_FALSE(c.lit(5, 70));
}

TEST(SdlOverlayTest, RectanglesCirclesAndArcsCoverTheirOutlines) {
    OverlayCanvas c(200, 200);
    ASSERT_TRUE(c.ok());
    const SdlOverlay o = c.overlay();
    o.fill_rect(10, 10, 20, 10, 5, kGreen, true);   // rounding ignored: corners filled
    o.draw_rect(40, 10, 30, 20, 0, 2, kRed, true);  // four edge quads
    o.fill_circle(150, 40, 20, kGreen, true);
    o.draw_circle(50, 120, 30, 2, kRed, true);
    o.draw_arc(150, 150, 30, 2, 0.0f, 0.25f, kRed, true);  // 12 o'clock to 3 o'clock
    c.read_back("shapes");

    EXPECT_TRUE(c.lit(10, 10));
    EXPECT_TRUE(c.lit(29, 19));
    EXPECT_FALSE(c.lit(30, 20));
    EXPECT_TRUE(c.lit(55, 10));
    EXPECT_TRUE(c.lit(70, 20));
    EXPECT_TRUE(c.lit(55, 29));
    EXPECT_FALSE(c.lit(55, 20));  // outline only
    EXPECT_TRUE(c.lit(150, 40));
    EXPECT_TRUE(c.lit(150, 22));
    EXPECT_FALSE(c.lit(150, 17));
    for (const auto& [x, y] : {std::pair{50, 90}, {80, 120}, {50, 150}, {20, 120}})
        EXPECT_TRUE(c.lit_near(x, y)) << x << "," << y;
    EXPECT_FALSE(c.lit_near(50, 120));
    EXPECT_FALSE(c.lit_near(50, 86));
    EXPECT_FALSE(c.lit_near(50, 94));

    // The quarter arc: 12 o'clock, 3 o'clock and the point between, but
    // nothing of the other three quarters.
    const int d = static_cast<int>(std::lround(30.0f / std::sqrt(2.0f)));
    EXPECT_TRUE(c.lit_near(151, 120));
    EXPECT_TRUE(c.lit_near(180, 149));
    EXPECT_TRUE(c.lit_near(150 + d, 150 - d));
    EXPECT_FALSE(c.lit_near(150 + d, 150 + d));
    EXPECT_FALSE(c.lit_near(150, 180));
    EXPECT_FALSE(c.lit_near(120, 150));
    EXPECT_FALSE(c.lit_near(150 - d, 150 - d));
}

TEST(SdlOverlayTest, HasNoText) {
    OverlayCanvas c(40, 20);
    ASSERT_TRUE(c.ok());
    const SdlOverlay o = c.overlay();
    EXPECT_FALSE(o.supports_text());
    EXPECT_EQ(o.measure_text("START", 12, true), 0.0f);
    o.draw_text(0, 0, 16, kRed, "START", kOverlayAlignLeft, true);
    c.read_back("no_text");
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_FALSE(c.lit(x, y)) << x << "," << y;
}

// The worked layout: 1280 x 720, image (100, 0, 1080, 720), 3.7795277 px/mm.
void worked_layout(HostWindow::Impl& m) {
    m.video.image_x = 100;
    m.video.image_w = 1080;
    m.video.image_h = 720;
    m.video.source_width = 240;
    m.video.source_height = 160;
    m.pad.touch_px_per_mm = 3.7795277f;
    m.pad.touch_controls = 1;
    m.pad.pad_visible = 1;
}

TEST(TouchPadDrawingTest, ColoursSitAtTheLayoutsPlaces) {
    OverlayCanvas c(1280, 720);
    ASSERT_TRUE(c.ok());
    worked_layout(c.impl);
    // One finger holds Up, one holds B.
    c.impl.pad.pad_slots[0].active = c.impl.pad.pad_slots[0].on_pad = 1;
    c.impl.pad.pad_slots[0].keys = kPadUp;
    c.impl.pad.pad_slots[3].active = c.impl.pad.pad_slots[3].on_pad = 1;
    c.impl.pad.pad_slots[3].keys = kPadB;
    // A finger that is not on the pad presses nothing.
    c.impl.pad.pad_slots[5].active = 1;
    c.impl.pad.pad_slots[5].keys = kPadStart;
    draw_host_overlays(c.impl, c.overlay());
    c.read_back("pad");

    const Rgb body = over_black(0x961C100C);
    auto pressed_over = [](Rgb under) {
        return Rgb{(255 * 230 + under.r * 25) / 255, (214 * 230 + under.g * 25) / 255, (74 * 230 + under.b * 25) / 255};
    };
    // D-pad centre (58.6, 638.7), radius 43.5, arm 34.
    expect_colour(c, 58, 608, pressed_over(body), "Up arm, pressed");
    expect_colour(c, 58, 672, body, "Down arm, idle");
    expect_colour(c, 25, 638, body, "Left arm, idle");
    EXPECT_FALSE(c.lit(25, 605));  // between the arms
    // A (1240.3, 616.6) idle, B (1183.8, 660.9) pressed, radius 24.6.
    expect_colour(c, 1240, 616, over_black(0xBE4034C4), "A idle");
    expect_colour(c, 1184, 661, pressed_over({0, 0, 0}), "B pressed");
    // L (15.1, 15.1, 68.0 x 28.3), Start (651.3, 687.9, 41.6 x 17.0), Select at 587.1.
    expect_colour(c, 49, 29, body, "L idle");
    expect_colour(c, 672, 696, body, "Start idle");
    expect_colour(c, 608, 696, body, "Select idle");
    EXPECT_FALSE(c.lit(640, 696));  // the gap between them
    // The outline (240, 244, 252, 210) runs along the top of L.
    const Rgb edge = c.at(49, 15);
    EXPECT_GT(edge.r, 180);
    EXPECT_GT(edge.b, 190);
    // No game touch: no toggle button at (1238.4, 686.9, 30.2 x 21.8).
    EXPECT_FALSE(c.lit(1253, 697));
}

TEST(TouchPadDrawingTest, ToggleButtonShowsThePadStateAndAGrab) {
    struct Case {
        const char* name;
        bool pad_visible;
        bool grabbed;
        std::uint32_t fill;
    } cases[] = {
        {"toggle_hidden", false, false, 0x6E261A14},
        {"toggle_shown", true, false, 0x784AD6FF},
        {"toggle_grabbed", true, true, 0xAAFFD250},
    };
    for (const Case& k : cases) {
        OverlayCanvas c(1280, 720);
        ASSERT_TRUE(c.ok());
        worked_layout(c.impl);
        c.impl.pad.game_touch = 1;
        c.impl.pad.pad_visible = k.pad_visible;
        c.impl.pad.pad_slots[2].active = 1;
        c.impl.pad.pad_slots[2].toggle_grab = k.grabbed;
        draw_host_overlays(c.impl, c.overlay());
        c.read_back(k.name);
        // Toggle (1238.4, 686.9, 30.2 x 21.8); sample left of the icon's plus.
        expect_colour(c, 1241, 698, over_black(k.fill), k.name);
        // The icon's plus sits at x + 0.32 w.
        const Rgb icon = c.at(1248, 698);
        EXPECT_GT(icon.r, 150) << k.name;
        EXPECT_EQ(c.lit(58, 672), k.pad_visible) << k.name;
    }
}

class LongPressRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        TouchInput& touch = TouchInput::instance();
        touch.cancel_all(0);
        touch.set_claims(0);
        touch.set_gesture_timing(350, 450);
        SettingsMenuDesc d{};
        d.capabilities = 1u << 10;
        menu = settings_menu_create(&d);
        ASSERT_NE(menu, nullptr);
    }
    void TearDown() override {
        TouchInput::instance().cancel_all(0);
        settings_menu_destroy(menu);
    }
    static void press(float x, float y, std::uint32_t t) {
        TouchPointerEvent e;
        e.t_ms = t;
        e.pointer = 7;
        e.x = x;
        e.y = y;
        TouchInput::instance().push_event(e);
    }
    SettingsMenu* menu = nullptr;
};

TEST_F(LongPressRingTest, FillsClockwiseFromTwelveTowardsTheLongPress) {
    struct Case {
        const char* name;
        std::uint32_t held;
        bool right, bottom, left;
    } cases[] = {
        {"ring_149ms", 149, false, false, false},
        {"ring_half", 225, true, false, false},  // 0.5 of the ring: 12 to 6 o'clock
        {"ring_full", 449, true, true, true},
    };
    for (const Case& k : cases) {
        OverlayCanvas c(400, 300);
        ASSERT_TRUE(c.ok());
        c.impl.pad.touch_px_per_mm = 4.0f;  // radius 28, thickness 4.8
        c.impl.menu.settings_menu = menu;
        press(200, 150, 1000);
        draw_host_overlays(c.impl, c.overlay(1000 + k.held));
        c.read_back(k.name);
        TouchInput::instance().cancel_all(0);
        EXPECT_EQ(c.lit_near(201, 122), k.held > 149) << k.name << " 12 o'clock";
        EXPECT_EQ(c.lit_near(228, 151), k.right) << k.name << " 3 o'clock";
        EXPECT_EQ(c.lit_near(180, 170), k.left) << k.name << " 7-8 o'clock";
        EXPECT_EQ(c.lit_near(172, 151), k.left) << k.name << " 9 o'clock";
        EXPECT_EQ(c.lit_near(220, 170), k.bottom || k.right) << k.name << " 4-5 o'clock";
        if (k.right) expect_colour(c, 228, 154, over_black(0xC8FFD250), k.name);
        EXPECT_FALSE(c.lit(200, 150));
    }
}

TEST_F(LongPressRingTest, NoRingWhenTheGameOwnsLongPressesOrWithoutAMenuOrAfterAMove) {
    struct Case {
        const char* name;
        std::uint32_t claims;
        bool menu;
        float move_to;
    } cases[] = {
        {"ring_claimed", TouchInput::kClaimLongPress, true, 0},
        {"ring_no_menu", 0, false, 0},
        {"ring_moved", 0, true, 260},
    };
    for (const Case& k : cases) {
        OverlayCanvas c(400, 300);
        ASSERT_TRUE(c.ok());
        c.impl.pad.touch_px_per_mm = 4.0f;
        c.impl.menu.settings_menu = k.menu ? menu : nullptr;
        c.impl.pad.touch_claims = k.claims;
        press(200, 150, 1000);
        if (k.move_to > 0) {
            TouchPointerEvent e;
            e.t_ms = 1010;
            e.pointer = 7;
            e.phase = TouchPhase::move;
            e.x = k.move_to;
            e.y = 150;
            TouchInput::instance().push_event(e);
        }
        draw_host_overlays(c.impl, c.overlay(1300));
        c.read_back(k.name);
        TouchInput::instance().cancel_all(0);
        for (int y = 0; y < 300; y += 2)
            for (int x = 0; x < 400; x += 2) ASSERT_FALSE(c.lit(x, y)) << k.name << " " << x << "," << y;
    }
}

}  // namespace
}  // namespace corvantel

namespace corvantel {
namespace {

// The ImGui back end: what lands in the draw list of one frame.
class ImGuiOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 480);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        list_ = ImGui::GetForegroundDrawList();
        impl.video.drawable_w = 800;
        impl.video.drawable_h = 480;
        impl.video.image_x = 40;
        impl.video.image_w = 720;
        impl.video.image_h = 480;
        impl.video.source_width = 240;
        impl.video.source_height = 160;
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    // The x extent of the vertices added since `from`.
    std::pair<float, float> x_extent(int from) const {
        float lo = 1e9f, hi = -1e9f;
        for (int i = from; i < list_->VtxBuffer.Size; ++i) {
            lo = std::min(lo, list_->VtxBuffer[i].pos.x);
            hi = std::max(hi, list_->VtxBuffer[i].pos.x);
        }
        return {lo, hi};
    }

    HostWindow::Impl impl;
    ImGuiContext* context_ = nullptr;
    ImDrawList* list_ = nullptr;
};

TEST_F(ImGuiOverlayTest, TextIsAlignedAtXAndMeasuredInTheCallersUnits) {
    const ImGuiOverlay o(impl, list_, 0);
    ASSERT_TRUE(o.supports_text());
    const float width = o.measure_text("START", 20, true);
    ASSERT_GT(width, 20.0f);
    // Source pixels are three window pixels here: the same text at a third of
    // the size measures a third as wide in source pixels.
    EXPECT_NEAR(o.measure_text("START", 20.0f / 3.0f, false), width / 3.0f, 0.01f);
    EXPECT_EQ(o.measure_text("", 20, true), 0.0f);
    EXPECT_EQ(o.measure_text(nullptr, 20, true), 0.0f);

    struct Case {
        int align;
        float left;  // where the text starts for x = 400
    } cases[] = {{kOverlayAlignLeft, 400}, {kOverlayAlignCentre, 400 - width / 2}, {kOverlayAlignRight, 400 - width}};
    for (const Case& c : cases) {
        const int from = list_->VtxBuffer.Size;
        o.draw_text(400, 100, 20, 0xFFFFFFFF, "START", c.align, true);
        ASSERT_GT(list_->VtxBuffer.Size, from) << c.align;
        const auto [lo, hi] = x_extent(from);
        EXPECT_NEAR(lo, c.left, 3.0f) << c.align;  // the glyphs' side bearings
        EXPECT_NEAR(hi, c.left + width, 3.0f) << c.align;
    }
    const int before = list_->VtxBuffer.Size;
    o.draw_text(400, 100, 20, 0xFFFFFFFF, "", kOverlayAlignLeft, true);
    EXPECT_EQ(list_->VtxBuffer.Size, before);
}

TEST_F(ImGuiOverlayTest, ShapesAreMappedFromSourcePixelsAndAtLeastOnePixelThick) {
    const ImGuiOverlay o(impl, list_, 0);
    int from = list_->VtxBuffer.Size;
    o.fill_rect(0, 0, 240, 160, 0, 0xFF00FF00, false);  // the whole image
    auto [lo, hi] = x_extent(from);
    EXPECT_NEAR(lo, 40.0f, 0.6f);
    EXPECT_NEAR(hi, 760.0f, 0.6f);

    // A quarter arc from 12 o'clock: every point lies right of and above the centre.
    from = list_->VtxBuffer.Size;
    o.draw_arc(400, 240, 50, 4, 0.0f, 0.25f, 0xFFFFFFFF, true);
    ASSERT_GT(list_->VtxBuffer.Size, from);
    for (int i = from; i < list_->VtxBuffer.Size; ++i) {
        EXPECT_GE(list_->VtxBuffer[i].pos.x, 400.0f - 3.0f);
        EXPECT_LE(list_->VtxBuffer[i].pos.y, 240.0f + 3.0f);
    }
    EXPECT_EQ(list_->_Path.Size, 0);  // the path is stroked and emptied

    // A hairline is drawn one pixel wide: its quad spans about 1 pixel across.
    from = list_->VtxBuffer.Size;
    o.draw_line(100, 50, 100, 150, 0.1f, 0xFFFFFFFF, true);
    std::tie(lo, hi) = x_extent(from);
    EXPECT_GT(hi - lo, 0.9f);
    EXPECT_LT(hi - lo, 3.5f);  // plus anti-aliasing fringe
}

}  // namespace
}  // namespace corvantel
