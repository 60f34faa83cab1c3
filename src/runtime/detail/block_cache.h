#pragma once
// Straight runs of decoded instructions for the quiet steps of forced
// interpretation: the handlers of a run are found once per run instead of
// once per instruction. A run ends with the first instruction that can
// change the PC, the state or a bank, or write memory but by a single
// store. The words of its fused part are compared with memory at once
// before the part runs (the part's own stores keep off them), every later
// word before its instruction, so code that changed (a store, DMA, a
// loaded state) is never run from the cache.
// Forced interpretation's own cache follows Thumb branches whose target is
// known when the run is decoded (B forward, BL, BX to the return address a
// BL of the same run left), in cartridge ROM: one run then holds several
// straight pieces, and the walk's bookkeeping is paid once for all.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/decoded_cache.h"
#include "gba/bus/gba_bus.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/plugins/function_hooks.h"
#include "step_bus_detail.h"

namespace runtime_bridge {

struct BlockEntry {
    armv4t::detail::Handler<StepBus> run = nullptr;
    std::uint32_t word = 0;
    std::uint32_t cost = 0;  // detail::kept_cost
    // The body run_blocks runs in line for `run` (see fused_kind); 0: none,
    // called through `run`. Its operands, read from `insn` at fill time.
    std::uint32_t fused = 0;
    // `fused` for the entries of the run's fused part, 0 for the others.
    std::uint32_t thread = 0;
    std::uint8_t rd = 0, rn = 0, rm = 0, shift = 0;
    std::uint32_t imm = 0;  // immediate operand; a load's offset, negated when it counts down
    // The charges of the fused entries before this one in its run.
    std::uint32_t fixed_before = 0;
    // kFusedBlPair, and a branch inside a run (`inner`): the whole charge,
    // refill of the target included.
    std::uint32_t pair_cost = 0;
    // A branch the run goes on after (kInnerJump, kInnerLink; `imm` holds
    // the link a kInnerLink writes), 0 for every other entry.
    std::uint32_t inner = 0;
    armv4t::DecodedInsn insn{};
};

// Instructions in one straight piece, and in a run of several.
inline constexpr std::uint32_t kBlockLength = 16;
inline constexpr std::uint32_t kRunCapacity = 32;
inline constexpr std::uint32_t kRunPieces = 4;

inline constexpr std::uint32_t kIdleLoopLength = 8;

struct Block {
    // pc | thumb; 1 (Thumb at 0) is never looked up, and a run never filled
    // has generation 0, which no lookup matches.
    std::uint32_t tag = 0;
    std::uint32_t count = 0;
    // The straight pieces: the first entry of each (pieces > 1 only in
    // cartridge ROM, inside the window the run was decoded with).
    std::uint32_t pieces = 1;
    std::uint8_t piece_start[kRunPieces] = {};
    std::uint64_t generation = 0;
    // A run that ends with a short backward branch over instructions that
    // only read memory (a polling loop, or `b .`): its head and its length
    // in instructions; 0 = none. Taken back edges that find the registers
    // as they were at the one before ask the idle-loop elision.
    // Where its words lie on the host, for windows of `code_epoch`.
    const std::uint8_t* code = nullptr;
    std::uint64_t code_epoch = 0;
    // The words lie in the cartridge ROM, which nothing writes while a walk
    // of runs goes on: their comparison holds for the rest of the walk
    // numbered `checked_walk` (run_blocks).
    bool rom_code = false;
    std::uint64_t checked_walk = 0;
    std::uint32_t loop_head = 0;
    std::uint32_t loop_length = 0;
    std::uint32_t loop_registers[15] = {};
    std::uint16_t loop_psr = 0;
    // For the bridge: bit i set when the table has code at the run's
    // instruction i, as the dispatcher answered at `native_generation`
    // (0: not asked since the run was decoded).
    std::uint32_t native_positions = 0;
    std::uint64_t native_generation = 0;
    // The leading entries, the last excepted, that run in line, and the
    // charges of those that are not loads.
    std::uint32_t fused = 0;
    std::uint32_t fixed_cost = 0;
    // The words of the fused part and the entry after it, as decoded, for
    // one comparison before the part runs; their length in bytes.
    std::uint32_t checked_bytes = 0;
    std::uint8_t checked[kRunCapacity * 4] = {};
    BlockEntry entries[kRunCapacity];
};

// The bodies run_blocks runs in line, numbered: kFusedDp + S * 128 + form *
// 16 + opcode for data processing (FusedForm), kFusedTransfers + register
// offset * 8 + kind - LDR for the transfers of fixed form, kFusedBlHi for the
// first Thumb BL half; 0 for every other.
enum FusedForm : std::uint32_t {
    kFormImmKeep,  // immediate, shifter carry = C
    kFormImm,      // immediate with its own carry
    kFormReg,      // plain register
    kFormLsl,      // register shifted by 1 to 31 places
    kFormLsr,
    kFormAsr,
    kFormRor,
};
inline constexpr std::uint32_t kFusedDp = 1;
inline constexpr std::uint32_t kFusedTransfers = kFusedDp + 2 * 8 * 16;
inline constexpr std::uint32_t kFusedBlHi = kFusedTransfers + 16;
// The branches that end a run.
inline constexpr std::uint32_t kFusedB = kFusedBlHi + 1;
inline constexpr std::uint32_t kFusedBCond = kFusedB + 1;
inline constexpr std::uint32_t kFusedBl = kFusedBCond + 1;
inline constexpr std::uint32_t kFusedBlCond = kFusedBl + 1;
inline constexpr std::uint32_t kFusedBx = kFusedBlCond + 1;
inline constexpr std::uint32_t kFusedBlLo = kFusedBx + 1;
// The second half of a Thumb BL whose first half leads the same run: its
// target (in `imm`) and its charge (`pair_cost`) taken at fill time.
inline constexpr std::uint32_t kFusedBlPair = kFusedBlLo + 1;
// Branches inside a run: nothing to do but the charge (R15 is set where the
// fused part ends), or the link written too.
inline constexpr std::uint32_t kInnerJump = kFusedBlPair + 1;
inline constexpr std::uint32_t kInnerLink = kInnerJump + 1;

// The body for the handler `run` chose for insn (the same behaviour with
// its operands read at fill time), or 0.
template <bool Thumb>
std::uint32_t fused_kind(armv4t::detail::Handler<StepBus> run, const armv4t::DecodedInsn& insn) {
    namespace d = armv4t::detail;
    constexpr std::uint32_t state = Thumb ? 2u : 0u;
    for (std::uint32_t flags = 0; flags < 2; ++flags) {
        const auto& forms = d::kCachedDp<StepBus>[state + flags];
        for (std::uint32_t i = 0; i < forms.size(); ++i) {
            if (forms[i] != run) continue;
            const std::uint32_t form = i / 16, opc = i % 16;
            std::uint32_t fused;
            if (form == 0) {
                fused = insn.operand2.imm_carry == armv4t::kImmCarryFromFlag ? kFormImmKeep : kFormImm;
            } else if (form == 1) {
                fused = kFormReg;
            } else {
                // A shift in line only for 1 to 31 places (RRX never).
                const std::uint32_t amount = insn.operand2.reg.shift_amount;
                if (form == 6 || amount == 0 || amount > 31) return 0;
                fused = kFormLsl + (form - 2);
            }
            return kFusedDp + flags * 128u + fused * 16u + opc;
        }
    }
    for (std::uint32_t reg = 0; reg < 2; ++reg) {
        const auto& kinds = d::kCachedTransfers<StepBus>[state + reg];
        for (std::uint32_t k = 0; k < kinds.size(); ++k)
            if (kinds[k] == run) return kFusedTransfers + reg * 8u + k;
    }
    using armv4t::OpKind;
    if (Thumb && run == &d::cached_branch<OpKind::BL_HI, false, StepBus>) return kFusedBlHi;
    if (run == &d::cached_branch<OpKind::B, false, StepBus>) return kFusedB;
    if (run == &d::cached_branch<OpKind::B, true, StepBus>) return kFusedBCond;
    if (run == &d::cached_branch<OpKind::BL, false, StepBus>) return kFusedBl;
    if (run == &d::cached_branch<OpKind::BL, true, StepBus>) return kFusedBlCond;
    if (run == &d::cached_indirect<OpKind::BX, StepBus>) return kFusedBx;
    if (Thumb && run == &d::cached_indirect<OpKind::BL_LO, StepBus>) return kFusedBlLo;
    return 0;
}

inline bool is_fused_branch(std::uint32_t fused) { return fused >= kFusedB && fused <= kFusedBlPair; }

inline bool is_fused_transfer(std::uint32_t fused) { return fused >= kFusedTransfers && fused < kFusedBlHi; }

// The operands of a fused entry, and the charges before each.
inline void take_operands(BlockEntry& e) {
    const armv4t::DecodedInsn& insn = e.insn;
    if (is_fused_transfer(e.fused)) {
        e.rd = insn.rd & 0xFu;
        e.rn = insn.mem.rn & 0xFu;
        e.rm = insn.mem.reg.rm & 0xFu;
        e.shift = insn.mem.up;
        e.imm = insn.mem.up ? insn.mem.imm : 0u - insn.mem.imm;
        return;
    }
    e.rd = insn.rd & 0xFu;
    e.rn = insn.rn & 0xFu;
    e.rm = insn.operand2.reg.rm & 0xFu;
    e.shift = insn.operand2.reg.shift_amount & 31u;
    e.imm = e.fused == kFusedBlHi ? insn.branch_target : insn.operand2.imm;
}

// Instructions that complete in line, touch no memory but by a load, and
// change neither the state nor a bank: the body of a polling loop.
inline bool reads_only(const armv4t::DecodedInsn& insn) {
    using armv4t::OpKind;
    if (insn.undefined) return false;
    const OpKind op = insn.op;
    if (op >= OpKind::AND && op <= OpKind::MVN) return insn.rd != 15;
    switch (op) {
        case OpKind::BL_HI:
        case OpKind::MRS: return insn.rd != 15;
        case OpKind::MUL:
        case OpKind::MLA:
        case OpKind::UMULL:
        case OpKind::UMLAL:
        case OpKind::SMULL:
        case OpKind::SMLAL: return insn.rd != 15 && insn.rn != 15;
        case OpKind::LDR:
        case OpKind::LDRB:
        case OpKind::LDRH:
        case OpKind::LDRSB:
        case OpKind::LDRSH: return insn.rd != 15 && !(insn.mem.writeback && insn.mem.rn == 15);
        default: return false;
    }
}

// Instructions that may stand before the end of a run: those, and single
// stores. Everything else ends the run it stands in. A store may change a
// later word of its own run, which is then found changed before it runs.
inline bool runs_on(const armv4t::DecodedInsn& insn) {
    using armv4t::OpKind;
    if (insn.undefined) return false;
    if (insn.op == OpKind::STR || insn.op == OpKind::STRB || insn.op == OpKind::STRH)
        return insn.rd != 15 && !(insn.mem.writeback && insn.mem.rn == 15);
    return reads_only(insn);
}

// The host bytes of the instructions at pc, pc + size, ... up to last,
// when fetch_quiet reads every one of them plainly (plain ROM through the
// window, or one work-RAM array); else null.
inline const std::uint8_t* plain_code(const gba::GbaBus& bus, const RomFetchWindow& window, std::uint32_t pc,
                                      std::uint32_t last, std::uint32_t size) {
    if (last < pc) return nullptr;
    if (pc - window.first < window.span && last - window.first < window.span) return window.image + (pc - 0x08000000u);
    const std::uint32_t region = pc >> 24;
    if (region == 3 && (pc & (gba::kIwramSize - 1)) + (last - pc) <= gba::kIwramSize - size)
        return bus.iwram + (pc & (gba::kIwramSize - 1));
    if (region == 2 && (pc & (gba::kEwramSize - 1)) + (last - pc) <= gba::kEwramSize - size)
        return bus.ewram + (pc & (gba::kEwramSize - 1));
    return nullptr;
}

template <bool Thumb>
[[gnu::noinline]] const std::uint8_t* take_run_code(Block& b, const gba::GbaBus& bus, const RomFetchWindow& window);

// plain_code for a whole run, kept with it while the window stays.
template <bool Thumb>
[[gnu::always_inline]] inline const std::uint8_t* run_code(Block& b, const gba::GbaBus& bus,
                                                           const RomFetchWindow& window) {
    if (b.code_epoch == window.epoch && window.epoch != 0) [[likely]]
        return b.code;
    return take_run_code<Thumb>(b, bus, window);
}

template <bool Thumb>
const std::uint8_t* take_run_code(Block& b, const gba::GbaBus& bus, const RomFetchWindow& window) {
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    const std::uint32_t pc = b.tag & ~1u;
    const std::uint32_t first_piece = b.pieces > 1 ? b.piece_start[1] : b.count;
    b.code = plain_code(bus, window, pc, pc + (first_piece - 1) * kSize, kSize);
    b.code_epoch = window.epoch;
    b.rom_code = b.code && pc - window.first < window.span;
    b.checked_walk = 0;
    if (b.pieces > 1) {
        // Each piece read plainly from the ROM window, or the run is decoded
        // again (with the window it then finds).
        bool plain = b.rom_code;
        for (std::uint32_t s = 1; s < b.pieces && plain; ++s) {
            const std::uint32_t end = s + 1 < b.pieces ? b.piece_start[s + 1] : b.count;
            const std::uint32_t first = b.entries[b.piece_start[s]].insn.address;
            const std::uint32_t last = first + (end - b.piece_start[s] - 1) * kSize;
            plain = first - window.first < window.span && last - window.first < window.span;
        }
        if (!plain) {
            b.tag = 1;
            b.code = nullptr;
        }
    }
    return b.code;
}

// Whether each piece of the fused part of a run of several pieces (and the
// entry after the part) still holds the words decoded.
template <bool Thumb>
inline bool same_pieces(const Block& b, const RomFetchWindow& window);

template <bool Thumb>
inline std::uint32_t code_word(const std::uint8_t* p) {
    if constexpr (Thumb) {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        return h;
    } else {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
}

// Instructions that may change r14 (conservatively).
inline bool may_write_link(const armv4t::DecodedInsn& insn) {
    using armv4t::OpKind;
    const OpKind op = insn.op;
    if (op >= OpKind::AND && op <= OpKind::MVN) return insn.rd == 14;
    switch (op) {
        case OpKind::MRS: return insn.rd == 14;
        case OpKind::LDR:
        case OpKind::LDRB:
        case OpKind::LDRH:
        case OpKind::LDRSB:
        case OpKind::LDRSH: return insn.rd == 14 || insn.mem.rn == 14;
        case OpKind::STR:
        case OpKind::STRB:
        case OpKind::STRH: return insn.mem.rn == 14;
        default: return true;
    }
}

class BlockCache {
public:
    static constexpr std::uint32_t kBlocks = 512;

    // follow: runs go on after branches whose target is known (walks
    // without a gate only: a gate asks at the end of every straight run).
    explicit constexpr BlockCache(bool follow = false) : follow_(follow) {}

    // The run that starts at pc in the state Thumb, decoded now when the
    // cache holds none (or an outdated one); null when not even its first
    // instruction can be fetched plainly.
    template <bool Thumb>
    Block* find(std::uint32_t pc, const gba::GbaBus& bus, const RomFetchWindow& window, StepBus& adapter) {
        Block& b = blocks_[(pc >> (Thumb ? 1 : 2)) & (kBlocks - 1)];
        const std::uint32_t tag = pc | (Thumb ? 1u : 0u);
        if (b.tag == tag && b.generation == g_block_generation) [[likely]]
            return &b;
        return fill<Thumb>(b, tag, pc, bus, window, adapter, follow_);
    }

    void drop(const Block* b) { blocks_[index_of(b)].tag = 1; }

    void clear() {
        for (Block& b : blocks_) b.tag = 1;
    }

private:
    std::uint32_t index_of(const Block* b) const { return static_cast<std::uint32_t>(b - blocks_); }

    // Where the run goes after its piece ending with e (a branch whose
    // target is known now), with e marked as a branch inside the run; 0 when
    // it ends there. link: r14 as the run has left it (0: unknown).
    template <bool Thumb>
    static std::uint32_t follow_branch(Block& b, BlockEntry& e, std::uint32_t& link, const RomFetchWindow& window,
                                       StepBus& adapter) {
        constexpr std::uint32_t kThumb = Thumb ? 1u : 0u;
        const armv4t::DecodedInsn& insn = e.insn;
        std::uint32_t target = 0;
        std::uint32_t kind = kInnerJump;
        std::uint32_t charge = 0;
        if (e.fused == kFusedB && insn.branch_target > insn.address) {
            // Forward only: a backward one may close a polling loop.
            target = insn.branch_target;
            charge = e.cost & 0xFFFFu;
        } else if (e.fused == kFusedBlLo && b.count >= 2u + b.piece_start[b.pieces - 1] &&
                   b.entries[b.count - 2].fused == kFusedBlHi) {
            target = (b.entries[b.count - 2].insn.branch_target + insn.aux_imm) & ~1u;
            kind = kInnerLink;
            link = (insn.address + 2u) | 1u;
        } else if (e.fused == kFusedBx && insn.rm == 14 && link != 0 && (link & 1u) == kThumb) {
            target = link & ~1u;
        } else {
            return 0;
        }
        if (target - window.first >= window.span) return 0;
        if (kind == kInnerLink || e.fused == kFusedBx)
            charge = e.cost + adapter.wait_states(target, Thumb, false) + adapter.wait_states(target, Thumb, true);
        e.inner = kind;
        e.pair_cost = charge;
        e.imm = link;
        return target;
    }

    template <bool Thumb>
    [[gnu::noinline]] Block* fill(Block& b, std::uint32_t tag, std::uint32_t pc, const gba::GbaBus& bus,
                                  const RomFetchWindow& window, StepBus& adapter, bool follow) {
        constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
        b.tag = 1;
        b.count = 0;
        b.pieces = 0;
        // Thumb only: ARM walks keep the registers of straight runs.
        follow = Thumb && follow && pc - window.first < window.span;
        std::uint32_t link = 0;
        for (std::uint32_t start = pc;;) {
            b.piece_start[b.pieces++] = static_cast<std::uint8_t>(b.count);
            bool ended = false;
            for (std::uint32_t i = 0; i < kBlockLength && b.count < kRunCapacity; ++i) {
                const std::uint32_t at = start + i * kSize;
                BlockEntry& e = b.entries[b.count];
                if (!fetch_quiet<Thumb>(bus, window, at, &e.word)) break;
                if constexpr (Thumb) armv4t::decode_thumb(&e.insn, e.word, at);
                else armv4t::decode_arm(&e.insn, e.word, at);
                e.run = armv4t::DecodedCache<StepBus>::handler_of(e.insn);
                e.cost = armv4t::detail::kept_cost(adapter, e.insn);
                e.fused = fused_kind<Thumb>(e.run, e.insn);
                e.inner = 0;
                ++b.count;
                if (!runs_on(e.insn)) {
                    ended = true;
                    break;
                }
                if (may_write_link(e.insn)) link = 0;
            }
            if constexpr (!Thumb) break;
            else {
                if (!follow || !ended || b.pieces == kRunPieces || b.count >= kRunCapacity) break;
                start = follow_branch<Thumb>(b, b.entries[b.count - 1], link, window, adapter);
                if (start == 0) break;
            }
        }
        if (b.count == 0) return nullptr;
        b.fused = 0;
        b.fixed_cost = 0;
        for (;;) {
            BlockEntry& e = b.entries[b.fused];
            e.fixed_before = b.fixed_cost;
            // The run's last entry, a branch, follows the part in line too.
            e.thread = b.fused + 1 == b.count && b.fused != 0 && is_fused_branch(e.fused) ? e.fused : 0;
            if (b.fused + 1 >= b.count || e.fused == 0) break;
            if (e.inner != 0) {
                e.thread = e.inner;
                b.fixed_cost += e.pair_cost;
                ++b.fused;
                continue;
            }
            e.thread = e.fused;
            take_operands(e);
            if (!is_fused_transfer(e.fused)) b.fixed_cost += e.cost;
            ++b.fused;
        }
        if constexpr (Thumb) {
            // A BL whose halves both run in line: its target is known now.
            BlockEntry& e = b.entries[b.fused];
            if (b.fused != 0 && e.thread == kFusedBlLo && b.entries[b.fused - 1].thread == kFusedBlHi) {
                e.imm = (b.entries[b.fused - 1].imm + e.insn.aux_imm) & ~1u;
                e.pair_cost = e.cost + adapter.wait_states(e.imm, true, false) + adapter.wait_states(e.imm, true, true);
                e.thread = kFusedBlPair;
            }
        }
        b.checked_bytes = (b.fused + 1) * kSize;
        for (std::uint32_t i = 0; i <= b.fused; ++i) std::memcpy(b.checked + i * kSize, &b.entries[i].word, kSize);
        drop_dead_flags(b);
        b.tag = tag;
        b.generation = g_block_generation;
        b.code_epoch = 0;
        b.checked_walk = 0;
        b.native_generation = 0;
        mark_loop<Thumb>(b, bus, window);
        // A polling loop at the end is met as it is without pieces before
        // it, so that its back edges come where they came.
        if (b.pieces > 1 && b.loop_length != 0) return fill<Thumb>(b, tag, pc, bus, window, adapter, false);
        return &b;
    }

    // Flag-setting data processing in the fused part whose flags the entries
    // after it all write before anything reads them runs as its form without
    // S. A load or store may leave the part before it runs, and the part's
    // end hands the flags on, so every flag is read there.
    static void drop_dead_flags(Block& b) {
        constexpr std::uint32_t kAll = armv4t::kPsrN | armv4t::kPsrZ | armv4t::kPsrC | armv4t::kPsrV;
        std::uint32_t live = kAll;
        for (std::uint32_t i = b.fused; i-- != 0;) {
            BlockEntry& e = b.entries[i];
            if (e.fused < kFusedDp || e.fused >= kFusedTransfers) {
                if (is_fused_transfer(e.fused)) live = kAll;
                continue;
            }
            const std::uint32_t k = e.fused - kFusedDp;
            const std::uint32_t opc = k % 16, form = (k / 16) % 8;
            const bool sets = k >= 128;
            const bool arithmetic = (opc >= 2 && opc <= 7) || opc == 10 || opc == 11;
            const std::uint32_t reads = opc >= 5 && opc <= 7 ? armv4t::kPsrC : 0u;
            std::uint32_t writes = 0;
            if (sets) {
                writes = arithmetic                                      ? kAll
                         : form == kFormImmKeep || form == kFormReg ? armv4t::kPsrN | armv4t::kPsrZ
                                                                         : armv4t::kPsrN | armv4t::kPsrZ | armv4t::kPsrC;
                if ((writes & live) == 0) e.thread = e.fused - 128u;
            }
            live = (live & ~writes) | reads;
        }
    }

    // Only a hint: the elision itself proves that an iteration changed
    // nothing, whatever the loop holds.
    template <bool Thumb>
    static void mark_loop(Block& b, const gba::GbaBus& bus, const RomFetchWindow& window) {
        constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
        b.loop_head = 0;
        b.loop_length = 0;
        const armv4t::DecodedInsn& branch = b.entries[b.count - 1].insn;
        if (branch.op != armv4t::OpKind::B || branch.undefined) return;
        const std::uint32_t head = branch.branch_target;
        if (head > branch.address || branch.address - head >= kIdleLoopLength * kSize) return;
        for (std::uint32_t at = head; at != branch.address; at += kSize) {
            std::uint32_t word;
            if (!fetch_quiet<Thumb>(bus, window, at, &word)) return;
            armv4t::DecodedInsn insn;
            if constexpr (Thumb) armv4t::decode_thumb(&insn, word, at);
            else armv4t::decode_arm(&insn, word, at);
            if (!reads_only(insn)) return;
        }
        b.loop_head = head;
        b.loop_length = (branch.address - head) / kSize + 1;
        std::memset(b.loop_registers, 0xFF, sizeof b.loop_registers);
    }

    bool follow_ = false;
    Block blocks_[kBlocks];
};

inline BlockCache g_blocks;
// Forced interpretation's runs, which go on after known branches.
inline BlockCache g_followed_blocks{true};

// Walks of runs begun (run_blocks), for Block::checked_walk.
inline std::uint64_t g_walks = 0;

// Where a walk of runs stopped.
struct BlockStop {
    enum Kind : std::uint8_t {
        ran,      // `entry` ran (status `done`, charge `cost`; `before` holds the
                  // mode it ran in) and its charge and the tests after it are left
        changed,  // `entry`'s word is no longer the one decoded; nothing of it ran
        next,     // every run ended quietly (or none began); the next one cannot be walked
        idle,     // `block`'s loop took its back edge with nothing changed in
                  // the registers since the one before (everything charged)
    };
    Kind kind = next;
    Block* block = nullptr;
    const BlockEntry* entry = nullptr;
    std::uint32_t done = 0;
    std::uint32_t cost = 0;
    std::uint16_t before = 0;
};

// Data processing as cached_dp_immediate / _register / _shifted run it (the
// operation, the result, the flags), on the operands kept in the entry; R15
// is left to the end of the fused part.
template <std::uint32_t Opc, std::uint32_t Form, bool Flags>
[[gnu::always_inline]] inline void fused_dp(armv4t::InterpreterState& s, const BlockEntry& e) {
    namespace d = armv4t::detail;
    constexpr bool kTest = Opc >= 8 && Opc <= 11;
    constexpr bool kLogical = Opc <= 1 || Opc == 8 || Opc == 9 || Opc >= 12;
    constexpr bool kKeepsCarry = Form == kFormImmKeep || Form == kFormReg;
    std::uint32_t b, sc = 0;
    if constexpr (Form == kFormImmKeep || Form == kFormImm) {
        b = e.imm;
        if constexpr (Form == kFormImm) sc = e.insn.operand2.imm_carry & 1u;
    } else {
        const std::uint32_t v = s.r[e.rm];
        const std::uint32_t amount = e.shift;
        if constexpr (Form == kFormReg) {
            b = v;
        } else if constexpr (Form == kFormLsl) {
            sc = (v >> (32u - amount)) & 1u;
            b = v << amount;
        } else if constexpr (Form == kFormLsr) {
            sc = (v >> (amount - 1u)) & 1u;
            b = v >> amount;
        } else if constexpr (Form == kFormAsr) {
            sc = (v >> (amount - 1u)) & 1u;
            b = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
        } else {
            b = (v >> amount) | (v << (32u - amount));
            sc = b >> 31;
        }
    }
    const d::AluResult r = d::alu_operation<Opc>(s, s.r[e.rn], b, sc);
    if constexpr (!kTest) s.r[e.rd] = r.result;
    if constexpr (Flags && kLogical && kKeepsCarry) {
        s.psr = static_cast<std::uint16_t>((s.psr & ~(armv4t::kPsrN | armv4t::kPsrZ)) | d::nz_bits(r.result));
    } else if constexpr (Flags) {
        d::set_flags(s, static_cast<std::uint16_t>(r.flags));
    }
}

// gba::access_cycles for a non-sequential access in work RAM.
template <std::uint8_t Size>
[[gnu::always_inline]] inline std::uint32_t work_ram_access_cycles(const RuntimeWaits* waits, std::uint32_t address) {
    const std::uint32_t r = address >> 24;
    return (Size == 4 ? waits->n32[r] : waits->n16[r]) + 1u;
}

// The address of a fused load or store: base plus or minus the offset.
template <bool RegisterOffset>
[[gnu::always_inline]] inline std::uint32_t fused_address(const armv4t::InterpreterState& s, const BlockEntry& e) {
    const std::uint32_t base = s.r[e.rn];
    if constexpr (RegisterOffset) return e.shift ? base + s.r[e.rm] : base - s.r[e.rm];
    else return base + e.imm;
}

// A load of fixed form as cached_transfer runs it on StepBus's work-RAM
// path; false (nothing done) for any other access, a prefetch buffer that
// is on, or a charge that does not fit `room`.
template <armv4t::OpKind Op, bool Thumb, bool RegisterOffset>
[[gnu::always_inline]] inline bool fused_load(armv4t::InterpreterState& s, const StepBus& adapter, const Block&,
                                              const BlockEntry& e, std::int64_t& room) {
    namespace d = armv4t::detail;
    using armv4t::OpKind;
    const std::uint32_t address = fused_address<RegisterOffset>(s, e);
    constexpr std::uint8_t kSize = d::kAccessSize<Op>;
    constexpr bool kOddByte = Op == OpKind::LDRSH;  // an odd LDRSH loads the byte
    std::uint32_t at;
    if constexpr (Op == OpKind::LDR) at = d::transfer_bus_address<4>(address);
    else if constexpr (Op == OpKind::LDRH || Op == OpKind::LDRSH)
        at = kOddByte && (address & 1u) ? address : d::transfer_bus_address<2>(address);
    else at = address;
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus || g_runtime_read_watch_hook || gba::g_dma_starting != 0 || !adapter.lag.behind) return false;
    const std::uint32_t width =
        kOddByte && (address & 1u) ? 1u : (Op == OpKind::LDRB || Op == OpKind::LDRSB ? 1u : kSize);
    const std::uint8_t* p = width == 4   ? runtime_detail::ram_slot<4>(bus, at)
                            : width == 2 ? runtime_detail::ram_slot<2>(bus, at)
                                         : runtime_detail::ram_slot<1>(bus, at);
    if (!p || at - 0x03FFFFC0u < 0x40u) return false;
    const RuntimeWaits* const waits = &adapter.waits();
    if (waits->prefetch_enabled != 0) return false;
    const std::uint32_t cost = armv4t::op_base_cycles(Op) + work_ram_access_cycles<kSize>(waits, address) + e.cost;
    if (std::int64_t{cost} > room) return false;
    room -= cost;
    const std::uint32_t pc = e.insn.address;
    bus->fetch_pc = pc;
    bus->bios_readable = pc <= 0x3FFF ? 1 : 0;
    bus->fetch_thumb = Thumb ? 1 : 0;
    std::uint32_t v = 0;
    std::memcpy(&v, p, width);
    if constexpr (Op == OpKind::LDR) v = d::ror32(v, 8u * (address & 3u));
    else if constexpr (Op == OpKind::LDRSB) v = d::sign_extend8(v);
    else if constexpr (Op == OpKind::LDRH) v = (address & 1u) ? (v >> 8) | (v << 24) : v;
    else if constexpr (Op == OpKind::LDRSH) v = (address & 1u) ? d::sign_extend8(v) : d::sign_extend16(v);
    s.r[e.rd] = v;
    return true;
}

// A store of fixed form as cached_transfer runs it on StepBus's work-RAM
// path; false (nothing done) for any other access, one that reaches the two
// fetched instructions, a prefetch buffer that is on, or a charge that does
// not fit `room`.
template <armv4t::OpKind Op, bool Thumb, bool RegisterOffset>
[[gnu::always_inline]] inline bool fused_store(armv4t::InterpreterState& s, const StepBus& adapter, const Block& b,
                                               const BlockEntry& e, std::int64_t& room) {
    namespace d = armv4t::detail;
    using armv4t::OpKind;
    const std::uint32_t address = fused_address<RegisterOffset>(s, e);
    constexpr std::uint8_t kSize = d::kAccessSize<Op>;
    std::uint32_t at;
    if constexpr (Op == OpKind::STR) at = d::transfer_bus_address<4>(address);
    else if constexpr (Op == OpKind::STRH) at = d::transfer_bus_address<2>(address);
    else at = address;
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus || bus->write_observer || gba::g_dma_starting != 0) return false;
    std::uint8_t* const p = runtime_detail::ram_slot<kSize>(bus, at);
    constexpr std::uint32_t kStep = Thumb ? 2u : 4u;
    if (!p || at + (kSize - 1u) - (e.insn.address + kStep) < 2u * kStep + (kSize - 1u)) return false;
    // Nor its own run, whose words were compared before the part began.
    if (at + (kSize - 1u) - (b.tag & ~1u) < b.checked_bytes + (kSize - 1u)) return false;
    const RuntimeWaits* const waits = &adapter.waits();
    if (waits->prefetch_enabled != 0) return false;
    const std::uint32_t cost = armv4t::op_base_cycles(Op) + work_ram_access_cycles<kSize>(waits, address) + e.cost;
    if (std::int64_t{cost} > room) return false;
    room -= cost;
    std::uint32_t v = s.r[e.rd];
    if constexpr (kSize == 1) v &= 0xFFu;
    if constexpr (kSize == 2) v &= 0xFFFFu;
    std::memcpy(p, &v, kSize);
    ++g_runtime_io_sync_count;
    return true;
}

// The branch that ends a run, as cached_branch / cached_indirect run it;
// *cost enters as the kept charge. Kind: its fused kind.
template <bool Thumb, std::uint32_t Kind>
[[gnu::always_inline]] inline std::uint32_t fused_branch(armv4t::InterpreterState& s, StepBus& bus, const BlockEntry& e,
                                                         std::uint32_t* cost) {
    namespace d = armv4t::detail;
    const armv4t::DecodedInsn& insn = e.insn;
    if constexpr (Kind == kFusedBx || Kind == kFusedBlLo) {
        if constexpr (Kind == kFusedBx) d::bx_transfer(s, insn);
        else d::bl_lo_transfer(s, insn);
        *cost += bus.wait_states(s.r[15], s.thumb != 0, false) + bus.wait_states(s.r[15], s.thumb != 0, true);
        return armv4t::kExecBranched;
    } else {
        if constexpr (Kind == kFusedBCond || Kind == kFusedBlCond) {
            if (!armv4t::condition_passed(insn.cond, static_cast<std::uint8_t>(s.psr))) {
                s.r[15] = insn.address + (Thumb ? 2u : 4u);
                *cost >>= 16;
                return armv4t::kExecInLine;
            }
        }
        *cost &= 0xFFFFu;
        if constexpr (Kind == kFusedBl || Kind == kFusedBlCond) s.r[14] = insn.address + 4u;
        s.r[15] = insn.branch_target;
        return armv4t::kExecBranched;
    }
}

// Whether the n bytes at p (2 <= n <= 64, even) equal those at q.
inline bool same_code(const std::uint8_t* p, const std::uint8_t* q, std::uint32_t n) {
    const auto load = [](const std::uint8_t* at, auto v) {
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    if (n >= 8) {
        for (std::uint32_t i = 0; i + 8 < n; i += 8)
            if (load(p + i, std::uint64_t{}) != load(q + i, std::uint64_t{})) return false;
        return load(p + n - 8, std::uint64_t{}) == load(q + n - 8, std::uint64_t{});
    }
    if (n >= 4)
        return load(p, std::uint32_t{}) == load(q, std::uint32_t{}) &&
               load(p + n - 4, std::uint32_t{}) == load(q + n - 4, std::uint32_t{});
    return load(p, std::uint16_t{}) == load(q, std::uint16_t{});
}

template <bool Thumb>
inline bool same_pieces(const Block& b, const RomFetchWindow& window) {
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    const std::uint32_t end = b.fused + 1;
    for (std::uint32_t s = 0; s < b.pieces && b.piece_start[s] < end; ++s) {
        const std::uint32_t first = b.piece_start[s];
        const std::uint32_t stop = s + 1 < b.pieces ? std::min<std::uint32_t>(b.piece_start[s + 1], end) : end;
        const std::uint8_t* code = window.image + (b.entries[first].insn.address - 0x08000000u);
        if (!same_code(code, b.checked + first * kSize, (stop - first) * kSize)) return false;
    }
    return true;
}

// What a walk asks at each run boundary: `crossed` after run b ended quietly
// (false: stop there), `enters` before the next run begins (false: not that
// one). Forced interpretation walks on unasked, on runs that follow known
// branches; the bridge keeps its stop rules this way, on straight runs.
struct NoGate {
    bool crossed(const Block&, const armv4t::InterpreterState&) { return true; }
    bool enters(Block&) { return true; }
};

template <class Gate>
inline BlockCache& blocks_for() {
    if constexpr (std::is_same_v<Gate, NoGate>) return g_followed_blocks;
    else return g_blocks;
}

// Walks runs from `b` (whose words lie at `code`) while every instruction is
// quiet: it completes in line, or ends its run with a branch that keeps the
// state, and its charge joins the sum; ARM records leave nothing but
// registers and flags behind. Each instruction counts in `remaining`, which
// must exceed the first run's length; a run is entered only while it does
// (and the gate lets it).
// Out of line, with only the walk's values live across the handler calls.
template <bool Thumb, class Gate = NoGate>
[[gnu::noinline]] void run_blocks(armv4t::InterpreterState& state, StepBus& adapter, QuietCharges& charges,
                                  const gba::GbaBus& bus, const RomFetchWindow& window, Block* b,
                                  const std::uint8_t* code, std::uint64_t& remaining, BlockStop& stop,
                                  Gate gate = Gate{}) {
    using armv4t::OpKind;
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    // Steps left, written back (and the steps run counted) on the way out.
    const std::uint64_t allowed = remaining;
    std::uint64_t left = allowed;
    const auto leave = [&] {
        g_runtime_interpreted_insns += allowed - left;
        remaining = left;
    };
    // Only its mode is read: no instruction the walk goes on after changes it.
    const std::uint16_t entry_psr = state.psr;
    // Numbers this walk (a nested one takes the next number, so the outer
    // one compares again after it).
    const std::uint64_t walk = ++g_walks;
    // The fused branches rely on an empty queue (see branch_end).
    if (g_fetch_queue.count != 0) [[unlikely]] {
        stop.kind = BlockStop::next;
        return;
    }
    for (;;) {
        const BlockEntry* e = b->entries;
        const BlockEntry* const last = e + (b->count - 1);
        std::uint32_t cost, done;
        // The leading entries run in line (the fused part): when their words
        // are still the ones decoded, every entry in order while its charge
        // fits the sum (`room`, held here; the fixed charges of the part reserved in it
        // at once). It leaves e at the first entry not run, with R15 at it and
        // the sum's room exact for it; that one (the run's last at the latest)
        // goes on below.
        if (b->fused != 0) {
            // Room left for loads, the fixed charges of the whole part reserved.
            std::int64_t room = charges.room - std::int64_t{b->fixed_cost};
            if (room < 0) goto fused_done;
                // Each body is followed by a jump to the next entry's body; the
                // entry after the fused part jumps to `out`.
#define QUENLO_DP(FLAGS, FORM, OPC) &&dp_##FLAGS##_##FORM##_##OPC,
#define QUENLO_DP_FORM(FLAGS, FORM)                                                                               \
    QUENLO_DP(FLAGS, FORM, 0)                                                                                     \
    QUENLO_DP(FLAGS, FORM, 1)                                                                                     \
    QUENLO_DP(FLAGS, FORM, 2)                                                                                     \
    QUENLO_DP(FLAGS, FORM, 3)                                                                                     \
    QUENLO_DP(FLAGS, FORM, 4) QUENLO_DP(FLAGS, FORM, 5) QUENLO_DP(FLAGS, FORM, 6) QUENLO_DP(FLAGS, FORM, 7)       \
        QUENLO_DP(FLAGS, FORM, 8) QUENLO_DP(FLAGS, FORM, 9) QUENLO_DP(FLAGS, FORM, 10) QUENLO_DP(FLAGS, FORM, 11) \
            QUENLO_DP(FLAGS, FORM, 12) QUENLO_DP(FLAGS, FORM, 13) QUENLO_DP(FLAGS, FORM, 14)                      \
                QUENLO_DP(FLAGS, FORM, 15)
#define QUENLO_OUT4 &&out, &&out, &&out, &&out,
#define QUENLO_DP_FLAGS(FLAGS)                                                                      \
    QUENLO_DP_FORM(FLAGS, kFormImmKeep)                                                             \
    QUENLO_DP_FORM(FLAGS, kFormImm)                                                                 \
    QUENLO_DP_FORM(FLAGS, kFormReg)                                                                 \
    QUENLO_DP_FORM(FLAGS, kFormLsl)                                                                 \
    QUENLO_DP_FORM(FLAGS, kFormLsr) QUENLO_DP_FORM(FLAGS, kFormAsr) QUENLO_DP_FORM(FLAGS, kFormRor) \
        QUENLO_OUT4 QUENLO_OUT4 QUENLO_OUT4 QUENLO_OUT4
#define QUENLO_TRANSFERS(REG) \
    &&ldr_##REG, &&str_##REG, &&ldrb_##REG, &&strb_##REG, &&ldrh_##REG, &&strh_##REG, &&ldrsb_##REG, &&ldrsh_##REG,
            static void* const kBodies[] = {
                &&out,
                QUENLO_DP_FLAGS(false) QUENLO_DP_FLAGS(true) QUENLO_TRANSFERS(false) QUENLO_TRANSFERS(true) && bl_hi,
                &&branch_b,
                &&branch_b_cond,
                &&branch_bl,
                &&branch_bl_cond,
                &&branch_bx,
                &&branch_bl_lo,
                &&branch_bl_pair,
                &&inner_jump,
                &&inner_link};
            static_assert(std::size(kBodies) == kInnerLink + 1, "one body per kind");
#undef QUENLO_TRANSFERS
#undef QUENLO_DP_FLAGS
#undef QUENLO_OUT4
#undef QUENLO_DP_FORM
#undef QUENLO_DP
#define QUENLO_NEXT \
    ++e;            \
    goto* kBodies[e->thread];
            // The part's words (and the next one's) as decoded, or none of it
            // runs in line: no store of its own reaches them. Cartridge words
            // once per walk.
            if (b->checked_walk != walk) {
                if (Thumb && b->pieces > 1) [[unlikely]] {
                    if (!same_pieces<Thumb>(*b, window)) {
                        // Decoded again at the next lookup.
                        b->tag = 1;
                        goto fused_done;
                    }
                } else if (!same_code(code, b->checked, b->checked_bytes)) [[unlikely]] {
                    goto fused_done;
                }
                if (b->rom_code) b->checked_walk = walk;
            }
            goto* kBodies[e->thread];
#define QUENLO_DP(FLAGS, FORM, OPC)                                      \
    dp_##FLAGS##_##FORM##_##OPC : fused_dp<OPC, FORM, FLAGS>(state, *e); \
    QUENLO_NEXT
#define QUENLO_DP_FORM(FLAGS, FORM) \
    QUENLO_DP(FLAGS, FORM, 0)       \
    QUENLO_DP(FLAGS, FORM, 1)       \
    QUENLO_DP(FLAGS, FORM, 2)       \
    QUENLO_DP(FLAGS, FORM, 3)       \
    QUENLO_DP(FLAGS, FORM, 4)       \
    QUENLO_DP(FLAGS, FORM, 5)       \
    QUENLO_DP(FLAGS, FORM, 6)       \
    QUENLO_DP(FLAGS, FORM, 7)       \
    QUENLO_DP(FLAGS, FORM, 8)       \
    QUENLO_DP(FLAGS, FORM, 9)       \
    QUENLO_DP(FLAGS, FORM, 10)      \
    QUENLO_DP(FLAGS, FORM, 11)      \
    QUENLO_DP(FLAGS, FORM, 12)      \
    QUENLO_DP(FLAGS, FORM, 13)      \
    QUENLO_DP(FLAGS, FORM, 14)      \
    QUENLO_DP(FLAGS, FORM, 15)
#define QUENLO_DP_FLAGS(FLAGS)          \
    QUENLO_DP_FORM(FLAGS, kFormImmKeep) \
    QUENLO_DP_FORM(FLAGS, kFormImm)     \
    QUENLO_DP_FORM(FLAGS, kFormReg)     \
    QUENLO_DP_FORM(FLAGS, kFormLsl)     \
    QUENLO_DP_FORM(FLAGS, kFormLsr)     \
    QUENLO_DP_FORM(FLAGS, kFormAsr)     \
    QUENLO_DP_FORM(FLAGS, kFormRor)
            QUENLO_DP_FLAGS(false)
            QUENLO_DP_FLAGS(true)
#undef QUENLO_DP_FLAGS
#undef QUENLO_DP_FORM
#undef QUENLO_DP
#define QUENLO_TRANSFER(NAME, REG, OP, BODY)                                              \
    NAME##_##REG : if (!BODY<OpKind::OP, Thumb, REG>(state, adapter, *b, *e, room)) goto out; \
    QUENLO_NEXT
            QUENLO_TRANSFER(ldr, false, LDR, fused_load)
            QUENLO_TRANSFER(ldrb, false, LDRB, fused_load)
            QUENLO_TRANSFER(ldrh, false, LDRH, fused_load)
            QUENLO_TRANSFER(ldrsb, false, LDRSB, fused_load)
            QUENLO_TRANSFER(ldrsh, false, LDRSH, fused_load)
            QUENLO_TRANSFER(str, false, STR, fused_store)
            QUENLO_TRANSFER(strb, false, STRB, fused_store)
            QUENLO_TRANSFER(strh, false, STRH, fused_store)
            QUENLO_TRANSFER(ldr, true, LDR, fused_load)
            QUENLO_TRANSFER(ldrb, true, LDRB, fused_load)
            QUENLO_TRANSFER(ldrh, true, LDRH, fused_load)
            QUENLO_TRANSFER(ldrsb, true, LDRSB, fused_load)
            QUENLO_TRANSFER(ldrsh, true, LDRSH, fused_load)
            QUENLO_TRANSFER(str, true, STR, fused_store)
            QUENLO_TRANSFER(strb, true, STRB, fused_store)
            QUENLO_TRANSFER(strh, true, STRH, fused_store)
#undef QUENLO_TRANSFER
        bl_hi:
            state.r[14] = e->imm;
            QUENLO_NEXT
        inner_jump:
            QUENLO_NEXT
        inner_link:
            state.r[14] = e->imm;
            QUENLO_NEXT
#undef QUENLO_NEXT
            // The run's last entry. Only a BX can change the state, and
            // nothing in the fused part queues fetched opcodes (its stores keep
            // off the fetched instructions): for the others only the charge
            // (and in ARM the write-back) remains of the tests below.
#define QUENLO_BRANCH(NAME, KIND, END)                                   \
    NAME : charges.room = room;                                          \
    adapter.executing_next(e->insn.address);                             \
    cost = e->cost;                                                      \
    done = fused_branch<Thumb, KIND>(state, adapter, *e, &cost);         \
    goto END;
            QUENLO_BRANCH(branch_b, kFusedB, branch_end)
            QUENLO_BRANCH(branch_b_cond, kFusedBCond, branch_end)
            QUENLO_BRANCH(branch_bl, kFusedBl, branch_end)
            QUENLO_BRANCH(branch_bl_cond, kFusedBlCond, branch_end)
            QUENLO_BRANCH(branch_bl_lo, kFusedBlLo, branch_end)
#undef QUENLO_BRANCH
        branch_bx:
            charges.room = room;
            adapter.executing_next(e->insn.address);
            cost = e->cost;
            if constexpr (Thumb) {
                // A return to Thumb code keeps the state: only the refill
                // joins the charge, as for the other branches.
                const std::uint32_t number = e->insn.rm & 0xFu;
                const std::uint32_t target = state.r[number];
                if (number != 15 && (target & 1u) != 0) {
                    state.r[15] = target & ~1u;
                    const std::uint32_t r = target >> 24;
                    if (r <= 15) {
                        const RuntimeWaits& w = adapter.waits();
                        cost += std::uint32_t{w.n16[r]} + w.s16[r];
                    }
                    done = armv4t::kExecBranched;
                    goto branch_end;
                }
            }
            done = fused_branch<Thumb, kFusedBx>(state, adapter, *e, &cost);
            goto run_end;
        branch_bl_pair:
            charges.room = room;
            adapter.executing_next(e->insn.address);
            cost = e->pair_cost;
            state.r[14] = (e->insn.address + 2u) | 1u;
            state.r[15] = e->imm;
            done = armv4t::kExecBranched;
            goto branch_end;
        branch_end:
            if constexpr (!Thumb) {
                if (!write_back_can_wait(state, e->insn, adapter.lag.written_psr)) goto run_end;
            }
            // A charge that does not fit fails the same test below.
            if (charges.take(cost)) [[likely]]
                goto run_next;
            goto run_end;
        out:
            // The fixed charges of the entries not run go back to the room.
            charges.room = room + (b->fixed_cost - e->fixed_before);
            state.r[15] = e->insn.address;
            if (Thumb && b->pieces > 1) code = window.image + (e->insn.address - 0x08000000u);
            else code += (e - b->entries) * kSize;
        }
    fused_done:
        for (;; ++e, code += kSize) {
            if (code_word<Thumb>(code) != e->word) [[unlikely]] {
                left -= static_cast<std::uint32_t>(e - b->entries);
                stop.kind = BlockStop::changed;
                stop.block = b;
                stop.entry = e;
                leave();
                return;
            }
            adapter.executing_next(e->insn.address);
            cost = e->cost;
            done = e->run(state, adapter, e->insn, &cost);
            // A store into the fetched instructions queued them: the steps
            // after it take them from the queue.
            if (e == last || done != armv4t::kExecInLine || g_fetch_queue.count != 0 || !charges.take(cost))
                [[unlikely]]
                break;
        }
    run_end:
        if (e != last || done > armv4t::kExecBranched || g_fetch_queue.count != 0 || (state.thumb != 0) != Thumb ||
            (!Thumb && !write_back_can_wait(state, e->insn, adapter.lag.written_psr)) || !charges.take(cost))
            [[unlikely]] {
            // The entry that ran is counted by the caller, with its charge.
            left -= static_cast<std::uint32_t>(e - b->entries);
            g_runtime_interpreted_insns += allowed - left;
            remaining = left - 1u;
            stop = {BlockStop::ran, b, e, done, cost, entry_psr};
            return;
        }
    run_next:
        left -= b->count;
        if (!gate.crossed(*b, state)) [[unlikely]] {
            stop.kind = BlockStop::next;
            leave();
            return;
        }
        const std::uint32_t at = state.r[15];
        if (b->loop_length != 0 && at == b->loop_head) [[unlikely]] {
            if (std::memcmp(b->loop_registers, state.r, sizeof b->loop_registers) == 0 && b->loop_psr == state.psr) {
                stop.kind = BlockStop::idle;
                stop.block = b;
                leave();
                return;
            }
            std::memcpy(b->loop_registers, state.r, sizeof b->loop_registers);
            b->loop_psr = state.psr;
        }
        Block* const following = g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) == 0
                                     ? blocks_for<Gate>().template find<Thumb>(at, bus, window, adapter)
                                     : nullptr;
        code = following && left > following->count && gate.enters(*following) ? run_code<Thumb>(*following, bus, window)
                                                                                : nullptr;
        if (!code) [[unlikely]] {
            stop.kind = BlockStop::next;
            leave();
            return;
        }
        b = following;
    }
}

}  // namespace runtime_bridge
