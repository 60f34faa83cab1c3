/*
 * Serves guest loads and stores by sorting each address into a region and applying that region's
 * width, mirroring and open-bus rules. read_slow and write_slow are the dispatchers, and the other
 * helpers supply the value or side effect of a single region. Wait-state tables are reached
 * through the waits pointer, which bind_bus moves between the bus's own copy and a caller's,
 * taking the contents along. Writes that touch the wait-control register or the top byte of memory
 * control update those tables at once, so timing follows the stored registers.
 */
#include "gba/bus/gba_bus.h"

#include <cstdio>

#include "gba/io/guest_clock.h"
#include "gba/io/io_read_masks.h"
#include "gba/options/console_options.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace gba {

// Optional cartridge read filters, consulted by read_rom once the ROM image has supplied a value.
// Returning true substitutes the replacement.
CartRead32Hook g_cart_read32_hook = nullptr;
CartRead16Hook g_cart_read16_hook = nullptr;
// Not owned. bind_bus sets it, and unbinding or destroying that bus clears it.
GbaBus* g_current_bus = nullptr;

namespace {

// Indexed by the numeric value of MemoryRegion, so the order must match the enum.
constexpr const char* kRegionNames[] = {"BIOS", "EWRAM", "IWRAM", "IO",      "PAL",    "VRAM",
                                        "OAM",  "ROM",   "SAVE",  "OPENBUS", "UNKNOWN"};

constexpr std::uint32_t size_mask(std::uint8_t size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

// Shift that brings the addressed byte/halfword of a word to the bottom.
constexpr std::uint32_t lane_shift(std::uint32_t address, std::uint8_t size) {
    // A halfword at an address ending in 2 gives 16 and a byte at one ending in 3 gives 24; a word
    // gives 0 even when unaligned.
    return size == 1 ? (address & 3) * 8 : size == 2 ? (address & 2) * 8 : 0;
}

// The unsigned subtraction checks both ends with one compare, as 0x7FF wraps to a huge value.
// Dropping the upper half of the offset makes the register repeat every 64 KB.
bool is_memory_control(std::uint32_t io_offset) { return ((io_offset & 0xFFFF) - 0x800) < 4; }

constexpr std::uint32_t kWaitcnt = 0x204;

// The memory whose old bytes a write observer is shown, by region.
struct ObservedMemory {
    // With these defaults write_slow reports an old value of 0.
    std::uint8_t code = BusWriteObserver::kOther;
    const std::uint8_t* mem = nullptr;
    std::uint32_t size = 0;
};

ObservedMemory observed_memory(const GbaBus& bus, MemoryRegion region) {
    switch (region) {
        case MemoryRegion::EWRAM: return {BusWriteObserver::kEwram, bus.ewram, kEwramSize};
        case MemoryRegion::IWRAM: return {BusWriteObserver::kIwram, bus.iwram, kIwramSize};
        case MemoryRegion::PAL: return {BusWriteObserver::kPalette, bus.palette, kPaletteSize};
        case MemoryRegion::VRAM: return {BusWriteObserver::kVram, bus.vram, kVramSize};
        case MemoryRegion::OAM: return {BusWriteObserver::kOam, bus.oam, kOamSize};
        default: return {};
    }
}

}  // namespace

const char* region_name(MemoryRegion region) {
    const auto i = static_cast<std::uint8_t>(region);
    return i < sizeof(kRegionNames) / sizeof(kRegionNames[0]) ? kRegionNames[i] : "??";
}

GbaBus::GbaBus(const ConsoleOptions& options)
    : io(options), apu(options), rtc(options), gyro(options), solar(options), log_unmapped_(options.log_unmapped) {
    reset_wait_states(&own_waits);
    // io keeps raw addresses of sibling members here and below, so the links hold only while this
    // object stays where it was built.
    io.apu = &apu;
    io.bind_cpu_in_bios(&bios_readable);
}

GbaBus::~GbaBus() {
    if (g_current_bus == this) g_current_bus = nullptr;
}

GbaBus* current_bus() { return g_current_bus; }

// Moves the live wait-state tables to `target`, or back into the bus when `target` is null. The
// target must outlive the binding, because the bus keeps using it through `waits`.
void bind_bus(GbaBus* bus, RuntimeWaits* target) {
    if (!bus) return;
    if (!target) {
        if (bus->waits != &bus->own_waits) {
            // Copying back keeps timing changes made while bound.
            std::memcpy(&bus->own_waits, bus->waits, sizeof(RuntimeWaits));
            bus->waits = &bus->own_waits;
        }
        if (g_current_bus == bus) g_current_bus = nullptr;
        return;
    }
    // The previous bus must be unbound first: if it used the same target, the copy below would
    // overwrite its tables before they were saved.
    if (g_current_bus && g_current_bus != bus) bind_bus(g_current_bus, nullptr);
    // Rebinding to the same target skips the copy, which would otherwise be a memcpy onto itself.
    if (bus->waits != target) {
        std::memcpy(target, bus->waits, sizeof(RuntimeWaits));
        bus->waits = target;
    }
    g_current_bus = bus;
}

// The count advances whether or not logging is on; the log callback may be unset.
void GbaBus::on_unmapped(std::uint32_t address, std::uint32_t value, bool is_write, std::uint8_t size) {
    ++unmapped_count;
    if (log_unmapped_ && log_unmapped_())
        quenlo::log::message(Module::gba_bus, "UNMAPPED %s%u @ 0x%08x = 0x%x\n", is_write ? "W" : "R",
                             static_cast<unsigned>(size), address, value);
}

// Rebuilds the word left on the bus by instruction prefetch, two instructions ahead of `pc`: pc +
// 8 for ARM, pc + 4 for Thumb. Gives 0 when no source holds that address.
std::uint32_t GbaBus::open_bus_value(std::uint32_t pc, bool thumb) const {
    std::uint64_t o = 0;
    const std::uint32_t region = pc >> 24;
    if (region == 2 || region == 3) {
        // Code in work RAM: the prefetched opcodes. EWRAM's 16-bit bus
        // repeats the Thumb halfword at pc + 4; IWRAM's 32-bit bus holds the
        // halfwords at pc + 2 and pc + 4, the later one in the lane its
        // address gives.
        const auto half = [&](std::uint32_t a) -> std::uint32_t {
            // Masking with the size minus 2 folds the mirrors and clears bit 0 together, so m[1]
            // stays inside the array.
            const std::uint8_t* m = region == 2 ? ewram + (a & (kEwramSize - 2)) : iwram + (a & (kIwramSize - 2));
            return std::uint32_t{m[0]} | std::uint32_t{m[1]} << 8;
        };
        if (!thumb) return half(pc + 8) | half(pc + 10) << 16;
        // The multiplication copies the halfword into both lanes: 0x4770 becomes 0x47704770.
        if (region == 2) return half(pc + 4) * 0x10001u;
        // If pc ends in 2, pc + 4 ends in 6 and belongs in the upper lane; if pc ends in 0, pc + 4
        // ends in 4 and belongs in the lower.
        return (pc & 2) ? half(pc + 2) | half(pc + 4) << 16 : half(pc + 4) | half(pc + 2) << 16;
    }
    if (thumb) {
        const std::uint32_t at = pc + 4;
        if (at <= 0x3FFF && bios) return bios->read16(at) * 0x10001u;
        // The limits are given for pc, not for the fetched address: adding 4 yields 0x08000000 to
        // 0x0DFFFFFF.
        if (rom && pc >= 0x07FFFFFC && pc <= 0x0DFFFFFB && mapper.translate(at & 0x1FFFFFF, 2, &o))
            return (std::uint32_t{rom[o]} | std::uint32_t{rom[o + 1]} << 8) * 0x10001u;
        return 0;
    }
    const std::uint32_t at = pc + 8;
    if (at <= 0x3FFF && bios) return bios->read32(at);
    // The same cartridge window as above, shifted by 8 for the ARM prefetch distance.
    if (rom && pc >= 0x07FFFFF8 && pc <= 0x0DFFFFF7 && mapper.translate(at & 0x1FFFFFF, 4, &o)) {
        std::uint32_t v;
        std::memcpy(&v, rom + o, 4);
        return v;
    }
    return 0;
}

std::uint32_t GbaBus::cart_open_bus(std::uint32_t offset, std::uint8_t size) {
    // Without a chip answering, the bus keeps the low address lines.
    const std::uint32_t h = offset >> 1;
    // Each halfword reads as its own halfword index. Offset 0x1234 gives 0x091A, a word there
    // gives 0x091B091A, and the byte at 0x1235 gives 0x09.
    if (size == 1) return (offset & 1 ? h >> 8 : h) & 0xFF;
    if (size == 2) return h & 0xFFFF;
    return (h & 0xFFFF) | (((h + 1) & 0xFFFF) << 16);
}

std::uint32_t GbaBus::gpio_value(std::uint32_t offset, std::uint8_t size) const {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{gpio.read_register(offset + i)} << (8 * i);
    return v;
}

// The order sets priority: GPIO registers hide the ROM beneath them, then a fitted EEPROM takes
// over page 0x0D, then comes the image, and last the open bus.
std::uint32_t GbaBus::read_rom(std::uint32_t address, std::uint8_t size) {
    const std::uint32_t offset = address & 0x1FFFFFF;
    if (gpio_reads(offset, size)) return gpio_value(offset, size);
    if ((address >> 24) == 0x0D && saves.eeprom_present) {
        const std::uint32_t bit = saves.eeprom_read_bit();
        return size == 4 ? bit & 0xFFFF : bit;
    }
    std::uint32_t v = 0;
    if (!rom_image(offset, size, &v)) return cart_open_bus(offset, size);
    // Only word and halfword reads that hit the image are offered to a hook; byte reads pass
    // unfiltered. The replacement starts as the original value, so a hook that returns true
    // without writing it changes nothing.
    if (size == 4) {
        std::uint32_t replacement = v;
        if (g_cart_read32_hook && g_cart_read32_hook(address, v, &replacement)) v = replacement;
    } else if (size == 2) {
        std::uint16_t replacement = static_cast<std::uint16_t>(v);
        if (g_cart_read16_hook && g_cart_read16_hook(address, v, &replacement)) v = replacement;
    }
    return v;
}

// SRAM wins if both chips are flagged present. `present` lets read_slow report the access while
// peek ignores it.
std::uint32_t GbaBus::save_byte(std::uint32_t offset, bool* present) const {
    *present = true;
    if (saves.sram_present) return saves.sram_read8(offset);
    if (saves.flash_present) return saves.flash_read8(offset);
    *present = false;
    return 0xFF;  // nothing drives the data lines: they float high
}

std::uint32_t GbaBus::save_value(std::uint32_t b, std::uint8_t size) {
    // The save bus is 8 bits wide: wider reads see the byte on every lane.
    if (size == 1) return b;
    // A byte of 0x5A becomes 0x5A5A for a halfword and 0x5A5A5A5A for a word.
    b &= 0xFF;
    return size == 2 ? b * 0x0101u : b * 0x01010101u;
}

// In the bitmap modes the frame buffers reach into the object area and
// 0x18000-0x1BFFF is a hole (reads 0, writes dropped); only 0x1C000-0x1FFFF
// still repeats the object tiles. Returns false for the hole.
bool GbaBus::vram_index(std::uint32_t address, std::uint32_t* offset) const {
    const std::uint32_t o = address & 0x1FFFF;
    if (o < kVramSize) [[likely]] {
        *offset = o;
        return true;
    }
    *offset = o - 0x8000;
    // The upper 32 KB folds back by 0x8000, so 0x1C010 becomes 0x14010 in every mode. 0x18010
    // becomes 0x10010 in modes 0 to 2 but is the hole from mode 3 up; the offset is written even
    // then, so the result must be checked.
    return o >= 0x1C000 || (io.regs[0] & 7) < 3;
}

std::uint32_t GbaBus::vram_load(std::uint32_t address, std::uint8_t size) const {
    std::uint32_t o = 0;
    std::uint32_t v = 0;
    if (vram_index(address, &o) && o + size <= kVramSize) {
        std::memcpy(&v, vram + o, size);
        return v;
    }
    // Reached for the hole or an access crossing the end of VRAM. Each byte is folded separately,
    // and hole bytes stay 0.
    for (std::uint32_t i = 0; i < size; ++i)
        if (vram_index(address + i, &o)) v |= std::uint32_t{vram[o]} << (8 * i);
    return v;
}

// Bits above `size` may be set in the result, as several cases shift a word down without masking
// it.
std::uint32_t GbaBus::read_slow(std::uint32_t address, std::uint8_t size) {
    // Cartridge reads are the most frequent after work RAM.
    if ((address >> 24) - 8u < 6u) return read_rom(address, size);
    const MemoryRegion region = region_of(address);
    switch (region) {
        case MemoryRegion::BIOS:
            if (bios && bios_readable) {
                if (size == 1) return bios->read8(address);
                if (size == 2) return bios->read16(address);
                // Only a word load updates last_bios_word; byte and halfword loads leave it alone.
                last_bios_word = bios->read32(address);
                return last_bios_word;
            }
            return bios_latch >> lane_shift(address, size);
        case MemoryRegion::IO: {
            // Told of every I/O load before it is served, including memory control and open-bus
            // offsets.
            if (write_observer) write_observer->on_io_read(address);
            const std::uint32_t offset = address - 0x04000000;
            if (is_memory_control(offset)) return memory_control >> ((offset & 3) * 8);
            // Write-only and unused fragments, and the space past the block,
            // float like unmapped memory; reads past the block still count.
            if (io_reads_open_bus(offset)) [[unlikely]] {
                if (offset + size - 1 > io_reg::kLast) io.report_unhandled(offset, 0, false, size);
                return open_bus_value(fetch_pc, fetch_thumb != 0) >> lane_shift(address, size);
            }
            if (size == 1) return io.read8(offset);
            if (size == 2) return io.read16(offset);
            return io.read32(offset);
        }
        case MemoryRegion::ROM: return read_rom(address, size);
        case MemoryRegion::SAVE: {
            bool present = false;
            const std::uint32_t b = save_byte(address - 0x0E000000, &present);
            if (!present) report_unmapped(address, 0, false, size);  // logged as 0, answered high
            return save_value(b, size);
        }
        case MemoryRegion::OPENBUS:
        case MemoryRegion::UNKNOWN: {
            std::uint32_t v = open_bus_value(fetch_pc, fetch_thumb != 0);
            // A word left by DMA can replace the prefetch value. State 1 is not yet tied to an
            // instruction, 2 holds while the guest clock equals dma_bus_word_clock, 3 holds while
            // fetch_pc is unchanged, and 0 means none.
            if (dma_bus_word_live) [[unlikely]] {
                // The first unmapped load ties the word to the current instruction, so further
                // loads by it see the same value.
                if (dma_bus_word_live == 1) {
                    dma_bus_word_live = 3;
                    dma_bus_word_pc = fetch_pc;
                }
                const bool same =
                    dma_bus_word_live == 2 ? dma_bus_word_clock == guest_clock_now() : dma_bus_word_pc == fetch_pc;
                if (same) v = dma_bus_word;
                else dma_bus_word_live = 0;
            }
            // The report carries the whole bus word, before the lane shift.
            report_unmapped(address, v, false, size);
            return v >> lane_shift(address, size);
        }
        default: return load_memory(region, address, size);  // work RAM, palette, VRAM, OAM
    }
}

void GbaBus::store_vram(std::uint32_t address, std::uint32_t value, std::uint8_t size) {
    std::uint32_t o = 0;
    const bool mapped = vram_index(address, &o);
    if (size == 1) {
        // 8-bit writes reach background VRAM as the byte on both halves;
        // object VRAM ignores them (it starts higher in the bitmap modes).
        const std::uint32_t obj_base = (io.regs[0] & 7) >= 3 ? 0x14000 : 0x10000;
        // The comparison uses the folded offset, so mirrored object addresses are ignored as well.
        if (!mapped || o >= obj_base) return;
        // Clearing bit 0 selects the halfword: a byte written to offset 3 lands at 2 and 3.
        o &= ~1u;
        vram[o] = vram[o + 1] = static_cast<std::uint8_t>(value);
        return;
    }
    if (mapped && o + size <= kVramSize) {
        std::memcpy(vram + o, &value, size);
        return;
    }
    // Bytes are folded one by one, so a store crossing into the hole keeps its valid part and
    // loses the rest.
    for (std::uint32_t i = 0; i < size; ++i)
        if (vram_index(address + i, &o)) vram[o] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Stores never change the ROM image. Mapper registers are tried first, then GPIO, then EEPROM;
// whatever none of them takes is reported as unmapped.
void GbaBus::write_rom(std::uint32_t address, std::uint32_t value, std::uint8_t size) {
    const std::uint32_t offset = address & 0x1FFFFFF;
    if (mapper.active && MatrixMapper::is_register(address)) {
        // Mapper registers accept halfwords and words; a byte is only reported.
        if (size == 1) report_unmapped(address, value, true, size);
        else if (size == 2) mapper.write16(address, static_cast<std::uint16_t>(value));
        else mapper.write32(address, value);
        return;
    }
    // The whole access must fit in 0xC4 to 0xC9. A halfword at 0xC8 ends exactly at the limit and
    // passes, while a word there falls through.
    if (offset >= 0xC4 && offset + size <= 0xCA && gpio.active()) {
        gpio.write_register(offset, value & 0xFF);
        return;
    }
    if (saves.eeprom_present && (address >> 24) == 0x0D) {
        saves.eeprom_write_bit(value & 0xFF);
        return;
    }
    report_unmapped(address, value, true, size);
}

// The observer runs before any state changes, so a veto also suppresses register side effects and
// the unmapped report.
void GbaBus::write_slow(std::uint32_t address, std::uint32_t value, std::uint8_t size) {
    const MemoryRegion region = region_of(address);
    if (write_observer) {
        const std::uint32_t offset = region_offset(address, region);
        const ObservedMemory m = observed_memory(*this, region);
        std::uint32_t old = 0;
        // The bounds check keeps the copy inside the array and leaves the old value 0 for an
        // access that runs past its end.
        if (m.mem && offset + size <= m.size) std::memcpy(&old, m.mem + offset, size);
        if (write_observer->before_write(m.code, offset, address, size, old, value & size_mask(size))) return;
    }
    switch (region) {
        // BIOS writes vanish without being counted as unmapped.
        case MemoryRegion::BIOS: return;
        case MemoryRegion::EWRAM: detail::store<kEwramSize>(ewram, address & (kEwramSize - 1), value, size); return;
        case MemoryRegion::IWRAM: detail::store<kIwramSize>(iwram, address & (kIwramSize - 1), value, size); return;
        case MemoryRegion::PAL:
            if (size == 1) {
                // The palette has a 16-bit data bus: a byte lands on both halves.
                const std::uint32_t o = address & (kPaletteSize - 2);
                palette[o] = palette[o + 1] = static_cast<std::uint8_t>(value);
                return;
            }
            detail::store<kPaletteSize>(palette, address & (kPaletteSize - 1), value, size);
            return;
        case MemoryRegion::VRAM: store_vram(address, value, size); return;
        case MemoryRegion::OAM:
            if (size == 1) return;  // OAM ignores 8-bit writes
            detail::store<kOamSize>(oam, address & (kOamSize - 1), value, size);
            return;
        case MemoryRegion::IO: {
            const std::uint32_t offset = address - 0x04000000;
            // Memory control is kept in its own member, so it is handled here and never passed to
            // io.
            if (is_memory_control(offset)) {
                write_memory_control(offset, value, size);
                return;
            }
            if (size == 1) io.write8(offset, static_cast<std::uint8_t>(value));
            else if (size == 2) io.write16(offset, static_cast<std::uint16_t>(value));
            else io.write32(offset, value);
            // Must follow the io write, because it reads the new value back from io.regs.
            sync_waitcnt(offset, size);
            return;
        }
        case MemoryRegion::ROM: write_rom(address, value, size); return;
        case MemoryRegion::SAVE: {
            // The chip sees the exact address and the byte lane of the value
            // that address selects.
            const std::uint32_t offset = address - 0x0E000000;
            // Storing the word 0x11223344 at 0x0E000002 shifts by 16 and sends 0x22 to the chip.
            const auto b = static_cast<std::uint8_t>(value >> ((address & (size - 1u)) * 8));
            if (saves.sram_present) saves.sram_write8(offset, b);
            else if (saves.flash_present) saves.flash_write8(offset, b);
            else report_unmapped(address, value, true, size);
            return;
        }
        default: report_unmapped(address, value, true, size); return;
    }
}

// Unlike the load path in read_slow, this narrows the result to `size`.
std::uint32_t GbaBus::read_memory_control(std::uint32_t offset, std::uint8_t size) const {
    return (memory_control >> ((offset & 3) * 8)) & size_mask(size);
}

void GbaBus::write_memory_control(std::uint32_t offset, std::uint32_t value, std::uint8_t size) {
    const std::uint32_t s = (offset & 3) * 8;
    // A byte at offset 1 gives a shift of 8 and a mask of 0xFF00, so the other three bytes keep
    // their value. Bits pushed past the top are lost rather than wrapping round.
    const std::uint32_t mask = size_mask(size) << s;
    memory_control = (memory_control & ~mask) | ((value << s) & mask);
    // The mask exceeds 0xFFFFFF only if the write reaches the top byte, which holds the wait
    // field. A halfword at offset 2 qualifies; one at offset 0 does not.
    if (mask > 0xFFFFFF) apply_memory_control(waits, memory_control);
}

void GbaBus::sync_waitcnt(std::uint32_t offset, std::uint8_t size) {
    // Continues only if the write covers 0x204 or 0x205. A word at 0x202 does, since it ends at
    // 0x206.
    if (offset + size <= kWaitcnt || offset > kWaitcnt + 1) return;
    const std::uint16_t w = static_cast<std::uint16_t>(io.regs[kWaitcnt] | io.regs[kWaitcnt + 1] << 8);
    const std::uint16_t clean = w & 0x5FFF;  // bits 13 and 15 read back as 0
    // Stores the cleaned value straight through io, so sync_waitcnt is not entered again. A write
    // of 0xFFFF leaves 0x5FFF.
    if (w != clean) io.write16(kWaitcnt, clean);
    apply_waitcnt(waits, clean);
}

// Rebuilds the tables from io.regs and waits->n16[2], so both must already hold the wanted values;
// read_snapshot sets the latter just before calling this.
void GbaBus::refresh_wait_states() {
    apply_waitcnt(waits, static_cast<std::uint16_t>(io.regs[kWaitcnt] | io.regs[kWaitcnt + 1] << 8));
    // Turns the wait count back into its register field, which holds 15 minus the count in bits 24
    // to 27. A count of 3 gives 0x0C000000. The memory_control member itself is left unchanged.
    apply_memory_control(waits, (static_cast<std::uint32_t>(~waits->n16[2]) << 24) & 0x0F000000u);
}

}  // namespace gba
