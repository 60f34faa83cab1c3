// Callback values: constant register values followed through Thumb code;
// code addresses that are stored, or called through a BX veneer, become
// entries. Runs only with a code window.
#include <cstdio>

#include "armv4t/decoder.h"
#include "armv4t/finder/function_finder.h"

namespace selfheal {

using armv4t::DecodedInsn;
using armv4t::OpKind;

namespace {

// A call is followed while depth is at most 15, and every BL that is followed adds one, so a chain
// of calls ends even if its contexts keep changing.
constexpr std::uint32_t kMaxDepth = 15;
constexpr std::size_t kBranchContextLimit = 4096;
constexpr std::size_t kBranchCallsiteLimit = 65536;
constexpr std::size_t kCallsiteLimit = 262144;
// Steps for one run of trace_callback_values, shared by the paths it forks; a nested call starts
// with a fresh budget of its own.
constexpr int kStepBudget = 8192;
// Paths stay inside the 2048 bytes that start at the entry, so the last halfword that can be
// decoded is at entry + 2046.
constexpr std::uint32_t kWindow = 2048;
// Compared with <=, so a branch may still queue a state when 15 are waiting, which makes 16. The
// forks made for AND do not consult this limit.
constexpr std::size_t kMaxPending = 15;

// A register's value counts only while valid is set. source is the address of the word that an LDR
// read the value from, or 0 when the value was computed, was an immediate or came in as an
// argument.
struct Slot {
    std::uint8_t valid = 0;
    std::uint32_t value = 0;
    std::uint32_t source = 0;
};

// One path through the code. It is copied whole at a fork, so what one path learns never reaches
// another. The four flags mean something only while flags_valid is set.
struct CallbackState {
    std::uint32_t pc = 0;
    Slot r[16];
    std::uint8_t flags_valid = 0;
    std::uint8_t n = 0, z = 0, c = 0, v = 0;
};

// Reads the flags without looking at flags_valid, so the caller must test that first. After
// comparing 3 with 5 the flags are n=1, z=0, c=0, v=0: conditions 3 (unsigned lower) and 11
// (signed less) hold, while 2 and 10 do not.
bool condition_holds(const CallbackState& s, std::uint8_t cond) {
    switch (cond) {
        case 0: return s.z;
        case 1: return !s.z;
        case 2: return s.c;
        case 3: return !s.c;
        case 4: return s.n;
        case 5: return !s.n;
        case 6: return s.v;
        case 7: return !s.v;
        case 8: return s.c && !s.z;
        case 9: return !s.c || s.z;
        case 10: return s.n == s.v;
        case 11: return s.n != s.v;
        case 12: return !s.z && s.n == s.v;
        case 13: return s.z || s.n != s.v;
        default: return true;
    }
}

}  // namespace

// Takes a value with bit 0 set as a Thumb pointer: 0x08001235 names the code at 0x08001234. Even
// values are dropped, as are targets outside the window, in data or not mapped.
void FunctionFinder::add_callback_entry(std::uint32_t v) {
    if (code_end <= code_start || !(v & 1)) return;
    const std::uint32_t e = v & ~1u;
    if (e < code_start || e >= code_end || !map_address(e, nullptr) || in_data_range(e)) return;
    const std::uint64_t key = finder_key(e, 1);
    if (entry_keys.count(key)) return;
    // Either the target pushes LR, looks like code and has 12 bytes of room before the window
    // ends, or it passes as a small leaf. The key is stored after this test, so a rejected address
    // leaves no trace in entry_keys.
    const bool qualifies =
        (static_cast<std::uint64_t>(e) + 12 <= code_end && thumb_pushes_lr(e) && looks_like_code(e, true, true)) ||
        is_small_leaf(e);
    if (!qualifies) return;
    entry_keys.insert(key);
    callback_entries.push_back({e, 1, "", 0, 1, 0});
}

// Interprets Thumb code from entry with the registers r0 to r3 that mask marks as known, and calls
// itself for every BL with the argument values known there. Results appear in callback_entries and
// entry_keys. Outside branch mode an empty mask ends the call at once, since there would be no
// constant to follow.
void FunctionFinder::trace_callback_values(std::uint32_t entry, std::uint8_t mask, const std::uint32_t values[4],
                                           std::uint32_t depth, std::uint8_t branch_mode, std::uint32_t domain) {
    if (depth > kMaxDepth || code_end <= code_start || (mask == 0 && !branch_mode) || (entry & 1) ||
        !map_address(entry, nullptr) || !has_bytes(entry, 2) || in_data_range(entry))
        return;
    // Callees inherit the domain, except that a branch-mode trace moves them to domain 2. They run
    // with branch_mode 0, so their contexts are counted in the branch call-site set and cannot use
    // up the ordinary one.
    std::uint32_t call_domain = domain;
    if (branch_mode) {
        if (branch_contexts.size() >= kBranchContextLimit) {
            if (!branch_budget_reported) {
                branch_budget_reported = 1;
                std::fprintf(stderr,
                             "[finder] callback branch analysis budget exhausted; additional branch contexts remain "
                             "unexamined\n");
                std::fflush(stderr);
            }
            return;
        }
        // In branch mode the entry alone is the key: a second trace of the same entry is skipped
        // even when other registers are known.
        if (!branch_contexts.insert(entry).second) return;
        call_domain = 2;
    } else {
        // Domains 1 and 2 keep their own context set and their own reported flag, so exhausting
        // one leaves the others working and each prints its message once.
        CallbackContextSet* set = &callsite_contexts;
        std::uint8_t* reported = &callsite_budget_reported;
        std::size_t limit = kCallsiteLimit;
        const char* word = "call-site";
        if (domain == 2) {
            set = &branch_callsite_contexts;
            reported = &branch_callsite_budget_reported;
            limit = kBranchCallsiteLimit;
            word = "branch call-site";
        } else if (domain == 1) {
            set = &byte_callsite_contexts;
            reported = &byte_callsite_budget_reported;
            word = "byte-domain call-site";
        }
        if (set->size() >= limit) {
            if (!*reported) {
                *reported = 1;
                std::fprintf(stderr,
                             "[finder] callback %s analysis budget exhausted; additional contexts remain unexamined\n",
                             word);
                std::fflush(stderr);
            }
            return;
        }
        CallbackContext ctx;
        ctx.entry = entry;
        ctx.mask = mask;
        // Registers outside the mask are stored as 0, so a leftover value in an unknown register
        // cannot make two equal contexts differ.
        for (int i = 0; i < 4; ++i) ctx.values[i] = (mask & (1u << i)) ? values[i] : 0;
        // The context is recorded before the walk starts. A function that calls itself with the
        // same known arguments therefore stops here instead of recursing down to the depth limit.
        if (!set->insert(ctx).second) return;
    }

    std::vector<CallbackState> pending;
    {
        CallbackState s;
        s.pc = entry;
        for (int i = 0; i < 4; ++i)
            if (mask & (1u << i)) s.r[i] = {1, values[i], 0};
        pending.push_back(s);
    }
    int budget = kStepBudget;
    DecodedInsn d, lo, first;
    // Pending states are taken from the back, so the newest fork is walked to its end before older
    // ones.
    while (!pending.empty() && budget > 0) {
        CallbackState s = pending.back();
        pending.pop_back();
        for (;;) {
            // Running out of steps returns instead of breaking, which drops the waiting states
            // too.
            if (budget <= 0) return;
            --budget;
            // Branch targets are queued unchecked and tested here when their path resumes. The sum
            // is done in 64 bits so an entry near the top of the address space does not wrap.
            if (s.pc < entry || static_cast<std::uint64_t>(s.pc) + 2 > static_cast<std::uint64_t>(entry) + kWindow ||
                !has_bytes(s.pc, 2) || in_data_range(s.pc))
                break;
            armv4t::decode_thumb(&d, read_u16(s.pc), s.pc);
            if (d.undefined || d.op == OpKind::SWI) break;
            if (d.op == OpKind::B) {
                // The target inherits the registers and flags of this path. With 16 or more states
                // waiting it is dropped without notice.
                auto push_target = [&] {
                    if (pending.size() <= kMaxPending) {
                        CallbackState t = s;
                        t.pc = d.branch_target;
                        pending.push_back(t);
                    }
                };
                if (d.cond == armv4t::kCondAlways) {
                    push_target();
                    break;
                }
                // With known flags one side of the branch is followed. Otherwise both are: the
                // target is queued and this path falls through.
                if (s.flags_valid) {
                    if (condition_holds(s, d.cond)) {
                        push_target();
                        break;
                    }
                    s.pc += 2;
                    continue;
                }
                push_target();
                s.pc += 2;
                continue;
            }
            if (d.op == OpKind::BL_HI) {
                if (!has_bytes(s.pc + 2, 2)) break;
                if (armv4t::decode_thumb(&lo, read_u16(s.pc + 2), s.pc + 2)->op != OpKind::BL_LO) break;
                // A Thumb BL is two halfwords: the first supplies the upper part of the target
                // relative to pc, the second adds the low part.
                const std::uint32_t callee = (d.branch_target + lo.aux_imm) & ~1u;
                if (!has_bytes(callee, 2) || in_data_range(callee)) break;
                armv4t::decode_thumb(&first, read_u16(callee), callee);
                // A callee that starts with BX on a known register is a veneer, so the register's
                // value is the real target and its bit 0 the mode. Register 14 is excluded because
                // the BL has just overwritten LR, which makes the tracked slot stale.
                if (first.op == OpKind::BX && first.rm <= 13 && s.r[first.rm].valid) {
                    const Slot& r = s.r[first.rm];
                    const std::uint32_t t = r.value & ~1u;
                    const std::uint8_t m = r.value & 1;
                    if (t >= code_start && t < code_end && map_address(t, nullptr) && looks_like_code(t, m, false) &&
                        entry_keys.insert(finder_key(t, m)).second)
                        callback_entries.push_back({t, m, "", 0, 1, 0});
                    // If the target was loaded from memory, the word just before it is tried as a
                    // pointer too: a value read from 0x08000104 also offers the word at
                    // 0x08000100. The comparisons reject source 0 and keep the subtraction from
                    // leaving the image.
                    if (t >= code_start && t < code_end && map_address(t, nullptr) && looks_like_code(t, m, false) &&
                        r.source >= image_base + 4u && r.source >= 4 && has_bytes(r.source - 4, 4))
                        add_callback_entry(read_u32(r.source - 4));
                    break;
                }
                std::uint8_t cmask = 0;
                std::uint32_t cvalues[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; ++i)
                    if (s.r[i].valid) {
                        cmask |= static_cast<std::uint8_t>(1u << i);
                        cvalues[i] = s.r[i].value;
                    }
                trace_callback_values(callee, cmask, cvalues, depth + 1, 0, call_domain);
                // Values survive the call where the callee is known to preserve their register.
                // The others are cleared, and so are LR and the flags, because keeping them would
                // carry stale constants past the call. Without a valid answer the path ends.
                const PreservationResult p = preserved_registers(callee, 1, 0);
                if (!p.valid) break;
                for (int k = 0; k <= 13; ++k)
                    if (!(p.preserved & (1u << k))) s.r[k] = {};
                s.r[14] = {};
                s.flags_valid = 0;
                s.pc += 4;
                continue;
            }
            if (d.ends_block || d.is_call || d.cond != armv4t::kCondAlways) break;
            // This comes before the switch so that CMP can make the flags known again in its own
            // case.
            if (d.set_flags) s.flags_valid = 0;
            auto set_rd = [&](Slot v) {
                if (d.rd <= 14) s.r[d.rd] = v;
            };
            // The second operand.
            bool have_b = false;
            std::uint32_t b = 0;
            if (!d.operand2.is_register) {
                have_b = true;
                b = d.operand2.imm;
            } else {
                const armv4t::ShiftedRegister& r = d.operand2.reg;
                // Shifts by a register amount and rotates leave the operand unknown. For LSR and
                // ASR an encoded amount of 0 means 32, so LSR gives 0 and ASR fills with the sign
                // bit: 0x80000000 becomes 0xFFFFFFFF.
                if (!r.shift_by_register && r.rm <= 14 && s.r[r.rm].valid && r.shift_amount <= 32) {
                    const std::uint32_t x = s.r[r.rm].value;
                    const std::uint32_t n = r.shift_amount;
                    if (r.shift_type == armv4t::kShiftLsl) {
                        have_b = true;
                        b = n >= 32 ? 0 : x << n;
                    } else if (r.shift_type == armv4t::kShiftLsr) {
                        have_b = true;
                        b = (n == 0 || n >= 32) ? 0 : x >> n;
                    } else if (r.shift_type == armv4t::kShiftAsr) {
                        have_b = true;
                        b = (n == 0 || n >= 32) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> 31)
                                                : static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> n);
                    }
                }
            }
            bool have_a = false;
            std::uint32_t a = 0;
            if (d.rn == 15) {
                if (!d.operand2.is_register) {
                    have_a = true;
                    // The pc reads as the instruction address plus 4, rounded down to a word: at
                    // 0x08000102 this gives 0x08000104.
                    a = (s.pc + 4) & ~3u;
                }
            } else if (d.rn <= 14 && s.r[d.rn].valid) {
                have_a = true;
                a = s.r[d.rn].value;
            }
            switch (d.op) {
                case OpKind::AND:
                case OpKind::EOR:
                case OpKind::SUB:
                case OpKind::ADD:
                case OpKind::ORR:
                case OpKind::BIC:
                    if (have_a && have_b) {
                        std::uint32_t v = 0;
                        switch (d.op) {
                            case OpKind::AND: v = a & b; break;
                            case OpKind::EOR: v = a ^ b; break;
                            case OpKind::SUB: v = a - b; break;
                            case OpKind::ADD: v = a + b; break;
                            case OpKind::ORR: v = a | b; break;
                            default: v = a & ~b; break;
                        }
                        set_rd({1, v, 0});
                    } else if (d.op == OpKind::AND && have_a != have_b) {
                        // With one operand known, the result can only be a subset of its bits. For
                        // at most four bits within the low byte every subset gets its own path: a
                        // mask of 5 forks with 5, 4 and 1, and the current path continues with 0.
                        // This lets an index taken from unknown data still reach each table slot.
                        const std::uint32_t present = have_a ? a : b;
                        if (present <= 0xFF && __builtin_popcount(present) <= 4) {
                            for (std::uint32_t m = present; m != 0; m = (m - 1) & present) {
                                CallbackState fork = s;
                                if (d.rd <= 14) fork.r[d.rd] = {1, m, 0};
                                fork.flags_valid = 0;
                                fork.pc = s.pc + 2;
                                pending.push_back(fork);
                            }
                            set_rd({1, 0, 0});
                            s.flags_valid = 0;
                        } else {
                            set_rd({});
                        }
                    } else {
                        set_rd({});
                    }
                    break;
                case OpKind::MOV:
                    // A plain register copy keeps the source address, so a pointer moved to
                    // another register before a veneer call can still be traced to its table.
                    if (!d.operand2.is_register) set_rd({1, d.operand2.imm, 0});
                    else if (have_b)
                        set_rd({1, b,
                                d.operand2.reg.shift_type == 0 && d.operand2.reg.shift_amount == 0
                                    ? s.r[d.operand2.reg.rm].source
                                    : 0u});
                    else set_rd({});
                    break;
                case OpKind::CMP:
                    if (d.rn <= 14 && s.r[d.rn].valid && have_b) {
                        // c is set when the subtraction needs no borrow, and v when the operands
                        // differ in sign and the result's sign differs from a.
                        const std::uint32_t r = a - b;
                        s.flags_valid = 1;
                        s.n = r >> 31;
                        s.z = a == b;
                        s.c = a >= b;
                        s.v = (((a ^ b) & (a ^ r)) >> 31) & 1;
                    } else {
                        s.flags_valid = 0;
                    }
                    break;
                // These write no register, so they must not reach the default case, which would
                // clear rd.
                case OpKind::TST:
                case OpKind::TEQ:
                case OpKind::CMN: break;
                case OpKind::MUL:
                    if (d.rm <= 14 && d.rs <= 14 && s.r[d.rm].valid && s.r[d.rs].valid)
                        set_rd({1, s.r[d.rm].value * s.r[d.rs].value, 0});
                    else set_rd({});
                    break;
                case OpKind::LDR:
                case OpKind::LDRH:
                case OpKind::LDRSH:
                case OpKind::LDRB:
                case OpKind::LDRSB: {
                    const std::uint32_t size = d.op == OpKind::LDR                               ? 4
                                               : (d.op == OpKind::LDRB || d.op == OpKind::LDRSB) ? 1
                                                                                                 : 2;
                    bool have = false;
                    std::uint32_t addr = 0;
                    // Forms that write back or index after the access leave the loaded register
                    // unknown.
                    if (!d.mem.writeback && d.mem.pre_index) {
                        std::uint32_t base = 0;
                        bool have_base = false;
                        if (d.mem.rn == 15) {
                            base = (s.pc + 4) & ~3u;
                            have_base = true;
                        } else if (d.mem.rn <= 14 && s.r[d.mem.rn].valid) {
                            base = s.r[d.mem.rn].value;
                            have_base = true;
                        }
                        std::uint32_t off = d.mem.imm;
                        bool have_off = true;
                        if (d.mem.register_offset) {
                            const armv4t::ShiftedRegister& m = d.mem.reg;
                            have_off = m.rm <= 14 && s.r[m.rm].valid && !m.shift_by_register && m.shift_type == 0 &&
                                       m.shift_amount < 32;
                            off = have_off ? s.r[m.rm].value << m.shift_amount : 0;
                        }
                        if (have_base && have_off) {
                            have = true;
                            addr = d.mem.up ? base + off : base - off;
                        }
                    }
                    Slot out{};
                    // Only aligned addresses backed by the image give a constant; a load from
                    // anywhere else makes the register unknown.
                    if (have && addr % size == 0 && map_address(addr, nullptr) && has_bytes(addr, size)) {
                        std::uint32_t v;
                        if (size == 4) {
                            v = read_u32(addr);
                            // Word loads alone record their address, since a halfword or byte
                            // cannot hold a whole code pointer.
                            out = {1, v, addr};
                        } else if (size == 2) {
                            v = read_u16(addr);
                            if (d.op == OpKind::LDRSH) v = static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
                            out = {1, v, 0};
                        } else {
                            std::uint32_t m;
                            if (map_address(addr, &m)) {
                                v = image[m - image_base];
                                if (d.op == OpKind::LDRSB) v = static_cast<std::uint32_t>(static_cast<std::int8_t>(v));
                                out = {1, v, 0};
                            }
                        }
                    }
                    set_rd(out);
                    break;
                }
                case OpKind::STR:
                    // Where the value is stored does not matter: a known value written as a word
                    // is offered as a callback, and add_callback_entry does the filtering.
                    if (!d.mem.writeback && d.rd <= 14 && s.r[d.rd].valid) add_callback_entry(s.r[d.rd].value);
                    break;
                case OpKind::STRB:
                case OpKind::STRH: break;
                case OpKind::LDM:
                case OpKind::STM:
                    // Loaded registers become unknown, and so does a base that is written back. A
                    // store otherwise changes no tracked register.
                    if (d.block.load)
                        for (int r = 0; r < 16; ++r)
                            if (d.block.register_list & (1u << r)) s.r[r] = {};
                    if (d.block.writeback && d.block.rn <= 15) s.r[d.block.rn] = {};
                    break;
                default:
                    // An operation not modelled above makes its destination unknown, so no stale
                    // constant survives it.
                    if (d.rd <= 15) s.r[d.rd] = {};
                    break;
            }
            s.pc += 2;
        }
    }
}

}  // namespace selfheal
