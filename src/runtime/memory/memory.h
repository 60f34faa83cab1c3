#pragma once
// Guest loads and stores of generated code, the interpreter adapter and the
// exception entries, with the cycle costs generated code charges for them.
// EWRAM and IWRAM are served straight from the bus's host arrays (inline
// below); I/O accesses bring the lazily stepped hardware up to date first.
#include <cstdint>
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "gba/dma/dma.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/scheduler/scheduler.h"

// The last read of the I/O region (idle-loop elision compares it).
struct RuntimeLastIoRead {
    std::uint32_t pc = 0;
    std::uint32_t width = 0;
    std::uint32_t address = 0;
};
extern RuntimeLastIoRead g_runtime_last_io_read;

// Nonzero answer: the value written through `out` replaces the value read.
using RuntimeReadWatchHook = int (*)(std::uint32_t pc, std::uint32_t address, std::uint32_t width, std::uint32_t value,
                                     std::uint32_t* out);
extern RuntimeReadWatchHook g_runtime_read_watch_hook;

// Host pointer to `size` bytes of guest memory, or null.
using RuntimeGuestMemoryView = const std::uint8_t* (*)(std::uint32_t address, std::uint32_t size);
extern RuntimeGuestMemoryView g_runtime_guest_memory_view;
const std::uint8_t* runtime_guest_memory_view(std::uint32_t address, std::uint32_t size);

// Published when a bus is attached: the view function and the RAM host bases.
struct RuntimeRamCodeMemory {
    RuntimeGuestMemoryView view = nullptr;
    std::uint8_t* ewram = nullptr;
    std::uint8_t* iwram = nullptr;
};
extern RuntimeRamCodeMemory g_runtime_ram_code_memory;

// Out-of-line paths: every class of address, the watch hook and the trace.
std::uint32_t runtime_bus_read_slow(std::uint32_t address, std::uint8_t width);
void runtime_bus_write_slow(std::uint32_t address, std::uint32_t value, std::uint8_t width);

void runtime_sync_bus_fetch_state();
bool runtime_is_high_address(std::uint32_t address);
void runtime_trace_high_read(std::uint32_t address, std::uint32_t value, std::uint32_t width);

std::uint32_t runtime_mem_cycles(std::uint32_t address, std::uint8_t size, bool sequential);
std::int32_t runtime_prefetch_adjust(std::uint32_t cycles, std::uint32_t pc, bool thumb);
std::uint32_t runtime_mul_cycles(std::uint32_t multiplier, std::uint32_t signed_rule, std::uint32_t base);

namespace runtime_detail {

inline constexpr std::uint32_t kEwramMask = 0x3FFFF;
inline constexpr std::uint32_t kIwramMask = 0x7FFF;

[[gnu::always_inline]] inline void sync_fetch_state(gba::GbaBus* bus) {
    bus->fetch_pc = g_cpu.R[15];
    bus->bios_readable = g_cpu.R[15] <= 0x3FFF ? 1 : 0;
    bus->fetch_thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
}

// Host address of a work-RAM access lying wholly inside its array, else null.
template <std::uint8_t Width>
[[gnu::always_inline]] inline std::uint8_t* ram_slot(gba::GbaBus* bus, std::uint32_t address) {
    const std::uint32_t region = address >> 24;
    if (region == 2) {
        const std::uint32_t o = address & kEwramMask;
        return o <= kEwramMask + 1 - Width ? bus->ewram + o : nullptr;
    }
    if (region == 3) {
        const std::uint32_t o = address & kIwramMask;
        return o <= kIwramMask + 1 - Width ? bus->iwram + o : nullptr;
    }
    return nullptr;
}

template <std::uint8_t Width>
inline std::uint32_t read(std::uint32_t address) {
    gba::GbaBus* const bus = g_runtime_bus;
    if (bus && !g_runtime_read_watch_hook && gba::g_dma_starting == 0) [[likely]] {
        if (std::uint8_t* p = ram_slot<Width>(bus, address)) [[likely]] {
            sync_fetch_state(bus);
            std::uint32_t v = 0;
            std::memcpy(&v, p, Width);
            return v;
        }
    }
    return runtime_bus_read_slow(address, Width);
}

template <std::uint8_t Width>
inline void write(std::uint32_t address, std::uint32_t value) {
    gba::GbaBus* const bus = g_runtime_bus;
    if (bus && !bus->write_observer && gba::g_dma_starting == 0) [[likely]] {
        if (std::uint8_t* p = ram_slot<Width>(bus, address)) [[likely]] {
            std::memcpy(p, &value, Width);
            ++g_runtime_io_sync_count;
            return;
        }
        // A halfword or word inside VRAM's 96 KiB is a plain store as well
        // (what the bus does with it); bytes and the upper mirror keep the
        // bus's own rules.
        if constexpr (Width != 1) {
            const std::uint32_t o = address & 0x1FFFFu;
            if ((address >> 24) == 6 && o <= gba::kVramSize - Width) {
                std::memcpy(bus->vram + o, &value, Width);
                ++g_runtime_io_sync_count;
                return;
            }
        }
    }
    runtime_bus_write_slow(address, value, Width);
}

}  // namespace runtime_detail

inline std::uint32_t bus_read_u32(std::uint32_t address) { return runtime_detail::read<4>(address); }
inline std::uint32_t bus_read_u16(std::uint32_t address) { return runtime_detail::read<2>(address); }
inline std::uint32_t bus_read_u8(std::uint32_t address) { return runtime_detail::read<1>(address); }
inline void bus_write_u32(std::uint32_t address, std::uint32_t value) { runtime_detail::write<4>(address, value); }
inline void bus_write_u16(std::uint32_t address, std::uint32_t value) { runtime_detail::write<2>(address, value); }
inline void bus_write_u8(std::uint32_t address, std::uint32_t value) { runtime_detail::write<1>(address, value); }
