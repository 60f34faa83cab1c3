// Register preservation: which registers every return of a candidate hands
// back unchanged, followed on symbolic tags through branches and calls.
#include <map>
#include <set>

#include "armv4t/decoder.h"
#include "armv4t/finder/function_finder.h"

namespace selfheal {

using armv4t::DecodedInsn;
using armv4t::OpKind;

namespace {

// Runs a candidate symbolically instead of with real values: each register holds a tag that says
// which entry value it carries, and stack slots remember the tags stored in them. A work list
// holds one state per open path, and calls recurse into the callee for its own result. Returns are
// combined with AND, so a register counts as preserved only if every return reached hands it back.
// Anything the walk cannot follow fails the whole candidate. Results, failures included, are
// memoized by address and mode.
constexpr std::int32_t kSpTag = 0x10000;
// Tags 0 to 15 name the entry value of that register, and values around 0x10000 are the entry sp
// plus a byte offset. This one matches neither, so an unknown value cannot pass as preserved.
constexpr std::int32_t kUnknown = -1;
constexpr std::uint32_t kMaxDepth = 11;
// Counts instructions over all paths of one candidate; a callee gets a budget of its own.
constexpr int kStepBudget = 2048;
// Measured upward from the entry, so a branch to code before the entry also fails the walk.
constexpr std::uint32_t kWindow = 4096;
constexpr std::size_t kMaxSlots = 128;

// The range is the entry sp plus or minus 4096 bytes, far above the register tags.
bool stack_relative(std::int32_t tag) { return tag >= 0xF000 && tag <= 0x11000; }

struct PathState {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    std::int32_t tags[16] = {};
    // Keyed by byte offset from the entry sp. After a push of r4 and lr, slot -8 holds tag 4 and
    // slot -4 holds tag 14.
    std::map<std::int32_t, std::int32_t> slots;
};

std::uint16_t return_mask(const PathState& s) {
    std::uint16_t m = 0;
    for (int k = 0; k <= 12; ++k)
        if (s.tags[k] == k) m |= static_cast<std::uint16_t>(1u << k);
    // The stack pointer has its own tag, so the plain comparison of the loop above does not fit
    // it. Bit 15 is not set here.
    if (s.tags[13] == kSpTag) m |= 1u << 13;
    if (s.tags[14] == 14) m |= 1u << 14;
    return m;
}

std::vector<std::uint32_t> signature(const PathState& s) {
    std::vector<std::uint32_t> sig;
    // 18 is the pc, the mode and 16 register tags; each slot adds two values. The map is ordered,
    // so equal states give equal vectors.
    sig.reserve(18 + 2 * s.slots.size());
    sig.push_back(s.pc);
    sig.push_back(s.thumb ? 2 : 4);
    for (std::int32_t t : s.tags) sig.push_back(static_cast<std::uint32_t>(t));
    for (const auto& [off, tag] : s.slots) {
        sig.push_back(static_cast<std::uint32_t>(off));
        sig.push_back(static_cast<std::uint32_t>(tag));
    }
    return sig;
}

}  // namespace

PreservationResult FunctionFinder::preserved_registers(std::uint32_t entry, std::uint8_t thumb, std::uint32_t depth) {
    const std::uint8_t t1 = thumb == 1 ? 1 : 0;
    const std::uint64_t key = finder_key(entry, t1);
    // Looked up before the depth test, so a callee that is already known still answers at the
    // depth limit.
    if (auto it = preservation_memo.find(key); it != preservation_memo.end()) return it->second;
    const std::uint32_t align = t1 ? 2 : 4;
    // A function that is still being walked further up the call chain gets the empty result, which
    // ends recursion and makes the caller fail.
    if (depth > kMaxDepth || entry % align != 0 || !map_address(entry, nullptr) || !has_bytes(entry, 2) ||
        in_data_range(entry) || preservation_active.count(key))
        return {};
    // Must be undone by the erase at the end; the code between leaves its loops with break and
    // does not return, so the pair stays balanced.
    preservation_active.insert(key);

    // Starts with all bits set because each return can only clear bits.
    PreservationResult result{1, 0xFFFF, 0};
    bool failed = false;
    bool returned = false;
    int budget = kStepBudget;
    std::vector<PathState> work;
    std::set<std::vector<std::uint32_t>> visited;
    {
        PathState s;
        s.pc = entry;
        s.thumb = t1;
        for (int k = 0; k < 16; ++k) s.tags[k] = k;
        s.tags[13] = kSpTag;
        work.push_back(std::move(s));
    }
    auto merge_return = [&](const PathState& s) {
        // If one return restores r4 and another does not, bit 4 ends up clear.
        result.preserved &= return_mask(s);
        returned = true;
    };
    DecodedInsn d, lo;
    while (!work.empty() && !failed) {
        if (budget <= 0) {
            failed = true;
            break;
        }
        PathState s = std::move(work.back());
        work.pop_back();
        for (;;) {
            const std::uint32_t w = s.thumb ? 2 : 4;
            if (s.pc < entry || static_cast<std::uint64_t>(s.pc) + w > static_cast<std::uint64_t>(entry) + kWindow ||
                !has_bytes(s.pc, w) || in_data_range(s.pc) || s.slots.size() > kMaxSlots) {
                failed = true;
                break;
            }
            --budget;
            // A state seen before would repeat the same path, so it stops here without failing. A
            // loop that changes nothing ends this way; one that keeps changing the state runs into
            // a limit.
            if (!visited.insert(signature(s)).second) break;
            if (s.thumb) armv4t::decode_thumb(&d, read_u16(s.pc), s.pc);
            else armv4t::decode_arm(&d, read_u32(s.pc), s.pc);
            if (d.op == OpKind::SWI || d.undefined) {
                failed = true;
                break;
            }
            std::uint32_t width = w;
            if (d.op == OpKind::B) {
                // The taken side is saved for later, while a conditional branch goes on with the
                // fall-through in this loop.
                PathState taken = s;
                taken.pc = d.branch_target;
                work.push_back(std::move(taken));
                if (d.cond == armv4t::kCondAlways) break;
                s.pc += w;
                if (budget <= 0) {
                    failed = true;
                    break;
                }
                continue;
            }
            if (!s.thumb && d.cond != armv4t::kCondAlways) {
                // A conditional ARM instruction may also do nothing, so the unchanged state is
                // queued at the next address. A conditional return thus both returns and
                // continues.
                PathState skipped = s;
                skipped.pc += w;
                work.push_back(std::move(skipped));
            }
            bool path_ends = false;
            auto tag_of = [&](std::uint8_t r) { return r <= 15 ? s.tags[r] : kUnknown; };
            switch (d.op) {
                case OpKind::MOV:
                case OpKind::ADD:
                case OpKind::SUB: {
                    std::int32_t result_tag = kUnknown;
                    const armv4t::ShiftedRegister& r = d.operand2.reg;
                    if (d.op == OpKind::MOV) {
                        // Only a plain register copy carries a tag over; a shift would alter the
                        // value.
                        if (d.operand2.is_register && !r.shift_by_register && r.shift_type == 0 &&
                            r.shift_amount == 0 && r.rm <= 15)
                            result_tag = s.tags[r.rm];
                    } else if (d.rn <= 15 && stack_relative(s.tags[d.rn]) && !d.operand2.is_register) {
                        // Adding or subtracting a constant moves a stack tag: sp minus 16 turns
                        // 0x10000 into 0xFFF0. The sum is 64-bit because the immediate may be
                        // large, and a result out of range becomes unknown.
                        const std::int64_t v =
                            static_cast<std::int64_t>(s.tags[d.rn]) +
                            (d.op == OpKind::ADD ? 1 : -1) * static_cast<std::int64_t>(d.operand2.imm);
                        result_tag = (v >= 0xF000 && v <= 0x11000) ? static_cast<std::int32_t>(v) : kUnknown;
                    }
                    if (d.rd == 15) {
                        // What counts is the tag, not the register: a move from r3 is a return too
                        // if r3 holds the entry lr. The stack must be back at its entry level.
                        if (result_tag == 14 && s.tags[13] == kSpTag) {
                            merge_return(s);
                            path_ends = true;
                        } else {
                            failed = true;
                        }
                    } else if (d.rd <= 15) {
                        s.tags[d.rd] = result_tag;
                    }
                    break;
                }
                case OpKind::BX:
                    if (s.thumb && d.rm == 15) {
                        s.thumb = 0;
                        // BX pc in Thumb continues in ARM state at the aligned pc: from 0x08000102
                        // the next address is 0x08000104. Width 0 keeps the common advance below
                        // from moving past it.
                        s.pc = (s.pc + 4) & ~3u;
                        width = 0;
                    } else if (d.rm <= 15 && s.tags[d.rm] == 14 && s.tags[13] == kSpTag) {
                        merge_return(s);
                        path_ends = true;
                    } else {
                        failed = true;
                    }
                    break;
                case OpKind::BL:
                case OpKind::BL_HI: {
                    std::uint32_t callee;
                    if (d.op == OpKind::BL_HI) {
                        // A Thumb call is two halfwords; without the matching second half there is
                        // no complete target.
                        if (!has_bytes(s.pc + 2, 2) ||
                            armv4t::decode_thumb(&lo, read_u16(s.pc + 2), s.pc + 2)->op != OpKind::BL_LO) {
                            failed = true;
                            break;
                        }
                        // The first half supplies the upper part of the target and the second the
                        // low offset. Width 4 then steps over both.
                        callee = (d.branch_target + lo.aux_imm) & ~1u;
                        width = 4;
                    } else {
                        callee = d.branch_target;
                    }
                    const PreservationResult c = preserved_registers(callee, s.thumb, depth + 1);
                    if (!c.valid) {
                        failed = true;
                        break;
                    }
                    // Registers the callee does not hand back lose their tags. The call itself
                    // overwrites lr, so this function can return only through a copy made earlier.
                    for (int k = 0; k <= 13; ++k)
                        if (!(c.preserved & (1u << k))) s.tags[k] = kUnknown;
                    s.tags[14] = kUnknown;
                    if (c.writes_caller_frame) {
                        if (stack_relative(s.tags[13])) {
                            // The callee's caller frame starts at the current sp. With sp at -16,
                            // slots from -16 upward become unknown and lower ones keep their tags;
                            // with an unknown sp every slot is forgotten.
                            const std::int32_t sp = s.tags[13] - kSpTag;
                            for (auto& [off, tag] : s.slots)
                                if (off >= sp) tag = kUnknown;
                        } else {
                            for (auto& [off, tag] : s.slots) tag = kUnknown;
                        }
                    }
                    // Passed on even when the callee wrote only into this function's own frame, so
                    // the flag errs on the side of caution.
                    result.writes_caller_frame |= c.writes_caller_frame;
                    break;
                }
                case OpKind::LDR:
                case OpKind::STR:
                case OpKind::LDRB:
                case OpKind::STRB:
                case OpKind::LDRH:
                case OpKind::STRH:
                case OpKind::LDRSB:
                case OpKind::LDRSH: {
                    const bool load = d.op == OpKind::LDR || d.op == OpKind::LDRB || d.op == OpKind::LDRH ||
                                      d.op == OpKind::LDRSB || d.op == OpKind::LDRSH;
                    const std::int32_t size = (d.op == OpKind::LDR || d.op == OpKind::STR) ? 4
                                              : (d.op == OpKind::LDRH || d.op == OpKind::STRH || d.op == OpKind::LDRSH)
                                                  ? 2
                                                  : 1;
                    if (d.mem.rn > 15) {
                        if (load && d.rd <= 15) s.tags[d.rd] = kUnknown;
                        break;
                    }
                    const std::int32_t base = s.tags[d.mem.rn];
                    // Without a stack tag the address is not known: a load yields an unknown
                    // value, write-back spoils the base, and the slots stay as they are.
                    if (!stack_relative(base)) {
                        if (load && d.rd <= 15) s.tags[d.rd] = kUnknown;
                        if (d.mem.writeback) s.tags[d.mem.rn] = kUnknown;
                        break;
                    }
                    // On the stack only a fixed offset without base update is followed; other
                    // forms fail the candidate.
                    if (d.mem.register_offset || d.mem.writeback || !d.mem.pre_index) {
                        failed = true;
                        break;
                    }
                    // With sp at tag 0xFFF0 and an offset of 4, this gives -16 + 4 = -12.
                    const std::int32_t off = base - kSpTag + (d.mem.up ? 1 : -1) * static_cast<std::int32_t>(d.mem.imm);
                    if (load) {
                        std::int32_t tag = kUnknown;
                        // Only a whole aligned word can bring back a saved register; a byte or
                        // halfword load gives an unknown value.
                        if (size == 4 && off % 4 == 0) {
                            auto it = s.slots.find(off);
                            if (it != s.slots.end()) tag = it->second;
                        }
                        if (d.rd <= 15) s.tags[d.rd] = tag;
                    } else {
                        // Each slot covers four bytes, so a partial overlap spoils it: a byte
                        // stored at -6 hits the slot at -8. This runs before the new word is
                        // entered, otherwise the store would erase its own tag.
                        for (auto& [so, tag] : s.slots)
                            if (so < off + size && so + 3 >= off) tag = kUnknown;
                        if (size == 4 && off % 4 == 0) s.slots[off] = tag_of(d.rd);
                        // Offsets from 0 upward lie above the entry sp and belong to the caller.
                        if (off >= 0) result.writes_caller_frame = 1;
                    }
                    break;
                }
                case OpKind::LDM:
                case OpKind::STM: {
                    const std::uint16_t list = d.block.register_list;
                    // Write-back to a base that is also in the list leaves no single clear result
                    // to track, so it fails.
                    if (d.block.rn > 14 || list == 0 || (d.block.writeback && (list & (1u << d.block.rn)))) {
                        failed = true;
                        break;
                    }
                    const bool load = d.block.load;
                    const std::int32_t base = s.tags[d.block.rn];
                    const int n = __builtin_popcount(list);
                    if (!stack_relative(base)) {
                        if (load && (list & 0x8000u)) {
                            failed = true;
                            break;
                        }
                        if (load)
                            for (int r = 0; r < 16; ++r)
                                if (list & (1u << r)) s.tags[r] = kUnknown;
                        if (d.block.writeback) s.tags[d.block.rn] = kUnknown;
                        break;
                    }
                    const std::int32_t boff = base - kSpTag;
                    std::int32_t low;
                    // Finds the lowest address of the transfer for all four modes. A push of two
                    // registers is down and pre-indexed: 0 - 8 + 0 = -8.
                    if (d.block.up) low = boff + (d.block.pre_index ? 4 : 0);
                    else low = boff - 4 * n + (d.block.pre_index ? 0 : 4);
                    std::int32_t at = low;
                    // The lowest register uses the lowest address, whatever the direction of the
                    // transfer.
                    for (int r = 0; r < 16; ++r) {
                        if (!(list & (1u << r))) continue;
                        if (load) {
                            auto it = s.slots.find(at);
                            s.tags[r] = it != s.slots.end() ? it->second : kUnknown;
                        } else {
                            s.slots[at] = s.tags[r];
                            if (at >= 0) result.writes_caller_frame = 1;
                        }
                        at += 4;
                    }
                    // Write-back has to come before the return test: a pop of r4 and pc starts at
                    // -8, and only adding 8 brings sp back to its entry tag.
                    if (d.block.writeback) s.tags[d.block.rn] = base + (d.block.up ? 4 * n : -4 * n);
                    if (load && (list & 0x8000u)) {
                        if (s.tags[15] == 14 && s.tags[13] == kSpTag) {
                            merge_return(s);
                            path_ends = true;
                        } else {
                            failed = true;
                        }
                    }
                    break;
                }
                // Comparisons set flags and no register; the default branch would wrongly forget
                // rd.
                case OpKind::TST:
                case OpKind::TEQ:
                case OpKind::CMP:
                case OpKind::CMN: break;
                default:
                    // Instructions not modelled above may lose their destination register, but one
                    // that ends a block or calls makes the path impossible to follow.
                    if (d.ends_block || d.is_call) failed = true;
                    else if (d.rd <= 15) s.tags[d.rd] = kUnknown;
                    break;
            }
            if (failed || path_ends) break;
            s.pc += width;
            if (budget <= 0) {
                failed = true;
                break;
            }
        }
    }
    // Using up the budget fails even if the last path ended cleanly, and so does code that reached
    // no return, such as an endless loop.
    if (failed || budget <= 0 || !returned) result = {};
    preservation_active.erase(key);
    // Failures are stored as well, so a later request for this address and mode gets the answer
    // without a new walk.
    preservation_memo[key] = result;
    return result;
}

}  // namespace selfheal
