// The whole session in a window on a private Xvfb with Mesa's software
// rasteriser at internal resolution 2, reached through a test-only line
// hint (this game has none): the OpenGL renderer composes the frames, the
// summary counts them as presented at the high resolution; with SDL's
// software renderer the one refusal line is printed and the CPU picture is
// presented instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/config/run_options.h"
#include "host/session/session_runner.h"
#include "session_program_support.h"
#include "support/env_guard.h"
#include "xvfb_gl_window.h"

namespace session_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool every_line(std::uint32_t, std::uint32_t, const std::uint8_t*) { return true; }

struct WindowRun {
    int code = -1;
    std::string out, err;
};

WindowRun run_window(const char* render_driver) {
    WorkDir dir;
    const std::string cart = fixture("cart_vblank_counter.gba");
    std::vector<std::string> args = {"OrrivaneQuenlo", "--window",   "--bios",
                                     fixture("test_bios.bin"), "--bios-sha1", sha1_of(fixture("test_bios.bin")),
                                     "--rom", cart, "--rom-sha1", sha1_of(cart), "--save",
                                     (dir / "default.sav").string(), "--internal-resolution", "2", "--frames", "20"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EnvGuard env;
    if (render_driver) env.set("SDL_RENDER_DRIVER", render_driver);
    corvantel::RunOptions options = corvantel::make_game_run_options();
    options.hd_line_hint = &every_line;
    WindowRun r;
    // The session's files go into the work folder.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.code = corvantel::run_game(static_cast<int>(argv.size()), argv.data(), options);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(here);
    return r;
}

std::uint64_t presented(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("hd_presented=(\\d+)")) ? std::stoull(m[1]) : 0;
}

class SessionHdWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!server().ok()) GTEST_SKIP() << "Xvfb is not available";
        env_.set("DISPLAY", server().name().c_str());
        env_.set("SDL_VIDEODRIVER", "x11");
        env_.set("SDL_AUDIODRIVER", "dummy");
        env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
        env_.set("CORVANTEL_SELFHEAL_RECOMPILE", "0");
        env_.set("CORVANTEL_DIAGNOSTICS", "0");
        env_.unset("SDL_RENDER_DRIVER");
    }
    void TearDown() override { SDL_Quit(); }  // the next run starts its video afresh
    // One server for the suite, stopped at exit.
    static const xvfb_test::Server& server() {
        static const xvfb_test::Server s(1024, 768);
        return s;
    }
    EnvGuard env_;
};

TEST_F(SessionHdWindowTest, TheGpuComposesTheHighResolutionFrames) {
    const WindowRun r = run_window(nullptr);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("hd_gpu: available GL="));
    EXPECT_THAT(r.out, HasSubstr("presentation scale=2 effective=480x320"));
    EXPECT_GT(presented(r.out), 0u) << r.out;
}

TEST_F(SessionHdWindowTest, ASoftwareRendererIsRefusedOnceAndTheCpuPictureIsPresented) {
    const WindowRun r = run_window("software");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string line = "hd_gpu: unavailable: the renderer is software, not opengl; using the CPU renderer\n";
    const auto first = r.err.find(line);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << "one line, once";
    EXPECT_THAT(r.err, Not(HasSubstr("hd_gpu: available")));
    EXPECT_THAT(r.out, HasSubstr("presentation scale=2 effective=240x160"));
    EXPECT_GT(presented(r.out), 0u) << r.out;
}

}  // namespace
}  // namespace session_test
