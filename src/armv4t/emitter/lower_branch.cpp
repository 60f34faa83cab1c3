// B, BL, BX and the Thumb BL halves: a local goto, a tail call by name, a
// tail dispatch, or a call through the call-return stack.
#include <sstream>

#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// Turns a decoded branch into text that sets the guest registers, charges cycles and moves
// control. lower_branch picks the form by operation and hands direct targets to emit_branch, which
// chooses a goto, a call, a return or a tail transfer; BX and the second Thumb BL half compute
// their targets in the emitted text instead. Names of known functions are found by a key with the
// pc above bit 0 and the Thumb flag in bit 0, so 0x08000100 in Thumb has the key 0x10000201.
// Wherever control leaves, R15 is set and the cycles are ticked beforehand.
std::uint64_t function_key(std::uint32_t pc, std::uint32_t thumb) {
    return (static_cast<std::uint64_t>(pc) << 1) | (thumb & 1u);
}

// Gives null in RAM-view mode, where the target's address depends on the run-time base, and
// callers then fall back to dispatch. The key uses the context's instruction set, so it fits only
// branches that do not switch sets.
const std::string* known_name(std::uint32_t target, const EmitterContext& ctx) {
    if (!ctx.pc_base.empty() || !ctx.known_functions) return nullptr;
    const auto it = ctx.known_functions->find(function_key(target, ctx.thumb == 1 ? 1u : 0u));
    return it == ctx.known_functions->end() ? nullptr : &it->second;
}

bool contains(const AddressSet* set, std::uint32_t v) { return set && set->count(v) != 0; }

}  // namespace

// The return address is read only when linking; the other callers pass 0. The result may end
// without a transfer, as for a link to the very next instruction.
std::string emit_branch(std::uint32_t target, std::uint32_t pc, bool link, std::uint32_t ret, bool thumb,
                        const EmitterContext& ctx, const std::string& indent) {
    const std::string& I = indent;
    const std::string C = cycle_var(pc);
    std::string out;
    // Bit 0 marks a Thumb return address, so that a later BX through R14 comes back in Thumb
    // state.
    if (link) out += I + "g_cpu.R[14] = " + address_literal(thumb ? (ret | 1u) : ret, ctx) + ";\n";
    out += I + "g_cpu.R[15] = " + address_literal(target, ctx) + ";\n";

    std::string refill;
    const std::uint32_t region = target >> 24;
    // Refilling costs one non-sequential and one sequential fetch at the target. With a run-time
    // base the region is not known here, so the text asks the runtime instead.
    if (!ctx.pc_base.empty()) {
        refill = "runtime_refill_cycles(" + address_literal(target, ctx) + ", " + (thumb ? "1u)" : "0u)");
    } else if (target > 0x0FFFFFFFu) {
    } else if (region == 2 || (region >= 8 && region <= 14)) {
        refill = wait_state_term(target, thumb, false) + " + " + wait_state_term(target, thumb, true);
    } else if (!thumb && (region == 5 || region == 6)) {
        refill = "2u";
    }
    if (!refill.empty()) out += I + C + " += " + refill + ";\n";

    // A backward target is accepted on range alone, but a forward one, or a branch to itself, must
    // be in the label set, or the goto could name a label that does not exist.
    const bool local =
        !link && target >= ctx.entry && target < ctx.end && (target < pc || contains(ctx.labels, target));
    if (local) {
        out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, " +
               address_literal(pc, ctx) + ", " + address_literal(target, ctx) + ", 0u, 0u);\n";
        out += I + "runtime_tick(" + C + ");\n";
        if (contains(ctx.idle_backedge_sites, pc)) {
            out += I + "runtime_idle_backedge(" + address_literal(target, ctx) + ");\n";
        }
        std::string label;
        appendf(label, "L_%08X", target);
        out += I + "goto " + label + ";\n";
        return out;
    }
    if (link) {
        // A link to the following instruction only captures the pc in R14. Falling through does
        // the rest, and pushing a return entry would leave one that no callee consumes.
        if (target == ret) return out;
        const std::string r = address_literal(ret & ~1u, ctx);
        out += I + "runtime_call_push_return(" + r + ");\n";
        out += I + "runtime_tick(" + C + ");\n";
        // The callee comes back into this function, and the instruction's epilogue ticks the same
        // variable again, so it must be zero or the branch would be charged twice.
        out += I + C + " = 0u;\n";
        if (const std::string* name = known_name(target, ctx)) {
            out += I + *name + "();\n";
        } else {
            out += I + "runtime_dispatch(" + address_literal(target, ctx) + ");\n";
        }
        // If the callee ends anywhere but the return address, the pushed entry is withdrawn and
        // this function returns too, leaving R15 for its own caller to act on.
        out += I + "if (g_cpu.R[15] != " + r + ") { runtime_call_cancel_return(" + r + "); return; }\n";
        return out;
    }
    // The branch's own cycles are charged before control leaves; the
    // epilogue after the branch runs only when it was not taken.
    out += I + "runtime_tick(" + C + ");\n";
    // Reached when the entry did not qualify as a local target, for example a branch to itself at
    // the entry with no label. R15 already names the entry.
    if (target == ctx.entry) {
        out += I + "return;\n";
    } else if (const std::string* name = known_name(target, ctx)) {
        out += I + "CORVANTEL_TAIL_CALL(" + *name + ");\n";
    } else {
        out += I + "CORVANTEL_TAIL_DISPATCH(" + address_literal(target, ctx) + ");\n";
    }
    return out;
}

bool lower_branch(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& indent) {
    const std::string& I = indent;
    const std::uint32_t x = insn.address;
    const bool thumb = insn.thumb != 0;
    const auto jump = ctx.call_jump_targets ? ctx.call_jump_targets->find(x) : AddressMap::const_iterator{};
    // The iterator is meaningful only when the map exists, so the null test must come first; later
    // uses depend on this flag.
    const bool jump_like = ctx.call_jump_targets && jump != ctx.call_jump_targets->end();
    switch (insn.op) {
        case OpKind::B: out << emit_branch(insn.branch_target, x, false, 0, thumb, ctx, I); return true;
        case OpKind::BL:
            // R14 is still set as the guest expects, but no return entry is pushed, because the
            // target is treated as a jump.
            if (jump_like) {
                out << I << "g_cpu.R[14] = " << address_literal(x + 4, ctx) << ";\n";
                out << emit_branch(jump->second, x, false, 0, thumb, ctx, I);
            } else {
                out << emit_branch(insn.branch_target, x, true, x + 4, thumb, ctx, I);
            }
            return true;
        case OpKind::BX: {
            const std::string v = "_bxt" + pc_suffix(x);
            out << I << "uint32_t " << v << " = " << register_operand(insn.rm, x, thumb, ctx) << ";\n";
            // Bit 0 selects the instruction set and is not part of the address: 0x08000101 gives
            // R15 = 0x08000100 with the T bit set. The unmasked value is kept for the refill and
            // the exchange dispatch.
            out << I << "g_cpu.R[15] = " << v << " & ~1u;\n";
            out << I << "if (" << v << " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n";
            out << refill_line(x, v + " & ~1u", v + " & 1u", I);
            out << I << "runtime_tick(" << cycle_var(x) << ");\n";
            if (insn.rm == 14 || ctx.bx_return_hint) {
                out << I << "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
            }
            out << I << "CORVANTEL_TAIL_DISPATCH_WITH_EXCHANGE(" << v << ");\n";
            return true;
        }
        case OpKind::BL_HI:
            // Only the partial target is parked in R14 here; the low half adds its own offset to
            // it and does the call.
            out << I << "g_cpu.R[14] = " << address_literal(insn.branch_target, ctx) << ";\n";
            return true;
        case OpKind::BL_LO: {
            const std::uint32_t y = x + 2;
            if (jump_like) {
                out << I << "g_cpu.R[14] = " << address_literal(y | 1u, ctx) << ";\n";
                out << emit_branch(jump->second, x, false, 0, thumb, ctx, I);
                return true;
            }
            const std::string t = "_blt" + pc_suffix(x);
            const std::string r = address_literal(y, ctx);
            // The target must be taken from R14 before the next line replaces it with the return
            // address.
            out << I << "uint32_t " << t << " = (g_cpu.R[14] + " << hex_literal(insn.aux_imm) << ") & ~1u;\n";
            out << I << "g_cpu.R[14] = " << address_literal(y | 1u, ctx) << ";\n";
            out << I << "g_cpu.R[15] = " << t << ";\n";
            out << I << "runtime_call_push_return(" << r << ");\n";
            out << refill_line(x, t, "1u", I);
            out << I << "runtime_tick(" << cycle_var(x) << ");\n";
            out << I << cycle_var(x) << " = 0u;\n";
            out << I << "runtime_dispatch(" << t << ");\n";
            out << I << "if (g_cpu.R[15] != " << r << ") { runtime_call_cancel_return(" << r << "); return; }\n";
            return true;
        }
        default: return false;
    }
}

}  // namespace armv4t
