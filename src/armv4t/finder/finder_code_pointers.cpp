// Entries learnt from data: single code pointers, pointer tables, copy loops
// that move such tables into work RAM, self-relative offset tables and
// prologues inside aliased code.
#include <algorithm>

#include "armv4t/decoder.h"
#include "armv4t/finder/function_finder.h"

namespace selfheal {

using armv4t::DecodedInsn;
using armv4t::OpKind;

namespace {

// At most 1024 words, or 4096 bytes, are read from one table.
constexpr std::uint32_t kMaxTableSlots = 1024;
// A copy loop that is still running after 256 passes is discarded with everything it gathered.
constexpr std::uint32_t kMaxCopyPasses = 256;

bool window_empty(const FunctionFinder& f) { return f.code_start >= f.code_end; }

// Twelve bytes must fit between the address and the end of the window; the 64-bit sum keeps a high
// address from wrapping.
bool in_window_with_room(const FunctionFinder& f, std::uint32_t a) {
    return f.code_start <= a && static_cast<std::uint64_t>(a) + 12 <= f.code_end;
}

}  // namespace

// The key combines address and mode, so repeats are ignored while the same address may be proposed
// once per mode. Nothing is checked here; callers must have vetted the target.
void FunctionFinder::propose_callback(std::uint32_t pc, std::uint8_t thumb) {
    if (entry_keys.insert(finder_key(pc, thumb)).second) callback_entries.push_back({pc, thumb, "", 0, 1, 0});
}

// Tries the value twice: as the address of a Thumb function, with bit 0 ignored, and, when a
// window is set, as the address of a pointer table in the image.
void FunctionFinder::examine_code_pointer(std::uint32_t value) {
    const std::uint32_t e = value & ~1u;
    const bool applies = window_empty(*this) ? thumb_pushes_lr(e) : in_window_with_room(*this, e) && thumb_pushes_lr(e);
    if (applies && looks_like_code(e, true, true)) propose_callback(e, 1);
    if (window_empty(*this)) return;

    if (value % 4 != 0 || value < image_base || static_cast<std::uint64_t>(value - image_base) >= image_size) return;
    // A new table address requests another run of scan_relative_pointer_tables, which pairs these
    // values with the known offsets.
    if (code_pointer_values.insert(value).second) pointer_rescan_pending = 1;
    if (!scanned_pointer_tables.insert(value).second) return;

    struct Slot {
        std::uint32_t raw, target;
    };
    std::vector<Slot> slots;
    for (std::uint32_t i = 0; i < kMaxTableSlots; ++i) {
        const std::uint64_t a = static_cast<std::uint64_t>(value) + 4ull * i;
        if (a > 0xFFFFFFFFull || !has_word(static_cast<std::uint32_t>(a))) break;
        const std::uint32_t w = read_u32(static_cast<std::uint32_t>(a));
        // Odd words pass as Thumb pointers, and even words must be word aligned as ARM ones:
        // 0x08001235 and 0x08001234 continue the table, 0x08001236 ends it.
        if ((w & 1) == 0 && (w & 3) != 0) break;
        const std::uint32_t t = w & ~1u;
        if (t < code_start || t >= code_end) break;
        slots.push_back({w, t});
    }
    if (slots.size() < 2) return;
    // These are sets so that a handler repeated in many slots counts once: all targets, tagged
    // ones that look like Thumb code, those with a Thumb prologue that saves LR, and those with an
    // ARM one.
    std::unordered_set<std::uint32_t> a_set, b_set, c_set, d_set;
    for (const Slot& s : slots) {
        a_set.insert(s.target);
        if ((s.raw & 1) && looks_like_code(s.target, true, true)) b_set.insert(s.target);
        if (thumb_pushes_lr(s.target) && looks_like_code(s.target, true, true)) c_set.insert(s.target);
        else if (arm_pushes_lr(s.target) && looks_like_code(s.target, false, true)) d_set.insert(s.target);
    }
    int table_mode;  // 2: per slot, 1 Thumb, 0 ARM, -1 nothing
    // At least two targets and half of the distinct ones must agree. With five distinct targets,
    // three tagged ones give 6 >= 5 and select the per-slot mode, while two give 4 and fall
    // through to the prologue tests. Those also demand that no prologue of the other mode was
    // seen.
    if (b_set.size() > 1 && 2 * b_set.size() >= a_set.size()) table_mode = 2;
    else if (c_set.size() > 1) table_mode = (2 * c_set.size() >= a_set.size() && d_set.empty()) ? 1 : -1;
    else table_mode = (d_set.size() > 1 && 2 * d_set.size() >= a_set.size() && c_set.empty()) ? 0 : -1;
    if (table_mode < 0) return;
    for (const Slot& s : slots) {
        const std::uint8_t m = table_mode == 2 ? (s.raw & 1) : static_cast<std::uint8_t>(table_mode);
        // Once the table is accepted, Thumb slots need no prologue of their own, which lets in
        // leaf functions. ARM slots must still save LR.
        if (looks_like_code(s.target, m, true) && (m == 1 || arm_pushes_lr(s.target))) propose_callback(s.target, m);
    }
}

// Runs a small copy loop on the known registers to learn which image words it moves to RAM. Any
// instruction, address or register it cannot follow ends the trace, and nothing is proposed until
// the whole loop has finished.
void FunctionFinder::trace_pointer_copy_loop(std::uint32_t loop_start, std::uint32_t branch_address,
                                             const KnownRegs& regs_at_loop_start, std::int64_t displacement) {
    if (window_empty(*this) || loop_start >= branch_address || branch_address - loop_start > 64) return;
    std::vector<DecodedInsn> body;
    for (std::uint32_t a = loop_start; a <= branch_address; a += 2) {
        // Bytes are fetched at the address plus displacement but decoded at the address itself, so
        // pc-relative operands come out as they do where the loop runs.
        const std::int64_t x = static_cast<std::int64_t>(a) + displacement;
        if (x < image_base || x > 0xFFFFFFFFll || static_cast<std::uint64_t>(x - image_base) + 2 > image_size) return;
        if (in_data_range(a)) return;
        const std::uint64_t off = static_cast<std::uint64_t>(x - image_base);
        DecodedInsn d;
        armv4t::decode_thumb(&d, image[off] | (image[off + 1] << 8), a);
        if (d.undefined) return;
        // The body must be straight-line code; only the closing instruction may branch.
        if (a < branch_address && (d.cond != armv4t::kCondAlways || d.ends_block || d.is_call)) return;
        body.push_back(d);
    }
    if (body.size() < 3) return;
    const DecodedInsn& br = body.back();
    const std::uint8_t cond = br.cond;
    // The loop must repeat on not equal, or on an unsigned or signed less or less-or-equal, and
    // the CMP just before the branch must set the flags.
    if (br.op != OpKind::B || br.branch_target != loop_start ||
        !(cond == 1 || cond == 3 || cond == 9 || cond == 11 || cond == 13))
        return;
    if (body[body.size() - 2].op != OpKind::CMP) return;

    KnownRegs regs;
    // Holds the address each register's value was loaded from inside the loop, or 0. It starts at
    // 0, so values loaded before the loop do not count as copied.
    std::uint32_t source[16] = {};
    for (int i = 0; i < 16; ++i) regs[i] = regs_at_loop_start[i];
    struct Copy {
        std::uint32_t src, dst, value;
    };
    std::vector<Copy> copies;
    auto reg_value = [&](std::uint8_t r, const DecodedInsn& d, std::uint32_t* v) {
        if (r == 15) {
            *v = (d.address + 4) & ~3u;
            return true;
        }
        if (r > 15 || !regs[r].known) return false;
        *v = regs[r].value;
        return true;
    };
    bool ended = false;
    for (std::uint32_t pass = 0; pass < kMaxCopyPasses && !ended; ++pass) {
        std::uint32_t loaded = 0;
        int loads = 0;
        bool stored = false;
        std::uint32_t ca = 0, cb = 0;
        for (std::size_t i = 0; i + 1 < body.size(); ++i) {
            const DecodedInsn& d = body[i];
            std::uint32_t v, op;
            switch (d.op) {
                case OpKind::ADD:
                case OpKind::SUB:
                    // Writes above r12 are refused, as is any unknown operand. The result loses
                    // its source, so a pointer altered by arithmetic no longer passes the STR
                    // case.
                    if (d.rd > 12 || !reg_value(d.rn, d, &v) || !eval_operand2(regs, d, &op)) return;
                    regs[d.rd] = {1, d.op == OpKind::ADD ? v + op : v - op};
                    source[d.rd] = 0;
                    break;
                case OpKind::MOV:
                    if (d.rd > 12 || !eval_operand2(regs, d, &op)) return;
                    regs[d.rd] = {1, op};
                    source[d.rd] = (d.operand2.is_register && d.operand2.reg.shift_amount == 0 &&
                                    d.operand2.reg.shift_type == armv4t::kShiftLsl && d.operand2.reg.rm < 16)
                                       ? source[d.operand2.reg.rm]
                                       : 0;
                    break;
                case OpKind::LDR: {
                    std::uint32_t l;
                    if (d.rd > 12 || !eval_transfer_address(regs, d, &l) || !map_address(l, nullptr) || !has_word(l))
                        return;
                    regs[d.rd] = {1, read_u32(l)};
                    // A pc-relative load fetches a literal, not a table word, so it gets no source
                    // and does not use up the single load allowed per pass.
                    if (d.mem.rn == 15) {
                        source[d.rd] = 0;
                    } else {
                        source[d.rd] = l;
                        if (l != 0) {
                            if (loads > 0) return;
                            ++loads;
                            loaded = l;
                        }
                    }
                    break;
                }
                case OpKind::STR: {
                    std::uint32_t dst;
                    // The stored value must come unchanged from a load in this loop, and a pass
                    // may store once.
                    if (d.rd > 14 || !regs[d.rd].known || source[d.rd] == 0 || stored ||
                        !eval_transfer_address(regs, d, &dst))
                        return;
                    // The destination must lie in one of the two work RAM areas; a store elsewhere
                    // ends the trace.
                    const bool ewram = dst >= 0x02000000u && dst <= 0x0203FFFCu;
                    const bool iwram = dst >= 0x03000000u && dst <= 0x03007FF8u;
                    if (!ewram && !iwram) return;
                    copies.push_back({source[d.rd], dst, regs[d.rd].value});
                    stored = true;
                    break;
                }
                case OpKind::CMP:
                    if (i + 2 != body.size() || !reg_value(d.rn, d, &ca) || !eval_operand2(regs, d, &cb)) return;
                    break;
                default: return;
            }
        }
        (void)loaded;
        if (loads != 1 || !stored) return;
        if (copies.size() >= 2) {
            const Copy& p = copies[copies.size() - 2];
            const Copy& q = copies.back();
            // Source and destination must both advance by one word from copy to copy, which rules
            // out fills and scattered writes.
            if (q.src - p.src != 4 || q.dst - p.dst != 4) return;
        }
        bool again;
        // Signedness matters here: 0xFFFFFFFF against 1 ends the loop under condition 3 but
        // repeats it under 11. The default is condition 13, the last one admitted above.
        switch (cond) {
            case 1: again = ca != cb; break;
            case 3: again = ca < cb; break;
            case 9: again = ca <= cb; break;
            case 11: again = static_cast<std::int32_t>(ca) < static_cast<std::int32_t>(cb); break;
            default: again = static_cast<std::int32_t>(ca) <= static_cast<std::int32_t>(cb); break;
        }
        if (!again) ended = true;
    }
    if (!ended || copies.size() < 2) return;
    auto fits = [&](std::uint32_t a) { return in_window_with_room(*this, a) && map_address(a, nullptr); };
    std::unordered_set<std::uint32_t> prologues;
    for (const Copy& c : copies)
        if ((c.value & 1) && fits(c.value & ~1u) && thumb_pushes_lr(c.value & ~1u) &&
            looks_like_code(c.value & ~1u, true, true))
            prologues.insert(c.value & ~1u);
    // Two distinct targets that save LR are enough to accept the copied words as a pointer table.
    // The second pass then drops the prologue test, so leaf functions among them are found as
    // well.
    if (prologues.size() < 2) return;
    for (const Copy& c : copies)
        if ((c.value & 1) && fits(c.value & ~1u) && looks_like_code(c.value & ~1u, true, true))
            propose_callback(c.value & ~1u, 1);
}

// Handles tables whose words are offsets from the table's own start. It pairs every known table
// address with every known offset.
void FunctionFinder::scan_relative_pointer_tables() {
    if (!pointer_rescan_pending) return;
    pointer_rescan_pending = 0;
    if (!table_offset_values.count(0) || table_offset_values.size() < 2) return;
    std::vector<std::uint32_t> bases(code_pointer_values.begin(), code_pointer_values.end());
    std::vector<std::uint32_t> offsets(table_offset_values.begin(), table_offset_values.end());
    // Sorting makes the order of the proposed entries independent of how the sets iterate.
    std::sort(bases.begin(), bases.end());
    std::sort(offsets.begin(), offsets.end());
    for (std::uint32_t t : bases) {
        if (!has_word(t)) continue;
        const std::uint32_t w = read_u32(t);
        // The addition wraps on purpose, so an offset can point backwards: 0x08010000 + 0xFFFF1235
        // gives 0x08001235, Thumb code at 0x08001234. The first word must pass this strict test
        // before other offsets are tried.
        const std::uint32_t sum = t + w;
        const std::uint32_t f = sum & ~1u;
        if (!(sum & 1) || !in_window_with_room(*this, f) || !thumb_pushes_lr(f) || !looks_like_code(f, true, true))
            continue;
        std::unordered_set<std::uint32_t> prologue;
        std::vector<std::uint32_t> candidates;
        for (std::uint32_t o : offsets) {
            if (!has_word(t + o)) continue;
            const std::uint32_t s = t + read_u32(t + o);
            const std::uint32_t j = s & ~1u;
            if (!(s & 1) || j < code_start || j >= code_end) continue;
            if (static_cast<std::uint64_t>(j) + 12 <= code_end && thumb_pushes_lr(j) &&
                looks_like_code(j, true, true)) {
                prologue.insert(j);
                candidates.push_back(j);
            } else if (has_halfword(j) && read_u16(j) == 0x4770) {
                // 0x4770 is BX LR, an empty function. It may fill a slot but does not count
                // towards the two prologues needed to accept the table.
                candidates.push_back(j);
            }
        }
        if (prologue.size() >= 2)
            for (std::uint32_t j : candidates) propose_callback(j, 1);
    }
}

// Looks for further prologues in ranges where code runs at another address than it is stored.
// Finds are returned, not queued, and are checked for repeats against entries and each other.
std::vector<FinderEntry> FunctionFinder::scan_alias_prologues() {
    std::vector<FinderEntry> out;
    if (alias_ranges.empty()) return out;
    std::unordered_set<std::uint64_t> keys;
    for (const FinderEntry& e : entries) keys.insert(finder_key(e.pc, e.thumb));
    DecodedInsn d;
    for (const AliasRange& r : alias_ranges) {
        const std::uint64_t end = static_cast<std::uint64_t>(r.start) + r.size;
        // A range is searched in a mode only if it already holds an entry in that mode, so data is
        // not scanned as the wrong instruction set.
        bool arm = false, thumb = false;
        for (const FinderEntry& e : entries)
            if (e.pc >= r.start && e.pc < end) (e.thumb == 1 ? thumb : arm) = true;
        auto propose = [&](std::uint32_t c, std::uint8_t m) {
            if (looks_like_code(c, m, true) && keys.insert(finder_key(c, m)).second)
                out.push_back({c, m, "", c + r.target - r.start, 1, 0});
        };
        if (arm) {
            for (std::uint64_t a = (static_cast<std::uint64_t>(r.start) + 3) & ~3ull; a + 4 <= end; a += 4) {
                const auto A = static_cast<std::uint32_t>(a);
                if (!has_word(A)) break;
                armv4t::decode_arm(&d, read_u32(A), A);
                // Matches an ARM push, a store that moves r13 down and writes it back with at
                // least one register listed.
                if (d.op == OpKind::STM && !d.block.load && d.block.writeback && d.block.rn == 13 &&
                    d.block.pre_index && !d.block.up && d.block.register_list) {
                    // 0xE1A0C00D is MOV r12, SP, which can precede the push, so the function
                    // starts one word earlier. The bound keeps that read inside the range.
                    const bool mov_ip = a >= static_cast<std::uint64_t>(r.start) + 4 && read_u32(A - 4) == 0xE1A0C00Du;
                    propose(mov_ip ? A - 4 : A, 0);
                }
            }
        }
        if (thumb) {
            for (std::uint64_t h = (static_cast<std::uint64_t>(r.start) + 1) & ~1ull; h + 2 <= end; h += 2) {
                const auto H = static_cast<std::uint32_t>(h);
                if (!has_halfword(H)) break;
                const std::uint16_t v = read_u16(H);
                // Matches a Thumb PUSH with a non-empty list, where bit 8 stands for LR: 0xB510
                // pushes r4 and LR. LR is not required here.
                if ((v & 0xFE00u) == 0xB400u && (v & 0x1FFu) != 0) propose(H, 1);
            }
        }
    }
    return out;
}

}  // namespace selfheal
