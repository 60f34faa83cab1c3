#pragma once
// ARMv4T decoder: pure functions from one instruction word to one
// DecodedInsn. They never fail; an unrecognised word gives kind UND with the
// `undefined` flag. Each returns the `out` pointer it was given.
#include <cstdint>

#include "armv4t/decoded_insn.h"

namespace armv4t {

DecodedInsn* decode_arm(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
// Decodes the low 16 bits of `halfword`; a BL pair is two records.
DecodedInsn* decode_thumb(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);

// Bits 0-11 and 25 of a data-processing or MSR word.
ShifterOperand* decode_shifter_operand(ShifterOperand* out, std::uint32_t word);

// ARM class decoders: each builds the complete record for a word that
// decode_arm routes to it.
DecodedInsn* decode_arm_data_processing(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_branch(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_bx(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_single_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_halfword_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_block_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_swap(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_multiply(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_multiply_long(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_psr_transfer(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_swi(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);
DecodedInsn* decode_arm_undefined(DecodedInsn* out, std::uint32_t word, std::uint32_t pc);

// Thumb class decoders (formats 1-19).
DecodedInsn* decode_thumb_shift_immediate(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_add_subtract(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_immediate_alu(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_alu(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_hi_register(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_pc_relative_load(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_transfer_register(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_transfer_signed(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_transfer_immediate(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_halfword_immediate(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_sp_relative_transfer(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_load_address(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_adjust_sp(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_push_pop(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_block_transfer(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
// Also yields SWI for condition 15.
DecodedInsn* decode_thumb_conditional_branch(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_swi(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_branch(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_branch_link(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);
DecodedInsn* decode_thumb_undefined(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc);

}  // namespace armv4t
