// Which instructions may run inside a native region: register operations,
// branches, multiplies, PSR moves, and loads and stores that can only reach
// plain memory (work RAM, palette, VRAM, OAM; cartridge ROM for loads).
#include <cstring>
#include <memory>
#include <unordered_map>

#include "armv4t/decoder.h"
#include "gba/bus/gba_bus.h"
#include "runtime/bridge/bridge.h"

namespace {

constexpr std::size_t kArmCacheLimit = 16384;

// Decoded records per opcode, kept for the life of the process.
struct DecodeCaches {
    std::unique_ptr<armv4t::DecodedInsn> thumb[65536];
    std::unordered_map<std::uint32_t, std::unique_ptr<armv4t::DecodedInsn>> arm;
};

DecodeCaches& caches() {
    static auto* c = new DecodeCaches;  // freed with the process
    return *c;
}

const armv4t::DecodedInsn& decoded(std::uint32_t opcode, bool thumb) {
    DecodeCaches& c = caches();
    if (thumb) {
        auto& slot = c.thumb[opcode & 0xFFFF];
        if (!slot) {
            slot = std::make_unique<armv4t::DecodedInsn>();
            // A record is shared by every pc holding this opcode, so it is decoded at address 0
            // and its address-dependent fields mean nothing here; register_value works from the
            // real pc instead.
            armv4t::decode_thumb(slot.get(), opcode & 0xFFFF, 0);
        }
        return *slot;
    }
    auto found = c.arm.find(opcode);
    if (found != c.arm.end()) return *found->second;
    // The size is tested before inserting, so the map can reach 16385 records before it is
    // emptied. Emptying frees records handed out by reference earlier, so a caller must finish
    // with one before decoding another ARM opcode.
    if (c.arm.size() > kArmCacheLimit) c.arm.clear();
    auto record = std::make_unique<armv4t::DecodedInsn>();
    armv4t::decode_arm(record.get(), opcode, 0);
    return *c.arm.emplace(opcode, std::move(record)).first->second;
}

std::uint32_t little_endian(const std::uint8_t* p, std::uint32_t size) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, size);
    return v;
}

// The opcode at pc from the host images, without touching the bus.
bool fetch(const gba::GbaBus& bus, std::uint32_t pc, std::uint32_t size, std::uint32_t* opcode) {
    if (pc <= 0x3FFF) {
        if (pc + size > 0x4000 || !bus.bios || !bus.bios->loaded) return false;
        *opcode = size == 2 ? bus.bios->read16(pc) : bus.bios->read32(pc);
        return true;
    }
    if ((pc & (size - 1)) != 0) return false;
    const std::uint32_t region = pc >> 24;
    // The mask folds mirrors onto the array, so 0x02040000 reads offset 0. The alignment test
    // above keeps an access from running past the array's end.
    if (region == 0x02) {
        *opcode = little_endian(bus.ewram + (pc & 0x3FFFF), size);
        return true;
    }
    if (region == 0x03) {
        *opcode = little_endian(bus.iwram + (pc & 0x7FFF), size);
        return true;
    }
    if (region >= 0x08 && region <= 0x0D) {
        // Three cartridge windows share one image: 0x0A000100 gives offset 0x100. The 64-bit sum
        // below cannot wrap when compared with the ROM size.
        const std::uint64_t offset = pc & 0x1FFFFFF;
        if (!bus.rom || offset + size > bus.rom_size) return false;
        *opcode = little_endian(bus.rom + offset, size);
        return true;
    }
    return false;
}

bool plain_memory(std::uint64_t address, bool load) {
    if (address >= 0x02000000 && address <= 0x03FFFFFF) return true;
    if (address >= 0x05000000 && address <= 0x07FFFFFF) return true;
    return load && address >= 0x08000100 && address <= 0x09FFFFFF;
}

std::uint32_t register_value(const GuestCpuState& cpu, std::uint32_t n, std::uint32_t pc, bool thumb) {
    // Register 15 reads ahead of the instruction, and Thumb also aligns it to a word: pc
    // 0x08000102 gives 0x08000104.
    if ((n & 0xF) == 15) return thumb ? ((pc + 4) & ~3u) : pc + 8;
    return cpu.R[n & 0xF];
}

}  // namespace

std::uint8_t classify_break_instruction(const gba::GbaBus& bus, const GuestCpuState& cpu) {
    const std::uint32_t pc = cpu.R[15];
    const bool thumb = (cpu.cpsr & CPSR_T_BIT) != 0;
    const std::uint32_t size = thumb ? 2 : 4;
    std::uint32_t opcode = 0;
    if (!fetch(bus, pc, size, &opcode)) return 0;
    // Thumb encodings below 0x4800 are shifts, arithmetic, register operations and BX, none of
    // which access data memory, so they need no decoding.
    if (thumb && opcode < 0x4800) return 1;

    const armv4t::DecodedInsn& insn = decoded(opcode, thumb);
    if (insn.undefined) return 0;
    const auto kind = static_cast<std::uint32_t>(insn.op);
    if (kind == 0 || kind > 43) return 0;
    // This must precede the range test below, which would otherwise accept 20 and 41; 33 and 34
    // would fall through to the block-transfer path.
    if (kind == 20 || kind == 33 || kind == 34 || kind == 41) return 0;
    if (kind <= 22 || kind >= 35) return 1;

    if (kind >= 23 && kind <= 30) {
        const armv4t::MemoryOperand& m = insn.mem;
        const std::uint32_t base = register_value(cpu, m.rn, pc, thumb);
        std::uint32_t offset = m.imm;
        if (m.register_offset) {
            // Only a left shift by a constant of at most 4 is evaluated here; other register
            // offsets get 0, the cautious answer.
            if (m.reg.shift_by_register || m.reg.shift_type != armv4t::kShiftLsl || m.reg.shift_amount > 4) return 0;
            offset = register_value(cpu, m.reg.rm, pc, thumb) << m.reg.shift_amount;
        }
        std::uint32_t address = base;
        // Post-indexed forms access the unmodified base, as their offset only affects the
        // written-back register. The sum wraps at 32 bits like the guest's own address arithmetic.
        if (m.pre_index) address = m.up ? base + offset : base - offset;
        const bool load = kind == 23 || kind == 25 || kind == 27 || kind == 29 || kind == 30;
        return plain_memory(address, load) ? 1 : 0;
    }
    // ldm / stm: a window of 64 bytes either side of the base.
    const std::uint32_t base = register_value(cpu, insn.block.rn, pc, thumb);
    // Sixteen registers of 4 bytes span 64 bytes, so this window covers each addressing mode
    // without reading the register list. It can refuse a harmless transfer: base 0x02000020 gives
    // a low end of 0x01FFFFE0, outside work RAM, hence 0. Smaller bases would wrap in the
    // subtraction below.
    if (base < 64) return 0;
    const std::uint64_t low = base - 64u;
    const std::uint64_t high = std::uint64_t{base} + 64u;
    if (high > 0xFFFFFFFFull) return 0;
    const auto within = [&](std::uint64_t first, std::uint64_t last) { return low >= first && high <= last; };
    if (within(0x02000000, 0x03FFFFFF) || within(0x05000000, 0x07FFFFFF)) return 1;
    return kind == 31 && within(0x08000100, 0x09FFFFFF) ? 1 : 0;
}
