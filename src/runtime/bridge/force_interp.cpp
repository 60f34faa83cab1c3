// One guest instruction through the interpreter, for sessions (or PCs) that
// run interpreted: honours the yield check exactly as generated code does,
// and charges the instruction's cycles through the scheduler.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "armv4t/interpreter/decode_execute.h"
#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/interpreter.h"
#include "block_cache.h"
#include "bridge_detail.h"
#include "gba/io/io_block.h"
#include "gba/ppu/ppu.h"
#include "platform/env/env_switch.h"
#include "platform/log/messages.h"
#include "runtime/bridge/bridge.h"
#include "runtime/bridge/cycprobe_label.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/mod_entry_slot.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fatal/fatal.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"
#include "step_bus_detail.h"

using quenlo::log::Module;

namespace runtime_bridge {

bool strict_static() { return runtime_env::switch_on("CORVANTEL_STRICT_STATIC"); }

namespace {

// The same switch for the per-instruction path: still read at every call,
// but the environment is scanned again only after it changed.
constinit runtime_env::WatchedSwitch g_strict_static("CORVANTEL_STRICT_STATIC");

}  // namespace

bool strict_static_watched() { return g_strict_static.on(); }

}  // namespace runtime_bridge

namespace {

constexpr std::uint32_t kForbidTraceDepth = 96;

// BIOS reads while the CPU sleeps inside the BIOS return what it fetched
// last; while running, the yield check refreshes the latch instead.
void settle_bios_access(gba::GbaBus& bus) {
    const std::uint32_t pc = g_cpu.R[15];
    bus.bios_readable = pc <= 0x3FFF ? 1 : 0;
    if (pc <= 0x3FFF && bus.io.halt_requested) bus.bios_latch = bus.open_bus_value(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

}  // namespace

bool runtime_force_interp_requested() { return runtime_options().force_interp; }

void runtime_forbid_interpreter(std::uint32_t pc, const char* what) {
    quenlo::log::message(Module::runtime_arm,
                         "STRICT_STATIC %s interpreter execution for pc=0x%08X is forbidden; use verified AOT "
                         "coverage.\n",
                         what, pc);
    runtime_trace_dump(kForbidTraceDepth);
    std::abort();
}

namespace {

// Entries into run_steps. A step whose tick ran an interrupt handler in
// place (force_interp again, on the same record) finds the count moved.
std::uint64_t g_step_runs = 0;

using runtime_bridge::DecodedUse;
using runtime_bridge::FetchQueue;
using runtime_bridge::g_fetch_queue;
using runtime_bridge::QuietCharges;
using runtime_bridge::RomFetchWindow;
using runtime_bridge::StepBus;

enum class Batch { limit, left, slow };

// The last step of a batch that was not quiet, for the general tail.
struct BatchEnd {
    std::uint32_t pc = 0;
    std::uint32_t cycles = 0;
    std::uint32_t status = 0;
    std::uint16_t psr_before = 0;
    bool thumb = false;
    const armv4t::DecodedInsn* record = nullptr;
};

// Quiet steps one after another in one state, after a quiet step that found
// nothing due: the checks before a step pass as they did before it while no
// hook is armed, so only the fetch, the step and its charge remain. Ends at
// the step limit (limit), before a step that needs the general path (left:
// a hook armed, a fetch outside plain ROM and work RAM, a new state, queued
// opcodes), or after a step that is not quiet (slow, described in *out).
// Out of line, so that its few live values stay in registers.
// A polling loop's back edge, taken with every charge in the quiet sum:
// the idle-loop elision sees g_cpu and the clock as generated code leaves
// them there. The iterations it skips count as interpreted, as running them
// would have, so that counts and step limits read the same either way; a
// trace would show them missing, so none is elided while one is written.
[[gnu::noinline]] void idle_visit(const runtime_bridge::Block& loop, StepBus& adapter, QuietCharges& charges,
                                  gba::GbaBus& bus, std::uint64_t& remaining) {
    if (g_runtime_trace_enabled) return;
    charges.settle();
    // Every iteration that can be skipped must fit in the steps allowed.
    const std::int64_t countdown = g_runtime_event_countdown;
    if (countdown < 1 || remaining / loop.loop_length <= static_cast<std::uint64_t>(countdown)) return;
    adapter.lag.catch_up();
    const std::uint64_t skipped = g_runtime_idle_elided_iterations;
    runtime_idle_backedge(loop.loop_head);
    const std::uint64_t insns = (g_runtime_idle_elided_iterations - skipped) * loop.loop_length;
    if (insns == 0) return;
    g_runtime_interpreted_insns += insns;
    remaining -= insns;
    charges.reopen(bus);
}

template <bool Thumb>
[[gnu::noinline]] Batch quiet_batch(armv4t::InterpreterState& state, StepBus& adapter, QuietCharges& charges,
                                    const RomFetchWindow& window, gba::GbaBus& bus, std::uint64_t& steps,
                                    std::uint64_t limit, BatchEnd& out) {
    // Steps still allowed; steps is written back once, at the end.
    std::uint64_t remaining = limit - steps;
    const auto end = [&](Batch how) {
        steps = limit - remaining;
        return how;
    };
    runtime_bridge::LaggingCpu& lag = adapter.lag;
    const auto hooks_off = [] { return g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) == 0; };
    // The checks before a step; each later step makes them at the end of the
    // one before it.
    const auto can_step = [&](std::uint32_t at, std::uint32_t* word) {
        return hooks_off() && runtime_bridge::fetch_quiet<Thumb>(bus, window, at, word);
    };
    // What follows a step that was counted in `remaining` and has run: its
    // charge, its write-back and the tests that end the batch. -1: the next
    // step may follow in this batch.
    const auto finish = [&](std::uint32_t at, std::uint16_t before, std::uint32_t done, std::uint32_t cost,
                            const armv4t::DecodedInsn& insn) -> int {
        const bool quiet = done <= armv4t::kExecBranched && charges.take(cost);
        bool queued = false;
        if (g_fetch_queue.count != 0) [[unlikely]] {
            // Anything but a plain in-line step refills the pipeline.
            if (done != armv4t::kExecInLine || ((state.psr ^ before) & armv4t::kPsrModeMask) != 0 ||
                (state.thumb != 0) != Thumb)
                g_fetch_queue.count = 0;
            queued = g_fetch_queue.count != 0;
        }
        if (!quiet) [[unlikely]] {
            out = {at, cost, done, before, Thumb, &insn};
            return static_cast<int>(Batch::slow);
        }
        ++g_runtime_interpreted_insns;
        if (Thumb || runtime_bridge::write_back_can_wait(state, insn, lag.written_psr)) [[likely]] {
            lag.behind = true;
        } else {
            runtime_bridge::write_back_step(state, insn, lag.written_psr);
            lag.behind = false;
        }
        if (remaining == 0) [[unlikely]]
            return static_cast<int>(Batch::limit);
        // Only a branch (in ARM also MSR) changes the state in line.
        if (queued || ((!Thumb || done != armv4t::kExecInLine) && (state.thumb != 0) != Thumb)) [[unlikely]]
            return static_cast<int>(Batch::left);
        return -1;
    };
    std::uint32_t at = state.r[15];
    std::uint32_t word;
    if (!can_step(at, &word)) return end(Batch::left);
    // No quiet fetch lies in the BIOS, and the state stays until the end.
    bus.bios_readable = 0;
    adapter.executing(at, Thumb);
    for (;;) {
        // A run of decoded instructions from here, when every word of it is
        // still in memory as decoded, the batch may take all of it and (ARM)
        // g_cpu holds the mode the record has.
        runtime_bridge::Block* block = runtime_bridge::g_followed_blocks.find<Thumb>(at, bus, window, adapter);
        const std::uint32_t n = block ? block->count : 0;
        const std::uint8_t* code =
            n != 0 && remaining > n ? runtime_bridge::run_code<Thumb>(*block, bus, window) : nullptr;
        if (code && (Thumb || ((state.psr ^ lag.written_psr) & armv4t::kPsrModeMask) == 0)) [[likely]] {
            // Quiet in-line steps leave g_cpu behind (ARM: the mode is the
            // one g_cpu holds, and no instruction before the last changes it).
            lag.behind = true;
            runtime_bridge::BlockStop stop;
            runtime_bridge::run_blocks<Thumb>(state, adapter, charges, bus, window, block, code, remaining, stop);
            if (stop.kind == runtime_bridge::BlockStop::ran) {
                const int ended = finish(stop.entry->insn.address, stop.before, stop.done, stop.cost, stop.entry->insn);
                if (ended >= 0) return end(static_cast<Batch>(ended));
                at = state.r[15];
                if (!can_step(at, &word)) [[unlikely]]
                    return end(Batch::left);
                continue;
            }
            if (stop.kind == runtime_bridge::BlockStop::idle) {
                idle_visit(*stop.block, adapter, charges, bus, remaining);
                at = state.r[15];
                if (!can_step(at, &word)) [[unlikely]]
                    return end(Batch::left);
                continue;
            }
            // Changed since it was decoded, the step takes the word as
            // fetched now; and a run that cannot be walked, the step alone.
            if (stop.kind == runtime_bridge::BlockStop::changed) runtime_bridge::g_followed_blocks.drop(stop.block);
            at = state.r[15];
            if (!can_step(at, &word)) [[unlikely]]
                return end(Batch::left);
        }
        --remaining;
        const std::uint16_t before = state.psr;
        adapter.executing_next(at);
        std::uint32_t cost = 1;
        const auto& slot = runtime_bridge::g_decoded_insns.find(word, at, Thumb, adapter);
        const std::uint32_t done = slot.execute(state, adapter, &cost);
        const int ended = finish(at, before, done, cost, slot.insn);
        if (ended >= 0) return end(static_cast<Batch>(ended));
        at = state.r[15];
        if (!can_step(at, &word)) [[unlikely]]
            return end(Batch::left);
    }
}

// Steps of force_interp, up to max_steps, on one live record. The run ends
// after any step at which the session's loop would do more than call again
// (a new frame, HALT, an exception entry or return, a SWI, a charge that
// settled more than its cycles), and g_cpu always holds the CPU as it stands
// between two instructions.
std::uint64_t run_steps(std::uint64_t max_steps) {
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus) return 1;
    const gba::GbaPpu* const ppu = g_runtime_ppu;
    const std::uint64_t run = ++g_step_runs;
    const std::uint64_t frame = ppu ? ppu->frame_count : 0;
    // Dead once copied back, before anything that can re-enter (SWI, IRQ),
    // so one record serves every call without being cleared each time.
    static armv4t::InterpreterState state;
    bool loaded = false;
    QuietCharges charges;
    RomFetchWindow window;
    const auto reopen = [&] {
        charges.reopen(*bus);
        window.refresh(*bus);
    };
    reopen();
    StepBus adapter(bus, &charges);
    // Quiet steps leave their registers and flags in the record until a
    // memory access, a slow step or the end of the run looks at g_cpu.
    runtime_bridge::LaggingCpu& lag = adapter.lag;
    lag.state = &state;
    // The status word g_cpu.cpsr holds exactly; none before the first step.
    std::uint32_t& written_psr = lag.written_psr;
    const DecodedUse decoded;
    armv4t::DecodedInsn own_insn;
    const armv4t::DecodedInsn* record = nullptr;
    // Set by a quiet step: what the yield check reads changes only in the
    // paths that end the quiet sum (I/O, events, hooks).
    bool nothing_was_due = false;
    // A quiet step ends the run from this step on: max_steps while the
    // session is forced, else at once (each step's checks refresh it).
    std::uint64_t quiet_limit = 0;
    std::uint64_t steps = 1;
    // Declared here so that a batch can hand its last step to the general
    // tail (step_done) with every output set.
    std::uint32_t pc = 0, cycles = 1, status = armv4t::kExecInLine;
    bool thumb = false;
    std::uint16_t psr_before = 0;
    for (;; ++steps) {
        // After a quiet step outside the BIOS with no plug-in hook enabled,
        // the checks below pass as they did before it.
        bool nothing_due = true;
        if (!nothing_was_due || state.r[15] <= 0x3FFF ||
            g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) != 0) [[unlikely]] {
            lag.catch_up();
            const bool thumb_now = (g_cpu.cpsr & CPSR_T_BIT) != 0;
            if (gba_mod_function_entry(g_cpu.R[15], thumb_now ? 1 : 0, &g_cpu) != 0) {
                charges.settle();
                return steps;
            }

            // The yield check as runtime_should_yield makes it; its slow path
            // may run hooks that look at the clock or change g_cpu.
            nothing_due = nothing_was_due || runtime_yield_nothing_due();
            nothing_was_due = false;
            if (!nothing_due || g_cpu.R[15] <= 0x3FFF) {
                if (!nothing_due) charges.settle();
                bus->bios_readable = g_cpu.R[15] <= 0x3FFF ? 1 : 0;
                g_runtime_force_interp_step = 1;
                const std::uint32_t yield = runtime_should_yield_slow();
                g_runtime_force_interp_step = 0;
                if ((yield & 0xFF) != 0) {
                    charges.settle();
                    return steps;
                }
                if (!nothing_due) {
                    loaded = false;
                    reopen();
                }
            }
            if (steps == 1 && runtime_bridge::strict_static_watched())
                runtime_forbid_interpreter(g_cpu.R[15], "forced");

            if (!loaded) {
                state.psr = 0;
                runtime_cpu_to_interpreter(g_cpu, state);
                loaded = true;
                written_psr = 0x10000u;
            }
            // A traced step is never quiet (the sum does not open while
            // tracing), so the steps after it come through here too.
            if (g_runtime_insn_trace) {
                bus->bios_readable = state.r[15] <= 0x3FFF ? 1 : 0;
                charges.settle();
                charges.close();
                runtime_insn_fp();
            }
            quiet_limit = g_force_interp ? max_steps : 0;
        }
        pc = state.r[15];
        thumb = state.thumb != 0;
        psr_before = state.psr;
        bus->bios_readable = pc <= 0x3FFF ? 1 : 0;

        std::uint32_t opcode;
        if (!g_fetch_queue.take(pc, thumb, &opcode)) [[likely]]
            opcode = runtime_bridge::fetch_opcode(*bus, window, pc, thumb);
        adapter.executing(pc, thumb);
        cycles = 1;
        status =
            runtime_bridge::decode_and_execute(decoded, state, adapter, own_insn, opcode, pc, thumb, &cycles, &record);
        // Anything but a plain in-line step refills the pipeline.
        if (g_fetch_queue.count != 0 &&
            (status != armv4t::kExecInLine || ((state.psr ^ psr_before) & armv4t::kPsrModeMask) != 0 ||
             (state.thumb != 0) != thumb)) [[unlikely]]
            g_fetch_queue.count = 0;
    step_done:
        const armv4t::DecodedInsn& insn = *record;
        if (status == armv4t::kExecNotImplemented) {
            charges.settle();
            runtime_interpreter_to_cpu(state, g_cpu);
            raise_fatal(
                "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot execute "
                "this op; add its lowering in src/armv4t/interpreter.\n",
                "NotImplemented", pc);
        }
        ++g_runtime_interpreted_insns;

        if (status <= armv4t::kExecBranched && charges.take(cycles)) [[likely]] {
            // Thumb has no instruction that writes a bank or changes the mode
            // in line.
            if (thumb || runtime_bridge::write_back_can_wait(state, insn, written_psr)) [[likely]] {
                lag.behind = true;
            } else {
                runtime_bridge::write_back_step(state, insn, written_psr);
                lag.behind = false;
            }
            nothing_was_due = nothing_due;
            if (steps < quiet_limit && nothing_due && decoded.owner && g_fetch_queue.count == 0) [[likely]] {
                // The steps after a quiet one need none of the checks above
                // while they stay quiet in the same state and fetch plainly.
                // In the state the step left (a BX from the queue may have
                // changed it).
                BatchEnd out;
                const Batch ended =
                    state.thumb != 0
                        ? quiet_batch<true>(state, adapter, charges, window, *bus, steps, quiet_limit, out)
                        : quiet_batch<false>(state, adapter, charges, window, *bus, steps, quiet_limit, out);
                if (ended == Batch::left) continue;
                if (ended == Batch::slow) {
                    pc = out.pc;
                    thumb = out.thumb;
                    psr_before = out.psr_before;
                    cycles = out.cycles;
                    status = out.status;
                    record = out.record;
                    goto step_done;
                }
            }
            if (steps >= quiet_limit) {
                lag.catch_up();
                charges.settle();
                settle_bios_access(*bus);
                return steps;
            }
            continue;
        }
        charges.settle();
        lag.catch_up();
        nothing_was_due = false;

        // An interrupt due while this instruction is charged is taken in place.
        // Nothing that calls force_interp has the switch on, so plain stores do.
        g_runtime_irq_in_place = 1;
        if (status == armv4t::kExecUndefined) [[unlikely]] {
            runtime_interpreter_to_cpu(state, g_cpu);
            runtime_undefined(pc);
            g_runtime_irq_in_place = 0;
            settle_bios_access(*bus);
            return steps;
        }
        if (status == armv4t::kExecSwi) {
            runtime_interpreter_to_cpu(state, g_cpu);
            g_cpu.R[15] = pc + runtime_bridge::insn_bytes(thumb);
            // The SWI entry charges its own cycles; it may run force_interp
            // again, so the comment is taken first.
            const std::uint32_t comment = insn.aux_imm;
            runtime_swi(comment);
            // Native code of the routine left an interrupt to its caller.
            runtime_irq_take_deferred();
            g_runtime_irq_in_place = 0;
            settle_bios_access(*bus);
            return steps;
        }
        if (status == armv4t::kExecExceptionReturn) [[unlikely]] {
            runtime_interpreter_to_cpu(state, g_cpu);
            runtime_check_svc_return((psr_before >> armv4t::kPsrModeShift) & 0x1Fu);
            {
                runtime_bridge::CycleProbeLabel label("finterp");
                runtime_tick(cycles);
            }
            g_runtime_irq_in_place = 0;
            settle_bios_access(*bus);
            return steps;
        }
        runtime_bridge::write_back_step(state, insn, written_psr);
        // A charge that only counts its cycles leaves these as predicted;
        // anything more (an event, a DMA steal, a wake-up, an interrupt) ends
        // the run, and the next call starts from g_cpu.
        const std::int64_t countdown = g_runtime_event_countdown - cycles;
        const std::uint64_t clock = g_runtime_clock + cycles;
        const std::uint64_t irqs = g_runtime_irq_entries;
        const std::uint64_t vblanks = g_runtime_vblank_count;
        const std::uint64_t generation = g_runtime_state_generation;
        {
            runtime_bridge::CycleProbeLabel label("finterp");
            runtime_tick(cycles);
        }
        g_runtime_irq_in_place = 0;
        settle_bios_access(*bus);
        // A hardware event that ran no hook and touched no register (a
        // sound step, a line's HBlank or end, a timer that only reloaded)
        // only refreshed the countdown: the record stays good, and the next
        // step takes every check again.
        const bool only_refreshed =
            !g_runtime_host_pump_hook && g_runtime_vblank_count == vblanks && g_runtime_state_generation == generation;
        if (steps >= max_steps || g_step_runs != run || (g_runtime_event_countdown != countdown && !only_refreshed) ||
            g_runtime_clock != clock || g_runtime_irq_entries != irqs || bus != g_runtime_bus ||
            bus->io.halt_requested || (ppu && ppu->frame_count != frame) || !g_force_interp)
            return steps;
        reopen();
    }
}

}  // namespace

void force_interp() { run_steps(1); }

std::uint64_t force_interp_steps(std::uint64_t max_steps) { return run_steps(max_steps == 0 ? 1 : max_steps); }

void runtime_bridge_reset() {
    g_step_runs = 0;
    runtime_bridge::g_fetch_queue = {};
    runtime_bridge::forget_polling_loops();
    g_runtime_bridge_left_at = 0;
}
