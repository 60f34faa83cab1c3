#pragma once
// One-line text of a decoded instruction, written as a comment beside
// generated code. Compact and fixed in form; not meant to be re-assembled.
#include <cstdint>
#include <string>

#include "armv4t/decoded_insn.h"

namespace armv4t {

// Clears `out` and fills it with "<address> <A|T> <mnemonic><cond><s> <operands>".
std::string& disassemble(std::string& out, const DecodedInsn& insn);

// Condition suffix: "eq" .. "le", "" for AL, "nv"; "??" above 15 (low 8 bits looked at).
const char* cond_name(std::uint32_t cond);

// Appends the text of a data-processing second operand.
void format_shifter_operand(std::string& out, const ShifterOperand& operand);

}  // namespace armv4t
