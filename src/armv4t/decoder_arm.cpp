// ARM (32-bit) instruction decoding. Bits 27-20 and 7-4 together fix the
// instruction class of every ARMv4T word except BX (a full-mask check).
// decode_arm routes a word by bits 27-20 alone through the table of
// decoder_arm_routes.h, whose entries carry the fields those bits fix; only
// the multiply/swap/halfword space (bits 27-25 clear, bits 7 and 4 set) looks
// at bits 7-4 as well. The class decoders here build records field by field.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "armv4t/decoder.h"
#include "armv4t/decoder_arm_routes.h"
#include "armv4t/detail/decoder_detail.h"

namespace armv4t {
namespace {

using detail::bit;
using detail::bits;

// The class picks a fill function, but it is not the last word: fill_single and fill_halfword can
// still turn a word into an undefined record.
enum class ArmClass : std::uint8_t {
    undefined,
    data_processing,
    bx_or_psr,  // the one index where BX lives; other words there are MSR
    branch,
    swi,
    block,
    single,
    halfword,
    swap,
    multiply,
    multiply_long,
    psr,
};

// Packs bits 27-20 into index bits 11-4 and bits 7-4 into index bits 3-0, dropping the condition.
// BX LR, 0xE12FFF1E, gives 0x120 | 1 = 0x121.
constexpr std::uint32_t arm_index(std::uint32_t word) { return ((word >> 16) & 0xFF0u) | ((word >> 4) & 0xFu); }

// The ordered ARM dispatch, applied to a word that has only the index bits.
constexpr ArmClass classify(std::uint32_t index) {
    // Puts the twelve index bits back at their word positions. The rest read as zero, so the tests
    // below may look only at bits 27-20 and 7-4.
    const std::uint32_t w = ((index & 0xFF0u) << 16) | ((index & 0xFu) << 4);
    // Must come before the psr test, which would also match index 0x121: its bits 24-21 are 1001
    // and bit 20 is clear. The bits that tell BX apart, 19-8, are not in the index.
    if (index == arm_index(0x012FFF10u)) return ArmClass::bx_or_psr;
    if (bits(w, 25, 3) == 0b101) return ArmClass::branch;
    if (bits(w, 24, 4) == 0xF) return ArmClass::swi;
    if (bits(w, 25, 3) == 0b100) return ArmClass::block;
    if (bits(w, 26, 2) == 0b01) {
        // A register offset leaves bit 4 clear, since a transfer cannot shift by a register; with
        // bit 4 set the word is no transfer.
        return (bit(w, 25) && bit(w, 4)) ? ArmClass::undefined : ArmClass::single;
    }
    if (bits(w, 26, 2) == 0b00) {
        if (!bit(w, 25)) {
            // Has to precede the halfword test, which checks only bits 7 and 4 and would claim the
            // multiplies and swaps too.
            if (bits(w, 4, 4) == 0b1001) {
                if (bits(w, 23, 5) == 0) return ArmClass::multiply;
                if (bits(w, 23, 5) == 0b00001) return ArmClass::multiply_long;
                // The mask leaves out bit 22, which chooses between word and byte swap.
                if ((w & 0x0FB00000u) == 0x01000000u) return ArmClass::swap;
            }
            if (bit(w, 4) && bit(w, 7)) return ArmClass::halfword;
        }
        // Compare opcodes 8 to 11 without the S bit are the status register transfers. The mask
        // clears opcode bit 1, so 10 folds to 8 and 11 to 9, while 12 and up stay outside the
        // range.
        if (!bit(w, 20) && (bits(w, 21, 4) & 0b1101) >= 8 && (bits(w, 21, 4) & 0b1101) <= 9) {
            return ArmClass::psr;
        }
        return ArmClass::data_processing;
    }
    return ArmClass::undefined;  // coprocessor space
}

constexpr std::array<ArmClass, 4096> build_arm_table() {
    std::array<ArmClass, 4096> table{};
    for (std::uint32_t i = 0; i < 4096; ++i) table[i] = classify(i);
    return table;
}

// Computed at compile time. decode_extension_space is its reader, and only for words whose bits
// 27-25 are clear and whose bits 7-4 are 1001.
constexpr std::array<ArmClass, 4096> kArmClassTable = build_arm_table();

using detail::RecordWriter;

// address, raw and cond; thumb stays 0.
[[gnu::always_inline]] inline void begin(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    // The clear comes first because the fill functions write only the fields their class uses and
    // count on the others being 0.
    rec.clear();
    QUENLO_PUT(rec, address, pc);
    QUENLO_PUT(rec, raw, word);
    QUENLO_PUT(rec, cond, word >> 28);
}

// Only address, raw, cond and the undefined flag survive.
[[gnu::always_inline]] inline void set_undefined(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    // Starts the record over, so nothing a fill function wrote earlier remains.
    begin(rec, word, pc);
    QUENLO_PUT(rec, op, OpKind::UND);
    QUENLO_PUT(rec, undefined, 1);
}

// Bits 0-11 and 25 of a data-processing or MSR word, into a zeroed operand.
[[gnu::always_inline]] inline void fill_shifter_operand(ShifterOperand& op, std::uint32_t word) {
    if (bit(word, 25)) {
        // The field counts in steps of two. Low bits 0x102 rotate 2 right by 2, giving imm
        // 0x80000000 and carry 1; 0x002 has no rotation, so the carry operand refers to the C flag
        // instead.
        const std::uint32_t rotate = bits(word, 8, 4) * 2;
        op.imm = std::rotr(word & 0xFFu, static_cast<int>(rotate));
        op.imm_carry = rotate ? (op.imm >> 31) : kImmCarryFromFlag;
        return;
    }
    op.is_register = 1;
    if (bit(word, 4)) {
        detail::put_shifted_register(op.reg, bits(word, 0, 4), bits(word, 5, 2), 1, bits(word, 8, 4));
    } else {
        // ROR with amount 0 is the encoding of RRX. LSR and ASR #0 keep the amount 0 here, and the
        // reader of the record must take it as 32.
        const bool rrx = bits(word, 5, 7) == 0b0000011;
        detail::put_shifted_register(op.reg, bits(word, 0, 4), rrx ? kShiftRrx : bits(word, 5, 2), 0, bits(word, 7, 5));
    }
}

[[gnu::always_inline]] inline void fill_data_processing(RecordWriter& rec, std::uint32_t word) {
    const std::uint32_t opcode = bits(word, 21, 4);
    const std::uint32_t rd = bits(word, 12, 4);
    // OpKind numbers these kinds one above the architectural opcode: MOV is opcode 13 and kind 14.
    QUENLO_PUT(rec, op, opcode + 1);
    QUENLO_PUT(rec, set_flags, bit(word, 20));
    QUENLO_PUT(rec, rn, bits(word, 16, 4));
    QUENLO_PUT(rec, rd, rd);
    fill_shifter_operand(rec.out->operand2, word);
    // The four compares write no rd, so an rd field of 15 must not mark them as writing the PC.
    const bool compare = opcode >= 8 && opcode <= 11;
    if (rd == 15 && !compare) detail::mark_pc_write(rec.out);
}

[[gnu::always_inline]] inline void fill_branch(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    const std::uint32_t link = bit(word, 24);
    QUENLO_PUT(rec, op, link ? OpKind::BL : OpKind::B);
    QUENLO_PUT(rec, link, link);
    QUENLO_PUT(rec, is_call, link);
    QUENLO_PUT(rec, ends_block, 1);
    // Moves bit 23 into the sign position and shifts back arithmetically, which sign-extends the
    // 24-bit word offset.
    const std::int32_t offset = static_cast<std::int32_t>(word << 8) >> 8;
    // pc is the address of the instruction itself, and the architecture counts from two
    // instructions ahead, hence the 8. For 0xEAFFFFFE the offset is -2, so the target is pc + 8 -
    // 8, a branch to itself. Unsigned arithmetic lets the sum wrap.
    QUENLO_PUT(rec, branch_target, pc + 8u + static_cast<std::uint32_t>(offset) * 4u);
}

// The target is known only at run time, so branch_target stays 0 and indirect is set. A BX through
// r14, the link register, counts as a return.
[[gnu::always_inline]] inline void fill_bx(RecordWriter& rec, std::uint32_t word) {
    const std::uint32_t rm = bits(word, 0, 4);
    QUENLO_PUT(rec, op, OpKind::BX);
    QUENLO_PUT(rec, rm, rm);
    QUENLO_PUT(rec, exchange, 1);
    QUENLO_PUT(rec, ends_block, 1);
    QUENLO_PUT(rec, indirect, 1);
    QUENLO_PUT(rec, is_return, rm == 14);
}

// The 24-bit comment field is kept whole in aux_imm.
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
    // Plain bit 21, unlike the single transfers, where post-indexing forces writeback.
    QUENLO_PUT(rec, block.writeback, bit(word, 21));
    QUENLO_PUT(rec, block.register_list, list);
    // An empty list loads the PC too.
    if (load && (list == 0 || (list & 0x8000u))) {
        detail::mark_pc_write(rec.out);
        // Applies with any base register, not just r13.
        QUENLO_PUT(rec, is_return, 1);
    }
}

[[gnu::always_inline]] inline void fill_single(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    // classify makes the same check, but decode_arm_single_transfer comes here without it.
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
    // Post-indexing (bit 24 clear) updates the base even when the W bit is clear, so users of the
    // record need to test only this field.
    QUENLO_PUT(rec, mem.writeback, !bit(word, 24) || bit(word, 21));
    QUENLO_PUT(rec, mem.byte, byte);
    if (bit(word, 25)) {
        // Same RRX encoding as in fill_shifter_operand. The amount is an immediate here, so
        // shift_by_register stays 0.
        const bool rrx = bits(word, 5, 7) == 0b0000011;
        QUENLO_PUT(rec, mem.register_offset, 1);
        QUENLO_PUT(rec, mem.reg.rm, bits(word, 0, 4));
        QUENLO_PUT(rec, mem.reg.shift_type, rrx ? kShiftRrx : bits(word, 5, 2));
        QUENLO_PUT(rec, mem.reg.shift_amount, bits(word, 7, 5));
    } else {
        // An unsigned 12-bit distance; mem.up holds the direction.
        QUENLO_PUT(rec, mem.imm, word & 0xFFFu);
    }
    // Storing r15 only reads it, so just the load ends up marked as a PC write.
    if (rd == 15 && load) detail::mark_pc_write(rec.out);
}

[[gnu::always_inline]] inline void fill_halfword(RecordWriter& rec, std::uint32_t word, std::uint32_t pc) {
    // Indexed by bits 6-5. Value 0 belongs to the multiplies and swaps, so it is no halfword load.
    static constexpr OpKind kLoads[4] = {OpKind::UND, OpKind::LDRH, OpKind::LDRSB, OpKind::LDRSH};
    const std::uint32_t sh = bits(word, 5, 2);
    // Without the load bit only STRH exists; the two signed forms are loads only and become
    // undefined as stores.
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
        // The 8-bit offset is split around bits 7-4: a high nibble of 1 and a low nibble of 2 give
        // 0x12.
        QUENLO_PUT(rec, mem.imm, (bits(word, 8, 4) << 4) | bits(word, 0, 4));
    }
}

[[gnu::always_inline]] inline void fill_swap(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, op, bit(word, 22) ? OpKind::SWPB : OpKind::SWP);
    QUENLO_PUT(rec, rd, bits(word, 12, 4));
    QUENLO_PUT(rec, rn, bits(word, 16, 4));
    QUENLO_PUT(rec, rm, bits(word, 0, 4));
}

// Multiplies place rd in bits 19-16 and rn in bits 15-12, the reverse of data processing. In the
// long forms the same two fields are RdHi and RdLo, so both lengths share this code.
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
    // Bit 22 (signed) and bit 21 (accumulate) count in the order of the enum: 0 UMULL, 1 UMLAL, 2
    // SMULL, 3 SMLAL. SMULL is thus 37 + 2 = 39.
    QUENLO_PUT(rec, op, static_cast<std::uint32_t>(OpKind::UMULL) + bits(word, 21, 2));
    fill_multiply_registers(rec, word);
}

[[gnu::always_inline]] inline void fill_psr(RecordWriter& rec, std::uint32_t word) {
    QUENLO_PUT(rec, use_spsr, bit(word, 22));
    // Bit 21 separates the two directions: clear reads a status register into rd, set writes one.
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
        // The register form takes rm unshifted; the zeroed shift fields already mean LSL #0.
        QUENLO_PUT(rec, operand2.reg.rm, bits(word, 0, 4));
    }
}

// Writes the record of one class.
template <class Fill>
[[gnu::always_inline]] inline DecodedInsn* build(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, Fill fill) {
    // The common header is written before fill runs, so a fill function adds only what its class
    // needs, or replaces everything through set_undefined.
    RecordWriter rec(out);
    begin(rec, word, pc);
    fill(rec);
    return out;
}

}  // namespace

namespace detail::arm {

// Bits 27-25 clear with bits 7 and 4 set: multiplies, swaps, halfword transfers.
DecodedInsn* decode_extension_space(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry& e) {
    // With bits 7 and 4 known to be set, a nonzero value in bits 6-5 can only be a halfword or
    // signed transfer, so the class table is not needed. A kind of 0 means that no such transfer
    // exists.
    if (word & 0x60u) {
        const std::uint32_t op = halfword_kind(word);
        if (op == 0) return route_undefined(out, word, pc, e);
        return fast_halfword(out, word, pc, e, op);
    }
// The macro returns from within each case, so the switch needs no breaks.
#define QUENLO_BUILD(call) return build(out, word, pc, [&](RecordWriter& rec) { call; })
    switch (kArmClassTable[arm_index(word)]) {
        case ArmClass::multiply: QUENLO_BUILD(fill_multiply(rec, word));
        case ArmClass::multiply_long: QUENLO_BUILD(fill_multiply_long(rec, word));
        case ArmClass::swap: QUENLO_BUILD(fill_swap(rec, word));
        // Reached by words with 1001 in bits 7-4 that are neither multiply nor swap. Bits 6-5 are
        // 0, for which fill_halfword finds no kind and writes the undefined record.
        default: QUENLO_BUILD(fill_halfword(rec, word, pc));
    }
#undef QUENLO_BUILD
}

// MRS, MSR and BX.
DecodedInsn* decode_psr_space(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    // Compares bits 27-4 in full, since BX shares bits 27-20 with an MSR form; the condition and
    // rm are left out.
    if ((word & 0x0FFFFFF0u) == 0x012FFF10u)
        return build(out, word, pc, [&](RecordWriter& rec) { fill_bx(rec, word); });
    return build(out, word, pc, [&](RecordWriter& rec) { fill_psr(rec, word); });
}

// Takes an ArmEntry it does not read so that it can be called the same way as the other route
// functions.
DecodedInsn* route_undefined(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&) {
    return build(out, word, pc, [&](RecordWriter& rec) { set_undefined(rec, word, pc); });
}

DecodedInsn* route_swi(DecodedInsn* out, std::uint32_t word, std::uint32_t pc, const ArmEntry&) {
    return build(out, word, pc, [&](RecordWriter& rec) { fill_swi(rec, word); });
}

}  // namespace detail::arm

// The operand is reset first because fill_shifter_operand sets just the fields of the form it
// finds; a reused one could otherwise keep an old is_register.
ShifterOperand* decode_shifter_operand(ShifterOperand* out, std::uint32_t word) {
    *out = ShifterOperand{};
    fill_shifter_operand(*out, word);
    return out;
}

// Bits 27-20 choose one of 256 entries, and the entry is passed on to its own function, which can
// use the fields it carries. The condition plays no part in the routing.
DecodedInsn* decode_arm(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) {
    const detail::arm::ArmEntry& e = detail::arm::kArmEntries[(word >> 20) & 0xFFu];
    return e.fn(out, word, pc, e);
}

// These decoders skip the routing of decode_arm. Most do not check the class, so a word from
// another class would have its bits read as the wrong fields.
#define QUENLO_ARM_CLASS(name, call)                                            \
    DecodedInsn* name(DecodedInsn* out, std::uint32_t word, std::uint32_t pc) { \
        return build(out, word, pc, [&](RecordWriter& rec) { call; });          \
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
