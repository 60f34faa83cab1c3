// ARM (32-bit) instruction decoding. decode_arm routes a word through a
// 4096-entry class table indexed by bits 27-20 and 7-4, which together fix
// the instruction class of every ARMv4T word except BX (a full-mask check).
#include <array>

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

inline void begin(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    detail::clear_record(out);
    out->address = pc;
    out->raw = word;
    out->cond = static_cast<std::uint8_t>(word >> 28);
}

inline void set_undefined(DecodedInsn* out) {
    const DecodedInsn kept = *out;
    *out = DecodedInsn{};
    out->address = kept.address;
    out->raw = kept.raw;
    out->cond = kept.cond;
    out->thumb = kept.thumb;
    out->op = OpKind::UND;
    out->undefined = 1;
}

inline void mark_pc_write(DecodedInsn* out) {
    out->ends_block = 1;
    out->indirect = 1;
    out->writes_pc = 1;
}

inline void fill_shifter_operand(ShifterOperand* op, std::uint32_t word) {
    if (bit(word, 25)) {
        const std::uint32_t rotate = bits(word, 8, 4) * 2;
        const std::uint32_t base = word & 0xFFu;
        op->is_register = 0;
        op->imm = rotate ? ((base >> rotate) | (base << (32 - rotate))) : base;
        op->imm_carry = rotate ? (op->imm >> 31) : kImmCarryFromFlag;
        return;
    }
    op->is_register = 1;
    op->reg.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
    op->reg.shift_type = static_cast<std::uint8_t>(bits(word, 5, 2));
    if (bit(word, 4)) {
        op->reg.shift_by_register = 1;
        op->reg.shift_amount = static_cast<std::uint8_t>(bits(word, 8, 4));
    } else {
        op->reg.shift_amount = static_cast<std::uint8_t>(bits(word, 7, 5));
        if (bits(word, 5, 7) == 0b0000011) op->reg.shift_type = kShiftRrx;
    }
}

void fill_data_processing(DecodedInsn* out, std::uint32_t word) {
    const std::uint32_t opcode = bits(word, 21, 4);
    out->op = static_cast<OpKind>(opcode + 1);
    out->set_flags = static_cast<std::uint8_t>(bit(word, 20));
    out->rn = static_cast<std::uint8_t>(bits(word, 16, 4));
    out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
    fill_shifter_operand(&out->operand2, word);
    const bool compare = opcode >= 8 && opcode <= 11;
    if (out->rd == 15 && !compare) mark_pc_write(out);
}

void fill_branch(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    const std::uint32_t link = bit(word, 24);
    out->op = link ? OpKind::BL : OpKind::B;
    out->link = static_cast<std::uint8_t>(link);
    out->is_call = static_cast<std::uint8_t>(link);
    out->ends_block = 1;
    const std::int32_t offset = static_cast<std::int32_t>(word << 8) >> 8;
    out->branch_target = pc + 8u + static_cast<std::uint32_t>(offset) * 4u;
}

void fill_bx(DecodedInsn* out, std::uint32_t word) {
    out->op = OpKind::BX;
    out->rm = static_cast<std::uint8_t>(bits(word, 0, 4));
    out->exchange = 1;
    out->ends_block = 1;
    out->indirect = 1;
    out->is_return = out->rm == 14;
}

void fill_swi(DecodedInsn* out, std::uint32_t word) {
    out->op = OpKind::SWI;
    out->aux_imm = word & 0x00FFFFFFu;
}

void fill_block(DecodedInsn* out, std::uint32_t word) {
    BlockTransfer& b = out->block;
    b.load = static_cast<std::uint8_t>(bit(word, 20));
    out->op = b.load ? OpKind::LDM : OpKind::STM;
    b.rn = static_cast<std::uint8_t>(bits(word, 16, 4));
    b.pre_index = static_cast<std::uint8_t>(bit(word, 24));
    b.up = static_cast<std::uint8_t>(bit(word, 23));
    b.user_bank = static_cast<std::uint8_t>(bit(word, 22));
    b.writeback = static_cast<std::uint8_t>(bit(word, 21));
    b.register_list = static_cast<std::uint16_t>(word & 0xFFFFu);
    // An empty list loads the PC too.
    if (b.load && (b.register_list == 0 || (b.register_list & 0x8000u))) {
        mark_pc_write(out);
        out->is_return = 1;
    }
}

void fill_single(DecodedInsn* out, std::uint32_t word) {
    if (bit(word, 25) && bit(word, 4)) {
        set_undefined(out);
        return;
    }
    const bool load = bit(word, 20);
    const bool byte = bit(word, 22);
    out->op = load ? (byte ? OpKind::LDRB : OpKind::LDR) : (byte ? OpKind::STRB : OpKind::STR);
    out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
    MemoryOperand& m = out->mem;
    m.rn = static_cast<std::uint8_t>(bits(word, 16, 4));
    m.pre_index = static_cast<std::uint8_t>(bit(word, 24));
    m.up = static_cast<std::uint8_t>(bit(word, 23));
    m.writeback = static_cast<std::uint8_t>(!bit(word, 24) || bit(word, 21));
    m.byte = static_cast<std::uint8_t>(byte);
    m.register_offset = static_cast<std::uint8_t>(bit(word, 25));
    if (m.register_offset) {
        m.reg.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
        m.reg.shift_type = static_cast<std::uint8_t>(bits(word, 5, 2));
        m.reg.shift_amount = static_cast<std::uint8_t>(bits(word, 7, 5));
        if (bits(word, 5, 7) == 0b0000011) m.reg.shift_type = kShiftRrx;
    } else {
        m.imm = word & 0xFFFu;
    }
    if (out->rd == 15 && load) mark_pc_write(out);
}

void fill_halfword(DecodedInsn* out, std::uint32_t word) {
    static constexpr OpKind kLoads[4] = {OpKind::UND, OpKind::LDRH, OpKind::LDRSB, OpKind::LDRSH};
    const std::uint32_t sh = bits(word, 5, 2);
    const OpKind op = bit(word, 20) ? kLoads[sh] : (sh == 1 ? OpKind::STRH : OpKind::UND);
    if (op == OpKind::UND) {
        set_undefined(out);
        return;
    }
    out->op = op;
    out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
    MemoryOperand& m = out->mem;
    m.rn = static_cast<std::uint8_t>(bits(word, 16, 4));
    m.pre_index = static_cast<std::uint8_t>(bit(word, 24));
    m.up = static_cast<std::uint8_t>(bit(word, 23));
    m.writeback = static_cast<std::uint8_t>(!bit(word, 24) || bit(word, 21));
    m.register_offset = static_cast<std::uint8_t>(!bit(word, 22));
    if (m.register_offset) {
        m.reg.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
    } else {
        m.imm = (bits(word, 8, 4) << 4) | bits(word, 0, 4);
    }
}

void fill_swap(DecodedInsn* out, std::uint32_t word) {
    out->op = bit(word, 22) ? OpKind::SWPB : OpKind::SWP;
    out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
    out->rn = static_cast<std::uint8_t>(bits(word, 16, 4));
    out->rm = static_cast<std::uint8_t>(bits(word, 0, 4));
}

void fill_multiply_registers(DecodedInsn* out, std::uint32_t word) {
    out->set_flags = static_cast<std::uint8_t>(bit(word, 20));
    out->rd = static_cast<std::uint8_t>(bits(word, 16, 4));
    out->rn = static_cast<std::uint8_t>(bits(word, 12, 4));
    out->rs = static_cast<std::uint8_t>(bits(word, 8, 4));
    out->rm = static_cast<std::uint8_t>(bits(word, 0, 4));
}

void fill_multiply(DecodedInsn* out, std::uint32_t word) {
    out->op = bit(word, 21) ? OpKind::MLA : OpKind::MUL;
    fill_multiply_registers(out, word);
}

void fill_multiply_long(DecodedInsn* out, std::uint32_t word) {
    out->op = static_cast<OpKind>(static_cast<std::uint32_t>(OpKind::UMULL) + bits(word, 21, 2));
    fill_multiply_registers(out, word);
}

void fill_psr(DecodedInsn* out, std::uint32_t word) {
    out->use_spsr = static_cast<std::uint8_t>(bit(word, 22));
    if (!bit(word, 21)) {
        out->op = OpKind::MRS;
        out->rd = static_cast<std::uint8_t>(bits(word, 12, 4));
        return;
    }
    out->op = OpKind::MSR;
    out->psr_fields = static_cast<std::uint8_t>(bits(word, 16, 4));
    if (bit(word, 25)) {
        fill_shifter_operand(&out->operand2, word);
    } else {
        out->operand2.is_register = 1;
        out->operand2.reg.rm = static_cast<std::uint8_t>(bits(word, 0, 4));
    }
}

}  // namespace

ShifterOperand* decode_shifter_operand(ShifterOperand* out, std::uint32_t word) {
    *out = ShifterOperand{};
    fill_shifter_operand(out, word);
    return out;
}

DecodedInsn* decode_arm(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    switch (kArmClassTable[arm_index(word)]) {
        case ArmClass::DataProcessing: fill_data_processing(out, word); break;
        case ArmClass::BxOrPsr:
            if ((word & 0x0FFFFFF0u) == 0x012FFF10u) {
                fill_bx(out, word);
            } else {
                fill_psr(out, word);
            }
            break;
        case ArmClass::Branch: fill_branch(out, word, pc); break;
        case ArmClass::Swi: fill_swi(out, word); break;
        case ArmClass::Block: fill_block(out, word); break;
        case ArmClass::Single: fill_single(out, word); break;
        case ArmClass::Halfword: fill_halfword(out, word); break;
        case ArmClass::Swap: fill_swap(out, word); break;
        case ArmClass::Multiply: fill_multiply(out, word); break;
        case ArmClass::MultiplyLong: fill_multiply_long(out, word); break;
        case ArmClass::Psr: fill_psr(out, word); break;
        case ArmClass::Undefined: set_undefined(out); break;
    }
    return out;
}

DecodedInsn* decode_arm_data_processing(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_data_processing(out, word);
    return out;
}

DecodedInsn* decode_arm_branch(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_branch(out, word, pc);
    return out;
}

DecodedInsn* decode_arm_bx(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_bx(out, word);
    return out;
}

DecodedInsn* decode_arm_single_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_single(out, word);
    return out;
}

DecodedInsn* decode_arm_halfword_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_halfword(out, word);
    return out;
}

DecodedInsn* decode_arm_block_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_block(out, word);
    return out;
}

DecodedInsn* decode_arm_swap(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_swap(out, word);
    return out;
}

DecodedInsn* decode_arm_multiply(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_multiply(out, word);
    return out;
}

DecodedInsn* decode_arm_multiply_long(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_multiply_long(out, word);
    return out;
}

DecodedInsn* decode_arm_psr_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_psr(out, word);
    return out;
}

DecodedInsn* decode_arm_swi(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    fill_swi(out, word);
    return out;
}

DecodedInsn* decode_arm_undefined(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    begin(out, word, pc);
    set_undefined(out);
    return out;
}

}  // namespace armv4t
