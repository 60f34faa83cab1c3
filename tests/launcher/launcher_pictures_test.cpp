// The launcher's pictures loaded from a tree of TGA files that Python writes
// byte by byte, on a private Xvfb server with Mesa: which files are read for
// which profile, the pad picture keyed only when it has no alpha of its own,
// and missing or broken files leaving their picture empty.
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/xvfb_gl_window.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// TGA files (type 2, bottom-up rows, BGR or BGRA) of 4 x 2 pixels. The
// top-left pixel (the first of the last row stored) is the key colour
// (200, 40, 120); pixel 1 of the top row is near it, pixel 2 far from it,
// pixel 3 the key colour again at alpha 77 where the file has alpha.
constexpr const char* kMakeTree = R"PY(
import os, struct, sys
img = os.path.join(sys.argv[1], 'assets', 'img')
os.makedirs(img)
key, near, far = (200, 40, 120), (210, 30, 130), (10, 250, 10)
top = [key + (255,), near + (255,), far + (255,), key + (77,)]
bottom = [far + (255,)] * 4
def tga(name, bits):
    rows = bottom + top  # stored bottom row first
    data = b''.join(bytes((b, g, r) + ((a,) if bits == 32 else ())) for r, g, b, a in rows)
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, 4, 2, bits, 8 if bits == 32 else 0)
    open(os.path.join(img, name), 'wb').write(header + data)
tga('pad_alpha.tga', 32)
tga('pad_plain.tga', 24)
open(os.path.join(img, 'pad_short.tga'), 'wb').write(bytes(10))
tga('analog.tga', 24)
open(os.path.join(img, 'digital.tga'), 'wb').write(b'not a picture at all, only words')
for name in ('cart_empty', 'cart_red', 'cart_blue', 'cart_yellow', 'cart_green', 'tpak_empty', 'memcard',
             'brand_mark', 'boxart', 'wordmark_x'):
    tga(name + '.tga', 24)
)PY";

class LauncherPicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<xvfb_test::Server>(640, 480, "-noreset");
        if (!server_->ok()) GTEST_SKIP() << "Xvfb is not installed";
        env_.set("DISPLAY", server_->name().c_str());
        env_.set("SDL_VIDEODRIVER", "x11");
        env_.set("LIBGL_ALWAYS_SOFTWARE", "1");
        env_.set("ZUB_SCRIPT", "s");
        env_.set("ZUB_TEST_HIDDEN", "1");
        ASSERT_EQ(platform_open(&platform_, "pictures", 200, 150), 1);
        quenlo_test::write_text(dir_ / "make.py", kMakeTree);
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir_ / "make.py") + "' '" + dir_.str() + "'").c_str()), 0);
        model_->player_limit = 1;
    }
    void TearDown() override {
        launcher_pictures_free();
        if (platform_.window) platform_close(&platform_);
        server_.reset();
    }
    void load() { launcher_pictures_load(model_.get(), dir_.str().c_str()); }
    // The alpha of the picture's top row, as the texture holds it.
    static std::vector<int> top_alpha(LauncherPicture which) {
        const LauncherTexture& t = launcher_picture(which);
        if (t.id == 0 || t.width != 4 || t.height != 2) return {};
        unsigned char pixels[4 * 2 * 4];
        glBindTexture(GL_TEXTURE_2D, t.id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return {pixels[3], pixels[7], pixels[11], pixels[15]};
    }

    EnvGuard env_;
    std::unique_ptr<xvfb_test::Server> server_;
    LauncherPlatform platform_{};
    quenlo_test::ScratchDir dir_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    ConsoleProfile profile_ = *console_profile_by_id("n64");
};

TEST_F(LauncherPicturesTest, ThePadIsKeyedOnlyWithoutAlphaOfItsOwnAndBrokenFilesStayEmpty) {
    const struct {
        const char* pad;
        std::vector<int> alpha;  // empty: no picture
    } cases[] = {
        {"pad_alpha.tga", {255, 255, 255, 77}},  // as stored: the key colour stays
        {"pad_plain.tga", {0, 0, 255, 0}},       // keyed within 24 of the top-left pixel
        {"pad_short.tga", {}},
        {"pad_gone.tga", {}},
    };
    profile_.pad_image_analog = "analog.tga";
    profile_.pad_image_digital = "digital.tga";
    model_->profile = &profile_;
    for (const auto& c : cases) {
        profile_.pad_image = c.pad;
        load();
        EXPECT_EQ(top_alpha(LauncherPicture::kPad), c.alpha) << c.pad;
        // The alternates load plain: the key colour keeps its alpha.
        EXPECT_EQ(top_alpha(LauncherPicture::kPadAnalog), (std::vector<int>{255, 255, 255, 255})) << c.pad;
        EXPECT_EQ(launcher_picture(LauncherPicture::kPadDigital).id, 0u) << c.pad;
    }
}

TEST_F(LauncherPicturesTest, CartridgesAndThePakLoadOnlyWhereThereArePakSlots) {
    const LauncherPicture paks[] = {LauncherPicture::kCartEmpty, LauncherPicture::kCartRed,
                                    LauncherPicture::kCartBlue,  LauncherPicture::kCartYellow,
                                    LauncherPicture::kCartGreen, LauncherPicture::kTpakEmpty};
    const struct {
        const char* profile;
        bool paks;
    } cases[] = {{"n64", true}, {"gba", false}};
    for (const auto& c : cases) {
        profile_ = *console_profile_by_id(c.profile);
        profile_.wordmark_image = "wordmark_x.tga";
        model_->profile = &profile_;
        load();
        for (const LauncherPicture p : paks) {
            EXPECT_EQ(launcher_picture(p).id != 0, c.paks) << c.profile << " " << static_cast<int>(p);
        }
        for (const LauncherPicture p : {LauncherPicture::kMemcard, LauncherPicture::kBoxArt, LauncherPicture::kBrand,
                                        LauncherPicture::kWordmark}) {
            EXPECT_EQ(launcher_picture(p).width, 4) << c.profile << " " << static_cast<int>(p);
        }
        // No such files in the tree: empty, never a failure.
        EXPECT_EQ(launcher_picture(LauncherPicture::kVerdictOk).id, 0u);
        EXPECT_EQ(launcher_picture(LauncherPicture::kPad).id, 0u) << c.profile;
    }
    // Freeing gives the textures back to GL.
    const GLuint before = launcher_picture(LauncherPicture::kMemcard).id;
    ASSERT_TRUE(glIsTexture(before));
    launcher_pictures_free();
    EXPECT_FALSE(glIsTexture(before));
    EXPECT_EQ(launcher_picture(LauncherPicture::kMemcard).id, 0u);
}

}  // namespace
}  // namespace corvantel
