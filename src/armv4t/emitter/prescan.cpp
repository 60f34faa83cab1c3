/*
 * Looks ahead through a function's instructions and records facts that the emitter needs before it
 * writes text. prescan_function walks each range once and collects branch labels, idle loop
 * branches, calls that act as jumps, and BX sites that act as returns. For the calls it uses
 * LrScan, which follows the target's control flow to learn whether LR is overwritten before it is
 * read. select_native_regions separately groups eligible instructions into short runs, cut at the
 * branch labels it is given. Decoding either takes an address directly in the image or maps a
 * guest pc to its place there.
 */
#include "armv4t/emitter/prescan.h"

#include "armv4t/decoder.h"
#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// The scans sort opcodes by number, with 1 to 16 for data processing, 23 to 30 for single
// transfers and 35 to 40 for multiplies, so they depend on the order of OpKind.
std::uint32_t k(OpKind op) { return static_cast<std::uint32_t>(op); }

// An LR scan gives up outside these two windows. The last accepted low address is 0x3FFF.
bool in_rom_or_bios(std::uint32_t pc) { return (pc >= 0x08000000u && pc <= 0x0DFFFFFFu) || pc < 0x4000u; }

// State of one scan. Both arms of a conditional branch share the visited set and the budget, so
// 256 instructions is the limit for the whole scan, not for each path.
struct LrScan {
    const CodeImage& image;
    bool thumb;
    AddressSet visited;
    std::uint32_t budget = 256;

    bool reads_operand_lr(const DecodedInsn& d) const {
        const ShifterOperand& o = d.operand2;
        // shift_amount holds a register number only when shift_by_register is set; an immediate
        // shift by 14 does not read LR.
        return o.is_register && (o.reg.rm == 14 || (o.reg.shift_by_register && o.reg.shift_amount == 14));
    }
    bool mem_reads_lr(const DecodedInsn& d) const {
        return d.mem.rn == 14 || (d.mem.register_offset && d.mem.reg.rm == 14);
    }

    // Returns true if LR is overwritten before any read on the paths followed, and false when a
    // read is found or the answer is unknown. Within each instruction, reads are tested before
    // writes, so one that uses LR to compute a new LR counts as a read.
    bool lr_scan(std::uint32_t pc) {
        for (;;) {
            // An address already seen adds nothing new. If its first visit found a read, that
            // false ends the whole scan, so true cannot hide it.
            if (!visited.insert(pc).second) return true;
            if (budget == 0 || !in_rom_or_bios(pc)) return false;
            --budget;
            DecodedInsn d;
            if (!decode_at(image, pc, thumb, d)) return false;
            if (d.undefined || d.op == OpKind::UND) return false;
            const bool always = d.cond == kCondAlways;
            const std::uint32_t op = k(d.op);
            // A call replaces LR, but a conditional one may not run, which leaves the old value
            // alive.
            if (d.op == OpKind::BL) return always;
            if (d.op == OpKind::BL_HI) return true;
            if (d.op == OpKind::B) {
                if (always) {
                    pc = d.branch_target;
                    continue;
                }
                // Both the taken and the fall-through path must pass.
                return lr_scan(d.branch_target) && lr_scan(pc + insn_size(d));
            }
            // Control leaves for a place the scan does not follow, and LR may still be needed
            // there.
            if (d.ends_block || d.writes_pc) return false;
            if ((op >= 1 && op <= 8) || op == 13 || op == 15 || op == 14 || op == 16) {
                if (op != 14 && op != 16 && d.rn == 14) return false;
                if (reads_operand_lr(d)) return false;
                // Only an unconditional write settles the question; after a conditional one the
                // scan goes on.
                if (d.rd == 14 && always) return true;
            } else if (op >= 9 && op <= 12) {
                if (d.rn == 14 || reads_operand_lr(d)) return false;
            } else if (op == 19 || op == 20 || op == 22 || op == 41 || op == 43) {
                return false;
            } else if (op == 23 || op == 25 || op == 27 || op == 29 || op == 30) {
                if (mem_reads_lr(d)) return false;
                if (d.rd == 14 && always) return true;
            } else if (op == 24 || op == 26 || op == 28) {
                // Here rd is the value being stored, so storing LR is a read.
                if (d.rd == 14 || mem_reads_lr(d)) return false;
            } else if (op == 31) {
                if (d.block.user_bank || d.block.rn == 14) return false;
                // 0x4000 is bit 14 of the register list, which is LR. Opcode 31 counts it as a
                // write, opcode 32 as a read.
                if ((d.block.register_list & 0x4000u) && always) return true;
            } else if (op == 32) {
                if (d.block.user_bank || d.block.rn == 14 || (d.block.register_list & 0x4000u)) return false;
            } else if (op == 33 || op == 34) {
                if (d.rn == 14 || d.rm == 14) return false;
                if (d.rd == 14 && always) return true;
            } else if (op >= 35 && op <= 40) {
                // LR in any multiply field, destination included, gives the cautious answer.
                if (d.rd == 14 || d.rn == 14 || d.rs == 14 || d.rm == 14) return false;
            } else if (op == 42) {
                if (d.rd == 14 && always) return true;
            }
            pc += insn_size(d);
        }
    }
};

// Updates the flags that tell which registers still hold the LR value from the start of the range.
// An unconditional plain MOV copies the flag of its source, so MOV r3, lr marks r3; a shifted or
// conditional MOV clears the destination's flag.
void clear_written(const DecodedInsn& d, bool (&flags)[16]) {
    const std::uint32_t op = k(d.op);
    if (d.op == OpKind::MOV) {
        const ShiftedRegister& r = d.operand2.reg;
        const bool plain = d.operand2.is_register && !r.shift_by_register && r.shift_type == kShiftLsl &&
                           r.shift_amount == 0 && d.cond == kCondAlways && r.rm <= 15;
        flags[d.rd & 15] = plain ? flags[r.rm] : false;
    } else if ((op >= 1 && op <= 8) || op == 13 || op == 15 || op == 16 || op == 23 || op == 25 || op == 27 ||
               op == 29 || op == 30 || op == 35 || op == 36 || op == 33 || op == 34 || op == 42) {
        flags[d.rd & 15] = false;
    } else if (op >= 37 && op <= 40) {
        flags[d.rd & 15] = false;
        flags[d.rn & 15] = false;
    } else if (d.op == OpKind::LDM && d.block.load) {
        for (int r = 0; r < 16; ++r) {
            if (d.block.register_list & (1u << r)) flags[r] = false;
        }
    } else if (d.op == OpKind::BL || d.op == OpKind::BL_HI || d.op == OpKind::BL_LO) {
        // LR now holds this call's own return address, not the one the function was entered with.
        flags[14] = false;
    }
}

// Tells whether an instruction rules out an idle loop. Compares, loads, ALU operations and
// multiplies pass unless they write R15; the rest, stores and branches included, are barriers.
bool is_barrier(const DecodedInsn& d) {
    const std::uint32_t op = k(d.op);
    if ((op >= 1 && op <= 8) || (op >= 13 && op <= 16) || op == 23 || op == 25 || op == 27 || op == 29 || op == 30 ||
        op == 35 || op == 36 || op == 42) {
        return d.rd == 15;
    }
    if (op >= 37 && op <= 40) return d.rd == 15 || d.rn == 15;
    if (op >= 9 && op <= 12) return false;
    return true;
}

}  // namespace

bool decode_at(const CodeImage& image, std::uint32_t address, bool thumb, DecodedInsn& out) {
    if (!image.bytes || address < image.base) return false;
    // The offset is 64 bits wide, so adding the size cannot wrap past the bounds test. The bytes
    // are then read in little-endian order.
    const std::uint64_t offset = address - image.base;
    const std::uint32_t size = thumb ? 2u : 4u;
    if (offset + size > image.size) return false;
    const std::uint8_t* p = image.bytes + offset;
    if (thumb) {
        decode_thumb(&out, static_cast<std::uint32_t>(p[0] | (p[1] << 8)), address);
    } else {
        const std::uint32_t word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        decode_arm(&out, word, address);
    }
    return true;
}

// Decodes the instruction that runs at pc from wherever the image stores it. With entry
// 0x03000000, image_address 0x08001000 and pc 0x03000010, the bytes come from 0x08001010. An
// image_address of 0 means the code is stored where it runs.
bool decode_function_insn(const CodeImage& image, std::uint32_t entry, std::uint32_t image_address, std::uint32_t pc,
                          bool thumb, DecodedInsn& out) {
    const std::uint32_t start = image_address ? image_address : entry;
    // Image position pc - entry + start, taken in 64 bits so that no range
    // wraps into the image from outside it.
    const std::int64_t position = static_cast<std::int64_t>(pc) - entry + start;
    if (position < image.base || position > 0xFFFFFFFFll) return false;
    const std::uint64_t offset = static_cast<std::uint64_t>(position) - image.base;
    const std::uint32_t size = thumb ? 2u : 4u;
    if (!image.bytes || offset + size > image.size) return false;
    // Decoded at the guest pc, so that addresses and targets are the guest's.
    const std::uint8_t* p = image.bytes + offset;
    if (thumb) {
        decode_thumb(&out, static_cast<std::uint32_t>(p[0] | (p[1] << 8)), pc);
    } else {
        const std::uint32_t word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        decode_arm(&out, word, pc);
    }
    return true;
}

bool lr_overwritten_at(const CodeImage& image, std::uint32_t target, bool thumb) {
    if (!image.bytes) return false;
    if (!in_rom_or_bios(target)) return false;
    LrScan scan{image, thumb, {}, 256};
    // Bit 0 of the target is cleared because the scan needs the plain instruction address.
    return scan.lr_scan(target & ~1u);
}

// Takes runs of four to eight eligible instructions, greedily from the start. Ten eligible ARM
// instructions at 0x08000100 give one region of eight ending at 0x08000120, and the remaining two
// are left out.
NativeRegions select_native_regions(const CodeRange& range, const CodeImage& image, std::uint32_t entry,
                                    std::uint32_t image_address, bool thumb, const AddressSet& branch_labels,
                                    const AddressSet* alu_immediate_hook_sites) {
    NativeRegions regions;
    const std::uint32_t size = thumb ? 2u : 4u;
    std::uint32_t s = range.start;
    while (s < range.end) {
        std::vector<DecodedInsn> run;
        std::uint32_t pc = s;
        while (run.size() < 8 && pc < range.end) {
            // A label may start a run but not lie inside one, since a branch there would enter the
            // region midway.
            if (!run.empty() && branch_labels.count(pc)) break;
            DecodedInsn d;
            if (!decode_function_insn(image, entry, image_address, pc, thumb, d)) break;
            if (!native_region_eligible(d) || (alu_immediate_hook_sites && alu_immediate_hook_sites->count(pc))) break;
            run.push_back(d);
            if (pc + size < pc) break;
            pc += size;
        }
        if (run.size() > 3) {
            for (const DecodedInsn& d : run) {
                const auto k = static_cast<std::uint32_t>(d.op);
                // These addresses correspond to the NR_REF_ labels that lower_single_transfer
                // jumps to when a range check fails.
                if (k >= 23 && k <= 30) regions.references.insert(d.address);
            }
            // The end key is the address just after the last instruction, so it can equal the
            // start of the next region.
            regions.ends[pc] = s;
            regions.starts[s] = std::move(run);
            s = pc;
        } else {
            // After a short run the search resumes at pc, because a run begun inside it would stop
            // at the same place and be shorter still.
            const std::uint32_t next = run.empty() ? s + size : pc;
            if (next <= s) break;  // the address space ends here
            s = next;
        }
    }
    return regions;
}

PrescanResult prescan_function(const std::vector<CodeRange>& ranges, const CodeImage& image, std::uint32_t entry,
                               std::uint32_t image_address, bool thumb, bool ram_view) {
    PrescanResult result;
    const std::uint32_t size = thumb ? 2u : 4u;
    const std::uint32_t start_address = image_address ? image_address : entry;
    const bool in_place = start_address == entry;
    DecodedInsn prev;
    bool prev_valid = false;
    // Decodes the instruction just before the entry, so that a BX at the entry itself can be
    // matched with a preceding LDM. The test keeps the read from falling below the image base.
    if (!ram_view && start_address >= image.base && start_address - image.base >= size) {
        prev_valid = decode_function_insn(image, entry, image_address, entry - size, thumb, prev);
    }
    for (const CodeRange& range : ranges) {
        bool holds_lr[16] = {};
        holds_lr[14] = true;
        // One below the start, so that a branch back to the first instruction still lies beyond
        // the last barrier.
        std::uint32_t last_barrier = range.start - 1;
        if (range.start != entry) prev_valid = false;
        for (std::uint32_t pc = range.start; pc < range.end; pc += size) {
            DecodedInsn d;
            if (!decode_function_insn(image, entry, image_address, pc, thumb, d)) break;
            if (d.op == OpKind::B && d.branch_target >= range.start && d.branch_target < pc) {
                result.branch_labels.insert(d.branch_target);
                // The loop is idle if no barrier lies between target and branch. LDR at 0x100, CMP
                // at 0x104 and BNE to 0x100 at 0x108 qualify; a store at 0x104 would move
                // last_barrier there and rule it out.
                if (d.branch_target > last_barrier) result.idle_backedge_sites.insert(pc);
            }
            // The target is read from the image at its guest address, which is correct only when
            // the code runs where it is stored.
            if (!ram_view && in_place) {
                std::uint32_t target = 0;
                bool candidate = false;
                if (d.op == OpKind::BL) {
                    target = d.branch_target;
                    candidate = true;
                } else if (d.op == OpKind::BL_LO) {
                    // A Thumb call is two instructions, so the target needs the upper part from
                    // the BL_HI directly before this one.
                    DecodedInsn hi;
                    if (decode_at(image, pc - 2, true, hi) && hi.op == OpKind::BL_HI) {
                        // Decoded at the image address, which equals the guest address here.
                        target = (hi.branch_target + d.aux_imm) & ~1u;
                        candidate = true;
                    }
                }
                const std::uint32_t next = d.op == OpKind::BL ? pc + size : pc + 2;
                // A target that overwrites LR unread cannot return through it, so the call is
                // recorded as a jump. A call to the very next instruction is excluded.
                if (candidate && target != next && lr_overwritten_at(image, target, thumb)) {
                    result.call_jump_targets[pc] = target;
                    if (target >= range.start && target < range.end && target < pc) {
                        result.branch_labels.insert(target);
                    }
                }
            }
            if (d.op == OpKind::BX && d.rm <= 15) {
                // A return address popped from the stack and then branched to, as in POP {r0}
                // followed by BX r0. Only the directly preceding instruction is considered.
                if (prev_valid && prev.op == OpKind::LDM && prev.block.load && prev.block.rn == 13 &&
                    prev.block.writeback && (prev.block.register_list & (1u << d.rm))) {
                    result.bx_return_sites.insert(pc);
                }
                if (holds_lr[d.rm]) result.bx_return_sites.insert(pc);
            }
            // The state is updated after the checks, so each instruction is judged by what came
            // before it. B is itself a barrier, so setting last_barrier earlier would keep every
            // backward branch from counting as idle.
            clear_written(d, holds_lr);
            if (is_barrier(d)) last_barrier = pc;
            prev = d;
            prev_valid = true;
        }
    }
    return result;
}

}  // namespace armv4t
