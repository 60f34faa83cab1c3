// Probes of a candidate Thumb entry: the work-RAM bases its first
// instructions store through, and whether it is a small leaf.
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/finder/function_finder.h"

namespace selfheal {

using armv4t::DecodedInsn;
using armv4t::OpKind;

namespace {

// The window is in bytes, so at most 32 halfwords starting at the entry are examined; the last one
// may begin at entry + 62.
constexpr std::uint32_t kProbeWindow = 64;

bool in_work_ram(std::uint32_t v) { return v >= 0x02000000u && v <= 0x03FFFFFFu; }

// One register's state during the straight-line probe. A nonzero ram_base is the literal word the
// value was derived from; 0 can mean "none" because work RAM begins at 0x02000000.
struct ProbeReg {
    std::uint8_t valid = 0;
    std::uint32_t value = 0;
    std::uint32_t ram_base = 0;
};

}  // namespace

// Follows the code in address order without taking branches, evaluating registers from literals
// and immediates. Stopping early is not a failure: the bases found so far are still returned,
// sorted and without duplicates.
std::vector<std::uint32_t> FunctionFinder::ram_store_bases(std::uint32_t e) const {
    std::set<std::uint32_t> bases;
    if ((e & 1) || e < code_start || e >= code_end) return {};
    ProbeReg regs[15];
    DecodedInsn d;
    // The counter is 64 bits wide so that the limit checks cannot wrap for an entry near the top
    // of the address space.
    for (std::uint64_t g = e;; g += 2) {
        if (g + 2 > static_cast<std::uint64_t>(e) + kProbeWindow || g + 2 > code_end) break;
        const auto at = static_cast<std::uint32_t>(g);
        if (!has_bytes(at, 2) || in_data_range(at)) break;
        armv4t::decode_thumb(&d, read_u16(at), at);
        if (d.undefined || d.ends_block || d.is_call || d.op == OpKind::SWI) break;
        bool stop = false;
        // Only r0 to r14 are tracked, so a write to r15 ends the probe instead of indexing past
        // the array.
        auto write = [&](std::uint8_t r, ProbeReg v) {
            if (r > 14) {
                stop = true;
                return;
            }
            regs[r] = v;
        };
        const armv4t::ShiftedRegister& op2 = d.operand2.reg;
        const bool plain =
            d.operand2.is_register && !op2.shift_by_register && op2.shift_type == 0 && op2.shift_amount == 0;
        switch (d.op) {
            // Compares set flags only; clearing rd here would lose a value that is still good.
            case OpKind::TST:
            case OpKind::TEQ:
            case OpKind::CMP:
            case OpKind::CMN: break;
            case OpKind::MOV:
                if (!d.operand2.is_register) write(d.rd, {1, d.operand2.imm, 0});
                else if (plain) write(d.rd, op2.rm <= 14 ? regs[op2.rm] : ProbeReg{});
                else write(d.rd, {});
                break;
            case OpKind::ADD:
            case OpKind::SUB: {
                ProbeReg out{};
                if (d.rn <= 14 && regs[d.rn].valid) {
                    bool have = false;
                    std::uint32_t operand = 0;
                    if (!d.operand2.is_register) {
                        have = true;
                        operand = d.operand2.imm;
                    } else if (plain && op2.rm <= 14 && regs[op2.rm].valid && regs[op2.rm].ram_base == 0) {
                        have = true;
                        operand = regs[op2.rm].value;
                    }
                    if (have) {
                        const std::uint32_t v =
                            d.op == OpKind::ADD ? regs[d.rn].value + operand : regs[d.rn].value - operand;
                        // A result outside work RAM stays known but loses its base for good:
                        // 0x02000000 - 4 gives 0x01FFFFFC with base 0, and adding 4 back does not
                        // restore it.
                        out = {1, v, in_work_ram(v) ? regs[d.rn].ram_base : 0u};
                    }
                }
                write(d.rd, out);
                break;
            }
            case OpKind::LDR:
                if (d.mem.rn == 15 && !d.mem.register_offset && !d.mem.writeback) {
                    // The PC reads as the instruction address rounded down to a word, plus 4. At
                    // 0x08000102 with an offset of 8 the literal is at 0x0800010C.
                    const std::uint32_t lit = d.mem.up ? (at & ~3u) + 4 + d.mem.imm : (at & ~3u) + 4 - d.mem.imm;
                    if (has_bytes(lit, 4)) {
                        const std::uint32_t v = read_u32(lit);
                        write(d.rd, {1, v, in_work_ram(v) ? v : 0u});
                    } else {
                        write(d.rd, {});
                    }
                } else {
                    write(d.rd, {});
                }
                break;
            case OpKind::STR:
            case OpKind::STRH:
            case OpKind::STRB: {
                if (!d.mem.pre_index || d.mem.writeback) break;
                const std::uint32_t size = d.op == OpKind::STR ? 4 : d.op == OpKind::STRH ? 2 : 1;
                if (d.mem.rn > 14) {
                    stop = true;
                    break;
                }
                const ProbeReg& b = regs[d.mem.rn];
                if (!b.valid) break;
                std::uint32_t addr;
                if (!d.mem.register_offset) {
                    addr = d.mem.up ? b.value + d.mem.imm : b.value - d.mem.imm;
                } else {
                    const armv4t::ShiftedRegister& m = d.mem.reg;
                    // This leaves the switch, not the loop: a store with an unknown or shifted
                    // offset is passed over and the probe goes on.
                    if (m.rm > 14 || !regs[m.rm].valid || m.shift_type || m.shift_by_register || m.shift_amount) break;
                    addr = d.mem.up ? b.value + regs[m.rm].value : b.value - regs[m.rm].value;
                }
                // The whole store must fit in work RAM and be aligned, so a word at 0x03FFFFFE
                // does not count. The literal base is what gets recorded, not the address stored
                // to.
                if (b.ram_base != 0 && addr >= 0x02000000u && static_cast<std::uint64_t>(addr) + size <= 0x04000000u &&
                    addr % size == 0)
                    bases.insert(b.ram_base);
                break;
            }
            case OpKind::STM:
                // A push moves r13 by an amount not tracked here, so its value is forgotten. Other
                // block stores end the probe.
                if (d.block.rn == 13 && d.block.pre_index && !d.block.up && d.block.writeback) regs[13] = {};
                else stop = true;
                break;
            case OpKind::LDM: stop = true; break;
            // An operation not modelled above makes its destination unknown, so a stale value
            // cannot reach a later store.
            default: write(d.rd, {}); break;
        }
        if (stop) break;
    }
    return {bases.begin(), bases.end()};
}

// Explores both sides of conditional branches with a worklist. One unacceptable instruction on a
// reachable path rejects the entry, and so does a path that leaves the window or the code before
// returning.
bool FunctionFinder::is_small_leaf(std::uint32_t e) const {
    if ((e & 1) || e < code_start || static_cast<std::uint64_t>(e) + 2 > code_end) return false;
    std::vector<std::uint32_t> stack{e};
    std::unordered_set<std::uint32_t> visited;
    bool returned = false;
    DecodedInsn d;
    // These are the registers a callee may change without saving under the ARM calling convention.
    // Leaving out r14 also means that BX r14 still uses the return address the caller left.
    auto dest_ok = [](std::uint8_t r) { return r <= 3 || r == 12; };
    while (!stack.empty()) {
        const std::uint32_t a = stack.back();
        stack.pop_back();
        // Paths that split and join again reach the same address twice; it is checked once.
        if (!visited.insert(a).second) continue;
        if (static_cast<std::uint64_t>(a) + 2 > static_cast<std::uint64_t>(e) + kProbeWindow ||
            static_cast<std::uint64_t>(a) + 2 > code_end || !has_bytes(a, 2) || in_data_range(a))
            return false;
        armv4t::decode_thumb(&d, read_u16(a), a);
        if (d.undefined || d.is_call || d.op == OpKind::SWI) return false;
        if (d.op == OpKind::BX) {
            if (d.rm != 14) return false;
            returned = true;
            continue;
        }
        if (d.op == OpKind::B) {
            // Branches to the same or an earlier address are refused, so an accepted leaf has no
            // loops.
            if (d.branch_target <= a) return false;
            stack.push_back(d.branch_target);
            if (d.cond != armv4t::kCondAlways) stack.push_back(a + 2);
            continue;
        }
        // This relies on the declaration order of OpKind: kinds numbered above MUL are refused
        // before the switch sees them.
        if (d.ends_block || d.op > OpKind::MUL) return false;
        if (armv4t::writes_alu_result(d.op) || d.op == OpKind::MUL) {
            if (!dest_ok(d.rd)) return false;
        } else {
            switch (d.op) {
                case OpKind::TST:
                case OpKind::TEQ:
                case OpKind::CMP:
                case OpKind::CMN: break;
                case OpKind::LDR:
                case OpKind::LDRB:
                case OpKind::LDRH:
                case OpKind::LDRSB:
                case OpKind::LDRSH:
                    // Writeback would change a base register that dest_ok never checked, and an
                    // r13 base would mean a stack access.
                    if (!dest_ok(d.rd) || d.mem.writeback || d.mem.rn == 13) return false;
                    break;
                case OpKind::STR:
                case OpKind::STRB:
                case OpKind::STRH:
                    if (d.mem.writeback || d.mem.rn == 13) return false;
                    break;
                default: return false;
            }
        }
        stack.push_back(a + 2);
    }
    return returned;
}

}  // namespace selfheal
