// Interpreting a guest function that has no host function, until control
// returns to where generated code can take over again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "armv4t/interpreter/decode_execute.h"
#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/interpreter.h"
#include "block_cache.h"
#include "bridge_detail.h"
#include "gba/ppu/ppu.h"
#include "platform/log/messages.h"
#include "runtime/bridge/bridge.h"
#include "runtime/bridge/bridge_report.h"
#include "runtime/bridge/cycprobe_label.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/mod_entry_slot.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/dispatch/plain_dispatch.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fatal/fatal.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"
#include "step_bus_detail.h"

using quenlo::log::Module;

namespace {

using runtime_bridge::BridgeRunRecord;

constexpr std::uint32_t kTraceDumpDepth = 96;

enum class Restore { none, after_return, past_frame };

bool is_call(armv4t::OpKind op) {
    return op == armv4t::OpKind::BL || op == armv4t::OpKind::BLX || op == armv4t::OpKind::BL_LO;
}

bool verbose() { return runtime_options().selfheal_verbose; }

// The check generated code makes before each instruction: it presents the
// frame (in place or by unwinding to the frame loop), stops a bounded run
// and parks a halted CPU. The predicate is skipped, as in force_interp: the
// bridge is already the interpreter.
bool yield_due() {
    g_runtime_force_interp_step = 1;
    const bool due = (runtime_should_yield() & 0xFF) != 0;
    g_runtime_force_interp_step = 0;
    return due;
}

// A top-level run begun anew at `pc` within the same walk: its stop is the
// return address the frame loop's dispatch would guess there.
void begin_run_again(BridgeRunRecord& run, std::uint32_t pc, std::uint32_t lr) {
    run.entry_pc = pc;
    run.stop = lr & ~1u;
    run.swis = run.irqs = 0;
    run.ring_next = run.ring_count = 0;
    run.clock_at_entry = g_runtime_clock;
    run.vblanks_at_entry = g_runtime_vblank_count;
}

// First sight of a top-level bridge at pc: a miss record (count 0) and, once
// per PC, the notice that the fallback stop is only a guess.
void note_top_level_entry(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop) {
    auto found = g_runtime_dispatch_misses.find(pc);
    if (found == g_runtime_dispatch_misses.end()) {
        DispatchMissRecord record{};
        record.thumb = static_cast<std::uint8_t>(thumb);
        found = g_runtime_dispatch_misses.emplace(pc, record).first;
        runtime_write_miss_reports("running");
    }
    if (found->second.top_level_logged) return;
    found->second.top_level_logged = 1;
    if (verbose())
        quenlo::log::message(
            Module::runtime_arm,
            "SELF-HEAL bridge entered at top level (empty call-return stack) for pc=0x%08X; "
            "LR=0x%08X (fallback stop) - will heal to the next static entry. [logged once/PC; see exit "
            "miss-report for counts]\n",
            pc, stop);
}

// A healed function starts at w and a dispatch there would run it: the
// bridge may hand over to it as to table code. Only where nothing but the
// healed map answers (no trace, whose dispatch events would show the hand
// over, no hook, view or work-RAM code whose bytes must be checked).
bool healed_here(std::uint32_t w, std::uint32_t thumb) {
    if (!g_selfheal_active || g_healed_functions.empty() || (w >= 0x02000000u && w <= 0x03FFFFFFu)) return false;
    if (!runtime_no_ram_code_views() || !runtime_dispatch_is_plain(w, thumb)) return false;
    std::uint32_t resume = 0;  // the dispatch sets it again when it runs the function
    const HealedFunction* const entry = healed_find(heal_key(w, thumb != 0), &resume);
    return entry && entry->fn;
}

// Where the bridge called or jumped to (not returning) is offered for
// healing ahead, once per pc as far as this direct-mapped memory goes:
// such heals are only held (work RAM's only cached, for the bytes it had)
// until a miss asks, so nothing runs differently now, but the next start
// finds the code that so far was reached only inside bridge runs already
// compiled (the BIOS's, as its other heals ahead, published).
std::uint64_t g_offered[64] = {};  // heal key + 1; 0 is empty

// Already offered, as far as the memory above goes: nothing to do.
inline bool offered_before(std::uint32_t w, std::uint32_t thumb) {
    return g_offered[(w >> 1) & 63u] == heal_key(w, thumb != 0) + 1;
}

void offer_bridge_target(std::uint32_t w, std::uint32_t thumb) {
    const bool cartridge = w >= 0x08000000u && w <= 0x0DFFFFFFu;
    const bool ram = (w >= 0x02000000u && w <= 0x0203FFFFu) || (w >= 0x03000000u && w <= 0x03007FFFu);
    if (!g_heal_ahead_offer || !g_selfheal_active || !(w <= 0x3FFFu || cartridge || ram)) return;
    const std::uint64_t key = heal_key(w, thumb != 0);
    std::uint64_t& slot = g_offered[(w >> 1) & 63u];
    if (slot == key + 1) return;
    slot = key + 1;
    // Heals made at the miss (a debugging aid) leave the compiler to the misses.
    if (runtime_options().sync_overlay_heal) return;
    g_heal_ahead_offer(std::vector<std::uint64_t>{key}, 1);
}

// The short backward branches the bridge met, direct-mapped: whether each
// closes a polling loop (a run of instructions that only read memory, or
// `b .`, judged as forced interpretation's runs judge it, so that both elide
// the same loops) and the registers at its last taken visit. Only a hint:
// the elision itself proves that an iteration changed nothing, so a loop
// rewritten since costs at most a missed elision.
struct BackEdge {
    std::uint32_t tag = 0;  // branch address | thumb | 2; 0 is empty
    bool polling = false;
    std::uint16_t psr = 0;
    std::uint32_t registers[15] = {};
};
BackEdge g_back_edges[64];

bool closes_polling_loop(std::uint32_t head, std::uint32_t branch, bool thumb, const gba::GbaBus& bus,
                         const runtime_bridge::RomFetchWindow& window) {
    const std::uint32_t size = thumb ? 2u : 4u;
    for (std::uint32_t at = head; at != branch; at += size) {
        std::uint32_t word;
        armv4t::DecodedInsn insn;
        if (thumb) {
            if (!runtime_bridge::fetch_quiet<true>(bus, window, at, &word)) return false;
            armv4t::decode_thumb(&insn, word, at);
        } else {
            if (!runtime_bridge::fetch_quiet<false>(bus, window, at, &word)) return false;
            armv4t::decode_arm(&insn, word, at);
        }
        if (!runtime_bridge::reads_only(insn)) return false;
    }
    return true;
}

// A taken back edge of a polling loop that finds the registers as they were
// at its visit before: the visit the idle-loop elision is asked about.
bool idle_visit_due(const armv4t::DecodedInsn& branch, std::uint32_t w, bool thumb,
                    const armv4t::InterpreterState& state, const gba::GbaBus& bus,
                    const runtime_bridge::RomFetchWindow& window) {
    if (branch.op != armv4t::OpKind::B || branch.undefined || w != branch.branch_target) return false;
    const std::uint32_t size = thumb ? 2u : 4u;
    if (w > branch.address || branch.address - w >= runtime_bridge::kIdleLoopLength * size) return false;
    const std::uint32_t tag = branch.address | (thumb ? 1u : 0u) | 2u;
    BackEdge& edge = g_back_edges[(branch.address >> 1) & 63u];
    if (edge.tag != tag) {
        edge.tag = tag;
        edge.polling = closes_polling_loop(w, branch.address, thumb, bus, window);
        std::memset(edge.registers, 0xFF, sizeof edge.registers);
    }
    if (!edge.polling) return false;
    if (std::memcmp(edge.registers, state.r, sizeof edge.registers) == 0 && edge.psr == state.psr) return true;
    std::memcpy(edge.registers, state.r, sizeof edge.registers);
    edge.psr = state.psr;
    return false;
}

// Where the bridge's stop tests may answer inside a decoded run: the stop
// address, and whether table code ends the run (top level and interrupt
// continuations, except at the entry pc).
struct WalkStops {
    std::uint32_t stop = 0;  // 0: not a stop here
    std::uint32_t entry_pc = 0;
    bool native = false;
};

// What a walk left: the steps it ran whose tails were all quiet, and the
// step it ran last with its tail still to do (none when it stopped before a
// word that changed since it was decoded, or found no run to walk).
struct Walk {
    std::uint32_t quiet = 0;
    const runtime_bridge::BlockEntry* tail = nullptr;
    std::uint32_t status = 0;
    std::uint32_t cycles = 0;
    bool charged = false;  // its cycles joined the quiet sum
};

// Bit i: the table has code at instruction i of the run, for i up to
// `upto` at least. Kept with the run while only the tables answer and the
// dispatcher's answers stand; else asked up to the first such instruction.
template <bool Thumb>
std::uint32_t native_positions(runtime_bridge::Block& b, std::uint32_t upto) {
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    const bool keep = runtime_no_ram_code_views();
    if (keep && b.native_generation == g_runtime_dispatch_generation) [[likely]]
        return b.native_positions;
    const std::uint32_t pc = b.tag & ~1u;
    const std::uint32_t last = keep ? b.count - 1 : upto;
    std::uint32_t mask = 0;
    for (std::uint32_t i = 1; i <= last; ++i) {
        if (runtime_pc_has_native_code(pc + i * kSize, Thumb ? 1u : 0u) != 1) continue;
        mask |= 1u << i;
        if (!keep) break;
    }
    if (keep) {
        b.native_positions = mask;
        b.native_generation = g_runtime_dispatch_generation;
    }
    return mask;
}

// The steps of the decoded run at the record's pc, in the same order and on
// the same handlers as one step at a time, while the tests after each step
// can be shown to pass without being made: the step completes in line, its
// charge joins the quiet sum, and the next pc is neither a stop nor table
// code. The first step that cannot be shown so (at the latest the run's
// last, or the one before a stop) is left with its tail for the caller.
// `most` bounds the quiet steps (the limit).
template <bool Thumb>
[[gnu::noinline]] void walk_run(runtime_bridge::Block& b, armv4t::InterpreterState& state,
                                runtime_bridge::StepBus& adapter, runtime_bridge::QuietCharges& charges,
                                const gba::GbaBus& bus, const runtime_bridge::RomFetchWindow& window,
                                const WalkStops& stops, std::uint32_t most, Walk& out) {
    using runtime_bridge::BlockEntry;
    constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
    const std::uint8_t* code = runtime_bridge::run_code<Thumb>(b, bus, window);
    if (!code) return;
    const std::uint32_t pc = state.r[15];
    // With the sum closed every step is a tail: only the first runs here.
    std::uint32_t end = charges.room != 0 ? std::min(b.count - 1, most) : 0;
    // The step before the stop address is the last with a quiet tail.
    const std::uint32_t to_stop = stops.stop - pc;
    if (stops.stop != 0 && to_stop % kSize == 0 && to_stop != 0 && to_stop / kSize - 1 < end) end = to_stop / kSize - 1;
    if (stops.native && end != 0) {
        std::uint32_t mask = native_positions<Thumb>(b, end + 1) & ~1u;
        const std::uint32_t to_entry = stops.entry_pc - pc;
        if (to_entry % kSize == 0 && to_entry / kSize < 32) mask &= ~(1u << (to_entry / kSize));
        if (mask != 0) end = std::min(end, static_cast<std::uint32_t>(__builtin_ctz(mask)) - 1u);
    }
    adapter.executing(pc, Thumb);
    if (end != 0) adapter.lag.behind = true;
    // While RAM-code views stand, a store may make one match further on, so
    // a store is the walk's last step, as when stores ended runs.
    const bool stores_end = !runtime_no_ram_code_views();
    const BlockEntry* e = b.entries;
    for (std::uint32_t i = 0;; ++i, ++e, code += kSize) {
        if (runtime_bridge::code_word<Thumb>(code) != e->word) [[unlikely]] {
            runtime_bridge::g_blocks.drop(&b);
            return;
        }
        adapter.executing_next(e->insn.address);
        std::uint32_t cost = e->cost;
        const std::uint32_t done = e->run(state, adapter, e->insn, &cost);
        const armv4t::OpKind op = e->insn.op;
        const bool store = op == armv4t::OpKind::STR || op == armv4t::OpKind::STRB || op == armv4t::OpKind::STRH;
        if (i < end && done == armv4t::kExecInLine && runtime_bridge::g_fetch_queue.count == 0 &&
            !(stores_end && store) && charges.take(cost)) [[likely]] {
            ++out.quiet;
            continue;
        }
        out.tail = e;
        out.status = done;
        out.cycles = cost;
        out.charged = done <= armv4t::kExecBranched && charges.take(cost);
        return;
    }
}

// walk_run at the record's pc with its quiet sum opened and settled around
// it, g_cpu caught up after it. Nothing walked where no run of more than one
// step starts (its pc | thumb left in `lone`, so the next visit asks no
// more). `left`: the steps the limit still allows.
[[gnu::noinline]] Walk walk_here(bool thumb, armv4t::InterpreterState& state, runtime_bridge::StepBus& adapter,
                                 runtime_bridge::QuietCharges& charges, gba::GbaBus& bus,
                                 runtime_bridge::RomFetchWindow& window, const WalkStops& stops, std::uint64_t left,
                                 bool& check_waits, std::uint32_t& lone) {
    Walk walk;
    if (check_waits) {
        window.refresh(bus);
        runtime_bridge::follow_waits(adapter);
    }
    const std::uint32_t pc = state.r[15];
    runtime_bridge::Block* const block = thumb ? runtime_bridge::g_blocks.find<true>(pc, bus, window, adapter)
                                               : runtime_bridge::g_blocks.find<false>(pc, bus, window, adapter);
    if (!block || block->count < 2) {
        lone = pc | (thumb ? 1u : 0u);
        return walk;
    }
    charges.reopen(bus);
    const auto most = static_cast<std::uint32_t>(left == 0 ? 0 : std::min<std::uint64_t>(left - 1, 64));
    if (thumb) walk_run<true>(*block, state, adapter, charges, bus, window, stops, most, walk);
    else walk_run<false>(*block, state, adapter, charges, bus, window, stops, most, walk);
    adapter.lag.catch_up();
    charges.settle();
    charges.close();
    check_waits = adapter.left_fast_path;
    adapter.left_fast_path = false;
    return walk;
}

bool on_shadow_stack(const std::vector<std::uint32_t>& shadow, std::uint32_t w) {
    for (const std::uint32_t e : shadow)
        if ((e & ~1u) == w) return true;
    return false;
}

// A walk of chained runs on forced interpretation's engine: at every run
// boundary the gate makes what the loop below makes after a quiet branch
// (the shadow stack, the transfer ring, the heals offered ahead, the stop
// rules), and no run is entered that holds a stop after its first
// instruction, so the bridge stops where it would one step at a time.
struct ChainContext {
    BridgeRunRecord& run;
    std::vector<std::uint32_t>& shadow;
    WalkStops stops;
    bool top_level = false;
    // A jump may leave the bridged frame for one of its callers.
    bool long_jumps = false;
    // Set when a boundary met a stop rule; at_stop: the stop address.
    bool stopped = false;
    bool at_stop = false;
    Restore restore = Restore::none;
    std::uint32_t past_frame_depth = 0;
    // A top-level run for the frame loop: its stop is only the LR found at
    // its entry, and a repeated miss there goes on in the walk (miss_in_walk).
    bool goes_on = false;
    const gba::GbaBus* bus = nullptr;
    const gba::GbaPpu* ppu = nullptr;
    std::uint64_t frames_at_entry = 0;
    // The walk went on through a miss at its stop; the miss there found a
    // healed function (the walk stopped, its dispatch still to make).
    bool restarted = false;
    bool healed_due = false;
    // The heal results were drained at the stop, as the frame loop's step
    // would have drained them before its dispatch.
    bool drained = false;
    std::uint32_t healed_pc = 0;
    std::uint32_t healed_thumb = 0;
};

// Whether code the dispatcher would run starts at a boundary (pc | thumb,
// reached by a jump or in sequence), as the dispatcher answered at
// `generation`; direct-mapped.
struct NativeMemo {
    std::uint32_t key = 1;  // pc | thumb; 1 is never asked
    bool sequential = false;
    bool native = false;
    std::uint64_t generation = 0;
};
NativeMemo g_native_memo[128];

bool native_at(std::uint32_t v, std::uint32_t thumb, bool sequential) {
    const std::uint32_t key = (v & ~1u) | thumb;
    NativeMemo& m = g_native_memo[(key >> 1) & 127u];
    if (m.key == key && m.sequential == sequential && m.generation == g_runtime_dispatch_generation) [[likely]]
        return m.native;
    const bool native =
        runtime_pc_has_native_code(v, thumb) == 1 || (!sequential && healed_here(v & ~1u, thumb));
    m = {key, sequential, native, g_runtime_dispatch_generation};
    return native;
}

// A long jump from pc2 to w out of the bridged frame into one of its
// callers: the outer frame's depth, or -1 when w is none of theirs.
std::int64_t outer_frame_of(const BridgeRunRecord& run, std::uint32_t shown_pc, std::uint32_t pc2, std::uint32_t w) {
    for (std::int64_t i = static_cast<std::int64_t>(run.entry_depth) - 2;
         i >= static_cast<std::int64_t>(run.entry_floor); --i) {
        if ((run.entry_stack[static_cast<std::size_t>(i)] & ~1u) != w) continue;
        if (verbose())
            quenlo::log::message(Module::runtime_arm,
                                 "SELF-HEAL bridge for 0x%08X returned past its frame from pc=0x%08X to "
                                 "0x%08X (outer frame %u of %u, stop_pc=0x%08X)\n",
                                 shown_pc, pc2, w, static_cast<std::uint32_t>(i), run.entry_depth, run.stop);
        return i;
    }
    return -1;
}

// Nothing is due that a return to the frame loop would let happen: no
// interrupt handler or shadow step under way, no stop, halt, frame end or
// deferred interrupt, no cycles owed to the hardware.
bool return_would_change_nothing(const gba::GbaBus* bus, const gba::GbaPpu* ppu, std::uint64_t frames_at_entry) {
    return g_runtime_irq_depth == 0 && !g_runtime_shadow_tick && !g_runtime_stop_requested &&
           !bus->io.halt_requested && !(ppu && ppu->frame_count != frames_at_entry) &&
           static_cast<std::int64_t>(g_runtime_pending_cycles) >= 0 && !g_runtime_irq_deferred;
}

// The miss at a top-level walk's stop w, where it repeats one seen before
// and nothing else is due: counted and offered for healing as dispatch_miss
// does it, and the run begun anew at w as the frame loop's dispatch would
// begin it, without leaving the walk. False leaves the stop to the bridge's
// loop: a first miss, anything out of the plain, or a heal found (then
// healed_due, the request made).
[[gnu::noinline]] bool miss_in_walk(ChainContext& c, const armv4t::InterpreterState& state, std::uint32_t w) {
    const std::uint32_t thumb = state.thumb != 0 ? 1u : 0u;
    if (!return_would_change_nothing(c.bus, c.ppu, c.frames_at_entry)) return false;
    selfheal_drain_results();
    c.drained = true;
    if (w <= 0x3FFFu || (w >= 0x02000000u && w <= 0x03FFFFFFu) || !runtime_dispatch_is_plain(w, thumb) ||
        native_at(w, thumb, false) || runtime_bridge::strict_static_watched())
        return false;
    const auto found = g_runtime_dispatch_misses.find(w);
    if (found == g_runtime_dispatch_misses.end() || found->second.count == 0 || !found->second.top_level_logged)
        return false;
    found->second.thumb = static_cast<std::uint8_t>(thumb);
    ++found->second.count;
    g_runtime_bridge_left_at = 0;
    if ((runtime_heal_request(w, thumb) & 0xFF) != 0) {
        c.healed_due = true;
        c.healed_pc = w;
        c.healed_thumb = thumb;
        return false;
    }
    runtime_heal_hot(found->second.count, w, thumb);
    c.drained = false;
    BridgeRunRecord& run = c.run;
    begin_run_again(run, w, state.r[14]);
    c.stops.stop = run.stop;
    c.stops.entry_pc = w;
    c.shadow.clear();
    c.restarted = true;
    return true;
}

template <bool Thumb>
struct ChainGate {
    ChainContext* c;

    // After run b ended quietly. A frame end, a halt or anything due comes
    // only with a charge that does more than count, which ends the walk
    // before any boundary: only the transfer's own rules are left.
    [[gnu::always_inline]] bool crossed(const runtime_bridge::Block& b, const armv4t::InterpreterState& state) {
        constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
        constexpr std::uint32_t kThumb = Thumb ? 1u : 0u;
        BridgeRunRecord& run = c->run;
        // The ring reads the count with the run just ended; the walk's caller
        // sets the exact count afterwards.
        run.instructions += b.count;
        const armv4t::DecodedInsn& insn = b.entries[b.count - 1].insn;
        const std::uint32_t pc2 = insn.address;
        const std::uint32_t v = state.r[15];
        const std::uint32_t w = v & ~1u;
        const bool sequential = w == ((pc2 + kSize) & ~1u);
        bool call = false;
        if (!sequential) {
            std::vector<std::uint32_t>& shadow = c->shadow;
            bool returned = false;
            while (!shadow.empty() && (shadow.back() & ~1u) == w) shadow.pop_back(), returned = true;
            call = is_call(insn.op);
            run.record_transfer(pc2, w, call ? 'C' : 'B');
            if (call) shadow.push_back(state.r[14]);
            if ((call || (!returned && w != run.stop)) && !offered_before(w, kThumb)) offer_bridge_target(w, kThumb);
        }
        bool stop = false;
        if (run.irq_continuation) {
            stop = w != run.entry_pc && native_at(v, kThumb, sequential);
        } else if (w == run.stop) {
            if (!c->goes_on || !miss_in_walk(*c, state, w)) {
                c->restore = Restore::after_return;
                stop = c->at_stop = true;
            }
        } else if (c->top_level) {
            stop = w != run.entry_pc && native_at(v, kThumb, sequential);
        } else if (c->long_jumps && !sequential && !call) [[unlikely]] {
            stop = left_frame(w, pc2);
        }
        c->stopped = stop;
        return !stop;
    }

    // A long jump out of the bridged frame into one of its callers.
    [[gnu::noinline]] bool left_frame(std::uint32_t w, std::uint32_t pc2) {
        if (on_shadow_stack(c->shadow, w)) return false;
        const std::int64_t outer = outer_frame_of(c->run, c->run.entry_pc, pc2, w);
        if (outer < 0) return false;
        c->restore = Restore::past_frame;
        c->past_frame_depth = static_cast<std::uint32_t>(outer);
        return true;
    }

    // No stop after the run's first instruction: the stop address (any
    // inside counts), or (where table code ends the run) table code but at
    // the entry pc.
    [[gnu::always_inline]] bool enters(runtime_bridge::Block& b) {
        constexpr std::uint32_t kSize = Thumb ? 2u : 4u;
        const std::uint32_t pc = b.tag & ~1u;
        const WalkStops& stops = c->stops;
        if (stops.stop - pc - 1u < (b.count - 1u) * kSize) return false;
        if (stops.native && b.count > 1) {
            std::uint32_t mask = b.native_generation == g_runtime_dispatch_generation
                                     ? b.native_positions
                                     : native_positions<Thumb>(b, b.count - 1);
            mask &= ~1u;
            if (mask != 0) [[unlikely]] {
                const std::uint32_t to_entry = stops.entry_pc - pc;
                if (to_entry % kSize == 0 && to_entry / kSize < 32) mask &= ~(1u << (to_entry / kSize));
                if (mask != 0) return false;
            }
        }
        return true;
    }
};

// What a chained walk left: the steps it ran (its tail's excepted), and as
// walk_here the step with its tail still to do; `stop` says why it ended.
// False when no walk could begin here (the caller walks one run instead).
template <bool Thumb>
[[gnu::noinline]] bool chain_here(armv4t::InterpreterState& state, runtime_bridge::StepBus& adapter,
                                  runtime_bridge::QuietCharges& charges, gba::GbaBus& bus,
                                  runtime_bridge::RomFetchWindow& window, ChainContext& context, std::uint64_t left,
                                  bool& check_waits, Walk& out, runtime_bridge::BlockStop& stop) {
    if (check_waits) {
        window.refresh(bus);
        runtime_bridge::follow_waits(adapter);
        check_waits = false;
    }
    const std::uint32_t pc = state.r[15];
    runtime_bridge::Block* const block = runtime_bridge::g_blocks.find<Thumb>(pc, bus, window, adapter);
    if (!block || left <= block->count) return false;
    if (!Thumb && ((state.psr ^ adapter.lag.written_psr) & armv4t::kPsrModeMask) != 0) return false;
    const std::uint8_t* const code = runtime_bridge::run_code<Thumb>(*block, bus, window);
    ChainGate<Thumb> gate{&context};
    if (!code || !gate.enters(*block)) return false;
    charges.reopen(bus);
    adapter.executing(pc, Thumb);
    adapter.lag.behind = true;
    // The engine counts its steps as interpreted; the bridge counts its own.
    const std::uint64_t counted = g_runtime_interpreted_insns;
    const std::uint64_t instructions = context.run.instructions;
    std::uint64_t remaining = std::min<std::uint64_t>(left, 1u << 30);
    runtime_bridge::run_blocks<Thumb>(state, adapter, charges, bus, window, block, code, remaining, stop, gate);
    out.quiet = static_cast<std::uint32_t>(g_runtime_interpreted_insns - counted);  // at most `left`
    g_runtime_interpreted_insns = counted;
    context.run.instructions = instructions;
    if (stop.kind == runtime_bridge::BlockStop::ran) {
        out.tail = stop.entry;
        out.status = stop.done;
        out.cycles = stop.cost;
        out.charged = stop.done <= armv4t::kExecBranched && charges.take(stop.cost);
    } else if (stop.kind == runtime_bridge::BlockStop::changed) {
        runtime_bridge::g_blocks.drop(stop.block);
    }
    adapter.lag.catch_up();
    charges.settle();
    charges.close();
    check_waits = adapter.left_fast_path;
    adapter.left_fast_path = false;
    return true;
}

// The shadow call stacks of the bridges running at once (an interrupt or a
// SWI taken in place nests one), kept between entries so that the bridge
// entered at every return into uncovered code allocates nothing.
class ShadowStackLease {
public:
    ShadowStackLease() {
        if (depth_ == pool_.size()) pool_.push_back(std::make_unique<std::vector<std::uint32_t>>());
        stack_ = pool_[depth_++].get();
        stack_->clear();
    }
    ~ShadowStackLease() { --depth_; }
    ShadowStackLease(const ShadowStackLease&) = delete;
    ShadowStackLease& operator=(const ShadowStackLease&) = delete;
    std::vector<std::uint32_t>& stack() { return *stack_; }

private:
    static inline thread_local std::vector<std::unique_ptr<std::vector<std::uint32_t>>> pool_;
    static inline thread_local std::size_t depth_ = 0;
    std::vector<std::uint32_t>* stack_;
};

void restore_call_stack(const BridgeRunRecord& run, Restore how, std::uint32_t past_frame_depth) {
    if (how == Restore::past_frame) {
        runtime_call_stack_restore(run.entry_stack.data(), past_frame_depth);
    } else if (how == Restore::after_return && run.entry_depth > 0 && !run.irq_continuation) {
        // The bridged function's own entry is consumed by its return.
        runtime_call_stack_restore(run.entry_stack.data(), run.entry_depth - 1);
    }
}

}  // namespace

namespace runtime_bridge {

void forget_polling_loops() {
    for (BackEdge& edge : g_back_edges) edge.tag = 0;
    for (std::uint64_t& key : g_offered) key = 0;
    for (NativeMemo& m : g_native_memo) m = {};
}

}  // namespace runtime_bridge

// Lives beside bridge_run so that binding the links also links this file's
// bridge_run over the stand-in of builds without the interpreter.
void runtime_bridge_bind_core_links() { g_runtime_core_links.force_interp = force_interp; }

std::uint32_t g_runtime_bridge_left_at = 0;

namespace {

// What a bridge entry tells with the verbose switch or an entry ring named.
void note_bridge_entry(std::uint32_t pc, std::uint32_t thumb, const BridgeRunRecord& run, bool top_level) {
    if (verbose())
        quenlo::log::message(Module::runtime_arm,
                             "bridge entry pc=0x%08X thumb=%u stop=0x%08X lr=0x%08X sp=0x%08X cpsr=0x%08X "
                             "depth=%u top_level=%u\n",
                             pc, thumb, run.stop, g_cpu.R[14], g_cpu.R[13], g_cpu.cpsr, run.entry_depth,
                             top_level ? 1u : 0u);
    if (const std::string& ring = runtime_options().bridge_entry_ring; !ring.empty()) {
        const char* path = ring.c_str();
        const std::uint32_t records = runtime_insn_ring_write(path);
        quenlo::log::message(Module::runtime_arm,
                             "bridge entry \xE2\x80\x94 instruction ring dumped to %s (%u records)\n", path, records);
    }
}

// Nothing can answer a dispatch of w but the miss path: the frame loop,
// were the bridge back there, would find no table code, healed function
// or view for it and bridge it again at once.
bool only_a_miss_answers(std::uint32_t w, std::uint32_t thumb) {
    if ((w >= 0x02000000u && w <= 0x03FFFFFFu) || !runtime_dispatch_is_plain(w, thumb)) return false;
    if (runtime_pc_has_native_code(w, thumb) != 0) return false;
    std::uint32_t resume = 0;
    const HealedFunction* const entry = healed_find(heal_key(w, thumb != 0), &resume);
    return !(entry && entry->fn);
}

// Set by a top-level run that went on through a miss at its stop whose heal
// request found a healed function: the miss's healed dispatch is left to
// bridge_run, once the run's own state is gone.
struct HealedAtStop {
    bool due = false;
    std::uint32_t pc = 0;
    std::uint32_t thumb = 0;
};

int bridge_walk(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc, std::uint64_t limit,
                HealedAtStop& healed_at_stop) {
    if (runtime_bridge::strict_static_watched()) runtime_forbid_interpreter(pc, "bridge");
    const bool caller_limit = limit != 0;
    if (!caller_limit) limit = kBridgeDefaultLimit;
    gba::GbaBus* const bus = runtime_get_bus();
    if (!bus)
        raise_fatal("runtime_arm: bridge interpret for pc=0x%08X with no active bus \xE2\x80\x94 cannot bridge.\n", pc);

    BridgeRunRecord run;
    run.entry_pc = pc & ~1u;
    run.entry_depth = runtime_call_stack_depth();
    const bool top_level = run.entry_depth == 0;
    const std::uint32_t* entries = runtime_call_stack_entries();
    run.entry_stack.assign(entries, entries + run.entry_depth);
    run.entry_floor = runtime_call_stack_floor();
    if (stop_pc != 0) {
        run.stop = stop_pc & ~1u;
        run.irq_continuation = false;
        run.mode = top_level ? "top-level" : "call";
    } else if (!top_level) {
        run.stop = run.entry_stack[run.entry_depth - 1] & ~1u;
        run.irq_continuation = g_runtime_irq_depth != 0;
        run.mode = "call";
    } else {
        run.stop = g_cpu.R[14] & ~1u;
        note_top_level_entry(run.entry_pc, thumb, run.stop);
        run.irq_continuation = g_runtime_irq_depth != 0;
        run.mode = "top-level";
    }
    if (run.irq_continuation) run.mode = "irq-continuation";

    note_bridge_entry(pc, thumb, run, top_level);
    run.clock_at_entry = g_runtime_clock;
    run.vblanks_at_entry = g_runtime_vblank_count;

    armv4t::InterpreterState state{};
    runtime_cpu_to_interpreter(g_cpu, state);
    // ARM state ignores bits 1-0 of a loaded PC (LDM {..., pc} in translated
    // code dispatches the value as loaded): run from the word the CPU fetches.
    state.r[15] = pc & (thumb ? ~1u : ~3u);
    state.thumb = thumb ? 1 : 0;
    state.psr = static_cast<std::uint16_t>(thumb ? (state.psr | armv4t::kPsrT) : (state.psr & ~armv4t::kPsrT));

    ShadowStackLease shadow_lease;
    std::vector<std::uint32_t>& shadow = shadow_lease.stack();
    // The bridge charges every instruction through runtime_tick: its charge
    // sum stays closed, and the adapter serves the fetched instructions.
    runtime_bridge::QuietCharges charges;
    runtime_bridge::StepBus adapter(bus, &charges);
    // Entered from native code (or the frame loop): the pipeline refills.
    runtime_bridge::g_fetch_queue.count = 0;
    const runtime_bridge::DecodedUse decoded;
    armv4t::DecodedInsn own_insn;
    const armv4t::DecodedInsn* record = nullptr;
    // Opcode fetches from plain cartridge ROM skip the bus; the window is
    // taken again before every fetch, as anything may have run since.
    runtime_bridge::RomFetchWindow window;
    Restore restore = Restore::none;
    std::uint32_t past_frame_depth = 0;
    bool cpu_current = false;
    // A top-level run without a given stop goes back to the frame loop: it
    // yields wherever generated code would (outside interrupt handlers) and
    // at every frame end, inside a handler too, so that a guest that never
    // leaves one still lets the session do its per-frame work.
    const bool to_frame_loop = top_level && stop_pc == 0;
    // A run for a call from generated code yields where that code would
    // too: its callers see the pc move and unwind, so a callee healed or
    // not leaves at the same instruction.
    const bool yields = stop_pc == 0 && !run.irq_continuation;
    // The built-in limit counts only instructions since the last frame, so
    // a guest that keeps finishing frames is never taken for a runaway.
    std::uint64_t since_frame = 0;
    std::uint64_t frame_seen = g_runtime_vblank_count;
    const gba::GbaPpu* const ppu = runtime_get_ppu();
    const std::uint64_t ppu_frames_at_entry = ppu ? ppu->frame_count : 0;
    // A polling loop of `length` instructions from `head`, met with nothing
    // changed: the idle-loop elision skips iterations up to the next event,
    // counted as interpreted, as far as they fit in the steps allowed.
    const auto elide_idle_loop = [&](std::uint32_t head, std::uint32_t length) {
        const std::uint64_t used = caller_limit ? run.instructions : since_frame;
        const std::int64_t countdown = g_runtime_event_countdown;
        if (countdown < 1 || used >= limit || (limit - used) / length <= static_cast<std::uint64_t>(countdown))
            return;
        const std::uint64_t skipped = g_runtime_idle_elided_iterations;
        runtime_idle_backedge(head);
        const std::uint64_t insns = (g_runtime_idle_elided_iterations - skipped) * length;
        run.instructions += insns;
        since_frame += insns;
    };

    // g_cpu holds the record between instructions (but for the quiet steps
    // of a walk, which leave it behind as force_interp's do); the status word
    // g_cpu has exactly, none before the first instruction.
    adapter.lag.state = &state;
    std::uint32_t& written_psr = adapter.lag.written_psr;
    written_psr = 0x10000u;
    // Stops that may answer inside a decoded run; the pc | thumb last found
    // to start no run of more than one step.
    std::uint32_t lone = 1;
    WalkStops walk_stops{run.irq_continuation ? 0u : run.stop, run.entry_pc, top_level || run.irq_continuation};
    // The kept fetch charges are held against the wait-state tables only
    // where those may have changed: at the first step, and after a plug-in
    // hook, the yield check's slow path, a trace callback, an access outside
    // work RAM or a charge that did more than count its cycles.
    bool check_waits = true;
    bool left_inside = false;
    // While healing is on and only the tables answer, quiet runs chain on
    // forced interpretation's engine (with healing off the bridge stays the
    // step-by-step reference).
    const bool chains = g_selfheal_active && runtime_no_ram_code_views();
    ChainContext chain{run, shadow, walk_stops, top_level, stop_pc == 0 && run.entry_depth >= 2};
    // A top-level run for the frame loop that reaches its stop (only the LR
    // found at its entry) where nothing but the miss path would answer goes
    // on as the new bridge run the frame loop's dispatch would make there:
    // the miss counted, reported and offered for healing as the dispatcher
    // does it, the run's record, stop, shadow stack and pipeline begun anew.
    // Only while healing is on (off, the bridge stays the step-by-step
    // reference) and nothing the return would have let happen is due.
    enum class AtStop { leave, goes_on, healed };
    const bool may_go_on = to_frame_loop && !caller_limit && !run.irq_continuation && g_selfheal_active;
    chain.goes_on = may_go_on && !verbose() && runtime_options().bridge_entry_ring.empty();
    chain.bus = bus;
    chain.ppu = ppu;
    chain.frames_at_entry = ppu_frames_at_entry;
    const auto miss_at_stop = [&]() -> AtStop {
        const std::uint32_t w = state.r[15] & ~1u;
        const std::uint32_t t = state.thumb != 0 ? 1u : 0u;
        const bool drained = chain.drained;
        chain.drained = false;
        if (!may_go_on || !return_would_change_nothing(bus, ppu, ppu_frames_at_entry) ||
            runtime_bridge::g_fetch_queue.count != 0) {
            if (drained) selfheal_skip_next_drain();
            return AtStop::leave;
        }
        if (!drained) selfheal_drain_results();
        if (!only_a_miss_answers(w, t)) {
            selfheal_skip_next_drain();
            return AtStop::leave;
        }
        g_runtime_interpreted_insns += run.instructions;
        run.instructions = 0;
        runtime_interpreter_to_cpu(state, g_cpu);
        written_psr = state.psr;
        g_runtime_bridge_left_at = 0;
        bus->bios_readable = w <= 0x3FFF ? 1 : 0;
        if (dispatch_miss_heals(g_cpu.R[15])) {
            healed_at_stop = HealedAtStop{true, w, t};
            cpu_current = true;
            return AtStop::healed;
        }
        begin_run_again(run, w, g_cpu.R[14]);
        note_top_level_entry(w, t, run.stop);
        note_bridge_entry(w, t, run, true);
        walk_stops.stop = run.stop;
        walk_stops.entry_pc = w;
        chain.stops = walk_stops;
        shadow.clear();
        restore = Restore::none;
        since_frame = 0;
        frame_seen = g_runtime_vblank_count;
        check_waits = true;
        return AtStop::goes_on;
    };
    for (;;) {
        if (written_psr != state.psr) {
            runtime_interpreter_to_cpu(state, g_cpu);
            written_psr = state.psr;
        }
        std::uint32_t pc2 = state.r[15];
        const bool th = state.thumb != 0;
        const std::uint32_t mode_before = state.mode();
        if (g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) != 0) check_waits = true;
        if (gba_mod_function_entry(pc2, th ? 1 : 0, &g_cpu) != 0) {
            restore = Restore::after_return;
            cpu_current = true;
            break;
        }
        // The check answers 0 at once outside the BIOS with nothing due.
        const bool checks_yield = yields && g_runtime_irq_depth == 0;
        // A frame that started in the charge of the native code that
        // dispatched here, inside a handler: interpretation is back in the
        // frame loop at this instruction, as the yield check sends native
        // code there.
        if (run.instructions == 0 && to_frame_loop && !checks_yield && g_runtime_frame_yield_due &&
            g_runtime_irq_defer) {
            g_runtime_frame_yield_due = 0;
            cpu_current = true;
            left_inside = true;
            break;
        }
        bool nothing_due = !checks_yield || runtime_yield_nothing_due();
        if (checks_yield && (g_cpu.R[15] <= 0x3FFF || !nothing_due)) {
            nothing_due = false;
            check_waits = true;
            if (yield_due()) {
                cpu_current = true;
                left_inside = true;
                break;
            }
        }
        bus->bios_readable = pc2 <= 0x3FFF ? 1 : 0;
        // BIOS reads from outside see what the BIOS last prefetched, also
        // after code that ran with no yield check (an interrupt's entry).
        if (pc2 <= 0x3FFF) bus->bios_latch = bus->open_bus_value(pc2, th);
        if (g_runtime_insn_trace) {
            runtime_insn_fp();
            check_waits = true;
        }
        std::uint32_t cycles = 1;
        std::uint32_t status = armv4t::kExecInLine;
        // The step's cycles are in the clock already (a walk's quiet sum).
        bool charged = false;
        bool stepped = false;
        // Runs of decoded instructions go at once while nothing the checks
        // above or the tests below read can change inside them: no hook,
        // trace, queued opcode, side run or halt, nothing due, and charges
        // that only count cycles.
        if ((pc2 | (th ? 1u : 0u)) != lone && decoded.owner && runtime_bridge::g_fetch_queue.count == 0 &&
            !g_runtime_insn_trace && !g_runtime_trace_enabled && !g_runtime_shadow_tick &&
            g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) == 0 && nothing_due &&
            !(bus->io.halt_requested && g_runtime_irq_depth == 0) &&
            !(to_frame_loop && ppu && ppu->frame_count != ppu_frames_at_entry)) {
            const std::uint64_t used = caller_limit ? run.instructions : since_frame;
            Walk walk;
            runtime_bridge::BlockStop chain_stop;
            chain.stopped = chain.at_stop = false;
            const bool chained =
                chains && (th ? chain_here<true>(state, adapter, charges, *bus, window, chain, limit - used,
                                                 check_waits, walk, chain_stop)
                              : chain_here<false>(state, adapter, charges, *bus, window, chain, limit - used,
                                                  check_waits, walk, chain_stop));
            if (!chained)
                walk = walk_here(th, state, adapter, charges, *bus, window, walk_stops, limit - used, check_waits, lone);
            if (chain.restarted) {
                // Begun anew inside the walk: as at the bridge's entry.
                chain.restarted = false;
                walk_stops = chain.stops;
                restore = Restore::none;
                since_frame = 0;
                frame_seen = g_runtime_vblank_count;
                check_waits = true;
            }
            run.instructions += walk.quiet;
            since_frame += walk.quiet;
            if (chained && chain.stopped) {
                restore = chain.restore;
                past_frame_depth = chain.past_frame_depth;
                if (chain.healed_due) {
                    chain.healed_due = chain.drained = false;
                    healed_at_stop = HealedAtStop{true, chain.healed_pc, chain.healed_thumb};
                    break;
                }
                if (chain.at_stop && miss_at_stop() == AtStop::goes_on) continue;
                break;
            }
            if (chained && chain_stop.kind == runtime_bridge::BlockStop::idle) {
                // The loop's back edge as the elision below meets it.
                elide_idle_loop(chain_stop.block->loop_head, chain_stop.block->loop_length);
                continue;
            }
            if (walk.tail) {
                record = &walk.tail->insn;
                // A charge that does more than count may run guest code
                // that decodes into the cache: the record is copied.
                if (!walk.charged) {
                    own_insn = walk.tail->insn;
                    record = &own_insn;
                }
                pc2 = record->address;
                status = walk.status;
                cycles = walk.cycles;
                charged = walk.charged;
                stepped = true;
            } else if (walk.quiet != 0) {
                continue;
            }
        }
        if (!stepped) {
            std::uint32_t opcode;
            if (!runtime_bridge::g_fetch_queue.take(pc2, th, &opcode)) [[likely]] {
                // What a plain fetch may read changes only where the wait
                // states may have changed too.
                if (check_waits) window.refresh(*bus);
                opcode = runtime_bridge::fetch_opcode(*bus, window, pc2, th);
            }
            adapter.executing(pc2, th);
            status = runtime_bridge::decode_and_execute(decoded, state, adapter, own_insn, opcode, pc2, th, &cycles,
                                                        &record, check_waits);
            check_waits = adapter.left_fast_path;
            adapter.left_fast_path = false;
        }
        const armv4t::DecodedInsn& insn = *record;
        // Anything but a plain in-line step refills the pipeline.
        if (runtime_bridge::g_fetch_queue.count != 0 &&
            (status != armv4t::kExecInLine || state.mode() != mode_before || (state.thumb != 0) != th)) [[unlikely]]
            runtime_bridge::g_fetch_queue.count = 0;
        ++run.instructions;
        if (status == armv4t::kExecNotImplemented) {
            runtime_interpreter_to_cpu(state, g_cpu);
            g_runtime_interpreted_insns += run.instructions;
            runtime_bridge::print_bridge_state(run, bus);
            runtime_trace_dump(kTraceDumpDepth);
            raise_fatal(
                "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging dispatch miss 0x%08X. "
                "The reference interpreter cannot execute this op; add its lowering in src/armv4t/interpreter.\n",
                "NotImplemented", pc2, run.entry_pc);
        }

        runtime_bridge::write_back_step(state, insn, written_psr);
        // Whether the charge below did more than count its cycles.
        const std::uint32_t to_charge = charged ? 0u : cycles;
        const std::int64_t countdown = g_runtime_event_countdown - to_charge;
        const std::uint64_t clock = g_runtime_clock + to_charge;
        const std::uint64_t irq_entries = g_runtime_irq_entries;
        // Interrupts due while this instruction is charged are taken in place.
        const RuntimeIrqInPlaceScope in_place;
        if (status == armv4t::kExecUndefined) [[unlikely]] {
            const std::uint64_t irqs_before = g_runtime_irq_entries;
            runtime_undefined(pc2);
            if (g_runtime_irq_entries != irqs_before) run.irqs += g_runtime_irq_entries - irqs_before;
        } else if (status == armv4t::kExecSwi) {
            g_cpu.R[15] = pc2 + runtime_bridge::insn_bytes(th);
            runtime_swi(insn.aux_imm);
            // Native code of the routine left an interrupt to its caller.
            runtime_irq_take_deferred();
            ++run.swis;
            run.record_transfer(pc2, g_cpu.R[15], 'S');
        } else {
            if (status == armv4t::kExecExceptionReturn) runtime_check_svc_return(mode_before);
            const std::uint64_t irqs_before = g_runtime_irq_entries;
            if (!charged) {
                runtime_bridge::CycleProbeLabel label("bridge");
                runtime_tick(cycles);
            }
            if (g_runtime_irq_entries != irqs_before) {
                run.irqs += g_runtime_irq_entries - irqs_before;
                run.record_transfer(pc2, g_cpu.R[15], 'I');
            }
        }

        // The SWI, an interrupt or anything run by a charge that settled
        // more than its cycles may have changed the CPU.
        if (status >= armv4t::kExecExceptionReturn || g_runtime_event_countdown != countdown ||
            g_runtime_clock != clock || g_runtime_irq_entries != irq_entries) {
            runtime_cpu_to_interpreter(g_cpu, state);
            written_psr = 0x10000u;
            check_waits = true;
        }
        const std::uint32_t v = state.r[15];
        const std::uint32_t w = v & ~1u;
        const bool sequential = w == ((pc2 + runtime_bridge::insn_bytes(th)) & ~1u);
        const bool call = is_call(insn.op);
        if (!sequential) {
            bool returned = false;
            while (!shadow.empty() && (shadow.back() & ~1u) == w) shadow.pop_back(), returned = true;
            if (call) {
                if (status != armv4t::kExecSwi) run.record_transfer(pc2, w, 'C');
                shadow.push_back(state.r[14]);
                offer_bridge_target(w, state.thumb);
            } else if (status != armv4t::kExecSwi) {
                run.record_transfer(pc2, w, 'B');
                if (!returned && w != run.stop && status != armv4t::kExecExceptionReturn)
                    offer_bridge_target(w, state.thumb);
            }
        }

        bool stop = false;
        bool at_stop = false;
        // Native code reads its instructions from memory: not while the
        // pipeline still holds ones fetched before a store changed it.
        // Healed functions are entered at their first instruction only, so
        // they are looked for where control transfers.
        const auto native_here = [&] {
            return w != run.entry_pc && !runtime_bridge::g_fetch_queue.holds(w, state.thumb != 0) &&
                   (runtime_pc_has_native_code(v, state.thumb) == 1 || (!sequential && healed_here(w, state.thumb)));
        };
        if (run.irq_continuation) {
            if (status == armv4t::kExecExceptionReturn && mode_before == CPU_MODE_IRQ &&
                g_runtime_irq_return_depth == g_runtime_irq_depth && !runtime_has_yield_context())
                stop = true;
            else if (native_here()) stop = true;
        } else if (w == run.stop) {
            restore = Restore::after_return;
            stop = at_stop = true;
        } else if (top_level && native_here()) {
            stop = true;
        } else if (stop_pc == 0 && run.entry_depth >= 2 && !sequential && !call && !on_shadow_stack(shadow, w)) {
            // A long jump out of the bridged frame into one of its callers.
            const std::int64_t outer = outer_frame_of(run, pc, pc2, w);
            if (outer >= 0) {
                restore = Restore::past_frame;
                past_frame_depth = static_cast<std::uint32_t>(outer);
                stop = true;
            }
        }
        // A halted CPU executes nothing: leave, as the yield check makes
        // generated code do, so that the frame loop idles the clock.
        if (!stop && bus->io.halt_requested && g_runtime_irq_depth == 0) stop = true;
        if (!stop && to_frame_loop && ppu && ppu->frame_count != ppu_frames_at_entry) stop = left_inside = true;
        // A side run on the shadow clock leaves at once when it spent its
        // budget or reaches the break PC, as generated code yields there.
        if (!stop && g_runtime_shadow_tick &&
            (g_runtime_stop_requested || (g_runtime_break_pc && w == g_runtime_break_pc)))
            stop = true;
        if (at_stop && miss_at_stop() == AtStop::goes_on) continue;
        if (stop) break;

        // While healing is on, a polling loop's back edge meets the idle-loop
        // elision as it does in forced interpretation and in healed code; the
        // skipped iterations count as interpreted and must fit in the steps
        // allowed. A trace would show them missing. With healing off the
        // bridge stays the step-by-step reference healed runs are held to.
        if (g_selfheal_active && !sequential && !g_runtime_trace_enabled && !g_runtime_insn_trace &&
            status == armv4t::kExecBranched && (state.thumb != 0) == th &&
            idle_visit_due(insn, w, th, state, *bus, window)) {
            elide_idle_loop(w, (pc2 - w) / runtime_bridge::insn_bytes(th) + 1u);
        }

        if (g_runtime_vblank_count != frame_seen) {
            frame_seen = g_runtime_vblank_count;
            since_frame = 0;
        } else {
            ++since_frame;
        }
        if (caller_limit ? run.instructions > limit : since_frame > limit) {
            runtime_interpreter_to_cpu(state, g_cpu);
            if (caller_limit) return 0;
            if (const std::string& ring = runtime_options().bridge_abort_ring; !ring.empty()) {
                const char* path = ring.c_str();
                const std::uint32_t records = runtime_insn_ring_write(path);
                quenlo::log::message(Module::runtime_arm,
                                     "bridge runaway \xE2\x80\x94 instruction ring dumped to %s (%u records)\n", path,
                                     records);
            }
            runtime_trace_dump(kTraceDumpDepth);
            g_runtime_interpreted_insns += run.instructions;
            runtime_bridge::print_bridge_state(run, bus);
            raise_fatal(
                "runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %llu instructions without returning to "
                "stop_pc=0x%08X (current pc=0x%08X). Aborting rather than spinning silently.\n",
                run.entry_pc, static_cast<unsigned long long>(kBridgeDefaultLimit), run.stop, state.r[15]);
        }
    }

    g_runtime_interpreted_insns += run.instructions;
    if (!cpu_current) runtime_interpreter_to_cpu(state, g_cpu);
    g_runtime_bridge_left_at = left_inside ? (g_cpu.R[15] & ~1u) | ((g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u) | 2u : 0u;
    bus->bios_readable = g_cpu.R[15] <= 0x3FFF ? 1 : 0;
    // Halted inside the BIOS: BIOS reads answer what force_interp leaves
    // there, the prefetch of the instruction the CPU sleeps at.
    if (g_cpu.R[15] <= 0x3FFF && bus->io.halt_requested)
        bus->bios_latch = bus->open_bus_value(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    restore_call_stack(run, restore, past_frame_depth);
    return 1;
}

}  // namespace

int bridge_run(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc, std::uint64_t limit) {
    HealedAtStop healed;
    const int result = bridge_walk(pc, thumb, stop_pc, limit, healed);
    if (!healed.due) return result;
    // The rest of the miss the run went on through, as dispatch_miss has it.
    if (const int ran = healed_dispatch(healed.pc, healed.thumb)) return ran;
    return g_runtime_miss_bridge(healed.pc, healed.thumb, 0, 0);
}
