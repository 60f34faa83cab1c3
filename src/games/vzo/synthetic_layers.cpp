// Synthetic side layers: the game's own layer routine run for a camera
// shifted by a margin, inside a write transaction that undoes every guest
// write, refuses device writes and restores registers, stack window,
// call-return stack, clocks and the host's hooks. A run that touched a
// device, overran its stack window or was stopped before it returned is
// thrown away. Also the stage-room test of the frame decision.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "games/guest_sandbox.h"
#include "games/vzo/extended_view.h"
#include "gba/bus/bus_write_observer.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/yield.h"

namespace vzo {

using games::GuestWriteTransaction;
using games::HostSideState;

namespace {

// Goes both into R14 and onto the runtime's call-return stack, so the routine's final return finds
// a matching entry. Bit 0 is set, as in a Thumb return address.
constexpr std::uint32_t kReturnMark = 0xF0000001;
constexpr std::uint64_t kMarker[2] = {0x5A17C0DE0B5E55EDull, 0xC0FFEE11DEADBEA7ull};

RunVerdict g_last_verdict = RunVerdict::not_made;

// Host view of the 4096 bytes the layer's map occupies. It is chosen by t alone, while the routine
// gets capture.target in R2, so both have to name the same memory.
std::uint8_t* target_bytes(gba::GbaBus& bus, std::uint32_t t) {
    if (t == 0) return bus.ewram + (0x0202165C - 0x02000000);
    return bus.vram + (t == 1 ? 0x2000 : 0x3000);
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

RunVerdict last_run_verdict() { return g_last_verdict; }

void reset_synthetic_layers() { g_last_verdict = RunVerdict::not_made; }

bool render_synthetic_layer(gba::GbaBus* bus, const LayerCapture& capture, std::int32_t shift, std::uint32_t t,
                            std::uint32_t side) {
    // Set before the checks, so a refusal reads as not_made instead of repeating the previous
    // run's verdict. The refusals come before the first guest write and need no restoring.
    g_last_verdict = RunVerdict::not_made;
    if (!bus || t > 2 || side > 1) return false;
    const std::uint32_t sp = g_cpu.R[13];
    // The 0x200 bytes below sp must lie in IWRAM. 0x03008000 is allowed because sp itself is the
    // exclusive end of the window.
    if (sp < 0x03000200 || sp > 0x03008000) return false;
    if (bus->write_observer || bus->io.halt_requested) return false;
    // Window layout from the bottom: marker at sp-0x200, the run's stack growing down from
    // sp-0xC0, descriptor copy at sp-0x80, camera copy at sp-0x40. The stack thus has 0x140 bytes
    // less the 16 of the marker, 304 in all.
    std::uint8_t* const window = bus->iwram + (sp - 0x200 - 0x03000000);
    std::uint8_t saved_window[0x200];
    std::memcpy(saved_window, window, sizeof saved_window);
    std::uint8_t* const target = target_bytes(*bus, t);
    std::uint8_t saved_target[kSideMapBytes];
    std::memcpy(saved_target, target, sizeof saved_target);
    const bool continuing = g_side_valid[t][side] != 0;
    const GuestCpuState saved_cpu = g_cpu;
    if (runtime_call_stack_depth() > 1024) return false;
    // One static image serves every call, so runs must not nest.
    static RuntimeCallStackImage saved_stack;
    runtime_call_stack_save(&saved_stack);
    const std::uint32_t saved_tick = g_runtime_shadow_tick;
    const std::uint64_t saved_clock = g_runtime_shadow_clock;
    const std::uint64_t saved_budget = g_runtime_shadow_budget;
    const std::uint32_t saved_trace = g_runtime_insn_trace;
    // Its accesses count as side effects; the idle-loop elision compares the count.
    const std::uint64_t saved_accesses = g_runtime_io_sync_count;
    HostSideState host;

    // These direct writes precede the transaction, so its undo does not cover them; saved_window
    // and saved_target put the bytes back.
    std::memcpy(window, kMarker, sizeof kMarker);
    // A later run starts from this side's own last map, so cells the routine leaves unwritten keep
    // the side's content and not the centre's.
    if (continuing) std::memcpy(target, g_side_maps[t][side], kSideMapBytes);
    std::uint8_t* const args = bus->iwram + (sp - 0x80 - 0x03000000);
    // Only the descriptor's x moves with the camera. A negative shift works by unsigned
    // wraparound: -40 is added as 0xFFFFFFD8, which subtracts 40.
    for (std::uint32_t k = 0; k < 6; ++k)
        store_le32(args + 4 * k, k == 0 ? capture.words[0] + static_cast<std::uint32_t>(shift) : capture.words[k]);
    std::uint8_t* const cam = bus->iwram + (sp - 0x40 - 0x03000000);
    store_le32(cam, static_cast<std::uint32_t>(capture.camera_x + shift));
    store_le32(cam + 4, static_cast<std::uint32_t>(capture.camera_y));

    bool ok = false;
    bool early = false;
    std::uint8_t device = 0;
    // Without an accepted map for this side, the run uses a fixed entry point for the layer;
    // afterwards it follows the entry the game itself used.
    const std::uint32_t entry = continuing ? capture.entry : (t == 0 ? 0x08004ED8 : 0x08003F1C);
    {
        GuestWriteTransaction tx(*bus);
        bus->write_observer = &tx;
        tx.active = 1;
        host.park();
        g_runtime_shadow_tick = 1;
        // The budget is an absolute clock value: with the clock at 10,000,000 the run is stopped
        // at 14,000,000.
        g_runtime_shadow_budget = g_runtime_shadow_clock + kSyntheticRunBudget;
        g_runtime_insn_trace = 0;
        g_cpu.R[0] = sp - 0x80;
        g_cpu.R[1] = sp - 0x40;
        g_cpu.R[2] = capture.target;
        g_cpu.R[3] = capture.r3;
        g_cpu.R[13] = sp - 0xC0;
        g_cpu.R[14] = kReturnMark;
        g_cpu.cpsr |= CPSR_T_BIT;
        const std::uint32_t depth = runtime_call_stack_depth();
        try {
            runtime_call_push_return(kReturnMark);
            runtime_dispatch(entry | 1);
            // A routine that returned has popped its mark; one stopped early has not.
            early = host.stopped_early() || runtime_call_stack_depth() != depth;
            // Must follow the depth comparison, since removing a leftover mark first would hide an
            // early stop.
            runtime_call_cancel_return(kReturnMark);
        } catch (const corvantel::RuntimeDispatchYield&) {
            early = true;
        } catch (...) {
            // Swallowed so that the undo and the restores below still run.
            early = true;
        }
        device = tx.device_access;
        const bool marker = std::memcmp(window, kMarker, sizeof kMarker) == 0;
        ok = !early && device == 0 && marker;
        // Has to happen before the undo, which takes the new map out of guest memory. A rejected
        // run leaves the side's earlier map as it was.
        if (ok) std::memcpy(g_side_maps[t][side], target, kSideMapBytes);
        // Only the first matching cause is reported: a run that touched a device and also ran out
        // of budget reads as stopped_early.
        g_last_verdict = ok       ? RunVerdict::accepted
                         : early  ? RunVerdict::stopped_early
                         : device ? RunVerdict::device
                                  : RunVerdict::stack_marker;
        if (!ok && g_trace)
            std::fprintf(stderr,
                         "[vzo:extended-view] rejected synthetic layer=%d side=%d device=%d stack_canary=%d "
                         "target=%08X\n",
                         static_cast<int>(t + 1), static_cast<int>(side), static_cast<int>(device), marker ? 1 : 0,
                         entry);
        // Undo returns memory to its state at the start of the transaction, marker and preloaded
        // map included. The saved copies therefore have to be written after it.
        tx.undo();
    }
    std::memcpy(target, saved_target, sizeof saved_target);
    host.restore();
    g_runtime_shadow_tick = saved_tick;
    g_runtime_shadow_clock = saved_clock;
    g_runtime_shadow_budget = saved_budget;
    g_runtime_insn_trace = saved_trace;
    g_runtime_io_sync_count = saved_accesses;
    g_cpu = saved_cpu;
    runtime_call_stack_load(saved_stack);
    std::memcpy(window, saved_window, sizeof saved_window);
    if (ok) g_side_valid[t][side] = 1;
    return ok;
}

namespace {

bool rom_byte(const gba::GbaBus* bus, std::uint32_t a, std::uint8_t* out) {
    // The mask folds the cartridge mirrors onto one image: 0x0A000010 reads the same byte as
    // 0x08000010.
    if (a < 0x08000000 || !bus->rom || (a & 0x1FFFFFF) >= bus->rom_size) return false;
    *out = bus->rom[a & 0x1FFFFFF];
    return true;
}

bool guest_word(const gba::GbaBus* bus, std::uint32_t a, std::uint32_t* out) { return peek_guest_word(bus, a, out); }

bool guest_byte(const gba::GbaBus* bus, std::uint32_t a, std::uint8_t* out) {
    if (a >= 0x02000000 && a <= 0x0203FFFF) {
        *out = bus->ewram[a - 0x02000000];
        return true;
    }
    return rom_byte(bus, a, out);
}

struct Room {
    std::uint32_t record = 0;
    bool inside = false;
};

// The room record of point (x, y) and whether the point lies inside it.
bool room_of(const gba::GbaBus* bus, std::uint32_t x, std::uint32_t y, Room* room) {
    std::uint8_t row = 0, col = 0, cell = 0;
    if (!rom_byte(bus, 0x08290DEC + y / 4096, &row) || !rom_byte(bus, 0x082915EC + x / 4096, &col)) return false;
    if (!rom_byte(bus, 0x082921EC + std::uint32_t{row} * 128 + col, &cell)) return false;
    // Each of the 16 possible k values owns two bits of the word at 0x02005208. For k = 5 the
    // shift is 10, so bits 10 and 11 pick one of four records.
    const std::uint32_t k = cell & 0xF;
    std::uint32_t variants = 0;
    if (!guest_word(bus, 0x02005208, &variants)) return false;
    const std::uint32_t variant = (variants >> (2 * k)) & 3;
    std::uint32_t table = 0, record = 0, size_record = 0, xo = 0, yo = 0;
    if (!guest_word(bus, 0x08293BEC + 4 * k, &table) || !guest_word(bus, table + 4 * variant, &record)) return false;
    if (!guest_word(bus, record + 108, &xo) || !guest_word(bus, record + 112, &yo) ||
        !guest_word(bus, record + 116, &size_record))
        return false;
    std::uint8_t width = 0, height = 0;
    if (!guest_byte(bus, size_record + 2, &width) || !guest_byte(bus, size_record + 3, &height)) return false;
    // Coordinates carry 8 fraction bits, and room origins count screens of 240 by 160 pixels. With
    // x = 0x12345 and xo = 1, rx is 291 - 240 = 51, and 51 / 16 looks up entry 3. Signed 64-bit
    // keeps points left of the origin negative.
    const std::int64_t rx = std::int64_t{x / 256} - 240 * std::int64_t{xo};
    const std::int64_t ry = std::int64_t{y / 256} - 160 * std::int64_t{yo};
    room->record = record;
    room->inside = false;
    // Outside the room is still a successful lookup; false is kept for data that could not be
    // read.
    if (rx < 0 || ry < 0) return true;
    std::uint8_t rc = 0, rr = 0;
    if (!rom_byte(bus, 0x082915EC + static_cast<std::uint32_t>(rx / 16), &rc) ||
        !rom_byte(bus, 0x08290DEC + static_cast<std::uint32_t>(ry / 16), &rr))
        return false;
    room->inside = rc < width && rr < height;
    return true;
}

}  // namespace

// True only if each 4096-unit cell the rectangle touches is inside the same room as the x_from
// point of its row. x_from is the reference and may lie on either side of x_to.
bool scan_stage_map_range(const gba::GbaBus* bus, std::uint32_t x_from, std::uint32_t x_to, std::uint32_t y_top,
                          std::uint32_t y_bottom) {
    if (!bus || y_bottom < y_top) return false;
    const std::uint32_t x_lo = std::min(x_from, x_to), x_hi = std::max(x_from, x_to);
    // Also catches a margin that ran below zero: 0 - 0x2800 wraps to 0xFFFFD800 and is refused.
    if (x_hi > 0x770FFF || y_bottom > 0x4F5FFF) return false;
    // Steps to the next cell boundary: from 0x1800 to 0x3100 it visits 0x1800, 0x2000 and 0x3000.
    // One point per cell is enough, since 240 and 160 are multiples of 16 and room origins fall on
    // cell boundaries.
    for (std::uint32_t y = y_top;; y = (y / 4096 + 1) * 4096) {
        Room ref;
        if (!room_of(bus, x_from, y, &ref) || !ref.inside) return false;
        for (std::uint32_t x = x_lo;; x = (x / 4096 + 1) * 4096) {
            Room r;
            if (!room_of(bus, x, y, &r) || !r.inside || r.record != ref.record) return false;
            if (x / 4096 >= x_hi / 4096) break;
        }
        if (y / 4096 >= y_bottom / 4096) break;
    }
    return true;
}

}  // namespace vzo
