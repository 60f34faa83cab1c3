#pragma once
// The interpreter's view of the bus for runs of instructions (forced
// interpretation and the bridge): ForceInterpBus's accesses with the quiet
// charge sum, the cartridge fetch window and the two fetched instructions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "armv4t/bus.h"
#include "armv4t/interpreter/decode_execute.h"
#include "armv4t/interpreter/decoded_cache.h"
#include "bridge_detail.h"
#include "gba/bus/gba_bus.h"
#include "gba/dma/dma.h"
#include "gba/io/io_block.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"

namespace runtime_bridge {

// Cycles of a run's quiet instructions, not yet added to the clock. While
// no event is due, no DMA has stolen cycles and no enabled interrupt is
// flagged, a charge only adds its cycles to three counters, and only code
// outside the interpreter's work-RAM accesses can look at them; so those
// charges are summed and added at once before anything else runs.
struct QuietCharges {
    // How many more cycles the sum may take: g_runtime_event_countdown - 1
    // when it was opened, less what it holds (the counters move only through
    // settle while it is open); 0 while closed, when every charge takes
    // runtime_tick.
    std::int64_t room = 0;
    // room plus the cycles held, so that a charge moves room alone.
    std::int64_t limit = 0;

    std::uint32_t held() const { return static_cast<std::uint32_t>(limit - room); }
    void settle() {
        const std::uint32_t cycles = held();
        if (cycles == 0) return;
        g_runtime_clock += cycles;
        g_runtime_pending_cycles += cycles;
        g_runtime_event_countdown -= cycles;
        limit = room;
    }
    void close() {
        limit -= room;
        room = 0;
    }
    // Charges that runtime_tick would settle inline and nothing else sees.
    void reopen(const gba::GbaBus& bus) {
        const std::uint32_t cycles = held();
        close();
        const gba::IoBlock* const io = g_runtime_tick_io;
        if (!io || io != &bus.io || g_runtime_native_region_mode || g_runtime_shadow_tick || g_runtime_host_pump_hook ||
            g_runtime_core_links.cycle_probe || g_runtime_insn_trace)
            return;
        const std::uint32_t ie_if = io->load32(gba::io_reg::IE);
        if (io->pending_dma_cycles != 0 || (ie_if & (ie_if >> 16) & 0xFFFFu) != 0) return;
        room = std::max<std::int64_t>(g_runtime_event_countdown - 1 - std::int64_t{cycles}, 0);
        limit = room + cycles;
    }
    // Adds `more` to the sum when it fits (never a zero charge): one
    // unsigned compare, since room is never negative.
    bool take(std::uint32_t more) {
        if (std::uint64_t{more} - 1u >= static_cast<std::uint64_t>(room)) return false;
        room -= more;
        return true;
    }
};

// Opcode fetches from plain cartridge ROM (pages 0x08-0x0C) read as
// GbaBus::read16/read32 read it when no page mapper, GPIO window or
// replacement hook is in the way; anything else takes the bus. Only writes
// outside work RAM change those conditions, and each ends the quiet sum, so
// the window is taken again whenever the sum is reopened.
struct RomFetchWindow {
    const std::uint8_t* image = nullptr;  // the ROM as seen from 0x08000000
    std::uint32_t first = 0;              // addresses [first, first + span) read plainly
    std::uint32_t span = 0;

    void take(const gba::GbaBus& bus) {
        span = 0;
        if (!bus.rom || bus.mapper.active || gba::g_cart_read16_hook || gba::g_cart_read32_hook) return;
        const std::uint32_t skip = bus.gpio.read_enable && bus.gpio.active() ? 0xCAu : 0u;  // GPIO reads at 0xC4-0xC9
        const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(bus.mapper.rom_size, 0x1000000u));
        if (end <= skip + 4u) return;
        image = bus.rom;
        first = 0x08000000u + skip;
        span = end - skip - 3u;  // a word at first + span - 1 still lies inside
    }

    void refresh(const gba::GbaBus& bus) {
        take(bus);
        // What a fetch reads plainly changed: the code pointers kept with
        // decoded runs (block_cache.h) are taken again.
        static const gba::GbaBus* last_bus = nullptr;
        static RomFetchWindow last;
        if (&bus != last_bus || image != last.image || first != last.first || span != last.span) {
            last_bus = &bus;
            last = *this;
            ++g_epochs;
        }
        epoch = g_epochs;
    }
    // Names what this window reads plainly (with the bus it was taken from):
    // two windows with the same epoch read the same bytes. 0 before the
    // first refresh.
    std::uint64_t epoch = 0;
    static inline std::uint64_t g_epochs = 0;
    // Page 0x08 only: code runs there, the mirrors take the bus.
    template <std::uint32_t Size>
    bool fetch(std::uint32_t pc, std::uint32_t* value) const {
        if (pc - first >= span) return false;
        const std::uint8_t* p = image + (pc - 0x08000000u);
        if constexpr (Size == 2) {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            *value = h;
        } else {
            std::memcpy(value, p, 4);
        }
        return true;
    }
};

inline std::uint32_t fetch_opcode(gba::GbaBus& bus, const RomFetchWindow& window, std::uint32_t pc, bool thumb) {
    std::uint32_t v;
    if (thumb) return window.fetch<2>(pc, &v) ? v : bus.read16(pc) & 0xFFFFu;
    return window.fetch<4>(pc, &v) ? v : bus.read32(pc);
}

// The fetches of a run of quiet steps: plain ROM and work RAM, read as
// fetch_opcode reads them. False for any other address (and for an opcode
// that would wrap its array), which takes the general step.
template <bool Thumb>
[[gnu::always_inline]] inline bool fetch_quiet(const gba::GbaBus& bus, const RomFetchWindow& window, std::uint32_t pc,
                                               std::uint32_t* value) {
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    if (window.fetch<kSize>(pc, value)) [[likely]]
        return true;
    const std::uint8_t* p;
    if ((pc >> 24) == 3 && (pc & (gba::kIwramSize - 1)) <= gba::kIwramSize - kSize) {
        p = bus.iwram + (pc & (gba::kIwramSize - 1));
    } else if ((pc >> 24) == 2 && (pc & (gba::kEwramSize - 1)) <= gba::kEwramSize - kSize) {
        p = bus.ewram + (pc & (gba::kEwramSize - 1));
    } else {
        return false;
    }
    if constexpr (Thumb) {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        *value = h;
    } else {
        std::memcpy(value, p, 4);
    }
    return true;
}

// The two instructions after the one executing are already fetched, so a
// store into them is not seen by those two fetches. The queue holds such
// pre-store opcodes only while execution runs on in line: a branch, a PC
// write, an exception or its return, a mode change, an interrupt taken or a
// loaded state empties it.
struct FetchQueue {
    std::uint32_t address[2] = {};
    std::uint32_t opcode[2] = {};
    std::uint32_t count = 0;
    std::uint8_t thumb = 0;
    std::uint64_t irqs = 0;
    std::uint64_t generation = 0;

    // The next fetch, at pc, would take a queued opcode: one the CPU fetched
    // before a store may have changed memory there.
    bool holds(std::uint32_t pc, bool in_thumb) const {
        return count != 0 && address[0] == pc && thumb == (in_thumb ? 1 : 0) && irqs == g_runtime_irq_entries &&
               generation == g_runtime_state_generation;
    }

    // The opcode queued for a fetch at pc, taken off the queue; false (and
    // the queue emptied) when the fetch is not the next one it holds.
    bool take(std::uint32_t pc, bool in_thumb, std::uint32_t* op) {
        if (count == 0) [[likely]]
            return false;
        if (address[0] != pc || thumb != (in_thumb ? 1 : 0) || irqs != g_runtime_irq_entries ||
            generation != g_runtime_state_generation) {
            count = 0;
            return false;
        }
        *op = opcode[0];
        address[0] = address[1];
        opcode[0] = opcode[1];
        --count;
        return true;
    }
};
inline FetchQueue g_fetch_queue;

// The registers and flags of quiet steps left in the interpreter's record
// (no mode change, no bank write): g_cpu gets them before anything reads
// it. The slow memory paths read it, and an instruction writes no register
// before its first access (a block load none before its first slow one, see
// StepBus::read), so catching up there gives the same g_cpu.
struct LaggingCpu {
    const armv4t::InterpreterState* state = nullptr;
    std::uint32_t written_psr = 0x10000u;  // the status word g_cpu.cpsr holds exactly
    bool behind = false;

    void catch_up() {
        if (!behind) [[likely]]
            return;
        write_back_registers(*state, written_psr);
        behind = false;
    }
};

// ForceInterpBus for a run of steps: the same helpers, but any access that
// leaves the work-RAM fast paths first adds the summed charges and closes
// the sum, so that hardware brought up to date sees every cycle, and the
// instruction's own charge goes through runtime_tick.
class StepBus final : public armv4t::Bus {
public:
    StepBus(gba::GbaBus* wrapped, QuietCharges* charges)
        : inner_(wrapped), charges_(charges), outer_(active_), outer_hook_(gba::g_dma_store_hook) {
        active_ = this;
        gba::g_dma_store_hook = &dma_store;
    }
    ~StepBus() override {
        active_ = outer_;
        gba::g_dma_store_hook = outer_hook_;
    }
    StepBus(const StepBus&) = delete;
    StepBus& operator=(const StepBus&) = delete;

    // The decoded instructions keep their fetch charges: the tables behind
    // wait_states change only through I/O writes or outside the runs, and
    // follow_waits takes the charges again whenever they did.
    static constexpr bool kKeepsFetchCosts = true;
    const RuntimeWaits& waits() const { return *inner_.wrapped()->waits; }

    // What the run's quiet steps have not yet copied to g_cpu.
    LaggingCpu lag;
    // Set by every access that leaves the work-RAM paths (the only ones
    // that can reach the wait-state control); its reader clears it.
    bool left_fast_path = false;

    std::uint32_t read8(std::uint32_t address) override { return read<1>(address); }
    std::uint32_t read16(std::uint32_t address) override { return read<2>(address); }
    std::uint32_t read32(std::uint32_t address) override { return read<4>(address); }
    void write8(std::uint32_t address, std::uint32_t value) override { write<1>(address, value & 0xFFu); }
    void write16(std::uint32_t address, std::uint32_t value) override { write<2>(address, value & 0xFFFFu); }
    void write32(std::uint32_t address, std::uint32_t value) override { write<4>(address, value); }
    // The instruction at pc is executing: its next two are fetched already.
    void executing(std::uint32_t pc, bool thumb) {
        pc_ = pc;
        thumb_ = thumb;
    }
    // The same, in the state of the instruction before.
    void executing_next(std::uint32_t pc) { pc_ = pc; }
    std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) override {
        return inner_.access_cycles(address, size, sequential);
    }
    // Asked at least once for every instruction.
    [[gnu::always_inline]] std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) override {
        return gba::wait_states(inner_.wrapped()->waits, address, halfword, sequential);
    }
    // Asked for every data access; the model answers `cycles` while the
    // buffer is off, so that answer is given here without the call.
    [[gnu::always_inline]] std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t pc, bool thumb) override {
        if (inner_.wrapped()->waits->prefetch_enabled == 0) [[likely]]
            return cycles;
        return inner_.prefetch_cycles(cycles, pc, thumb);
    }
    bool has_prefetch_model() const override { return inner_.has_prefetch_model(); }

private:
    // The helpers' accesses (bus_read_u8 .. bus_write_u32), their work-RAM
    // paths taken here so that the slow ones first settle the sum.
    // Inline up to the work-RAM access; everything else out of line.
    template <std::uint8_t Width>
    [[gnu::always_inline]] std::uint32_t read(std::uint32_t address) {
        gba::GbaBus* const bus = g_runtime_bus;
        if (bus && !g_runtime_read_watch_hook && gba::g_dma_starting == 0) [[likely]] {
            if (const std::uint8_t* p = runtime_detail::ram_slot<Width>(bus, address)) [[likely]] {
                // A work-RAM read looks only at the PC and the T bit, which
                // the record holds as g_cpu would after catching up. Only the
                // last 64 bytes of IWRAM can start a block load that writes
                // registers and then reaches I/O: catch up before those.
                if (!lag.behind || address - 0x03FFFFC0u < 0x40u) [[unlikely]] {
                    catch_up_and_sync(bus);
                } else {
                    const std::uint32_t pc = lag.state->r[15];
                    bus->fetch_pc = pc;
                    bus->bios_readable = pc <= 0x3FFF ? 1 : 0;
                    bus->fetch_thumb = lag.state->thumb != 0 ? 1 : 0;
                }
                std::uint32_t v = 0;
                std::memcpy(&v, p, Width);
                return v;
            }
        }
        return read_slow(address, Width);
    }
    [[gnu::noinline]] void catch_up_and_sync(gba::GbaBus* bus) {
        lag.catch_up();
        runtime_detail::sync_fetch_state(bus);
    }
    [[gnu::noinline]] std::uint32_t read_slow(std::uint32_t address, std::uint8_t width) {
        lag.catch_up();
        leave_fast_path();
        return runtime_bus_read_slow(address, width);
    }
    // A work-RAM store reads nothing of g_cpu, and no instruction writes a
    // register between two of its stores.
    template <std::uint8_t Width>
    [[gnu::always_inline]] void write(std::uint32_t address, std::uint32_t value) {
        gba::GbaBus* const bus = g_runtime_bus;
        std::uint8_t* const p = bus && !bus->write_observer && gba::g_dma_starting == 0
                                    ? runtime_detail::ram_slot<Width>(bus, address)
                                    : nullptr;
        const std::uint32_t size = thumb_ ? 2u : 4u;
        if (!p || address + (Width - 1u) - (pc_ + size) < 2u * size + (Width - 1u)) [[unlikely]] {
            write_slow(address, value, Width, p);
            return;
        }
        std::memcpy(p, &value, Width);
        ++g_runtime_io_sync_count;
    }
    // The same steps as the inline path, in the same order, for a store
    // that leaves work RAM or reaches the fetched instructions.
    [[gnu::noinline]] void write_slow(std::uint32_t address, std::uint32_t value, std::uint8_t width, std::uint8_t* p) {
        if (!p) {
            lag.catch_up();
            leave_fast_path();
        }
        const std::uint32_t size = thumb_ ? 2u : 4u;
        if (address + (width - 1u) - (pc_ + size) < 2u * size + (width - 1u)) keep_fetched();
        if (p) {
            std::memcpy(p, &value, width);
            ++g_runtime_io_sync_count;
            return;
        }
        runtime_bus_write_slow(address, value, width);
    }
    [[gnu::noinline]] void leave_fast_path() {
        left_fast_path = true;
        charges_->settle();
        charges_->close();
    }
    // A store is about to reach the fetched instructions: they keep what
    // was fetched (the first may itself still be a queued pre-store opcode).
    [[gnu::noinline]] void keep_fetched() {
        FetchQueue& q = g_fetch_queue;
        const std::uint32_t size = thumb_ ? 2u : 4u;
        const std::uint32_t ahead = pc_ + size;
        if (q.count == 2 && q.address[0] == ahead && q.address[1] == ahead + size) return;
        const gba::GbaBus* const bus = inner_.wrapped();
        const auto peek = [&](std::uint32_t a) { return thumb_ ? bus->peek16(a) : bus->peek32(a); };
        const std::uint32_t first = q.count != 0 && q.address[0] == ahead ? q.opcode[0] : peek(ahead);
        q.address[0] = ahead;
        q.opcode[0] = first;
        q.address[1] = ahead + size;
        q.opcode[1] = peek(ahead + size);
        q.count = 2;
        q.thumb = thumb_ ? 1 : 0;
        q.irqs = g_runtime_irq_entries;
        q.generation = g_runtime_state_generation;
    }

    // A DMA unit about to land on the fetched instructions of the innermost
    // run: they keep what was fetched, as for a store of the CPU's own.
    static void dma_store(std::uint32_t address, std::uint32_t width) {
        StepBus* const b = active_;
        if (!b) return;
        const std::uint32_t size = b->thumb_ ? 2u : 4u;
        if (address + (width - 1u) - (b->pc_ + size) < 2u * size + (width - 1u)) b->keep_fetched();
    }

    ForceInterpBus inner_;
    QuietCharges* charges_;
    // The executing instruction; its next two are fetched already.
    std::uint32_t pc_ = 0;
    bool thumb_ = false;
    // The run this one is nested in, and the hook it had.
    static inline StepBus* active_ = nullptr;
    StepBus* const outer_;
    const gba::DmaStoreHook outer_hook_;
};

// Decoded instructions of the outermost run of steps (force_interp or a
// bridge). A run entered while another is inside a step (an interrupt taken
// in place, a SWI) decodes into its own record, so that the outer step's
// record stays as it was.
inline armv4t::DecodedCache<StepBus> g_decoded_insns;
inline bool g_decoded_insns_busy = false;

struct DecodedUse {
    const bool owner = !g_decoded_insns_busy;
    DecodedUse() { g_decoded_insns_busy = true; }
    ~DecodedUse() {
        if (owner) g_decoded_insns_busy = false;
    }
    DecodedUse(const DecodedUse&) = delete;
    DecodedUse& operator=(const DecodedUse&) = delete;
};

// The wait-state tables the kept charges of g_decoded_insns come from.
struct KeptWaits {
    std::uint8_t tables[64] = {};  // n16, s16, n32, s32
    bool taken = false;
};
inline KeptWaits g_kept_waits;
// Bumped whenever the kept charges are taken again: the runs of decoded
// instructions (block_cache.h) made before hold the old ones.
inline std::uint64_t g_block_generation = 1;
static_assert(offsetof(RuntimeWaits, prefetch_enabled) == sizeof KeptWaits{}.tables, "the tables come first");

// Before a lookup that may follow anything but a quiet step: the charges
// taken again if the bus answers differently now.
inline void follow_waits(StepBus& bus) {
    const RuntimeWaits& now = bus.waits();
    if (g_kept_waits.taken && std::memcmp(&now, g_kept_waits.tables, sizeof g_kept_waits.tables) == 0) [[likely]]
        return;
    std::memcpy(g_kept_waits.tables, &now, sizeof g_kept_waits.tables);
    g_kept_waits.taken = true;
    g_decoded_insns.refresh_costs(bus);
    ++g_block_generation;
}

// One step of a run: the word fetched at pc decoded (or found) and executed;
// *record is its decoded record. check_waits false: the caller knows the
// wait-state tables are those of the last follow_waits.
inline std::uint32_t decode_and_execute(const DecodedUse& use, armv4t::InterpreterState& state, StepBus& bus,
                                        armv4t::DecodedInsn& own, std::uint32_t opcode, std::uint32_t pc, bool thumb,
                                        std::uint32_t* cycles, const armv4t::DecodedInsn** record,
                                        bool check_waits = true) {
    if (use.owner) [[likely]] {
        if (check_waits) follow_waits(bus);
        const auto& slot = g_decoded_insns.find(opcode, pc, thumb, bus);
        *record = &slot.insn;
        return slot.execute(state, bus, cycles);
    }
    *record = &own;
    return thumb ? armv4t::decode_execute_thumb_on(state, bus, &own, opcode, pc, cycles)
                 : armv4t::decode_execute_arm_on(state, bus, &own, opcode, pc, cycles);
}

}  // namespace runtime_bridge
