#pragma once
// This game's adaptation of the widened picture: synthetic side layers for
// its three stage backgrounds, BG0's edge columns moved to the row's edges,
// sprites and spawns widened by the margins, and the per-frame decision
// whether the margins may show (or are pillarboxed). Everything hangs off
// hook slots of the runtime, the bus and the PPU; each hook keeps the slot's
// previous value and passes on what it does not handle.
#include <cstdint>

#include "games/view_geometry.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu_hooks.h"
#include "runtime/dispatch/hook_slots.h"

namespace vzo {

// Layer t = 0, 1, 2 stands for BG1, BG2, BG3.
struct LayerCapture {
    std::uint8_t pending = 0;
    std::uint32_t struct_address = 0;  // R0 at entry: the layer descriptor
    std::uint32_t entry = 0;           // the entry point seen
    std::uint32_t target = 0;          // R2: where the routine writes its map
    std::uint32_t target_copy = 0;
    std::uint32_t r3 = 0;
    std::uint32_t words[6] = {};  // descriptor: x, two words, tiles, chunks, map
    std::int32_t camera_x = 0;
    std::int32_t camera_y = 0;

    std::uint32_t tiles() const { return words[3]; }
    std::uint32_t chunks() const { return words[4]; }
    std::uint32_t map() const { return words[5]; }
};

struct LayerSource {
    std::uint32_t tiles = 0, chunks = 0, map = 0;
};
struct Camera {
    std::int32_t x = 0, y = 0;
};

inline constexpr std::uint32_t kSideMapBytes = 4096;

extern std::uint32_t g_margin_left;
extern std::uint32_t g_margin_right;
extern LayerCapture g_layer_capture[3];
extern LayerSource g_layer_source[3];
extern std::uint8_t g_layer_source_seen[3];
extern Camera g_last_camera[3];
extern std::uint8_t g_camera_seen[3];
extern std::uint8_t g_side_valid[3][2];
extern std::uint8_t g_side_maps[3][2][kSideMapBytes];
extern std::uint32_t g_ready_layers;
extern std::uint32_t g_stage_map;
extern std::int32_t g_stage_camera_x;
extern std::uint8_t g_bg0_edge_left, g_bg0_edge_right;
extern std::uint8_t g_bg0_edge_left_pending, g_bg0_edge_right_pending;
extern std::uint64_t g_state_stamp;
extern std::uint8_t g_rendering;
extern bool g_trace;
extern RuntimeFnEntryHook g_previous_entry_hook;
extern gba::PpuObjXHook g_previous_obj_x_hook;
extern gba::PpuColumnRemapHook g_previous_column_remap_hook;
extern gba::CartRead32Hook g_previous_cart_read32_hook;
extern RuntimeThumbAluImmediateHook g_previous_alu_immediate_hook;

// Returns the address of the function-entry hook slot.
void* install_extended_view_hooks(std::uint32_t left, std::uint32_t right);

void extended_view_entry_hook(std::uint32_t pc);
std::int32_t remap_layer_column(std::uint32_t layer, std::int32_t x, std::int32_t y, std::int32_t* source);
std::uint32_t build_column_spans(std::uint32_t layer, std::uint32_t line, std::uint32_t width,
                                 std::uint32_t margin_left, gba::PpuColumnSpan* runs, std::uint32_t capacity);
std::int32_t fetch_synthetic_layer_entry(std::uint32_t layer, std::int32_t x, std::int32_t y, std::uint16_t* entry);
std::int32_t accept_wide_obj_x(std::int32_t x, std::int32_t* out);
int widen_obj_clip_literal(std::uint32_t address, std::uint32_t value, std::uint32_t* replacement);
int widen_spawn_immediate(std::uint32_t pc, std::uint32_t immediate, std::uint32_t* replacement);
bool peek_guest_word(const gba::GbaBus* bus, std::uint32_t address, std::uint32_t* out);

// Every side byte, the ready bits, the pending and seen flags, the BG0 edges.
void tracking_reset();
// Everything above as a new process has it; a process reset calls it.
void reset_extended_view_state();
// The synthetic layers' last verdict, forgotten.
void reset_synthetic_layers();

// Part of the synthetic side layers (synthetic_layers.cpp).
bool render_synthetic_layer(gba::GbaBus* bus, const LayerCapture& capture, std::int32_t shift, std::uint32_t t,
                            std::uint32_t side);
bool scan_stage_map_range(const gba::GbaBus* bus, std::uint32_t x_from, std::uint32_t x_to, std::uint32_t y_top,
                          std::uint32_t y_bottom);

// What the last rejected or discarded run was stopped by (for tests and the trace).
enum class RunVerdict { accepted, not_made, device, stack_marker, stopped_early };
RunVerdict last_run_verdict();

// Shadow cycles one synthetic run may take before it is stopped.
inline constexpr std::uint64_t kSyntheticRunBudget = 4'000'000;

}  // namespace vzo
