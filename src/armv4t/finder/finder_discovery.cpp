// Function discovery: the straight-line walk from one entry, its direct
// targets, the resolution of PC writes and the register facts behind them.
#include <cstdio>
#include <mutex>

#include "armv4t/decoder.h"
#include "platform/env/env_switch.h"
#include "armv4t/finder/finder_walk_detail.h"

namespace selfheal {

using armv4t::DecodedInsn;
using armv4t::OpKind;

namespace {

// The count restarts with each block taken from the work list, so this limits one straight run and
// not the whole function. A run that reaches it is closed and the walk goes on with the next
// block.
constexpr std::uint64_t kBlockInstructionBudget = 4096;
constexpr std::uint32_t kIrqVector = 0x03007FFCu;

// Relies on the order of OpKind: a data-processing opcode placed outside AND to MVN would no
// longer be resolved as a PC write.
bool is_data_processing(OpKind op) { return op >= OpKind::AND && op <= OpKind::MVN; }
bool is_single_load(OpKind op) {
    return op == OpKind::LDR || op == OpKind::LDRB || op == OpKind::LDRH || op == OpKind::LDRSB || op == OpKind::LDRSH;
}
bool is_single_store(OpKind op) { return op == OpKind::STR || op == OpKind::STRB || op == OpKind::STRH; }

// The decoder leaves `writes_pc` clear on BX; the finder counts BX as a PC write.
bool pc_written(const DecodedInsn& d) { return d.writes_pc || d.op == OpKind::BX; }

// What an instruction reads from R15. Thumb rounds down to a word first, so 0x102 gives 0x104; in
// ARM, 0x100 gives 0x108.
std::uint32_t pc_value(const DecodedInsn& d) { return d.thumb ? (d.address & ~3u) + 4 : d.address + 8; }

// The zero case is split off because v << 32 is undefined for a 32-bit value.
std::uint32_t rotate_right(std::uint32_t v, std::uint32_t n) { return n ? (v >> n) | (v << (32 - n)) : v; }

// Computes the byte offset from the base at which a block transfer places register r, or returns
// false if r is not transferred. Registers lie in ascending order from the lowest address. For a
// pre-decrement store of r4 and r14, n is 2 and start is -8, so r14 sits at -4 from the old base.
// An empty list transfers only R15 but moves the base by 64.
bool block_slot_offset(const DecodedInsn& d, std::uint8_t r, bool relative_to_new_base, std::int32_t* out) {
    const std::uint16_t list = d.block.register_list;
    std::int32_t start, total;
    if (list == 0) {
        if (r != 15) return false;
        if (d.block.up) {
            start = 4 * d.block.pre_index;
            total = 64;
        } else {
            start = d.block.pre_index ? -64 : -60;
            total = -64;
        }
    } else {
        if (r > 15 || !(list & (1u << r))) return false;
        const int n = __builtin_popcount(list);
        if (d.block.up) {
            start = 4 * d.block.pre_index;
            total = 4 * n;
        } else {
            start = d.block.pre_index ? -4 * n : -4 * n + 4;
            total = -4 * n;
        }
        start += 4 * __builtin_popcount(list & ((1u << r) - 1u));
    }
    // The offset so far counts from the old base. Taking off the total movement restates it from
    // the written-back one: -4 - (-8) = 4 in the r4 and r14 example.
    if (relative_to_new_base && d.block.writeback) start -= total;
    *out = start;
    return true;
}

// Bit r set when the instruction may write register r: every register for
// a call, a SWI or an undefined word; the base of a write-back; both halves
// of a long multiply; the list of an LDM (empty: R15).
std::uint32_t written_registers(const DecodedInsn& d) {
    if (d.is_call || d.op == OpKind::SWI || d.undefined) return 0xFFFFu;
    const std::uint32_t rd = d.rd < 16 ? 1u << d.rd : 0u;
    switch (d.op) {
        case OpKind::B:
        case OpKind::BX:
        case OpKind::MSR:
        case OpKind::TST:
        case OpKind::TEQ:
        case OpKind::CMP:
        case OpKind::CMN: return 0;
        case OpKind::LDR:
        case OpKind::LDRB:
        case OpKind::LDRH:
        case OpKind::LDRSB:
        case OpKind::LDRSH: return rd | (d.mem.writeback && d.mem.rn < 16 ? 1u << d.mem.rn : 0u);
        case OpKind::STR:
        case OpKind::STRB:
        case OpKind::STRH: return d.mem.writeback && d.mem.rn < 16 ? 1u << d.mem.rn : 0u;
        case OpKind::LDM:
            return (d.block.register_list ? d.block.register_list : 0x8000u) |
                   (d.block.writeback && d.block.rn < 16 ? 1u << d.block.rn : 0u);
        case OpKind::STM: return d.block.writeback && d.block.rn < 16 ? 1u << d.block.rn : 0u;
        case OpKind::UMULL:
        case OpKind::UMLAL:
        case OpKind::SMULL:
        case OpKind::SMLAL: return rd | (d.rn < 16 ? 1u << d.rn : 0u);
        default: return rd;
    }
}

// The range test comes first because decoded register fields can be 16 or more, which would shift
// past the mask.
bool insn_writes_register(const DecodedInsn& d, std::uint8_t r) { return r < 16 && ((written_registers(d) >> r) & 1); }

}  // namespace

// The environment is read once, under call_once, so a change to the variable after the first call
// has no effect and concurrent callers see the same answer. The presence of the variable turns
// detection off.
bool jump_table_detection_enabled() {
    static std::once_flag once;
    static bool enabled = true;
    std::call_once(once, [] { enabled = !runtime_env::present("CORVANTEL_NO_JT"); });
    return enabled;
}

// Sorts a possible code address a, with mode m (1 Thumb, 0 ARM), found during the walk. Bounds are
// tested on the translated address, while the address recorded is the untranslated one with bit 0
// cleared. A target in the walk's own mode joins the function's call targets; one in the other
// mode must be walked with a different decoder, so it is queued as a separate entry.
void FunctionFinder::note_target(Walk& w, std::uint32_t a, std::uint8_t m) {
    if (a <= 1) return;
    const std::uint32_t d = a & ~1u;
    const std::uint32_t f = translate(d);
    if (f < image_base || static_cast<std::uint64_t>(f - image_base) >= image_size) return;
    // At least one whole instruction must fit before the end of the image: two bytes for Thumb,
    // four for ARM.
    if (static_cast<std::uint64_t>(f - image_base) + (m == 1 ? 2 : 4) > image_size) return;
    if (in_data_range(d)) {
        record_rejection(d, w.rec.entry, w.rec.name, "branch");
        return;
    }
    if (m == w.mode) {
        w.rec.call_targets.push_back(d);
    } else {
        branch_entries.push_back({d, m, "", 0, w.tentative, 0});
    }
}

namespace {

// The displaced image: the function's bytes are read at guest address + D.
struct Displaced {
    const FunctionFinder& f;
    std::int64_t d;
    // Works in 64 bits so that a negative displacement, or a sum past 0xFFFFFFFF, is refused and
    // cannot wrap to an address that seems valid.
    bool has(std::uint32_t a, std::uint32_t n) const {
        const std::int64_t x = static_cast<std::int64_t>(a) + d;
        if (x < 0 || x > 0xFFFFFFFFll || x < f.image_base) return false;
        return static_cast<std::uint64_t>(x - f.image_base) + n <= f.image_size;
    }
    // Neither this nor the two readers below check bounds, so has() must have succeeded for the
    // same address and length first. The readers build values byte by byte, low byte first, and so
    // need no alignment.
    std::uint64_t offset(std::uint32_t a) const {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(a) + d - f.image_base);
    }
    std::uint16_t u16(std::uint32_t a) const {
        const std::uint64_t o = offset(a);
        return static_cast<std::uint16_t>(f.image[o] | (f.image[o + 1] << 8));
    }
    std::uint32_t u32(std::uint32_t a) const {
        const std::uint64_t o = offset(a);
        return static_cast<std::uint32_t>(f.image[o]) | (static_cast<std::uint32_t>(f.image[o + 1]) << 8) |
               (static_cast<std::uint32_t>(f.image[o + 2]) << 16) | (static_cast<std::uint32_t>(f.image[o + 3]) << 24);
    }
};

// Slots and aliases are stored as offsets from a base register. Once r takes a new value the same
// offsets would name other addresses, so every fact that rests on r has to go.
void invalidate_based_on(BlockFacts& f, std::uint8_t r) {
    for (StoreSlot& s : f.slots)
        if (s.valid && s.base == r) s.valid = 0;
    for (RegisterAlias& a : f.alias)
        if (a.valid && a.base == r) a.valid = 0;
}

void invalidate_slots(BlockFacts& f) {
    for (StoreSlot& s : f.slots) s.valid = 0;
}

// The shifted value itself still holds and so does any bound captured with it. Clearing
// index_alive stops a later bound on the reused register from being taken as a bound on the old
// index.
void kill_index(BlockFacts& f, std::uint8_t r) {
    for (ShiftedIndex& s : f.shifted)
        if (s.valid && s.index == r) s.index_alive = 0;
}

// Keeps one slot per base and offset, which find_slot depends on because it returns the first
// match. With no free slot left, slot 0 is overwritten and its fact is forgotten.
void record_store(BlockFacts& f, std::uint8_t base, std::int32_t offset, std::uint32_t value) {
    for (StoreSlot& s : f.slots)
        if (s.valid && s.base == base && s.offset == offset) {
            s.value = value;
            return;
        }
    for (StoreSlot& s : f.slots)
        if (!s.valid) {
            s = {1, base, offset, value};
            return;
        }
    f.slots[0] = {1, base, offset, value};
}

const StoreSlot* find_slot(const BlockFacts& f, std::uint8_t base, std::int32_t offset) {
    for (const StoreSlot& s : f.slots)
        if (s.valid && s.base == base && s.offset == offset) return &s;
    return nullptr;
}

// One step is enough: a register copy takes over the alias of its source, so an alias already
// names the root register and not another alias.
void map_alias(const BlockFacts& f, std::uint8_t* base, std::int32_t* offset) {
    if (*base < 16 && f.alias[*base].valid) {
        *offset += f.alias[*base].offset;
        *base = f.alias[*base].base;
    }
}

// Gives the numeric address of a transfer whose base value is known. Only the immediate offset is
// added, so callers must rule out a register offset first. Post-indexed forms use the bare base,
// since the offset applies after the access.
bool known_transfer_address(const BlockFacts& f, const DecodedInsn& d, std::uint32_t* out) {
    std::uint32_t base;
    if (d.mem.rn == 15) {
        base = d.thumb ? (d.address + 4) & ~3u : d.address + 8;
    } else {
        if (d.mem.rn > 15 || !f.known[d.mem.rn].known) return false;
        base = f.known[d.mem.rn].value;
    }
    *out = d.mem.pre_index ? (d.mem.up ? base + d.mem.imm : base - d.mem.imm) : base;
    return true;
}

// Names the address as a root register plus an offset, for bases such as a stack pointer whose
// value is unknown. Stores and loads that reduce to the same pair can then be matched.
bool aliased_transfer_address(const BlockFacts& f, const DecodedInsn& d, std::uint8_t* base, std::int32_t* offset) {
    if (d.mem.register_offset || d.mem.rn > 14) return false;
    *offset =
        d.mem.pre_index ? (d.mem.up ? static_cast<std::int32_t>(d.mem.imm) : -static_cast<std::int32_t>(d.mem.imm)) : 0;
    *base = d.mem.rn;
    map_alias(f, base, offset);
    return true;
}

}  // namespace

// The walk as member functions of a local helper, so each group of rules reads
// as one function.
struct DiscoveryRules {
    FunctionFinder& fi;
    FunctionFinder::Walk& w;
    Displaced img;
    BlockFacts& f;

    bool points_into_image(std::uint8_t r) const {
        return r < 16 && f.known[r].known && fi.has_bytes(f.known[r].value, 4);
    }
    bool value_in_image(std::uint32_t v) const { return fi.map_address(v, nullptr); }

    void resolve_pc_write(const DecodedInsn& d);
    void thumb_idioms(const DecodedInsn& d);
    void word_table_idioms(const DecodedInsn& d);
    void dispatch_through_bx(std::uint32_t site);
    void enumerate_record_table();
    void update_facts(const DecodedInsn& d);
    void direct_targets(const DecodedInsn& d);
};

// Collects targets encoded in the instruction itself. PC writes are left to resolve_pc_write
// because their target depends on register facts.
void DiscoveryRules::direct_targets(const DecodedInsn& d) {
    if (d.ends_block && !pc_written(d) && d.branch_target != 0 && d.op != OpKind::BL_HI && d.op != OpKind::BL_LO) {
        if (fi.in_data_range(d.branch_target)) fi.record_rejection(d.branch_target, w.rec.entry, w.rec.name, "branch");
        else w.rec.call_targets.push_back(d.branch_target);
    } else if (d.op == OpKind::BL_HI) {
        DecodedInsn lo;
        if (img.has(d.address + 2, 2) &&
            armv4t::decode_thumb(&lo, img.u16(d.address + 2), d.address + 2)->op == OpKind::BL_LO) {
            // A Thumb BL is two halfwords: the first half's branch_target holds the partial
            // address and the second half supplies the low part. The second half is decoded ahead
            // here, so the whole target is handled once, at the first half.
            const std::uint32_t t = d.branch_target + lo.aux_imm;
            if (t >= 2 && fi.has_bytes(t & ~1u, 2)) {
                if (fi.in_data_range(t & ~1u)) fi.record_rejection(t & ~1u, w.rec.entry, w.rec.name, "branch");
                else w.rec.call_targets.push_back(t & ~1u);
            }
            // The return point after the pair is recorded as a target as well, in Thumb mode.
            if (fi.has_halfword(d.address + 4)) fi.note_target(w, d.address + 4, 1);
        }
    } else if (d.op == OpKind::SWI) {
        fi.note_target(w, d.address + w.size, w.mode);
    }
}

// Finds the destination of an instruction that writes R15, trying in turn arithmetic on known
// values, a load from a known image word, a reload of a value stored earlier in the block, and BX.
// If a needed fact is missing no target is recorded. It must run before update_facts, which
// replaces the register values it reads.
void DiscoveryRules::resolve_pc_write(const DecodedInsn& d) {
    // ARMv4T writes of R15 other than BX never change the instruction set:
    // the target stays in the function's mode (word-aligned in ARM).
    auto same_mode = [&](std::uint32_t v) { fi.note_target(w, w.mode == 1 ? v : v & ~3u, w.mode); };
    if (is_data_processing(d.op) && d.rd == 15) {
        std::uint32_t n = 0;
        bool have_n = false;
        if (d.rn == 15) {
            // Here Thumb reads R15 as address + 4 without rounding, unlike pc_value: at 0x102, n
            // is 0x106 and not 0x104.
            n = d.thumb ? d.address + 4 : d.address + 8;
            have_n = true;
        } else if (d.rn < 16 && f.known[d.rn].known) {
            n = f.known[d.rn].value;
            have_n = true;
        }
        std::uint32_t v;
        if (!d.operand2.is_register) {
            v = d.operand2.imm;
        } else {
            const armv4t::ShiftedRegister& r = d.operand2.reg;
            // Only a plain known register is evaluated; a shifted operand leaves the target
            // unresolved.
            if (r.shift_by_register || r.shift_amount != 0 || r.rm > 15 || !f.known[r.rm].known) return;
            v = f.known[r.rm].value;
        }
        std::uint32_t value;
        switch (d.op) {
            case OpKind::MOV: value = v; break;
            case OpKind::MVN: value = ~v; break;
            case OpKind::AND:
                if (!have_n) return;
                value = n & v;
                break;
            case OpKind::EOR:
                if (!have_n) return;
                value = n ^ v;
                break;
            case OpKind::SUB:
                if (!have_n) return;
                value = n - v;
                break;
            case OpKind::RSB:
                if (!have_n) return;
                value = v - n;
                break;
            case OpKind::ADD:
                if (!have_n) return;
                value = n + v;
                break;
            case OpKind::ORR:
                if (!have_n) return;
                value = n | v;
                break;
            case OpKind::BIC:
                if (!have_n) return;
                value = n & ~v;
                break;
            // Other operations, such as those that add in the carry flag, cannot be evaluated
            // because no flags are tracked.
            default: return;
        }
        same_mode(value);
        return;
    }
    if (d.op == OpKind::LDR && d.rd == 15) {
        std::uint32_t addr;
        if (!d.mem.register_offset && known_transfer_address(f, d, &addr) && fi.has_word(addr)) {
            // A load from an unaligned address reads the aligned word and rotates it. With addr &
            // 3 equal to 2 the rotation is 16 bits, so 0x11223344 becomes 0x33441122.
            same_mode(rotate_right(fi.read_u32(addr & ~3u), 8 * (addr & 3)));
            return;
        }
        std::uint8_t base;
        std::int32_t offset;
        // When the address is not a known image word, the value may still be one that this block
        // stored, for example a return address kept on the stack.
        if (aliased_transfer_address(f, d, &base, &offset))
            if (const StoreSlot* s = find_slot(f, base, offset)) same_mode(s->value);
        return;
    }
    if (d.op == OpKind::LDM && d.block.load && d.block.rn < 15 &&
        (d.block.register_list == 0 || (d.block.register_list & 0x8000u))) {
        std::int32_t offset;
        // Measured from the old base, since the load reads before write-back. If a pre-decrement
        // push of r4 and a known r14 left r14 at offset 4 from the new base, a matching pop of r4
        // and R15 reads R15 from offset 4 and finds that slot.
        if (!block_slot_offset(d, 15, false, &offset)) return;
        std::uint8_t base = d.block.rn;
        map_alias(f, &base, &offset);
        if (const StoreSlot* s = find_slot(f, base, offset)) fi.note_target(w, s->value, w.mode);
        return;
    }
    if (d.op == OpKind::BX) {
        if (d.rm == 15) {
            // Bit 0 of R15 reads as zero here, so BX R15 in Thumb enters ARM at the rounded
            // address.
            if (d.thumb) fi.note_target(w, (d.address & ~3u) + 4, 0);
            else fi.note_target(w, d.address + 8, d.address & 1);
        } else if (d.rm < 16 && f.known[d.rm].known) {
            fi.note_target(w, f.known[d.rm].value, f.known[d.rm].value & 1);
        }
        // A known R14 means the code set up a return address before the BX, which makes it a call.
        // For example, MOV r14, r15 at 0x100 in ARM leaves 0x108, the instruction after a BX at
        // 0x104, so the walk must also follow that address. With BX r14 the address was already
        // recorded above.
        if (d.rm != 14 && f.known[14].known) fi.note_target(w, f.known[14].value, f.known[14].value & 1);
    }
}

// Recognises Thumb patterns that span several instructions. It sees the facts as they stood before
// d, so it has to run ahead of update_facts.
void DiscoveryRules::thumb_idioms(const DecodedInsn& d) {
    const std::uint32_t pc = d.address;
    // True when the code's guest address is also its place in the image. The stub and copy-loop
    // rules apply only then, while the call-site and jump-table rules also serve displaced code.
    const bool undisplaced = w.rec.image_address == w.rec.entry && pc >= fi.image_base &&
                             static_cast<std::uint64_t>(pc - fi.image_base) < fi.image_size;
    // 1. Short stubs that load a constant and branch on.
    if (undisplaced) {
        if (d.op == OpKind::MOV && !d.operand2.is_register && d.rd < 13) w.stub_flag = 1;
        // A stub is a piece of at most 64 bytes that moves a constant into r0 to r12 and then
        // jumps forward unconditionally. Its start is held in the walk and reaches callback_starts
        // only if the function is kept.
        if (d.op == OpKind::B && d.cond == armv4t::kCondAlways && d.branch_target > pc && w.stub_flag &&
            w.piece_start <= pc && pc - w.piece_start <= 64)
            w.stub_starts.insert(w.piece_start);
    }
    // 2. Call-site analysis of a BL pair.
    if (d.op == OpKind::BL_HI && img.has(pc + 2, 2)) {
        DecodedInsn lo;
        if (armv4t::decode_thumb(&lo, img.u16(pc + 2), pc + 2)->op == OpKind::BL_LO) {
            const std::uint32_t t = (lo.aux_imm + d.branch_target) & ~1u;
            // Bit i of the mask says that values[i] really is the content of register i at the
            // call. Without it an unknown register would look like a known zero.
            std::uint8_t mask = 0;
            std::uint32_t values[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i)
                if (f.known[i].known) {
                    mask |= static_cast<std::uint8_t>(1u << i);
                    values[i] = f.known[i].value;
                }
            fi.trace_callback_values(t, mask, values, 0, 0, 0);
            for (int i = 0; i < 4; ++i) {
                // A register known only to hold a byte is tried with all 256 values, one such
                // register at a time. The other unknown registers stay out of the mask, so
                // combinations of two bytes are not explored.
                if (f.known[i].known || !f.byte[i].is_byte) continue;
                for (int b = 0; b < 256; ++b) {
                    std::uint32_t v2[4] = {values[0], values[1], values[2], values[3]};
                    // A signed byte is widened as the processor would: b = 200 becomes -56, which
                    // is 0xFFFFFFC8.
                    v2[i] = (b >= 128 && f.byte[i].is_signed) ? static_cast<std::uint32_t>(b - 256)
                                                              : static_cast<std::uint32_t>(b);
                    fi.trace_callback_values(t, static_cast<std::uint8_t>(mask | (1u << i)), v2, 0, 0, 1);
                }
            }
        }
    }
    // 3. Register snapshots for copy loops.
    if (undisplaced) {
        // A conditional branch backwards closes a loop. The snapshot taken at its target holds the
        // registers as they were on first reaching the loop head, and these are the start values
        // the copy tracer needs.
        if (d.op == OpKind::B && d.cond != armv4t::kCondAlways && d.branch_target < pc) {
            for (std::uint32_t k = 0; k < w.snapshot_count; ++k) {
                const RegisterSnapshot& s = w.snapshots[(w.snapshot_first + k) % 32];
                if (s.address != d.branch_target) continue;
                fi.trace_pointer_copy_loop(d.branch_target, pc, s.regs, w.displacement);
                break;
            }
        }
        // Snapshots describe one unbroken run. A block end or a call starts the collection again.
        if (d.ends_block || d.is_call) {
            w.snapshot_count = 0;
        } else {
            // The ring keeps the last 32 instructions by dropping the oldest, so a loop whose head
            // lies further back than that is not traced.
            if (w.snapshot_count == 32) {
                w.snapshot_first = (w.snapshot_first + 1) % 32;
                --w.snapshot_count;
            }
            RegisterSnapshot& s = w.snapshots[(w.snapshot_first + w.snapshot_count) % 32];
            s.address = pc;
            // The copy is made before update_facts handles d, so it shows the registers on arrival
            // at pc and not after it.
            for (int i = 0; i < 16; ++i) s.regs[i] = f.known[i];
            ++w.snapshot_count;
        }
    }
    // 4. Thumb relative jump table: LDRB/LDRH, LSL #1, ADD PC.
    PendingRelativeTable& p = f.relative;
    // Tracks the sequence: stage 0 waits for the doubling shift in the very next halfword and
    // stage 1 for the ADD to R15 right after that. Any other instruction cancels it, except ADD,
    // which is judged at the end of this method.
    if (p.active) {
        const armv4t::ShiftedRegister& r = d.operand2.reg;
        if (p.stage == 0 && pc == p.next && d.op == OpKind::MOV && d.rd == p.reg && d.operand2.is_register &&
            r.rm == p.reg && r.shift_type == armv4t::kShiftLsl && !r.shift_by_register && r.shift_amount == 1) {
            p.stage = 1;
            p.next = pc + 2;
        } else if (d.op != OpKind::ADD) {
            p.active = 0;
        }
    }
    if ((d.op == OpKind::LDRB || d.op == OpKind::LDRH) && d.mem.register_offset && d.mem.pre_index && d.mem.up &&
        !d.mem.writeback && d.mem.reg.shift_amount == 0 && d.mem.rn < 15 && d.rd < 15 && d.mem.reg.rm < 15) {
        const std::uint8_t rb = d.mem.rn, rm = d.mem.reg.rm;
        // The table base must be a literal or a PC-relative ADD result marked in the current
        // generation. A mark from before a call or from another block does not count.
        if (f.known[rb].known && w.literal_mark[rb] == w.generation) {
            bool have = false;
            std::uint32_t bound = 0;
            if (d.op == OpKind::LDRB) {
                // For byte entries the index register is the entry number, so its own bound
                // applies directly.
                if (f.bound[rm].valid && f.bound[rm].generation == w.generation) {
                    have = true;
                    bound = f.bound[rm].bound;
                }
            } else if (f.shifted[rm].valid && f.shifted[rm].shift == 1) {
                const ShiftedIndex& s = f.shifted[rm];
                if (s.has_bound && s.generation == w.generation) {
                    have = true;
                    bound = s.bound;
                } else if (s.index_alive && f.bound[s.index].valid && f.bound[s.index].generation == w.generation) {
                    have = true;
                    bound = f.bound[s.index].bound;
                }
            }
            // The bound is the highest index allowed, so the table has bound + 1 entries: a bound
            // of 5 gives 6. A bound of 0xFFFFFFFF is refused because the count would wrap to 0.
            if (have && bound != 0xFFFFFFFFu)
                p = {1, 0, d.rd, f.known[rb].value, d.op == OpKind::LDRB ? 1u : 2u, bound + 1, pc + 2};
        }
    }
    if (d.op == OpKind::ADD) {
        const armv4t::ShiftedRegister& r = d.operand2.reg;
        if (d.rd == 15 && d.rn == 15 && d.operand2.is_register) {
            if (r.shift_type == armv4t::kShiftLsl && !r.shift_by_register && r.shift_amount == 0) {
                bool applied = false;
                for (std::size_t i = 0; i < fi.thumb_relative_jump_tables.size(); ++i) {
                    // Taking the element by index and by copy keeps the loop valid even if the
                    // call below changes the list.
                    const ThumbRelativeJumpTable t = fi.thumb_relative_jump_tables[i];
                    if (t.pc_base - 4 != pc) continue;
                    fi.apply_thumb_relative_jump_table(w, t.table, t.entry_size, t.count, pc, true);
                    applied = true;
                }
                // A table already listed for this ADD takes priority and applies even with
                // detection switched off. The detected one is used only if the load, the shift and
                // this ADD were adjacent and used the same register.
                if (!applied && jump_table_detection_enabled() && p.active && p.stage == 1 && p.next == pc &&
                    p.reg == r.rm)
                    fi.apply_thumb_relative_jump_table(w, p.table, p.entry_size, p.count, pc, false);
            }
            p.active = 0;
        } else {
            p.active = 0;
        }
    }
}

// Finishes a pending table load once its register is known to be branched to. Record tables are
// searched entry by entry; word tables go to the analyser, with a count of 0 when no bound is
// known. The pending load is cleared so it is not used twice.
void DiscoveryRules::dispatch_through_bx(std::uint32_t site) {
    PendingTableLoad& c = f.table_load;
    if (c.enumerate) enumerate_record_table();
    else fi.analyze_word_jump_table(w, c.address, c.stride, site, true, c.has_count ? c.count : 0);
    c.active = 0;
}

// Nothing but the byte range limits the index here, so all 256 values are tried and each word
// found is judged on its own. With stride 12 and a signed index, i = 255 means -1 and reads the
// word 12 bytes below the base address.
void DiscoveryRules::enumerate_record_table() {
    const PendingTableLoad& c = f.table_load;
    for (int i = 0; i < 256; ++i) {
        const std::int64_t s = (c.is_signed && i >= 128) ? i - 256 : i;
        const std::int64_t slot = static_cast<std::int64_t>(c.address) + static_cast<std::int64_t>(c.stride) * s;
        if (slot < 0 || slot > 0xFFFFFFFFll || !fi.has_word(static_cast<std::uint32_t>(slot))) continue;
        const std::uint32_t v = fi.read_u32(static_cast<std::uint32_t>(slot));
        const std::uint32_t t = v & ~1u;
        const std::uint8_t mode = v & 1;
        // Slots past the real table hold unrelated data. A word therefore counts only if its
        // target saves the link register and also looks like code in the mode given by its bit 0.
        if (!(mode ? fi.thumb_pushes_lr(t) : fi.arm_pushes_lr(t)) || !fi.looks_like_code(t, mode, true)) continue;
        // The insert succeeds once per address and mode, so repeated pointers, or entries already
        // registered, are not queued again.
        if (fi.entry_keys.insert(finder_key(t, mode)).second) fi.callback_entries.push_back({t, mode, "", 0, 1, 0});
    }
}

// Links a word load from a table to the later branch through the loaded register. The pending load
// is checked against d first and only then may d start a new one, because a table load can
// overwrite the register the old one waited on.
void DiscoveryRules::word_table_idioms(const DecodedInsn& d) {
    PendingTableLoad& c = f.table_load;
    if (c.active) {
        const armv4t::ShiftedRegister& r = d.operand2.reg;
        if (d.op == OpKind::MOV && d.rd == 15 && d.operand2.is_register && !r.shift_by_register &&
            r.shift_amount == 0 && r.rm == c.reg) {
            if (!c.enumerate)
                fi.analyze_word_jump_table(w, c.address, c.stride, d.address, false, c.has_count ? c.count : 0);
            c.active = 0;
        } else if (d.op == OpKind::BX && d.rm == c.reg) {
            dispatch_through_bx(d.address);
        } else {
            // A call may lead to a lone Thumb BX on the loaded register, which makes the call
            // itself the dispatch. The callee's first halfword is decoded to tell.
            bool veneer = false;
            std::uint32_t callee = 0;
            bool have_callee = false;
            if (d.op == OpKind::BL && d.branch_target != 0) {
                callee = d.branch_target;
                have_callee = true;
            } else if (d.op == OpKind::BL_HI && img.has(d.address + 2, 2)) {
                DecodedInsn lo;
                if (armv4t::decode_thumb(&lo, img.u16(d.address + 2), d.address + 2)->op == OpKind::BL_LO) {
                    callee = (lo.aux_imm + d.branch_target) & ~1u;
                    have_callee = true;
                }
            }
            if (have_callee && fi.has_halfword(callee)) {
                DecodedInsn v;
                armv4t::decode_thumb(&v, fi.read_u16(callee), callee);
                veneer = v.op == OpKind::BX && v.rm == c.reg;
            }
            if (veneer) dispatch_through_bx(d.address);
            else if (insn_writes_register(d, c.reg)) c.active = 0;
        }
    }
    if (!jump_table_detection_enabled() || d.op != OpKind::LDR) return;
    const armv4t::MemoryOperand& m = d.mem;
    if (m.register_offset) {
        const armv4t::ShiftedRegister& r = m.reg;
        if (m.rn < 16 && f.known[m.rn].known && r.rm < 16 && r.shift_type == armv4t::kShiftLsl &&
            (r.shift_amount == 0 || r.shift_amount == 2) && !r.shift_by_register && fi.has_word(f.known[m.rn].value)) {
            // A bound gives an entry count only when this load does the scaling by 4. With shift 0
            // the offset register may already be scaled, so its bound is not a number of entries.
            const bool counted = r.shift_amount == 2 && f.bound[r.rm].valid;
            c = {1,
                 f.known[m.rn].value,
                 4,
                 d.rd,
                 static_cast<std::uint8_t>(counted),
                 counted ? f.bound[r.rm].bound + 1 : 0,
                 0,
                 0};
        }
        return;
    }
    // Post-indexed loads read at the bare base, so the displacement is zero. Subtracting from 0u
    // lets a negative offset wrap correctly when it is added to the base.
    const std::uint32_t disp = m.pre_index ? (m.up ? m.imm : 0u - m.imm) : 0u;
    // Scale 4 is a proven word index and may carry a count. Scale 0 marks an index of unknown
    // scaling, which is still tried as a word table but without a count.
    if (m.rn < 16 && f.table_address[m.rn].valid &&
        (f.table_address[m.rn].scale == 0 || f.table_address[m.rn].scale == 4)) {
        const IndexedTableAddress& t = f.table_address[m.rn];
        const bool counted = t.scale == 4 && t.has_bound;
        c = {1, t.base + disp, 4, d.rd, static_cast<std::uint8_t>(counted), counted ? t.bound + 1 : 0, 0, 0};
    }
    if (!m.writeback && m.rn < 15 && f.byte_address[m.rn].valid && d.rd < 15) {
        const ByteIndexedAddress& a = f.byte_address[m.rn];
        const std::uint32_t address = a.address + disp;
        // Accepts strides of 8, 12, 16 and so on, with the pointer field word-aligned. A stride of
        // 4 is an ordinary word table and is left to the cases above.
        if (address % 4 == 0 && a.scale >= 5 && a.scale % 4 == 0) c = {1, address, a.scale, d.rd, 0, 0, 1, a.is_signed};
    }
}

// Moves the block facts past instruction d. New facts are worked out from the old ones before
// anything is cleared, since the destination is often an operand too. A fact that survives wrongly
// can produce false targets, so doubtful cases forget instead of guessing.
void DiscoveryRules::update_facts(const DecodedInsn& d) {
    const std::uint8_t rd = d.rd;
    const armv4t::ShiftedRegister& op2 = d.operand2.reg;
    const bool op2_plain_reg = d.operand2.is_register && !op2.shift_by_register;
    // 1. Byte and scaled facts.
    {
        bool new_byte = false, new_scaled = false, new_address = false;
        ByteFact bf{};
        ScaledByteIndex sbi{};
        ByteIndexedAddress bia{};
        if (d.op == OpKind::LDRB) {
            // The address of the load serves as the origin. Two scaled values can be added
            // together only if they have the same origin, meaning they derive from the same loaded
            // byte.
            sbi = {1, d.address, 1, 0};
            bf = {1, 0};
            new_byte = new_scaled = true;
        } else if (d.op == OpKind::MOV && op2_plain_reg && op2.rm < 16) {
            if (op2.shift_amount == 0 && op2.shift_type == armv4t::kShiftLsl) {
                bf = f.byte[op2.rm];
                new_byte = true;
            } else if (op2.shift_amount == 24 &&
                       (op2.shift_type == armv4t::kShiftLsr || op2.shift_type == armv4t::kShiftAsr)) {
                bf = {1, static_cast<std::uint8_t>(op2.shift_type == armv4t::kShiftAsr)};
                new_byte = true;
            }
            if (op2.shift_type == armv4t::kShiftLsl && op2.shift_amount < 24 && op2.rm < 15 && f.scaled[op2.rm].valid) {
                const ScaledByteIndex& s = f.scaled[op2.rm];
                const std::uint64_t scale = static_cast<std::uint64_t>(s.scale) << op2.shift_amount;
                // Requires that the largest byte value times the scale still fits in 32 bits,
                // otherwise the computed stride would not match the wrapped register.
                if (scale * 255 < (1ull << 32)) {
                    sbi = {1, s.origin, static_cast<std::uint32_t>(scale), s.is_signed};
                    new_scaled = true;
                }
            }
        } else if (d.op == OpKind::ADD && op2_plain_reg && op2.shift_type == armv4t::kShiftLsl &&
                   op2.shift_amount < 24 && d.rn < 15 && op2.rm < 15) {
            const std::uint8_t rn = d.rn, rm = op2.rm;
            const std::uint64_t c = static_cast<std::uint64_t>(f.scaled[rm].scale) << op2.shift_amount;
            // Adds up multiples of one byte. LDRB r0 has scale 1, a shift left by 1 into r1 gives
            // 2, r1 + r0 gives 3, and a further shift by 2 gives a record stride of 12.
            if (f.scaled[rn].valid && f.scaled[rm].valid && f.scaled[rn].origin == f.scaled[rm].origin &&
                f.scaled[rn].is_signed == f.scaled[rm].is_signed && (f.scaled[rn].scale + c) * 255 < (1ull << 32)) {
                sbi = {1, f.scaled[rn].origin, static_cast<std::uint32_t>(f.scaled[rn].scale + c),
                       f.scaled[rn].is_signed};
                new_scaled = true;
            } else if (f.scaled[rm].valid && f.known[rn].known && value_in_image(f.known[rn].value) &&
                       c * 255 < (1ull << 32)) {
                bia = {1, f.known[rn].value, static_cast<std::uint32_t>(c), f.scaled[rm].is_signed};
                new_address = true;
            } else if (op2.shift_amount == 0 && f.scaled[rn].valid && f.known[rm].known &&
                       value_in_image(f.known[rm].value)) {
                bia = {1, f.known[rm].value, f.scaled[rn].scale, f.scaled[rn].is_signed};
                new_address = true;
            }
        }
        for (std::uint32_t m = written_registers(d); m != 0; m &= m - 1) {
            const int r = __builtin_ctz(m);
            f.scaled[r] = {};
            f.byte_address[r] = {};
            f.byte[r] = {};
        }
        if (d.is_call)
            for (ByteFact& b : f.byte) b = {};
        // A conditional instruction may not execute, so its destination is left with no byte fact:
        // the old ones were cleared above and the new ones are not installed.
        if (rd < 15 && d.cond == armv4t::kCondAlways) {
            if (new_byte) f.byte[rd] = bf;
            if (new_scaled) f.scaled[rd] = sbi;
            if (new_address) f.byte_address[rd] = bia;
        }
    }
    // 2. A compare followed by a conditional branch bounds the register.
    {
        PendingCompare& pc = f.compare;
        if (d.op == OpKind::CMP && !d.operand2.is_register && d.rn < 16) {
            pc = {1, d.rn, d.operand2.imm, d.address};
        } else {
            // The bound holds only if the branch directly follows the compare, since an
            // instruction between them could change the flags or the register.
            if (pc.active && d.address == pc.address + w.size && d.ends_block) {
                bool have = false;
                std::uint32_t bound = 0;
                switch (d.cond) {
                    case 8:
                    case 9:
                        have = true;
                        bound = pc.imm;
                        break;  // HI, LS
                    case 2:
                    case 3:  // CS, CC
                        // Carry set means unsigned at or above the immediate, so the in-range side
                        // ends at imm - 1: comparing with 6 gives bound 5. With 0 no value is
                        // below it and the subtraction would wrap.
                        if (pc.imm != 0) {
                            have = true;
                            bound = pc.imm - 1;
                        }
                        break;
                    default: break;
                }
                if (have) {
                    // For HI and CS the branch leaves when the value is out of range, so the bound
                    // holds on the fall-through path. For LS and CC it holds at the branch target,
                    // where discover_function applies it if a function is later started there.
                    if (d.cond == 8 || d.cond == 2) f.bound[pc.reg] = {1, bound, w.generation};
                    else if (d.branch_target != 0) fi.branch_bounds[d.branch_target] = {pc.reg, bound};
                }
            }
            pc.active = 0;
        }
    }
    // 3. Stores and block transfers.
    if (d.op == OpKind::STR) {
        bool known = false;
        std::uint32_t value = 0;
        if (rd == 15) {
            known = true;
            // A stored R15 is taken as address + 12, here and for STM below, not the address + 8
            // that an ARM operand reads.
            value = d.address + 12;
        } else if (rd < 16 && f.known[rd].known) {
            known = true;
            value = f.known[rd].value;
        }
        if (d.cond == armv4t::kCondAlways) {
            if (d.thumb && !d.mem.writeback && known) fi.add_callback_entry(value);
            std::uint32_t addr;
            // A known pointer stored in the interrupt vector names a handler. It is queued once,
            // in the mode given by its bit 0, if it maps into the image and looks like code.
            if (!d.mem.writeback && !d.mem.register_offset && known_transfer_address(f, d, &addr) &&
                addr == kIrqVector && known && value >= 0x08000000u) {
                const std::uint32_t t = value & ~1u;
                const std::uint8_t mode = value & 1;
                if (fi.map_address(t, nullptr) && fi.looks_like_code(t, mode, true) &&
                    fi.entry_keys.insert(finder_key(t, mode)).second)
                    fi.callback_entries.push_back({t, mode, "", 0, 0, 0});
            }
        }
        if (d.mem.writeback || d.mem.register_offset || d.mem.rn == 15) {
            // The destination is not tracked here, so the store could have hit any remembered
            // slot.
            invalidate_slots(f);
        } else {
            std::uint8_t base = d.mem.rn;
            std::int32_t offset = d.mem.pre_index ? (d.mem.up ? static_cast<std::int32_t>(d.mem.imm)
                                                              : -static_cast<std::int32_t>(d.mem.imm))
                                                  : 0;
            map_alias(f, &base, &offset);
            if (known) record_store(f, base, offset, value);
            else invalidate_slots(f);
        }
    } else if (d.op == OpKind::STRB || d.op == OpKind::STRH) {
        // A narrow store changes only part of a word, which a slot cannot express, so all slots
        // are dropped.
        invalidate_slots(f);
    } else if (d.op == OpKind::LDM) {
        const std::uint16_t list = d.block.register_list ? d.block.register_list : 0x8000u;
        // A loaded register has an unknown value, so besides its own facts everything expressed
        // through it must go: slots, aliases and live indexes.
        auto forget = [&](std::uint8_t r) {
            f.known[r] = {};
            f.alias[r] = {};
            f.shifted[r] = {};
            f.bound[r].valid = 0;
            f.table_address[r] = {};
            kill_index(f, r);
            invalidate_based_on(f, r);
        };
        for (std::uint8_t r = 0; r < 16; ++r)
            if (list & (1u << r)) forget(r);
        if (d.block.writeback && d.block.rn < 16) forget(d.block.rn);
    } else if (d.op == OpKind::STM && d.block.rn < 15 && d.block.register_list != 0) {
        const std::uint8_t rn = d.block.rn;
        // The slot offsets below count from the written-back base, whereas the alias describes the
        // old one. Mixing them would file values under wrong addresses.
        if (d.block.writeback && f.alias[rn].valid) {
            invalidate_slots(f);
        } else {
            // Older slots on this base are dropped before the new ones are recorded, as write-back
            // changes what their offsets mean.
            for (StoreSlot& s : f.slots)
                if (s.valid && s.base == rn) s.valid = 0;
            for (std::uint8_t r = 0; r < 16; ++r) {
                if (!(d.block.register_list & (1u << r))) continue;
                std::int32_t offset;
                if (!block_slot_offset(d, r, true, &offset)) {
                    invalidate_slots(f);
                    break;
                }
                std::uint8_t base = rn;
                map_alias(f, &base, &offset);
                if (r == 15) {
                    record_store(f, base, offset, d.address + 12);
                } else if (f.known[r].known) {
                    record_store(f, base, offset, f.known[r].value);
                } else {
                    // The address is known even though the value is not, so only the slot that was
                    // overwritten is lost.
                    for (StoreSlot& s : f.slots)
                        if (s.valid && s.base == base && s.offset == offset) s.valid = 0;
                }
            }
        }
    }
    // 4. The destination register.
    if (rd < 16 && insn_writes_register(d, rd)) {
        if (!d.ends_block) kill_index(f, rd);
        KnownReg known{};
        RegisterAlias alias{};
        bool literal = false;
        bool pc_relative_address = false;
        if (d.op == OpKind::MOV) {
            if (!d.operand2.is_register) {
                known = {1, d.operand2.imm};
            } else if (op2_plain_reg && op2.shift_amount == 0 && op2.rm < 16) {
                if (op2.rm == 15) {
                    known = {1, pc_value(d)};
                } else {
                    known = f.known[op2.rm];
                    // Taking over the source's alias when there is one keeps every alias pointing
                    // at a root register.
                    alias = f.alias[op2.rm].valid ? f.alias[op2.rm] : RegisterAlias{1, op2.rm, 0};
                }
            }
        } else if ((d.op == OpKind::ADD || (d.op == OpKind::SUB && d.cond == armv4t::kCondAlways)) && d.rn == 15 &&
                   !d.operand2.is_register) {
            known = {1, d.op == OpKind::ADD ? pc_value(d) + d.operand2.imm : pc_value(d) - d.operand2.imm};
            pc_relative_address = true;
        } else if ((d.op == OpKind::ADD || d.op == OpKind::SUB) && d.rn < 15 && !d.operand2.is_register &&
                   f.known[d.rn].known) {
            known = {1,
                     d.op == OpKind::ADD ? f.known[d.rn].value + d.operand2.imm : f.known[d.rn].value - d.operand2.imm};
        } else if (d.op == OpKind::LDR && !d.mem.writeback && !d.mem.register_offset) {
            std::uint32_t addr;
            // Only words inside the image can be read here; a load from another address leaves the
            // register unknown.
            if (known_transfer_address(f, d, &addr) && fi.has_word(addr)) {
                known = {1, rotate_right(fi.read_u32(addr & ~3u), 8 * (addr & 3))};
                if (d.mem.rn == 15) literal = true;
            }
        }
        // Literal code pointers; a load straight into the PC is a jump, whose
        // target discovery already follows in the function's own mode.
        if (literal && rd != 15) {
            const std::uint32_t v = known.value;
            if (fi.scan_literal_pointers) {
                std::uint32_t t = 0;
                std::uint8_t mode = 0;
                bool candidate = false;
                // Bit 0 marks a Thumb pointer, so 0x08001235 suggests code at 0x08001234. A
                // word-aligned value suggests ARM, and one ending in binary 10 fits neither. ARM
                // candidates must also save the link register, because any aligned constant passes
                // the alignment test.
                if (v & 1) {
                    t = v & ~1u;
                    mode = 1;
                    candidate = true;
                } else if ((v & 3) == 0) {
                    t = v;
                    candidate = true;
                }
                if (candidate && fi.looks_like_code(t, mode, true) && (mode == 1 || fi.arm_pushes_lr(t)))
                    fi.literal_entries.push_back({t, mode, "", 0, 1, 0});
            }
            fi.examine_code_pointer(v);
        }
        if (pc_relative_address) fi.examine_code_pointer(known.value);

        // Table facts, from the operands as they were.
        ShiftedIndex si{};
        IndexedTableAddress ita{};
        if (d.op == OpKind::MOV && op2_plain_reg && op2.rm < 16 && op2.shift_type == armv4t::kShiftLsl) {
            if (op2.shift_amount > 0) {
                const RegisterBound& b = f.bound[op2.rm];
                // The bound is captured now because the source may be reused. If the shift
                // overwrites its own source, index_alive is 0 and a later bound on that register
                // cannot be applied to this index.
                si = {1,
                      op2.shift_amount,
                      b.valid,
                      b.bound,
                      op2.rm,
                      b.generation,
                      static_cast<std::uint8_t>(rd != op2.rm)};
            } else if (op2.rm != rd) {
                if (f.shifted[op2.rm].valid) si = f.shifted[op2.rm];
                if (f.table_address[op2.rm].valid) ita = f.table_address[op2.rm];
            }
        } else if (d.op == OpKind::ADD && op2_plain_reg && d.rn < 16 && op2.rm < 16) {
            const std::uint8_t rn = d.rn, rm = op2.rm;
            if (op2.shift_amount > 0 && op2.shift_type == armv4t::kShiftLsl) {
                // The base must be a known image address; the shift gives the entry size, so LSL
                // #2 records scale 4.
                if (points_into_image(rn) && op2.shift_amount < 32)
                    ita = {1, f.known[rn].value, 1u << op2.shift_amount, f.bound[rm].valid, f.bound[rm].bound};
            } else if (op2.shift_amount == 0) {
                auto from_shift = [&](std::uint8_t base, std::uint8_t index) {
                    const ShiftedIndex& s = f.shifted[index];
                    if (!points_into_image(base) || !s.valid) return false;
                    ita = {1, f.known[base].value, 1u << (s.shift & 31), 0, 0};
                    if (s.has_bound) {
                        ita.has_bound = 1;
                        ita.bound = s.bound;
                    } else if (f.bound[s.index].valid) {
                        ita.has_bound = 1;
                        ita.bound = f.bound[s.index].bound;
                    }
                    return true;
                };
                // Addition works either way round, so each operand is tried as the base and the
                // other as the shifted index.
                if (!from_shift(rn, rm) && !from_shift(rm, rn)) {
                    const bool kn = f.known[rn].known, km = f.known[rm].known;
                    // With exactly one known operand, the other may be an index prepared
                    // elsewhere. Scale 0 records that its scaling is unknown.
                    if (kn != km) {
                        const std::uint8_t k = kn ? rn : rm;
                        if (points_into_image(k)) ita = {1, f.known[k].value, 0, 0, 0};
                    }
                }
            }
        }
        f.known[rd] = known;
        f.alias[rd] = alias;
        // Runs after the alias is stored, so a register copied onto itself does not remain as its
        // own base.
        invalidate_based_on(f, rd);
        // Marks rd as a table base for this generation only; thumb_idioms compares the mark before
        // it accepts a relative table.
        w.literal_mark[rd] = (pc_relative_address && d.op == OpKind::ADD) || literal ? w.generation : 0;
        f.shifted[rd] = si;
        f.table_address[rd] = ita;
        if (!d.ends_block) f.bound[rd].valid = 0;
    }
    // 5. Writeback of single transfers.
    if ((is_single_load(d.op) || is_single_store(d.op)) && d.mem.writeback && d.mem.rn < 16) {
        const std::uint8_t b = d.mem.rn;
        f.known[b] = {};
        f.alias[b] = {};
        f.shifted[b] = {};
        f.table_address[b] = {};
        f.bound[b].generation = 0;
        kill_index(f, b);
        invalidate_based_on(f, b);
    }
}

// Walks one function from its entry and appends its record, unless the entry does not map into the
// image, is already indexed or is rejected. Within a block, decoding goes straight ahead; targets
// are only recorded, and queued blocks are taken when the current one ends. A zero hint means the
// image address is looked up from pc.
void FunctionFinder::discover_function(std::uint32_t pc, std::uint8_t thumb, const std::string& name,
                                       std::uint32_t image_address_hint, std::uint8_t tentative) {
    std::uint32_t image_address = image_address_hint;
    if (image_address != 0) {
        if (image_address < image_base || static_cast<std::uint64_t>(image_address - image_base) >= image_size) return;
    } else if (!map_address(pc, &image_address)) {
        return;
    }
    const std::uint64_t key = finder_key(pc, thumb);
    if (function_index.count(key)) return;
    tentative_rejected = 0;
    tentative_mode = tentative;

    Walk w;
    w.rec.entry = pc;
    w.rec.image_address = image_address;
    w.rec.thumb = thumb;
    if (!name.empty()) {
        w.rec.name = name;
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s_%08X", thumb == 1 ? "tfunc" : "afunc", pc);
        w.rec.name = buf;
    }
    w.rec.end = pc;
    // The distance from guest address to image address. Code run at 0x03000000 but stored at
    // 0x08001000 gives 0x05001000; code run in place gives 0.
    w.displacement = static_cast<std::int64_t>(image_address) - static_cast<std::int64_t>(pc);
    w.mode = thumb == 1 ? 1 : 0;
    w.size = w.mode ? 2 : 4;
    w.tentative = tentative;
    // Registered before the walk with the slot the record will take at the end. This holds only
    // while nothing else is appended to functions in between, and a rejection must erase it.
    function_index[key] = functions.size();

    w.pc = pc;
    w.piece_start = pc;
    // A branch in an earlier walk may have proved a bound that holds at this entry.
    auto start_bound = branch_bounds.find(pc);
    if (start_bound != branch_bounds.end() && start_bound->second.reg < 16)
        w.f.bound[start_bound->second.reg] = {1, start_bound->second.bound, 1};

    DiscoveryRules rules{*this, w, Displaced{*this, w.displacement}, w.f};
    auto take_next_block = [&]() {
        // The block just finished is saved first, so the coverage test below also sees it and does
        // not walk the same code twice.
        if (w.open && w.start < w.pc) w.rec.extra_ranges.push_back({w.start, w.pc});
        while (w.work_pos < w.block_list.size()) {
            const std::uint32_t b = w.block_list[w.work_pos++];
            bool covered = w.rec.entry <= b && b < w.rec.end;
            for (const CodeRange& r : w.rec.extra_ranges)
                if (r.start <= b && b < r.end) covered = true;
            if (covered) continue;
            w.open = 1;
            w.start = b;
            w.pc = b;
            w.piece_start = b;
            w.stub_flag = 0;
            w.block_count = 0;
            // A new generation makes literal marks and bounds from earlier blocks fail the checks
            // that compare generations, since another path may lead here.
            ++w.generation;
            std::uint64_t gens[16];
            for (int i = 0; i < 16; ++i) gens[i] = w.f.bound[i].generation;
            // Assigned in place: the rules object holds a reference to w.f, which stays valid.
            w.f = BlockFacts{};
            for (int i = 0; i < 16; ++i) w.f.bound[i].generation = gens[i];
            return true;
        }
        return false;
    };

    DecodedInsn d;
    for (;;) {
        if (w.block_count >= kBlockInstructionBudget || !rules.img.has(w.pc, w.size)) {
            if (!take_next_block()) break;
            continue;
        }
        // Reaching data ends the whole walk, not just the block. In tentative mode the rejection
        // also discards the function.
        if (in_data_range(w.pc)) {
            record_rejection(w.pc, w.rec.entry, w.rec.name, "branch");
            break;
        }
        ++w.block_count;
        ++walked_instructions;
        if (w.mode) armv4t::decode_thumb(&d, rules.img.u16(w.pc), w.pc);
        else armv4t::decode_arm(&d, rules.img.u32(w.pc), w.pc);
        // The address is not advanced, so the range ends just before the undefined word.
        if (d.undefined) {
            if (!take_next_block()) break;
            continue;
        }
        // The order matters: the four steps before update_facts need the registers as d sees them,
        // not as d leaves them.
        if (w.mode) rules.thumb_idioms(d);
        rules.direct_targets(d);
        if (pc_written(d)) rules.resolve_pc_write(d);
        rules.word_table_idioms(d);
        rules.update_facts(d);

        w.pc += w.size;
        const bool call_or_swi = d.is_call || d.op == OpKind::SWI;
        if (d.ends_block || call_or_swi) {
            w.piece_start = w.pc;
            w.stub_flag = 0;
        }
        // The callee may change registers, so table bases and bounds seen before the call must not
        // be joined with instructions after it.
        if (call_or_swi) {
            ++w.generation;
            w.f.relative.active = 0;
            for (ShiftedIndex& s : w.f.shifted) s.index_alive = 0;
        }
        // The main range grows until the first queued block is opened. Later code goes into
        // extra_ranges when its block closes.
        if (!w.open) w.rec.end = w.pc;
        bool block_ends = false;
        if (d.is_return || pc_written(d)) {
            // A conditional return or jump can fall through, so the next instruction is recorded
            // as a target even though the block stops here.
            if (d.cond != armv4t::kCondAlways) note_target(w, w.pc, w.mode);
            block_ends = true;
        } else if (d.ends_block && d.cond == armv4t::kCondAlways && !d.is_call) {
            block_ends = true;
        }
        if (block_ends && !take_next_block()) break;
        if (w.pc == 0) break;  // wrapped past the top of the address space
    }
    // Leaving the loop at a data range or on wrap-around has not saved the open block. The other
    // exits have, and comparing starts avoids a duplicate.
    if (w.open && w.start < w.pc && (w.rec.extra_ranges.empty() || w.rec.extra_ranges.back().start != w.start))
        w.rec.extra_ranges.push_back({w.start, w.pc});

    // Findings from a rejected function cannot be relied on, so its index entry goes and the three
    // entry queues are emptied completely. Earlier entries still waiting in them would be lost
    // too.
    if (tentative_rejected) {
        function_index.erase(key);
        branch_entries.clear();
        literal_entries.clear();
        callback_entries.clear();
        tentative_rejected = 0;
        return;
    }
    // Stub starts are published only now, so a rejected walk leaves none behind.
    for (std::uint32_t s : w.stub_starts) callback_starts.insert(s);
    functions.push_back(std::move(w.rec));
}

}  // namespace selfheal
