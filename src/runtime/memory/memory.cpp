#include "runtime/memory/memory.h"

#include "armv4t/decoded_insn.h"
#include "gba/bus/wait_states.h"
#include "gba/ppu/ppu.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/guest_run.h"

RuntimeLastIoRead g_runtime_last_io_read{};
RuntimeReadWatchHook g_runtime_read_watch_hook = nullptr;
RuntimeGuestMemoryView g_runtime_guest_memory_view = nullptr;
RuntimeRamCodeMemory g_runtime_ram_code_memory{};

namespace {

constexpr std::uint32_t kRegionIo = 0x04;
constexpr std::uint32_t kRegionPalette = 0x05;
constexpr std::uint32_t kRegionOam = 0x07;
constexpr std::uint32_t kBiosEnd = 0x3FFF;
constexpr std::uint32_t kCartFirstRegion = 0x08;
constexpr std::uint32_t kCartLastRegion = 0x0D;
constexpr std::uint32_t kCartOffsetMask = 0x1FFFFFF;
// The GPIO registers: the only cartridge reads with side effects.
constexpr std::uint32_t kGpioFirst = 0xC0;
constexpr std::uint32_t kGpioLast = 0xCB;

std::uint32_t width_mask(std::uint32_t width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

std::uint32_t bus_read(gba::GbaBus* bus, std::uint32_t address, std::uint8_t width) {
    // The bus answers open-bus reads with the whole prefetched word; a
    // halfword or byte load keeps only its own lanes, as the interpreter's do.
    if (width == 4) return bus->read32(address);
    if (width == 2) return bus->read16(address) & 0xFFFFu;
    return bus->read8(address) & 0xFFu;
}

void bus_write(gba::GbaBus* bus, std::uint32_t address, std::uint32_t value, std::uint8_t width) {
    if (width == 4) bus->write32(address, value);
    else if (width == 2) bus->write16(address, value & 0xFFFFu);
    else bus->write8(address, value & 0xFFu);
}

bool read_has_side_effects(std::uint32_t address) {
    if (address <= kBiosEnd) return false;
    const std::uint32_t region = address >> 24;
    if (region == 2 || region == 3) return false;
    if (region >= kCartFirstRegion && region <= kCartLastRegion) {
        const std::uint32_t o = address & kCartOffsetMask;
        return o >= kGpioFirst && o <= kGpioLast;
    }
    return true;
}

std::uint32_t ram_read(gba::GbaBus* bus, std::uint32_t address, std::uint8_t width) {
    std::uint8_t* p = nullptr;
    if (width == 4) p = runtime_detail::ram_slot<4>(bus, address);
    else if (width == 2) p = runtime_detail::ram_slot<2>(bus, address);
    else p = runtime_detail::ram_slot<1>(bus, address);
    if (!p) return bus_read(bus, address, width);
    std::uint32_t v = 0;
    std::memcpy(&v, p, width);
    return v;
}

bool ram_write(gba::GbaBus* bus, std::uint32_t address, std::uint32_t value, std::uint8_t width) {
    std::uint8_t* p = nullptr;
    if (width == 4) p = runtime_detail::ram_slot<4>(bus, address);
    else if (width == 2) p = runtime_detail::ram_slot<2>(bus, address);
    else p = runtime_detail::ram_slot<1>(bus, address);
    if (!p) return false;
    std::memcpy(p, &value, width);
    return true;
}

// An instruction's load or store reaches the bus after its opcode fetch: 1 +
// the fetch's wait states after the instruction started (a sequential fetch;
// with the cartridge's prefetch buffer on the buffer hands the opcode over).
// Host-side accesses, and those the stepping hardware makes, act at once.
std::uint32_t data_cycle_lead() {
    if (!g_runtime_guest_running || g_runtime_in_hardware_advance) return 0;
    const std::uint32_t pc = g_cpu.R[15];
    if (pc >> 28 != 0) return 1;
    const std::uint32_t r = pc >> 24;
    if (r >= kCartFirstRegion && r <= kCartLastRegion && g_runtime_waits.prefetch_enabled != 0) return 1;
    const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    return 1u + (thumb ? g_runtime_waits.s16[r] : g_runtime_waits.s32[r]);
}

}  // namespace

const std::uint8_t* runtime_guest_memory_view(std::uint32_t address, std::uint32_t size) {
    return g_runtime_bus ? g_runtime_bus->code_pointer(address, size) : nullptr;
}

void runtime_sync_bus_fetch_state() {
    if (g_runtime_bus) runtime_detail::sync_fetch_state(g_runtime_bus);
}

bool runtime_is_high_address(std::uint32_t address) { return address > 0x0DFFFFFF; }

void runtime_trace_high_read(std::uint32_t address, std::uint32_t value, std::uint32_t width) {
    if (!runtime_is_high_address(address)) return;
    runtime_link_trace(kRuntimeTraceMemRead, g_cpu.R[15], address, value & width_mask(width), width);
}

// While an immediate DMA starts, a memory access too waits for its data cycle,
// as I/O ones always do: one the DMA's bus takeover comes before sees what the
// transfer wrote.
void advance_if_dma_starting(gba::GbaBus* bus, const RuntimeDataAccess& access) {
    if (gba::g_dma_starting != 0 && bus && g_runtime_ppu && runtime_hardware_live())
        runtime_advance_to_data_cycle(bus, g_runtime_ppu, data_cycle_lead(), access);
}

// The DMA takes the bus only between CPU accesses: one due while this access
// runs waits for its last cycle, and the instruction's next access (LDM, STM,
// SWP) comes after this one's cycles.
void note_data_access(const RuntimeDataAccess& access) {
    gba::GbaBus* const bus = g_runtime_bus;
    if (bus && g_runtime_ppu && runtime_hardware_live()) runtime_note_data_access(bus, g_runtime_ppu, access);
}

std::uint32_t runtime_bus_read_slow(std::uint32_t address, std::uint8_t width) {
    const RuntimeEmittedQuietEnd quiet_end;  // hardware stepped, watch hook, I/O read effects
    gba::GbaBus* const bus = g_runtime_bus;
    const std::uint32_t region = address >> 24;
    std::uint32_t value = 0;
    const RuntimeDataAccess access{address, width, false};
    if (region != kRegionIo) advance_if_dma_starting(bus, access);
    if (region == kRegionIo) {
        if (runtime_hardware_live() && bus && g_runtime_ppu)
            runtime_advance_to_data_cycle(bus, g_runtime_ppu, data_cycle_lead(), access);
        g_runtime_last_io_read = {g_cpu.R[15], width, address};
        ++g_runtime_io_sync_count;
        if (g_runtime_bus) {
            runtime_detail::sync_fetch_state(g_runtime_bus);
            value = bus_read(g_runtime_bus, address, width);
        }
        note_data_access(access);
    } else if (region == 2 || region == 3) {
        if (bus) {
            runtime_detail::sync_fetch_state(bus);
            value = ram_read(bus, address, width);
        }
    } else {
        if (read_has_side_effects(address)) ++g_runtime_io_sync_count;
        if (bus) {
            runtime_detail::sync_fetch_state(bus);
            value = bus_read(bus, address, width);
        }
    }
    if (region != kRegionIo && gba::g_dma_starting != 0) note_data_access(access);
    if (g_runtime_read_watch_hook) {
        std::uint32_t replaced = value;
        if (g_runtime_read_watch_hook(g_cpu.R[15], address, width, value, &replaced) != 0) value = replaced;
    }
    runtime_trace_high_read(address, value, width);
    return value;
}

void runtime_bus_write_slow(std::uint32_t address, std::uint32_t value, std::uint8_t width) {
    gba::GbaBus* const bus = g_runtime_bus;
    const std::uint32_t region = address >> 24;
    // Palette RAM, VRAM and OAM take plain stores: without an observer or a
    // DMA starting, nothing a quiet spell of emitted code rests on can
    // change, so the spell holds over them as over work RAM's.
    if (region >= kRegionPalette && region <= kRegionOam && bus && !bus->write_observer && gba::g_dma_starting == 0) {
        bus_write(bus, address, value, width);
        ++g_runtime_io_sync_count;
        return;
    }
    const RuntimeEmittedQuietEnd quiet_end;  // HALT, IE/IF, DMA and timer starts, observers
    const RuntimeDataAccess access{address, width, true};
    if (region == kRegionIo) {
        if (!runtime_hardware_live()) {
            if (bus) {
                runtime_detail::sync_fetch_state(bus);
                bus_write(bus, address, value, width);
            }
            ++g_runtime_io_sync_count;
            return;
        }
        if (!bus) {
            ++g_runtime_io_sync_count;
            runtime_resync_now();
            return;
        }
        if (g_runtime_ppu) runtime_advance_to_data_cycle(bus, g_runtime_ppu, data_cycle_lead(), access);
        // A hook run by the flush may have detached the bus. HALTCNT asks
        // whether the pc lies in the BIOS.
        if (g_runtime_bus) {
            runtime_detail::sync_fetch_state(g_runtime_bus);
            bus_write(g_runtime_bus, address, value, width);
        }
        ++g_runtime_io_sync_count;
        // The write may have started a timer, DMA or interrupt.
        runtime_resync_now();
        note_data_access(access);
        return;
    }
    advance_if_dma_starting(bus, access);
    const bool in_ram =
        (region == 2 || region == 3) && bus && !bus->write_observer && ram_write(bus, address, value, width);
    if (!in_ram && bus) bus_write(bus, address, value, width);
    ++g_runtime_io_sync_count;
    if (gba::g_dma_starting != 0) note_data_access(access);
}

std::uint32_t runtime_mem_cycles(std::uint32_t address, std::uint8_t size, bool sequential) {
    return g_runtime_bus ? g_runtime_bus->access_cycles(address, size, sequential) : 1u;
}

std::int32_t runtime_prefetch_adjust(std::uint32_t cycles, std::uint32_t pc, bool thumb) {
    std::uint32_t with_prefetch = 0;
    if (g_runtime_shadow_tick) {
        // Synthetic runs see the same answer but leave the buffer alone.
        RuntimeWaits copy = g_runtime_waits;
        with_prefetch = gba::prefetch_cycles(&copy, cycles, pc, thumb);
    } else {
        with_prefetch = gba::prefetch_cycles(&g_runtime_waits, cycles, pc, thumb);
    }
    return static_cast<std::int32_t>(with_prefetch - cycles);
}

std::uint32_t runtime_mul_cycles(std::uint32_t multiplier, std::uint32_t signed_rule, std::uint32_t base) {
    return armv4t::multiply_cycles(multiplier, signed_rule != 0, base);
}
