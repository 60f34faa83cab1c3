#pragma once
// The assembled instruction corpus: every row is one line of assembly (or a
// raw .inst/.hword word) with the decoded record expected for it, written by
// hand from the ARM architecture rules. The rows are assembled with
// arm-none-eabi-as at test time and disassembled with arm-none-eabi-objdump
// for the disassembler comparison.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "armv4t/decoded_insn.h"

namespace armv4t_test {

struct CorpusRow {
    const char* source;  // one assembler line
    // Expected record(s), "key=value key ..." (see parse_expectation); rows
    // that assemble to several instructions separate them with " | ".
    const char* expect;
};

const std::vector<CorpusRow>& arm_corpus();
const std::vector<CorpusRow>& thumb_corpus();

struct ObjdumpLine {
    std::string mnemonic;
    std::string operands;      // comment ('@' or ';' onward) removed
    std::string comment_insn;  // "(str r4, [r13, #-4]!)" comments: the text inside
};

struct AssembledCorpus {
    std::string error;                             // empty when the tools succeeded
    std::vector<std::uint8_t> text;                // the .text bytes, from address 0
    std::map<std::uint32_t, ObjdumpLine> objdump;  // by address
};

// Assembles the rows (ARM or Thumb state) into a temporary folder.
AssembledCorpus assemble_corpus(const std::vector<CorpusRow>& rows, bool thumb);

// Builds the expected record from its text. address/raw/thumb come from the
// assembled word; the condition defaults to AL; every field not named is 0.
// Keys: op=<mnemonic> cond=<eq..nv> s rd= rn= rs= rm= imm= carry= reg=
// shift=<lsl|lsr|asr|ror|rrx> amt= sreg= | base= pre up wb byte off= roff=
// mshift= mamt= | brn= bpre bup user bwb load list= | tgt=<+-offset> link x
// aux= fields= spsr | ends call ret ind wpc und. Returns false on a bad key.
bool parse_expectation(const std::string& text, armv4t::DecodedInsn* out, std::string* error);

// Field-by-field difference, empty when equal.
std::string describe_difference(const armv4t::DecodedInsn& expected, const armv4t::DecodedInsn& actual);

// Splits "a | b" into its parts, trimmed.
std::vector<std::string> split_records(const std::string& expect);

}  // namespace armv4t_test
