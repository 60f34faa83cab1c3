// The host window's high-resolution presentation on a private Xvfb with
// Mesa's software rasteriser: a draw frame composed by the GPU renderer is
// presented and reads back equal to the CPU composition; a renderer that is
// not OpenGL says so in one line, once, and leaves the session's CPU path;
// a render-device reset drops the GPU renderer and the next frame makes it
// again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/ppu/ppu.h"
#include "host/gpu/hd_gpu_renderer.h"
#include "host/window/host_window_detail.h"
#include "support/env_guard.h"
#include "xvfb_gl_window.h"

namespace {

using corvantel::HostWindow;
using Frame = gba::GbaHighResolutionFrame;
using ::testing::HasSubstr;

// Backdrop-only composed rows with a blend and a brightness effect, and every
// third row finished on the CPU: both row kinds and both effects meet.
Frame::DrawFrame small_frame(std::uint32_t scale) {
    Frame::DrawFrame f;
    f.width = 240;
    f.height = 160;
    f.scale = scale;
    // Rows stay at the native 240 by 160 whatever the scale, which is only recorded in the frame.
    f.rows.resize(f.height);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        Frame::DrawRow& row = f.rows[y];
        if (y % 3 == 2) {
            row.kind = Frame::kRowUpscale;
            row.rgb.resize(std::size_t{f.width} * 3);
            // The cast wraps the ramp at 256, and adding y makes neighbouring upscaled rows
            // differ, so a row put in the wrong place changes the picture.
            for (std::size_t i = 0; i < row.rgb.size(); ++i) row.rgb[i] = static_cast<std::uint8_t>(i * 5 + y);
            continue;
        }
        row.kind = Frame::kRowComposed;
        row.bldcnt = y < 80 ? 0x0060 : 0x2010;  // brighten objects / blend objects over backdrop
        row.bldalpha = 0x0808;
        row.evy = 9;
        row.front.resize(f.width);
        row.behind.resize(f.width);
        // Window and mask values are the same for each pixel, so differences along a composed row
        // come from the front pixels' colour and order.
        row.window.assign(f.width, 0x3F);
        row.masked.assign(f.width, 0);
        for (std::uint32_t x = 0; x < f.width; ++x) {
            gba::LayerPixel top;
            top.colour = static_cast<std::uint16_t>((x * 37 + y * 11) & 0x7FFF);
            top.layer = 4;
            top.order = static_cast<std::int32_t>(x % 7);
            top.first_target = 1;
            top.present = 1;
            gba::LayerPixel back;
            back.colour = static_cast<std::uint16_t>((y * 0x21) & 0x7FFF);
            back.layer = 5;
            back.order = gba::kBackdropOrder;
            back.second_target = 1;
            back.present = 1;
            row.front[x] = top;
            row.behind[x] = back;
        }
    }
    return f;
}

class WindowHdPresentTest : public testing::Test {
protected:
    void SetUp() override {
        // GoogleTest still runs TearDown after a skip here, so shutdown is also called on a window
        // that was never created.
        if (!server().ok()) GTEST_SKIP() << "Xvfb is not available";
        env_.set("DISPLAY", server().name().c_str());
        env_.set("SDL_VIDEODRIVER", "x11");
        env_.set("SDL_AUDIODRIVER", "dummy");
        env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
        env_.set("CORVANTEL_WINDOW_HIDDEN", "1");
        // Cleared so that settings from the caller's shell cannot choose the renderer or the
        // screen; a test that wants a given driver sets it after this.
        for (const char* name : {"SDL_RENDER_DRIVER", "CORVANTEL_SCREEN", "CORVANTEL_PRESENT_CADENCE"})
            env_.unset(name);
    }
    void TearDown() override {
        // The window goes first, while SDL is still running.
        window_.shutdown();
        SDL_Quit();  // the next test's window starts its video afresh
    }
    // One server for the suite, stopped at exit.
    static const xvfb_test::Server& server() {
        // The initialiser runs once, at the first SetUp, so a server that failed to start is not
        // started again for later tests.
        static const xvfb_test::Server s(1024, 768);
        return s;
    }

    bool create(bool opengl) {
        // The preference has to be in place before create. The log of the creation is captured and
        // dropped, and the capture is ended before returning, because GoogleTest allows one stderr
        // capture at a time and the tests open their own.
        window_.prefer_opengl = opengl ? 1 : 0;
        testing::internal::CaptureStderr();
        const bool ok = window_.create(2, 240, 160, "hd test", nullptr, false, false, false, false);
        testing::internal::GetCapturedStderr();
        return ok;
    }

    // Declared before window_, so the window is destroyed first and the guard after it.
    EnvGuard env_;
    HostWindow window_;
};

TEST_F(WindowHdPresentTest, TheGpuPictureIsPresentedAndReadsBackAsTheCpuComposition) {
    ASSERT_TRUE(create(true));
    testing::internal::CaptureStderr();
    const bool available = window_.hd_available();
    // Ends the capture before the assertion below can leave the test.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("hd_gpu: available GL="));
    ASSERT_TRUE(available);
    for (const std::uint32_t scale : {2u, 3u}) {
        SCOPED_TRACE(scale);
        const Frame::DrawFrame f = small_frame(scale);
        std::vector<std::uint8_t> reference;
        // Uses the window's own colour table, so both compositions apply the same correction.
        ASSERT_TRUE(
            corvantel::hd_cpu_compose(f, window_.impl->video.lcd_lut.get(), 240 * scale, 160 * scale, reference));
        const std::uint64_t presents = window_.impl->stats.health.frames;
        ASSERT_TRUE(window_.present_hd(&f));
        EXPECT_EQ(window_.impl->stats.health.frames, presents + 1);
        EXPECT_EQ(window_.impl->video.pending_hd_texture, nullptr) << "the texture lives for one present";
        std::vector<std::uint8_t> shown;
        std::int32_t w = 0, h = 0;
        // The size read back follows the frame and not the window: 480 by 320 at scale 2 and 720
        // by 480 at scale 3, though the window was created with 2.
        ASSERT_TRUE(window_.capture_presentation(&shown, &w, &h));
        EXPECT_EQ(w, static_cast<std::int32_t>(240 * scale));
        EXPECT_EQ(h, static_cast<std::int32_t>(160 * scale));
        // Equality is exact, with no tolerance for rounding between GPU and CPU.
        EXPECT_TRUE(shown == reference);
    }
    EXPECT_FALSE(window_.present_hd(nullptr));
}

TEST_F(WindowHdPresentTest, ARendererThatIsNotOpenGlIsNamedOnceAndNothingIsPresented) {
    // Must come after SetUp, which unsets this variable, and before create.
    env_.set("SDL_RENDER_DRIVER", "software");
    ASSERT_TRUE(create(false));
    const Frame::DrawFrame f = small_frame(2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(window_.hd_available());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hd_gpu: unavailable: the renderer is software, not opengl; using the CPU renderer\n");
    // A fresh capture, so the empty string expected below covers just the repeated calls and not
    // the first message.
    testing::internal::CaptureStderr();
    const std::uint64_t presents = window_.impl->stats.health.frames;
    EXPECT_FALSE(window_.present_hd(&f));
    EXPECT_FALSE(window_.hd_available());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the creation is tried once";
    EXPECT_EQ(window_.impl->stats.health.frames, presents);
    std::vector<std::uint8_t> shown;
    EXPECT_FALSE(window_.capture_presentation(&shown, nullptr, nullptr));
}

TEST_F(WindowHdPresentTest, ARenderResetDropsTheRendererAndTheNextFrameMakesItAgain) {
    ASSERT_TRUE(create(true));
    const Frame::DrawFrame f = small_frame(2);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(window_.present_hd(&f));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(window_.impl->video.hd_renderer);
    // Each pass ends with a live renderer again, so the second kind of event also has one to drop.
    for (const Uint32 kind : {Uint32{SDL_RENDER_TARGETS_RESET}, Uint32{SDL_RENDER_DEVICE_RESET}}) {
        SCOPED_TRACE(kind);
        SDL_Event e{};
        e.type = kind;
        SDL_PushEvent(&e);
        testing::internal::CaptureStderr();
        // SDL_PushEvent only queues the event; the renderer is dropped when poll_input handles it.
        window_.poll_input();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(window_.impl->video.hd_renderer);
        // The flag has to be cleared along with the renderer, since creation is otherwise tried
        // once and the next frame could not make a new one.
        EXPECT_EQ(window_.impl->video.hd_tried, 0);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(window_.present_hd(&f));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("hd_gpu: available GL="));
        EXPECT_TRUE(window_.impl->video.hd_renderer);
    }
}

}  // namespace
