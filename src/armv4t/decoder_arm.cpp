// ARM (32-bit) instruction decoding. Bits 27-20 and 7-4 together fix the
// instruction class of every ARMv4T word except BX (a full-mask check).
// decode_arm routes a word by bits 27-20 alone through a 256-entry table that
// also carries the fields those bits fix, prepared as the byte images that
// the record takes; only the multiply/swap/halfword space (bits 27-25 clear,
// bits 7 and 4 set) looks at bits 7-4 as well.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "armv4t/decoder.h"
#include "armv4t/decoder_detail.h"

namespace armv4t {
namespace {

using detail::bit;
using detail::bits;

enum class ArmClass : std::uint8_t {
    Undefined,
    DataProcessing,
    BxOrPsr,  // the one index where BX lives; other words there are MSR
    Branch,
    Swi,
    Block,
    Single,
    Halfword,
    Swap,
    Multiply,
    MultiplyLong,
    Psr,
};

constexpr std::uint32_t arm_index(std::uint32_t word) {
    return ((word >> 16) & 0xFF0u) | ((word >> 4) & 0xFu);
}

// The ordered ARM dispatch, applied to a word that has only the index bits.
constexpr ArmClass classify(std::uint32_t index) {
    const std::uint32_t w = ((index & 0xFF0u) << 16) | ((index & 0xFu) << 4);
    if (index == arm_index(0x012FFF10u)) return ArmClass::BxOrPsr;
    if (bits(w, 25, 3) == 0b101) return ArmClass::Branch;
    if (bits(w, 24, 4) == 0xF) return ArmClass::Swi;
    if (bits(w, 25, 3) == 0b100) return ArmClass::Block;
    if (bits(w, 26, 2) == 0b01) {
        return (bit(w, 25) && bit(w, 4)) ? ArmClass::Undefined : ArmClass::Single;
    }
    if (bits(w, 26, 2) == 0b00) {
        if (!bit(w, 25)) {
            if (bits(w, 4, 4) == 0b1001) {
                if (bits(w, 23, 5) == 0) return ArmClass::Multiply;
                if (bits(w, 23, 5) == 0b00001) return ArmClass::MultiplyLong;
                if ((w & 0x0FB00000u) == 0x01000000u) return ArmClass::Swap;
            }
            if (bit(w, 4) && bit(w, 7)) return ArmClass::Halfword;
        }
        if (!bit(w, 20) && (bits(w, 21, 4) & 0b1101) >= 8 && (bits(w, 21, 4) & 0b1101) <= 9) {
            return ArmClass::Psr;
        }
        return ArmClass::DataProcessing;
    }
    return ArmClass::Undefined;  // coprocessor space
}

constexpr std::array<ArmClass, 4096> build_arm_table() {
    std::array<ArmClass, 4096> table{};
    for (std::uint32_t i = 0; i < 4096; ++i) table[i] = classify(i);
    return table;
}

constexpr std::array<ArmClass, 4096> kArmClassTable = build_arm_table();

using detail::RecordWriter;

// address, raw and cond; thumb stays 0.
[[gnu::always_inline]] inline void begin(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    rec.clear();
    QUENLO_PUT(rec, address, pc);
    QUENLO_PUT(rec, raw, word);
    QUENLO_PUT(rec, cond, word >> 28);
}

// Only address, raw, cond and the undefined flag survive.
[[gnu::always_inline]] inline void set_undefined(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    begin(rec, word, pc);
    QUENLO_PUT(rec, op, OpKind::UND);
    QUENLO_PUT(rec, undefined, 1);
}

// Bits 0-11 and 25 of a data-processing or MSR word, into a zeroed operand.
[[gnu::always_inline]] inline void fill_shifter_operand(ShifterOperand& op, std::uint32_t word) {
    if (bit(word, 25)) {
        const std::uint32_t rotate = bits(word, 8, 4) * 2;
        op.imm = std::rotr(word & 0xFFu, static_cast<int>(rotate));
        op.imm_carry = rotate ? (op.imm >> 31) : kImmCarryFromFlag;
        return;
    }
    op.is_register = 1;
    if (bit(word, 4)) {
        detail::put_shifted_register(op.reg, bits(word, 0, 4), bits(word, 5, 2), 1, bits(word, 8, 4));
    } else {
        const bool rrx = bits(word, 5, 7) == 0b0000011;
        detail::put_shifted_register(op.reg, bits(word, 0, 4), rrx ? kShiftRrx : bits(word, 5, 2), 0,
                                     bits(word, 7, 5));
    }
}

[[gnu::always_inline]] inline void fill_data_processing(RecordWriter& rec, std::uint32_t word) {
    const std::uint32_t opcode = bits(word, 21, 4);
    const std::uint32_t rd = bits(word, 12, 4);
    QUENLO_PUT(rec, op, opcode + 1);
    QUENLO_PUT(rec, set_flags, bit(word, 20));
    QUENLO_PUT(rec, rn, bits(word, 16, 4));
    QUENLO_PUT(rec, rd, rd);
    fill_shifter_operand(rec.out->operand2, word);
    const bool compare = opcode >= 8 && opcode <= 11;
    if (rd == 15 && !compare) detail::put_pc_write(rec);
}

[[gnu::always_inline]] inline void fill_branch(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    const std::uint32_t link = bit(word, 24);
    QUENLO_PUT(rec, op, link ? OpKind::BL : OpKind::B);
    QUENLO_PUT(rec, link, link);
    QUENLO_PUT(rec, is_call, link);
    QUENLO_PUT(rec, ends_block, 1);
    const std::int32_t offset = static_cast<std::int32_t>(word << 8) >> 8;
    QUENLO_PUT(rec, branch_target, pc + 8u + static_cast<std::uint32_t>(offset) * 4u);
}

[[gnu::always_inline]] inline void fill_bx(RecordWriter& rec, std::uint32_t word) {
    const std::uint32_t rm = bits(word, 0, 4);
    QUENLO_PUT(rec, op, OpKind::BX);
    QUENLO_PUT(rec, rm, rm);
    QUENLO_PUT(rec, exchange, 1);
    QUENLO_PUT(rec, ends_block, 1);
    QUENLO_PUT(rec, indirect, 1);
    QUENLO_PUT(rec, is_return, rm == 14);
}

[[gnu::always_inline]] inline void fill_swi(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, op, OpKind::SWI);
    QUENLO_PUT(rec, aux_imm, word & 0x00FFFFFFu);
}

[[gnu::always_inline]] inline void fill_block(RecordWriter& rec, std::uint32_t word) {
    const bool load = bit(word, 20);
    const std::uint32_t list = word & 0xFFFFu;
    QUENLO_PUT(rec, op, load ? OpKind::LDM : OpKind::STM);
    QUENLO_PUT(rec, block.load, load);
    QUENLO_PUT(rec, block.rn, bits(word, 16, 4));
    QUENLO_PUT(rec, block.pre_index, bit(word, 24));
    QUENLO_PUT(rec, block.up, bit(word, 23));
    QUENLO_PUT(rec, block.user_bank, bit(word, 22));
    QUENLO_PUT(rec, block.writeback, bit(word, 21));
    QUENLO_PUT(rec, block.register_list, list);
    // An empty list loads the PC too.
    if (load && (list == 0 || (list & 0x8000u))) {
        detail::put_pc_write(rec);
        QUENLO_PUT(rec, is_return, 1);
    }
}

[[gnu::always_inline]] inline void fill_single(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    if (bit(word, 25) && bit(word, 4)) {
        set_undefined(rec, word, pc);
        return;
    }
    const bool load = bit(word, 20);
    const bool byte = bit(word, 22);
    const std::uint32_t rd = bits(word, 12, 4);
    QUENLO_PUT(rec, op, load ? (byte ? OpKind::LDRB : OpKind::LDR) : (byte ? OpKind::STRB : OpKind::STR));
    QUENLO_PUT(rec, rd, rd);
    QUENLO_PUT(rec, mem.rn, bits(word, 16, 4));
    QUENLO_PUT(rec, mem.pre_index, bit(word, 24));
    QUENLO_PUT(rec, mem.up, bit(word, 23));
    QUENLO_PUT(rec, mem.writeback, !bit(word, 24) || bit(word, 21));
    QUENLO_PUT(rec, mem.byte, byte);
    if (bit(word, 25)) {
        const bool rrx = bits(word, 5, 7) == 0b0000011;
        QUENLO_PUT(rec, mem.register_offset, 1);
        QUENLO_PUT(rec, mem.reg.rm, bits(word, 0, 4));
        QUENLO_PUT(rec, mem.reg.shift_type, rrx ? kShiftRrx : bits(word, 5, 2));
        QUENLO_PUT(rec, mem.reg.shift_amount, bits(word, 7, 5));
    } else {
        QUENLO_PUT(rec, mem.imm, word & 0xFFFu);
    }
    if (rd == 15 && load) detail::put_pc_write(rec);
}

[[gnu::always_inline]] inline void fill_halfword(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    static constexpr OpKind kLoads[4] = {OpKind::UND, OpKind::LDRH, OpKind::LDRSB, OpKind::LDRSH};
    const std::uint32_t sh = bits(word, 5, 2);
    const OpKind op = bit(word, 20) ? kLoads[sh] : (sh == 1 ? OpKind::STRH : OpKind::UND);
    if (op == OpKind::UND) {
        set_undefined(rec, word, pc);
        return;
    }
    QUENLO_PUT(rec, op, op);
    QUENLO_PUT(rec, rd, bits(word, 12, 4));
    QUENLO_PUT(rec, mem.rn, bits(word, 16, 4));
    QUENLO_PUT(rec, mem.pre_index, bit(word, 24));
    QUENLO_PUT(rec, mem.up, bit(word, 23));
    QUENLO_PUT(rec, mem.writeback, !bit(word, 24) || bit(word, 21));
    if (!bit(word, 22)) {
        QUENLO_PUT(rec, mem.register_offset, 1);
        QUENLO_PUT(rec, mem.reg.rm, bits(word, 0, 4));
    } else {
        QUENLO_PUT(rec, mem.imm, (bits(word, 8, 4) << 4) | bits(word, 0, 4));
    }
}

[[gnu::always_inline]] inline void fill_swap(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, op, bit(word, 22) ? OpKind::SWPB : OpKind::SWP);
    QUENLO_PUT(rec, rd, bits(word, 12, 4));
    QUENLO_PUT(rec, rn, bits(word, 16, 4));
    QUENLO_PUT(rec, rm, bits(word, 0, 4));
}

[[gnu::always_inline]] inline void fill_multiply_registers(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, set_flags, bit(word, 20));
    QUENLO_PUT(rec, rd, bits(word, 16, 4));
    QUENLO_PUT(rec, rn, bits(word, 12, 4));
    QUENLO_PUT(rec, rs, bits(word, 8, 4));
    QUENLO_PUT(rec, rm, bits(word, 0, 4));
}

[[gnu::always_inline]] inline void fill_multiply(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, op, bit(word, 21) ? OpKind::MLA : OpKind::MUL);
    fill_multiply_registers(rec, word);
}

[[gnu::always_inline]] inline void fill_multiply_long(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, op, static_cast<std::uint32_t>(OpKind::UMULL) + bits(word, 21, 2));
    fill_multiply_registers(rec, word);
}

[[gnu::always_inline]] inline void fill_psr(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, use_spsr, bit(word, 22));
    if (!bit(word, 21)) {
        QUENLO_PUT(rec, op, OpKind::MRS);
        QUENLO_PUT(rec, rd, bits(word, 12, 4));
        return;
    }
    QUENLO_PUT(rec, op, OpKind::MSR);
    QUENLO_PUT(rec, psr_fields, bits(word, 16, 4));
    if (bit(word, 25)) {
        fill_shifter_operand(rec.out->operand2, word);
    } else {
        QUENLO_PUT(rec, operand2.is_register, 1);
        QUENLO_PUT(rec, operand2.reg.rm, bits(word, 0, 4));
    }
}

// Writes the record of one class.
template <class Fill>
[[gnu::always_inline]] inline DecodedInsn* build(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, Fill fill) {
    RecordWriter rec(out);
    begin(rec, word, pc);
    fill(rec);
    return out;
}

// ---- table-driven paths of decode_arm ----

enum class ArmRoute : std::uint8_t {
    DpRegister,      // data processing, register operand (or the multiply/halfword space)
    DpImmediate,
    PsrRegister,     // MRS, MSR register form, BX (or the multiply/halfword space)
    PsrImmediate,
    SingleImmediate,
    SingleRegister,  // bit 4 set: undefined
    Block,
    Branch,
    Swi,
    Undefined,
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
    ArmRoute route = ArmRoute::Undefined;
};

// Byte i of a little- or big-endian image of `n` bytes.
constexpr unsigned image_shift(unsigned i, unsigned n) {
    return std::endian::native == std::endian::little ? 8u * i : 8u * (n - 1u - i);
}

constexpr std::uint64_t image8(std::uint64_t b0, std::uint64_t b1, std::uint64_t b2, std::uint64_t b3,
                               std::uint64_t b4, std::uint64_t b5) {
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
                e.route = imm ? ArmRoute::PsrImmediate : ArmRoute::PsrRegister;
            } else {
                e.route = imm ? ArmRoute::DpImmediate : ArmRoute::DpRegister;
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
            e.route = bit(w, 25) ? ArmRoute::SingleRegister : ArmRoute::SingleImmediate;
            e.op = static_cast<std::uint16_t>(l ? (b22 ? OpKind::LDRB : OpKind::LDR) : (b22 ? OpKind::STRB : OpKind::STR));
            e.image = image8(0, p, u, !p || w21, b22, bit(w, 25));
            break;
        case 0b100:
            e.route = ArmRoute::Block;
            e.op = static_cast<std::uint16_t>(l ? OpKind::LDM : OpKind::STM);
            e.image = image8(0, p, u, b22, w21, l);
            break;
        case 0b101:
            e.route = ArmRoute::Branch;
            e.op = static_cast<std::uint16_t>(p ? OpKind::BL : OpKind::B);
            e.image = p;
            break;
        case 0b110: e.route = ArmRoute::Undefined; break;
        default: e.route = bit(w, 24) ? ArmRoute::Swi : ArmRoute::Undefined; break;
    }
    return e;
}


template <class T>
[[gnu::always_inline]] inline void store_at(DecodedInsn* out, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(out) + offset, &value, sizeof value);
}

static_assert(offsetof(DecodedInsn, set_flags) == 0x10 && offsetof(DecodedInsn, rd) == 0x11 &&
              offsetof(DecodedInsn, rn) == 0x12 && offsetof(DecodedInsn, rs) == 0x13);
static_assert(offsetof(DecodedInsn, mem) % 8 == 0 && offsetof(MemoryOperand, rn) == 0 &&
              offsetof(MemoryOperand, pre_index) == 1 && offsetof(MemoryOperand, up) == 2 &&
              offsetof(MemoryOperand, writeback) == 3 && offsetof(MemoryOperand, byte) == 4 &&
              offsetof(MemoryOperand, register_offset) == 5 && offsetof(MemoryOperand, imm) == 8);
static_assert(offsetof(DecodedInsn, block) % 8 == 0 && offsetof(BlockTransfer, rn) == 0 &&
              offsetof(BlockTransfer, pre_index) == 1 && offsetof(BlockTransfer, up) == 2 &&
              offsetof(BlockTransfer, user_bank) == 3 && offsetof(BlockTransfer, writeback) == 4 &&
              offsetof(BlockTransfer, load) == 5 && offsetof(BlockTransfer, register_list) == 6);

// Bits 0-11 of a register operand without a register shift, as one
// ShiftedRegister image (ROR #0 is RRX).
[[gnu::always_inline]] inline std::uint32_t immediate_shift_image(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v = (word & 0xFu) | ((word << 3) & 0x300u) | ((word << 17) & 0x1F000000u);
        if ((word & 0xFE0u) == 0x060u) v += 0x100u;  // type 3 -> 4
        return v;
    } else {
        const bool rrx = bits(word, 5, 7) == 0b0000011;
        return std::bit_cast<std::uint32_t>(ShiftedRegister{static_cast<std::uint8_t>(bits(word, 0, 4)),
                                                            static_cast<std::uint8_t>(rrx ? kShiftRrx : bits(word, 5, 2)),
                                                            0, static_cast<std::uint8_t>(bits(word, 7, 5))});
    }
}

[[gnu::always_inline]] inline void begin_fast(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, std::uint32_t op) {
    detail::clear_record(out);
    out->address = pc;
    out->raw = word;
    out->cond = static_cast<std::uint8_t>(word >> 28);
    out->op = static_cast<OpKind>(op);
}

[[gnu::always_inline]] inline void mark_pc_write(DecodedInsn* out) {
    out->ends_block = 1;
    out->indirect = 1;
    out->writes_pc = 1;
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
    if (word & 0x10u) {
        detail::put_shifted_register(out->operand2.reg, bits(word, 0, 4), bits(word, 5, 2), 1, bits(word, 8, 4));
    } else {
        out->operand2.reg = std::bit_cast<ShiftedRegister>(immediate_shift_image(word));
    }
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
        out->mem.reg = std::bit_cast<ShiftedRegister>(immediate_shift_image(word));
    } else {
        out->mem.imm = word & 0xFFFu;
    }
    if ((word & 0x0010F000u) == 0x0010F000u) mark_pc_write(out);
    return out;
}

[[gnu::always_inline]] inline DecodedInsn* fast_halfword(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                         const ArmEntry& e) {
    // Loads by SH; a store only as SH 1.
    static constexpr std::uint8_t kOps[8] = {
        0, static_cast<std::uint8_t>(OpKind::STRH), 0, 0,
        0, static_cast<std::uint8_t>(OpKind::LDRH), static_cast<std::uint8_t>(OpKind::LDRSB),
        static_cast<std::uint8_t>(OpKind::LDRSH)};
    const std::uint32_t op = kOps[((word >> 18) & 4u) | ((word >> 5) & 3u)];
    if (op == 0) {
        RecordWriter rec(out);
        set_undefined(rec, word, pc);
        return out;
    }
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
    store_at(out, offsetof(DecodedInsn, block),
             e.image | (std::uint64_t{bits(word, 16, 4)} << image_shift(0, 8)));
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

// Bits 27-25 clear with bits 7 and 4 set: multiplies, swaps, halfword transfers.
[[gnu::noinline]] DecodedInsn* decode_extension_space(DecodedInsn* out, std::uint32_t word, std::uint32_t pc,
                                                      const ArmEntry& e) {
    if (word & 0x60u) return fast_halfword(out, word, pc, e);
#define QUENLO_BUILD(call) return build(out, word, pc, [&](RecordWriter& rec) { call; })
    switch (kArmClassTable[arm_index(word)]) {
        case ArmClass::Multiply: QUENLO_BUILD(fill_multiply(rec, word));
        case ArmClass::MultiplyLong: QUENLO_BUILD(fill_multiply_long(rec, word));
        case ArmClass::Swap: QUENLO_BUILD(fill_swap(rec, word));
        default: QUENLO_BUILD(fill_halfword(rec, word, pc));
    }
#undef QUENLO_BUILD
}

// MRS, MSR and BX.
[[gnu::noinline]] DecodedInsn* decode_psr_space(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    if ((word & 0x0FFFFFF0u) == 0x012FFF10u) return build(out, word, pc, [&](RecordWriter& rec) { fill_bx(rec, word); });
    return build(out, word, pc, [&](RecordWriter& rec) { fill_psr(rec, word); });
}

DecodedInsn* route_dp_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    if ((word & 0x90u) == 0x90u) [[unlikely]] return decode_extension_space(out, word, pc, e);
    return fast_dp_register(out, word, pc, e);
}

DecodedInsn* route_dp_immediate(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    return fast_dp_immediate(out, word, pc, e);
}

DecodedInsn* route_psr_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    if ((word & 0x90u) == 0x90u) return decode_extension_space(out, word, pc, e);
    return decode_psr_space(out, word, pc);
}

DecodedInsn* route_psr_immediate(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&) {
    return decode_psr_space(out, word, pc);
}

DecodedInsn* route_single_immediate(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    return fast_single(out, word, pc, e);
}

DecodedInsn* route_undefined(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&) {
    return build(out, word, pc, [&](RecordWriter& rec) { set_undefined(rec, word, pc); });
}

DecodedInsn* route_single_register(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    if (word & 0x10u) return route_undefined(out, word, pc, e);
    return fast_single(out, word, pc, e);
}

DecodedInsn* route_block(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    return fast_block(out, word, pc, e);
}

DecodedInsn* route_branch(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    return fast_branch(out, word, pc, e);
}

DecodedInsn* route_swi(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&) {
    return build(out, word, pc, [&](RecordWriter& rec) { fill_swi(rec, word); });
}

constexpr ArmRouteFn route_fn(ArmRoute route) {
    switch (route) {
        case ArmRoute::DpRegister: return route_dp_register;
        case ArmRoute::DpImmediate: return route_dp_immediate;
        case ArmRoute::PsrRegister: return route_psr_register;
        case ArmRoute::PsrImmediate: return route_psr_immediate;
        case ArmRoute::SingleImmediate: return route_single_immediate;
        case ArmRoute::SingleRegister: return route_single_register;
        case ArmRoute::Block: return route_block;
        case ArmRoute::Branch: return route_branch;
        case ArmRoute::Swi: return route_swi;
        case ArmRoute::Undefined: break;
    }
    return route_undefined;
}

constexpr std::array<ArmEntry, 256> kArmEntries = detail::build_route_table<ArmEntry>(
    make_arm_entry, [](const ArmEntry& e) { return route_fn(e.route); });

}  // namespace

ShifterOperand* decode_shifter_operand(ShifterOperand* out, std::uint32_t word) {
    *out = ShifterOperand{};
    fill_shifter_operand(*out, word);
    return out;
}

DecodedInsn* decode_arm(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    const ArmEntry& e = kArmEntries[(word >> 20) & 0xFFu];
    return e.fn(out, word, pc, e);
}

#define QUENLO_ARM_CLASS(name, call)                                                    \
    DecodedInsn* name(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {        \
        return build(out, word, pc, [&](RecordWriter& rec) { call; });                  \
    }
QUENLO_ARM_CLASS(decode_arm_data_processing, fill_data_processing(rec, word))
QUENLO_ARM_CLASS(decode_arm_branch, fill_branch(rec, word, pc))
QUENLO_ARM_CLASS(decode_arm_bx, fill_bx(rec, word))
QUENLO_ARM_CLASS(decode_arm_single_transfer, fill_single(rec, word, pc))
QUENLO_ARM_CLASS(decode_arm_halfword_transfer, fill_halfword(rec, word, pc))
QUENLO_ARM_CLASS(decode_arm_block_transfer, fill_block(rec, word))
QUENLO_ARM_CLASS(decode_arm_swap, fill_swap(rec, word))
QUENLO_ARM_CLASS(decode_arm_multiply, fill_multiply(rec, word))
QUENLO_ARM_CLASS(decode_arm_multiply_long, fill_multiply_long(rec, word))
QUENLO_ARM_CLASS(decode_arm_psr_transfer, fill_psr(rec, word))
QUENLO_ARM_CLASS(decode_arm_swi, fill_swi(rec, word))
QUENLO_ARM_CLASS(decode_arm_undefined, set_undefined(rec, word, pc))
#undef QUENLO_ARM_CLASS

}  // namespace armv4t
