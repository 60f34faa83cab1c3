/*
 * Turns a 16-bit Thumb halfword into a DecodedInsn, expressing each format as the ARM operation
 * with the same effect. At compile time the top byte is classified and expanded into a table entry
 * with a path, an operation and ready register and memory bytes. At run time the path clears the
 * record, writes the entry's fields and adds those from the low bits; less regular formats hand
 * over to their fill function instead. The fill functions also work without the table, after
 * begin, so where a format has both a fill function and its own path, a change to one has to be
 * matched in the other. Both rely on the cleared record, since fields that a format does not use
 * are simply not written.
 */
#pragma once
// The routing table of decode_thumb, its formats and their paths, visible to
// callers that decode and execute in one step (they inline the same paths).
// The top eight bits fix the format of every halfword; the table also carries
// the fields that those bits fix in most formats.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "armv4t/decoded_insn.h"
#include "armv4t/detail/decoder_detail.h"

namespace armv4t::detail::thumb {

// The numeric order matters, because the filler table in decoder_thumb.cpp is laid out by it. New
// formats go before branch_link, which that table's length check takes as the last value.
enum class ThumbClass : std::uint8_t {
    undefined,
    shift_immediate,
    add_subtract,
    immediate_alu,
    alu,
    hi_register,
    pc_relative_load,
    transfer_register,
    transfer_signed,
    transfer_immediate,
    halfword_immediate,
    sp_relative,
    load_address,
    adjust_sp,
    push_pop,
    block,
    conditional_branch,
    swi,
    branch,
    branch_link,
};

// Takes the top byte and works on it as a halfword with a zero low byte, so only bits 8-15 may be
// tested here. For example 0xB5 becomes 0xB500: bits 13-15 are 101, bit 12 is set, and masking
// with 0x1600 gives 0x1400, so it is push_pop.
constexpr ThumbClass classify(std::uint32_t top) {
    const std::uint32_t h = top << 8;
    switch (bits(h, 13, 3)) {
        // Shift type 3 is taken by add/subtract, which leaves LSL, LSR and ASR for the immediate
        // shifts.
        case 0b000: return bits(h, 11, 2) == 3 ? ThumbClass::add_subtract : ThumbClass::shift_immediate;
        case 0b001: return ThumbClass::immediate_alu;
        case 0b010:
            if (bit(h, 12)) return bit(h, 9) ? ThumbClass::transfer_signed : ThumbClass::transfer_register;
            if (bit(h, 11)) return ThumbClass::pc_relative_load;
            return bit(h, 10) ? ThumbClass::hi_register : ThumbClass::alu;
        case 0b011: return ThumbClass::transfer_immediate;
        case 0b100: return bit(h, 12) ? ThumbClass::sp_relative : ThumbClass::halfword_immediate;
        case 0b101:
            if (!bit(h, 12)) return ThumbClass::load_address;
            // The mask leaves out bit 11 (load) and bit 8 (the extra LR or PC), so 0xB4, 0xB5,
            // 0xBC and 0xBD all match.
            if ((h & 0x1600u) == 0x1400u) return ThumbClass::push_pop;
            // Matches the single top byte 0xB0; the direction of the adjustment is in bit 7, below
            // the table index.
            if ((h & 0x1F00u) == 0x1000u) return ThumbClass::adjust_sp;
            return ThumbClass::undefined;
        case 0b110:
            if (!bit(h, 12)) return ThumbClass::block;
            // Condition 15 is not a condition here but the SWI encoding, so it has to be split off
            // before the field is used as one.
            return bits(h, 8, 4) == 15 ? ThumbClass::swi : ThumbClass::conditional_branch;
        default:
            switch (bits(h, 11, 2)) {
                case 0: return ThumbClass::branch;
                case 1: return ThumbClass::undefined;
                // Covers both halves of the BL pair, 10 and 11 in bits 11-12; fill_branch_link
                // tells them apart.
                default: return ThumbClass::branch_link;
            }
    }
}

// Three bits reach only r0-r7; the formats that use higher registers build the number themselves
// or name 13 or 15 outright.
constexpr std::uint8_t r3(std::uint32_t h, unsigned lsb) { return static_cast<std::uint8_t>(bits(h, lsb, 3)); }

// Has to come before any fill function, as it wipes the whole record. h should already be cut to
// 16 bits, because it is stored as raw unchanged.
inline void begin(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    clear_record(out);
    out->address = pc;
    out->thumb = 1;
    out->raw = h;
    out->cond = kCondAlways;
}

// Rebuilds the record from scratch, so a filler may call it after writing some fields and none of
// them survive. Address and raw must already have been set by begin or begin_fast.
inline void set_undefined(DecodedInsn* out) {
    // The copy is taken first because the reset on the next line would wipe the address and raw
    // value.
    const DecodedInsn kept = *out;
    *out = DecodedInsn{};
    out->address = kept.address;
    out->thumb = 1;
    out->raw = kept.raw;
    out->cond = kCondAlways;
    out->op = OpKind::UND;
    out->undefined = 1;
}

inline void fill_undefined(DecodedInsn* out, std::uint32_t /*h*/, std::uint32_t /*pc*/) { set_undefined(out); }

// Thumb immediates are not rotated, so there is no carry out of the shifter; the marker is the one
// the ARM path uses for a rotation of zero.
inline void set_immediate(ShifterOperand* op, std::uint32_t value) {
    op->is_register = 0;
    op->imm = value;
    op->imm_carry = kImmCarryFromFlag;
}

// A register operand, shifted by `amount` (a register number when
// `by_register`).
inline void set_register(ShifterOperand* op, std::uint8_t rm, std::uint32_t shift_type = 0,
                         std::uint32_t by_register = 0, std::uint32_t amount = 0) {
    // With the default arguments this is a plain register: shift type 0 by an immediate amount of
    // 0.
    op->is_register = 1;
    put_shifted_register(op->reg, rm, shift_type, by_register, amount);
}

// Gives base plus offset without changing the base. writeback is not written and relies on the
// record having been cleared.
inline void set_offset_addressing(MemoryOperand* m, std::uint8_t rn) {
    m->rn = rn;
    m->pre_index = 1;
    m->up = 1;
}

// Expressed as a MOV with a shifted operand. 0x0148 has type 0, amount 5, source 1 and destination
// 0, so it becomes MOV r0, r1 LSL #5 with flags set. An amount of 0 is passed on as encoded for
// every shift type.
inline void fill_shift_immediate(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    // The table never sends this pattern here, but a direct call through
    // decode_thumb_shift_immediate can.
    if (bits(h, 11, 2) == 3) {  // add/subtract pattern
        set_undefined(out);
        return;
    }
    out->op = OpKind::MOV;
    out->set_flags = 1;
    out->rd = r3(h, 0);
    set_register(&out->operand2, r3(h, 3), bits(h, 11, 2), 0, bits(h, 6, 5));
}

inline void fill_add_subtract(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 9) ? OpKind::SUB : OpKind::ADD;
    out->set_flags = 1;
    out->rd = r3(h, 0);
    out->rn = r3(h, 3);
    // Bits 6-8 are either a number from 0 to 7 or a register, depending on bit 10.
    if (bit(h, 10)) {
        set_immediate(&out->operand2, bits(h, 6, 3));
    } else {
        set_register(&out->operand2, r3(h, 6));
    }
}

inline void fill_immediate_alu(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    static constexpr OpKind kOps[4] = {OpKind::MOV, OpKind::CMP, OpKind::ADD, OpKind::SUB};
    out->op = kOps[bits(h, 11, 2)];
    out->set_flags = 1;
    // One field serves as both destination and first operand. MOV has no first operand and CMP no
    // destination, so the spare number is filled in but has no meaning for them.
    out->rd = out->rn = r3(h, 8);
    set_immediate(&out->operand2, h & 0xFFu);
}

// Format 4 by bits 6-9; the four shifts shift rd by the register in bits 3-5.
struct ThumbAluOp {
    OpKind op;
    std::uint8_t shift;  // shift type, or 0xFF when not a shift
};

// Zero could not serve as the marker, because it is the encoding of LSL; 0xFF lies outside the
// two-bit shift types.
inline constexpr std::uint8_t kNoShift = 0xFF;
// The position is the opcode, so rows must not be reordered. 0x4248 has 9 in bits 6-9 and picks
// RSB, which is NEG r0, r1.
inline constexpr ThumbAluOp kThumbAluOps[16] = {
    {OpKind::AND, kNoShift},  {OpKind::EOR, kNoShift}, {OpKind::MOV, kShiftLsl}, {OpKind::MOV, kShiftLsr},
    {OpKind::MOV, kShiftAsr}, {OpKind::ADC, kNoShift}, {OpKind::SBC, kNoShift},  {OpKind::MOV, kShiftRor},
    {OpKind::TST, kNoShift},  {OpKind::RSB, kNoShift}, {OpKind::CMP, kNoShift},  {OpKind::CMN, kNoShift},
    {OpKind::ORR, kNoShift},  {OpKind::MUL, kNoShift}, {OpKind::BIC, kNoShift},  {OpKind::MVN, kNoShift},
};

inline void fill_alu(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const ThumbAluOp& entry = kThumbAluOps[bits(h, 6, 4)];
    out->op = entry.op;
    out->set_flags = 1;
    // The usual shape here is rd = rd op rs. The branches below change what differs from that: MUL
    // adds its own operand fields and RSB replaces rn.
    out->rd = out->rn = r3(h, 0);
    if (entry.op == OpKind::MUL) {
        // MUL takes its factors from rm and rs rather than operand2, so the destination is
        // repeated as the first factor.
        out->rm = r3(h, 0);
        out->rs = r3(h, 3);
    } else if (entry.op == OpKind::RSB) {  // NEG rd, rs = RSB rd, rs, #0
        out->rn = r3(h, 3);
        set_immediate(&out->operand2, 0);
    } else if (entry.shift != kNoShift) {
        // The value shifted is rd itself and the other register holds the amount: 0x4088 becomes
        // MOV r0, r0 LSL r1.
        set_register(&out->operand2, r3(h, 0), entry.shift, 1, r3(h, 3));
    } else {
        set_register(&out->operand2, r3(h, 3));
    }
}

inline void fill_hi_register(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    // Bit 7 is the top bit of rd and sits apart from the other three, while rs is a plain four-bit
    // field in bits 3-6.
    const auto rd = static_cast<std::uint8_t>(bits(h, 0, 3) | (bit(h, 7) ? 8u : 0u));
    const auto rs = static_cast<std::uint8_t>(bits(h, 3, 4));
    switch (bits(h, 8, 2)) {
        case 0:
        case 2:
            // set_flags is left at 0 on purpose: unlike the low-register forms, the high-register
            // ADD and MOV do not change the flags.
            out->op = bits(h, 8, 2) == 0 ? OpKind::ADD : OpKind::MOV;
            out->rd = out->rn = rd;
            set_register(&out->operand2, rs);
            // Writing r15 is a jump, so the record has to be marked as changing the PC. CMP below
            // needs no such test, since it writes no register.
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
            // A BX through r14, the link register, counts as a return; through another register it
            // is just an indirect jump. 0x4770 has 14 in bits 3-6, so it is BX r14 and is_return
            // becomes 1.
            out->is_return = rs == 14;
            break;
    }
}

inline void fill_pc_relative_load(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = OpKind::LDR;
    out->rd = r3(h, 8);
    // Stores r15 as the base instead of a resolved address, so the address still has to be worked
    // out from the PC when the load runs.
    set_offset_addressing(&out->mem, 15);
    // The offset counts words and is never negative, giving 0 to 1020 bytes; 0x4903 loads r1 with
    // offset 12.
    out->mem.imm = (h & 0xFFu) * 4;
}

inline void fill_register_offset(DecodedInsn* out, std::uint32_t h, OpKind op) {
    out->op = op;
    out->rd = r3(h, 0);
    set_offset_addressing(&out->mem, r3(h, 3));
    out->mem.register_offset = 1;
    // Only rm is set; the shift bytes stay zero from the clear, so the index register is used
    // unshifted.
    out->mem.reg.rm = r3(h, 6);
}

inline void fill_transfer_register(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    static constexpr OpKind kOps[4] = {OpKind::STR, OpKind::STRB, OpKind::LDR, OpKind::LDRB};  // by L:B
    fill_register_offset(out, h, kOps[bits(h, 10, 2)]);
    // Bit 10 is the byte bit of this format alone. In the signed and halfword format the same bit
    // means sign extension, which is why this is not done in fill_register_offset.
    out->mem.byte = static_cast<std::uint8_t>(bit(h, 10));
}

inline void fill_transfer_signed(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    // The load or store choice is not a separate bit here: index 0 is the one store and the other
    // three are loads.
    static constexpr OpKind kOps[4] = {OpKind::STRH, OpKind::LDRSB, OpKind::LDRH, OpKind::LDRSH};  // by H:S
    fill_register_offset(out, h, kOps[bits(h, 10, 2)]);
}

inline void fill_transfer_immediate(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const bool byte = bit(h, 12);
    const bool load = bit(h, 11);
    out->op = load ? (byte ? OpKind::LDRB : OpKind::LDR) : (byte ? OpKind::STRB : OpKind::STR);
    out->rd = r3(h, 0);
    set_offset_addressing(&out->mem, r3(h, 3));
    // The field counts units of the transfer size, so a byte transfer reaches offsets 0 to 31 and
    // a word transfer 0 to 124.
    out->mem.imm = bits(h, 6, 5) * (byte ? 1u : 4u);
}

inline void fill_halfword_immediate(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 11) ? OpKind::LDRH : OpKind::STRH;
    out->rd = r3(h, 0);
    set_offset_addressing(&out->mem, r3(h, 3));
    // Scaled by the halfword size: even offsets from 0 to 62.
    out->mem.imm = bits(h, 6, 5) * 2;
}

inline void fill_sp_relative(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 11) ? OpKind::LDR : OpKind::STR;
    out->rd = r3(h, 8);
    set_offset_addressing(&out->mem, 13);
    out->mem.imm = (h & 0xFFu) * 4;
}

inline void fill_load_address(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = OpKind::ADD;
    out->rd = r3(h, 8);
    // Bit 11 picks SP or PC as the base. set_flags stays 0, as this form of ADD leaves the flags
    // alone.
    out->rn = bit(h, 11) ? 13 : 15;
    set_immediate(&out->operand2, (h & 0xFFu) * 4);
}

inline void fill_adjust_sp(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = bit(h, 7) ? OpKind::SUB : OpKind::ADD;
    out->rd = out->rn = 13;
    // The low seven bits are a size in words and bit 7 is the sign, so 0xB082 becomes SUB r13,
    // r13, #8.
    set_immediate(&out->operand2, (h & 0x7Fu) * 4);
}

inline void fill_push_pop(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    const bool load = bit(h, 11);
    BlockTransfer& b = out->block;
    out->op = load ? OpKind::LDM : OpKind::STM;
    b.rn = 13;
    // A push stores downwards with the address moved first, a pop loads upwards with it moved
    // afterwards, so the two undo each other on a descending stack.
    b.pre_index = !load;
    b.up = load;
    b.writeback = 1;
    b.load = load;
    b.register_list = static_cast<std::uint16_t>(h & 0xFFu);
    if (bit(h, 8)) {
        // The one extra bit means r14 for a push and r15 for a pop. 0xB510 pushes list 0x10 |
        // 0x4000 = 0x4010, that is r4 and r14.
        b.register_list |= load ? 0x8000u : 0x4000u;
        // Only a pop that includes r15 jumps; it is treated as a function return.
        if (load) {
            mark_pc_write(out);
            out->is_return = 1;
        }
    }
}

inline void fill_block(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    BlockTransfer& b = out->block;
    // load is written before op, which is chosen from it on the next line.
    b.load = static_cast<std::uint8_t>(bit(h, 11));
    out->op = b.load ? OpKind::LDM : OpKind::STM;
    b.rn = r3(h, 8);
    // The format has only the increment-after form, so pre_index keeps its cleared 0 and writeback
    // is fixed.
    b.up = 1;
    b.writeback = 1;
    b.register_list = static_cast<std::uint16_t>(h & 0xFFu);
}

inline void fill_swi(DecodedInsn* out, std::uint32_t h, std::uint32_t /*pc*/) {
    out->op = OpKind::SWI;
    out->aux_imm = h & 0xFFu;
}

inline void fill_conditional_branch(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    // Reached only by a direct call, since classify already sends this value to swi. Testing
    // before cond is written keeps the unconditional cond from begin.
    if (bits(h, 8, 4) == 15) {
        fill_swi(out, h, pc);
        return;
    }
    out->op = OpKind::B;
    out->cond = static_cast<std::uint8_t>(bits(h, 8, 4));
    out->ends_block = 1;
    // The PC reads as the instruction address plus 4, and the offset counts halfwords. 0xD0FE
    // holds -2, so the target is pc + 4 - 4, the branch itself. The unsigned sum wraps, which
    // makes negative offsets work.
    out->branch_target = pc + 4u + static_cast<std::uint32_t>(sign_extend(h & 0xFFu, 8)) * 2u;
}

inline void fill_branch(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    out->op = OpKind::B;
    out->ends_block = 1;
    // Eleven signed bits give a reach of -2048 to +2046 bytes around pc + 4.
    out->branch_target = pc + 4u + static_cast<std::uint32_t>(sign_extend(h & 0x7FFu, 11)) * 2u;
}

inline void fill_branch_link(DecodedInsn* out, std::uint32_t h, std::uint32_t pc) {
    switch (bits(h, 11, 2)) {
        case 2:
            out->op = OpKind::BL_HI;
            // The first half carries the upper part of the offset, so what is stored is an
            // intermediate value and not the final target. The cast comes before the shift so that
            // a negative offset is shifted as unsigned.
            out->branch_target = pc + 4u + (static_cast<std::uint32_t>(sign_extend(h & 0x7FFu, 11)) << 12);
            break;
        case 3:
            out->op = OpKind::BL_LO;
            // The lower part, in bytes, to be added to the first half's result. With 0xF000 then
            // 0xF802 the parts are pc + 4 and 4, so the call goes to pc + 8, with pc the address
            // of the first half.
            out->aux_imm = (h & 0x7FFu) * 2;
            break;
        // Returns at once, so that an undefined record does not pick up the call flags set below.
        default: set_undefined(out); return;
    }
    out->link = 1;
    out->ends_block = 1;
    out->is_call = 1;
}

// ---- table-driven paths of decode_thumb ----

struct ThumbEntry;
using ThumbRouteFn = DecodedInsn* (*)(DecodedInsn*, std::uint32_t, std::uint32_t, const ThumbEntry&);

// What the top byte fixes: the format's path, the kind, the condition and
// ready byte images of the record. `regs` is bytes 0x10-0x13 (set_flags, rd,
// rn, rs); `mem` is the mem flag bytes (mem.rn .. mem.register_offset).
struct ThumbEntry {
    // make_thumb_entry leaves this null; the callback given to build_route_table chooses the path
    // from cls.
    ThumbRouteFn fn = nullptr;
    std::uint64_t mem = 0;
    std::uint32_t regs = 0;
    std::uint16_t op = 0;
    std::uint8_t cond = kCondAlways;
    ThumbClass cls = ThumbClass::undefined;
};

// The bytes go where image_shift puts them, so one 32-bit store fills the fields in record order;
// rs stays 0. On a little-endian host regs_image(1, 2, 2) is 0x00020201.
constexpr std::uint32_t regs_image(std::uint32_t set_flags, std::uint32_t rd, std::uint32_t rn) {
    return (set_flags << image_shift(0, 4)) | (rd << image_shift(1, 4)) | (rn << image_shift(2, 4));
}

// The image counterpart of set_offset_addressing: positions 1 and 2, pre_index and up, are fixed
// at 1, and position 3, writeback, is left 0.
constexpr std::uint64_t mem_image(std::uint64_t rn, std::uint64_t byte, std::uint64_t register_offset) {
    return (rn << image_shift(0, 8)) | (std::uint64_t{1} << image_shift(1, 8)) |
           (std::uint64_t{1} << image_shift(2, 8)) | (byte << image_shift(4, 8)) |
           (register_offset << image_shift(5, 8));
}

// Only what bits 8-15 decide may go into the entry, because 256 low bytes share it. Fields taken
// from the low byte stay 0 here so that the path can OR them in later.
constexpr ThumbEntry make_thumb_entry(std::uint32_t top) {
    const std::uint32_t h = top << 8;
    ThumbEntry e;
    e.cls = classify(top);
    // Meaningful only for the formats that keep a register number in bits 8-10; in others these
    // bits belong to the opcode or an offset.
    const std::uint32_t hi3 = bits(h, 8, 3);
    switch (e.cls) {
        case ThumbClass::shift_immediate:
            e.op = static_cast<std::uint16_t>(OpKind::MOV);
            e.regs = regs_image(1, 0, 0);
            break;
        case ThumbClass::add_subtract:
            e.op = static_cast<std::uint16_t>(bit(h, 9) ? OpKind::SUB : OpKind::ADD);
            e.regs = regs_image(1, 0, 0);
            break;
        case ThumbClass::immediate_alu: {
            constexpr OpKind kOps[4] = {OpKind::MOV, OpKind::CMP, OpKind::ADD, OpKind::SUB};
            e.op = static_cast<std::uint16_t>(kOps[bits(h, 11, 2)]);
            e.regs = regs_image(1, hi3, hi3);
            break;
        }
        case ThumbClass::pc_relative_load:
            e.op = static_cast<std::uint16_t>(OpKind::LDR);
            e.regs = regs_image(0, hi3, 0);
            e.mem = mem_image(15, 0, 0);
            break;
        case ThumbClass::transfer_register: {
            constexpr OpKind kOps[4] = {OpKind::STR, OpKind::STRB, OpKind::LDR, OpKind::LDRB};
            e.op = static_cast<std::uint16_t>(kOps[bits(h, 10, 2)]);
            e.mem = mem_image(0, bit(h, 10), 1);
            break;
        }
        case ThumbClass::transfer_signed: {
            constexpr OpKind kOps[4] = {OpKind::STRH, OpKind::LDRSB, OpKind::LDRH, OpKind::LDRSH};
            e.op = static_cast<std::uint16_t>(kOps[bits(h, 10, 2)]);
            e.mem = mem_image(0, 0, 1);
            break;
        }
        case ThumbClass::transfer_immediate: {
            const bool byte = bit(h, 12), load = bit(h, 11);
            e.op = static_cast<std::uint16_t>(load ? (byte ? OpKind::LDRB : OpKind::LDR)
                                                   : (byte ? OpKind::STRB : OpKind::STR));
            e.mem = mem_image(0, 0, 0);
            break;
        }
        case ThumbClass::halfword_immediate:
            e.op = static_cast<std::uint16_t>(bit(h, 11) ? OpKind::LDRH : OpKind::STRH);
            e.mem = mem_image(0, 0, 0);
            break;
        case ThumbClass::sp_relative:
            e.op = static_cast<std::uint16_t>(bit(h, 11) ? OpKind::LDR : OpKind::STR);
            e.regs = regs_image(0, hi3, 0);
            e.mem = mem_image(13, 0, 0);
            break;
        case ThumbClass::load_address:
            e.op = static_cast<std::uint16_t>(OpKind::ADD);
            e.regs = regs_image(0, hi3, bit(h, 11) ? 13 : 15);
            break;
        case ThumbClass::conditional_branch:
            e.op = static_cast<std::uint16_t>(OpKind::B);
            // begin_fast copies this into the record, which is why route_conditional_branch does
            // not write cond itself.
            e.cond = static_cast<std::uint8_t>(bits(h, 8, 4));
            break;
        case ThumbClass::branch: e.op = static_cast<std::uint16_t>(OpKind::B); break;
        // The formats that land here keep op 0 and empty images, since their paths call a fill
        // function that sets the operation and all fields.
        default: break;
    }
    return e;
}

// Does the work of begin, plus cond and op from the entry. It clears everything, so the image
// stores have to come after it.
[[gnu::always_inline]] inline void begin_fast(DecodedInsn* out, std::uint32_t h, std::uint32_t pc,
                                              const ThumbEntry& e) {
    clear_record(out);
    out->address = pc;
    out->thumb = 1;
    out->raw = h;
    out->cond = e.cond;
    out->op = static_cast<OpKind>(e.op);
}

// The entry's register bytes with rd (and rn) from the low bits.
[[gnu::always_inline]] inline void put_regs(DecodedInsn* out, const ThumbEntry& e, std::uint32_t rd, std::uint32_t rn) {
    // The values are ORed in, so a register passed here must be 0 in the entry. Formats whose
    // registers sit in the top byte store e.regs directly instead.
    store_at(out, offsetof(DecodedInsn, set_flags), e.regs | (rd << image_shift(1, 4)) | (rn << image_shift(2, 4)));
}

[[gnu::always_inline]] inline void put_mem(DecodedInsn* out, const ThumbEntry& e, std::uint32_t rn) {
    // rn must be 0 here when the entry already names the base, as it does for the PC- and
    // SP-relative loads and stores.
    store_at(out, offsetof(DecodedInsn, mem), e.mem | (std::uint64_t{rn} << image_shift(0, 8)));
}

[[gnu::always_inline]] inline void put_register_operand(ShifterOperand& op, std::uint32_t rm, std::uint32_t type,
                                                        std::uint32_t amount) {
    // The shift is always by an immediate amount; shifts by a register go through fill_alu.
    op.is_register = 1;
    put_shifted_register(op.reg, rm, type, 0, amount);
}

// One path per format: the common start, then the fields of the format.
#define QUENLO_THUMB_ROUTE(name, body)                                                                   \
    [[gnu::always_inline]] inline DecodedInsn* name(DecodedInsn* out, std::uint32_t h, std::uint32_t pc, \
                                                    const ThumbEntry& e) {                               \
        (void)pc;                                                                                        \
        begin_fast(out, h, pc, e);                                                                       \
        body;                                                                                            \
        return out;                                                                                      \
    }

// No check for shift type 3 is needed, unlike in fill_shift_immediate, because classify has
// already given that pattern to add/subtract.
QUENLO_THUMB_ROUTE(route_shift_immediate, {
    put_regs(out, e, h & 7u, 0);
    put_register_operand(out->operand2, r3(h, 3), bits(h, 11, 2), bits(h, 6, 5));
})
QUENLO_THUMB_ROUTE(route_add_subtract, {
    put_regs(out, e, h & 7u, r3(h, 3));
    if (h & 0x400u) {
        // is_register is not written: the clear left it 0, which marks an immediate.
        out->operand2.imm = bits(h, 6, 3);
        out->operand2.imm_carry = kImmCarryFromFlag;
    } else {
        put_register_operand(out->operand2, r3(h, 6), 0, 0);
    }
})
QUENLO_THUMB_ROUTE(route_immediate_alu, {
    store_at(out, offsetof(DecodedInsn, set_flags), e.regs);
    out->operand2.imm = h & 0xFFu;
    out->operand2.imm_carry = kImmCarryFromFlag;
})
QUENLO_THUMB_ROUTE(route_alu, fill_alu(out, h, pc))
QUENLO_THUMB_ROUTE(route_hi_register, fill_hi_register(out, h, pc))
// PC- and SP-relative word transfers.
QUENLO_THUMB_ROUTE(route_word_relative, {
    store_at(out, offsetof(DecodedInsn, set_flags), e.regs);
    put_mem(out, e, 0);
    out->mem.imm = (h & 0xFFu) * 4u;
})
QUENLO_THUMB_ROUTE(route_register_offset, {
    out->rd = r3(h, 0);
    put_mem(out, e, r3(h, 3));
    out->mem.reg.rm = r3(h, 6);
})
QUENLO_THUMB_ROUTE(route_transfer_immediate, {
    out->rd = r3(h, 0);
    put_mem(out, e, r3(h, 3));
    out->mem.imm = (h & 0x1000u) ? bits(h, 6, 5) : bits(h, 6, 5) * 4u;
})
QUENLO_THUMB_ROUTE(route_halfword_immediate, {
    out->rd = r3(h, 0);
    put_mem(out, e, r3(h, 3));
    out->mem.imm = bits(h, 6, 5) * 2u;
})
QUENLO_THUMB_ROUTE(route_load_address, {
    store_at(out, offsetof(DecodedInsn, set_flags), e.regs);
    out->operand2.imm = (h & 0xFFu) * 4u;
    out->operand2.imm_carry = kImmCarryFromFlag;
})
QUENLO_THUMB_ROUTE(route_conditional_branch, {
    out->ends_block = 1;
    out->branch_target = pc + 4u + static_cast<std::uint32_t>(sign_extend(h & 0xFFu, 8)) * 2u;
})
QUENLO_THUMB_ROUTE(route_branch, {
    out->ends_block = 1;
    out->branch_target = pc + 4u + static_cast<std::uint32_t>(sign_extend(h & 0x7FFu, 11)) * 2u;
})
QUENLO_THUMB_ROUTE(route_adjust_sp, fill_adjust_sp(out, h, pc))
QUENLO_THUMB_ROUTE(route_push_pop, fill_push_pop(out, h, pc))
QUENLO_THUMB_ROUTE(route_block, fill_block(out, h, pc))
QUENLO_THUMB_ROUTE(route_swi, fill_swi(out, h, pc))
QUENLO_THUMB_ROUTE(route_branch_link, fill_branch_link(out, h, pc))
QUENLO_THUMB_ROUTE(route_undefined, fill_undefined(out, h, pc))
#undef QUENLO_THUMB_ROUTE

constexpr ThumbRouteFn thumb_route_fn(ThumbClass cls) {
    switch (cls) {
        case ThumbClass::shift_immediate: return route_shift_immediate;
        case ThumbClass::add_subtract: return route_add_subtract;
        case ThumbClass::immediate_alu: return route_immediate_alu;
        case ThumbClass::alu: return route_alu;
        case ThumbClass::hi_register: return route_hi_register;
        // Formats share a path where only their entries differ. For these two the base, 15 or 13,
        // and the operation are already in the entry.
        case ThumbClass::pc_relative_load:
        case ThumbClass::sp_relative: return route_word_relative;
        // Load or store, width and sign are all settled by op and the byte flag in the entry, so
        // one path serves both.
        case ThumbClass::transfer_register:
        case ThumbClass::transfer_signed: return route_register_offset;
        case ThumbClass::transfer_immediate: return route_transfer_immediate;
        case ThumbClass::halfword_immediate: return route_halfword_immediate;
        case ThumbClass::load_address: return route_load_address;
        case ThumbClass::adjust_sp: return route_adjust_sp;
        case ThumbClass::push_pop: return route_push_pop;
        case ThumbClass::block: return route_block;
        case ThumbClass::conditional_branch: return route_conditional_branch;
        case ThumbClass::swi: return route_swi;
        case ThumbClass::branch: return route_branch;
        case ThumbClass::branch_link: return route_branch_link;
        // Falls out to the return below, which also gives a value outside the enum a valid path
        // instead of a null pointer.
        case ThumbClass::undefined: break;
    }
    return route_undefined;
}

// Built at compile time with one entry per value of the top byte, so a lookup by h >> 8 needs no
// range check once h is cut to 16 bits.
inline constexpr std::array<ThumbEntry, 256> kThumbEntries =
    build_route_table<ThumbEntry>(make_thumb_entry, [](const ThumbEntry& e) { return thumb_route_fn(e.cls); });

}  // namespace armv4t::detail::thumb
