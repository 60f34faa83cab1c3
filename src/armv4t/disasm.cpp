// Disassembly of decoded records. Everything printed comes from the record;
// guest memory is never read.
#include "armv4t/disasm.h"

#include <cstdarg>
#include <cstdio>

namespace armv4t {
namespace {

// Indexed directly by the condition number, so the order is the encoding order. cond_name() makes
// the range check before it indexes.
constexpr const char* kCondNames[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                        "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
// The order must match the shift type codes, because shift_name() uses the raw type as the index;
// RRX is type 4, hence the fifth entry.
constexpr const char* kShiftNames[5] = {"lsl", "lsr", "asr", "ror", "rrx"};

// Formats one piece into a fixed buffer and appends it.
template <std::size_t N = 96>
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <std::size_t N>
void append(std::string& out, const char* format, ...) {
    char buffer[N];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needed, which can exceed what fits. Clamping to N
    // - 1 drops the cut-off tail and the terminator instead of reading past the buffer. An error
    // (negative) or an empty result appends nothing.
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n) < N ? static_cast<std::size_t>(n) : N - 1);
}

const char* shift_name(std::uint8_t type) { return type < 5 ? kShiftNames[type] : "?"; }

const char* psr_name(const DecodedInsn& insn) { return insn.use_spsr ? "spsr" : "cpsr"; }

void append_raw(std::string& out, const DecodedInsn& insn) { append(out, "raw=0x%08x", insn.raw); }

// Builds the operand in pieces, because the bracket closes before the offset when post-indexed and
// after it when pre-indexed. With rd 0, rn 1 and an upward offset of 4, that gives "r0,[r1],#0x4"
// or "r0,[r1,#0x4]".
void append_memory(std::string& out, const DecodedInsn& insn) {
    const MemoryOperand& m = insn.mem;
    append(out, "r%u,[r%u", unsigned{insn.rd}, unsigned{m.rn});
    if (!m.pre_index) out += ']';
    if (m.register_offset) {
        // The offset is stored as a magnitude, with its direction in `up`, so the sign is printed
        // separately.
        append(out, ",%sr%u", m.up ? "+" : "-", unsigned{m.reg.rm});
    } else if (m.imm != 0) {
        append(out, ",#%s0x%x", m.up ? "" : "-", m.imm);
    }
    if (m.pre_index) {
        out += ']';
        // Only the pre-indexed form marks writeback; a post-indexed access updates its base by
        // definition.
        if (m.writeback) out += '!';
    }
}

void append_block(std::string& out, const DecodedInsn& insn) {
    const BlockTransfer& b = insn.block;
    append(out, "r%u%s%s,", unsigned{b.rn}, b.writeback ? "!" : "", b.user_bank ? "^" : "");
    out += '{';
    bool first = true;
    for (unsigned r = 0; r < 16; ++r) {
        if (!(b.register_list & (1u << r))) continue;
        if (!first) out += ',';
        // Eight bytes are enough: the longest text is "r15" plus the terminator.
        append<8>(out, "r%u", r);
        first = false;
    }
    out += '}';
}

void append_msr(std::string& out, const DecodedInsn& insn) {
    static constexpr char kFieldLetters[4] = {'c', 'x', 's', 'f'};
    // Four letters at most and a zeroed fifth byte, so the string is terminated even when every
    // field is selected. psr_fields 0b1001 gives "cf".
    char fields[5] = {};
    std::size_t n = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (insn.psr_fields & (1u << i)) fields[n++] = kFieldLetters[i];
    }
    append(out, "%s_%s,", psr_name(insn), fields);
    if (insn.operand2.is_register) {
        append(out, "r%u", unsigned{insn.operand2.reg.rm});
    } else {
        append(out, "#0x%x", insn.operand2.imm);
    }
}

void append_operands(std::string& out, const DecodedInsn& insn) {
    // Tested before the kind, so a record flagged undefined prints its raw word whatever `op`
    // holds.
    if (insn.undefined) {
        append_raw(out, insn);
        return;
    }
    // MOV and MVN also write a result but take no first operand, so they go on to the switch,
    // which leaves out rn.
    if (armv4t::writes_alu_result(insn.op) && insn.op != OpKind::MOV && insn.op != OpKind::MVN) {
        append(out, "r%u,r%u,", unsigned{insn.rd}, unsigned{insn.rn});
        format_shifter_operand(out, insn.operand2);
        return;
    }
    switch (insn.op) {
        case OpKind::TST:
        case OpKind::TEQ:
        case OpKind::CMP:
        case OpKind::CMN:
            append(out, "r%u,", unsigned{insn.rn});
            format_shifter_operand(out, insn.operand2);
            return;
        case OpKind::MOV:
        case OpKind::MVN:
            append(out, "r%u,", unsigned{insn.rd});
            format_shifter_operand(out, insn.operand2);
            return;
        case OpKind::B:
        case OpKind::BL:
        case OpKind::BL_HI:
        case OpKind::BL_LO: append(out, "0x%08x", insn.branch_target); return;
        case OpKind::BX:
        case OpKind::BLX: append(out, "r%u", unsigned{insn.rm}); return;
        case OpKind::LDR:
        case OpKind::STR:
        case OpKind::LDRB:
        case OpKind::STRB:
        case OpKind::LDRH:
        case OpKind::STRH:
        case OpKind::LDRSB:
        case OpKind::LDRSH: append_memory(out, insn); return;
        case OpKind::LDM:
        case OpKind::STM: append_block(out, insn); return;
        case OpKind::MUL: append(out, "r%u,r%u,r%u", unsigned{insn.rd}, unsigned{insn.rm}, unsigned{insn.rs}); return;
        case OpKind::MLA:
            // The accumulator is rn and comes last, after the two factors.
            append(out, "r%u,r%u,r%u,r%u", unsigned{insn.rd}, unsigned{insn.rm}, unsigned{insn.rs}, unsigned{insn.rn});
            return;
        case OpKind::SWI: append(out, "#0x%x", insn.aux_imm); return;
        case OpKind::MRS: append(out, "r%u,%s", unsigned{insn.rd}, psr_name(insn)); return;
        case OpKind::MSR: append_msr(out, insn); return;
        default:  // swaps, long multiplies, UND without the flag, unknown kinds
            append_raw(out, insn);
            return;
    }
}

}  // namespace

const char* cond_name(std::uint32_t cond) {
    const std::uint32_t c = cond & 0xFFu;
    return c < 16 ? kCondNames[c] : "??";
}

void format_shifter_operand(std::string& out, const ShifterOperand& operand) {
    if (!operand.is_register) {
        append(out, "#0x%x", operand.imm);
        return;
    }
    const ShiftedRegister& r = operand.reg;
    append(out, "r%u", unsigned{r.rm});
    // An LSL by literal zero is the plain register, so no shift is printed.
    if (r.shift_type == kShiftLsl && !r.shift_by_register && r.shift_amount == 0) return;
    append(out, ",%s", shift_name(r.shift_type));
    // RRX always rotates by one bit through carry, so it has no amount to print.
    if (r.shift_type == kShiftRrx) return;
    if (r.shift_by_register) {
        // For a register-specified shift, shift_amount holds a register number: 3 prints as "r3"
        // here but as "#3" in the literal form.
        append(out, " r%u", unsigned{r.shift_amount});
    } else {
        append(out, " #%u", unsigned{r.shift_amount});
    }
}

std::string& disassemble(std::string& out, const DecodedInsn& insn) {
    // Replaces earlier contents, so one string can be reused across calls; the returned reference
    // is that same string.
    out.clear();
    append(out, "%08x %s %s%s%s ", insn.address, insn.thumb ? "T" : "A", op_mnemonic(insn.op), cond_name(insn.cond),
           insn.set_flags ? "s" : "");
    append_operands(out, insn);
    return out;
}

}  // namespace armv4t
