/*
 * Builds the small pieces of C++ source text from which the code for an instruction is put
 * together. Nothing here touches guest state: the results are expressions and lines that run
 * later, inside the generated function. The pieces meet by name, since charge lines add to the
 * cycle variable of the instruction's address, which the surrounding text must already have
 * declared.
 */
#include "armv4t/emitter/emitter_context.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/text/append_format.h"

namespace armv4t {

void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    corvantel::platform::append_vformat(out, format, args);
    va_end(args);
}

std::string hex_literal(std::uint32_t v) {
    std::string s;
    appendf(s, "0x%08Xu", v);
    return s;
}

std::string pc_suffix(std::uint32_t pc) {
    std::string s;
    appendf(s, "_%08X", pc);
    return s;
}

// quiet_run_member matches this spelling in the emitted text, so the two must change together.
std::string cycle_var(std::uint32_t pc) { return "_cyc" + pc_suffix(pc); }

// With a pc_base the address becomes an offset from the entry: entry 0x03000000 and address
// 0x03000010 give base + 0x00000010u. An address below the entry wraps, and the generated 32-bit
// addition wraps it back.
std::string address_literal(std::uint32_t a, const EmitterContext& ctx) {
    if (ctx.pc_base.empty()) return hex_literal(a);
    return "(" + ctx.pc_base + " + " + hex_literal(a - ctx.entry) + ")";
}

std::string register_operand(std::uint8_t reg, std::uint32_t pc, bool thumb, const EmitterContext& ctx) {
    // Reading R15 gives the address two instructions ahead, fixed here as text because g_cpu.R[15]
    // holds the instruction's own address while it runs.
    if (reg == 15) return address_literal(pc + (thumb ? 4u : 8u), ctx);
    std::string s;
    appendf(s, "g_cpu.R[%u]", static_cast<unsigned>(reg));
    return s;
}

std::string wait_state_term(std::uint32_t address, bool halfword, bool sequential) {
    if (address > 0x0FFFFFFFu) return "0u";
    const std::uint32_t region = guest_region(address);
    if (region == 2 || (region >= 8 && region <= 14)) {
        std::string s;
        appendf(s, "(uint32_t)g_runtime_waits.%c%s[%u]", sequential ? 's' : 'n', halfword ? "16" : "32", region);
        return s;
    }
    if (halfword) return "0u";
    // Regions 5 and 6 sit on a 16-bit bus, so a word takes a second access.
    return (region == 5 || region == 6) ? "1u" : "0u";
}

std::string prefetch_adjust_line(const DecodedInsn& insn, const std::string& cycles, const std::string& address,
                                 const std::string& indent, const EmitterContext& ctx) {
    if (!in_cartridge_rom(insn.address)) return {};
    return indent + cycle_var(insn.address) + " += runtime_prefetch_adjust(" + cycles + ", " + address + ", " +
           address_literal(insn.address, ctx) + ", " + (insn.thumb ? "1u" : "0u") + ");\n";
}

void swap_cycle_charge(std::ostream& out, const std::string& indent, const DecodedInsn& insn, const EmitterContext& ctx,
                       const std::string& address_var, std::uint32_t size) {
    const std::string s = "_sa" + pc_suffix(insn.address);
    out << indent << "uint32_t " << s << " = runtime_mem_cycles(" << address_var << (size == 4 ? " & ~3u" : "") << ", "
        << size << "u, 0u);\n";
    // Doubled for the swap's one read and one write; the adjustment takes the cycles of a single
    // access, hence two lines.
    out << indent << cycle_var(insn.address) << " += 2u * " << s << ";\n";
    out << prefetch_adjust_line(insn, s, address_var, indent, ctx);
    out << prefetch_adjust_line(insn, s, address_var, indent, ctx);
}

std::string refill_line(std::uint32_t pc, const std::string& target, const std::string& thumb,
                        const std::string& indent) {
    return indent + cycle_var(pc) + " += runtime_refill_cycles(" + target + ", " + thumb + ");\n";
}

}  // namespace armv4t
