// LDM and STM, with the user-bank forms, the exception return, the ARM7TDMI
// rules for the base in the list, and the empty list (R15 alone, base moved
// by 0x40).
#include <sstream>

#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// Writes the text for one block transfer, working out at emission time how many registers move and
// where the lowest address lies, so that the text walks upward from there in register order. An
// empty list has its own short path. Otherwise one loop emits an access per listed register while
// the text sums the data cycles, and base writeback, refill and dispatch follow. The original
// base, the moving address and the final base sit in separate variables, so loading the base
// register cannot disturb the addresses. The mode test holds outside User (0x10) and System
// (0x1F), the modes without an SPSR.
constexpr const char* kPrivilegedTest = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// In User or System mode the test fails and control falls through to the ordinary load of R15 that
// the caller emits next. Otherwise the refill is added and ticked first, since the emitted return
// skips whatever follows.
std::string exception_return_line(const std::string& I, const std::string& cyc, const std::string& pc) {
    return I + "if (" + kPrivilegedTest + ") { " + cyc + " += runtime_exception_return_refill(" + pc +
           " & ~1u); runtime_tick(" + cyc + "); runtime_exception_return(" + pc + " & ~1u); return; }\n";
}

}  // namespace

// ARM stores the address plus 12. The Thumb form clears bit 1 of address + 4 first, so 0x08000100
// and 0x08000102 both give 0x08000108; with a run-time base the masking has to be part of the
// emitted text.
std::string stored_pc_value(std::uint32_t address, bool thumb, const EmitterContext& ctx) {
    if (!thumb) return address_literal(address + 12, ctx);
    if (ctx.pc_base.empty()) return hex_literal(((address + 4) & ~2u) + 4);
    return "((" + address_literal(address + 4, ctx) + " & ~2u) + 4u)";
}

void lower_block_transfer(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& I) {
    const std::string S = pc_suffix(insn.address);
    const std::string b = "_b" + S, a = "_a" + S, fb = "_fb" + S, lo = "_lo" + S, ba = "_ba" + S, pc = "_pc" + S,
                      mc = "_mc" + S;
    const std::string cyc = cycle_var(insn.address);
    const BlockTransfer& t = insn.block;
    const bool thumb = insn.thumb != 0;
    const std::string rn = std::to_string(t.rn);
    const std::string here = address_literal(insn.address, ctx);
    const std::uint16_t list = t.register_list;
    out << I << "uint32_t " << b << " = g_cpu.R[" << rn << "];\n";
    // One word moves, yet the base shifts as if sixteen registers were listed. Going down,
    // pre-index starts at base - 0x40 and post-index one word higher, at base - 0x3C.
    if (list == 0) {
        if (t.up) {
            out << I << "uint32_t " << a << " = " << b << (t.pre_index ? " + 4u" : "") << ";\n";
            out << I << "uint32_t " << fb << " = " << b << " + 0x40u;\n";
        } else {
            out << I << "uint32_t " << a << " = " << b << (t.pre_index ? " - 0x40u" : " - 0x3Cu") << ";\n";
            out << I << "uint32_t " << fb << " = " << b << " - 0x40u;\n";
        }
        out << I << "uint32_t " << mc << " = runtime_mem_cycles(" << a << " & ~3u, 4u, 0u);\n";
        out << I << cyc << " += " << mc << ";\n";
        out << prefetch_adjust_line(insn, t.load ? "0u" : mc, a, I, ctx);
        if (t.load) {
            out << I << "uint32_t " << pc << " = bus_read_u32(" << a << " & ~3u);\n";
            // Writeback comes before the exception return, which leaves the function and would
            // lose the new base.
            if (t.writeback) out << I << "g_cpu.R[" << rn << "] = " << fb << ";\n";
            if (t.user_bank) out << exception_return_line(I, cyc, pc);
            out << I << "g_cpu.R[15] = " << pc << " & ~1u;\n";
            out << refill_line(insn.address, "g_cpu.R[15]", thumb ? "1u" : "0u", I);
            out << I << "runtime_tick(" << cyc << ");\n";
            out << I << "CORVANTEL_TAIL_DISPATCH(g_cpu.R[15]);\n";
        } else {
            const std::string d = stored_pc_value(insn.address, thumb, ctx);
            out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << here << ", "
                << a << " & ~3u, " << d << ", 4u);\n";
            out << I << "bus_write_u32(" << a << " & ~3u, " << d << ");\n";
            if (t.writeback) out << I << "g_cpu.R[" << rn << "] = " << fb << ";\n";
        }
        return;
    }
    unsigned n = 0;
    int highest = 0;
    for (int i = 0; i < 16; ++i) {
        if (list & (1u << i)) {
            ++n;
            highest = i;
        }
    }
    if (t.up) {
        out << I << "uint32_t " << a << " = " << b << (t.pre_index ? " + 4u" : "") << ";\n";
    } else {
        // Accesses run upward even in the descending forms. With three registers and a base of
        // 0x1000, pre-index starts at 0xFF4 and post-index at 0xFF8, and both end with 0xFF4 as
        // the final base.
        out << I << "uint32_t " << a << " = " << b << " - " << (t.pre_index ? 4 * n : 4 * (n - 1)) << "u;\n";
    }
    out << I << "uint32_t " << fb << " = " << b << (t.up ? " + " : " - ") << 4 * n << "u;\n";
    out << I << "uint32_t " << lo << " = " << a << ";\n";
    out << I << "uint32_t " << ba << " = 0u;\n";
    const bool loads_pc = t.load && (list & 0x8000u);
    const bool base_in_list = (list & (1u << t.rn)) != 0;
    // A base that is itself loaded keeps the loaded value, so writeback is dropped for it.
    const bool writeback_due = t.writeback && !(t.load && base_in_list);
    const bool lower_than_base = (list & ((1u << t.rn) - 1u)) != 0;
    bool first = true;
    for (int i = 0; i < 16; ++i) {
        if (!(list & (1u << i))) continue;
        // After the first, an access that enters the cartridge from below is
        // non-sequential: the cartridge's own counter starts there.
        out << I << ba << " += runtime_mem_cycles(" << a << " & ~3u, 4u, "
            << (first ? std::string("0u") : "(uint32_t)((" + a + " & ~3u) != 0x08000000u)") << ");\n";
        first = false;
        // The sum is complete only at the last register, and must reach the cycle variable before
        // that register's access, because a loaded R15 can leave through the exception return
        // below.
        if (i == highest) {
            out << I << cyc << " += " << ba << ";\n";
            // The buffer's gain never shortens an LDM's own data time.
            out << prefetch_adjust_line(insn, t.load ? std::string("0u") : ba, lo, I, ctx);
        }
        if (t.load) {
            if (i < 15) {
                // The user-bank flag redirects the registers only when R15 is not loaded; with R15
                // in the list it asks for an exception return, and the others go to the current
                // bank.
                if (t.user_bank && !loads_pc) {
                    out << I << "runtime_write_user_reg(" << i << "u, bus_read_u32(" << a << " & ~3u));\n";
                } else {
                    out << I << "g_cpu.R[" << i << "] = bus_read_u32(" << a << " & ~3u);\n";
                }
            } else {
                out << I << "uint32_t " << pc << " = bus_read_u32(" << a << " & ~3u);\n";
                if (t.user_bank) {
                    if (writeback_due) out << I << "g_cpu.R[" << rn << "] = " << fb << ";\n";
                    out << exception_return_line(I, cyc, pc);
                }
                out << I << "g_cpu.R[15] = " << pc << " & ~1u;\n";
            }
        } else {
            std::string d;
            if (i == 15) {
                d = stored_pc_value(insn.address, thumb, ctx);
            } else if (t.writeback && i == t.rn && lower_than_base) {
                // A stored base shows the new value unless it is the lowest register in the list.
                // With base R3, the list {R1, R3} stores the final base for R3, while {R3, R5}
                // stores the old one.
                d = fb;
            } else if (t.user_bank) {
                d = "runtime_read_user_reg(" + std::to_string(i) + "u)";
            } else {
                d = "g_cpu.R[" + std::to_string(i) + "]";
            }
            out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << here << ", "
                << a << " & ~3u, " << d << ", 4u);\n";
            out << I << "bus_write_u32(" << a << " & ~3u, " << d << ");\n";
        }
        out << I << a << " += 4u;\n";
    }
    // The exception-return form has already written the base inside the loop, ahead of its
    // possible return.
    if (writeback_due && !(loads_pc && t.user_bank)) out << I << "g_cpu.R[" << rn << "] = " << fb << ";\n";
    if (loads_pc) {
        out << refill_line(insn.address, "g_cpu.R[15]", thumb ? "1u" : "0u", I);
        out << I << "runtime_tick(" << cyc << ");\n";
        // A load of R15 through R13 is treated as a possible function return, so the call-return
        // stack is asked before dispatching.
        if (t.rn == 13) out << I << "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
        out << I << "CORVANTEL_TAIL_DISPATCH(g_cpu.R[15]);\n";
    }
}

}  // namespace armv4t
