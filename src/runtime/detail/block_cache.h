#pragma once
// Straight runs of decoded instructions for the quiet steps of forced
// interpretation: the handlers of a run are found once per run instead of
// once per instruction. A run ends with the first instruction that can
// write memory, change the PC, the state or a bank (so no instruction of
// the CPU's own changes the code a run holds before the run ends); each
// instruction's word is compared with memory before it runs, so code that
// changed (a store of the run before, DMA, a loaded state) is never run
// from the cache.
#include <atomic>
#include <cstdint>
#include <cstring>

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
    armv4t::DecodedInsn insn{};
};

inline constexpr std::uint32_t kBlockLength = 16;

inline constexpr std::uint32_t kIdleLoopLength = 8;

struct Block {
    std::uint32_t tag = 1;  // pc | thumb; 1 (Thumb at 0) is never looked up
    std::uint32_t count = 0;
    std::uint64_t generation = 0;
    // A run that ends with a short backward branch over instructions that
    // only read memory (a polling loop, or `b .`): its head and its length
    // in instructions; 0 = none. Taken back edges that find the registers
    // as they were at the one before ask the idle-loop elision.
    // Where its words lie on the host, for windows of `code_epoch`.
    const std::uint8_t* code = nullptr;
    std::uint64_t code_epoch = 0;
    std::uint32_t loop_head = 0;
    std::uint32_t loop_length = 0;
    std::uint32_t loop_registers[15] = {};
    std::uint16_t loop_psr = 0;
    // For the bridge: bit i set when the table has code at the run's
    // instruction i, as the dispatcher answered at `native_generation`
    // (0: not asked since the run was decoded).
    std::uint32_t native_positions = 0;
    std::uint64_t native_generation = 0;
    BlockEntry entries[kBlockLength];
};

// Instructions that may stand before the end of a run: they complete in
// line, touch no memory but by a load, and change neither the state nor a
// bank. Everything else ends the run it stands in.
inline bool runs_on(const armv4t::DecodedInsn& insn) {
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

// plain_code for a whole run, kept with it while the window stays.
template <bool Thumb>
inline const std::uint8_t* run_code(Block& b, const gba::GbaBus& bus, const RomFetchWindow& window) {
    if (b.code_epoch == window.epoch && window.epoch != 0) [[likely]]
        return b.code;
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    const std::uint32_t pc = b.tag & ~1u;
    b.code = plain_code(bus, window, pc, pc + (b.count - 1) * kSize, kSize);
    b.code_epoch = window.epoch;
    return b.code;
}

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

class BlockCache {
public:
    static constexpr std::uint32_t kBlocks = 512;

    // The run that starts at pc in the state Thumb, decoded now when the
    // cache holds none (or an outdated one); null when not even its first
    // instruction can be fetched plainly.
    template <bool Thumb>
    Block* find(std::uint32_t pc, const gba::GbaBus& bus, const RomFetchWindow& window, StepBus& adapter) {
        Block& b = blocks_[(pc >> (Thumb ? 1 : 2)) & (kBlocks - 1)];
        const std::uint32_t tag = pc | (Thumb ? 1u : 0u);
        if (b.tag == tag && b.generation == g_block_generation) [[likely]]
            return &b;
        return fill<Thumb>(b, tag, pc, bus, window, adapter);
    }

    void drop(const Block* b) { blocks_[index_of(b)].tag = 1; }

    void clear() {
        for (Block& b : blocks_) b.tag = 1;
    }

private:
    std::uint32_t index_of(const Block* b) const { return static_cast<std::uint32_t>(b - blocks_); }

    template <bool Thumb>
    [[gnu::noinline]] Block* fill(Block& b, std::uint32_t tag, std::uint32_t pc, const gba::GbaBus& bus,
                                  const RomFetchWindow& window, StepBus& adapter) {
        constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
        b.tag = 1;
        b.count = 0;
        for (std::uint32_t i = 0; i < kBlockLength; ++i) {
            const std::uint32_t at = pc + i * kSize;
            BlockEntry& e = b.entries[i];
            if (!fetch_quiet<Thumb>(bus, window, at, &e.word)) break;
            if constexpr (Thumb) armv4t::decode_thumb(&e.insn, e.word, at);
            else armv4t::decode_arm(&e.insn, e.word, at);
            e.run = armv4t::DecodedCache<StepBus>::handler_of(e.insn);
            e.cost = armv4t::detail::kept_cost(adapter, e.insn);
            b.count = i + 1;
            if (!runs_on(e.insn)) break;
        }
        if (b.count == 0) return nullptr;
        b.tag = tag;
        b.generation = g_block_generation;
        b.code_epoch = 0;
        b.native_generation = 0;
        mark_loop<Thumb>(b, bus, window);
        return &b;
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
            if (!runs_on(insn)) return;
        }
        b.loop_head = head;
        b.loop_length = (branch.address - head) / kSize + 1;
        std::memset(b.loop_registers, 0xFF, sizeof b.loop_registers);
    }

    Block blocks_[kBlocks];
};

inline BlockCache g_blocks;

// Where a walk of runs stopped.
struct BlockStop {
    enum Kind : std::uint8_t {
        ran,      // `entry` ran (status `done`, charge `cost`; `before` holds the
                  // mode it ran in) and its charge and the tests after it are left
        changed,  // `entry`'s word is no longer the one decoded; nothing of it ran
        next,     // every run ended quietly; the next one cannot be walked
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

// Walks runs from `b` (whose words lie at `code`) while every instruction is
// quiet: it completes in line, or ends its run with a branch that keeps the
// state, and its charge joins the sum; ARM records leave nothing but
// registers and flags behind. Each instruction counts in `remaining`, which
// must exceed the first run's length; a run is entered only while it does.
// Out of line, with only the walk's values live across the handler calls.
template <bool Thumb>
[[gnu::noinline]] void run_blocks(armv4t::InterpreterState& state, StepBus& adapter, QuietCharges& charges,
                                  const gba::GbaBus& bus, const RomFetchWindow& window, Block* b,
                                  const std::uint8_t* code, std::uint64_t& remaining, BlockStop& stop) {
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    std::uint64_t counted = 0;
    // Only its mode is read: no instruction the walk goes on after changes it.
    const std::uint16_t entry_psr = state.psr;
    for (;;) {
        const BlockEntry* e = b->entries;
        const BlockEntry* const last = e + (b->count - 1);
        std::uint32_t cost, done;
        for (;; ++e, code += kSize) {
            if (code_word<Thumb>(code) != e->word) [[unlikely]] {
                const auto ran = static_cast<std::uint32_t>(e - b->entries);
                counted += ran;
                remaining -= ran;
                stop.kind = BlockStop::changed;
                stop.block = b;
                stop.entry = e;
                g_runtime_interpreted_insns += counted;
                return;
            }
            adapter.executing_next(e->insn.address);
            cost = e->cost;
            done = e->run(state, adapter, e->insn, &cost);
            if (e == last || done != armv4t::kExecInLine || !charges.take(cost)) [[unlikely]]
                break;
        }
        if (e != last || done > armv4t::kExecBranched || g_fetch_queue.count != 0 || (state.thumb != 0) != Thumb ||
            (!Thumb && !write_back_can_wait(state, e->insn, adapter.lag.written_psr)) || !charges.take(cost))
            [[unlikely]] {
            const auto ran = static_cast<std::uint32_t>(e - b->entries);
            counted += ran;
            remaining -= ran + 1u;
            stop = {BlockStop::ran, b, e, done, cost, entry_psr};
            g_runtime_interpreted_insns += counted;
            return;
        }
        counted += b->count;
        remaining -= b->count;
        const std::uint32_t at = state.r[15];
        if (b->loop_length != 0 && at == b->loop_head) [[unlikely]] {
            if (std::memcmp(b->loop_registers, state.r, sizeof b->loop_registers) == 0 && b->loop_psr == state.psr) {
                stop.kind = BlockStop::idle;
                stop.block = b;
                g_runtime_interpreted_insns += counted;
                return;
            }
            std::memcpy(b->loop_registers, state.r, sizeof b->loop_registers);
            b->loop_psr = state.psr;
        }
        Block* const following = g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) == 0
                                     ? g_blocks.find<Thumb>(at, bus, window, adapter)
                                     : nullptr;
        code = following && remaining > following->count ? run_code<Thumb>(*following, bus, window) : nullptr;
        if (!code) [[unlikely]] {
            stop.kind = BlockStop::next;
            g_runtime_interpreted_insns += counted;
            return;
        }
        b = following;
    }
}

}  // namespace runtime_bridge
