// The OpenGL composer of high-resolution frames on Mesa's software
// rasteriser under a private Xvfb: hand-made and real draw frames read back
// equal to the CPU picture, value for value; the GL state around a render;
// the init checks that fail, each with its own line, and the CPU picture the
// session then shows; target halving, packing refusals and the surface cache.
#include "host/gpu/hd_gpu_renderer.h"

#include <SDL_opengl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_hooks.h"
#include "host/colour/lcd_color_lut.h"
#include "video/random_scene.h"
#include "xvfb_gl_window.h"

namespace {

using corvantel::HdGpuRenderer;
using Frame = gba::GbaHighResolutionFrame;
using ::testing::HasSubstr;

// A xorshift generator with 32 bits of state, so a given seed yields the same sequence in every
// run. The state must not start at zero: the shifts and XORs would keep it at zero and every draw
// would be 0.
struct Rand {
    std::uint32_t s;
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // The result lies in 0 to n - 1. n must not be zero, since the remainder would then divide by
    // zero.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Builds an edge x edge picture with one byte per pixel. The seed only places the holes (index 0,
// about one pixel in seven); the other indices come from the position and stay in 1 to 255. With
// edge 128, pixel 256 starts row 2 and gets 1 + (85 + 1) % 255 = 87.
std::shared_ptr<const Frame::IndexedSurface> surface(std::uint32_t edge, std::uint32_t seed) {
    auto s = std::make_shared<Frame::IndexedSurface>();
    s->edge = edge;
    s->pixels.resize(std::size_t{edge} * edge);
    Rand r{seed};
    // Runs of equal indices with holes, so filtering meets both cases.
    for (std::size_t i = 0; i < s->pixels.size(); ++i)
        s->pixels[i] = r.below(7) == 0 ? 0 : static_cast<std::uint8_t>(1 + ((i / 3 + (i / edge) / 2) % 255));
    return s;
}

// One parameter set that make_frame spreads over all rows of a frame. The table below fills it by
// position, so the order of the fields is part of its meaning; inserting or moving one shifts the
// values of every scene.
struct Scene {
    const char* name;
    std::uint16_t bldcnt, bldalpha;
    std::uint32_t evy;
    std::uint8_t filter;
    std::uint16_t bg2_control, bg3_control;  // 0xFFFF = layer absent
    // The order is pa, pc, pb, pd, not alphabetical: pa and pc are handed on as the pair that goes
    // with dpa and dpc, while pb and pd move the reference point from one row to the next.
    std::int64_t x, y, pa, pc, pb, pd, dpa, dpc;
    // The test is y % n == 1, so 3 picks rows 1, 4, 7 and so on, while 1 would pick none, because
    // y % 1 is 0.
    std::uint32_t upscale_every;  // every n-th row finished (0: none)
    std::uint32_t left;
};

// The frame depends on the arguments alone, because the generators start from fixed seeds. The
// draws are taken in a fixed order, so adding or moving one changes all the later pixels. The seed
// argument does not reach the surfaces, whose seeds are 11, 12 and 13, yet each call creates new
// surface objects, which matters where uploads are counted.
Frame::DrawFrame make_frame(const Scene& sc, std::uint32_t scale, std::uint32_t width = 240, std::uint32_t height = 160,
                            std::uint32_t seed = 1) {
    Frame::DrawFrame f;
    f.width = width;
    f.height = height;
    f.scale = scale;
    f.rows.resize(height);
    Rand r{seed};
    // The top two bits of the control value choose the edge: 0x2001 gives 128, 0x4000 gives 256
    // and 0x8002 gives 512. An absent layer gets a 1 x 1 surface that no row refers to.
    const auto edge = [](std::uint16_t control) { return control == 0xFFFF ? 1u : 128u << (control >> 14); };
    const auto s2a = surface(edge(sc.bg2_control), 11), s2b = surface(edge(sc.bg2_control), 12);
    const auto s3 = surface(edge(sc.bg3_control), 13);
    for (std::uint32_t y = 0; y < height; ++y) {
        Frame::DrawRow& row = f.rows[y];
        // A finished row carries only its RGB bytes. The continue leaves its pixel lists and
        // affine lines at their defaults.
        if (sc.upscale_every && y % sc.upscale_every == 1) {
            row.kind = Frame::kRowUpscale;
            row.rgb.resize(std::size_t{width} * 3);
            for (auto& b : row.rgb) b = static_cast<std::uint8_t>(r.next());
            continue;
        }
        row.kind = Frame::kRowComposed;
        row.left = sc.left;
        row.bldcnt = sc.bldcnt;
        row.bldalpha = sc.bldalpha;
        row.evy = sc.evy;
        row.affine_filter = sc.filter;
        for (auto& c : row.palette) c = static_cast<std::uint16_t>(r.next());
        row.front.resize(width);
        row.behind.resize(width);
        row.window.resize(width);
        row.masked.resize(width);
        static constexpr std::uint8_t kLayers[] = {0, 1, 4, 5};
        for (std::uint32_t x = 0; x < width; ++x) {
            // Draws one random layer pixel. The two target flags are taken from the scene's
            // BLDCNT, bit n for a first target and bit 8 + n for a second, so they agree with the
            // register stored in the row. For 0x3F4F, layer 4 has bit 4 clear and bit 12 set: a
            // second target only.
            const auto candidate = [&](std::int32_t base) {
                gba::LayerPixel p;
                p.colour = static_cast<std::uint16_t>(r.next());
                p.layer = kLayers[r.below(4)];
                // Front candidates fall in 0 to 599 and the others in 300 to 899, so the ranges
                // overlap and the pair can come out in either order. Layer 5 is the backdrop and
                // takes its fixed order instead.
                p.order = p.layer == 5 ? gba::kBackdropOrder : base + static_cast<std::int32_t>(r.below(600));
                p.first_target = static_cast<std::uint8_t>((sc.bldcnt >> p.layer) & 1);
                p.second_target = static_cast<std::uint8_t>((sc.bldcnt >> (8 + p.layer)) & 1);
                p.present = 1;
                return p;
            };
            gba::LayerPixel a = candidate(0), b = candidate(300);
            // Keeps the rule that the front pixel's order is never greater than that of the pixel
            // behind it. Equal orders stay as drawn.
            if (b.order < a.order) std::swap(a, b);
            row.front[x] = a;
            row.behind[x] = b;
            // About one column in five gets a random six-bit mask; the rest have all six bits set.
            // The second draw happens only for those columns, so the condition also affects how
            // far the generator advances.
            row.window[x] = static_cast<std::uint8_t>(r.below(5) == 0 ? r.next() & 0x3F : 0x3F);
            row.masked[x] = r.below(97) == 0;
        }
        const std::uint16_t controls[2] = {sc.bg2_control, sc.bg3_control};
        for (std::uint32_t k = 0; k < 2; ++k) {
            if (controls[k] == 0xFFFF) continue;
            Frame::AffineLine& a = row.affine[k];
            a.enabled = 1;
            a.control = controls[k];
            a.layer = k;
            a.line = static_cast<std::int32_t>(y);
            // The reference point is worked out anew for each row, as start plus row times step.
            // In the "blend" scene, row 10 of the first layer gives 1200 - 10 * 48 = 720. The
            // second layer is moved by 4000 and -3000 so that the two do not sample the same
            // places.
            a.x = sc.x + std::int64_t{y} * sc.pb + k * 4000;
            a.y = sc.y + std::int64_t{y} * sc.pd - k * 3000;
            a.pa = sc.pa;
            a.pc = sc.pc;
            a.step_x = sc.pb;
            a.step_y = sc.pd;
            a.delta_pa = sc.dpa;
            a.delta_pc = sc.dpc;
            // The first layer changes its surface at half height while the second keeps one, so a
            // frame with both layers refers to three surfaces. The upload counts checked further
            // down depend on this.
            row.surface[k] = k == 1 ? s3 : (y < height / 2 ? s2a : s2b);
        }
    }
    return f;
}

// Effects, wrap-around, filtering, row kinds and row runs, one trait each.
const Scene kScenes[] = {
    {"blend", 0x3F4F, 0x0709, 0, 0, 0x0001, 0x0002, 1200, -800, 0xF0, 0x22, -0x30, 0xF8, 3, -2, 0, 0},
    {"brighten", 0x0094, 0, 11, 0, 0x4000, 0xFFFF, -9000, 5000, 0x80, -0x40, 0x40, 0x80, 0, 0, 0, 0},
    {"darken", 0x00DF, 0, 5, 0, 0x0002, 0x4001, 300, 300, 0x100, 0, 0, 0x100, 0, 0, 0, 0},
    {"wrap", 0x1244, 0x0C04, 0, 0, 0x2000, 0x6001, -70000, -50000, 0x137, 0x51, -0x51, 0x137, 0, 0, 0, 0},
    {"filter", 0x3C4C, 0x0808, 0, 1, 0x2001, 0x0000, 5000, 7000, 0x5B, 0x17, -0x17, 0x5B, 1, 1, 0, 0},
    {"filter without wrap", 0x0000, 0, 0, 1, 0x0000, 0xFFFF, -2000, -3000, 0x71, 0, 0, 0x71, 0, 0, 0, 0},
    {"finished rows", 0x3F50, 0x1010, 0, 0, 0x0001, 0xFFFF, 0, 0, 0x100, 0, 0, 0x100, 0, 0, 3, 0},
    {"view margin", 0x3FC4, 0, 16, 0, 0x4000, 0x8002, 2560, 0, 0xE0, 0x10, -0x10, 0xE0, 0, 0, 0, 24},
};

// Returns an empty string for equal pictures, so a test can compare the result with "" and a
// failure prints the place and both colours. Sizes must be multiples of 3, because whole RGB
// triples are compared. With width 480, a first difference at byte 1443 is pixel 481, reported as
// 1,1.
std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                             std::uint32_t width) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    // The size of the buffer stands for "nothing found yet", as no real offset can reach it.
    std::size_t count = 0, first = a.size();
    for (std::size_t i = 0; i < a.size(); i += 3)
        if (std::memcmp(&a[i], &b[i], 3) != 0) {
            if (first == a.size()) first = i;
            ++count;
        }
    if (count == 0) return "";
    const std::size_t px = first / 3;
    return std::to_string(count) + " pixels differ, first at " + std::to_string(px % width) + "," +
           std::to_string(px / width) + ": gpu " + std::to_string(a[first]) + "/" + std::to_string(a[first + 1]) + "/" +
           std::to_string(a[first + 2]) + " cpu " + std::to_string(b[first]) + "/" + std::to_string(b[first + 1]) +
           "/" + std::to_string(b[first + 2]);
}

// Test doubles of three GL queries, for the init checks.
struct FakeGl {
    // A null pointer or a zero leaves the real answer in place, so an empty object makes the
    // doubles transparent and a test needs to set only the value it wants to spoil.
    const char* version = nullptr;
    GLint units = 0, size = 0;
    const char* missing = nullptr;
};
// Global because GL entry points are plain functions with no context argument. SetUp clears it so
// that one test's values do not leak into the next.
FakeGl g_fake;

// Replaces only the version string and passes other names on. The real function is looked up on
// the first call and kept for the rest of the process.
const GLubyte* APIENTRY fake_get_string(GLenum name) {
    static auto real = reinterpret_cast<const GLubyte*(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    if (name == GL_VERSION && g_fake.version) return reinterpret_cast<const GLubyte*>(g_fake.version);
    return real(name);
}

// The real query runs first, so names that are not faked, including those that return several
// values, are filled in as usual. Only the two limits are then overwritten.
void APIENTRY fake_get_integerv(GLenum name, GLint* out) {
    static auto real = reinterpret_cast<void(APIENTRY*)(GLenum, GLint*)>(SDL_GL_GetProcAddress("glGetIntegerv"));
    real(name, out);
    if (name == GL_MAX_TEXTURE_IMAGE_UNITS && g_fake.units) *out = g_fake.units;
    if (name == GL_MAX_TEXTURE_SIZE && g_fake.size) *out = g_fake.size;
}

// A null result is how a missing entry point is imitated. That check comes first, so it would also
// apply to the two names that have doubles.
void* fake_loader(const char* name) {
    if (g_fake.missing && std::strcmp(name, g_fake.missing) == 0) return nullptr;
    if (std::strcmp(name, "glGetString") == 0) return reinterpret_cast<void*>(&fake_get_string);
    if (std::strcmp(name, "glGetIntegerv") == 0) return reinterpret_cast<void*>(&fake_get_integerv);
    return SDL_GL_GetProcAddress(name);
}

// Gives each test its own X server, window and empty renderer holder. Tests that need a GL double
// must set g_fake and the loader before calling start(), because the checks run during init.
class HdGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<xvfb_test::Server>(1024, 768);
        // A skip in SetUp also skips the test body, but TearDown still runs, so it has to cope
        // with a window and a holder that were never filled.
        if (!server_->ok()) GTEST_SKIP() << "Xvfb is not available";
        window_ = std::make_unique<xvfb_test::Window>(*server_, 320, 240);
        ASSERT_TRUE(window_->ok()) << SDL_GetError();
        g_fake = {};
        HdGpuRenderer::set_proc_loader(nullptr);
    }
    // The order matters: the renderer goes first, while the window and its GL context still exist,
    // then the window, then the server it is connected to.
    void TearDown() override {
        HdGpuRenderer::destroy(holder_);
        HdGpuRenderer::set_proc_loader(nullptr);
        window_.reset();
        server_.reset();
    }
    bool start() { return HdGpuRenderer::init(holder_, window_->renderer, window_->probe); }

    // The GPU picture of a frame, read back; empty when it was not composed.
    std::vector<std::uint8_t> gpu_picture(const Frame::DrawFrame& f, const corvantel::LcdColorLut* lut = nullptr) {
        std::vector<std::uint8_t> rgb;
        // A refused frame is told to the caller by the empty vector, not by a test failure here,
        // so a caller that expects a picture must check for it.
        if (HdGpuRenderer::render(holder_, f, lut) == nullptr) return rgb;
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE(HdGpuRenderer::read_back(holder_, rgb, &w, &h));
        EXPECT_EQ(w, HdGpuRenderer::target_width(holder_));
        EXPECT_EQ(h, HdGpuRenderer::target_height(holder_));
        return rgb;
    }

    // The CPU picture is composed at the size the GPU really chose, not at width times scale, so
    // the comparison also holds when the target was halved. The size is therefore read after the
    // render. A failing ASSERT leaves only this helper; the calling test goes on.
    void expect_equal_to_cpu(const Frame::DrawFrame& f, const corvantel::LcdColorLut* lut = nullptr) {
        const std::vector<std::uint8_t> gpu = gpu_picture(f, lut);
        ASSERT_FALSE(gpu.empty()) << "the GPU did not compose the frame";
        std::vector<std::uint8_t> cpu;
        ASSERT_TRUE(corvantel::hd_cpu_compose(f, lut, HdGpuRenderer::target_width(holder_),
                                              HdGpuRenderer::target_height(holder_), cpu));
        EXPECT_EQ(first_difference(gpu, cpu, HdGpuRenderer::target_width(holder_)), "");
    }

    // Members are destroyed in reverse order, so holder, window, server is also the order that
    // follows from these declarations. Keep it when adding a member.
    std::unique_ptr<xvfb_test::Server> server_;
    std::unique_ptr<xvfb_test::Window> window_;
    HdGpuRenderer::Holder holder_;
};

TEST_F(HdGpuTest, HandMadeFramesEqualTheCpuPictureValueForValue) {
    ASSERT_TRUE(start());
    for (const Scene& sc : kScenes) {
        for (std::uint32_t scale : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << sc.name << " at scale " << scale);
            const Frame::DrawFrame f = make_frame(sc, scale);
            expect_equal_to_cpu(f);
            EXPECT_EQ(HdGpuRenderer::target_width(holder_), 240 * scale);
            EXPECT_EQ(HdGpuRenderer::target_height(holder_), 160 * scale);
        }
    }
    // Eight scenes at two scales, each rendered once. A new scene in the table changes this
    // number.
    EXPECT_EQ(holder_->frames(), 16u);
}

TEST_F(HdGpuTest, GradedFramesUseTheLcdTable) {
    ASSERT_TRUE(start());
    corvantel::LcdColorLut lut;
    corvantel::LcdColorLut::build(&lut, {corvantel::ScreenProfile::backlit, -1.0, 0}, 0);
    ASSERT_NE(lut.rgb_table(), nullptr);
    const Frame::DrawFrame f = make_frame(kScenes[0], 2);
    expect_equal_to_cpu(f, &lut);
    // The table really changes the picture (else this check proves nothing).
    corvantel::LcdColorLut raw;
    corvantel::LcdColorLut::build(&raw, {corvantel::ScreenProfile::raw, -1.0, 0}, 0);
    EXPECT_NE(gpu_picture(f, &lut), gpu_picture(f, &raw));
    expect_equal_to_cpu(f, &raw);
}

TEST_F(HdGpuTest, KnownPixelsOfBlendBrightenAndFinishedRows) {
    ASSERT_TRUE(start());
    // Neither affine layer is present and no row is finished, so the pixels depend only on the
    // lists set below. At scale 2 native row y covers output rows 2y and 2y + 1.
    Frame::DrawFrame f = make_frame({"plain", 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2);
    // Row 0: red BG0 over blue BG1 blended 9/16 + 7/16; row 1: BG0 grey
    // brightened by 8; row 2 finished.
    for (std::uint32_t y = 0; y < 3; ++y) {
        Frame::DrawRow& row = f.rows[y];
        row.window.assign(240, 0x3F);
        row.masked.assign(240, 0);
        row.front.assign(240, {0x001F, 10, 0, 1, 0, 1});
        row.behind.assign(240, {0x7C00, 20, 1, 0, 1, 1});
    }
    // Bit 0 makes BG0 a first target, bit 6 selects blending and bit 9 makes BG1 a second target.
    // The weights 9 and 7 are the low and high bytes of the next value. Row 1 uses 0x0081: the
    // same first target with brightening selected.
    f.rows[0].bldcnt = 0x0241;
    f.rows[0].bldalpha = 0x0709;
    f.rows[1].bldcnt = 0x0081;
    f.rows[1].evy = 8;
    f.rows[1].front.assign(240, {0x4210, 10, 0, 1, 0, 1});  // 16, 16, 16 (green6 32)
    f.rows[2].kind = Frame::kRowUpscale;
    f.rows[2].rgb.assign(720, 0);
    f.rows[2].rgb[0] = 1;
    f.rows[2].rgb[1] = 2;
    f.rows[2].rgb[2] = 3;
    const std::vector<std::uint8_t> gpu = gpu_picture(f);
    ASSERT_EQ(gpu.size(), std::size_t{480} * 320 * 3);
    const auto at = [&](int x, int y) {
        const std::uint8_t* p = &gpu[(std::size_t(y) * 480 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // red (31*9+8)>>4 = 17 -> 140; blue (31*7+8)>>4 = 14 -> 115
    EXPECT_EQ(at(0, 0), (std::vector<int>{140, 0, 115}));
    // The last column of the second output row still belongs to native row 0. The expected bytes
    // match widening five bits as (v << 3) | (v >> 2): 17 gives 136 + 4 = 140 and 14 gives 112 + 3
    // = 115.
    EXPECT_EQ(at(479, 1), (std::vector<int>{140, 0, 115}));
    // 16 + (15*8+8)>>4 = 24 -> 198; green6 32 + (31*8+8)>>4 = 48 -> 24 -> 198
    EXPECT_EQ(at(5, 2), (std::vector<int>{198, 198, 198}));
    // Native pixel 0 of row 2 fills output columns 0 to 1 of rows 4 to 5, so this corner and the
    // opposite one must both show the finished bytes unchanged.
    EXPECT_EQ(at(0, 4), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(at(1, 5), (std::vector<int>{1, 2, 3}));
}

TEST_F(HdGpuTest, RealDrawFramesOfThePpuEqualTheCpuPicture) {
    ASSERT_TRUE(start());
    gba::clear_ppu_session_hooks();
    int composed_rows = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        video_test::Rng rng(seed * 7919);
        video_test::Scene s = video_test::random_scene(rng);
        // Clears the mode bits and bit 7, the forced blank, then turns on all four backgrounds and
        // picks mode 1 for even seeds and mode 2 for odd ones. Both modes have affine backgrounds,
        // which this test needs.
        s.dispcnt = static_cast<std::uint16_t>((s.dispcnt & ~0x0087u) | 0x0F00u | (1 + seed % 2));
        const std::uint32_t scale = 2 + seed % 3;
        gba::GbaPpu ppu;
        ppu.hd_deferred = true;
        ppu.set_internal_resolution(scale, [](std::uint32_t, std::uint32_t, const std::uint8_t*) { return true; });
        for (std::uint16_t line = 0; line < 160; ++line)
            ppu.render_line(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
        // The completed frame is read only after all 160 lines have been rendered and the frame
        // has been ended.
        ppu.end_frame();
        ASSERT_TRUE(ppu.hd_frame && ppu.hd_frame->completed_frame) << "seed " << seed;
        const Frame::DrawFrame& f = *ppu.hd_frame->completed_frame;
        for (const auto& row : f.rows) composed_rows += row.kind == Frame::kRowComposed;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " scale " << scale);
        expect_equal_to_cpu(f);
    }
    // Twelve frames hold 1920 rows. If nearly all of them were finished rows, the comparison would
    // pass without testing composition, so a minimum is demanded.
    EXPECT_GT(composed_rows, 160) << "the scenes must exercise the affine layers";
}

// The state a render touches, as read back through GL.
struct GlState {
    // A flat list in the order of the queries, so a mismatch is identified by its index: 4 to 7 is
    // the viewport, 12 to 15 the colour mask, 16 to 23 the enable flags and 30 to 36 the textures
    // of units 0 to 6.
    std::vector<GLint> ints;
    bool operator==(const GlState&) const = default;
};

// Reads whichever GL context is current, so the caller must have made SDL's context current first.
GlState query_state() {
    auto get_i = reinterpret_cast<void(APIENTRY*)(GLenum, GLint*)>(SDL_GL_GetProcAddress("glGetIntegerv"));
    auto get_b = reinterpret_cast<void(APIENTRY*)(GLenum, GLboolean*)>(SDL_GL_GetProcAddress("glGetBooleanv"));
    auto is_on = reinterpret_cast<GLboolean(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glIsEnabled"));
    auto active = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glActiveTexture"));
    GlState s;
    const auto add = [&](GLenum e, int n) {
        // Four slots are enough for the longest answers asked for here, the viewport and the
        // scissor box. A query that returns more values needs a larger array.
        GLint v[4] = {};
        get_i(e, v);
        s.ints.insert(s.ints.end(), v, v + n);
    };
    add(GL_CURRENT_PROGRAM, 1);
    add(GL_ACTIVE_TEXTURE, 1);
    add(GL_VERTEX_ARRAY_BINDING, 1);
    add(GL_PIXEL_UNPACK_BUFFER_BINDING, 1);
    add(GL_VIEWPORT, 4);
    add(GL_SCISSOR_BOX, 4);
    GLboolean mask[4] = {};
    get_b(GL_COLOR_WRITEMASK, mask);
    s.ints.insert(s.ints.end(), mask, mask + 4);
    for (GLenum c : {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_DITHER,
                     GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD})
        s.ints.push_back(is_on(c));
    for (GLenum e : {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                     GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST})
        add(e, 1);
    // Texture bindings belong to the active unit, so reading them means switching units. The unit
    // is remembered and put back, otherwise the query itself would change the state under test.
    GLint unit = 0;
    get_i(GL_ACTIVE_TEXTURE, &unit);
    for (int i = 0; i < 7; ++i) {
        active(GL_TEXTURE0 + i);
        add(GL_TEXTURE_BINDING_2D, 1);
    }
    active(static_cast<GLenum>(unit));
    return s;
}

TEST_F(HdGpuTest, EveryGlStateTheRenderTouchesIsPutBack) {
    ASSERT_TRUE(start());
    const Frame::DrawFrame f = make_frame(kScenes[3], 2);
    ASSERT_NE(HdGpuRenderer::render(holder_, f, nullptr), nullptr);  // first frame allocates
    // Make SDL's context current and leave an unusual state behind.
    ASSERT_EQ(SDL_GL_BindTexture(window_->probe, nullptr, nullptr), 0);
    auto gen = reinterpret_cast<void(APIENTRY*)(GLsizei, GLuint*)>(SDL_GL_GetProcAddress("glGenTextures"));
    auto bind = reinterpret_cast<void(APIENTRY*)(GLenum, GLuint)>(SDL_GL_GetProcAddress("glBindTexture"));
    auto active = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glActiveTexture"));
    auto enable = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glEnable"));
    auto store = reinterpret_cast<void(APIENTRY*)(GLenum, GLint)>(SDL_GL_GetProcAddress("glPixelStorei"));
    auto scissor =
        reinterpret_cast<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei)>(SDL_GL_GetProcAddress("glScissor"));
    auto mask = reinterpret_cast<void(APIENTRY*)(GLboolean, GLboolean, GLboolean, GLboolean)>(
        SDL_GL_GetProcAddress("glColorMask"));
    GLuint spare[3] = {};
    gen(3, spare);
    for (int i = 0; i < 3; ++i) {
        // Binds the spare textures to units 1, 3 and 5, so a render that resets units to zero
        // instead of restoring them shows up in the comparison.
        active(GL_TEXTURE1 + 2 * i);
        bind(GL_TEXTURE_2D, spare[i]);
    }
    active(GL_TEXTURE3);
    enable(GL_BLEND);
    enable(GL_DITHER);
    // These two settings change how pixel data is read during an upload. The next frame brings new
    // surface objects, so the render has to upload under them and still leave them as found.
    store(GL_UNPACK_ALIGNMENT, 8);
    store(GL_UNPACK_ROW_LENGTH, 17);
    scissor(3, 4, 50, 60);
    mask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    const GlState before = query_state();
    ASSERT_NE(HdGpuRenderer::render(holder_, make_frame(kScenes[4], 2), nullptr), nullptr);
    const GlState after = query_state();
    EXPECT_EQ(before.ints, after.ints);
    // The render hands the odd mask back, so the test itself must reopen all channels before SDL
    // gets its context again.
    mask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    SDL_GL_UnbindTexture(window_->probe);
}

TEST_F(HdGpuTest, EachFailedInitCheckSaysWhichInOneLineAndTheCpuPictureFollows) {
    struct Case {
        const char* what;
        FakeGl fake;
        const char* line;
    };
    // Each case spoils one value and leaves the others real. The two limits sit just under what is
    // needed, 6 against 7 and 1023 against 1024.
    const Case cases[] = {
        {"version", {"2.1 Mesa", 0, 0, nullptr}, "hd_gpu: unavailable: GL version 2.1 Mesa is below 3"},
        {"texture units", {nullptr, 6, 0, nullptr}, "hd_gpu: unavailable: 6 texture units, 7 needed"},
        {"texture size", {nullptr, 0, 1023, nullptr}, "hd_gpu: unavailable: texture size limit 1023, 1024 needed"},
        {"entry point",
         {nullptr, 0, 0, "glBindFragDataLocation"},
         "hd_gpu: unavailable: GL entry point glBindFragDataLocation is missing"},
    };
    const Frame::DrawFrame f = make_frame(kScenes[0], 2);
    std::vector<std::uint8_t> reference;
    ASSERT_TRUE(corvantel::hd_cpu_compose(f, nullptr, 480, 320, reference));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fake = c.fake;
        HdGpuRenderer::set_proc_loader(&fake_loader);
        // Reset for each case, because a true value would stop hd_compose_frame from trying to
        // create the renderer, and the expected line would not appear.
        bool tried = false;
        corvantel::HdComposed out;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(corvantel::hd_compose_frame(holder_, tried, window_->renderer, window_->probe, f, nullptr, out));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(c.line) + "; using the CPU renderer\n");
        EXPECT_FALSE(holder_) << "no renderer is kept";
        EXPECT_TRUE(tried);
        EXPECT_EQ(out.texture, nullptr);
        EXPECT_EQ(out.width, 480u);
        EXPECT_EQ(out.height, 320u);
        EXPECT_TRUE(out.rgb == reference);
        // The creation is tried once: the next frame goes to the CPU silently.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(corvantel::hd_compose_frame(holder_, tried, window_->renderer, window_->probe, f, nullptr, out));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(out.rgb == reference);
    }
    // With the real values the same call composes on the GPU.
    HdGpuRenderer::set_proc_loader(nullptr);
    bool tried = false;
    corvantel::HdComposed out;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(corvantel::hd_compose_frame(holder_, tried, window_->renderer, window_->probe, f, nullptr, out));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("hd_gpu: available GL="));
    EXPECT_NE(out.texture, nullptr);
    // The result comes in one of two forms: a texture from the GPU with no bytes, or bytes from
    // the CPU with a null texture.
    EXPECT_TRUE(out.rgb.empty());
}

TEST(HdGpuNotOpenGl, ASoftwareRendererIsRefusedWithItsName) {
    xvfb_test::Server server(640, 480);
    if (!server.ok()) GTEST_SKIP() << "Xvfb is not available";
    xvfb_test::Window window(server, 320, 240, "software");
    ASSERT_TRUE(window.ok());
    HdGpuRenderer::Holder holder;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(HdGpuRenderer::init(holder, window.renderer, window.probe));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hd_gpu: unavailable: the renderer is software, not opengl; using the CPU renderer\n");
    EXPECT_FALSE(holder);
    EXPECT_FALSE(HdGpuRenderer::available(holder));
    EXPECT_FALSE(HdGpuRenderer::init(holder, nullptr, window.probe));
}

TEST_F(HdGpuTest, ATextureLimitOf1024HalvesTheTargetAndSamplesTheFullPicture) {
    // Must be set before start(), since the renderer takes its texture limit at init.
    g_fake.size = 1024;
    HdGpuRenderer::set_proc_loader(&fake_loader);
    ASSERT_TRUE(start());
    EXPECT_EQ(holder_->texture_limit(), 1024u);
    // 480 x 320 at scale 4 asks for 1920 x 1280. One halving gives 960 x 640, which fits within
    // 1024.
    const Frame::DrawFrame f = make_frame(kScenes[4], 4, 480, 320);
    testing::internal::CaptureStderr();
    expect_equal_to_cpu(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hd_gpu: target requested=1920x1280 allocated=960x640 scale=4\n");
    // 1280 columns exceed the limit: refused silently, the renderer stays.
    testing::internal::CaptureStderr();
    EXPECT_EQ(HdGpuRenderer::render(holder_, make_frame(kScenes[0], 2, 1280, 160), nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(HdGpuRenderer::available(holder_));
}

// A halving that leaves an uneven ratio (1215 x 805 onto 607 x 402): native
// rows then cover two or three output rows and columns map unevenly.
TEST_F(HdGpuTest, AnUnevenHalvingStillSamplesEveryRowAndColumnLikeTheCpu) {
    g_fake.size = 1024;
    HdGpuRenderer::set_proc_loader(&fake_loader);
    ASSERT_TRUE(start());
    // Indices into the scene table: "blend", "filter", "finished rows" and "view margin".
    // Reordering the table silently changes what is covered here and in the other tests that pick
    // scenes by number.
    for (std::size_t i : {0u, 4u, 6u, 7u}) {
        SCOPED_TRACE(kScenes[i].name);
        expect_equal_to_cpu(make_frame(kScenes[i], 5, 243, 161, 7));
        EXPECT_EQ(HdGpuRenderer::target_width(holder_), 607u);
        EXPECT_EQ(HdGpuRenderer::target_height(holder_), 402u);
    }
}

// The largest steps packing lets through, at scales that are not powers of
// two: the sub-pixel terms of every row and column must round as the CPU's.
TEST_F(HdGpuTest, TheLargestAffineStepsAtOddScalesEqualTheCpuPicture) {
    ASSERT_TRUE(start());
    for (std::uint32_t scale : {5u, 7u}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        // At scales 5 and 7 the second term wins, as 0x7FFFFFFF / 4 and / 6 are both above
        // 0x8000000. The scale-dependent term becomes the smaller one only from scale 17, where
        // the division by 16 gives 134217727.
        const std::int64_t limit = std::min<std::int64_t>(0x7FFFFFFF / (scale - 1), 0x8000000);
        Frame::DrawFrame f = make_frame(kScenes[3], scale);
        for (std::uint32_t y = 0; y < f.height; ++y) {
            Frame::DrawRow& row = f.rows[y];
            row.affine_filter = y % 3 == 0;
            const std::int64_t sign = y % 2 ? -1 : 1;
            for (std::uint32_t k = 0; k < 2; ++k) {
                Frame::AffineLine& a = row.affine[k];
                // The values sit at or just inside the packing bounds, with signs alternating by
                // row. Row 0 of the first layer gets pa 32768, pc -32768, step_x -0x8000000, x
                // 2^29 - 1 and y -2^29. Going one past a bound would have the frame refused
                // instead of compared.
                a.pa = sign * (y % 4 < 2 ? 32768 : 32767 - y);
                a.pc = -sign * (32768 - k * y);
                a.delta_pa = sign * (65535 - y % 5);
                a.delta_pc = -sign * 65535;
                a.step_x = (y % 5 == 0 ? limit : limit - 12345 * y) * -sign;
                a.step_y = k ? -limit : limit - 1;
                a.x = sign * ((1 << 29) - 1 - y * 7777);
                a.y = -sign * ((1 << 29) - 3 * y);
            }
        }
        expect_equal_to_cpu(f);
        EXPECT_EQ(HdGpuRenderer::target_width(holder_), 240 * scale);
    }
}

TEST_F(HdGpuTest, SurfacesAreUploadedOncePerObjectAndDroppedWhenUnused) {
    ASSERT_TRUE(start());
    const Scene one{"one", 0, 0, 0, 0, 0x0000, 0xFFFF, 0, 0, 0x100, 0, 0, 0x100, 0, 0, 0, 0};
    Frame::DrawFrame a = make_frame(one, 2);
    // make_frame gives the two halves different surfaces, so they are made one here; otherwise the
    // first render would upload two.
    for (auto& row : a.rows) row.surface[0] = a.rows[0].surface[0];  // one surface for every row
    Frame::DrawFrame b = a;
    // Same size as the first surface but a different object, which is what the upload count
    // follows.
    const auto other = surface(128, 99);
    for (auto& row : b.rows) row.surface[0] = other;
    ASSERT_NE(HdGpuRenderer::render(holder_, a, nullptr), nullptr);
    EXPECT_EQ(holder_->surface_uploads(), 1u);
    ASSERT_NE(HdGpuRenderer::render(holder_, a, nullptr), nullptr);
    EXPECT_EQ(holder_->surface_uploads(), 1u) << "the same surfaces upload nothing";
    ASSERT_NE(HdGpuRenderer::render(holder_, b, nullptr), nullptr);
    EXPECT_EQ(holder_->surface_uploads(), 2u);
    expect_equal_to_cpu(a);
    EXPECT_EQ(holder_->surface_uploads(), 3u) << "a surface unused by the last frame was dropped";
    // The two-surface frame of the table (rows 0-79 and 80-159) draws both.
    expect_equal_to_cpu(make_frame(kScenes[0], 2));
    // Three more than before: this frame has two surfaces for the first layer and one for the
    // second, all new objects.
    EXPECT_EQ(holder_->surface_uploads(), 6u);
    testing::internal::CaptureStderr();
    HdGpuRenderer::destroy(holder_);
    // The five frames are a, a, b, a and the table's scene. Reading a picture back adds none.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hd_gpu: frames=5 surface_uploads=6\n");
    EXPECT_EQ(HdGpuRenderer::target_width(holder_), 0u);
}

TEST_F(HdGpuTest, ReadBackAndRenderWithoutARendererOrTarget) {
    // The vector and both sizes start with recognisable values, so the later check on w can tell
    // that a failed read-back left it alone.
    std::vector<std::uint8_t> rgb(5, 1);
    std::uint32_t w = 7, h = 7;
    EXPECT_FALSE(HdGpuRenderer::read_back(holder_, rgb, &w, &h));
    EXPECT_EQ(HdGpuRenderer::render(holder_, make_frame(kScenes[0], 2), nullptr), nullptr);
    ASSERT_TRUE(start());
    EXPECT_FALSE(HdGpuRenderer::read_back(holder_, rgb, &w, &h)) << "no target before the first frame";
    EXPECT_EQ(w, 7u);
    EXPECT_TRUE(HdGpuRenderer::init(holder_, window_->renderer, window_->probe)) << "an existing renderer is reused";
    HdGpuRenderer::release_after_reset(holder_, true);
    EXPECT_FALSE(holder_);
}

// Packing is decided without a GPU.
TEST(HdGpuPacking, RefusesFramesOutsideTheProgramsBounds) {
    const auto base = [] { return make_frame(kScenes[0], 2); };
    struct Case {
        const char* what;
        void (*spoil)(Frame::DrawFrame&);
    };
    const Case cases[] = {
        {"scale 1", [](Frame::DrawFrame& f) { f.scale = 1; }},
        {"scale 65", [](Frame::DrawFrame& f) { f.scale = 65; }},
        {"159 rows",
         [](Frame::DrawFrame& f) {
             // Height is lowered together with the list, so the refusal is due to the 159 rows and
             // not to a mismatch, which the next case covers.
             f.rows.pop_back();
             f.height = 159;
         }},
        {"row count differs", [](Frame::DrawFrame& f) { f.rows.pop_back(); }},
        {"width 1281", [](Frame::DrawFrame& f) { f.width = 1281; }},
        {"empty row", [](Frame::DrawFrame& f) { f.rows[5].kind = Frame::kRowEmpty; }},
        {"unknown kind", [](Frame::DrawFrame& f) { f.rows[5].kind = 3; }},
        {"short finished row",
         [](Frame::DrawFrame& f) {
             // The row is emptied first, so only its RGB length can be at fault: 719 bytes is one
             // short of 240 * 3 = 720.
             f.rows[9] = {};
             f.rows[9].kind = 2;
             f.rows[9].rgb.resize(719);
         }},
        {"left past the width", [](Frame::DrawFrame& f) { f.rows[0].left = 241; }},
        {"EVY 17", [](Frame::DrawFrame& f) { f.rows[0].evy = 17; }},
        {"short window list", [](Frame::DrawFrame& f) { f.rows[0].window.pop_back(); }},
        {"layer 6", [](Frame::DrawFrame& f) { f.rows[3].behind[7].layer = 6; }},
        {"surface 128 for size 256", [](Frame::DrawFrame& f) { f.rows[2].affine[0].control |= 0x4000; }},
        {"no surface", [](Frame::DrawFrame& f) { f.rows[2].surface[1] = nullptr; }},
        {"BG3 as layer 0", [](Frame::DrawFrame& f) { f.rows[2].affine[1].layer = 0; }},
        {"reference x past 2^29", [](Frame::DrawFrame& f) { f.rows[2].affine[0].x = (1ll << 29) + 1; }},
        {"PA past 32768", [](Frame::DrawFrame& f) { f.rows[2].affine[0].pa = -32769; }},
        {"PB past the scale's bound", [](Frame::DrawFrame& f) { f.rows[2].affine[0].step_x = 0x8000001; }},
        {"delta PC past 65535", [](Frame::DrawFrame& f) { f.rows[2].affine[1].delta_pc = 65536; }},
    };
    // The unspoiled frame has to pass both paths first, or the refusals below would say nothing
    // about the single value each case changes.
    EXPECT_TRUE(corvantel::hd_frame_packable(base(), 16384));
    std::vector<std::uint8_t> rgb;
    EXPECT_TRUE(corvantel::hd_cpu_compose(base(), nullptr, 480, 320, rgb));
    for (const Case& c : cases) {
        Frame::DrawFrame f = base();
        c.spoil(f);
        EXPECT_FALSE(corvantel::hd_frame_packable(f, 16384)) << c.what;
        // Filled beforehand so that the last check can show that a refused compose empties the
        // output and leaves no old picture in it.
        rgb.assign(3, 0);
        EXPECT_FALSE(corvantel::hd_cpu_compose(f, nullptr, 480, 320, rgb)) << c.what;
        EXPECT_TRUE(rgb.empty()) << c.what;
    }
    // The bounds themselves pass; 1280 columns pass only under a larger limit.
    Frame::DrawFrame edge = base();
    // x and pa stand exactly on their bounds in both checks that follow. Only step_x changes
    // between the refusal and the acceptance, so the refusal must come from the step.
    edge.rows[2].affine[0].x = 1ll << 29;
    edge.rows[2].affine[0].pa = -32768;
    edge.rows[2].affine[0].step_x = 0x7FFFFFFF;  // scale 2: bound min(0x7FFFFFFF, 0x8000000)
    EXPECT_FALSE(corvantel::hd_frame_packable(edge, 16384));
    edge.rows[2].affine[0].step_x = 0x8000000;
    EXPECT_TRUE(corvantel::hd_frame_packable(edge, 16384));
    const Frame::DrawFrame wide = make_frame(kScenes[0], 2, 1280, 160);
    // The second argument is the widest frame allowed, inclusive: 1280 columns pass at 1280 and
    // fail at 1279.
    EXPECT_TRUE(corvantel::hd_frame_packable(wide, 1280));
    EXPECT_FALSE(corvantel::hd_frame_packable(wide, 1279));
}

}  // namespace
