// The second operand (value and carry-out) and the sixteen data-processing
// operations, including writes of R15 and the S-bit exception return.
#include <algorithm>
#include <sstream>
#include <vector>

#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// Lowers the second operand and the operation that uses it, producing text rather than values.
// lower_shifter_operand returns a prelude, a value expression and a carry expression;
// lower_data_processing must write the prelude first, since the other two may name variables it
// declares. The result then goes to a temporary, the flags are set from it, and only afterwards is
// the destination written. A write to R15 ends in a refill, a tick and a dispatch, while other
// destinations fall through to the epilogue of the instruction frame.
constexpr const char* kPrivilegedTest = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// The count is known only at run time, so the text tests it case by case, and each case assigns
// both the operand and the carry. The separate cases at 32 and above are required because C leaves
// a 32-bit shift by 32 or more undefined.
std::string register_shift_text(const DecodedInsn& insn, const EmitterContext& ctx, const std::string& I,
                                const std::string& rm, const std::string& op2, const std::string& co) {
    const std::string S = pc_suffix(insn.address);
    const std::string cnt = "_cnt" + S;
    const ShiftedRegister& r = insn.operand2.reg;
    std::string c;
    // For a register-specified shift this field holds a register number, not a distance. R15 as
    // the count reads further ahead than its usual value.
    if (r.shift_amount == 15) {
        c = address_literal(insn.address + (insn.thumb ? 8u : 12u), ctx);
    } else {
        c = "g_cpu.R[" + std::to_string(r.shift_amount) + "]";
    }
    // Only the low byte counts: a register holding 0x104 shifts by 4, and one holding 0x100 counts
    // as zero, which leaves the operand and the C flag as they were.
    std::string t = I + "uint32_t " + cnt + " = (" + c + ") & 0xFFu;\n";
    const std::string first = I + "if (" + cnt + " == 0)      { " + op2 + " = " + rm + "; " + co + " = cpsr_c(); }\n";
    const std::string last = I + "else                                { " + op2 + " = 0u; " + co + " = 0u; }\n";
    switch (r.shift_type) {
        case kShiftLsl:
            t += first;
            // Carry is the last bit shifted out. For a left shift by 4 that is bit 28, found by
            // shifting right by 32 - 4; at exactly 32 it is bit 0, and beyond that zero.
            t += I + "else if (" + cnt + " < 32) { " + op2 + " = " + rm + " << " + cnt + "; " + co + " = (" + rm +
                 " >> (32u - " + cnt + ")) & 1u; }\n";
            t += I + "else if (" + cnt + " == 32){ " + op2 + " = 0u; " + co + " = " + rm + " & 1u; }\n";
            t += last;
            break;
        case kShiftLsr:
            t += first;
            t += I + "else if (" + cnt + " < 32) { " + op2 + " = " + rm + " >> " + cnt + "; " + co + " = (" + rm +
                 " >> (" + cnt + " - 1u)) & 1u; }\n";
            t += I + "else if (" + cnt + " == 32){ " + op2 + " = 0u; " + co + " = (" + rm + " >> 31) & 1u; }\n";
            t += last;
            break;
        case kShiftAsr:
            t += first;
            t += I + "else if (" + cnt + " < 32) { " + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + cnt + "); " +
                 co + " = (" + rm + " >> (" + cnt + " - 1u)) & 1u; }\n";
            // Counts from 32 up all behave alike, filling the operand and the carry with the sign
            // bit, so the shared zero case is not used here.
            t += I + "else                                { " + op2 + " = (" + rm +
                 " & 0x80000000u) ? 0xFFFFFFFFu : 0u; " + co + " = (" + rm + " >> 31) & 1u; }\n";
            break;
        case kShiftRor:
            t += first;
            // Rotation repeats every 32: a count of 33 rotates by 1, while 64 leaves the operand
            // unchanged but still sets carry from bit 31. Splitting off zero also avoids a left
            // shift by 32.
            t += I + "else { uint32_t _n = " + cnt + " & 31u; " + "if (_n == 0) { " + op2 + " = " + rm + "; " + co +
                 " = (" + rm + " >> 31) & 1u; } " + "else { " + op2 + " = (" + rm + " >> _n) | (" + rm +
                 " << (32u - _n)); " + co + " = (" + op2 + " >> 31) & 1u; } }\n";
            break;
        default:
            t += I + "runtime_unimplemented_op(\"reg-shift RRX\", " + address_literal(insn.address, ctx) + ");\n";
            // Both variables were declared without a value, so they are set even here to keep the
            // text that follows well defined.
            t += I + op2 + " = 0u; " + co + " = 0u;\n";
            break;
    }
    return t;
}

// The amount is known at emission, so one case is written without run-time tests. An encoded
// amount of 0 is special: LSL leaves operand and carry alone, LSR and ASR act as a shift by 32,
// and ROR becomes RRX.
std::string immediate_shift_text(const DecodedInsn& insn, const std::string& I, const std::string& rm,
                                 const std::string& op2, const std::string& co) {
    const ShiftedRegister& r = insn.operand2.reg;
    const unsigned n = r.shift_amount;
    const std::string N = std::to_string(n);
    std::uint8_t type = r.shift_type;
    if (type == kShiftRor && n == 0) type = kShiftRrx;
    switch (type) {
        case kShiftLsl:
            if (n > 0)
                return I + op2 + " = " + rm + " << " + N + ";\n" + I + co + " = (" + rm + " >> " +
                       std::to_string(32 - n) + ") & 1u;\n";
            return I + op2 + " = " + rm + ";\n" + I + co + " = cpsr_c();\n";
        case kShiftLsr:
            if (n > 0)
                return I + op2 + " = " + rm + " >> " + N + ";\n" + I + co + " = (" + rm + " >> " +
                       std::to_string(n - 1) + ") & 1u;\n";
            return I + op2 + " = 0u;\n" + I + co + " = (" + rm + " >> 31) & 1u;\n";
        case kShiftAsr:
            if (n > 0)
                return I + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + N + ");\n" + I + co + " = (" + rm + " >> " +
                       std::to_string(n - 1) + ") & 1u;\n";
            return I + op2 + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n" + I + co + " = (" + rm +
                   " >> 31) & 1u;\n";
        case kShiftRor:
            // The amount cannot be zero here, since that case was turned into RRX above, so the
            // left shift stays below 32. Carry is read from the rotated operand, which must
            // therefore be assigned first.
            return I + op2 + " = (" + rm + " >> " + N + ") | (" + rm + " << " + std::to_string(32 - n) + ");\n" + I +
                   co + " = (" + op2 + " >> 31) & 1u;\n";
        // RRX moves the old C flag into bit 31 and bit 0 out into carry. With C set, an operand of
        // 2 becomes 0x80000001 with carry 0.
        default: return I + op2 + " = (" + rm + " >> 1) | (cpsr_c() << 31);\n" + I + co + " = " + rm + " & 1u;\n";
    }
}

// Picks the hook sites that a RAM-view instruction could stand for: work RAM sites for work RAM
// code, cartridge sites otherwise. The set pointer is dereferenced unchecked, so the caller tests
// it first. Sorting is needed because an unordered set has no fixed order, and the emitted text
// should not vary with it.
std::vector<std::uint32_t> hook_guard_list(const DecodedInsn& insn, const EmitterContext& ctx) {
    std::vector<std::uint32_t> list;
    const bool work_ram = insn.address >= 0x02000000u && insn.address <= 0x03FFFFFFu;
    for (const std::uint32_t m : *ctx.alu_immediate_hook_sites) {
        const bool member_ram = m >= 0x02000000u && m <= 0x03FFFFFFu;
        if (work_ram ? member_ram : in_cartridge_rom(m)) list.push_back(m);
    }
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace

ShifterOperandText lower_shifter_operand(const DecodedInsn& insn, const EmitterContext& ctx, const char* indent) {
    const std::string I = indent;
    const std::string S = pc_suffix(insn.address);
    ShifterOperandText t;
    const ShifterOperand& o = insn.operand2;
    if (o.is_register) {
        const std::string rm = "_rm" + S, op2 = "_op2" + S, co = "_co" + S;
        const bool by_reg = o.reg.shift_by_register != 0;
        // Shifting by a register takes an extra internal cycle, by which time an ARM R15 reads as
        // the address plus 12 rather than plus 8.
        const std::string v = (by_reg && o.reg.rm == 15 && !insn.thumb)
                                  ? address_literal(insn.address + 12, ctx)
                                  : register_operand(o.reg.rm, insn.address, insn.thumb != 0, ctx);
        t.prelude = I + "uint32_t " + rm + " = " + v + ";\n";
        t.prelude += I + "uint32_t " + op2 + ";\n" + I + "uint32_t " + co + ";\n";
        t.prelude +=
            by_reg ? register_shift_text(insn, ctx, I, rm, op2, co) : immediate_shift_text(insn, I, rm, op2, co);
        t.value = op2;
        t.carry = co;
        return t;
    }
    // A live immediate is fetched when the text runs. Its carry below still comes from the decoded
    // instruction, but is not used, since check_preconditions admits only forms that leave the
    // flags alone.
    const std::string x = ctx.live_immediate
                              ? "runtime_native_arm_immediate(" + address_literal(insn.address, ctx) + ")"
                              : hex_literal(o.imm);
    // An immediate without rotation leaves C unchanged, which the marker value expresses;
    // otherwise bit 0 of the field is the carry itself.
    t.carry = o.imm_carry == kImmCarryFromFlag ? "cpsr_c()" : ((o.imm_carry & 1u) ? "1u" : "0u");
    t.value = x;
    if (!ctx.alu_immediate_hook_sites) return t;
    const std::string H = "_imm" + S;
    const std::string call = "runtime_thumb_alu_immediate(" + address_literal(insn.address, ctx) + ", " + x + ")";
    if (ctx.pc_base.empty()) {
        // With fixed addresses, membership is settled at emission, so instructions that are not
        // hook sites carry no extra text.
        if (!ctx.alu_immediate_hook_sites->count(insn.address)) return t;
        t.prelude = I + "uint32_t " + H + " = " + call + ";\n";
    } else {
        const std::vector<std::uint32_t> list = hook_guard_list(insn, ctx);
        if (list.empty()) return t;
        // With a run-time base the same text may run at several addresses, so the test moves into
        // it: two sites give "(pc == site1 || pc == site2) ? hook call : immediate".
        std::string guard = "(";
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) guard += " || ";
            guard += address_literal(insn.address, ctx) + " == " + hex_literal(list[i]);
        }
        t.prelude = I + "uint32_t " + H + " = " + guard + ") ? " + call + " : " + x + ";\n";
    }
    // The value text can be repeated in the result and in the flag helper, so the hook's result is
    // held in a variable and the call runs once.
    t.value = H;
    return t;
}

// Returns false, before writing anything, for kinds outside 1 to 16, so the caller can still emit
// a stub in its place.
bool lower_data_processing(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const char* indent) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (k < 1 || k > 16) return false;
    const std::string I = indent;
    const std::string S = pc_suffix(insn.address);
    const std::string rn = "_rn" + S, r = "_r" + S;
    const std::string cyc = cycle_var(insn.address);
    const ShifterOperandText op2 = lower_shifter_operand(insn, ctx, indent);
    const std::string& v = op2.value;
    const OpKind op = insn.op;
    out << op2.prelude;
    if (op != OpKind::MOV && op != OpKind::MVN) {
        std::string n;
        // The first operand sees the same late R15 as the shifted one, the address plus 12, when
        // the shift amount comes from a register.
        if (!insn.thumb && insn.rn == 15 && insn.operand2.is_register && insn.operand2.reg.shift_by_register) {
            n = address_literal(insn.address + 12, ctx);
        } else {
            n = register_operand(insn.rn, insn.address, insn.thumb != 0, ctx);
        }
        // Thumb's pc-relative add uses a word-aligned pc: a reading of 0x08000106 is taken as
        // 0x08000104.
        const char* f = (insn.thumb && insn.rn == 15 && !insn.operand2.is_register) ? " & ~3u" : "";
        out << I << "uint32_t " << rn << " = " << n << f << ";\n";
    }
    out << I << "uint32_t " << r << ";\n";
    std::string e;
    switch (op) {
        case OpKind::AND:
        case OpKind::TST: e = rn + " & " + v; break;
        case OpKind::EOR:
        case OpKind::TEQ: e = rn + " ^ " + v; break;
        case OpKind::SUB:
        case OpKind::CMP: e = rn + " - " + v; break;
        case OpKind::RSB: e = v + " - " + rn; break;
        case OpKind::ADD:
        case OpKind::CMN: e = rn + " + " + v; break;
        case OpKind::ADC: e = rn + " + " + v + " + cpsr_c()"; break;
        // A clear C flag means a borrow is pending: 5 - 3 gives 2 with C set and 1 with C clear.
        case OpKind::SBC: e = rn + " - " + v + " - (1u - cpsr_c())"; break;
        case OpKind::RSC: e = v + " - " + rn + " - (1u - cpsr_c())"; break;
        case OpKind::ORR: e = rn + " | " + v; break;
        case OpKind::MOV: e = v; break;
        case OpKind::BIC: e = rn + " & ~(" + v + ")"; break;
        default: e = "~(" + v + ")"; break;
    }
    // This must precede the flag helpers, as ADC, SBC and RSC read the old C flag in the result
    // and again as a helper argument.
    out << I << r << " = " << e << ";\n";
    const bool compare = k >= 9 && k <= 12;
    if (insn.set_flags) {
        // Writing R15 with S set restores the saved status instead of setting flags, so this comes
        // first and returns. In User and System mode, which have no SPSR, the text falls through
        // to the ordinary flag update and branch.
        if (insn.rd == 15 && !compare) {
            out << I << "if (" << kPrivilegedTest << ") {\n";
            out << I << "    " << cyc << " += runtime_exception_return_refill(" << r << ");\n";
            out << I << "    runtime_tick(" << cyc << ");\n";
            out << I << "    runtime_exception_return(" << r << ");\n";
            out << I << "    return;\n";
            out << I << "}\n";
        }
        switch (op) {
            case OpKind::SUB:
            case OpKind::CMP: out << I << "arm_set_nzcv_sub(" << rn << ", " << v << ", " << r << ");\n"; break;
            // The reversed operations pass their operands swapped, matching the order in which the
            // result was subtracted.
            case OpKind::RSB: out << I << "arm_set_nzcv_sub(" << v << ", " << rn << ", " << r << ");\n"; break;
            case OpKind::ADD:
            case OpKind::CMN: out << I << "arm_set_nzcv_add(" << rn << ", " << v << ", " << r << ");\n"; break;
            case OpKind::ADC:
                out << I << "arm_set_nzcv_adc(" << rn << ", " << v << ", cpsr_c(), " << r << ");\n";
                break;
            case OpKind::SBC:
                out << I << "arm_set_nzcv_sbc(" << rn << ", " << v << ", cpsr_c(), " << r << ");\n";
                break;
            case OpKind::RSC:
                out << I << "arm_set_nzcv_sbc(" << v << ", " << rn << ", cpsr_c(), " << r << ");\n";
                break;
            // Logical operations and moves take C from the shifter; the arithmetic cases above
            // ignore that carry.
            default: out << I << "arm_set_nzc_logic(" << r << ", " << op2.carry << ");\n"; break;
        }
        // ARM's TEQP form; Thumb's CMP PC, Rm only compares.
        if (compare && insn.rd == 15 && !insn.thumb) {
            // The restore follows the flag helper, so the saved status has the last word over the
            // flags just computed.
            out << I << "if (" << kPrivilegedTest << ") {\n";
            out << I << "    runtime_restore_cpsr_from_spsr();\n";
            out << I << "}\n";
        }
    }
    if (compare) return true;
    if (insn.rd != 15) {
        out << I << "g_cpu.R[" << unsigned(insn.rd) << "] = " << r << ";\n";
        return true;
    }
    const std::string p = "_pc" + S;
    // The target is aligned for the current instruction set, which this write does not change: bit
    // 0 of the result is dropped rather than used to switch.
    out << I << "uint32_t " << p << " = " << r << (insn.thumb ? " & ~1u" : " & ~3u") << ";\n";
    out << I << "g_cpu.R[15] = " << p << ";\n";
    out << refill_line(insn.address, p, insn.thumb ? "1u" : "0u", I);
    out << I << "runtime_tick(" << cyc << ");\n";
    // A move of R14 into R15 with an immediate shift amount of zero is the usual return, so the
    // call-return stack is consulted before dispatching.
    if (op == OpKind::MOV && insn.operand2.is_register && insn.operand2.reg.rm == 14 &&
        !insn.operand2.reg.shift_by_register && insn.operand2.reg.shift_amount == 0) {
        out << I << "if (runtime_call_should_return(" << p << ")) return;\n";
    }
    out << I << "CORVANTEL_TAIL_DISPATCH(" << p << ");\n";
    return true;
}

}  // namespace armv4t
