/*
 * Holds the renderer's process-wide hook slots, switches and plug-in pointers, with the functions
 * that fill and reset them. The state has three separate resets, for session hooks and flags, for
 * plug-in pointers and for the span provider record, and running one leaves the other two groups
 * as they were.
 */
#include "gba/ppu/ppu_hooks.h"

namespace gba {

PpuSyntheticFetchHook g_ppu_synthetic_fetch_hook = nullptr;
PpuColumnRemapHook g_ppu_column_remap_hook = nullptr;
PpuLayerRemapHook g_ppu_layer_remap_hook = nullptr;
PpuObjXAttrHook g_ppu_obj_x_attr_hook = nullptr;
PpuObjXHook g_ppu_obj_x_hook = nullptr;
PpuObjYAttrHook g_ppu_obj_y_attr_hook = nullptr;
PpuOverlayRowHook g_ppu_overlay_row_hook = nullptr;
PpuBackdropHook g_ppu_backdrop_hook = nullptr;
PpuAffineFilterHook g_ppu_affine_filter_hook = nullptr;

// 0xF sets bits 0 to 3, so BG0 to BG3 all take part by default; 0x4 would leave only BG2.
std::uint32_t g_ppu_column_remap_mask = 0xF;
std::uint32_t g_ppu_layer_remap_mask = 0xF;
std::uint32_t g_ppu_affine_filter = 0;
std::uint32_t g_ppu_obj_clip_center = 0;
std::uint32_t g_extended_view_active = 0;
std::uint32_t g_extended_view_masked = 0;
std::uint32_t g_extended_view_left_masked = 0;
std::uint32_t g_extended_view_right_masked = 0;

const std::uint16_t* g_ppu_plugin_backdrop = nullptr;
const PpuPluginLayer* g_ppu_plugin_layer = nullptr;
const PpuPluginSprite* g_ppu_plugin_sprite = nullptr;

PpuSpanProviderRegistration g_ppu_span_provider = {};

// Only the pointer is stored, so the plane must stay alive until it is replaced or cleared.
void set_ppu_plugin_backdrop(const std::uint16_t* plane) { g_ppu_plugin_backdrop = plane; }
void set_ppu_plugin_layer(const PpuPluginLayer* layer) { g_ppu_plugin_layer = layer; }
void set_ppu_plugin_sprite(const PpuPluginSprite* sprite) { g_ppu_plugin_sprite = sprite; }
const std::uint16_t* get_ppu_plugin_backdrop() { return g_ppu_plugin_backdrop; }
const PpuPluginLayer* get_ppu_plugin_layer() { return g_ppu_plugin_layer; }
const PpuPluginSprite* get_ppu_plugin_sprite() { return g_ppu_plugin_sprite; }

// GbaPpu::read_snapshot also calls this once a payload is accepted, so plug-in pointers must be
// set again after a load.
void clear_ppu_plugin_layers() {
    g_ppu_plugin_backdrop = nullptr;
    g_ppu_plugin_layer = nullptr;
    g_ppu_plugin_sprite = nullptr;
}

void clear_ppu_session_hooks() {
    g_ppu_synthetic_fetch_hook = nullptr;
    g_ppu_column_remap_hook = nullptr;
    g_ppu_layer_remap_hook = nullptr;
    g_ppu_obj_x_attr_hook = nullptr;
    g_ppu_obj_x_hook = nullptr;
    g_ppu_overlay_row_hook = nullptr;
    g_ppu_affine_filter_hook = nullptr;
    g_ppu_obj_clip_center = 0;
    g_ppu_affine_filter = 0;
    g_extended_view_active = 0;
    g_extended_view_masked = 0;
    g_extended_view_left_masked = 0;
    g_extended_view_right_masked = 0;
    g_ppu_column_remap_mask = 0xF;
    g_ppu_layer_remap_mask = 0xF;
}

// Copies the hooks installed at this moment; later changes to the slots don't reach the record,
// and a second call overwrites the saved values.
void register_ppu_span_provider(PpuSpanProvider provider, std::uint8_t cache_fetch) {
    g_ppu_span_provider.saved_fetch_hook = g_ppu_synthetic_fetch_hook;
    g_ppu_span_provider.saved_column_remap_hook = g_ppu_column_remap_hook;
    g_ppu_span_provider.saved_layer_remap_hook = g_ppu_layer_remap_hook;
    g_ppu_span_provider.provider = provider;
    g_ppu_span_provider.cache_fetch = cache_fetch;
    g_ppu_span_provider.enabled = 1;
}

// Zeroes the saved hooks too, without writing them back to the live slots.
void unregister_ppu_span_provider() { g_ppu_span_provider = {}; }

}  // namespace gba
