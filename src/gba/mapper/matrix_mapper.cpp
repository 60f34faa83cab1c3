/*
 * Remaps the start of the cartridge window in 512-byte pages. Writes to the source, destination
 * and length registers only store values; writing a map command applies them to the page table, so
 * the command has to come last. A refused mapping leaves the pages and the map count as they were.
 * Register writes are ignored unless reset found an image that needs the mapper.
 */
#include "gba/mapper/matrix_mapper.h"

#include <algorithm>

namespace gba {

namespace {
constexpr std::uint32_t kRegCommand = 0x0, kRegSource = 0x4, kRegDestination = 0x8, kRegLength = 0xC;

bool is_map_command(std::uint32_t c) { return c == 1 || c == 0x11; }
}  // namespace

void MatrixMapper::reset(const std::uint8_t* rom, std::size_t size) {
    rom_size = size;
    // The size test comes before the header byte is read, so a short image is not read past its
    // end.
    active = (rom != nullptr && size > 0x2000000 && rom[0xAC] == 'M') ? 1 : 0;
    reset_registers();
}

void MatrixMapper::reset_registers() {
    command = 0;
    map_count = 0;
    length = 0x1000;
    if (!active) {
        source = destination = highest_end = 0;
        std::fill(std::begin(pages), std::end(pages), 0u);
        return;
    }
    // As if 0x1000 bytes from physical 0x200 had been mapped to 0x1000.
    source = 0x200;
    destination = 0x1000;
    highest_end = 0x1200;
    // Pages 0-7 show the image unchanged. Page 8, at window offset 0x1000, shows 0x200, and page
    // 15 shows 0x1000.
    for (std::uint32_t i = 0; i < kPageCount; ++i) pages[i] = i < 8 ? i * kPageSize : (i - 7) * kPageSize;
}

bool MatrixMapper::execute_map() {
    // Only bits 9-12 may be set: a multiple of 512 below 8 KiB.
    if ((destination & ~0x1E00u) != 0) return false;
    if (length == 0 || (length & ~0x1E00u) != 0) return false;
    // Keeps first + k inside the table. Length 0x1000 fits at 0x1000, ending at 0x1FFF, but is
    // refused at 0x1200.
    if (destination + length - 1 >= kWindow) return false;
    const std::uint32_t first = destination / kPageSize;
    for (std::uint32_t k = 0; k < length / kPageSize; ++k) pages[first + k] = source + k * kPageSize;
    // Added in 64 bits so a high source cannot wrap; highest_end only grows until the registers
    // are reset.
    const std::uint64_t end = std::uint64_t{source} + length;
    highest_end =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(highest_end, end), 0xFFFFFFFFu));
    return true;
}

bool MatrixMapper::map_step() {
    if (!execute_map()) return false;
    ++map_count;
    return true;
}

void MatrixMapper::write16(std::uint32_t address, std::uint16_t value) {
    if (!active || !is_register(address)) return;
    // Only address bits 2-5 pick the register, so the set repeats every 0x40 bytes within the
    // 256-byte block.
    switch (address & 0x3C) {
        case kRegCommand:
            command = (command & 0xFFFF0000u) | value;
            if (is_map_command(command)) map_step();
            break;
        case kRegSource: source = (source & 0x03FF0000u) | value; break;
        case kRegDestination: destination = (destination & 0x007F0000u) | value; break;
        case kRegLength: {
            const std::uint32_t v = (length & 0xFFFF0000u) | value;
            if (v != 0) length = v << 9;
            break;
        }
        default: break;
    }
}

void MatrixMapper::write32(std::uint32_t address, std::uint32_t value) {
    if (!active || !is_register(address)) return;
    apply_register(address & 0x3C, value);
}

void MatrixMapper::apply_register(std::uint32_t reg, std::uint32_t value) {
    switch (reg) {
        case kRegCommand:
            command = value;
            if (is_map_command(command)) map_step();
            break;
        case kRegSource: source = value & 0x03FFFFFFu; break;
        case kRegDestination: destination = value & 0x007FFFFFu; break;
        case kRegLength:
            // The value written counts 512-byte units while length holds bytes: 8 becomes 0x1000.
            // Zero keeps the previous length.
            if (value != 0) length = value << 9;
            break;
        default: break;
    }
}

}  // namespace gba
