#pragma once
// The console's system bus: memory map, open bus, BIOS protection, memory
// control, wait states and the devices behind the address space.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "armv4t/bus.h"
#include "gba/apu/apu.h"
#include "gba/bus/bus_write_observer.h"
#include "gba/bus/memory_region.h"
#include "gba/bus/wait_states.h"
#include "gba/cart/bios_image.h"
#include "gba/gpio/gpio_port.h"
#include "gba/gpio/gyro.h"
#include "gba/gpio/rtc.h"
#include "gba/gpio/solar_sensor.h"
#include "gba/io/io_block.h"
#include "gba/mapper/matrix_mapper.h"
#include "gba/options/console_options.h"
#include "gba/save/save_chips.h"
#include "platform/snapshot/snapshot_section.h"

namespace gba {

static_assert(std::endian::native == std::endian::little, "memories are copied as host words");

// Asked after each 32-/16-bit read served by the cartridge image; nonzero
// replaces the value with *replacement (preset to the value).
using CartRead32Hook = int (*)(std::uint32_t address, std::uint32_t value, std::uint32_t* replacement);
using CartRead16Hook = int (*)(std::uint32_t address, std::uint32_t value, std::uint16_t* replacement);
extern CartRead32Hook g_cart_read32_hook;
extern CartRead16Hook g_cart_read16_hook;

class MemoryBus : public armv4t::Bus {
public:
    ~MemoryBus() override = default;

protected:
    MemoryBus() = default;
};

class GbaBus : public MemoryBus {
public:
    // The blocks keep what they use of `options`.
    explicit GbaBus(const ConsoleOptions& options = {});
    ~GbaBus() override;
    GbaBus(const GbaBus&) = delete;
    GbaBus& operator=(const GbaBus&) = delete;

    std::uint32_t read8(std::uint32_t address) final;
    std::uint32_t read16(std::uint32_t address) final;
    std::uint32_t read32(std::uint32_t address) final;
    void write8(std::uint32_t address, std::uint32_t value) final;
    void write16(std::uint32_t address, std::uint32_t value) final;
    void write32(std::uint32_t address, std::uint32_t value) final;
    std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) final {
        return gba::access_cycles(waits, address, size, sequential);
    }
    std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) final {
        return gba::wait_states(waits, address, halfword, sequential);
    }
    std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t pc, bool thumb) final {
        return gba::prefetch_cycles(waits, cycles, pc, thumb);
    }
    bool has_prefetch_model() const final { return true; }
    // Every access that no region serves.
    virtual void on_unmapped(std::uint32_t address, std::uint32_t value, bool is_write, std::uint8_t size);

    // Reads without side effects (no save-chip step, observer call, I/O
    // read effect, unmapped count or BIOS word update), for diagnostics.
    std::uint32_t peek8(std::uint32_t address) const;
    std::uint32_t peek16(std::uint32_t address) const;
    std::uint32_t peek32(std::uint32_t address) const;
    // The sound driver's channels as one JSON object, read through the peeks.
    void mp2k_state_json(std::string& out) const;

    std::uint32_t open_bus_value(std::uint32_t pc, bool thumb) const;
    const std::uint8_t* code_pointer(std::uint32_t address, std::uint32_t length) const;
    bool copy_ram(std::uint32_t source, std::uint32_t destination, std::uint32_t length);

    std::uint32_t read_memory_control(std::uint32_t offset, std::uint8_t size) const;
    void write_memory_control(std::uint32_t offset, std::uint32_t value, std::uint8_t size);
    void sync_waitcnt(std::uint32_t offset, std::uint8_t size);
    void refresh_wait_states();

    // "BUS0" payload. check_snapshot refuses a payload that cannot be this
    // machine's (changing nothing); read_snapshot checks first and returns
    // false, with the reader's ok cleared and nothing changed, on refusal.
    static constexpr std::size_t kSnapshotFixedSize =
        kEwramSize + kIwramSize + kPaletteSize + kVramSize + kOamSize + 4 + 1 + 8;
    void write_snapshot(SnapshotBytes& out) const;
    bool check_snapshot(SnapshotReader in, std::string* error) const;
    bool read_snapshot(SnapshotReader& in, std::string* error = nullptr);

    const BiosImage* bios = nullptr;
    const std::uint8_t* rom = nullptr;
    std::uint64_t rom_size = 0;
    std::uint8_t bios_readable = 1;
    std::uint32_t bios_latch = 0;
    std::uint32_t fetch_pc = 0;
    std::uint8_t fetch_thumb = 0;
    RuntimeWaits own_waits{};
    RuntimeWaits* waits = &own_waits;
    std::uint32_t memory_control = kDefaultMemoryControl;
    alignas(8) std::uint8_t ewram[kEwramSize] = {};
    alignas(8) std::uint8_t iwram[kIwramSize] = {};
    alignas(8) std::uint8_t palette[kPaletteSize] = {};
    alignas(8) std::uint8_t vram[kVramSize] = {};
    alignas(8) std::uint8_t oam[kOamSize] = {};
    IoBlock io;
    Apu apu;
    SaveChips saves;
    MatrixMapper mapper;
    GbaRtc rtc;
    GbaGyro gyro;
    GpioPort gpio;
    GbaSolarSensor solar;
    std::uint32_t last_bios_word = 0;
    // The last word a DMA moved stays on the bus until the CPU's next opcode
    // fetch: reads of unmapped memory by the instruction the CPU resumes
    // with get it instead of the prefetched opcode. The execution core
    // stamps it with its clock when it takes the transfer's cycles, and a
    // read at a later clock comes after another fetch; unstamped, the first
    // reading instruction (fetch_pc) keeps it.
    std::uint32_t dma_bus_word = 0;
    std::uint32_t dma_bus_word_pc = 0;
    std::uint64_t dma_bus_word_clock = 0;
    // 1 set by DMA, 2 stamped at dma_bus_word_clock, 3 taken at dma_bus_word_pc
    std::uint8_t dma_bus_word_live = 0;
    std::uint64_t unmapped_count = 0;
    BusWriteObserver* write_observer = nullptr;

private:
    bool (*log_unmapped_)() = nullptr;  // asked at every unmapped access

    std::uint32_t read_slow(std::uint32_t address, std::uint8_t size);
    void write_slow(std::uint32_t address, std::uint32_t value, std::uint8_t size);
    std::uint32_t read_rom(std::uint32_t address, std::uint8_t size);
    void write_rom(std::uint32_t address, std::uint32_t value, std::uint8_t size);
    bool rom_image(std::uint32_t offset, std::uint8_t size, std::uint32_t* value) const {
        std::uint64_t o = 0;
        if (!rom || !mapper.translate(offset, size, &o)) return false;
        const std::uint8_t* p = rom + o;
        if (size == 4) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            *value = v;
        } else if (size == 2) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            *value = v;
        } else {
            *value = *p;
        }
        return true;
    }
    // Code fetches mostly read plain cartridge ROM: the same image read as
    // read_rom's, without its detours (page mapper, GPIO window, EEPROM).
    // The replacement hooks are the callers' to check; anything else, an
    // access outside the image included, takes read_slow.
    bool plain_rom_load(std::uint32_t a, std::uint8_t size, std::uint32_t* value) const {
        const std::uint32_t page = a >> 24;
        if (page - 8u >= 6u || mapper.active) return false;
        if (page == 0x0D && saves.eeprom_present) return false;
        const std::uint32_t offset = a & 0x1FFFFFF;
        return !gpio_reads(offset, size) && rom_image(offset, size, value);
    }
    static std::uint32_t cart_open_bus(std::uint32_t offset, std::uint8_t size);
    bool gpio_reads(std::uint32_t offset, std::uint8_t size) const {
        return offset - 0xC4u < 6u && offset + size <= 0xCA && gpio.read_enable && gpio.active();
    }
    std::uint32_t gpio_value(std::uint32_t offset, std::uint8_t size) const;
    std::uint32_t save_byte(std::uint32_t offset, bool* present) const;
    static std::uint32_t save_value(std::uint32_t byte, std::uint8_t size);
    bool vram_index(std::uint32_t address, std::uint32_t* offset) const;
    std::uint32_t vram_load(std::uint32_t address, std::uint8_t size) const;
    // Reads of work RAM, palette, VRAM and OAM (`region` is one of them):
    // free of side effects, so read_slow and the peeks share them.
    [[gnu::always_inline]] std::uint32_t load_memory(MemoryRegion region, std::uint32_t address,
                                                     std::uint8_t size) const;
    void store_vram(std::uint32_t address, std::uint32_t value, std::uint8_t size);
    std::uint32_t peek(std::uint32_t address, std::uint8_t size) const;
    void report_unmapped(std::uint32_t address, std::uint32_t value, bool is_write, std::uint8_t size) {
        on_unmapped(address, value, is_write, size);
    }
};

void bind_bus(GbaBus* bus, RuntimeWaits* target);
GbaBus* current_bus();
extern GbaBus* g_current_bus;

namespace detail {

// Little-endian load/store of `size` bytes at `o` of a power-of-two memory;
// an access running off the end wraps inside the memory (callers align, so
// that path stays out of line).
template <std::uint32_t Size>
[[gnu::cold, gnu::noinline]] std::uint32_t load_wrapped(const std::uint8_t* mem, std::uint32_t o, std::uint8_t size) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{mem[(o + i) & (Size - 1)]} << (8 * i);
    return v;
}

template <std::uint32_t Size>
[[gnu::cold, gnu::noinline]] void store_wrapped(std::uint8_t* mem, std::uint32_t o, std::uint32_t v,
                                                std::uint8_t size) {
    for (std::uint32_t i = 0; i < size; ++i) mem[(o + i) & (Size - 1)] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <std::uint32_t Size>
inline std::uint32_t load(const std::uint8_t* mem, std::uint32_t o, std::uint8_t size) {
    if (o + size <= Size) [[likely]] {
        std::uint32_t v = 0;
        std::memcpy(&v, mem + o, size);
        return v;
    }
    return load_wrapped<Size>(mem, o, size);
}

template <std::uint32_t Size>
inline void store(std::uint8_t* mem, std::uint32_t o, std::uint32_t v, std::uint8_t size) {
    if (o + size <= Size) [[likely]] {
        std::memcpy(mem + o, &v, size);
        return;
    }
    store_wrapped<Size>(mem, o, v, size);
}

}  // namespace detail

inline std::uint32_t GbaBus::load_memory(MemoryRegion region, std::uint32_t address, std::uint8_t size) const {
    switch (region) {
        case MemoryRegion::EWRAM: return detail::load<kEwramSize>(ewram, address & (kEwramSize - 1), size);
        case MemoryRegion::IWRAM: return detail::load<kIwramSize>(iwram, address & (kIwramSize - 1), size);
        case MemoryRegion::PAL: return detail::load<kPaletteSize>(palette, address & (kPaletteSize - 1), size);
        case MemoryRegion::VRAM: return vram_load(address, size);
        default: return detail::load<kOamSize>(oam, address & (kOamSize - 1), size);
    }
}

// Work-RAM paths kept inline so that the region dispatch costs one compare.
inline std::uint32_t GbaBus::read8(std::uint32_t a) {
    const std::uint32_t page = a >> 24;
    if (page == 3) return iwram[a & (kIwramSize - 1)];
    if (page == 2) return ewram[a & (kEwramSize - 1)];
    return read_slow(a, 1);
}
inline std::uint32_t GbaBus::read16(std::uint32_t a) {
    const std::uint32_t page = a >> 24;
    if (page == 3) return detail::load<kIwramSize>(iwram, a & (kIwramSize - 1), 2);
    if (page == 2) return detail::load<kEwramSize>(ewram, a & (kEwramSize - 1), 2);
    if (std::uint32_t v; !g_cart_read16_hook && plain_rom_load(a, 2, &v)) return v;
    return read_slow(a, 2);
}
inline std::uint32_t GbaBus::read32(std::uint32_t a) {
    const std::uint32_t page = a >> 24;
    if (page == 3) return detail::load<kIwramSize>(iwram, a & (kIwramSize - 1), 4);
    if (page == 2) return detail::load<kEwramSize>(ewram, a & (kEwramSize - 1), 4);
    if (std::uint32_t v; !g_cart_read32_hook && plain_rom_load(a, 4, &v)) return v;
    return read_slow(a, 4);
}
inline void GbaBus::write8(std::uint32_t a, std::uint32_t v) {
    const std::uint32_t page = a >> 24;
    if (!write_observer) {
        if (page == 3) {
            iwram[a & (kIwramSize - 1)] = static_cast<std::uint8_t>(v);
            return;
        }
        if (page == 2) {
            ewram[a & (kEwramSize - 1)] = static_cast<std::uint8_t>(v);
            return;
        }
    }
    write_slow(a, v, 1);
}
inline void GbaBus::write16(std::uint32_t a, std::uint32_t v) {
    const std::uint32_t page = a >> 24;
    if (!write_observer) {
        if (page == 3) {
            detail::store<kIwramSize>(iwram, a & (kIwramSize - 1), v, 2);
            return;
        }
        if (page == 2) {
            detail::store<kEwramSize>(ewram, a & (kEwramSize - 1), v, 2);
            return;
        }
    }
    write_slow(a, v, 2);
}
inline void GbaBus::write32(std::uint32_t a, std::uint32_t v) {
    const std::uint32_t page = a >> 24;
    if (!write_observer) {
        if (page == 3) {
            detail::store<kIwramSize>(iwram, a & (kIwramSize - 1), v, 4);
            return;
        }
        if (page == 2) {
            detail::store<kEwramSize>(ewram, a & (kEwramSize - 1), v, 4);
            return;
        }
    }
    write_slow(a, v, 4);
}

}  // namespace gba
