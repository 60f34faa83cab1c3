// The game's extended-view hooks: layer captures and side-map renders at the
// game's own layer routines, the per-frame margin decision, BG0's edge
// columns, wide sprites, the widened clip literals and spawn distances.
#include "games/vzo/extended_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/ppu/obj_decode.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"

namespace vzo {

// The margins the hooks work with. extended_view_entry_hook compares them with the session's
// g_view_margin_* and copies those over when they differ, dropping all tracking.
std::uint32_t g_margin_left = 0;
std::uint32_t g_margin_right = 0;
// This array and the other per-layer ones are indexed by layer number less one: 0 is BG1, 2 is
// BG3.
LayerCapture g_layer_capture[3];
LayerSource g_layer_source[3];
std::uint8_t g_layer_source_seen[3] = {};
Camera g_last_camera[3];
std::uint8_t g_camera_seen[3] = {};
// The second index is the side, 0 for left and 1 for right. fetch_synthetic_layer_entry serves a
// side map only while its flag is set, so clearing the flag is enough to retire the map.
std::uint8_t g_side_valid[3][2] = {};
std::uint8_t g_side_maps[3][2][kSideMapBytes] = {};
// Bit t is set once both sides of layer t have been rendered; frame_decision needs all three, the
// value 7.
std::uint32_t g_ready_layers = 0;
std::uint32_t g_stage_map = 0;
std::int32_t g_stage_camera_x = 0;
std::uint8_t g_bg0_edge_left = 0, g_bg0_edge_right = 0;
// The entry hook collects the flags here during a frame and frame_decision moves them to the live
// pair, so remap_layer_column sees one value for a whole frame.
std::uint8_t g_bg0_edge_left_pending = 0, g_bg0_edge_right_pending = 0;
std::uint64_t g_state_stamp = 0;
// Set around render_synthetic_layer so that function entries during the render do not come back
// into the entry hook.
std::uint8_t g_rendering = 0;
bool g_trace = std::getenv("CORVANTEL_VZO_WS_TRACE") != nullptr;
// The hooks found in place at installation; each of ours passes on what it does not handle itself.
RuntimeFnEntryHook g_previous_entry_hook = nullptr;
gba::PpuObjXHook g_previous_obj_x_hook = nullptr;
gba::PpuColumnRemapHook g_previous_column_remap_hook = nullptr;
gba::CartRead32Hook g_previous_cart_read32_hook = nullptr;
RuntimeThumbAluImmediateHook g_previous_alu_immediate_hook = nullptr;

namespace {

// Cartridge addresses at which widen_obj_clip_literal replaces the value 367.
constexpr std::uint32_t kClipLiterals[12] = {0x08002264, 0x08002360, 0x08002460, 0x0800257C, 0x080026FC, 0x08002844,
                                             0x08002968, 0x08002AB4, 0x08002BE0, 0x08002E28, 0x080030F4, 0x08003350};
// The first two sites widen by the left margin, the third by the right one.
constexpr std::uint32_t kSpawnSites[3] = {0x0800E2D2, 0x0800E2FE, 0x0800E31C};

// What the view has already said, so that each line is printed once.
struct Printed {
    std::uint8_t literal[12] = {};
    std::uint8_t spawn[3] = {};
    // The masks are 0 or 1, so -1 matches none of them and makes the next frame_decision print
    // when tracing is on.
    std::int32_t masked = -1, left = -1, right = -1;
};
Printed g_printed;

std::uint32_t le32(const std::uint8_t* p) { return gba::load_le16(p) | (std::uint32_t{gba::load_le16(p + 2)} << 16); }

// The upper bound leaves room for all four bytes inside the 256 KiB of EWRAM. *out is untouched on
// failure, which ewram_word_or0 relies on for its 0.
bool ewram_word(const gba::GbaBus* bus, std::uint32_t a, std::uint32_t* out) {
    if (a < 0x02000000 || a > 0x0203FFFC) return false;
    *out = le32(bus->ewram + (a - 0x02000000));
    return true;
}

std::uint32_t ewram_word_or0(const gba::GbaBus* bus, std::uint32_t a) {
    std::uint32_t v = 0;
    ewram_word(bus, a, &v);
    return v;
}

std::uint16_t ewram_half(const gba::GbaBus* bus, std::uint32_t a) {
    if (a < 0x02000000 || a > 0x0203FFFE) return 0;
    return gba::load_le16(bus->ewram + (a - 0x02000000));
}

// Unlike the helpers above it also accepts IWRAM, because the camera pointer comes from a guest
// register. Other addresses read as 0.
std::int32_t camera_word(const gba::GbaBus* bus, std::uint32_t a) {
    if (a >= 0x02000000 && a <= 0x0203FFFC) return static_cast<std::int32_t>(le32(bus->ewram + (a - 0x02000000)));
    if (a >= 0x03000000 && a <= 0x03007FFC) return static_cast<std::int32_t>(le32(bus->iwram + (a - 0x03000000)));
    return 0;
}

// A byte of EWRAM or the cartridge image.
bool guest_byte(const gba::GbaBus* bus, std::uint32_t a, std::uint8_t* out) {
    if (a >= 0x02000000 && a <= 0x0203FFFF) {
        *out = bus->ewram[a - 0x02000000];
        return true;
    }
    // The low 25 bits give the ROM offset, so the cartridge mirrors work too: 0x0A000010 reads
    // offset 0x10.
    if (a >= 0x08000000 && bus->rom && (a & 0x1FFFFFF) < bus->rom_size) {
        *out = bus->rom[a & 0x1FFFFFF];
        return true;
    }
    return false;
}

std::uint16_t io16(const gba::GbaBus* bus, std::uint32_t offset) { return bus->io.load16(offset); }

// Both go together: a layer whose side maps are stale must not keep its ready bit, or
// frame_decision would show the margins.
void clear_layer(std::uint32_t t) {
    g_side_valid[t][0] = g_side_valid[t][1] = 0;
    g_ready_layers &= ~(1u << t);
}

std::int32_t chain_column(std::uint32_t layer, std::int32_t x, std::int32_t y, std::int32_t* source) {
    return g_previous_column_remap_hook ? g_previous_column_remap_hook(layer, x, y, source) : 0;
}

// Runs at the entry of a layer routine, while the registers still hold its arguments: R0 the layer
// struct, R1 the camera, R2 the target. render_side_maps uses the copy later.
void capture_layer(const gba::GbaBus* bus, std::uint32_t t, std::uint32_t pc) {
    // These two entries drop the side maps at once; the other two keep them until render_side_maps
    // finds a reason to.
    if (pc == 0x08004ED8 || pc == 0x08003F1C) clear_layer(t);
    LayerCapture& c = g_layer_capture[t];
    c.pending = 1;
    c.struct_address = g_cpu.R[0];
    c.entry = pc;
    c.target = c.target_copy = g_cpu.R[2];
    c.r3 = g_cpu.R[3];
    for (std::uint32_t k = 0; k < 6; ++k) c.words[k] = ewram_word_or0(bus, g_cpu.R[0] + 4 * k);
    c.camera_x = camera_word(bus, g_cpu.R[1]);
    c.camera_y = camera_word(bus, g_cpu.R[1] + 4);
}

void render_side_maps(gba::GbaBus* bus, std::uint32_t t) {
    LayerCapture& c = g_layer_capture[t];
    static constexpr std::uint32_t kTargets[3] = {0, 0x06002000, 0x06003000};
    // R0 must be the struct captured earlier, so a call without a matching capture renders
    // nothing. Layer 0 needs no target check here because the entry hook has already compared its
    // R2.
    if (!c.pending || c.struct_address != g_cpu.R[0] || (t > 0 && c.target != kTargets[t])) return;
    LayerSource& src = g_layer_source[t];
    // Other tiles, chunks or map mean that the old side maps show another scene, so they are
    // dropped before the new source is noted.
    if (!g_layer_source_seen[t] || src.tiles != c.tiles() || src.chunks != c.chunks() || src.map != c.map()) {
        clear_layer(t);
        src = {c.tiles(), c.chunks(), c.map()};
        g_layer_source_seen[t] = 1;
        if (g_trace)
            std::fprintf(stderr, "[vzo:extended-view] layer=%d tiles=%08X chunks=%08X map=%08X camera=%d,%d\n",
                         static_cast<int>(t + 1), c.tiles(), c.chunks(), c.map(), c.camera_x, c.camera_y);
    }
    Camera& cam = g_last_camera[t];
    // A move of more than 30 on either axis counts as a jump: from 100 to 130 the maps are kept,
    // at 131 they are dropped. The difference is taken in 64 bits because the guest's words can be
    // anything.
    if (g_camera_seen[t] && (std::abs(static_cast<std::int64_t>(c.camera_x) - cam.x) > 30 ||
                             std::abs(static_cast<std::int64_t>(c.camera_y) - cam.y) > 30))
        clear_layer(t);
    cam = {c.camera_x, c.camera_y};
    g_camera_seen[t] = 1;
    g_rendering = 1;
    // The side is chosen by a signed shift: margins of 40 render with -40 into side 0 and +40 into
    // side 1.
    const bool left = render_synthetic_layer(bus, c, -static_cast<std::int32_t>(g_margin_left), t, 0);
    const bool right = render_synthetic_layer(bus, c, static_cast<std::int32_t>(g_margin_right), t, 1);
    g_rendering = 0;
    if (left && right) {
        g_ready_layers |= 1u << t;
        // Layer 0 alone supplies the map and camera against which frame_decision checks the
        // stage's bounds.
        if (t == 0) {
            g_stage_map = c.map();
            g_stage_camera_x = c.camera_x;
        }
    } else {
        clear_layer(t);
    }
    // One capture serves one render; the next one needs a new entry into a layer routine.
    c.pending = 0;
}

// Compares DISPCNT and BG1CNT as whole values, so one differing bit means no. Such a screen stays
// unmasked without side maps, and remap_layer_column fills its margins from BG1's edge columns.
bool wide_without_layers(const gba::GbaBus* bus) { return io16(bus, 0) == 0x1300 && io16(bus, 0x0A) == 0x284; }

// Decides for the coming frame whether the margins may be shown: masked hides both, lmask and
// rmask one side each. Doubt about the guest's state masks rather than shows.
void frame_decision(const gba::GbaBus* bus) {
    g_bg0_edge_left = g_bg0_edge_left_pending;
    g_bg0_edge_right = g_bg0_edge_right_pending;
    g_bg0_edge_left_pending = g_bg0_edge_right_pending = 0;
    const std::uint16_t dispcnt = io16(bus, 0);
    // Wants a 64x32-tile background at the given screen base: 0x4200 has size 1 and base 2. Bases
    // 4 and 6 are the addresses 0x06002000 and 0x06003000 that the captures expect.
    const auto layout_ok = [&](std::uint32_t addr, std::uint32_t base) {
        const std::uint16_t cnt = ewram_half(bus, addr);
        return (cnt >> 14) == 1 && ((cnt >> 8) & 0x1F) == base;
    };
    const bool extendable =
        (dispcnt & 7) == 0 && layout_ok(0x02004F36, 2) && layout_ok(0x02004F38, 4) && layout_ok(0x02004F3A, 6);
    std::uint32_t& active = gba::g_extended_view_active;
    std::uint32_t& masked = gba::g_extended_view_masked;
    std::uint32_t& lmask = gba::g_extended_view_left_masked;
    std::uint32_t& rmask = gba::g_extended_view_right_masked;
    if (!extendable || g_ready_layers != 7) {
        active = 0;
        masked = wide_without_layers(bus) ? 0 : 1;
        lmask = rmask = 0;
        // A different screen layout invalidates the maps. If only some layers are still missing,
        // the finished ones are kept.
        if (!extendable) {
            g_ready_layers &= ~7u;
            std::memset(g_side_valid, 0, sizeof g_side_valid);
        }
    } else {
        active = 1;
        masked = lmask = rmask = 0;
        // A lambda, so that a failed check can end the decision early and the trace below still
        // runs.
        [&] {
            std::uint8_t w = 0;
            // The byte at map + 2 is used as the stage width in screens of 240 pixels; without a
            // usable width the right bound cannot be tested, so both sides are masked.
            if (!guest_byte(bus, g_stage_map + 2, &w) || w == 0) {
                masked = 1;
                return;
            }
            const std::int64_t left = g_margin_left, right = g_margin_right;
            // With a left margin of 40, camera 39 masks the side and camera 40 shows it.
            lmask = std::int64_t{g_stage_camera_x} < left;
            // For two screens, 480 pixels, and a right margin of 40, camera 200 ends at column 479
            // and is shown; 201 would reach 480 and is masked.
            rmask = std::int64_t{g_stage_camera_x} + right + 239 >= std::int64_t{w} * 240;
            const std::uint32_t cx = ewram_word_or0(bus, 0x02022C7C), cy = ewram_word_or0(bus, 0x02022C80);
            // The position has 8 fraction bits and lies at the centre of the screen: 0x7800 is 120
            // pixels, 0x5000 is 80. The signed test also refuses values with the top bit set, so
            // the subtractions below cannot wrap.
            if (static_cast<std::int32_t>(cx) <= 0x77FF || static_cast<std::int32_t>(cy) <= 0x4FFF) {
                masked = 1;
                return;
            }
            if (left) {
                // Tests whether the world reaches far enough left before the scan start is
                // computed, which would otherwise wrap below zero. The scan itself is skipped when
                // the side is already masked.
                if (static_cast<std::int64_t>(cx) - 0x7800 < left * 256) lmask = 1;
                else
                    lmask = lmask || !scan_stage_map_range(bus, cx - 0x7800, cx - 0x7800 - g_margin_left * 256,
                                                           cy - 0x5000, cy + 0x4F00);
            }
            if (right)
                rmask = rmask || !scan_stage_map_range(bus, cx + 0x7700, cx + 0x7700 + g_margin_right * 256,
                                                       cy - 0x5000, cy + 0x4F00);
            std::uint8_t scene = 0;
            guest_byte(bus, 0x02022C5C, &scene);
            // In these two scenes the words a and b bound the view as well: a side is masked when
            // its widened edge would pass its bound.
            if (scene == 4 || scene == 5) {
                std::uint32_t a = 0, b = 0;
                if (!peek_guest_word(bus, 0x02022CA0, &a) || !peek_guest_word(bus, 0x02022CA4, &b)) {
                    masked = 1;
                    return;
                }
                // Widened to 64 bits so that taking off the margin can go below zero instead of
                // wrapping.
                const std::int64_t ucx = cx;
                lmask = lmask || std::int64_t{a} > ucx - (left + 120) * 256;
                rmask = rmask || std::int64_t{b} <= ucx + (right + 119) * 256;
            }
        }();
    }
    // Prints only when one of the three masks differs from the last printed set, not on every
    // frame.
    if (g_trace &&
        (static_cast<std::int32_t>(masked) != g_printed.masked || static_cast<std::int32_t>(lmask) != g_printed.left ||
         static_cast<std::int32_t>(rmask) != g_printed.right)) {
        std::fprintf(stderr,
                     "[vzo:extended-view] margins global/left/right=%d/%d/%d layer_x=%d map=%08X viewport=%08X,%08X "
                     "dispcnt=%04X win0=%04X/%04X winin/out=%04X/%04X\n",
                     static_cast<int>(masked), static_cast<int>(lmask), static_cast<int>(rmask), g_stage_camera_x,
                     g_stage_map, ewram_word_or0(bus, 0x02022C7C), ewram_word_or0(bus, 0x02022C80), dispcnt,
                     io16(bus, 0x40), io16(bus, 0x44), io16(bus, 0x48), io16(bus, 0x4A));
        g_printed.masked = static_cast<std::int32_t>(masked);
        g_printed.left = static_cast<std::int32_t>(lmask);
        g_printed.right = static_cast<std::int32_t>(rmask);
    }
}

}  // namespace

void reset_extended_view_state() {
    g_margin_left = 0;
    g_margin_right = 0;
    for (LayerCapture& c : g_layer_capture) c = {};
    for (LayerSource& source : g_layer_source) source = {};
    for (Camera& camera : g_last_camera) camera = {};
    std::memset(g_side_maps, 0, sizeof g_side_maps);
    // Covers the valid, seen, ready and edge flags, which are therefore not listed here.
    tracking_reset();
    g_stage_map = 0;
    g_stage_camera_x = 0;
    g_state_stamp = 0;
    g_rendering = 0;
    // Read again, so the trace follows the environment as it is at the reset.
    g_trace = std::getenv("CORVANTEL_VZO_WS_TRACE") != nullptr;
    g_previous_entry_hook = nullptr;
    g_previous_obj_x_hook = nullptr;
    g_previous_column_remap_hook = nullptr;
    g_previous_cart_read32_hook = nullptr;
    g_previous_alu_immediate_hook = nullptr;
    g_printed = Printed{};
    reset_synthetic_layers();
}

namespace {
[[maybe_unused]] const bool g_reset_registered = runtime_register_process_reset(reset_extended_view_state);
}  // namespace

// Forgets what was seen of the guest but keeps margins, chained hooks and side-map bytes. The
// bytes may stay because nothing reads them once the valid flags are cleared.
void tracking_reset() {
    std::memset(g_side_valid, 0, sizeof g_side_valid);
    g_ready_layers = 0;
    for (LayerCapture& c : g_layer_capture) c.pending = 0;
    std::memset(g_layer_source_seen, 0, sizeof g_layer_source_seen);
    std::memset(g_camera_seen, 0, sizeof g_camera_seen);
    g_bg0_edge_left = g_bg0_edge_right = 0;
    g_bg0_edge_left_pending = g_bg0_edge_right_pending = 0;
}

// May be called again with new margins: a hook that is already ours is not saved as the previous
// one, which would make it call itself without end.
void* install_extended_view_hooks(std::uint32_t left, std::uint32_t right) {
    // Taken out first and registered again below, once it is known whether another remap hook has
    // to be served.
    gba::unregister_ppu_span_provider();
    g_margin_left = left;
    g_margin_right = right;
    g_state_stamp = g_runtime_state_generation;
    tracking_reset();
    // Both margins stay hidden until frame_decision has judged a frame.
    gba::g_extended_view_masked = 1;
    gba::g_extended_view_left_masked = gba::g_extended_view_right_masked = 0;
    g_printed.masked = g_printed.left = g_printed.right = -1;
    std::memset(g_printed.spawn, 0, sizeof g_printed.spawn);
    gba::g_ppu_synthetic_fetch_hook = fetch_synthetic_layer_entry;
    if (gba::g_cart_read32_hook != widen_obj_clip_literal) {
        g_previous_cart_read32_hook = gba::g_cart_read32_hook;
        gba::g_cart_read32_hook = widen_obj_clip_literal;
    }
    if (gba::g_ppu_obj_x_hook != accept_wide_obj_x) {
        g_previous_obj_x_hook = gba::g_ppu_obj_x_hook;
        gba::g_ppu_obj_x_hook = accept_wide_obj_x;
    }
    const auto register_spans = [] {
        // The span builder can describe only our own remapping, so with any other remap hook
        // present the provider is left out.
        if (!g_previous_column_remap_hook && !gba::g_ppu_layer_remap_hook)
            gba::register_ppu_span_provider(build_column_spans, 1);
    };
    if (gba::g_ppu_column_remap_hook != remap_layer_column) {
        g_previous_column_remap_hook = gba::g_ppu_column_remap_hook;
        gba::g_ppu_column_remap_hook = remap_layer_column;
        // Bits 0 and 1 stand for BG0 and BG1, the two layers we remap; a previous hook keeps the
        // layers it had asked for.
        if (g_previous_column_remap_hook) {
            gba::g_ppu_column_remap_mask |= 3;
        } else {
            gba::g_ppu_column_remap_mask = 3;
        }
    }
    register_spans();
    if ((left | right) != 0 && g_runtime_thumb_alu_immediate_hook != widen_spawn_immediate) {
        g_previous_alu_immediate_hook = g_runtime_thumb_alu_immediate_hook;
        g_runtime_thumb_alu_immediate_hook = widen_spawn_immediate;
    }
    if (g_runtime_fn_entry_hook != extended_view_entry_hook) {
        g_previous_entry_hook = g_runtime_fn_entry_hook;
        g_runtime_fn_entry_hook = extended_view_entry_hook;
    }
    return reinterpret_cast<void*>(&g_runtime_fn_entry_hook);
}

// Drives the rest: it captures a layer at its routine, renders the side maps at 0x0800527C and
// decides the frame at 0x08001B68. The previous hook runs first, before the registers are read.
void extended_view_entry_hook(std::uint32_t pc) {
    if (g_rendering) return;
    if (g_previous_entry_hook) g_previous_entry_hook(pc);
    // The session can change the view while the game runs. Maps made for the old margins do not
    // fit the new ones, so tracking starts over.
    if (g_view_margin_left != g_margin_left || g_view_margin_right != g_margin_right) {
        g_margin_left = g_view_margin_left;
        g_margin_right = g_view_margin_right;
        tracking_reset();
        g_printed.masked = g_printed.left = g_printed.right = -1;
        if (g_trace)
            std::fprintf(stderr, "[vzo:extended-view] live geometry changed: margins=%u/%u logical=%ux160\n",
                         g_margin_left, g_margin_right, 240 + g_margin_left + g_margin_right);
    }
    gba::GbaBus* bus = runtime_get_bus();
    if (!bus) return;
    // A new generation means that captures, cameras and side maps describe a guest state that has
    // been replaced.
    if (g_runtime_state_generation != g_state_stamp) {
        g_state_stamp = g_runtime_state_generation;
        tracking_reset();
    }
    const std::uint32_t r0 = g_cpu.R[0], r2 = g_cpu.R[2];
    switch (pc) {
        case 0x080BC48C:
            // The address in R0 picks the one struct that matters; its word at +4 tells whether
            // the left edge is in use, the word at +8 below does the same for the right.
            if (r0 == 0x02023640) g_bg0_edge_left_pending = ewram_word_or0(bus, 0x02023644) != 0;
            break;
        case 0x080BC680:
            if (r0 == 0x02023640) g_bg0_edge_right_pending = ewram_word_or0(bus, 0x02023648) != 0;
            break;
        case 0x08001B68: frame_decision(bus); break;
        case 0x08004ED8:
        case 0x0800507C:
            // Both the struct and the target must match, so other uses of the same routine are
            // ignored.
            if (r0 == 0x02005004 && r2 == 0x0202165C) capture_layer(bus, 0, pc);
            break;
        case 0x08003560:
        case 0x08003F1C:
            if (r2 == 0x06002000 && r0 == 0x02005074) capture_layer(bus, 1, pc);
            else if (r2 == 0x06003000 && r0 == 0x020050E4) capture_layer(bus, 2, pc);
            break;
        case 0x0800527C:
            if (r0 == 0x02005004) render_side_maps(bus, 0);
            else if (r0 == 0x02005074) render_side_maps(bus, 1);
            else if (r0 == 0x020050E4) render_side_maps(bus, 2);
            break;
        default: break;
    }
}

// Maps an output column of the widened line, 0 to left + right + 239, to a source column.
// Returning 1 means *source is set, -1 that the column gets no source; everything else is left to
// the previous hook.
std::int32_t remap_layer_column(std::uint32_t layer, std::int32_t x, std::int32_t y, std::int32_t* source) {
    const std::int32_t left = static_cast<std::int32_t>(g_margin_left);
    const std::int32_t right = static_cast<std::int32_t>(g_margin_right);
    if (!source || (left == 0 && right == 0)) return chain_column(layer, x, y, source);
    const gba::GbaBus* bus = runtime_get_bus();
    if (layer == 1) {
        if (bus && wide_without_layers(bus)) {
            // Repeats the screen's outer columns: with margins of 40, outputs 0 to 39 take column
            // 0 and 280 to 319 take column 239.
            if (x < left) {
                *source = 0;
                return 1;
            }
            if (x > left + 239) {
                *source = 239;
                return 1;
            }
        }
        return chain_column(layer, x, y, source);
    }
    if (layer != 0 || gba::g_extended_view_masked) return chain_column(layer, x, y, source);
    if (bus) {
        const std::uint16_t dispcnt = io16(bus, 0);
        const std::uint16_t win0v = io16(bus, 0x44);
        const std::int32_t top = win0v >> 8, bottom = win0v & 0xFF;
        const bool inside = (top < bottom && bottom <= 160) ? (y >= top && y < bottom) : y >= top;
        if ((dispcnt & 0x2000) && inside) return chain_column(layer, x, y, source);
    }
    if (g_bg0_edge_left && left && !gba::g_extended_view_left_masked) {
        // Moves the 24 leftmost columns to the outer edge. With a margin of 40, outputs 0 to 23
        // show them and their usual place, 40 to 63, returns -1, so they do not appear twice.
        if (x <= 23) {
            *source = x;
            return 1;
        }
        if (x >= left && x <= left + 23) return -1;
    }
    if (g_bg0_edge_right && right && !gba::g_extended_view_right_masked) {
        // The same for the last 16 columns: with margins of 40, outputs 304 to 319 take 224 to 239
        // and 264 to 279 return -1.
        if (x >= left + right + 224 && x < left + right + 240) {
            *source = x - left - right;
            return 1;
        }
        if (x >= left + 224 && x <= left + 239) return -1;
    }
    return chain_column(layer, x, y, source);
}

// Describes a whole line as runs by asking remap_layer_column at a few columns, so both give the
// same picture. When a run cannot be described, kCannot is returned instead of a count.
std::uint32_t build_column_spans(std::uint32_t layer, std::uint32_t line, std::uint32_t width, std::uint32_t,
                                 gba::PpuColumnSpan* runs, std::uint32_t capacity) {
    constexpr std::uint32_t kCannot = 0xFFFFFFFFu;
    if (!runs || capacity < 1 || width < 1 || g_previous_column_remap_hook ||
        gba::g_ppu_column_remap_hook != remap_layer_column)
        return kCannot;
    const std::int64_t left = g_margin_left, right = g_margin_right, w = width;
    // The columns at which the remapping can change. Margins of 40 and a width of 320 give 0, 24,
    // 40, 64, 264, 280, 304 and 320, hence seven runs; a new bound in remap_layer_column needs its
    // point here.
    std::int64_t points[8] = {
        0, w, std::min<std::int64_t>(24, w), left, left + 24, left + 224, left + 240, left + right + 224};
    // Small margins or widths push points outside the line or onto each other; clamping, sorting
    // and unique leave no empty run.
    for (std::int64_t& p : points) p = std::clamp<std::int64_t>(p, 0, w);
    std::sort(std::begin(points), std::end(points));
    const auto end = std::unique(std::begin(points), std::end(points));
    const auto y = static_cast<std::int32_t>(line);
    std::uint32_t count = 0;
    for (auto it = std::begin(points); it + 1 < end; ++it) {
        const auto x0 = static_cast<std::int32_t>(it[0]), x1 = static_cast<std::int32_t>(it[1]);
        std::int32_t s0 = 0;
        const std::int32_t r = remap_layer_column(layer, x0, y, &s0);
        if (r != 1) s0 = 0;
        std::int32_t step = 1;
        // The first two columns give the step and the last one must lie on the same line. Outputs
        // 304 to 319 start at 224 with step 1 and must end at 224 + 15 = 239; a repeated edge
        // column has step 0.
        if (r == 1 && x1 - x0 > 1) {
            std::int32_t s1 = 0, sl = 0;
            if (remap_layer_column(layer, x0 + 1, y, &s1) != 1 || remap_layer_column(layer, x1 - 1, y, &sl) != 1)
                return kCannot;
            step = s1 - s0;
            if ((step != 0 && step != 1) || sl != s0 + (x1 - x0 - 1) * step) return kCannot;
        }
        if (count == capacity) return kCannot;
        runs[count++] = {x0, x1, s0, step, r};
    }
    return count;
}

// Supplies the map entry for a margin column from the rendered side maps; a negative x selects the
// left one. 0 means that there is no entry.
std::int32_t fetch_synthetic_layer_entry(std::uint32_t layer, std::int32_t x, std::int32_t y, std::uint16_t* entry) {
    if (layer < 1 || layer > 3 || !entry) return 0;
    const std::uint32_t t = layer - 1, side = x < 0 ? 0 : 1;
    const gba::GbaBus* bus = runtime_get_bus();
    if (!g_side_valid[t][side] || !bus) return 0;
    const std::uint16_t cnt = io16(bus, 0x08 + 2 * layer);
    // The register must still have the layout that the maps were rendered for: size 1 and screen
    // base 2, 4 or 6 for layers 1 to 3.
    if ((cnt >> 14) != 1 || ((cnt >> 8) & 0x1F) != 2 * layer) return 0;
    const std::int64_t hofs = io16(bus, 0x10 + 4 * layer) & 0x1FF, vofs = io16(bus, 0x12 + 4 * layer) & 0x1FF;
    // The second addition keeps the remainder positive: x = -8 without scroll gives 504, which is
    // block 1, column 31, so entry 1055 in the first row. Rows repeat every 256 lines through the
    // & 31.
    const auto h = static_cast<std::uint32_t>(((std::int64_t{x} + hofs) % 512 + 512) % 512);
    const auto v = static_cast<std::uint32_t>(((std::int64_t{y} + vofs) % 512 + 512) % 512);
    const std::uint32_t index = (h >> 8) * 1024 + ((v >> 3) & 31) * 32 + ((h >> 3) & 31);
    *entry = gba::load_le16(&g_side_maps[t][side][2 * index]);
    return 1;
}

std::int32_t accept_wide_obj_x(std::int32_t x, std::int32_t* out) {
    // Takes over only positions past 255 that begin inside the right margin: with 40, x from 256
    // to 279.
    if (out && x > 255 && x < static_cast<std::int32_t>(g_margin_right) + 240) {
        *out = x;
        return 1;
    }
    return g_previous_obj_x_hook ? g_previous_obj_x_hook(x, out) : 0;
}

int widen_obj_clip_literal(std::uint32_t address, std::uint32_t value, std::uint32_t* replacement) {
    // Value and address must both match, so other reads of 367 stay as they are. With a right
    // margin of 40 the guest sees 407.
    if (value == 367 && replacement) {
        for (std::uint32_t i = 0; i < 12; ++i) {
            if (kClipLiterals[i] != address) continue;
            *replacement = 367 + g_margin_right;
            if (g_trace && !g_printed.literal[i]) {
                g_printed.literal[i] = 1;
                std::fprintf(stderr, "[vzo:extended-view] widened OBJ clip literal %08X: %u -> %u\n", address, 367u,
                             *replacement);
            }
            return 1;
        }
    }
    return g_previous_cart_read32_hook ? g_previous_cart_read32_hook(address, value, replacement) : 0;
}

int widen_spawn_immediate(std::uint32_t pc, std::uint32_t immediate, std::uint32_t* replacement) {
    if (immediate == 12 && replacement) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            if (kSpawnSites[i] != pc) continue;
            // Rounds the margin up to units of 16 pixels: 40 gives 3, so the immediate 12 becomes
            // 15. Without a margin on that side the call goes to the previous hook.
            const std::uint32_t e = ((i < 2 ? g_margin_left : g_margin_right) + 15) >> 4;
            if (e == 0) break;
            *replacement = 12 + e;
            if (g_trace && !g_printed.spawn[i]) {
                g_printed.spawn[i] = 1;
                std::fprintf(stderr, "[vzo:extended-view] widened spawn immediate %08X: %u -> %u\n", pc, 12u,
                             *replacement);
            }
            return 1;
        }
    }
    return g_previous_alu_immediate_hook ? g_previous_alu_immediate_hook(pc, immediate, replacement) : 0;
}

// Reads EWRAM or the cartridge only and does not check alignment. False leaves *out as it was,
// also for a word that would run past the end of the ROM.
bool peek_guest_word(const gba::GbaBus* bus, std::uint32_t address, std::uint32_t* out) {
    if (!bus || !out) return false;
    if (ewram_word(bus, address, out)) return true;
    if (address >= 0x08000000 && bus->rom) {
        const std::uint64_t o = address & 0x1FFFFFF;
        if (o + 4 <= bus->rom_size) {
            *out = le32(bus->rom + o);
            return true;
        }
    }
    return false;
}

}  // namespace vzo
