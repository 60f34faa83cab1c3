#pragma once
// The guard around guest code run on the side (synthetic side layers, the
// widescreen sidecar's fill): a write observer that records every write to
// the five memories for undo and refuses device writes, and the host-side
// state that such a run must neither trigger (present hook, host actions,
// VBlank yields) nor leave changed.
#include <cstdint>
#include <functional>
#include <vector>

#include "gba/bus/bus_write_observer.h"
#include "gba/bus/gba_bus.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

namespace games {

struct WriteRecord {
    std::uint32_t region;
    std::uint32_t offset;
    std::uint8_t size;
    std::uint32_t old_value;
};

class GuestWriteTransaction final : public gba::BusWriteObserver {
public:
    explicit GuestWriteTransaction(gba::GbaBus& b) : bus(b), previous(b.write_observer) {}
    ~GuestWriteTransaction() override {
        if (active) undo();
    }
    GuestWriteTransaction(const GuestWriteTransaction&) = delete;
    GuestWriteTransaction& operator=(const GuestWriteTransaction&) = delete;

    bool before_write(std::uint8_t region, std::uint32_t offset, std::uint32_t, std::uint8_t size,
                      std::uint32_t old_value, std::uint32_t) override {
        if (region > kOam) {
            device_access = 1;
            return true;
        }
        records.push_back({region, offset, size, old_value});
        return false;
    }
    void on_io_read(std::uint32_t) override { device_access = 1; }

    inline void undo() {
        bus.write_observer = nullptr;
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            std::uint8_t* base = nullptr;
            std::size_t limit = 0;
            switch (it->region) {
                case kEwram: base = bus.ewram, limit = sizeof bus.ewram; break;
                case kIwram: base = bus.iwram, limit = sizeof bus.iwram; break;
                case kPalette: base = bus.palette, limit = sizeof bus.palette; break;
                case kVram: base = bus.vram, limit = sizeof bus.vram; break;
                case kOam: base = bus.oam, limit = sizeof bus.oam; break;
                default: break;
            }
            if (!base || it->size == 0 || it->size > 4 || std::size_t{it->offset} + it->size > limit) continue;
            for (std::uint8_t k = 0; k < it->size; ++k)
                base[it->offset + k] = static_cast<std::uint8_t>(it->old_value >> (8 * k));
        }
        records.clear();
        bus.write_observer = previous;
        active = 0;
    }

    gba::GbaBus& bus;
    gba::BusWriteObserver* previous;
    std::vector<WriteRecord> records;
    std::uint8_t active = 0;
    std::uint8_t device_access = 0;
};

// The host-side state a side run must neither trigger nor leave changed.
struct HostSideState {
    std::function<bool(std::uint64_t, bool)> present;
    std::function<void()> vblank, frame_start;
    std::function<void(std::int64_t)> pump;
    std::uint64_t last_yield_vblank = 0;
    std::uint8_t stop = 0, yield_pending = 0, unwind = 0;
    std::uint32_t yield_pc = 0;

    void park() {
        present.swap(g_runtime_present_hook);
        vblank.swap(g_runtime_vblank_hook);
        frame_start.swap(g_runtime_frame_start_hook);
        pump.swap(g_runtime_host_pump_hook);
        last_yield_vblank = g_runtime_last_yield_vblank;
        g_runtime_last_yield_vblank = g_runtime_vblank_count;  // no VBlank yield is due inside
        stop = g_runtime_stop_requested;
        yield_pending = g_runtime_yield_pending;
        yield_pc = g_runtime_yield_pc;
        unwind = g_runtime_unwind_requested;
    }
    // Whether the run was cut short by anything but its own return.
    bool stopped_early() const {
        return g_runtime_stop_requested != stop || g_runtime_yield_pending != yield_pending ||
               g_runtime_unwind_requested != unwind;
    }
    void restore() {
        present.swap(g_runtime_present_hook);
        vblank.swap(g_runtime_vblank_hook);
        frame_start.swap(g_runtime_frame_start_hook);
        pump.swap(g_runtime_host_pump_hook);
        g_runtime_last_yield_vblank = last_yield_vblank;
        g_runtime_stop_requested = stop;
        g_runtime_yield_pending = yield_pending;
        g_runtime_yield_pc = yield_pc;
        g_runtime_unwind_requested = unwind;
    }
};

}  // namespace games
