#pragma once
// The routing table of decode_arm and its common paths, visible to callers
// that decode and execute in one step (they inline the same paths). Bits
// 27-20 index the table; each entry carries the fields those bits fix and
// the routine that decodes the rest.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "armv4t/decoded_insn.h"
#include "armv4t/detail/decoder_detail.h"

namespace armv4t::detail::arm {

enum class ArmRoute : std::uint8_t {
    dp_register,  // data processing, register operand (or the multiply/halfword space)
    dp_immediate,
    psr_register,  // MRS, MSR register form, BX (or the multiply/halfword space)
    psr_immediate,
    single_immediate,
    single_register,  // bit 4 set: undefined
    block,
    branch,
    swi,
    undefined,
};

struct ArmEntry;
using ArmRouteFn = DecodedInsn* (*)(DecodedInsn*, std::uint32_t, std::uint32_t, const ArmEntry&);

// What bits 27-20 fix, and the path that decodes the rest. `image` holds
// ready byte images of the record: for single and halfword transfers the mem
// flag bytes (mem.rn .. mem.register_offset, rn left 0), for block transfers
// the block bytes (block.rn .. block.load, rn left 0), for branches the link
// bit; `regs` is the image of bytes 0x10-0x13 (set_flags of data processing).
struct ArmEntry {
    ArmRouteFn fn = nullptr;
    std::uint64_t image = 0;
    std::uint32_t regs = 0;
    std::uint16_t op = 0;
    std::uint8_t compare = 0;  // TST/TEQ/CMP/CMN: Rd 15 writes no PC
    ArmRoute route = ArmRoute::undefined;
};

constexpr std::uint64_t image8(std::uint64_t b0, std::uint64_t b1, std::uint64_t b2, std::uint64_t b3, std::uint64_t b4,
                               std::uint64_t b5) {
    return (b0 << image_shift(0, 8)) | (b1 << image_shift(1, 8)) | (b2 << image_shift(2, 8)) |
           (b3 << image_shift(3, 8)) | (b4 << image_shift(4, 8)) | (b5 << image_shift(5, 8));
}

constexpr ArmEntry make_arm_entry(std::uint32_t top) {
    const std::uint32_t w = top << 20;
    ArmEntry e;
    const std::uint32_t opcode = bits(w, 21, 4);
    const bool p = bit(w, 24), u = bit(w, 23), b22 = bit(w, 22), w21 = bit(w, 21), l = bit(w, 20);
    switch (bits(w, 25, 3)) {
        case 0b000:
        case 0b001: {
            const bool imm = bit(w, 25);
            const bool psr = !l && (opcode & 0b1101u) >= 8 && (opcode & 0b1101u) <= 9;
            if (psr) {
                e.route = imm ? ArmRoute::psr_immediate : ArmRoute::psr_register;
            } else {
                e.route = imm ? ArmRoute::dp_immediate : ArmRoute::dp_register;
                e.op = static_cast<std::uint16_t>(opcode + 1);
                e.compare = opcode >= 8 && opcode <= 11;
                e.regs = static_cast<std::uint32_t>(l) << image_shift(0, 4);
            }
            // The halfword transfers of this space: P, U, writeback, immediate (B22) or register.
            e.image = image8(0, p, u, !p || w21, 0, !b22);
            break;
        }
        case 0b010:
        case 0b011:
            e.route = bit(w, 25) ? ArmRoute::single_register : ArmRoute::single_immediate;
            e.op =
                static_cast<std::uint16_t>(l ? (b22 ? OpKind::LDRB : OpKind::LDR) : (b22 ? OpKind::STRB : OpKind::STR));
            e.image = image8(0, p, u, !p || w21, b22, bit(w, 25));
            break;
        case 0b100:
            e.route = ArmRoute::block;
            e.op = static_cast<std::uint16_t>(l ? OpKind::LDM : OpKind::STM);
            e.image = image8(0, p, u, b22, w21, l);
            break;
        case 0b101:
            e.route = ArmRoute::branch;
            e.op = static_cast<std::uint16_t>(p ? OpKind::BL : OpKind::B);
            e.image = p;
            break;
        case 0b110: e.route = ArmRoute::undefined; break;
        default: e.route = bit(w, 24) ? ArmRoute::swi : ArmRoute::undefined; break;
    }
    return e;
}

// ShiftedRegister images of bits 4-11 of a register operand, rm left 0:
// bit 4 clear, an immediate shift (ROR #0 is RRX); bit 4 set, a shift by the
// register in bits 8-11.
constexpr std::array<std::uint32_t, 256> make_shift_images() {
    std::array<std::uint32_t, 256> images{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t type = (i >> 1) & 3u;
        ShiftedRegister reg{};
        if (i & 1u) {
            reg = ShiftedRegister{0, static_cast<std::uint8_t>(type), 1, static_cast<std::uint8_t>(i >> 4)};
        } else {
            const std::uint32_t amount = i >> 3;
            const std::uint32_t shown = (type == kShiftRor && amount == 0) ? kShiftRrx : type;
            reg = ShiftedRegister{0, static_cast<std::uint8_t>(shown), 0, static_cast<std::uint8_t>(amount)};
        }
        images[i] = std::bit_cast<std::uint32_t>(reg);
    }
    return images;
}

inline constexpr std::array<std::uint32_t, 256> kShiftImages = make_shift_images();

// Bits 0-11 of a register operand as one ShiftedRegister image.
[[gnu::always_inline]] inline std::uint32_t shift_image(std::uint32_t word) {
    return kShiftImages[(word >> 4) & 0xFFu] | ((word & 0xFu) << image_shift(0, 4));
}

[[gnu::always_inline]] inline void begin_fast(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                              std::uint32_t op) {
    clear_record(out);
    out->address = pc;
    out->raw = word;
    out->cond = static_cast<std::uint8_t>(word >> 28);
    out->op = static_cast<OpKind>(op);
}

// set_flags, rd and rn of data processing in one store.
[[gnu::always_inline]] inline void put_dp_registers(DecodedInsn* out, std::uint32_t word, const ArmEntry& e) {
    std::uint32_t regs;
    if constexpr (std::endian::native == std::endian::little) {
        regs = e.regs | ((word >> 4) & 0xF00u) | (word & 0xF0000u);
    } else {
        regs = e.regs | (bits(word, 12, 4) << image_shift(1, 4)) | (bits(word, 16, 4) << image_shift(2, 4));
    }
    store_at(out, offsetof(DecodedInsn, set_flags), regs);
}

[[gnu::always_inline]] inline DecodedInsn* fast_dp_immediate(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                             const ArmEntry& e) {
    begin_fast(out, word, pc, e.op);
    put_dp_registers(out, word, e);
    const std::uint32_t rotate = (word >> 7) & 0x1Eu;
    const std::uint32_t imm = std::rotr(word & 0xFFu, static_cast<int>(rotate));
    out->operand2.imm = imm;
    out->operand2.imm_carry = rotate ? (imm >> 31) : kImmCarryFromFlag;
    if ((word & 0xF000u) == 0xF000u && !e.compare) mark_pc_write(out);
    return out;
}

[[gnu::always_inline]] inline DecodedInsn* fast_dp_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                            const ArmEntry& e) {
    begin_fast(out, word, pc, e.op);
    put_dp_registers(out, word, e);
    out->operand2.is_register = 1;
    out->operand2.reg = std::bit_cast<ShiftedRegister>(shift_image(word));
    if ((word & 0xF000u) == 0xF000u && !e.compare) mark_pc_write(out);
    return out;
}

// mem.rn and the flag bytes in one store.
[[gnu::always_inline]] inline void put_mem_flags(DecodedInsn* out, std::uint32_t word, const ArmEntry& e) {
    store_at(out, offsetof(DecodedInsn, mem), e.image | (std::uint64_t{bits(word, 16, 4)} << image_shift(0, 8)));
}

[[gnu::always_inline]] inline DecodedInsn* fast_single(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                       const ArmEntry& e) {
    begin_fast(out, word, pc, e.op);
    out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
    put_mem_flags(out, word, e);
    if (word & 0x02000000u) {
        out->mem.reg = std::bit_cast<ShiftedRegister>(shift_image(word));  // bit 4 is clear
    } else {
        out->mem.imm = word & 0xFFFu;
    }
    if ((word & 0x0010F000u) == 0x0010F000u) mark_pc_write(out);
    return out;
}

// Kind of a halfword transfer (bits 27-25 clear, bits 7 and 4 set, bits 6-5
// not both clear): loads by SH, a store only as SH 1; 0 for the undefined rest.
[[gnu::always_inline]] inline std::uint32_t halfword_kind(std::uint32_t word) {
    static constexpr std::uint8_t kOps[8] = {0,
                                             static_cast<std::uint8_t>(OpKind::STRH),
                                             0,
                                             0,
                                             0,
                                             static_cast<std::uint8_t>(OpKind::LDRH),
                                             static_cast<std::uint8_t>(OpKind::LDRSB),
                                             static_cast<std::uint8_t>(OpKind::LDRSH)};
    return kOps[((word >> 18) & 4u) | ((word >> 5) & 3u)];
}

[[gnu::always_inline]] inline DecodedInsn* fast_halfword(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                         const ArmEntry& e, std::uint32_t op) {
    begin_fast(out, word, pc, op);
    out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
    put_mem_flags(out, word, e);
    if (word & 0x00400000u) {
        out->mem.imm = ((word >> 4) & 0xF0u) | (word & 0xFu);
    } else {
        out->mem.reg.rm = static_cast<std::uint8_t>(word & 0xFu);
    }
    return out;
}

[[gnu::always_inline]] inline DecodedInsn* fast_block(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                      const ArmEntry& e) {
    begin_fast(out, word, pc, e.op);
    const std::uint32_t list = word & 0xFFFFu;
    store_at(out, offsetof(DecodedInsn, block), e.image | (std::uint64_t{bits(word, 16, 4)} << image_shift(0, 8)));
    out->block.register_list = static_cast<std::uint16_t>(list);
    // An empty list loads the PC too.
    if ((word & 0x00100000u) && (list == 0 || (list & 0x8000u))) {
        mark_pc_write(out);
        out->is_return = 1;
    }
    return out;
}

[[gnu::always_inline]] inline DecodedInsn* fast_branch(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                       const ArmEntry& e) {
    begin_fast(out, word, pc, e.op);
    const auto link = static_cast<std::uint8_t>(e.image);
    out->link = link;
    out->is_call = link;
    out->ends_block = 1;
    const std::int32_t offset = static_cast<std::int32_t>(word << 8) >> 8;
    out->branch_target = pc + 8u + static_cast<std::uint32_t>(offset) * 4u;
    return out;
}

// Out of line (decoder_arm.cpp): the rare spaces.
DecodedInsn* decode_extension_space(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e);
DecodedInsn* decode_psr_space(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* route_undefined(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&);
DecodedInsn* route_swi(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&);

[[gnu::always_inline]] inline DecodedInsn* route_dp_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                             const ArmEntry& e) {
    if ((word & 0x90u) == 0x90u) [[unlikely]]
        return decode_extension_space(out, word, pc, e);
    return fast_dp_register(out, word, pc, e);
}

[[gnu::always_inline]] inline DecodedInsn* route_psr_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                              const ArmEntry& e) {
    if ((word & 0x90u) == 0x90u) return decode_extension_space(out, word, pc, e);
    return decode_psr_space(out, word, pc);
}

[[gnu::always_inline]] inline DecodedInsn* route_psr_immediate(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                               const ArmEntry&) {
    return decode_psr_space(out, word, pc);
}

[[gnu::always_inline]] inline DecodedInsn* route_single_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                                 const ArmEntry& e) {
    if (word & 0x10u) return route_undefined(out, word, pc, e);
    return fast_single(out, word, pc, e);
}

constexpr ArmRouteFn route_fn(ArmRoute route) {
    switch (route) {
        case ArmRoute::dp_register: return route_dp_register;
        case ArmRoute::dp_immediate: return fast_dp_immediate;
        case ArmRoute::psr_register: return route_psr_register;
        case ArmRoute::psr_immediate: return route_psr_immediate;
        case ArmRoute::single_immediate: return fast_single;
        case ArmRoute::single_register: return route_single_register;
        case ArmRoute::block: return fast_block;
        case ArmRoute::branch: return fast_branch;
        case ArmRoute::swi: return route_swi;
        case ArmRoute::undefined: break;
    }
    return route_undefined;
}
inline constexpr std::array<ArmEntry, 256> kArmEntries =
    build_route_table<ArmEntry>(make_arm_entry, [](const ArmEntry& e) { return route_fn(e.route); });

}  // namespace armv4t::detail::arm
