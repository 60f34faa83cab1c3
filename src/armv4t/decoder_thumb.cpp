// Thumb (16-bit) instruction decoding. The top eight bits fix the format of
// every halfword, so decode_thumb routes through a 256-entry class table.
#include <array>
#include <cstddef>
#include <iterator>

#include "armv4t/decoder.h"
#include "armv4t/decoder_detail.h"

namespace armv4t {
namespace {

using detail::bit;
using detail::bits;
using detail::sign_extend;

enum class ThumbClass : std::uint8_t {
    Undefined,
    ShiftImmediate,
    AddSubtract,
    ImmediateAlu,
    Alu,
    HiRegister,
    PcRelativeLoad,
    TransferRegister,
    TransferSigned,
    TransferImmediate,
    HalfwordImmediate,
    SpRelative,
    LoadAddress,
    AdjustSp,
    PushPop,
    Block,
    ConditionalBranch,
    Swi,
    Branch,
    BranchLink,
};

constexpr ThumbClass classify(std::uint32_t top) {
    const std::uint32_t h = top << 8;
    switch (bits(h, 13, 3)) {
        case 0b000: return bits(h, 11, 2) == 3 ? ThumbClass::AddSubtract : ThumbClass::ShiftImmediate;
        case 0b001: return ThumbClass::ImmediateAlu;
        case 0b010:
            if (bit(h, 12)) return bit(h, 9) ? ThumbClass::TransferSigned : ThumbClass::TransferRegister;
            if (bit(h, 11)) return ThumbClass::PcRelativeLoad;
            return bit(h, 10) ? ThumbClass::HiRegister : ThumbClass::Alu;
        case 0b011: return ThumbClass::TransferImmediate;
        case 0b100: return bit(h, 12) ? ThumbClass::SpRelative : ThumbClass::HalfwordImmediate;
        case 0b101:
            if (!bit(h, 12)) return ThumbClass::LoadAddress;
            if ((h & 0x1600u) == 0x1400u) return ThumbClass::PushPop;
            if ((h & 0x1F00u) == 0x1000u) return ThumbClass::AdjustSp;
            return ThumbClass::Undefined;
        case 0b110:
            if (!bit(h, 12)) return ThumbClass::Block;
            return bits(h, 8, 4) == 15 ? ThumbClass::Swi : ThumbClass::ConditionalBranch;
        default:
            switch (bits(h, 11, 2)) {
                case 0: return ThumbClass::Branch;
                case 1: return ThumbClass::Undefined;
                default: return ThumbClass::BranchLink;
            }
    }
}

constexpr std::array<ThumbClass, 256> build_thumb_table() {
    std::array<ThumbClass, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) table[i] = classify(i);
    return table;
}

constexpr std::array<ThumbClass, 256> kThumbClassTable = build_thumb_table();

constexpr std::uint8_t r3(std::uint32_t h, unsigned lsb) { return static_cast<std::uint8_t>(bits(h, lsb, 3)); }

inline void begin(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    detail::clear_record(out);
    out->address = pc;
    out->thumb = 1;
    out->raw = h;
    out->cond = kCondAlways;
}

inline void set_undefined(DecodedInsn* out) {
    const DecodedInsn kept = *out;
    *out = DecodedInsn{};
    out->address = kept.address;
    out->thumb = 1;
    out->raw = kept.raw;
    out->cond = kCondAlways;
    out->op = OpKind::UND;
    out->undefined = 1;
}

void fill_undefined(DecodedInsn* out, std::uint32_t /*h*/, std::uint32_t /*pc*/) { set_undefined(out); }

inline void mark_pc_write(DecodedInsn* out) {
    out->ends_block = 1;
    out->indirect = 1;
    out->writes_pc = 1;
}

inline void set_immediate(ShifterOperand* op, std::uint32_t value) {
    op->is_register = 0;
    op->imm = value;
    op->imm_carry = kImmCarryFromFlag;
}

// A register operand, shifted by `amount` (a register number when
// `by_register`).
inline void set_register(ShifterOperand* op, std::uint8_t rm, std::uint32_t shift_type = 0,
                         std::uint32_t by_register = 0, std::uint32_t amount = 0) {
    op->is_register = 1;
    detail::put_shifted_register(op->reg, rm, shift_type, by_register, amount);
}

inline void set_offset_addressing(MemoryOperand* m, std::uint8_t rn) {
    m->rn = rn;
    m->pre_index = 1;
    m->up = 1;
}

void fill_shift_immediate(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    if (bits(h, 11, 2) == 3) {  // add/subtract pattern
        set_undefined(out);
        return;
    }
    out->op = OpKind::MOV;
    out->set_flags = 1;
    out->rd = r3(h, 0);
    set_register(&out->operand2, r3(h, 3), bits(h, 11, 2), 0, bits(h, 6, 5));
}

void fill_add_subtract(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 9) ? OpKind::SUB : OpKind::ADD;
    out->set_flags = 1;
    out->rd = r3(h, 0);
    out->rn = r3(h, 3);
    if (bit(h, 10)) {
        set_immediate(&out->operand2, bits(h, 6, 3));
    } else {
        set_register(&out->operand2, r3(h, 6));
    }
}

void fill_immediate_alu(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    static constexpr OpKind kOps[4] = {OpKind::MOV, OpKind::CMP, OpKind::ADD, OpKind::SUB};
    out->op = kOps[bits(h, 11, 2)];
    out->set_flags = 1;
    out->rd = out->rn = r3(h, 8);
    set_immediate(&out->operand2, h & 0xFFu);
}

// Format 4 by bits 6-9; the four shifts shift rd by the register in bits 3-5.
struct ThumbAluOp {
    OpKind op;
    std::uint8_t shift;  // shift type, or 0xFF when not a shift
};

constexpr std::uint8_t kNoShift = 0xFF;
constexpr ThumbAluOp kThumbAluOps[16] = {
    {OpKind::AND, kNoShift}, {OpKind::EOR, kNoShift}, {OpKind::MOV, kShiftLsl}, {OpKind::MOV, kShiftLsr},
    {OpKind::MOV, kShiftAsr}, {OpKind::ADC, kNoShift}, {OpKind::SBC, kNoShift}, {OpKind::MOV, kShiftRor},
    {OpKind::TST, kNoShift}, {OpKind::RSB, kNoShift}, {OpKind::CMP, kNoShift}, {OpKind::CMN, kNoShift},
    {OpKind::ORR, kNoShift}, {OpKind::MUL, kNoShift}, {OpKind::BIC, kNoShift}, {OpKind::MVN, kNoShift},
};

void fill_alu(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const ThumbAluOp& entry = kThumbAluOps[bits(h, 6, 4)];
    out->op = entry.op;
    out->set_flags = 1;
    out->rd = out->rn = r3(h, 0);
    if (entry.op == OpKind::MUL) {
        out->rm = r3(h, 0);
        out->rs = r3(h, 3);
    } else if (entry.op == OpKind::RSB) {  // NEG rd, rs = RSB rd, rs, #0
        out->rn = r3(h, 3);
        set_immediate(&out->operand2, 0);
    } else if (entry.shift != kNoShift) {
        set_register(&out->operand2, r3(h, 0), entry.shift, 1, r3(h, 3));
    } else {
        set_register(&out->operand2, r3(h, 3));
    }
}

void fill_hi_register(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const auto rd = static_cast<std::uint8_t>(bits(h, 0, 3) | (bit(h, 7) ? 8u : 0u));
    const auto rs = static_cast<std::uint8_t>(bits(h, 3, 4));
    switch (bits(h, 8, 2)) {
        case 0:
        case 2:
            out->op = bits(h, 8, 2) == 0 ? OpKind::ADD : OpKind::MOV;
            out->rd = out->rn = rd;
            set_register(&out->operand2, rs);
            if (rd == 15) mark_pc_write(out);
            break;
        case 1:
            out->op = OpKind::CMP;
            out->set_flags = 1;
            out->rd = out->rn = rd;
            set_register(&out->operand2, rs);
            break;
        default:
            out->op = OpKind::BX;
            out->rm = rs;
            out->exchange = 1;
            out->ends_block = 1;
            out->indirect = 1;
            out->is_return = rs == 14;
            break;
    }
}

void fill_pc_relative_load(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = OpKind::LDR;
    out->rd = r3(h, 8);
    set_offset_addressing(&out->mem, 15);
    out->mem.imm = (h & 0xFFu) * 4;
}

void fill_register_offset(DecodedInsn* out, std::uint32_t h, OpKind op) {
    out->op = op;
    out->rd = r3(h, 0);
    set_offset_addressing(&out->mem, r3(h, 3));
    out->mem.register_offset = 1;
    out->mem.reg.rm = r3(h, 6);
}

void fill_transfer_register(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    static constexpr OpKind kOps[4] = {OpKind::STR, OpKind::STRB, OpKind::LDR, OpKind::LDRB};  // by L:B
    fill_register_offset(out, h, kOps[bits(h, 10, 2)]);
    out->mem.byte = static_cast<std::uint8_t>(bit(h, 10));
}

void fill_transfer_signed(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    static constexpr OpKind kOps[4] = {OpKind::STRH, OpKind::LDRSB, OpKind::LDRH, OpKind::LDRSH};  // by H:S
    fill_register_offset(out, h, kOps[bits(h, 10, 2)]);
}

void fill_transfer_immediate(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const bool byte = bit(h, 12);
    const bool load = bit(h, 11);
    out->op = load ? (byte ? OpKind::LDRB : OpKind::LDR) : (byte ? OpKind::STRB : OpKind::STR);
    out->rd = r3(h, 0);
    set_offset_addressing(&out->mem, r3(h, 3));
    out->mem.imm = bits(h, 6, 5) * (byte ? 1u : 4u);
}

void fill_halfword_immediate(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 11) ? OpKind::LDRH : OpKind::STRH;
    out->rd = r3(h, 0);
    set_offset_addressing(&out->mem, r3(h, 3));
    out->mem.imm = bits(h, 6, 5) * 2;
}

void fill_sp_relative(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 11) ? OpKind::LDR : OpKind::STR;
    out->rd = r3(h, 8);
    set_offset_addressing(&out->mem, 13);
    out->mem.imm = (h & 0xFFu) * 4;
}

void fill_load_address(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = OpKind::ADD;
    out->rd = r3(h, 8);
    out->rn = bit(h, 11) ? 13 : 15;
    set_immediate(&out->operand2, (h & 0xFFu) * 4);
}

void fill_adjust_sp(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 7) ? OpKind::SUB : OpKind::ADD;
    out->rd = out->rn = 13;
    set_immediate(&out->operand2, (h & 0x7Fu) * 4);
}

void fill_push_pop(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const bool load = bit(h, 11);
    BlockTransfer& b = out->block;
    out->op = load ? OpKind::LDM : OpKind::STM;
    b.rn = 13;
    b.pre_index = !load;
    b.up = load;
    b.writeback = 1;
    b.load = load;
    b.register_list = static_cast<std::uint16_t>(h & 0xFFu);
    if (bit(h, 8)) {
        b.register_list |= load ? 0x8000u : 0x4000u;
        if (load) {
            mark_pc_write(out);
            out->is_return = 1;
        }
    }
}

void fill_block(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    BlockTransfer& b = out->block;
    b.load = static_cast<std::uint8_t>(bit(h, 11));
    out->op = b.load ? OpKind::LDM : OpKind::STM;
    b.rn = r3(h, 8);
    b.up = 1;
    b.writeback = 1;
    b.register_list = static_cast<std::uint16_t>(h & 0xFFu);
}

void fill_swi(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = OpKind::SWI;
    out->aux_imm = h & 0xFFu;
}

void fill_conditional_branch(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    if (bits(h, 8, 4) == 15) {
        fill_swi(out, h, pc);
        return;
    }
    out->op = OpKind::B;
    out->cond = static_cast<std::uint8_t>(bits(h, 8, 4));
    out->ends_block = 1;
    out->branch_target = pc + 4u + static_cast<std::uint32_t>(sign_extend(h & 0xFFu, 8)) * 2u;
}

void fill_branch(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    out->op = OpKind::B;
    out->ends_block = 1;
    out->branch_target = pc + 4u + static_cast<std::uint32_t>(sign_extend(h & 0x7FFu, 11)) * 2u;
}

void fill_branch_link(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    switch (bits(h, 11, 2)) {
        case 2:
            out->op = OpKind::BL_HI;
            out->branch_target = pc + 4u + (static_cast<std::uint32_t>(sign_extend(h & 0x7FFu, 11)) << 12);
            break;
        case 3:
            out->op = OpKind::BL_LO;
            out->aux_imm = (h & 0x7FFu) * 2;
            break;
        default:
            set_undefined(out);
            return;
    }
    out->link = 1;
    out->ends_block = 1;
    out->is_call = 1;
}

using FillFn = void (*)(DecodedInsn*, std::uint32_t, std::uint32_t);

// Indexed by ThumbClass.
constexpr FillFn kThumbFill[] = {
    fill_undefined,          fill_shift_immediate,    fill_add_subtract,       fill_immediate_alu,
    fill_alu,                fill_hi_register,        fill_pc_relative_load,   fill_transfer_register,
    fill_transfer_signed,    fill_transfer_immediate, fill_halfword_immediate, fill_sp_relative,
    fill_load_address,       fill_adjust_sp,          fill_push_pop,           fill_block,
    fill_conditional_branch, fill_swi,                fill_branch,             fill_branch_link,
};
static_assert(std::size(kThumbFill) == static_cast<std::size_t>(ThumbClass::BranchLink) + 1);

template <FillFn Fill>
DecodedInsn* run_format(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc) {
    const std::uint32_t h = halfword & 0xFFFFu;
    begin(out, h, pc);
    Fill(out, h, pc);
    return out;
}

}  // namespace

DecodedInsn* decode_thumb(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc) {
    const std::uint32_t h = halfword & 0xFFFFu;
    begin(out, h, pc);
    kThumbFill[static_cast<std::size_t>(kThumbClassTable[h >> 8])](out, h, pc);
    return out;
}

#define QUENLO_THUMB_FORMAT(name, fill)                                              \
    DecodedInsn* name(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc) { \
        return run_format<fill>(out, halfword, pc);                                 \
    }
QUENLO_THUMB_FORMAT(decode_thumb_shift_immediate, fill_shift_immediate)
QUENLO_THUMB_FORMAT(decode_thumb_add_subtract, fill_add_subtract)
QUENLO_THUMB_FORMAT(decode_thumb_immediate_alu, fill_immediate_alu)
QUENLO_THUMB_FORMAT(decode_thumb_alu, fill_alu)
QUENLO_THUMB_FORMAT(decode_thumb_hi_register, fill_hi_register)
QUENLO_THUMB_FORMAT(decode_thumb_pc_relative_load, fill_pc_relative_load)
QUENLO_THUMB_FORMAT(decode_thumb_transfer_register, fill_transfer_register)
QUENLO_THUMB_FORMAT(decode_thumb_transfer_signed, fill_transfer_signed)
QUENLO_THUMB_FORMAT(decode_thumb_transfer_immediate, fill_transfer_immediate)
QUENLO_THUMB_FORMAT(decode_thumb_halfword_immediate, fill_halfword_immediate)
QUENLO_THUMB_FORMAT(decode_thumb_sp_relative_transfer, fill_sp_relative)
QUENLO_THUMB_FORMAT(decode_thumb_load_address, fill_load_address)
QUENLO_THUMB_FORMAT(decode_thumb_adjust_sp, fill_adjust_sp)
QUENLO_THUMB_FORMAT(decode_thumb_push_pop, fill_push_pop)
QUENLO_THUMB_FORMAT(decode_thumb_block_transfer, fill_block)
QUENLO_THUMB_FORMAT(decode_thumb_conditional_branch, fill_conditional_branch)
QUENLO_THUMB_FORMAT(decode_thumb_swi, fill_swi)
QUENLO_THUMB_FORMAT(decode_thumb_branch, fill_branch)
QUENLO_THUMB_FORMAT(decode_thumb_branch_link, fill_branch_link)
QUENLO_THUMB_FORMAT(decode_thumb_undefined, fill_undefined)
#undef QUENLO_THUMB_FORMAT

}  // namespace armv4t
