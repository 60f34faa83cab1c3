#pragma once
// Rewrites an arm-none-eabi-objdump line into the form of our disassembly
// line, wherever the two formats express the same thing.
#include <string>

#include "armv4t/decoded_insn.h"
#include "asm_corpus.h"

namespace armv4t_test {

// How objdump's text differs from ours, and what the comparison does:
//   register aliases pc/lr/sp/ip/fp/sl    -> r15/r14/r13/r12/r11/r10
//   ", " between operands                 -> ","
//   decimal immediates "#16"              -> "#0x10" (shift amounts stay decimal)
//   S before the condition (movseq)       -> condition, then s (moveqs)
//   tst/teq/cmp/cmn                        -> always carry "s"
//   lsl/lsr/asr/ror/rrx rd, rm, x          -> mov rd,rm,<shift> x ; #32 -> #0
//   two-operand Thumb ALU "ands rd, rm"    -> ands rd,rd,rm (also add/sub/mul/neg)
//   neg rd, rm                             -> rsb rd,rm,#0x0
//   push/pop {list}                        -> stm/ldm r13!,{list}; a one-word
//                                             push/pop alias uses objdump's
//                                             "(str/ldr ...)" comment
//   ldm/stm mode suffixes (ia ib da db)    -> dropped; "{..}^" -> "r0^,{..}"
//   ldrt/strbt                             -> ldr/strb
//   register offset "r2, lsl #2"           -> "+r2" (our line drops the shift)
//   branch target "1c <...>"               -> 0x0000001c; ".n" dropped
//   svc imm                                -> swi #0x..
//   CPSR_fc field letters                  -> cpsr_cf (our order c x s f)
//   nop                                    -> objdump's "(mov r0, r0)" comment
//   Thumb blx/bxns/blxns rm (bits 7, 0-2   -> bx rm: ARMv4T ignores those bits
//     that later cores use)
//   "<und>" marks on unpredictable forms   -> dropped
//   Thumb ldmia rb, {..rb..} without "!"   -> rb!: this core writes back
//     (the loaded value then wins)
//   immediate offset "#0"                  -> omitted, as in our line
//   msr psr, rm, <shift>                   -> msr psr,rm (MSR ignores bits 4-11)
//   "#imm8, rot" immediates               -> the rotated value
//   ldrht/strht/ldrsbt/ldrsht (P=0, W=1)   -> ldrh/strh/ldrsb/ldrsh post-indexed
//   halfword "[pc, #n]" with writeback     -> objdump drops the "!"; not compared
// Compared by mnemonic only (our line shows the raw word): swp, swpb and the
// long multiplies. Not compared:
//   - words we decode as undefined (objdump names coprocessor operations and
//     later architectures' instructions there);
//   - NV-condition ARM words ("<UNDEFINED>" to objdump, a later space) and
//     Thumb 0xDE00 ("udf"; a branch with condition 14 here); operands that
//     objdump marks "(UNDEF: n)" (banked-register MSR);
//   - kLaterArchitecture: mnemonics ARMv4T does not have (movw, umaal,
//     smlabb, ldrd, hlt ...), whose words are multiplies, PSR transfers or
//     halfword forms here, their extra bits ignored;
//   - kKindDifferences: words whose should-be-one/zero bits this decoder
//     does not check (S-clear compares are MRS/MSR here; halfword forms with
//     bits 8-11 set are data processing to objdump);
//   - the Thumb BL pair (one 32-bit line there, two halves here).

enum class Compare { full, mnemonic_only, skip };

struct Normalized {
    Compare compare = Compare::full;
    bool ignore_writeback_mark = false;
    std::string base;  // objdump's mnemonic without condition and S
    std::string text;  // "<mnemonic> <operands>" in our form
};

Normalized normalize_objdump(const ObjdumpLine& line, bool thumb);

// True when the difference between our kind and objdump's line is one of the
// accepted ones above (later architectures, unchecked should-be bits).
bool is_accepted_kind_difference(const ObjdumpLine& line, const Normalized& normalized, armv4t::OpKind ours);

}  // namespace armv4t_test
