// Hook slots, plug-in slots, the span-provider registration and the plug-in
// layer's validation and object mapping.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "bg_pass_fixture.h"
#include "gba/ppu/plugin_layer.h"

namespace {

using namespace video_test;
using gba::PpuPluginLayer;
using gba::PpuPluginSprite;

// Every test of this binary restores the slots, so the process-start values hold here.
TEST(PpuHookSlotsTest, SlotsStartEmptyAndMasksSelectEveryLayer) {
    using namespace gba;
    EXPECT_EQ(g_ppu_synthetic_fetch_hook, nullptr);
    EXPECT_EQ(g_ppu_column_remap_hook, nullptr);
    EXPECT_EQ(g_ppu_layer_remap_hook, nullptr);
    EXPECT_EQ(g_ppu_obj_x_attr_hook, nullptr);
    EXPECT_EQ(g_ppu_obj_x_hook, nullptr);
    EXPECT_EQ(g_ppu_obj_y_attr_hook, nullptr);
    EXPECT_EQ(g_ppu_overlay_row_hook, nullptr);
    EXPECT_EQ(g_ppu_backdrop_hook, nullptr);
    EXPECT_EQ(g_ppu_affine_filter_hook, nullptr);
    // One bit per background layer, so 0xF covers BG0 to BG3: the masks start fully open while the
    // hook slots start null.
    EXPECT_EQ(g_ppu_column_remap_mask, 0xFu);
    EXPECT_EQ(g_ppu_layer_remap_mask, 0xFu);
    EXPECT_EQ(g_ppu_affine_filter, 0u);
    EXPECT_EQ(g_ppu_obj_clip_center, 0u);
    EXPECT_EQ(g_extended_view_active, 0u);
    EXPECT_EQ(g_extended_view_masked, 0u);
    EXPECT_EQ(g_extended_view_left_masked, 0u);
    EXPECT_EQ(g_extended_view_right_masked, 0u);
    EXPECT_EQ(get_ppu_plugin_backdrop(), nullptr);
    EXPECT_EQ(get_ppu_plugin_layer(), nullptr);
    EXPECT_EQ(get_ppu_plugin_sprite(), nullptr);
    EXPECT_EQ(g_ppu_span_provider.enabled, 0);
    EXPECT_EQ(g_ppu_span_provider.provider, nullptr);
}

using PluginSlotTest = PpuHookTest;

// The setters keep the address they are given and the getters hand the same address back.
// ppu_plugins_present is already true with one slot filled and turns false once the three are
// empty.
TEST_F(PluginSlotTest, AccessorsStoreUncheckedAndClearEmptiesAllThree) {
    // One 16-bit value per screen pixel. Static storage keeps the address good for as long as it
    // sits in the global slot.
    static const std::uint16_t plane[240 * 160] = {};
    PpuPluginLayer layer{};  // invalid (version 0): stored anyway
    PpuPluginSprite sprite{};
    gba::set_ppu_plugin_backdrop(plane);
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), plane);
    EXPECT_TRUE(gba::ppu_plugins_present());
    gba::set_ppu_plugin_layer(&layer);
    gba::set_ppu_plugin_sprite(&sprite);
    EXPECT_EQ(gba::get_ppu_plugin_layer(), &layer);
    EXPECT_EQ(gba::get_ppu_plugin_sprite(), &sprite);
    // Null empties this one slot. The layer and the sprite are still installed, so the presence
    // check has to stay true.
    gba::set_ppu_plugin_backdrop(nullptr);
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), nullptr);
    EXPECT_TRUE(gba::ppu_plugins_present());
    gba::clear_ppu_plugin_layers();
    EXPECT_EQ(gba::get_ppu_plugin_layer(), nullptr);
    EXPECT_EQ(gba::get_ppu_plugin_sprite(), nullptr);
    EXPECT_FALSE(gba::ppu_plugins_present());
}

// These stubs match the slot types so they can be stored there. The tests below compare their
// addresses, and the returned 0 plays no part.
std::int32_t some_fetch(std::uint32_t, std::int32_t, std::int32_t, std::uint16_t*) { return 0; }
std::int32_t some_remap(std::uint32_t, std::int32_t, std::int32_t, std::int32_t*) { return 0; }
std::uint32_t some_provider(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, gba::PpuColumnSpan*,
                            std::uint32_t) {
    return 0;
}

// Registration copies the hook slots as they stand at that moment, so the hooks have to be
// installed before register_ppu_span_provider is called.
TEST_F(PluginSlotTest, SpanRegistrationSavesTheSlotsItDescribes) {
    gba::g_ppu_synthetic_fetch_hook = some_fetch;
    gba::g_ppu_column_remap_hook = some_remap;
    gba::register_ppu_span_provider(some_provider, 1);
    // A reference to the global record, not a copy, so the checks after unregistering read the
    // changed fields.
    const gba::PpuSpanProviderRegistration& r = gba::g_ppu_span_provider;
    EXPECT_EQ(r.saved_fetch_hook, some_fetch);
    EXPECT_EQ(r.saved_column_remap_hook, some_remap);
    // No layer remap hook was installed, so its saved copy is null. This relies on the slot being
    // empty when the test starts.
    EXPECT_EQ(r.saved_layer_remap_hook, nullptr);
    EXPECT_EQ(r.provider, some_provider);
    EXPECT_EQ(r.enabled, 1);
    EXPECT_EQ(r.cache_fetch, 1);
    // Unregistering resets the saved hook copies along with the provider and its two settings.
    gba::unregister_ppu_span_provider();
    EXPECT_EQ(r.saved_fetch_hook, nullptr);
    EXPECT_EQ(r.saved_column_remap_hook, nullptr);
    EXPECT_EQ(r.provider, nullptr);
    EXPECT_EQ(r.enabled, 0);
    EXPECT_EQ(r.cache_fetch, 0);
}

// The records are pinned by byte offset: a field that is inserted, resized or reordered can shift
// the ones behind it and fail here.
TEST(PluginRecordTest, LayoutMatchesTheSharedByteOffsets) {
    EXPECT_EQ(offsetof(PpuPluginLayer, flags), 16u);
    EXPECT_EQ(offsetof(PpuPluginLayer, scale), 28u);
    EXPECT_EQ(offsetof(PpuPluginLayer, visible_objects_low), 32u);
    EXPECT_EQ(offsetof(PpuPluginLayer, capture_layers), 48u);
    EXPECT_EQ(offsetof(PpuPluginLayer, capture_tile_x), 52u);
    EXPECT_EQ(offsetof(PpuPluginLayer, capture_height), 66u);
    EXPECT_EQ(sizeof(PpuPluginLayer), 72u);
    // Pixels at 8 and weights at 16 leave eight bytes for a pointer, so these numbers hold for a
    // build with 64-bit pointers.
    EXPECT_EQ(offsetof(PpuPluginSprite, pixels), 8u);
    EXPECT_EQ(offsetof(PpuPluginSprite, weights), 16u);
    EXPECT_EQ(offsetof(PpuPluginSprite, x), 24u);
    EXPECT_EQ(offsetof(PpuPluginSprite, stride), 32u);
    EXPECT_EQ(offsetof(PpuPluginSprite, reserved1), 36u);
    EXPECT_EQ(sizeof(PpuPluginSprite), 40u);
}

// Base record that passes validation; the tests change single fields of it. The region is centred
// on (120, 80), the middle of the screen, and reaches 20 to each side, so its far edges are x =
// 140 and y = 100. Flags, scale, tile ranges, target and capture fields stay zero.
PpuPluginLayer plain_layer() {
    PpuPluginLayer p{};
    p.version = 9;
    p.anchor_x = 120;
    p.anchor_y = 80;
    p.half_width = 20;
    p.half_height = 20;
    return p;
}

// One table row: change is applied to a fresh base record, valid is the verdict expected from the
// validator, and what names the row when it fails.
struct LayerRule {
    const char* what;
    std::function<void(PpuPluginLayer&)> change;
    bool valid;
};

TEST(PluginRecordTest, LayerValidationRules) {
    // The flags use six bits, so 63 can pass and 64 cannot. Bit 2 (value 4) turns the tile ranges
    // on; bit 5 and a scale such as 200 are refused without it. With capture off, its layer mask
    // and rectangle must stay zero. The labels "reserved 30" and "reserved 50" give byte offsets
    // in the record.
    const LayerRule rules[] = {
        {"plain record", [](PpuPluginLayer&) {}, true},
        {"version 8", [](PpuPluginLayer& p) { p.version = 8; }, false},
        {"half width 240", [](PpuPluginLayer& p) { p.half_width = 240; }, true},
        {"half width 241", [](PpuPluginLayer& p) { p.half_width = 241; }, false},
        {"half height 161", [](PpuPluginLayer& p) { p.half_height = 161; }, false},
        {"flags 64", [](PpuPluginLayer& p) { p.flags = 64; }, false},
        {"bit 5 without bit 2", [](PpuPluginLayer& p) { p.flags = 32; }, false},
        {"scale 200 without bit 2", [](PpuPluginLayer& p) { p.scale = 200; }, false},
        {"ranges, scale 128",
         [](PpuPluginLayer& p) {
             // With bit 2 set, range A must hold at least one tile, so the scale rows give it a
             // count of 1 to leave the scale as the deciding field. 128 and 256 pass, 100 and 257
             // fail.
             p.flags = 4;
             p.range_a_count = 1;
             p.scale = 128;
         },
         true},
        {"ranges, scale 256",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_count = 1;
             p.scale = 256;
         },
         true},
        {"ranges, scale 100",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_count = 1;
             p.scale = 100;
         },
         false},
        {"ranges, scale 257",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_count = 1;
             p.scale = 257;
         },
         false},
        {"ranges, flags 63",
         [](PpuPluginLayer& p) {
             // 63 sets bits 0 to 5 together, which includes the bit 2 that bit 5 depends on. The
             // scale stays 0, which is accepted here as well.
             p.flags = 63;
             p.range_a_count = 1;
         },
         true},
        {"ranges, empty range A", [](PpuPluginLayer& p) { p.flags = 4; }, false},
        {"ranges, range A past 1024",
         [](PpuPluginLayer& p) {
             // First plus count may not exceed 1024: 1020 + 5 = 1025 fails, while 1020 + 4 = 1024
             // in the next row ends on tile 1023 and passes.
             p.flags = 4;
             p.range_a_first = 1020;
             p.range_a_count = 5;
         },
         false},
        {"ranges, range A to 1024",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_first = 1020;
             p.range_a_count = 4;
         },
         true},
        {"ranges, range B first 1024",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_count = 1;
             p.range_b_first = 1024;
             p.range_b_count = 1;
         },
         false},
        {"ranges, range B past 1024",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_count = 1;
             p.range_b_first = 1000;
             p.range_b_count = 25;
         },
         false},
        {"ranges, empty range B at 1024",
         [](PpuPluginLayer& p) {
             // Range B may be empty, unlike range A. Its start is still checked: 1024 + 0 is
             // within the limit, while the 2000 of the next row is refused although the range
             // holds no tile.
             p.flags = 4;
             p.range_a_count = 1;
             p.range_b_first = 1024;
         },
         true},
        {"ranges, empty range B past 1024",
         [](PpuPluginLayer& p) {
             p.flags = 4;
             p.range_a_count = 1;
             p.range_b_first = 2000;
         },
         false},
        {"no ranges: range fields free", [](PpuPluginLayer& p) { p.range_a_first = 5000; }, true},
        {"reserved 30", [](PpuPluginLayer& p) { p.reserved0 = 1; }, false},
        {"reserved 50", [](PpuPluginLayer& p) { p.reserved1 = 1; }, false},
        {"capture off with layers", [](PpuPluginLayer& p) { p.capture_layers = 1; }, false},
        {"capture off with a rectangle", [](PpuPluginLayer& p) { p.capture_width = 1; }, false},
        {"capture 2", [](PpuPluginLayer& p) { p.capture_enabled = 2; }, false},
    };
    // A new base record per row keeps one row's change from leaking into the next.
    for (const LayerRule& r : rules) {
        PpuPluginLayer p = plain_layer();
        r.change(p);
        EXPECT_EQ(gba::validate_plugin_layer(&p), r.valid) << r.what;
    }
    EXPECT_FALSE(gba::validate_plugin_layer(nullptr));
}

// Capture record whose rectangles end exactly on their limits: tiles 10 + 54 = 64 and 0 + 64 = 64,
// screen 0 + 240 = 240 and 100 + 60 = 160. Adding one to a start or a size is therefore enough to
// break a rule.
PpuPluginLayer capturing_layer() {
    PpuPluginLayer p = plain_layer();
    p.capture_enabled = 1;
    p.capture_layers = 3;
    p.capture_tile_x = 10;
    p.capture_tile_width = 54;
    p.capture_tile_y = 0;
    p.capture_tile_height = 64;
    p.capture_x = 0;
    p.capture_width = 240;
    p.capture_y = 100;
    p.capture_height = 60;
    return p;
}

TEST(PluginRecordTest, CaptureRectanglesMustFitTheMapAndTheScreen) {
    // With capture on, an empty layer mask is refused, the reverse of the rule for capture off.
    // Bit 4 (value 16) lies outside the accepted layer bits.
    const LayerRule rules[] = {
        {"whole rectangles", [](PpuPluginLayer&) {}, true},
        {"no layer", [](PpuPluginLayer& p) { p.capture_layers = 0; }, false},
        {"layer bit 4", [](PpuPluginLayer& p) { p.capture_layers = 16; }, false},
        {"tile x 64",
         [](PpuPluginLayer& p) {
             // 64 + 0 does not pass the map limit of 64, yet the record is refused: a rectangle
             // that starts at the limit and holds no tiles does not count as fitting.
             p.capture_tile_x = 64;
             p.capture_tile_width = 0;
         },
         false},
        {"tiles past 64", [](PpuPluginLayer& p) { p.capture_tile_width = 55; }, false},
        {"no tile rows", [](PpuPluginLayer& p) { p.capture_tile_height = 0; }, false},
        {"screen past 240", [](PpuPluginLayer& p) { p.capture_x = 1; }, false},
        {"screen past 160", [](PpuPluginLayer& p) { p.capture_height = 61; }, false},
        {"no screen rows", [](PpuPluginLayer& p) { p.capture_height = 0; }, false},
        {"first line 160",
         [](PpuPluginLayer& p) {
             p.capture_y = 160;
             p.capture_height = 1;
         },
         false},
    };
    for (const LayerRule& r : rules) {
        PpuPluginLayer p = capturing_layer();
        r.change(p);
        EXPECT_EQ(gba::validate_plugin_layer(&p), r.valid) << r.what;
    }
}

TEST(PluginRecordTest, SpriteValidationRules) {
    // Large enough for the biggest accepted sprite, 64 x 64. Being static, the arrays can be used
    // in the lambda below without a capture.
    static const std::uint16_t pixels[64 * 64] = {};
    static const std::uint8_t weights[64 * 64] = {};
    const auto good = [] {
        PpuPluginSprite s{};
        s.active = 1;
        s.pixels = pixels;
        s.weights = weights;
        s.width = 16;
        s.height = 8;
        s.stride = 16;
        return s;
    };
    // Active must hold an accepted value, not just a nonzero one: 2 is refused. The stride may run
    // from the width up to 64, so with width 16 a stride of 15 fails, 64 passes and 65 fails.
    struct Rule {
        const char* what;
        std::function<void(PpuPluginSprite&)> change;
        bool valid;
    } rules[] = {
        {"plain record", [](PpuPluginSprite&) {}, true},
        {"inactive", [](PpuPluginSprite& s) { s.active = 2; }, false},
        {"no pixels", [](PpuPluginSprite& s) { s.pixels = nullptr; }, false},
        {"no weights", [](PpuPluginSprite& s) { s.weights = nullptr; }, false},
        {"width 0", [](PpuPluginSprite& s) { s.width = 0; }, false},
        {"width 65",
         [](PpuPluginSprite& s) {
             // The stride grows with the width, so the row does not fail merely because the stride
             // is below the width.
             s.width = 65;
             s.stride = 65;
         },
         false},
        {"height 0", [](PpuPluginSprite& s) { s.height = 0; }, false},
        {"64 x 64",
         [](PpuPluginSprite& s) {
             // The base stride of 16 would be too small for 64 columns, so it has to be raised
             // too.
             s.width = 64;
             s.height = 64;
             s.stride = 64;
         },
         true},
        {"stride below width", [](PpuPluginSprite& s) { s.stride = 15; }, false},
        {"stride 64", [](PpuPluginSprite& s) { s.stride = 64; }, true},
        {"stride 65", [](PpuPluginSprite& s) { s.stride = 65; }, false},
        {"reserved 34", [](PpuPluginSprite& s) { s.reserved0 = 1; }, false},
        {"reserved 36", [](PpuPluginSprite& s) { s.reserved1 = 1; }, false},
    };
    for (const Rule& r : rules) {
        PpuPluginSprite s = good();
        r.change(s);
        EXPECT_EQ(gba::validate_plugin_sprite(&s), r.valid) << r.what;
    }
    EXPECT_FALSE(gba::validate_plugin_sprite(nullptr));
}

// One object and its expected outcome. x, y is the top left corner, and new_x, new_y is the corner
// after the call. Code 0 means left alone, 1 moved and 2 hidden; codes 0 and 2 leave the position
// as it was.
struct MapCase {
    const char* what;
    std::uint32_t flags;
    std::int32_t x, y, w, h;
    std::uint32_t tile;
    bool regular;
    // Object number, looked up as a bit in visible_objects_low when flag 32 is set.
    std::uint32_t index;
    std::uint32_t code, scale;
    std::int32_t new_x, new_y;
};

// A move adds target minus anchor, here (-60, -40), so (110, 75) becomes (50, 35). An object
// qualifies by its corner or its centre: at x = 95 the corner is 25 from the anchor, but the
// centre at 103 is within 20. Flag 2 drops the centre test.
TEST_F(PluginSlotTest, MapToPluginLayerMovesScalesAndHides) {
    PpuPluginLayer p = plain_layer();
    p.target_x = 60;
    p.target_y = 40;
    // Covers tiles 100 to 109, so with bit 2 set tile 104 may move and tile 5 may not. Flag 16
    // hides such an outsider when its centre is in the region. Flag 8 does so for a large one: 32
    // x 16 is hidden, 31 x 31 stays.
    p.range_a_first = 100;
    p.range_a_count = 10;
    // Scale 0 is valid with and without bit 2, so one record serves the whole table. The mapping
    // reports it as 256, which is full size.
    p.scale = 0;
    const MapCase cases[] = {
        {"corner inside: moved", 0, 110, 75, 16, 16, 0, true, 0, 1, 256, 50, 35},
        {"corner and centre outside: left", 0, 150, 75, 16, 16, 0, true, 0, 0, 256, 150, 75},
        {"centre inside only: moved", 0, 95, 75, 16, 16, 0, true, 0, 1, 256, 35, 35},
        {"centre inside, corner-only flag: left", 2, 95, 75, 16, 16, 0, true, 0, 0, 256, 95, 75},
        {"edge is inside", 0, 140, 100, 8, 8, 0, true, 0, 1, 256, 80, 60},
        {"ranges: outside, centre in, flag 16: hidden", 4 | 16, 112, 72, 16, 16, 5, true, 0, 2, 256, 112, 72},
        {"ranges: outside, away, flag 16: left", 4 | 16, 0, 0, 16, 16, 5, true, 0, 0, 256, 0, 0},
        {"ranges: outside, inside, no hide flag: left", 4, 112, 72, 16, 16, 5, true, 0, 0, 256, 112, 72},
        {"ranges: large object, flag 8: hidden", 4 | 8, 112, 72, 32, 16, 5, true, 0, 2, 256, 112, 72},
        {"ranges: small object, flag 8: left", 4 | 8, 112, 72, 31, 31, 5, true, 0, 0, 256, 112, 72},
        {"ranges: flag 32, invisible: hidden anywhere", 4 | 32, 0, 0, 8, 8, 5, true, 5, 2, 256, 0, 0},
        {"ranges: flag 32, visible: left", 4 | 32, 120, 80, 8, 8, 5, true, 6, 0, 256, 120, 80},
        {"ranges: in range A, away from the region: left", 4, 0, 0, 8, 8, 104, true, 0, 0, 256, 0, 0},
        {"no layer bit 2: tile ranges ignored", 0, 110, 75, 16, 16, 104, true, 0, 1, 256, 50, 35},
    };
    // Marks object 6 as visible and leaves object 5 clear, which decides the two flag 32 rows.
    p.visible_objects_low = 1ull << 6;
    for (const MapCase& c : cases) {
        p.flags = c.flags;
        gba::set_ppu_plugin_layer(&p);
        // An invalid record would also come back as code 0 with the position unchanged, so a
        // "left" row could pass for the wrong reason without this check.
        ASSERT_TRUE(gba::validate_plugin_layer(&p)) << c.what;
        std::int32_t x = c.x, y = c.y;
        const std::uint64_t a = gba::map_to_plugin_layer(&x, &y, c.w, c.h, c.tile, c.regular, c.index);
        EXPECT_EQ(gba::plugin_map_code(a), c.code) << c.what;
        EXPECT_EQ(gba::plugin_map_scale(a), c.scale) << c.what;
        EXPECT_EQ(x, c.new_x) << c.what;
        EXPECT_EQ(y, c.new_y) << c.what;
    }
}

// With a scale, the distance from the anchor is multiplied by scale / 256 and rounded, then added
// to the target. Target and anchor are equal here, so any change in position comes from the
// scaling alone.
TEST_F(PluginSlotTest, ScaledMoveRoundsAwayFromZeroAndSparesAffineObjects) {
    PpuPluginLayer p = plain_layer();
    p.flags = 4;
    p.target_x = 120;
    p.target_y = 80;
    p.range_a_first = 100;
    p.range_a_count = 10;
    p.scale = 128;
    gba::set_ppu_plugin_layer(&p);
    // The distance is 10, and 10 * 128 / 256 = 5 puts x at 125. y sits on the anchor and stays.
    std::int32_t x = 130, y = 80;
    std::uint64_t a = gba::map_to_plugin_layer(&x, &y, 16, 16, 104, true, 0);
    EXPECT_EQ(gba::plugin_map_code(a), 1u);
    EXPECT_EQ(gba::plugin_map_scale(a), 128u);
    EXPECT_EQ(x, 125);
    EXPECT_EQ(y, 80);

    x = 130, y = 80;
    // The false argument marks an affine object. It still counts as moved, but its distance is not
    // scaled and the reported scale is 256.
    a = gba::map_to_plugin_layer(&x, &y, 16, 16, 104, false, 0);
    EXPECT_EQ(gba::plugin_map_code(a), 1u);
    EXPECT_EQ(gba::plugin_map_scale(a), 256u);
    EXPECT_EQ(x, 130);

    // x - anchor = -1 at half scale: R(-128) = -1; +1 gives R(128) = 1; y - anchor = 3: R(384) = 2 (tie away).
    x = 119, y = 83;
    gba::map_to_plugin_layer(&x, &y, 8, 8, 104, true, 0);
    EXPECT_EQ(x, 119);
    EXPECT_EQ(y, 82);
    // Mirrored distances: for y, -3 * 128 = -384, which is -1.5 and rounds to -2, giving 78. Ties
    // move away from the anchor on both sides.
    x = 121, y = 77;
    gba::map_to_plugin_layer(&x, &y, 8, 8, 104, true, 0);
    EXPECT_EQ(x, 121);
    EXPECT_EQ(y, 78);

    // Range B wins over range A and scales while bit 2 is set.
    p.range_b_first = 104;
    p.range_b_count = 1;
    // The slot holds the address of p, so the edited fields take effect without installing the
    // layer again.
    p.scale = 192;
    x = 124, y = 80;  // 4 * 192 = 768 -> 3
    a = gba::map_to_plugin_layer(&x, &y, 8, 8, 104, true, 0);
    EXPECT_EQ(gba::plugin_map_scale(a), 192u);
    EXPECT_EQ(x, 123);
}

// Refused calls return code 0 with scale 256. The scale sits in the upper 32 bits of the result,
// hence 256 shifted by 32.
TEST_F(PluginSlotTest, InvalidLayerOrArgumentsLeaveObjectsAlone) {
    PpuPluginLayer p = plain_layer();
    p.target_x = 0;
    std::int32_t x = 120, y = 80;
    EXPECT_EQ(gba::map_to_plugin_layer(&x, &y, 8, 8, 0, true, 0), std::uint64_t{256} << 32);  // no layer
    p.version = 8;
    gba::set_ppu_plugin_layer(&p);
    EXPECT_EQ(gba::map_to_plugin_layer(&x, &y, 8, 8, 0, true, 0), std::uint64_t{256} << 32);
    // The record is checked again at the next call, so correcting it in place is enough. The two
    // calls that follow are refused for their arguments: a zero width and a null x pointer.
    p.version = 9;
    EXPECT_EQ(gba::map_to_plugin_layer(&x, &y, 0, 8, 0, true, 0), std::uint64_t{256} << 32);
    EXPECT_EQ(gba::map_to_plugin_layer(nullptr, &y, 8, 8, 0, true, 0), std::uint64_t{256} << 32);
    EXPECT_EQ(x, 120);
    // Same record and position with usable arguments: x becomes 120 - 120 + 0 = 0, so the record
    // itself was not what stopped the two calls before.
    EXPECT_EQ(gba::plugin_map_code(gba::map_to_plugin_layer(&x, &y, 8, 8, 0, true, 0)), 1u);
    EXPECT_EQ(x, 0);
}

}  // namespace

namespace {

// More address-only stubs. some_fetch and some_remap from the block above are visible here too,
// since the unnamed namespaces of one source file are the same namespace.
std::int32_t any_y(std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t, std::int32_t*) { return 1; }
std::int32_t any_backdrop(std::int32_t, std::uint32_t, std::uint16_t*) { return 1; }
std::int32_t any_x(std::int32_t, std::int32_t*) { return 1; }

using SessionClearTest = video_test::PpuHookTest;

// clear_ppu_session_hooks treats the slots in two groups: some go back to null, while the object Y
// and backdrop hooks survive. Each value is first moved away from its start state, so a reset that
// does nothing would show.
TEST_F(SessionClearTest, SessionStartClearsWhatItFillsAndKeepsTheUnfilledSlots) {
    using namespace gba;
    g_ppu_synthetic_fetch_hook = some_fetch;
    g_ppu_column_remap_hook = some_remap;
    g_ppu_obj_x_hook = any_x;
    g_ppu_obj_y_attr_hook = any_y;
    g_ppu_backdrop_hook = any_backdrop;
    g_ppu_column_remap_mask = 3;
    g_ppu_layer_remap_mask = 0;
    g_ppu_affine_filter = 1;
    g_ppu_obj_clip_center = 1;
    g_extended_view_active = g_extended_view_masked = 1;
    g_extended_view_left_masked = g_extended_view_right_masked = 1;
    clear_ppu_session_hooks();
    EXPECT_EQ(g_ppu_synthetic_fetch_hook, nullptr);
    EXPECT_EQ(g_ppu_column_remap_hook, nullptr);
    EXPECT_EQ(g_ppu_obj_x_hook, nullptr);
    // A hook installed in either of these two slots before the session starts is still in place
    // afterwards.
    EXPECT_EQ(g_ppu_obj_y_attr_hook, any_y);
    EXPECT_EQ(g_ppu_backdrop_hook, any_backdrop);
    // The masks go back to 0xF rather than 0, because a zero mask would select no layer.
    EXPECT_EQ(g_ppu_column_remap_mask, 0xFu);
    EXPECT_EQ(g_ppu_layer_remap_mask, 0xFu);
    // The OR is zero only if both values are zero, so one comparison covers the pair.
    EXPECT_EQ(g_ppu_affine_filter | g_ppu_obj_clip_center, 0u);
    EXPECT_EQ(
        g_extended_view_active | g_extended_view_masked | g_extended_view_left_masked | g_extended_view_right_masked,
        0u);
}

}  // namespace
