#include "runtime/idle/idle_spin.h"

#include <cstring>

#include "gba/bus/gba_bus.h"
#include "runtime/scheduler/scheduler.h"

namespace {

// The opcode at pc from the images that never change under their code.
bool fixed_opcode(std::uint32_t pc, std::uint32_t size, std::uint32_t* opcode) {
    const gba::GbaBus* const bus = runtime_get_bus();
    if (!bus || (pc & (size - 1)) != 0) return false;
    if (pc <= 0x3FFF) {
        if (pc + size > 0x4000 || !bus->bios || !bus->bios->loaded) return false;
        *opcode = size == 2 ? bus->bios->read16(pc) : bus->bios->read32(pc);
        return true;
    }
    const std::uint32_t region = pc >> 24;
    if (region < 0x08 || region > 0x0D || bus->mapper.active || !bus->rom) return false;
    const std::uint64_t offset = pc & 0x1FFFFFF;
    if (offset + size > bus->rom_size) return false;
    std::uint32_t value = 0;
    std::memcpy(&value, bus->rom + offset, size);
    *opcode = value;
    return true;
}

}  // namespace

bool runtime_idle_spins_in_place(std::uint32_t pc, bool thumb) {
    std::uint32_t op = 0;
    if (!fixed_opcode(pc, thumb ? 2u : 4u, &op)) return false;
    if (thumb) {
        // B . (0xE7FE), or a conditional one (0xD0FE-0xDDFE).
        return op == 0xE7FEu || ((op & 0xF0FFu) == 0xD0FEu && ((op >> 8) & 0xFu) < 0xEu);
    }
    // B . with any condition but the never-space; BL writes R14.
    return (op & 0x0FFFFFFFu) == 0x0AFFFFFEu && (op >> 28) != 0xFu;
}
