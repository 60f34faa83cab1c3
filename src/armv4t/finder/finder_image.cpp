// Reads of the code image through the alias ranges, code plausibility tests,
// prologue recognisers and the declared-range lists.
#include "armv4t/decoder.h"
#include "armv4t/finder/function_finder.h"

namespace selfheal {

using armv4t::DecodedInsn;
using armv4t::OpKind;

// The first matching range wins and the result is not translated again. With start 0x03000000 and
// target 0x08100000, 0x03000010 becomes 0x08100010; an address in no range comes back unchanged.
std::uint32_t FunctionFinder::translate(std::uint32_t a) const {
    for (const AliasRange& r : alias_ranges)
        if (r.start <= a && a - r.start < r.size) return a - r.start + r.target;
    return a;
}

// out may be null when only the test is wanted, and it is written only on success.
bool FunctionFinder::map_address(std::uint32_t a, std::uint32_t* out) const {
    const std::uint32_t t = translate(a);
    if (t < image_base || static_cast<std::uint64_t>(t - image_base) >= image_size) return false;
    if (out) *out = t;
    return true;
}

// Only the first address is translated; the n bytes are then taken as contiguous in the image. The
// 64-bit offset keeps off + n from wrapping. At offset 0xFE of a 0x100-byte image, two bytes fit
// and four do not.
bool FunctionFinder::has_bytes(std::uint32_t a, std::uint32_t n) const {
    const std::uint32_t t = translate(a);
    if (t < image_base) return false;
    const std::uint64_t off = t - image_base;
    return off < image_size && image_size >= off + n;
}

// Tests the address as given, without translation, and the end is exclusive.
bool FunctionFinder::in_data_range(std::uint32_t a) const {
    for (const DataRange& r : data_ranges)
        if (r.start <= a && a < r.end) return true;
    return false;
}

// Callers test the address first; an offset that still falls outside (an
// alias into nowhere read untranslated past the end) reads as zero bytes.
static std::uint8_t image_byte(const FunctionFinder& f, std::uint64_t off) {
    return off < f.image_size ? f.image[off] : 0;
}

// Uses the translated address when it falls in the image, otherwise the original one. An address
// below image_base wraps to a large 32-bit offset, which image_byte turns into zero when it is
// past the end.
static std::uint64_t read_offset(const FunctionFinder& f, std::uint32_t a, std::uint32_t t) {
    if (t != a && t >= f.image_base && static_cast<std::uint64_t>(t - f.image_base) < f.image_size)
        return t - f.image_base;
    return static_cast<std::uint32_t>(a - f.image_base);
}

// Assembles little-endian bytes one at a time, so neither alignment nor host byte order matters:
// 78 56 34 12 reads as 0x12345678.
std::uint32_t FunctionFinder::read_u32(std::uint32_t a) const {
    const std::uint64_t off = read_offset(*this, a, translate(a));
    return static_cast<std::uint32_t>(image_byte(*this, off)) |
           (static_cast<std::uint32_t>(image_byte(*this, off + 1)) << 8) |
           (static_cast<std::uint32_t>(image_byte(*this, off + 2)) << 16) |
           (static_cast<std::uint32_t>(image_byte(*this, off + 3)) << 24);
}

std::uint16_t FunctionFinder::read_u16(std::uint32_t a) const {
    const std::uint64_t off = read_offset(*this, a, translate(a));
    return static_cast<std::uint16_t>(image_byte(*this, off) | (image_byte(*this, off + 1) << 8));
}

// Strict asks for six consecutive defined instructions, otherwise one is enough. Alignment and
// data ranges are checked for the first address only.
bool FunctionFinder::looks_like_code(std::uint32_t a, bool thumb, bool strict) const {
    const std::uint32_t unit = thumb ? 2 : 4;
    if (a % unit != 0) return false;
    if (!has_bytes(a, unit) || in_data_range(a)) return false;
    const std::uint32_t want = strict ? 6 : 1;
    DecodedInsn d;
    for (std::uint32_t k = 0;; ++k) {
        const std::uint32_t at = a + k * unit;
        // Reaching the end of the image, or wrapping past the top of the address space, passes as
        // long as at least one instruction decoded.
        if (at < a || !has_bytes(at, unit)) return k > 0;
        if (thumb) armv4t::decode_thumb(&d, read_u16(at), at);
        else armv4t::decode_arm(&d, read_u32(at), at);
        if (d.undefined) return false;
        if (k + 1 == want) return true;
    }
}

// Matches a store-multiple that decrements before and writes back to r13, with bit 14, the link
// register, in its list.
static bool is_push_lr_stm(const DecodedInsn& d) {
    return d.op == OpKind::STM && d.block.load == 0 && d.block.writeback == 1 && d.block.rn == 13 &&
           d.block.pre_index == 1 && d.block.up == 0 && (d.block.register_list & 0x4000u);
}

// Tries two words so that one instruction may precede the push. The second is read only if the
// first does not match.
bool FunctionFinder::arm_pushes_lr(std::uint32_t a) const {
    DecodedInsn d;
    for (std::uint32_t w : {a, a + 4}) {
        if (!has_bytes(w, 4)) return false;
        armv4t::decode_arm(&d, read_u32(w), w);
        if (is_push_lr_stm(d)) return true;
    }
    return false;
}

// Thumb PUSH with the link register is 0xB5 in the high byte, and the low byte is the register
// list. The halfword is little-endian, so that byte comes second: 0xB510 is stored as 10 B5.
bool FunctionFinder::thumb_pushes_lr(std::uint32_t a) const {
    std::uint32_t t = 0;
    if (!has_bytes(a, 2) || !map_address(a, &t)) return false;
    return image[static_cast<std::uint64_t>(t - image_base) + 1] == 0xB5;
}

static bool low_reg(std::uint8_t r) { return r <= 3; }

// Accepts a short Thumb routine that starts by loading a literal in the range below, works only in
// r0 to r3, stores something and returns through r14. out receives the literal, and only on
// success.
bool FunctionFinder::ram_store_leaf_target(std::uint32_t a, std::uint32_t* out) const {
    if (!looks_like_code(a, true, false)) return false;
    DecodedInsn d;
    armv4t::decode_thumb(&d, read_u16(a), a);
    if (d.op != OpKind::LDR || d.rd > 3 || d.mem.rn != 15 || d.mem.register_offset || d.mem.writeback) return false;
    // Thumb reads pc as the instruction address plus 4, rounded down to a word. For a = 0x08000102
    // and an immediate of 8, that is 0x08000104 + 8 = 0x0800010C.
    const std::uint32_t literal = ((a + 4) & ~3u) + d.mem.imm;
    if (!has_word(literal)) return false;
    const std::uint32_t v = read_u32(literal);
    if (v < 0x02000000u || v > 0x03FFFFFFu) return false;
    bool stored = false;
    // At most 31 halfwords after the load are examined; a routine that has not returned by then is
    // refused.
    for (std::uint64_t i = static_cast<std::uint64_t>(a) + 2; i < static_cast<std::uint64_t>(a) + 64; i += 2) {
        const auto at = static_cast<std::uint32_t>(i);
        if (at >= code_end || !has_halfword(at) || in_data_range(at)) return false;
        armv4t::decode_thumb(&d, read_u16(at), at);
        if (d.undefined) return false;
        // The return is tested before ends_block below, which rejects other block endings. A
        // return with no store before it gives false.
        if (d.op == OpKind::BX && d.rm == 14) {
            if (stored && out) *out = v;
            return stored;
        }
        if (d.ends_block || d.is_call || d.rd > 3) return false;
        // The destination was checked above, so only the sources remain. The continue is needed
        // because the switch rejects any opcode it does not list.
        if (armv4t::writes_alu_result(d.op)) {
            if (!low_reg(d.rn)) return false;
            if (d.operand2.is_register) {
                if (!low_reg(d.operand2.reg.rm)) return false;
                if (d.operand2.reg.shift_by_register && !low_reg(d.operand2.reg.shift_amount)) return false;
            }
            continue;
        }
        switch (d.op) {
            case OpKind::LDR:
            case OpKind::STR:
            case OpKind::LDRB:
            case OpKind::STRB:
            case OpKind::LDRH:
            case OpKind::STRH:
            case OpKind::LDRSB:
            case OpKind::LDRSH:
                // r15 is allowed as a base so that further literals can be loaded.
                if (!(low_reg(d.mem.rn) || d.mem.rn == 15)) return false;
                if (d.mem.register_offset && !low_reg(d.mem.reg.rm)) return false;
                if (d.mem.writeback) return false;
                // Any store counts; its address is not compared with the literal.
                if (d.op == OpKind::STR || d.op == OpKind::STRB || d.op == OpKind::STRH) stored = true;
                break;
            default: return false;
        }
    }
    return false;
}

// Returns false without touching out when the value cannot be worked out from the known registers.
bool eval_operand2(const KnownRegs& regs, const DecodedInsn& insn, std::uint32_t* out) {
    if (!insn.operand2.is_register) {
        *out = insn.operand2.imm;
        return true;
    }
    const armv4t::ShiftedRegister& r = insn.operand2.reg;
    if (r.shift_by_register || r.rm > 15) return false;
    std::uint32_t value;
    if (r.rm == 15) {
        // Follows the Thumb pc rule, so an instruction at 0x1002 sees 0x1004.
        value = (insn.address + 4) & ~3u;
    } else {
        if (!regs[r.rm].known) return false;
        value = regs[r.rm].value;
    }
    const std::uint32_t s = r.shift_amount;
    if (s > 31) return false;
    switch (r.shift_type) {
        case armv4t::kShiftLsl: *out = value << s; return true;
        case armv4t::kShiftLsr:
            // In ARM encoding a zero amount for LSR or ASR stands for 32, so returning the value
            // unshifted would be wrong.
            if (s == 0) return false;
            *out = value >> s;
            return true;
        case armv4t::kShiftAsr:
            // The signed cast copies the top bit down: 0x80000000 shifted by 4 gives 0xF8000000.
            if (s == 0) return false;
            *out = static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> s);
            return true;
        default: return false;
    }
}

bool eval_transfer_address(const KnownRegs& regs, const DecodedInsn& insn, std::uint32_t* out) {
    const armv4t::MemoryOperand& m = insn.mem;
    // Post-indexed and writeback forms also change the base register, which this function does not
    // model.
    if (m.pre_index != 1 || m.writeback) return false;
    auto reg_value = [&](std::uint8_t r, std::uint32_t* v) {
        if (r == 15) {
            *v = (insn.address + 4) & ~3u;
            return true;
        }
        // The range test must come first, as it guards the index into regs.
        if (r > 15 || !regs[r].known) return false;
        *v = regs[r].value;
        return true;
    };
    std::uint32_t base;
    if (!reg_value(m.rn, &base)) return false;
    std::uint32_t offset = m.imm;
    if (m.register_offset) {
        if (m.reg.shift_by_register || m.reg.shift_type != armv4t::kShiftLsl || m.reg.shift_amount > 31) return false;
        std::uint32_t v;
        if (!reg_value(m.reg.rm, &v)) return false;
        offset = v << m.reg.shift_amount;
    }
    const std::uint32_t addr = m.up ? base + offset : base - offset;
    *out = addr;
    // out is already written when a misaligned address such as 0x03000002 returns false, so
    // callers must go by the result.
    return addr % 4 == 0;
}

void FunctionFinder::add_data_range(std::uint32_t start, std::uint32_t end, std::string reason) {
    data_ranges.push_back({start, end, std::move(reason)});
}

// Lookups stop at the first match, so where ranges overlap the one added earlier takes effect.
void FunctionFinder::add_alias_range(std::uint32_t start, std::uint32_t target, std::uint32_t size, std::string name) {
    alias_ranges.push_back({start, target, size, std::move(name)});
}

void FunctionFinder::add_thumb_relative_jump_table(std::uint32_t table, std::uint32_t entry_size, std::uint32_t count,
                                                   std::uint32_t pc_base) {
    thumb_relative_jump_tables.push_back({table, entry_size, count, pc_base});
    // Marking the table as data makes looks_like_code refuse addresses inside it. Five 2-byte
    // entries at 0x1000 cover 0x1000 up to, but not including, 0x100A.
    add_data_range(table, table + entry_size * count, "Thumb relative jump_table");
}

}  // namespace selfheal
