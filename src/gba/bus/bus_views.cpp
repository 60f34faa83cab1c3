// Side-effect-free views of guest memory: code bytes, RAM block copies and
// the diagnostic peeks.
#include "gba/apu/mp2k_state_json.h"
#include "gba/bus/gba_bus.h"

namespace gba {

namespace {

// Longest wrapped or page-split run that code_pointer will stitch together; longer ones get null.
constexpr std::uint32_t kGatherSize = 64;
// One buffer per thread: a pointer into it holds only until the next gathering call on the same
// thread.
thread_local std::uint8_t t_gather[kGatherSize];

// A null base marks an address outside work RAM. The mask is the size minus one, so `address &
// mask` folds the mirrors.
struct RamArea {
    std::uint8_t* base;
    std::uint32_t mask;
};

RamArea ram_area(GbaBus& bus, std::uint32_t address) {
    switch (address >> 24) {
        case 2: return {bus.ewram, kEwramSize - 1};
        case 3: return {bus.iwram, kIwramSize - 1};
        default: return {nullptr, 0};
    }
}

}  // namespace

// Returns a direct pointer when the bytes lie in one run, a gathered copy when they do not, and
// null when this view cannot supply them.
const std::uint8_t* GbaBus::code_pointer(std::uint32_t address, std::uint32_t length) const {
    if (length == 0) return nullptr;
    // Computed in 64 bits because page 0xFF ends at 0x100000000, which would wrap to 0 in 32 bits.
    const std::uint64_t page_end = (std::uint64_t{address >> 24} + 1) << 24;
    if (page_end < std::uint64_t{address} + length) return nullptr;
    const std::uint32_t page = address >> 24;
    if (page == 2 || page == 3) {
        const RamArea ram = ram_area(const_cast<GbaBus&>(*this), address);
        const std::uint32_t o = address & ram.mask;
        // `mask - o + 1` is the room left before the mirror wraps. In a 0x8000-byte IWRAM, o =
        // 0x7FFE leaves 2, so a 4-byte request is gathered from 0x7FFE, 0x7FFF, 0 and 1.
        if (ram.mask - o + 1 >= length) return ram.base + o;
        if (length > kGatherSize) return nullptr;
        for (std::uint32_t i = 0; i < length; ++i) t_gather[i] = ram.base[(o + i) & ram.mask];
        return t_gather;
    }
    if (page < 8 || page > 13) return nullptr;
    // Only cartridge offsets below 0x2000 pass, and only while the mapper is active; the mask
    // covers bits 13 to 24.
    if (!mapper.active || !rom || (address & 0x1FFE000) != 0) return nullptr;
    const std::uint32_t c = address & 0x1FFFFFF;
    std::uint64_t first = 0, last = 0;
    if (!mapper.translate(c, 1, &first) || !mapper.translate(c + length - 1, 1, &last)) return nullptr;
    // A request no longer than a page touches at most two, so comparing the translated ends is
    // enough to tell whether they are adjacent in the ROM image.
    if (MatrixMapper::kPageSize - (address & 0x1FF) < length) {
        if (length > MatrixMapper::kPageSize) return nullptr;
        if (first + length - 1 != last) {
            if (length > kGatherSize) return nullptr;
            for (std::uint32_t i = 0; i < length; ++i) {
                std::uint64_t o = 0;
                if (!mapper.translate(c + i, 1, &o)) return nullptr;
                t_gather[i] = rom[o];
            }
            return t_gather;
        }
    }
    return rom + first;
}

// False means nothing was copied and the caller has to move the data itself. An installed observer
// forces that, since a block copy would bypass before_write.
bool GbaBus::copy_ram(std::uint32_t source, std::uint32_t destination, std::uint32_t length) {
    if (write_observer || length == 0) return false;
    const RamArea src = ram_area(*this, source);
    const RamArea dst = ram_area(*this, destination);
    if (!src.base || !dst.base) return false;
    const std::uint32_t so = source & src.mask, dof = destination & dst.mask;
    if (src.mask - so + 1 < length || dst.mask - dof + 1 < length) return false;
    const std::uint8_t* s = src.base + so;
    std::uint8_t* d = dst.base + dof;
    // Overlap is refused: memcpy does not allow it, and a unit-by-unit copy could reread bytes it
    // had just written.
    if (s < d + length && d < s + length) return false;
    std::memcpy(d, s, length);
    return true;
}

// Follows the region choices of read_slow but leaves out its observer call, unmapped count, BIOS
// word update and DMA bus word handling. Bits above `size` may remain set.
std::uint32_t GbaBus::peek(std::uint32_t address, std::uint8_t size) const {
    const std::uint32_t sh = size == 1 ? (address & 3) * 8 : size == 2 ? (address & 2) * 8 : 0;
    const MemoryRegion region = region_of(address);
    switch (region) {
        case MemoryRegion::BIOS:
            if (bios && bios_readable)
                return size == 1 ? bios->read8(address) : size == 2 ? bios->read16(address) : bios->read32(address);
            return bios_latch >> sh;
        case MemoryRegion::IO: {
            // The stored register image: reading it has no device side effect.
            const std::uint32_t offset = address - 0x04000000;
            if (((offset & 0xFFFF) - 0x800) < 4) return memory_control >> ((offset & 3) * 8);
            if (offset + size > sizeof(io.regs)) return 0;
            std::uint32_t v = 0;
            std::memcpy(&v, io.regs + offset, size);
            // Timer counters run ahead of the image between timer steps.
            if (size >= 2) {
                // Patches in each counter that lies wholly inside the access. A 32-bit peek at
                // 0x100 replaces the low half with timer 0's counter and keeps the upper half from
                // the image.
                for (std::uint32_t i = 0; i < 4; ++i) {
                    const std::uint32_t at = 0x100 + 4 * i;
                    if (at < offset || at + 2 > offset + size) continue;
                    const std::uint32_t sh = (at - offset) * 8;
                    v = (v & ~(0xFFFFu << sh)) | (std::uint32_t{io.timers().counter(i)} << sh);
                }
            }
            return v;
        }
        case MemoryRegion::ROM: {
            const std::uint32_t offset = address & 0x1FFFFFF;
            if (gpio_reads(offset, size)) return gpio_value(offset, size);
            // The cart hooks and the EEPROM bit that read_rom consults are left out here.
            std::uint32_t v = 0;
            return rom_image(offset, size, &v) ? v : cart_open_bus(offset, size);
        }
        case MemoryRegion::SAVE: {
            bool present = false;
            const std::uint32_t b = save_byte(address - 0x0E000000, &present);
            (void)present;
            return save_value(b, size);
        }
        case MemoryRegion::OPENBUS:
        case MemoryRegion::UNKNOWN: return open_bus_value(fetch_pc, fetch_thumb != 0) >> sh;
        default: return load_memory(region, address, size);  // work RAM, palette, VRAM, OAM
    }
}

// The masks matter because peek shifts without narrowing: a byte taken from memory_control at
// offset 1 still carries the 16 bits above it.
std::uint32_t GbaBus::peek8(std::uint32_t address) const { return peek(address, 1) & 0xFF; }
std::uint32_t GbaBus::peek16(std::uint32_t address) const { return peek(address, 2) & 0xFFFF; }
std::uint32_t GbaBus::peek32(std::uint32_t address) const { return peek(address, 4); }

}  // namespace gba

namespace gba {

// The qualified name is needed; unqualified, it would find this member instead of the free
// function.
void GbaBus::mp2k_state_json(std::string& out) const { gba::mp2k_state_json(*this, out); }

}  // namespace gba
