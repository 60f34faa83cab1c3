// The frame every instruction has (pc store, yield check, trace hook, cycle
// variable, condition test, pc advance, cycle charge) and the bodies that
// need no lowering of their own: SWI, MRS, MSR and the unimplemented stub.
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// Builds the whole text of one instruction: lower_instruction validates it, writes the frame and
// its cycle charge, and lets write_body choose the lowering by operation number. A lowering that
// reports false is replaced by a stub that returns. Bodies that leave the function tick the cycle
// variable themselves or hand over to a tail call, so the closing pc advance and tick serve those
// that fall through or whose condition failed. Cycle costs are text too, and instruction_cycles
// folds a wait-state term into the count when it is a plain decimal such as "2u".
bool is_decimal_literal(const std::string& t) {
    if (t.size() < 2 || t.back() != 'u') return false;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
}

// The comparison kinds 9 to 12 are left out because they write no register, so an rd of 15 there
// causes no refill.
bool writes_rd_pc_with_penalty(OpKind op) {
    const auto k = static_cast<std::uint32_t>(op);
    return (k >= 1 && k <= 8) || (k >= 13 && k <= 16) || op == OpKind::LDR || op == OpKind::LDRB ||
           op == OpKind::LDRH || op == OpKind::LDRSB || op == OpKind::LDRSH;
}

// Throws before any text is written. In RAM-view mode the instruction must share the entry's
// region, because instruction_cycles indexes the wait table by the base's region alone, and one
// base serves the whole function.
void check_preconditions(const DecodedInsn& insn, const EmitterContext& ctx) {
    if (ctx.live_immediate) {
        const bool ok = !ctx.pc_base.empty() && !insn.thumb && !insn.undefined && insn.cond == kCondAlways &&
                        !insn.set_flags && insn.rd <= 14 && !insn.operand2.is_register &&
                        (insn.op == OpKind::MOV || (insn.op == OpKind::ADD && insn.rn <= 14));
        if (!ok) {
            throw std::invalid_argument("live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands");
        }
    }
    if (!ctx.pc_base.empty()) {
        const std::uint32_t region = insn.address >> 24;
        const bool canonical = region == 2 || region == 3 || (region >= 8 && region <= 13);
        if (!canonical || region != (ctx.entry >> 24)) {
            throw std::invalid_argument("runtime PC base requires canonical RAM/cartridge IR");
        }
    }
}

// The emitted return stops the guest function here, so execution does not run on past an operation
// with no effect.
void write_stub(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& indent,
                bool* unimplemented) {
    out << indent << "runtime_unimplemented_op(\"" << op_mnemonic(insn.op) << "\", "
        << address_literal(insn.address, ctx) << ");\n";
    out << indent << "return;\n";
    if (unimplemented) *unimplemented = true;
}

void write_body(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& indent,
                bool* unimplemented) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    const std::uint32_t next = insn.address + insn_size(insn);
    bool handled = true;
    // The ranges rely on the numeric order of the operation kinds; inserting or moving a kind
    // without adjusting them would send instructions to the wrong lowering.
    if (k >= 1 && k <= 16) {
        handled = lower_data_processing(out, insn, ctx, indent.c_str());
    } else if ((k >= 17 && k <= 19) || k == 21 || k == 22) {
        handled = lower_branch(out, insn, ctx, indent);
    } else if (k >= 23 && k <= 30) {
        handled = lower_single_transfer(out, insn, ctx, indent);
    } else if (k == 31 || k == 32) {
        lower_block_transfer(out, insn, ctx, indent);
    } else if (k == 33 || k == 34) {
        handled = lower_swap(out, insn, ctx, indent);
    } else if (k >= 35 && k <= 40) {
        handled = lower_multiply(out, insn, ctx, indent);
    } else if (insn.op == OpKind::SWI) {
        // R15 moves to the following instruction before the tail call, because the frame's own pc
        // advance is not reached.
        out << indent << "g_cpu.R[15] = " << address_literal(next, ctx) << ";\n";
        out << indent << "CORVANTEL_TAIL_SWI(" << hex_literal(insn.aux_imm) << ");\n";
    } else if (insn.op == OpKind::MRS) {
        out << indent << "g_cpu.R[" << unsigned(insn.rd)
            << "] = " << (insn.use_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr") << "();\n";
    } else if (insn.op == OpKind::MSR) {
        const std::string v = "_msrv" + pc_suffix(insn.address);
        out << indent << "uint32_t " << v << ";\n";
        if (insn.operand2.is_register) {
            out << indent << v << " = g_cpu.R[" << unsigned(insn.operand2.reg.rm) << "];\n";
        } else {
            out << indent << v << " = " << hex_literal(insn.operand2.imm) << ";\n";
        }
        out << indent << (insn.use_spsr ? "runtime_msr_spsr" : "runtime_msr_cpsr") << "(" << v << ", "
            << unsigned(insn.psr_fields) << "u);\n";
    } else {
        handled = false;
    }
    // A lowering must report false before writing anything, or its partial text would stay in
    // front of the stub.
    if (!handled) write_stub(out, insn, ctx, indent, unimplemented);
}

}  // namespace

// A count of 1 with the term "2u" becomes "3u"; a term that is not a plain decimal is kept as a
// sum for run time.
std::string instruction_cycles(std::uint32_t count, std::uint32_t address, bool thumb, bool sequential,
                               const EmitterContext& ctx) {
    std::string term;
    if (!ctx.pc_base.empty()) {
        // The index is the region of the run-time base, so the same text pays the right waits
        // wherever it runs: a base of 0x02000000 picks entry 2.
        term = std::string("(uint32_t)g_runtime_waits.") + (sequential ? "s" : "n") + (thumb ? "16" : "32") + "[(" +
               ctx.pc_base + " >> 24) & 15u]";
    } else {
        term = wait_state_term(address, thumb, sequential);
    }
    if (is_decimal_literal(term)) {
        return std::to_string(count + std::stoul(term.substr(0, term.size() - 1))) + "u";
    }
    return std::to_string(count) + "u + " + term;
}

std::string lower_instruction(const DecodedInsn& insn, const EmitterContext& ctx, bool* unimplemented) {
    check_preconditions(insn, ctx);
    if (unimplemented) *unimplemented = false;
    std::ostringstream out;
    const std::uint32_t next = insn.address + insn_size(insn);
    const bool thumb = insn.thumb != 0;
    if (insn.undefined) {
        out << "    /* undefined instruction at 0x" << std::hex << insn.address << std::dec << " */\n";
        out << "    runtime_unimplemented_op(\"undefined\", " << address_literal(insn.address, ctx) << ");\n";
        out << "    return;\n";
        return out.str();
    }
    // A skipped instruction still costs one cycle plus a sequential fetch. This path has no yield
    // check and returns before the common frame.
    if (insn.cond == kCondNever) {
        out << "    /* cond NV: never executes */\n";
        out << "    g_cpu.R[15] = " << address_literal(insn.address, ctx) << ";\n";
        out << "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        out << "    g_cpu.R[15] = " << address_literal(next, ctx) << ";\n";
        out << "    runtime_tick(" << instruction_cycles(1, insn.address, thumb, true, ctx) << ");\n";
        return out.str();
    }
    out << "    g_cpu.R[15] = " << address_literal(insn.address, ctx) << ";\n";
    // R15 already names this instruction, which has not run yet, so a yield here can later resume
    // at the same place.
    out << "    if (runtime_should_yield()) return;\n";
    out << "    if (g_runtime_insn_trace) runtime_insn_fp();\n";

    std::string full;
    // SWI leaves the full cost empty, so the cycle variable keeps the cost of a failed condition.
    if (insn.op != OpKind::SWI) {
        std::uint32_t count = op_base_cycles(insn.op);
        if (insn.operand2.is_register) count += insn.operand2.reg.shift_by_register ? 1u : 0u;
        if (writes_rd_pc_with_penalty(insn.op) && insn.rd == 15) count += 2;
        // Read as a signed 16-bit number, the list is negative when R15 is in it and zero when it
        // is empty, and both load R15: 0x8001 qualifies, 0x7FFF does not.
        if (insn.op == OpKind::LDM && static_cast<std::int16_t>(insn.block.register_list) <= 0) count += 2;
        // Memory and multiply operations break the run of code fetches, so their fetch is charged
        // as non-sequential.
        full = instruction_cycles(count, insn.address, thumb, !op_is_memory_or_multiply(insn.op), ctx);
    }
    const std::string fail = instruction_cycles(1, insn.address, thumb, true, ctx);
    const std::string cyc = cycle_var(insn.address);
    const bool always = insn.cond == kCondAlways;
    // A conditional instruction starts with the cost of failing and is raised to the full cost
    // inside the test, so a single tick at the end suits both outcomes.
    out << "    uint32_t " << cyc << " = " << ((always && !full.empty()) ? full : fail) << ";\n";
    std::string indent = "    ";
    if (!always) {
        out << "    if (arm_cond_passes(0x" << std::hex << unsigned(insn.cond) << std::dec << "u)) {\n";
        indent = "        ";
        if (!full.empty()) out << indent << cyc << " = " << full << ";\n";
    }
    write_body(out, insn, ctx, indent, unimplemented);
    if (!always) out << "    }\n";
    // Also reached after a call that returned normally; the cycle variable was zeroed before that
    // call, so the tick below adds nothing more.
    out << "    g_cpu.R[15] = " << address_literal(next, ctx) << ";\n";
    out << "    runtime_tick(" << cyc << ");\n";
    return out.str();
}

}  // namespace armv4t
