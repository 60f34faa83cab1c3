// Single loads and stores (with the ARM7TDMI rotation of unaligned loads),
// swaps and multiplies.
#include <sstream>

#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// Byte count handed to the cycle charge, the trace and the native-region range check. The default
// stands for the halfword forms LDRH, STRH and LDRSH.
std::uint32_t transfer_size(OpKind op) {
    switch (op) {
        case OpKind::LDR:
        case OpKind::STR: return 4;
        case OpKind::LDRB:
        case OpKind::STRB:
        case OpKind::LDRSB: return 1;
        default: return 2;
    }
}

bool is_load(OpKind op) {
    return op == OpKind::LDR || op == OpKind::LDRB || op == OpKind::LDRH || op == OpKind::LDRSB || op == OpKind::LDRSH;
}

// Writes the line that computes a register offset with an immediate shift. The ARM encoding has no
// shift by 0 for LSR, ASR and ROR: an amount of 0 there means LSR #32, ASR #32 and RRX. These get
// their own text, because a C shift of a 32-bit value by 32 is undefined.
std::string offset_line(const DecodedInsn& insn, const std::string& I, const std::string& off,
                        const std::string& morm) {
    const unsigned n = insn.mem.reg.shift_amount;
    const std::string N = std::to_string(n);
    std::uint8_t type = insn.mem.reg.shift_type;
    if (type == kShiftRor && n == 0) type = kShiftRrx;
    switch (type) {
        case kShiftLsl: return I + off + " = " + morm + (n ? " << " + N : std::string()) + ";\n";
        case kShiftLsr: return n ? I + off + " = " + morm + " >> " + N + ";\n" : I + off + " = 0u;\n";
        // ASR #0 means a shift by 32, which leaves only copies of the sign bit: 0x80000000 gives
        // 0xFFFFFFFF and 0x7FFFFFFF gives 0.
        case kShiftAsr:
            return n ? I + off + " = (uint32_t)((int32_t)" + morm + " >> " + N + ");\n"
                     : I + off + " = (" + morm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n";
        // n is 1 to 31 here, since 0 became RRX above, so 32 - n stays a valid shift. For n = 8
        // the text is (m >> 8) | (m << 24).
        case kShiftRor:
            return I + off + " = (" + morm + " >> " + N + ") | (" + morm + " << " + std::to_string(32 - n) + ");\n";
        default: return I + off + " = (" + morm + " >> 1) | (cpsr_c() << 31);\n";
    }
}

}  // namespace

// Emits the address, the cycle charge, the bus access and the register updates, in that order.
// Returns false and writes nothing for opcodes outside 23 to 30, so a caller can try another
// lowering. The locals carry a suffix made from the instruction address, which keeps the names of
// different instructions apart.
bool lower_single_transfer(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx,
                           const std::string& I) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (k < 23 || k > 30) return false;
    const std::string S = pc_suffix(insn.address);
    const std::string base = "_base" + S, off = "_off" + S, morm = "_morm" + S, ea = "_ea" + S, post = "_post" + S,
                      mc = "_mc" + S, v = "_v" + S;
    const std::string cyc = cycle_var(insn.address);
    const MemoryOperand& m = insn.mem;
    const std::uint32_t size = transfer_size(insn.op);
    const bool load = is_load(insn.op);
    const bool thumb = insn.thumb != 0;
    // The base is copied into a local before anything is written, so a later load into the same
    // register cannot disturb the address. A Thumb PC-relative base is rounded down to a word:
    // 0x08000106 becomes 0x08000104.
    out << I << "uint32_t " << base << " = " << register_operand(m.rn, insn.address, thumb, ctx)
        << (thumb && m.rn == 15 ? " & ~3u" : "") << ";\n";
    out << I << "uint32_t " << off << ";\n";
    if (m.register_offset) {
        out << I << "uint32_t " << morm << " = " << register_operand(m.reg.rm, insn.address, thumb, ctx) << ";\n";
        out << offset_line(insn, I, off, morm);
    } else {
        out << I << off << " = " << hex_literal(m.imm) << ";\n";
    }
    const char* sign = m.up ? " + " : " - ";
    // Pre-indexed forms access base plus or minus offset; post-indexed forms access the plain base
    // and use the offset only for writeback.
    out << I << "uint32_t " << ea << " = " << (m.pre_index ? base + sign + off : base) << ";\n";
    out << I << "uint32_t " << post << " = " << base << sign << off << ";\n";
    // Inside a region the range test must come before the cycle charge and the access, so that a
    // refused address leaves this instruction with no effect. The region is then committed and
    // control jumps to the NR_REF_ label of this address. std::dec restores the stream, because
    // the register numbers and sizes printed later must be decimal.
    if (ctx.in_native_region) {
        out << I << "if (!_region.memory_range(" << ea << ", " << size << "u, " << (load ? "false" : "true")
            << ")) { _region.commit(); goto NR_REF_" << std::hex << insn.address << std::dec << "; }\n";
    }
    out << I << "uint32_t " << mc << " = runtime_mem_cycles(" << ea << ", " << size << "u, 0u);\n";
    out << I << cyc << " += " << mc << ";\n";
    // A load's internal cycle is never hidden by the buffer.
    out << prefetch_adjust_line(insn, mc, ea, I, ctx);
    // A post-indexed transfer updates its base even when the writeback flag is clear.
    const bool writeback = m.writeback || !m.pre_index;
    const std::string written_base = m.pre_index ? ea : post;
    if (load) {
        out << I << "uint32_t " << v << ";\n";
        switch (insn.op) {
            case OpKind::LDR:
                // An unaligned LDR reads the aligned word and rotates it right by 8 bits per byte
                // of misalignment. With 0x44332211 in memory and an address ending in 1, the
                // result is 0x11443322. The test for zero rotation avoids a shift by 32.
                out << I << "{ uint32_t _w = bus_read_u32(" << ea << " & ~3u); uint32_t _rot = (" << ea
                    << " & 3u) * 8u; " << v << " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n";
                break;
            case OpKind::LDRB: out << I << v << " = bus_read_u8(" << ea << ");\n"; break;
            case OpKind::LDRH:
                // An odd LDRH address reads the aligned halfword and rotates it by 8 across 32
                // bits: 0x2211 gives 0x11000022.
                out << I << "{ uint32_t _h = bus_read_u16(" << ea << " & ~1u); if (" << ea << " & 1u) " << v
                    << " = ((_h >> 8) | (_h << 24)); else " << v << " = _h; }\n";
                break;
            case OpKind::LDRSB: out << I << v << " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" << ea << ");\n"; break;
            default:
                // LDRSH from an odd address sign-extends the single byte at that address; only an
                // even address reads a halfword.
                out << I << "if (" << ea << " & 1u) " << v << " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" << ea
                    << ");\n";
                out << I << "else " << v << " = (uint32_t)(int32_t)(int16_t)bus_read_u16(" << ea << ");\n";
                break;
        }
        if (writeback) {
            // When base and destination are the same register the loaded value wins, so the
            // emitted test, a comparison of two constants, skips the writeback.
            out << I << "if (" << unsigned(m.rn) << "u != " << unsigned(insn.rd) << "u) g_cpu.R[" << unsigned(m.rn)
                << "] = " << written_base << ";\n";
        }
        if (insn.rd != 15) {
            out << I << "g_cpu.R[" << unsigned(insn.rd) << "] = " << v << ";\n";
        } else {
            // A load into R15 is a jump. Bit 0 is dropped from the target, and the cycles are
            // handed to runtime_tick before the dispatch, which must come last because control
            // leaves the instruction there.
            out << I << "g_cpu.R[15] = " << v << " & ~1u;\n";
            out << refill_line(insn.address, v + " & ~1u", thumb ? "1u" : "0u", I);
            out << I << "runtime_tick(" << cyc << ");\n";
            out << I << "CORVANTEL_TAIL_DISPATCH(" << v << " & ~1u);\n";
        }
        return true;
    }
    // A stored R15 reads as the instruction address plus 12, so a store at 0x08000100 writes
    // 0x0800010C. Other registers are read live, at the moment of the store.
    const std::string d =
        insn.rd == 15 ? address_literal(insn.address + 12, ctx) : "g_cpu.R[" + std::to_string(insn.rd) + "]";
    const std::string pc = address_literal(insn.address, ctx);
    if (insn.op == OpKind::STRB) {
        // Each trace event is emitted as one whole line ahead of its write. erase_trace_events
        // finds it by its exact opening text and cuts to the newline, so neither the wording nor
        // the line shape can change here alone.
        out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << pc << ", " << ea
            << ", (uint32_t)(" << d << " & 0xFFu), 1u);\n";
        out << I << "bus_write_u8(" << ea << ", (uint8_t)(" << d << " & 0xFFu));\n";
    } else if (insn.op == OpKind::STRH) {
        out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << pc << ", " << ea
            << " & ~1u, (uint32_t)(" << d << " & 0xFFFFu), 2u);\n";
        out << I << "bus_write_u16(" << ea << " & ~1u, (uint16_t)(" << d << " & 0xFFFFu));\n";
    } else {
        out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << pc << ", " << ea
            << " & ~3u, " << d << ", 4u);\n";
        out << I << "bus_write_u32(" << ea << " & ~3u, " << d << ");\n";
    }
    // Writeback follows the store, so a store whose data register is also its base writes the old
    // base value.
    if (writeback) out << I << "g_cpu.R[" << unsigned(m.rn) << "] = " << written_base << ";\n";
    return true;
}

// Lowers SWP and SWPB as a read, a write and then the register update. The address is held in a
// local, and the old memory value stays in another until Rm has been written out, so Rd may be the
// same register as Rn or Rm.
bool lower_swap(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& I) {
    if (insn.op != OpKind::SWP && insn.op != OpKind::SWPB) return false;
    const std::string S = pc_suffix(insn.address);
    const std::string a = "_a" + S, o = "_o" + S;
    const std::string pc = address_literal(insn.address, ctx);
    const std::string rm = "g_cpu.R[" + std::to_string(insn.rm) + "]";
    out << I << "uint32_t " << a << " = g_cpu.R[" << unsigned(insn.rn) << "];\n";
    swap_cycle_charge(out, I, insn, ctx, a, insn.op == OpKind::SWP ? 4 : 1);
    if (insn.op == OpKind::SWP) {
        out << I << "uint32_t " << o << " = bus_read_u32(" << a << " & ~3u);\n";
        // The value read is rotated as for LDR, while the write goes to the aligned word without
        // rotation.
        out << I << "{ uint32_t _rot = (" << a << " & 3u) * 8u; if (_rot) " << o << " = (" << o << " >> _rot) | (" << o
            << " << (32u - _rot)); }\n";
        out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << pc << ", " << a
            << " & ~3u, " << rm << ", 4u);\n";
        out << I << "bus_write_u32(" << a << " & ~3u, " << rm << ");\n";
    } else {
        out << I << "uint8_t " << o << " = bus_read_u8(" << a << ");\n";
        out << I << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " << pc << ", " << a
            << ", (uint32_t)(" << rm << " & 0xFFu), 1u);\n";
        out << I << "bus_write_u8(" << a << ", (uint8_t)(" << rm << " & 0xFFu));\n";
    }
    // For SWPB the local is a uint8_t, so the assignment clears the upper 24 bits of Rd.
    out << I << "g_cpu.R[" << unsigned(insn.rd) << "] = " << o << ";\n";
    return true;
}

// Handles opcodes 35 to 40 and returns false for others. The cycle charge is emitted first because
// it reads an operand register that the result may overwrite.
bool lower_multiply(std::ostream& out, const DecodedInsn& insn, const EmitterContext& ctx, const std::string& I) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (k < 35 || k > 40) return false;
    const std::string S = pc_suffix(insn.address);
    const std::string mw = "_mw" + S, r = "_r" + S, p = "_p" + S, acc = "_acc" + S, sum = "_sum" + S;
    const std::string rd = "g_cpu.R[" + std::to_string(insn.rd) + "]";
    const std::string rn = "g_cpu.R[" + std::to_string(insn.rn) + "]";
    const std::string rs = "g_cpu.R[" + std::to_string(insn.rs) + "]";
    const std::string rm = "g_cpu.R[" + std::to_string(insn.rm) + "]";
    // Both tables are indexed by opcode minus 35, so their entries must follow the order of the
    // OpKind enumerators.
    static const char* const kRule[6] = {"1u", "1u", "0u", "0u", "1u", "1u"};
    static const char* const kBase[6] = {"0u", "1u", "1u", "2u", "1u", "2u"};
    // The product is the same whichever operand is called the multiplier, but the cycle count
    // depends on its value. Thumb MUL is timed on Rm, the rest on Rs.
    const std::string multiplier = (insn.op == OpKind::MUL && insn.thumb) ? rm : rs;
    out << I << "uint32_t " << mw << " = runtime_mul_cycles(" << multiplier << ", " << kRule[k - 35] << ", "
        << kBase[k - 35] << ");\n";
    out << I << cycle_var(insn.address) << " += " << mw << ";\n";
    // Internal cycles are never hidden: only the next fetch gains (S for N).
    out << prefetch_adjust_line(insn, "0u", "0u", I, ctx);
    // Writes the flag update for a 64-bit result: N from bit 63, Z from all 64 bits, C and V kept.
    // The caller supplies the opening of the if, since a signed product needs a cast to uint64_t
    // for a logical shift; this text closes the parenthesis.
    auto long_flags = [&](const std::string& v, const char* opening) {
        out << I << "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); " << opening << v
            << " >> 63) _c |= CPSR_N_BIT; if (" << v << " == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }\n";
    };
    switch (insn.op) {
        case OpKind::MUL:
        case OpKind::MLA:
            out << I << "uint32_t " << r << " = " << rm << " * " << rs
                << (insn.op == OpKind::MLA ? " + " + rn : std::string()) << ";\n";
            out << I << rd << " = " << r << ";\n";
            if (insn.set_flags) out << I << "arm_set_nz(" << r << ");\n";
            return true;
        case OpKind::UMULL:
        case OpKind::UMLAL:
            out << I << "uint64_t " << p << " = (uint64_t)" << rm << " * (uint64_t)" << rs << ";\n";
            break;
        default:
            // The inner int32_t cast sign-extends each operand: 0xFFFFFFFF times 2 is -2 here,
            // where the unsigned form gives 0x1FFFFFFFE.
            out << I << "int64_t " << p << " = (int64_t)(int32_t)" << rm << " * (int64_t)(int32_t)" << rs << ";\n";
            break;
    }
    if (insn.op == OpKind::UMULL) {
        // Rn receives the low half and Rd the high half. The full product is already in a local,
        // so these writes may overwrite Rm or Rs.
        out << I << rn << " = (uint32_t)(" << p << " & 0xFFFFFFFFu);\n";
        out << I << rd << " = (uint32_t)(" << p << " >> 32);\n";
        if (insn.set_flags) long_flags(p, "if (");
        return true;
    }
    if (insn.op == OpKind::SMULL) {
        out << I << rn << " = (uint32_t)((uint64_t)" << p << " & 0xFFFFFFFFu);\n";
        out << I << rd << " = (uint32_t)((uint64_t)" << p << " >> 32);\n";
        if (insn.set_flags) long_flags(p, "if ((uint64_t)");
        return true;
    }
    // The accumulator is read from both registers before either is written: Rd = 1 and Rn = 2 form
    // 0x100000002. The sum is unsigned, so it wraps modulo 2^64, and the cast of a signed product
    // keeps its two's complement bits.
    out << I << "uint64_t " << acc << " = ((uint64_t)" << rd << " << 32) | " << rn << ";\n";
    out << I << "uint64_t " << sum << " = " << acc << (insn.op == OpKind::SMLAL ? " + (uint64_t)" : " + ") << p
        << ";\n";
    out << I << rn << " = (uint32_t)(" << sum << " & 0xFFFFFFFFu);\n";
    out << I << rd << " = (uint32_t)(" << sum << " >> 32);\n";
    // The flags describe the accumulated sum, not the product.
    if (insn.set_flags) long_flags(sum, "if (");
    return true;
}

}  // namespace armv4t
