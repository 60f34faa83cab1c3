#pragma once
// The per-instruction lowerings of the emitter. Each writes the body text of
// one instruction class for the instruction frame that lower_instruction
// writes around it; `indent` is "    " for an always-executed instruction
// and "        " inside a condition test.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "armv4t/decoded_insn.h"
#include "armv4t/emitter/emitter_context.h"

namespace armv4t {

// The whole text of one instruction. Throws std::invalid_argument when the
// context breaks the RAM-view preconditions.
std::string lower_instruction(const DecodedInsn& insn, const EmitterContext& ctx, bool* unimplemented);
// The driver's per-instruction entry: lower_instruction outside native
// regions; inside one, the region form (throws std::invalid_argument for a
// shape a region cannot hold).
std::string emit_instruction(const DecodedInsn& insn, const EmitterContext& ctx, bool* unimplemented);

struct LoweredRun {
    std::string text;
    bool any_unimplemented = false;
    std::uint64_t instruction_count = 0;
};
LoweredRun lower_instruction_run(const std::vector<DecodedInsn>& insns, const EmitterContext& ctx);

// Compares, tests, ALU operations and single transfers that leave R15 alone.
bool native_region_eligible(const DecodedInsn& insn);

std::string instruction_cycles(std::uint32_t count, std::uint32_t address, bool thumb, bool sequential,
                               const EmitterContext& ctx);

std::string emit_branch(std::uint32_t target, std::uint32_t pc, bool link, std::uint32_t ret, bool thumb,
                        const EmitterContext& ctx, const std::string& indent);
bool lower_branch(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& indent);

struct ShifterOperandText {
    std::string prelude;
    std::string value;
    std::string carry;
};
ShifterOperandText lower_shifter_operand(const DecodedInsn& insn, const EmitterContext& ctx, const char* indent);
bool lower_data_processing(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const char* indent);

bool lower_single_transfer(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx,
                           const std::string& indent);
std::string stored_pc_value(std::uint32_t address, bool thumb, const EmitterContext& ctx);
void lower_block_transfer(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx,
                          const std::string& indent);
bool lower_swap(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& indent);
bool lower_multiply(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& indent);

}  // namespace armv4t
