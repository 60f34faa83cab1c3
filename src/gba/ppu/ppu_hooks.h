#pragma once
// Process-wide slots through which code outside the renderer bends it: the
// game's extended view, the widescreen sidecar and trusted mod plug-ins.
// Plain globals, read many times per row on the guest thread without a lock;
// whoever installs a hook keeps the previous value and chains to it.
#include <cstdint>

namespace gba {

using PpuSyntheticFetchHook = std::int32_t (*)(std::uint32_t layer, std::int32_t x, std::int32_t y,
                                               std::uint16_t* entry);
using PpuColumnRemapHook = std::int32_t (*)(std::uint32_t layer, std::int32_t column, std::int32_t line,
                                            std::int32_t* source_column);
using PpuLayerRemapHook = std::int32_t (*)(std::uint32_t layer, std::int32_t x, std::int32_t line,
                                           std::int32_t* source_x, std::int32_t* source_y);
using PpuObjXAttrHook = std::int32_t (*)(std::uint32_t index, std::uint16_t attr0, std::uint16_t attr1,
                                         std::uint16_t attr2, std::int32_t* x);
using PpuObjXHook = std::int32_t (*)(std::int32_t x9, std::int32_t* x);
using PpuObjYAttrHook = std::int32_t (*)(std::uint32_t index, std::uint16_t attr0, std::uint16_t attr1,
                                         std::uint16_t attr2, std::int32_t* y);
using PpuOverlayRowHook = const std::uint8_t* (*)(std::uint32_t line, std::int32_t* start_x, std::int32_t* count);
using PpuBackdropHook = std::int32_t (*)(std::int32_t x, std::uint32_t line, std::uint16_t* colour);
using PpuAffineFilterHook = std::int32_t (*)(std::uint32_t layer, std::uint32_t line);

extern PpuSyntheticFetchHook g_ppu_synthetic_fetch_hook;
extern PpuColumnRemapHook g_ppu_column_remap_hook;
extern PpuLayerRemapHook g_ppu_layer_remap_hook;
extern PpuObjXAttrHook g_ppu_obj_x_attr_hook;
extern PpuObjXHook g_ppu_obj_x_hook;
extern PpuObjYAttrHook g_ppu_obj_y_attr_hook;
extern PpuOverlayRowHook g_ppu_overlay_row_hook;
extern PpuBackdropHook g_ppu_backdrop_hook;
extern PpuAffineFilterHook g_ppu_affine_filter_hook;

extern std::uint32_t g_ppu_column_remap_mask;  // bit n: the column remap acts on BG n
extern std::uint32_t g_ppu_layer_remap_mask;   // bit n: the layer remap acts on BG n
extern std::uint32_t g_ppu_affine_filter;
extern std::uint32_t g_ppu_obj_clip_center;
extern std::uint32_t g_extended_view_active;
extern std::uint32_t g_extended_view_masked;
extern std::uint32_t g_extended_view_left_masked;
extern std::uint32_t g_extended_view_right_masked;

// Interface record between a trusted plug-in and the renderer (72 bytes,
// little-endian, shared with separately built plug-ins).
struct PpuPluginLayer {
    std::uint32_t version;
    std::int16_t anchor_x;
    std::int16_t anchor_y;
    std::int16_t target_x;
    std::int16_t target_y;
    std::uint16_t half_width;
    std::uint16_t half_height;
    std::uint32_t flags;
    std::uint16_t range_a_first;
    std::uint16_t range_a_count;
    std::uint16_t range_b_first;
    std::uint16_t range_b_count;
    std::uint16_t scale;
    std::uint16_t reserved0;
    std::uint64_t visible_objects_low;
    std::uint64_t visible_objects_high;
    std::uint8_t capture_layers;
    std::uint8_t capture_enabled;
    std::uint16_t reserved1;
    std::uint16_t capture_tile_x;
    std::uint16_t capture_tile_y;
    std::uint16_t capture_tile_width;
    std::uint16_t capture_tile_height;
    std::uint16_t capture_x;
    std::uint16_t capture_y;
    std::uint16_t capture_width;
    std::uint16_t capture_height;
    std::uint32_t unused;
};
static_assert(sizeof(PpuPluginLayer) == 72);

// The clearing a game session does at start: the hooks it may fill (all but
// the object y-attribute and backdrop hooks, which nothing fills), the clip
// and filter switches and the extended-view flags; both masks back to 0xF.
void clear_ppu_session_hooks();

// Plug-in sprite record (layout in plugin_layer.h).
struct PpuPluginSprite;

extern const std::uint16_t* g_ppu_plugin_backdrop;  // 240 x 160 BGR555, element line * 240 + x
extern const PpuPluginLayer* g_ppu_plugin_layer;
extern const PpuPluginSprite* g_ppu_plugin_sprite;

void set_ppu_plugin_backdrop(const std::uint16_t* plane);
void set_ppu_plugin_layer(const PpuPluginLayer* layer);
void set_ppu_plugin_sprite(const PpuPluginSprite* sprite);
const std::uint16_t* get_ppu_plugin_backdrop();
const PpuPluginLayer* get_ppu_plugin_layer();
const PpuPluginSprite* get_ppu_plugin_sprite();
void clear_ppu_plugin_layers();
inline bool ppu_plugins_present() { return g_ppu_plugin_backdrop || g_ppu_plugin_layer || g_ppu_plugin_sprite; }

// One run of the column remap over output columns [x0, x1).
struct PpuColumnSpan {
    std::int32_t x0;
    std::int32_t x1;
    std::int32_t source;
    std::int32_t step;
    std::int32_t kind;
};

using PpuSpanProvider = std::uint32_t (*)(std::uint32_t layer, std::uint32_t line, std::uint32_t row_width,
                                          std::uint32_t margin_left, PpuColumnSpan* spans, std::uint32_t capacity);

struct PpuSpanProviderRegistration {
    PpuSyntheticFetchHook saved_fetch_hook;
    PpuColumnRemapHook saved_column_remap_hook;
    PpuLayerRemapHook saved_layer_remap_hook;
    PpuSpanProvider provider;
    std::uint8_t enabled;
    std::uint8_t cache_fetch;
};

extern PpuSpanProviderRegistration g_ppu_span_provider;

void register_ppu_span_provider(PpuSpanProvider provider, std::uint8_t cache_fetch);
void unregister_ppu_span_provider();

}  // namespace gba
