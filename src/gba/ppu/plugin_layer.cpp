/*
 * Checks the plug-in records and decides for one object whether it stays, moves or is hidden. The
 * mapping reads the globally installed layer and validates it on each call, so the later steps can
 * rely on its limits. The tile number is sorted into range B, range A or neither, then the
 * object's corner and centre are tested against a box around the anchor. Objects that take part
 * are shifted from the anchor to the target, and regular ones may be scaled. The answer packs the
 * code into the low half and the scale into the high half.
 */
#include "gba/ppu/plugin_layer.h"

namespace gba {

namespace {

constexpr std::uint32_t kFlagCornerOnly = 1u << 1;
constexpr std::uint32_t kFlagRanges = 1u << 2;
constexpr std::uint32_t kFlagHideLarge = 1u << 3;
constexpr std::uint32_t kFlagHideOutside = 1u << 4;
constexpr std::uint32_t kFlagVisibleSet = 1u << 5;

// A disabled capture must have all its fields at zero, and an enabled one needs at least one layer
// and non-empty spans that fit the 64 x 64 tile map and the 240 x 160 screen.
bool capture_rules_hold(const PpuPluginLayer& p) {
    if (p.capture_enabled > 1 || p.capture_layers > 15) return false;
    if (p.capture_enabled == 0) {
        return p.capture_layers == 0 && p.capture_tile_x == 0 && p.capture_tile_y == 0 && p.capture_tile_width == 0 &&
               p.capture_tile_height == 0 && p.capture_x == 0 && p.capture_y == 0 && p.capture_width == 0 &&
               p.capture_height == 0;
    }
    auto span_ok = [](std::uint32_t first, std::uint32_t count, std::uint32_t limit) {
        // The end may touch the limit: with limit 64, first 60 and count 4 pass, while first 61
        // and count 4 fail.
        return first < limit && count >= 1 && first + count <= limit;
    };
    return p.capture_layers != 0 && span_ok(p.capture_tile_x, p.capture_tile_width, 64) &&
           span_ok(p.capture_tile_y, p.capture_tile_height, 64) && span_ok(p.capture_x, p.capture_width, 240) &&
           span_ok(p.capture_y, p.capture_height, 160);
}

bool range_rules_hold(const PpuPluginLayer& p) {
    // Without tile ranges neither the visible set nor a scale may be given. With them, range A
    // must hold at least one tile and range B may be empty.
    if (!(p.flags & kFlagRanges)) return !(p.flags & kFlagVisibleSet) && p.scale == 0;
    if (p.range_a_first > 1023 || p.range_a_count < 1 || p.range_a_first + p.range_a_count > 1024) return false;
    if (p.range_b_first + p.range_b_count > 1024) return false;
    if (p.range_b_count != 0 && p.range_b_first > 1023) return false;
    return p.scale == 0 || (p.scale >= 128 && p.scale <= 256);
}

// Rounds v / 256 to nearest, ties away from zero.
std::int32_t round_scaled(std::int64_t v) {
    return static_cast<std::int32_t>(v >= 0 ? (v + 128) >> 8 : -((128 - v) >> 8));
}

bool point_inside(const PpuPluginLayer& p, std::int32_t x, std::int32_t y) {
    // Both borders count as inside, so a half width of 10 covers 21 columns.
    return x >= p.anchor_x - p.half_width && x <= p.anchor_x + p.half_width && y >= p.anchor_y - p.half_height &&
           y <= p.anchor_y + p.half_height;
}

bool object_visible(const PpuPluginLayer& p, std::uint32_t index) {
    if (index < 64) return (p.visible_objects_low >> index) & 1;
    if (index < 128) return (p.visible_objects_high >> (index - 64)) & 1;
    return false;
}

std::uint64_t answer(std::uint32_t code, std::uint32_t scale) { return (std::uint64_t{scale} << 32) | code; }

}  // namespace

bool validate_plugin_sprite(const PpuPluginSprite* s) {
    // The stride must cover the width, otherwise the rows would overlap.
    return s && s->active == 1 && s->pixels && s->weights && s->width >= 1 && s->width <= 64 && s->height >= 1 &&
           s->height <= 64 && s->stride >= s->width && s->stride <= 64 && s->reserved0 == 0 && s->reserved1 == 0;
}

bool validate_plugin_layer(const PpuPluginLayer* p) {
    return p && p->version == 9 && p->half_width <= 240 && p->half_height <= 160 && p->flags <= 63 &&
           p->reserved0 == 0 && p->reserved1 == 0 && range_rules_hold(*p) && capture_rules_hold(*p);
}

std::uint64_t map_to_plugin_layer(std::int32_t* x, std::int32_t* y, std::int32_t width, std::int32_t height,
                                  std::uint32_t tile, bool regular, std::uint32_t oam_index) {
    const PpuPluginLayer* layer = g_ppu_plugin_layer;
    if (!x || !y || width <= 0 || height <= 0 || !validate_plugin_layer(layer)) return answer(kPluginMapLeave, 256);
    const PpuPluginLayer& p = *layer;
    const bool corner = point_inside(p, *x, *y);
    const bool centre = point_inside(p, *x + (width >> 1), *y + (height >> 1));
    const bool ranges = p.flags & kFlagRanges;
    // Range B is tested first, so a tile listed in both ranges counts as B.
    const bool in_b = p.range_b_count != 0 && tile >= p.range_b_first && tile < p.range_b_first + p.range_b_count;
    const bool in_a = !in_b && ranges && tile >= p.range_a_first && tile < p.range_a_first + p.range_a_count;

    if (!in_a && !in_b && ranges) {
        // With a visible set, the object's index alone decides for tiles outside both ranges, and
        // its position plays no part.
        if (p.flags & kFlagVisibleSet)
            return answer(object_visible(p, oam_index) ? kPluginMapLeave : kPluginMapHide, 256);
        if (!corner && !centre) return answer(kPluginMapLeave, 256);
        const bool hide = (p.flags & kFlagHideOutside) || ((p.flags & kFlagHideLarge) && (width > 31 || height > 31));
        return answer(hide ? kPluginMapHide : kPluginMapLeave, 256);
    }

    // The corner is enough by default, and so is the centre unless the corner-only flag is set.
    const bool in_region = corner || (!(p.flags & kFlagCornerOnly) && centre);
    if (!in_region) return answer(kPluginMapLeave, 256);
    std::uint32_t scale = 256;
    // A stored scale of 0 means full size. With scale 128, an object 40 columns right of the
    // anchor lands 20 columns right of the target. Objects that are not regular are moved at 256,
    // so their distance to the anchor is kept.
    if (regular && (in_a || (in_b && ranges))) scale = p.scale ? p.scale : 256;
    *x = p.target_x + round_scaled(std::int64_t{*x - p.anchor_x} * scale);
    *y = p.target_y + round_scaled(std::int64_t{*y - p.anchor_y} * scale);
    return answer(kPluginMapMoved, scale);
}

}  // namespace gba
