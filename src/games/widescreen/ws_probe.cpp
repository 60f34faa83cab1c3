// The widescreen probe and sidecar (see ws_probe.h). Both chain to the
// function-entry hook they find installed, so arming them never silences
// another instrument; the sidecar's fill runs the guest routine inside the
// same guard as the synthetic side layers and draws only into scratch.
#include "games/widescreen/ws_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "games/guest_sandbox.h"
#include "games/view_geometry.h"
#include "gba/ppu/obj_decode.h"
#include "gba/ppu/ppu_hooks.h"
#include "platform/folder_write.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"

namespace ws {

namespace {

// Serves as the return address of each routine run by the fill: it goes into R14 and onto the
// shadow call stack, so the same value must be pushed, loaded and cancelled.
constexpr std::uint32_t kReturnMark = 0xF0000001;
// Added to the shadow clock afresh before each metatile, so one run that uses up its allowance
// takes nothing from the next.
constexpr std::uint64_t kFillBudget = 40'000'000;

// The probe stores metatile coordinates here, the sidecar stores 8-pixel tile coordinates, so
// cells of the two grids must not be mixed. The valid field holds just 0 or 1, which lets the
// reports add it up as a count.
struct OwnerCell {
    std::int16_t wx = 0, wy = 0;
    std::uint8_t valid = 0;
};

// The owner grid is one 32 x 32 ring of map cells, indexed as row * 32 + column, and holds the
// last metatile drawn into each cell.
struct Probe {
    std::uint32_t metatile = 0, field_camera = 0, main_state = 0, overworld_cb = 0;
    bool armed = false;
    std::uint64_t draws = 0;
    OwnerCell owner[1024];
    RuntimeFnEntryHook previous = nullptr;
};

struct Sidecar {
    // Guest addresses taken from the environment; 0 means not given. Arming insists on metatile
    // and tilemap_ptrs, while the fill checks the others as it needs them.
    std::uint32_t metatile = 0, tilemap_ptrs = 0, map_header = 0, main_state = 0, overworld_cb = 0, cur_coords = 0;
    std::int32_t centre_x = 14, centre_y = 9, origin_x = 12, origin_y = 14;
    // The live flag tells the fetch hook that world_x, world_y and io are usable. The filling flag
    // marks the sidecar's own runs of the routine, so that its draw hook ignores them.
    bool active = false, log_draws = false, armed = false, live = false, filling = false;
    const std::uint8_t* io = nullptr;
    std::int32_t world_x = 0, world_y = 0;
    OwnerCell owner[1024];
    // Indexed by layer, then world row & 31, then world column & 63. Tiles 64 columns or 32 rows
    // apart therefore share a slot.
    std::uint16_t cache[3][32][64] = {};
    std::uint8_t valid[32][64] = {};
    // Holds the world position stored in each slot, which tells apart tiles that share it. One tag
    // and one valid flag cover all three layers, so the layers of a slot have to be written
    // together.
    std::uint32_t tags[32][64] = {};
    std::uint64_t draws = 0, syncs = 0, active_calls = 0, provider_calls = 0, provider_hits = 0;
    RuntimeFnEntryHook previous = nullptr;
};

Probe g_probe;
Sidecar g_sidecar;

// Base 0 accepts decimal, 0x hex and octal with a leading zero. Unset, empty and non-numeric text
// all give 0, so callers can't tell an explicit 0 from a missing switch.
std::uint32_t env_number(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)) : 0;
}
// Looks at the first character only: "no" counts as on, and "0x1" counts as off.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

// A 16-bit read of EWRAM, IWRAM or VRAM; elsewhere 0.
std::uint16_t peek_ram_half(const gba::GbaBus* bus, std::uint32_t a) {
    // Clearing bit 0 aligns the address and also keeps the second byte inside the region when the
    // last odd address is asked for.
    a &= ~1u;
    if (a >= 0x02000000 && a < 0x02040000) return gba::load_le16(bus->ewram + (a - 0x02000000));
    if (a >= 0x03000000 && a < 0x03008000) return gba::load_le16(bus->iwram + (a - 0x03000000));
    if (a >= 0x06000000 && a < 0x06018000) return gba::load_le16(bus->vram + (a - 0x06000000));
    return 0;
}
// Built from two separate half reads, so an address that is only halfword aligned works, and a
// half outside the three regions reads as 0.
std::uint32_t peek_ram_word(const gba::GbaBus* bus, std::uint32_t a) {
    return peek_ram_half(bus, a) | (std::uint32_t{peek_ram_half(bus, a + 2)} << 16);
}
std::uint32_t iwram_word(const gba::GbaBus* bus, std::uint32_t a) {
    // 0x03007FFC is the last address with four bytes left in IWRAM.
    if (a < 0x03000000 || a > 0x03007FFC) return 0;
    return peek_ram_word(bus, a);
}
std::uint16_t iwram_half(const gba::GbaBus* bus, std::uint32_t a) {
    if (a < 0x03000000 || a > 0x03007FFE) return 0;
    return peek_ram_half(bus, a);
}
// Writes a word straight into EWRAM or IWRAM (no observer); false elsewhere.
bool poke_ram_word(gba::GbaBus* bus, std::uint32_t a, std::uint32_t v) {
    std::uint8_t* p = nullptr;
    // The upper bounds leave room for all four bytes, so a word that would run past the end of
    // either region is refused whole.
    if (a >= 0x02000000 && a <= 0x0203FFFC) p = bus->ewram + (a - 0x02000000);
    else if (a >= 0x03000000 && a <= 0x03007FFC) p = bus->iwram + (a - 0x03000000);
    if (!p) return false;
    // Stores the low byte first, the guest's order, and puts no alignment demand on the address.
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
    return true;
}

// Rounds towards minus infinity, where plain division rounds towards zero and would put pixels -7
// to 7 in one tile. For example -1 gives -(8 / 8) = -1, -8 gives -(15 / 8) = -1 and -9 gives -(16
// / 8) = -2.
std::int32_t floor_div8(std::int32_t v) { return v >= 0 ? v / 8 : -((7 - v) / 8); }

// Moves v in steps of 32 until it is within 16 of ref, which turns a position in the 32-tile ring
// into the nearest world position. With v = 12 and ref = 100 it goes 44, 76, 108 and stops, 8
// away.
std::int32_t align(std::int32_t v, std::int32_t ref) {
    while (v - ref > 16) v -= 32;
    while (ref - v > 16) v += 32;
    return v;
}

// Packs the low 16 bits of both coordinates. The mask on wx stops the sign bits of a negative
// column from spilling into the row half: (-1, 2) gives 0x0002FFFF.
std::uint32_t tag_of(std::int32_t wx, std::int32_t wy) {
    return (static_cast<std::uint32_t>(wy) << 16) | (static_cast<std::uint32_t>(wx) & 0xFFFF);
}

// Records the four tiles of one metatile whose top left cell is c, each with its own world tile.
// The mask wraps past the end of the grid: c = 1022 marks cells 1022, 1023, 30 and 31.
void set_owner(OwnerCell* grid, std::uint32_t c, std::int32_t wx, std::int32_t wy) {
    const std::uint32_t cells[4] = {c, c + 1, c + 32, c + 33};
    const std::int32_t dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k)
        grid[cells[k] & 0x3FF] = {static_cast<std::int16_t>(wx + dx[k]), static_cast<std::int16_t>(wy + dy[k]), 1};
}

const gba::GbaBus* bus_or_null() { return runtime_get_bus(); }

}  // namespace

// The hooks have to be unlinked before the structs are cleared, because the pointers to the
// earlier hooks live in them. If the probe was armed on top of the sidecar, the first test
// uncovers the sidecar's hook and the second then removes it.
void reset_widescreen_instruments() {
    if (g_runtime_fn_entry_hook == record_probe_draw) g_runtime_fn_entry_hook = g_probe.previous;
    if (g_runtime_fn_entry_hook == record_sidecar_draw) g_runtime_fn_entry_hook = g_sidecar.previous;
    if (gba::g_ppu_synthetic_fetch_hook == fetch_sidecar_entry) gba::g_ppu_synthetic_fetch_hook = nullptr;
    g_probe = Probe{};
    g_sidecar = Sidecar{};
}

namespace {
// The variable exists so that the registration runs during static initialisation.
[[maybe_unused]] const bool g_reset_registered = runtime_register_process_reset(reset_widescreen_instruments);
}  // namespace

void arm_widescreen_probe() {
    if (g_probe.armed) return;
    // Bit 0 is cleared here and again on the pc in the hook, so the address matches with or
    // without its Thumb bit.
    const std::uint32_t metatile = env_number("CORVANTEL_WS_PROBE_METATILE") & ~1u;
    if (metatile == 0) return;
    g_probe.metatile = metatile;
    g_probe.field_camera = env_number("CORVANTEL_WS_PROBE_FIELDCAMERA");
    g_probe.main_state = env_number("CORVANTEL_WS_PROBE_MAINSTATE");
    g_probe.overworld_cb = env_number("CORVANTEL_WS_PROBE_OVERWORLD_CB") & ~1u;
    for (OwnerCell& c : g_probe.owner) c = {};
    // The hook must never become its own predecessor, since record_probe_draw would then call
    // itself without end.
    g_probe.previous = g_runtime_fn_entry_hook != record_probe_draw ? g_runtime_fn_entry_hook : nullptr;
    g_runtime_fn_entry_hook = record_probe_draw;
    g_probe.armed = true;
    std::fprintf(stderr, "[ws-probe] armed: metatile=0x%08X fieldcamera=0x%08X mainstate=0x%08X overworld_cb=0x%08X\n",
                 g_probe.metatile, g_probe.field_camera, g_probe.main_state, g_probe.overworld_cb);
}

bool widescreen_probe_armed() { return g_probe.armed; }

// Runs on function entry, while the guest's argument registers still hold what the caller passed.
// The earlier hook is called first and for every pc, not just for the metatile routine.
void record_probe_draw(std::uint32_t pc) {
    if (g_probe.previous) g_probe.previous(pc);
    if ((pc & ~1u) != g_probe.metatile) return;
    ++g_probe.draws;
    // R1 is the map cell of the metatile's top left tile, R2 and R3 its world metatile column and
    // row. All four cells get the same owner here, unlike set_owner, which gives each its own
    // tile.
    const std::uint32_t c = g_cpu.R[1];
    for (std::uint32_t cell : {c, c + 1, c + 32, c + 33})
        g_probe.owner[cell & 0x3FF] = {static_cast<std::int16_t>(g_cpu.R[2]), static_cast<std::int16_t>(g_cpu.R[3]), 1};
}

void arm_widescreen_sidecar() {
    // The switch has to parse as a non-zero number, so a word such as "yes" leaves the sidecar
    // off.
    if (g_sidecar.armed || env_number("CORVANTEL_WS_SIDECAR") == 0) return;
    Sidecar& s = g_sidecar;
    s.metatile = env_number("CORVANTEL_WS_SC_METATILE") & ~1u;
    s.tilemap_ptrs = env_number("CORVANTEL_WS_SC_TILEMAP_PTRS");
    s.map_header = env_number("CORVANTEL_WS_SC_MAPHEADER");
    s.main_state = env_number("CORVANTEL_WS_SC_MAINSTATE");
    s.overworld_cb = env_number("CORVANTEL_WS_SC_OVERWORLD_CB") & ~1u;
    s.active = env_on("CORVANTEL_WS_SC_ACTIVE");
    s.log_draws = env_on("CORVANTEL_WS_SC_LOGDM");
    s.cur_coords = env_number("CORVANTEL_WS_SC_CURCOORDS");
    // A value of 0 counts as missing and yields the fallback, so these offsets can't be set to 0
    // from the environment.
    const auto keep = [](const char* name, std::int32_t fallback) {
        const std::uint32_t v = env_number(name);
        return v ? static_cast<std::int32_t>(v) : fallback;
    };
    s.centre_x = keep("CORVANTEL_WS_SC_CENTERX", 14);
    s.centre_y = keep("CORVANTEL_WS_SC_CENTERY", 9);
    s.origin_x = keep("CORVANTEL_WS_SC_C2X", 12);
    s.origin_y = keep("CORVANTEL_WS_SC_C2Y", 14);
    // Without the routine's address no draw can be recognised, and without the pointer table there
    // is no map to read or redirect. No hook has been installed at this point, so returning leaves
    // the runtime as it was.
    if (s.metatile == 0 || s.tilemap_ptrs == 0) {
        std::fputs("[ws-sidecar] NOT armed: need CORVANTEL_WS_SC_METATILE and _TILEMAP_PTRS\n", stderr);
        return;
    }
    for (OwnerCell& c : s.owner) c = {};
    std::memset(s.cache, 0, sizeof s.cache);
    std::memset(s.valid, 0, sizeof s.valid);
    // An all-ones tag equals the tag of tile (-1, -1), so a tag match alone does not prove that a
    // slot was filled. This is why readers of the tags test valid as well.
    std::memset(s.tags, 0xFF, sizeof s.tags);
    if (g_runtime_fn_entry_hook && g_runtime_fn_entry_hook != record_sidecar_draw)
        std::fputs("[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n",
                   stderr);
    // The hook found here is kept and record_sidecar_draw passes calls on to it; the test prevents
    // the sidecar from chaining to itself.
    s.previous = g_runtime_fn_entry_hook != record_sidecar_draw ? g_runtime_fn_entry_hook : nullptr;
    g_runtime_fn_entry_hook = record_sidecar_draw;
    // Unlike the function-entry hook, this one replaces whatever was installed and keeps no
    // predecessor.
    gba::g_ppu_synthetic_fetch_hook = fetch_sidecar_entry;
    s.armed = true;
    std::fprintf(stderr, "[ws-sidecar] armed: metatile=0x%08X tilemap_ptrs=0x%08X cache=%dx%d\n", s.metatile,
                 s.tilemap_ptrs, 64, 32);
}

bool widescreen_sidecar_armed() { return g_sidecar.armed; }
bool widescreen_sidecar_active() { return g_sidecar.armed && g_sidecar.active; }

void record_sidecar_draw(std::uint32_t pc) {
    Sidecar& s = g_sidecar;
    // Nothing is passed on during a fill, so other instruments do not count draws that the game
    // never made.
    if (s.previous && !s.filling) s.previous(pc);
    // Draws made by the fill must not reach the owner grid: they all aim at cell 0 and would
    // overwrite the game's real owners there.
    if ((pc & ~1u) != s.metatile || s.filling) return;
    const std::uint32_t c = g_cpu.R[1], off = c & 0x3FF;
    const auto mtx = static_cast<std::int32_t>(g_cpu.R[2]), mty = static_cast<std::int32_t>(g_cpu.R[3]);
    if (s.log_draws) {
        std::fprintf(stderr, "[ws-dm] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", off, c & 31, off >> 5, mtx,
                     mty, 2 * mtx, 2 * mty);
        std::fflush(stderr);
    }
    ++s.draws;
    // One metatile is 2 x 2 tiles, hence the doubling: metatile (5, 3) owns tiles (10, 6) to (11,
    // 7).
    set_owner(s.owner, c, 2 * mtx, 2 * mty);
}

// Copies the game's own map entries into the cache. The owner grid supplies the world tile for
// each ring cell, so only cells seen by record_sidecar_draw are copied.
void sync_widescreen_sidecar() {
    Sidecar& s = g_sidecar;
    const gba::GbaBus* bus = bus_or_null();
    if (!s.armed || !bus) return;
    std::uint32_t ptr[3];
    for (std::uint32_t l = 0; l < 3; ++l) ptr[l] = peek_ram_word(bus, s.tilemap_ptrs + 4 * l);
    // A zero first pointer skips the copy, though the sync is still counted. The three pointers
    // are read from guest memory again on each call.
    if (ptr[0] != 0) {
        for (std::uint32_t k = 0; k < 1024; ++k) {
            const OwnerCell& o = s.owner[k];
            if (!o.valid) continue;
            for (std::uint32_t l = 0; l < 3; ++l) {
                // Entries are two bytes wide, so ring cell k sits at byte 2 * k of each layer's
                // map.
                s.cache[l][o.wy & 31][o.wx & 63] = peek_ram_half(bus, ptr[l] + 2 * k);
                s.valid[o.wy & 31][o.wx & 63] = 1;
            }
        }
    }
    ++s.syncs;
}

// Runs the guest's metatile routine for the margin columns that the cache lacks, with its output
// redirected to scratch, and copies the entries into the cache. Everything it disturbs is saved
// first and put back at the end, so the game continues as if no run had taken place.
void fill_widescreen_sidecar_cache() {
    Sidecar& s = g_sidecar;
    gba::GbaBus* bus = runtime_get_bus();
    if (!s.armed || !s.map_header || !bus) return;
    // The word at main_state + 4 is compared without its Thumb bit. If either address is not
    // given, the test is skipped and the extended view stays unmasked.
    if (s.main_state && s.overworld_cb && (peek_ram_word(bus, s.main_state + 4) & ~1u) != s.overworld_cb) {
        gba::g_extended_view_masked = 1;
        return;
    }
    gba::g_extended_view_masked = 0;
    const std::uint32_t header = peek_ram_word(bus, s.map_header);
    // Clearing live makes fetch_sidecar_entry answer 0 for each request until a later fill finds
    // both a position and a map header.
    if (!s.cur_coords || header == 0) {
        s.live = false;
        return;
    }
    // The cast to a signed 16-bit value keeps positions left of or above the map origin negative.
    const auto cx = static_cast<std::int16_t>(peek_ram_half(bus, s.cur_coords));
    const auto cy = static_cast<std::int16_t>(peek_ram_half(bus, s.cur_coords + 2));
    // Turns the metatile position into the tile at the view's left and top edge. With the default
    // offsets, (10, 8) gives 2 * 10 - 14 = 6 and 2 * 8 - 9 = 7.
    s.world_x = 2 * cx - s.centre_x;
    s.world_y = 2 * cy - s.centre_y;
    if (bus->write_observer) return;  // another guard is running
    s.io = bus->io.regs;
    s.live = true;

    const GuestCpuState saved_cpu = g_cpu;
    // One static image serves every call. The write_observer test above turns away a nested fill,
    // which would otherwise overwrite it while still in use.
    static RuntimeCallStackImage saved_stack;
    runtime_call_stack_save(&saved_stack);
    const std::uint32_t saved_tick = g_runtime_shadow_tick;
    const std::uint64_t saved_clock = g_runtime_shadow_clock, saved_budget = g_runtime_shadow_budget;
    // The idle-loop elision compares the access count: the fill leaves it as it was.
    const std::uint64_t saved_accesses = g_runtime_io_sync_count;
    const std::uint32_t saved_trace = g_runtime_insn_trace;
    std::uint32_t saved_ptrs[3];
    for (std::uint32_t l = 0; l < 3; ++l) saved_ptrs[l] = peek_ram_word(bus, s.tilemap_ptrs + 4 * l);
    // The blocks lie 0x800 bytes apart, the size of one 32 x 32 map of two-byte entries, so the
    // three layers can't overlap.
    static constexpr std::uint32_t kScratch[3] = {0x0600C000, 0x0600C800, 0x0600D000};
    // 128 bytes are the first two rows of a block. A metatile drawn at cell 0 touches cells 0, 1,
    // 32 and 33, the last of which ends at byte 68.
    std::uint8_t saved_scratch[3][128];
    for (std::uint32_t l = 0; l < 3; ++l) std::memcpy(saved_scratch[l], bus->vram + (kScratch[l] - 0x06000000), 128);
    // The routine draws into scratch blocks only, never the game's live maps.
    bool redirected = true;
    // One pointer that can't be written leaves redirected false, and then the loop below runs
    // nothing, since the routine would draw into a live map.
    for (std::uint32_t l = 0; l < 3; ++l)
        redirected = redirected && poke_ram_word(bus, s.tilemap_ptrs + 4 * l, kScratch[l]);

    games::HostSideState host;
    {
        games::GuestWriteTransaction tx(*bus);
        bus->write_observer = &tx;
        tx.active = 1;
        host.park();
        g_runtime_shadow_tick = 1;
        g_runtime_insn_trace = 0;
        s.filling = true;
        // The shift turns tiles into metatiles and rounds down for negative positions too: -3
        // gives -2.
        const std::int32_t ox = s.world_x >> 1, oy = s.world_y >> 1;
        // 13 metatile rows are 26 tiles, fewer than the cache's 32 rows, so no two rows of one
        // pass share a slot.
        for (std::int32_t i = oy - 1; i <= oy + 11 && redirected; ++i) {
            // 24 metatile columns are 48 tiles, which likewise fits the 64 cache columns. Widening
            // either range beyond the cache would let one pass overwrite its own results.
            for (std::int32_t j = ox - 4; j <= ox + 19; ++j) {
                // The 15 columns of the normal view, 240 pixels, are skipped. That leaves 4
                // columns on the left and 5 on the right, at most 9 * 13 = 117 runs.
                if (j >= ox && j <= ox + 14) continue;
                const std::int32_t tx0 = 2 * j, ty0 = 2 * i;
                // The top left tile stands for the whole metatile, because the four tiles are
                // stored together below.
                if (s.valid[ty0 & 31][tx0 & 63] && s.tags[ty0 & 31][tx0 & 63] == tag_of(tx0, ty0)) continue;
                g_runtime_shadow_budget = g_runtime_shadow_clock + kFillBudget;
                g_cpu.R[0] = header;
                // Cell 0 makes the routine write to the start of each scratch block, where the
                // copy below expects the entries.
                g_cpu.R[1] = 0;
                g_cpu.R[2] = static_cast<std::uint32_t>(j);
                g_cpu.R[3] = static_cast<std::uint32_t>(i);
                g_cpu.R[14] = kReturnMark;
                // The state bit has to agree with the address: the routine is Thumb code, and its
                // stored address lost bit 0 when arming, so the dispatch adds it back.
                g_cpu.cpsr |= CPSR_T_BIT;
                // Taken before the push. A routine that returns through the mark has popped it
                // again, so any other depth afterwards means that it did not come back normally.
                const std::uint32_t depth = runtime_call_stack_depth();
                bool early = false;
                try {
                    runtime_call_push_return(kReturnMark);
                    runtime_dispatch(s.metatile | 1);
                    early = host.stopped_early() || runtime_call_stack_depth() != depth;
                    runtime_call_cancel_return(kReturnMark);
                } catch (...) {
                    // An exception is treated as a stopped run and goes no further, because
                    // leaving here would skip all the restoring below.
                    early = true;
                }
                ++s.active_calls;
                // Done after finished and stopped runs alike, so frames left behind by one
                // metatile can't pile up or mislead the next depth test.
                runtime_call_stack_load(saved_stack);
                if (early) {
                    host.restore();
                    host.park();
                    continue;  // a stopped run leaves nothing in the cache
                }
                static constexpr std::uint32_t kCells[4] = {0, 1, 32, 33};
                for (std::uint32_t l = 0; l < 3; ++l)
                    for (std::uint32_t k = 0; k < 4; ++k) {
                        // Bit 0 of k is the column and bit 1 the row, matching kCells: k = 2 is
                        // cell 32, the tile below the top left one.
                        const std::int32_t wx = tx0 + static_cast<std::int32_t>(k & 1);
                        const std::int32_t wy = ty0 + static_cast<std::int32_t>(k >> 1);
                        s.cache[l][wy & 31][wx & 63] =
                            gba::load_le16(bus->vram + (kScratch[l] - 0x06000000) + 2 * kCells[k]);
                        s.valid[wy & 31][wx & 63] = 1;
                        s.tags[wy & 31][wx & 63] = tag_of(wx, wy);
                    }
            }
        }
        s.filling = false;
        // Rolls back what the transaction recorded. It must come after the loop, which has by then
        // copied the drawn entries out of scratch.
        tx.undo();
    }
    host.restore();
    g_runtime_shadow_tick = saved_tick;
    g_runtime_shadow_clock = saved_clock;
    g_runtime_shadow_budget = saved_budget;
    g_runtime_io_sync_count = saved_accesses;
    g_runtime_insn_trace = saved_trace;
    // poke_ram_word writes past the observer, so the redirected pointers are put back by hand from
    // the saved copies.
    for (std::uint32_t l = 0; l < 3; ++l) poke_ram_word(bus, s.tilemap_ptrs + 4 * l, saved_ptrs[l]);
    for (std::uint32_t l = 0; l < 3; ++l) std::memcpy(bus->vram + (kScratch[l] - 0x06000000), saved_scratch[l], 128);
    g_cpu = saved_cpu;
    runtime_call_stack_load(saved_stack);
}

// Returns 1 with the entry filled in, or 0 with the entry untouched. Calls are counted before the
// checks, so the report's call count includes refused requests.
std::int32_t fetch_sidecar_entry(std::uint32_t layer, std::int32_t x, std::int32_t y, std::uint16_t* entry) {
    Sidecar& s = g_sidecar;
    ++s.provider_calls;
    if (!s.armed || layer < 1 || layer > 3 || !entry || !s.live || !s.io) return 0;
    // Each read takes only the low byte of the scroll register, which is the offset within 256
    // pixels, or one turn of the 32-tile ring.
    const std::int32_t hs = s.io[0x10 + 4 * layer], vs = s.io[0x12 + 4 * layer];
    // Ring position plus origin is known only modulo 32, so align picks the copy nearest the world
    // position. With hs = 20, origin 12 and world_x = 70, 2 + 12 = 14 becomes 78.
    const std::int32_t wx0 = align(hs / 8 + s.origin_x, s.world_x), wy0 = align(vs / 8 + s.origin_y, s.world_y);
    // Moves from the left edge's tile to the tile under x. Continuing with hs = 20 and x = -5,
    // pixel 15 lies in tile 1 and the edge in tile 2, so the result is 78 + 1 - 2 = 77.
    const std::int32_t wx = wx0 + floor_div8(x + hs) - hs / 8, wy = wy0 + floor_div8(y + vs) - vs / 8;
    // The tag comparison rejects a slot that holds a tile 64 columns or 32 rows away, which would
    // otherwise show up as a wrong piece of the map.
    if (s.valid[wy & 31][wx & 63] && s.tags[wy & 31][wx & 63] == tag_of(wx, wy)) {
        *entry = s.cache[layer - 1][wy & 31][wx & 63];
        ++s.provider_hits;
        return 1;
    }
    return 0;
}

namespace {

const char* size_name(std::uint32_t size) {
    static const char* const kNames[4] = {"256x256", "512x256", "256x512", "512x512"};
    return kNames[size & 3];
}

// Gives the shorter signed way round a 32-tile ring, from -16 to 15: 31 becomes -1 and 16 becomes
// -16.
std::int32_t wrap16(std::int32_t v) {
    v &= 31;
    return v >= 16 ? v - 32 : v;
}

}  // namespace

// Walks the tiles of a widened view along one ring row and compares each cell's owner with the
// metatile that belongs there. It returns true only once the file has been committed.
bool write_widescreen_provenance_report(const char* path, std::int32_t extra_px) {
    const gba::GbaBus* bus = bus_or_null();
    if (!g_probe.armed || !path || !*path || !bus) return false;
    corvantel::platform::MadeFile out(path);
    std::FILE* f = out.stream();
    if (!f) return false;
    const auto reg = [&](std::uint32_t o) { return bus->io.load16(o); };
    std::fprintf(f, "# widescreen tilemap-provenance report\n");
    std::fprintf(f, "metatile=0x%08X  draws_recorded=%llu  extra_px=%d\n", g_probe.metatile,
                 static_cast<unsigned long long>(g_probe.draws), extra_px);
    std::fprintf(f, "DISPCNT=0x%04X  mode=%u\n", reg(0), reg(0) & 7u);
    for (std::uint32_t n = 0; n < 4; ++n) {
        const std::uint32_t h = reg(0x10 + 4 * n), v = reg(0x12 + 4 * n);
        std::fprintf(f, "BG%d HOFS=%u VOFS=%u (tilecol=%u tilerow=%u)\n", static_cast<int>(n), h, v, (h >> 3) & 31,
                     (v >> 3) & 31);
    }
    if (g_probe.main_state) {
        const std::uint32_t cb = iwram_word(bus, g_probe.main_state + 4);
        std::fprintf(f, "mainstate.callback=0x%08X  overworld=%s\n", cb,
                     g_probe.overworld_cb && g_probe.overworld_cb == (cb & ~1u) ? "YES" : "no/unknown");
    }
    if (g_probe.field_camera) {
        std::fprintf(f, "fieldcamera @0x%08X:", g_probe.field_camera);
        // iwram_half returns 0 outside IWRAM, so a field camera address elsewhere prints as zeros.
        for (std::uint32_t k = 0; k < 12; ++k) std::fprintf(f, " %04X", iwram_half(bus, g_probe.field_camera + 2 * k));
        std::fprintf(f, "\n");
    }
    int valid = 0, bad_cols = 0, bad_rows = 0;
    for (const OwnerCell& c : g_probe.owner) valid += c.valid;
    // In a consistent ring all drawn cells of a column carry the same world column. Each valid
    // cell is compared with the valid one before it, and a single mismatch marks the column for
    // good.
    for (int col = 0; col < 32; ++col) {
        bool seen = false, bad = false;
        std::int16_t wx = 0;
        for (int row = 0; row < 32; ++row) {
            const OwnerCell& c = g_probe.owner[row * 32 + col];
            if (!c.valid) continue;
            if (seen && c.wx != wx) bad = true;
            seen = true;
            wx = c.wx;
        }
        bad_cols += bad;
    }
    // The same test turned round: the drawn cells of a row must agree on the world row.
    for (int row = 0; row < 32; ++row) {
        bool seen = false, bad = false;
        std::int16_t wy = 0;
        for (int col = 0; col < 32; ++col) {
            const OwnerCell& c = g_probe.owner[row * 32 + col];
            if (!c.valid) continue;
            if (seen && c.wy != wy) bad = true;
            seen = true;
            wy = c.wy;
        }
        bad_rows += bad;
    }
    std::fprintf(f, "\n# owner-grid coherence (valid slots only)\n");
    std::fprintf(f, "valid_slots=%d/1024  incoherent_cols=%d  incoherent_rows=%d\n", valid, bad_cols, bad_rows);
    // Offsets 0x14 and 0x16 are the scroll registers of BG1, so the whole alias map describes that
    // layer.
    const std::uint32_t base_col = (reg(0x14) >> 3) & 31, base_row = (reg(0x16) >> 3) & 31;
    const OwnerCell& ref = g_probe.owner[base_row * 32 + base_col];
    // If the reference cell was never drawn, expected columns are counted from 0 rather than from
    // a real world position.
    const std::int32_t ref_wx = ref.valid ? ref.wx : 0;
    // Rounds up to whole tiles: 40 pixels give 5 and 41 give 6.
    const std::int32_t extra_tiles = (extra_px + 7) / 8;
    std::fprintf(f, "\n# expanded-span alias map: BG%d, base_col=%u base_row=%u ref_world_x=%d extra_tiles=%d\n", 1,
                 base_col, base_row, ref_wx, extra_tiles);
    std::fprintf(f, "# o  tmap_col  owner(wx,wy)  expected_wx  status\n");
    // Marks ring columns already met in this walk. The walk starts in the left margin, so with 5
    // extra tiles o = -5 claims its column first and o = 27, 32 tiles on, is listed as the alias.
    bool listed[32] = {};
    int green = 0, alias = 0, wrong = 0, untracked = 0, central_ok = 0, central_bad = 0, margin_count = 0,
        margin_seam = 0;
    for (std::int32_t o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
        const std::int32_t k = static_cast<std::int32_t>(base_col) + o;
        const std::uint32_t col = static_cast<std::uint32_t>(k) & 31;
        const OwnerCell& c = g_probe.owner[base_row * 32 + col];
        // Tiles become metatiles by halving, rounded down for negative k: -1 and -2 give -1, -3
        // gives -2. With base_col = 5, ref_wx = 20 and o = 3, k is 8 and the result is 20 + 4 - 2
        // = 22.
        const std::int32_t expected =
            ref_wx + (k >= 0 ? k / 2 : -((1 - k) / 2)) - static_cast<std::int32_t>(base_col / 2);
        const char* status;
        bool is_green = false;
        std::int32_t wx = 0, wy = 0;
        if (!c.valid) {
            status = "MAGENTA(untracked)";
            ++untracked;
        } else {
            wx = c.wx;
            wy = c.wy;
            // Tested before the owner, so a repeated column counts as an alias even where its
            // owner happens to match.
            if (listed[col]) {
                status = "YELLOW(alias)";
                ++alias;
            } else if (wx == expected) {
                status = "green(ok)";
                ++green;
                is_green = true;
            } else {
                status = "RED(wrong-owner)";
                ++wrong;
            }
        }
        listed[col] = true;
        const bool margin = o < 0 || o > 29;
        if (margin) {
            ++margin_count;
            // Aliased, wrong and untracked margin tiles all count as seam.
            margin_seam += !is_green;
        } else if (is_green) {
            ++central_ok;
        } else {
            ++central_bad;
        }
        std::fprintf(f, "%4d  %7u   (%d,%d)  %d  %s%s\n", o, col, wx, wy, expected, status, margin ? "  <margin>" : "");
    }
    std::fprintf(f, "\nSUMMARY: span=%d tiles  green=%d  alias=%d  wrong=%d  untracked=%d\n", 30 + 2 * extra_tiles,
                 green, alias, wrong, untracked);
    std::fprintf(f,
                 "  central(30 tiles): correct=%d incorrect=%d   margins(%d tiles): seam(alias|wrong|untracked)=%d\n",
                 central_ok, central_bad, margin_count, margin_seam);
    // This paragraph is fixed text apart from the pixel width, so the finding itself has to be
    // read from the counts above it.
    std::fprintf(f,
                 "  central correct + margin seam confirms: the central 240px view is\n  faithful, but every margin "
                 "tile is alias/wrong/untracked \u2014 the 256px\n  ring cannot supply a %d-px span. Step C "
                 "extended-tilemap injection is\n  required (camera panning alone cannot fix it: text BGs wrap mod "
                 "256).\n",
                 240 + 2 * extra_px);
    if (!out.commit()) return false;
    std::fprintf(stderr, "[ws-probe] wrote %s (draws=%llu alias=%d)\n", path,
                 static_cast<unsigned long long>(g_probe.draws), alias);
    return true;
}

bool write_widescreen_sidecar_report(const char* path, std::int32_t extra_px) {
    Sidecar& s = g_sidecar;
    if (!s.armed || !path || !*path) return false;
    // Refreshes the cache before the counters are read, so this fill's runs are part of the
    // reported totals.
    if (s.active) fill_widescreen_sidecar_cache();
    const gba::GbaBus* bus = bus_or_null();
    if (!bus) return false;
    corvantel::platform::MadeFile out(path);
    std::FILE* f = out.stream();
    if (!f) return false;
    const auto reg = [&](std::uint32_t o) { return bus->io.load16(o); };
    int filled = 0;
    for (auto& row : s.valid)
        for (std::uint8_t v : row) filled += v;
    std::fprintf(f, "# widescreen sidecar verify report\n");
    std::fprintf(f, "draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n",
                 static_cast<unsigned long long>(s.draws), static_cast<unsigned long long>(s.syncs),
                 static_cast<unsigned long long>(s.active_calls), filled, 2048, extra_px);
    std::fprintf(f, "provider_calls=%llu provider_hits=%llu pillarbox=%d\n",
                 static_cast<unsigned long long>(s.provider_calls), static_cast<unsigned long long>(s.provider_hits),
                 static_cast<int>(gba::g_extended_view_masked));
    std::fprintf(f, "DISPCNT=0x%04X mode=%d\n", reg(0), static_cast<int>(reg(0) & 7));
    for (std::uint32_t n = 0; n < 4; ++n) {
        const std::uint32_t cnt = reg(0x08 + 2 * n);
        // Character bases count in 16 KiB steps and screen bases in 2 KiB steps, hence the shifts
        // by 14 and 11 below. For 0x1D04, base 1 is 0x04000 and base 29 is 0x0E800.
        const std::uint32_t cb = (cnt >> 2) & 3, sb = (cnt >> 8) & 31, size = cnt >> 14;
        std::fprintf(f, "BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n",
                     static_cast<int>(n), cnt, static_cast<int>(cnt & 3), static_cast<int>(cb), cb << 14,
                     static_cast<int>(sb), sb << 11, static_cast<int>(size), size_name(size));
    }
    const std::int32_t hofs = reg(0x14), vofs = reg(0x16);
    bool found = false;
    std::int32_t best = 0, ox = 0, oy = 0;
    // Looks for the owned cell nearest to the scrolled corner, measured round the ring. Ties keep
    // the first one found, and a distance of 0 ends both loops.
    for (int r = 0; r < 32 && !(found && best == 0); ++r)
        for (int c = 0; c < 32; ++c) {
            const OwnerCell& o = s.owner[r * 32 + c];
            if (!o.valid) continue;
            const std::int32_t dr = wrap16((vofs >> 3) - r), dc = wrap16((hofs >> 3) - c);
            const std::int32_t d = (dr < 0 ? -dr : dr) + (dc < 0 ? -dc : dc);
            if (!found || d < best) {
                found = true;
                best = d;
                // Adding the ring distance carries the cell's world tile over to the corner. With
                // the corner at column 2 and a cell at column 30 owned by tile 40, dc is 4 and the
                // corner is tile 44.
                ox = o.wx + dc;
                oy = o.wy + dr;
                if (d == 0) break;
            }
        }
    if (!found) {
        std::fprintf(f, "central slot not owned yet (no field draw seen)\n");
        // The header and register lines are still kept as a shorter report, and the result is that
        // of the commit.
        return out.commit();
    }
    std::fprintf(f, "BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", hofs, vofs, ox, oy);
    // Samples the slot 15 tiles right and 10 down from the corner, the middle of the 30 x 20 view.
    // Taking 15 and 10 off its owner gives a second origin to check against the scan.
    const std::uint32_t rc = static_cast<std::uint32_t>((hofs >> 3) + 15) & 31;
    const std::uint32_t rr = static_cast<std::uint32_t>((vofs >> 3) + 10) & 31;
    int owned_slots = 0;
    for (const OwnerCell& o : s.owner) owned_slots += o.valid;
    const OwnerCell& centre = s.owner[rr * 32 + rc];
    std::fprintf(f, "owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n", owned_slots, 1024,
                 static_cast<int>(rc), static_cast<int>(rr), centre.valid ? "YES" : "NO", centre.wx, centre.wy);
    if (centre.valid) {
        const std::int32_t sx = centre.wx - 15, sy = centre.wy - 10;
        std::fprintf(f, "world_origin(center-sample)=(%d,%d)%s\n", sx, sy,
                     sx == ox && sy == oy ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
    } else {
        std::fprintf(f, "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n");
    }
    std::fprintf(f, "# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, margins outside)\n",
                 80);
    std::fprintf(f, "# o  world_tile(x,y)  cached  entry\n");
    const std::int32_t extra_tiles = (extra_px + 7) / 8;
    int cached_count = 0;
    bool consecutive = true, have_prev = false;
    std::int32_t prev = 0;
    for (std::int32_t o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
        // Rounding down matters left of the screen: with hofs = 20 and o = -3, pixel -4 lies in
        // tile -1, and taking off 20 / 8 = 2 gives ox - 3.
        const std::int32_t t = ox + floor_div8(8 * o + hofs);
        const std::int32_t wx = t - hofs / 8, wy = oy + 10;
        const bool cached = s.valid[wy & 31][wx & 63] != 0;
        // Cache layer 0 belongs to BG1, the background whose scroll registers were read above; a
        // tile that is not cached prints as 0.
        const std::uint16_t e = cached ? s.cache[0][wy & 31][wx & 63] : 0;
        cached_count += cached;
        if (have_prev && wx != prev + 1) consecutive = false;
        have_prev = true;
        prev = wx;
        std::fprintf(f, "%4d  (%d,%d)  %s  0x%04X%s\n", o, wx, wy, cached ? "YES" : "no", e,
                     o < 0 || o > 29 ? "  <margin>" : "");
    }
    std::fprintf(f, "\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n",
                 30 + 2 * extra_tiles, cached_count, consecutive ? "YES" : "NO");
    std::fprintf(f,
                 "  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step B seam "
                 "eliminated).\n");
    if (!out.commit()) return false;
    std::fprintf(stderr, "[ws-sidecar] wrote %s (cache_filled=%d resolved=%d/%d)\n", path, filled, cached_count,
                 30 + 2 * extra_tiles);
    return true;
}

}  // namespace ws
