// The whole Thumb space and a million random ARM words decode without fault,
// each record is consistent, and the table-driven dispatch picks the same
// class decoder as the architecture's ordered encoding tests.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "armv4t/decoder.h"
#include "asm_corpus.h"

namespace {

using armv4t::DecodedInsn;
using armv4t::OpKind;
using DecodeFn = DecodedInsn* (*)(DecodedInsn*, std::uint32_t, std::uint32_t);

// Decodes each word twice, once through decode_thumb or decode_arm and once through the class
// decoder that thumb_class_of or arm_class_of picks, and requires equal records. Those two pickers
// are ordered mask tests where the first match wins, which makes them a reference for the
// dispatch. expect_consistent adds checks that need no reference, since a mistake inside a class
// decoder would show on both sides and cancel out. The last test covers stale memory in the
// caller's record.
bool bit(std::uint32_t w, unsigned n) { return (w >> n) & 1u; }
std::uint32_t field(std::uint32_t w, unsigned lsb, unsigned count) { return (w >> lsb) & ((1u << count) - 1u); }

// The ARMv4T encoding classes in the order the architecture tests them.
DecodeFn arm_class_of(std::uint32_t w) {
    // BX must come first: its fixed bits also read as opcode 9 with bit 20 clear, which the PSR
    // test further down would accept. The mask leaves out the condition and Rm.
    if ((w & 0x0FFFFFF0u) == 0x012FFF10u) return armv4t::decode_arm_bx;
    if (field(w, 25, 3) == 0b101) return armv4t::decode_arm_branch;
    if (field(w, 24, 4) == 0xF) return armv4t::decode_arm_swi;
    if (field(w, 25, 3) == 0b100) return armv4t::decode_arm_block_transfer;
    if (field(w, 26, 2) == 0b01) {
        // Bit 4 matters only for a register offset (bit 25 set); otherwise it is part of the
        // 12-bit immediate.
        return bit(w, 25) && bit(w, 4) ? armv4t::decode_arm_undefined : armv4t::decode_arm_single_transfer;
    }
    if (field(w, 26, 2) == 0b11) return armv4t::decode_arm_undefined;
    if (!bit(w, 25) && field(w, 4, 4) == 0b1001) {
        if (field(w, 23, 5) == 0) return armv4t::decode_arm_multiply;
        if (field(w, 23, 5) == 1) return armv4t::decode_arm_multiply_long;
        // The mask leaves out bit 22, which selects byte or word. A 1001 word that fits none of
        // these three tests still has bits 4 and 7 set, so it goes on to the halfword decoder.
        if ((w & 0x0FB00000u) == 0x01000000u) return armv4t::decode_arm_swap;
    }
    if (!bit(w, 25) && bit(w, 4) && bit(w, 7)) return armv4t::decode_arm_halfword_transfer;
    const std::uint32_t opcode = field(w, 21, 4);
    // Opcodes 8 to 11 are the compares, which exist only with bit 20 set; with it clear, the same
    // space holds MRS and MSR.
    if (!bit(w, 20) && opcode >= 8 && opcode <= 11) return armv4t::decode_arm_psr_transfer;
    return armv4t::decode_arm_data_processing;
}

DecodeFn thumb_class_of(std::uint32_t h) {
    // Add/subtract lies inside the shift range 0x0000-0x1FFF, so testing the shifts first would
    // swallow it.
    if ((h & 0xF800u) == 0x1800u) return armv4t::decode_thumb_add_subtract;
    if ((h & 0xE000u) == 0x0000u) return armv4t::decode_thumb_shift_immediate;
    if ((h & 0xE000u) == 0x2000u) return armv4t::decode_thumb_immediate_alu;
    if ((h & 0xFC00u) == 0x4000u) return armv4t::decode_thumb_alu;
    if ((h & 0xFC00u) == 0x4400u) return armv4t::decode_thumb_hi_register;
    if ((h & 0xF800u) == 0x4800u) return armv4t::decode_thumb_pc_relative_load;
    if ((h & 0xF200u) == 0x5000u) return armv4t::decode_thumb_transfer_register;
    if ((h & 0xF200u) == 0x5200u) return armv4t::decode_thumb_transfer_signed;
    if ((h & 0xE000u) == 0x6000u) return armv4t::decode_thumb_transfer_immediate;
    if ((h & 0xF000u) == 0x8000u) return armv4t::decode_thumb_halfword_immediate;
    if ((h & 0xF000u) == 0x9000u) return armv4t::decode_thumb_sp_relative_transfer;
    if ((h & 0xF000u) == 0xA000u) return armv4t::decode_thumb_load_address;
    if ((h & 0xFF00u) == 0xB000u) return armv4t::decode_thumb_adjust_sp;
    if ((h & 0xF600u) == 0xB400u) return armv4t::decode_thumb_push_pop;
    if ((h & 0xF000u) == 0xC000u) return armv4t::decode_thumb_block_transfer;
    // SWI takes 0xDF00-0xDFFF out of the conditional branch range and must be tested before it;
    // 0xDE00 stays a branch.
    if ((h & 0xFF00u) == 0xDF00u) return armv4t::decode_thumb_swi;
    if ((h & 0xF000u) == 0xD000u) return armv4t::decode_thumb_conditional_branch;
    if ((h & 0xF800u) == 0xE000u) return armv4t::decode_thumb_branch;
    if ((h & 0xF000u) == 0xF000u) return armv4t::decode_thumb_branch_link;
    return armv4t::decode_thumb_undefined;
}

// Properties every record has, whatever the word.
void expect_consistent(const DecodedInsn& d, std::uint32_t raw, std::uint32_t pc, bool thumb) {
    const auto kind = static_cast<std::uint32_t>(d.op);
    ASSERT_LT(kind, armv4t::kOpKindCount) << std::hex << raw;
    ASSERT_NE(d.op, OpKind::BLX) << std::hex << raw;
    ASSERT_EQ(d.undefined != 0, d.op == OpKind::UND) << std::hex << raw;
    ASSERT_EQ(d.raw, raw);
    ASSERT_EQ(d.address, pc);
    ASSERT_EQ(d.thumb, thumb ? 1 : 0);
    ASSERT_LT(d.rd, 16);
    ASSERT_LT(d.rn, 16);
    ASSERT_LT(d.rs, 16);
    ASSERT_LT(d.rm, 16);
    ASSERT_LT(d.operand2.reg.rm, 16);
    ASSERT_LE(d.operand2.reg.shift_type, 4);
    ASSERT_LT(d.operand2.reg.shift_amount, 32);
    ASSERT_LE(d.operand2.imm_carry, 2u);
    ASSERT_LE(d.mem.reg.shift_type, 4);
    ASSERT_EQ(d.mem.reg.shift_by_register, 0);
    // An undefined word may leave nothing in the record but its identity, condition and flag, so a
    // decoder that fills in operands before it gives up fails here.
    if (d.undefined) {
        DecodedInsn bare{};
        bare.address = pc;
        bare.raw = raw;
        bare.thumb = thumb;
        bare.cond = thumb ? 14 : static_cast<std::uint8_t>(raw >> 28);
        bare.undefined = 1;
        ASSERT_EQ(armv4t_test::describe_difference(bare, d), "") << std::hex << raw;
    }
    if (thumb) {
        // This covers single transfers only; PUSH and POP write back through the block part of the
        // record.
        ASSERT_EQ(d.mem.writeback, 0);
        if (d.op != OpKind::B) {
            ASSERT_EQ(d.cond, 14) << std::hex << raw;
        }
    } else {
        ASSERT_EQ(d.cond, raw >> 28);
    }
    // Each of these flags requires ends_block, but not the other way round: a plain B ends its
    // block with none of them set.
    if (d.writes_pc || d.is_return || d.indirect || d.link || d.exchange) {
        ASSERT_TRUE(d.ends_block) << std::hex << raw;
    }
    if (d.is_call) {
        ASSERT_TRUE(d.link);
    }
}

TEST(DecoderSpaceTest, EveryThumbHalfwordDecodesThroughItsFormat) {
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const std::uint32_t pc = 0x08000000u + 2 * h;
        DecodedInsn d{};
        // Junk above bit 15 is ignored.
        ASSERT_EQ(armv4t::decode_thumb(&d, h | 0xABCD0000u, pc), &d);
        expect_consistent(d, h, pc, true);
        DecodedInsn via_class{};
        thumb_class_of(h)(&via_class, h, pc);
        ASSERT_EQ(armv4t_test::describe_difference(via_class, d), "") << std::hex << h;
    }
}

TEST(DecoderSpaceTest, MillionRandomArmWordsDecodeThroughTheirClass) {
    std::mt19937 rng(0x41524D34u);
    // Uniform words rarely reach the narrow classes, so a share of them are
    // forced into the multiply/swap/halfword/BX patterns.
    static constexpr std::uint32_t kPatterns[][2] = {
        {0x0FC000F0u, 0x00000090u}, {0x0F8000F0u, 0x00800090u}, {0x0FB00FF0u, 0x01000090u}, {0x0E000090u, 0x00000090u},
        {0x0FFFFFF0u, 0x012FFF10u}, {0x0F900000u, 0x01000000u}, {0x0E000010u, 0x06000010u}, {0x0F000000u, 0x0F000000u},
    };
    for (std::uint32_t i = 0; i < 1'200'000; ++i) {
        std::uint32_t w = rng();
        // Every third word gets the bits under p[0] replaced by p[1] and keeps the rest random:
        // 400,000 forced words, 50,000 for each pattern. The BX pattern fixes 24 bits, so a
        // uniform word would match it about once in 16.7 million.
        if (i % 3 == 0) {
            const auto& p = kPatterns[(i / 3) % std::size(kPatterns)];
            w = (w & ~p[0]) | p[1];
        }
        const std::uint32_t pc = rng() & ~3u;
        DecodedInsn d{};
        ASSERT_EQ(armv4t::decode_arm(&d, w, pc), &d);
        expect_consistent(d, w, pc, false);
        DecodedInsn via_class{};
        arm_class_of(w)(&via_class, w, pc);
        ASSERT_EQ(armv4t_test::describe_difference(via_class, d), "") << std::hex << w;
    }
}

TEST(DecoderSpaceTest, RecordIsFullyClearedBeforeDecoding) {
    DecodedInsn d;
    // With nonzero junk in every byte, a compared field that the decoder leaves unwritten differs
    // from the zeroed expected record.
    std::memset(static_cast<void*>(&d), 0xA5, sizeof d);
    armv4t::decode_arm(&d, 0xE1A00001u, 0x100);  // mov r0, r1
    DecodedInsn expected{};
    expected.address = 0x100;
    expected.raw = 0xE1A00001u;
    expected.cond = 14;
    expected.op = OpKind::MOV;
    expected.operand2.is_register = 1;
    expected.operand2.reg.rm = 1;
    EXPECT_EQ(armv4t_test::describe_difference(expected, d), "");
    // The first decode has cleaned the record, so it is filled again; now the undefined path has
    // to do the clearing.
    std::memset(static_cast<void*>(&d), 0xA5, sizeof d);
    armv4t::decode_thumb(&d, 0xE800u, 0x200);
    EXPECT_EQ(d.undefined, 1);
    EXPECT_EQ(d.block.register_list, 0);
    EXPECT_EQ(d.operand2.imm, 0u);
}

}  // namespace
