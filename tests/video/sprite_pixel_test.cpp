// Object x decoding through the game's hooks and the plotting of one object
// texel into LineLayers.
#include <gtest/gtest.h>

#include <memory>

#include "bg_pass_fixture.h"
#include "gba/ppu/sprites.h"

namespace {

using namespace video_test;
using SpriteTest = PpuHookTest;

TEST_F(SpriteTest, NineBitXWithoutHooks) {
    const struct {
        std::uint32_t x9;
        std::int32_t x;
    } cases[] = {{0, 0}, {0x0FF, 255}, {0x100, -256}, {0x1F0, -16}, {0x1FF, -1}, {0x3F0, -16}};
    for (const auto& c : cases) {
        bool identity = true;
        EXPECT_EQ(gba::decode_obj_x(0, 0, 0, 0, c.x9, &identity), c.x) << c.x9;
        EXPECT_TRUE(identity);
    }
}

std::uint32_t g_seen_index = 0;
std::int32_t g_seen_x = 0;

std::int32_t x_to_300(std::int32_t x9, std::int32_t* x) {
    g_seen_x = *x;
    EXPECT_EQ(x9, *x);
    *x = 300;
    return 1;
}
std::int32_t x_declines(std::int32_t, std::int32_t* x) {
    *x = 77;
    return 0;
}
std::int32_t x_attr_minus_16(std::uint32_t index, std::uint16_t, std::uint16_t attr1, std::uint16_t, std::int32_t* x) {
    g_seen_index = index;
    g_seen_x = *x;
    EXPECT_EQ(attr1 & 0x1FF, *x);
    *x = -16;
    return 1;
}

TEST_F(SpriteTest, HooksPlaceTheObjectAndClearTheIdentityFlag) {
    bool identity = true;
    gba::g_ppu_obj_x_hook = x_to_300;
    EXPECT_EQ(gba::decode_obj_x(3, 0, 0x1F0, 0, 0x1F0, &identity), 300);
    EXPECT_EQ(g_seen_x, 0x1F0);  // preset to the 9-bit x, not the signed one
    EXPECT_FALSE(identity);

    gba::g_ppu_obj_x_hook = x_declines;
    identity = true;
    EXPECT_EQ(gba::decode_obj_x(3, 0, 0x1F0, 0, 0x1F0, &identity), -16);
    EXPECT_TRUE(identity);

    // The attribute hook comes first; the same x as the default keeps the flag.
    gba::g_ppu_obj_x_attr_hook = x_attr_minus_16;
    gba::g_ppu_obj_x_hook = x_to_300;
    identity = true;
    EXPECT_EQ(gba::decode_obj_x(9, 0, 0x1F0, 0, 0x1F0, &identity), -16);
    EXPECT_EQ(g_seen_index, 9u);
    EXPECT_TRUE(identity);
    EXPECT_EQ(gba::decode_obj_x(9, 0, 0x010, 0, 0x010, &identity), -16);
    EXPECT_FALSE(identity);
    EXPECT_EQ(gba::decode_obj_x(9, 0, 0x010, 0, 0x010, nullptr), -16);
}

// A 16-colour 8 x 8 object of tile 2, bank 3: texel (u, v) = nibble u + 1 on
// row 0, 0 (transparent) at u = 7; OBJ palette entry i holds 0x100 + i.
struct SpriteFixture {
    VideoState s = indexed_palette_state();
    std::unique_ptr<gba::LineLayers> layers = std::make_unique<gba::LineLayers>();
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(300, 0x3F);
    gba::SpriteRowState st;

    SpriteFixture() {
        const std::uint8_t row[4] = {0x21, 0x43, 0x65, 0x07};
        for (int v = 0; v < 8; ++v)
            for (int k = 0; k < 4; ++k) s.vram[0x10000 + 32 * 2 + 4 * v + k] = row[k];
        layers->clear(300);
        st.vram = s.vram.data();
        st.palette = s.palette.data();
        st.tile = 2;
        st.bank = 3;
        st.tiles_per_row = 1;
        st.order = 256 * 1 + 5;
        st.mask = mask.data();
        st.second_target = 1;
        st.layers = layers.get();
    }
    int front(int c) const { return layers->front[c].present ? layers->front[c].colour : -1; }
};

TEST_F(SpriteTest, PlotsTheTexelWithObjectPaletteOrderAndFlags) {
    SpriteFixture f;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 1, 0, 10));
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 7, 0, 11));  // nibble 0
    const gba::LayerPixel& p = f.layers->front[10];
    EXPECT_EQ(p.colour, 256 + 48 + 2);
    EXPECT_EQ(p.order, 261);
    EXPECT_EQ(p.layer, gba::kLayerObj);
    EXPECT_EQ(p.first_target, 0);  // not semi-transparent
    EXPECT_EQ(p.second_target, 1);
    EXPECT_EQ(f.front(11), -1);

    f.st.semi_transparent = true;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 12));
    EXPECT_EQ(f.layers->front[12].first_target, 1);
    f.mask[13] = 0x1F;  // effects off
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 13));
    EXPECT_EQ(f.layers->front[13].first_target, 0);
    f.mask[14] = 0x2F;  // objects off
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 14));
}

TEST_F(SpriteTest, TwoFiftySixColoursAndTheVramBound) {
    SpriteFixture f;
    f.st.colour256 = true;
    f.st.tile = 1023;
    f.st.tiles_per_row = 2;
    f.st.one_dimensional = true;
    f.s.vram[0x10000 + 32 * 1023 + 8 * 3 + 5] = 0x42;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 5, 3, 0));
    EXPECT_EQ(f.front(0), 256 + 0x42);
    // Row 4 of tile unit 1023 lies at 0x18000.
    f.s.vram[0x17FFF] = 9;
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 4, 1));
}

TEST_F(SpriteTest, RejectsPixelsThatCannotChangeTheColumn) {
    SpriteFixture f;
    f.layers->front[20] = {0x1234, 100, 0, 0, 0, 1};  // nearer, opaque
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 20));
    EXPECT_FALSE(f.layers->behind[20].present);
    // A nearer semi-transparent object blends with the pixel behind it.
    f.layers->front[21] = {0x1234, 100, gba::kLayerObj, 1, 0, 1};
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 21));
    EXPECT_EQ(f.layers->behind[21].colour, 256 + 49);
    // In blend mode 1 a first-target background does too.
    f.layers->front[22] = {0x1234, 100, 0, 1, 0, 1};
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 22));
    f.st.blend_mode = 1;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 22));
}

TEST_F(SpriteTest, ClipCentreDropsMarginColumns) {
    SpriteFixture f;
    f.st.margin_left = 20;
    gba::g_ppu_obj_clip_center = 1;
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 19));
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 20));
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 259));
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 260));  // c = left + 240
    gba::g_ppu_obj_clip_center = 0;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 260));
}

TEST_F(SpriteTest, YHookedObjectsIgnoreTheWindowOutsideThePictureInTheExtendedView) {
    SpriteFixture f;
    f.st.margin_left = 20;
    f.st.semi_transparent = true;
    std::fill(f.mask.begin(), f.mask.end(), 0x00);  // objects and effects off everywhere
    f.st.y_hooked = true;
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 5));  // extended view off: the window holds
    gba::g_extended_view_active = 1;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 5));    // left margin
    EXPECT_EQ(f.layers->front[5].first_target, 1);         // effects count as allowed
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 260));  // right margin
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 30));  // central column of a visible row
    f.st.row_visible = false;
    EXPECT_TRUE(gba::plot_sprite_pixel(f.st, 0, 0, 30));
    f.st.y_hooked = false;
    EXPECT_FALSE(gba::plot_sprite_pixel(f.st, 0, 0, 31));
}

TEST_F(SpriteTest, RowStateTakesTheObjectsAttributes) {
    VideoState s = indexed_palette_state();
    s.reg16(0x50, 0x1040);  // blend mode 1, objects second target
    // 256 colours, semi-transparent, wide 32 x 16; tile 600, priority 2, bank 7.
    const gba::ObjAttributes a{static_cast<std::uint16_t>(0x2000 | 0x0400 | 0x4000), static_cast<std::uint16_t>(0x8000),
                               static_cast<std::uint16_t>(600 | (2 << 10) | (7 << 12))};
    gba::LineLayers* none = nullptr;
    const gba::SpriteRowState st =
        gba::SpriteRowState::from(a, 17, 0x0040, s.io.data(), s.vram.data(), s.palette.data(), nullptr, none);
    EXPECT_EQ(st.tile, 600u);
    EXPECT_TRUE(st.colour256);
    EXPECT_EQ(st.bank, 7u);
    EXPECT_TRUE(st.one_dimensional);
    EXPECT_EQ(st.tiles_per_row, 4u);
    EXPECT_EQ(st.order, 2 * 256 + 17);
    EXPECT_TRUE(st.semi_transparent);
    EXPECT_EQ(st.blend_mode, 1u);
    EXPECT_EQ(st.second_target, 1);
}

}  // namespace
