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
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"

using quenlo::log::Module;

namespace runtime_bridge {

bool strict_static() { return runtime_env::switch_on("CORVANTEL_STRICT_STATIC"); }

namespace {

// The same switch for the per-instruction path: still read at every call,
// but the environment is scanned again only after it changed.
constinit runtime_env::WatchedSwitch g_strict_static("CORVANTEL_STRICT_STATIC");

}  // namespace

bool strict_static_watched() { return g_strict_static.on(); }

CycleProbeLabel::CycleProbeLabel(const char* label) { g_runtime_cycprobe_label = label; }
CycleProbeLabel::~CycleProbeLabel() { g_runtime_cycprobe_label = "gen"; }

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

// Cycles of a run's quiet instructions, not yet added to the clock. While
// no event is due, no DMA has stolen cycles and no enabled interrupt is
// flagged, a charge only adds its cycles to three counters, and only code
// outside the interpreter's work-RAM accesses can look at them; so those
// charges are summed and added at once before anything else runs.
struct QuietCharges {
    std::uint32_t cycles = 0;
    bool open = false;  // a sum may be kept; else every charge takes runtime_tick
    // g_runtime_event_countdown when the sum was opened (the counters move
    // only through settle while it is open).
    std::int64_t countdown = 0;

    void settle() {
        if (cycles == 0) return;
        g_runtime_clock += cycles;
        g_runtime_pending_cycles += cycles;
        g_runtime_event_countdown -= cycles;
        cycles = 0;
    }
    // Charges that runtime_tick would settle inline and nothing else sees.
    void reopen(const gba::GbaBus& bus) {
        const gba::IoBlock* const io = g_runtime_tick_io;
        open = false;
        if (!io || io != &bus.io || g_runtime_native_region_mode || g_runtime_shadow_tick || g_runtime_host_pump_hook ||
            g_runtime_core_links.cycle_probe || g_runtime_insn_trace)
            return;
        const std::uint32_t ie_if = io->load32(gba::io_reg::IE);
        open = io->pending_dma_cycles == 0 && (ie_if & (ie_if >> 16) & 0xFFFFu) == 0;
        countdown = g_runtime_event_countdown;
    }
    bool takes(std::uint32_t more) const { return open && more != 0 && countdown - std::int64_t{cycles} - more >= 1; }
};

// Opcode fetches from plain cartridge ROM (pages 0x08-0x0C) read as
// GbaBus::read16/read32 read it when no page mapper, GPIO window or
// replacement hook is in the way; anything else takes the bus. Only writes
// outside work RAM change those conditions, and each ends the quiet sum, so
// the window is taken again whenever the sum is reopened.
struct RomFetchWindow {
    const std::uint8_t* rom = nullptr;
    std::uint32_t first = 0;  // cartridge offsets [first, end)
    std::uint32_t end = 0;

    void refresh(const gba::GbaBus& bus) {
        rom = nullptr;
        if (!bus.rom || bus.mapper.active || gba::g_cart_read16_hook || gba::g_cart_read32_hook) return;
        first = bus.gpio.read_enable && bus.gpio.active() ? 0xCAu : 0u;  // GPIO reads at 0xC4-0xC9
        end = static_cast<std::uint32_t>(std::min<std::uint64_t>(bus.mapper.rom_size, 0x2000000u));
        rom = bus.rom;
    }
    template <std::uint32_t Size>
    bool fetch(std::uint32_t pc, std::uint32_t* value) const {
        const std::uint32_t o = pc & 0x1FFFFFFu;
        if ((pc >> 24) - 8u >= 5u || !rom || o < first || o + Size > end) return false;
        if constexpr (Size == 2) {
            std::uint16_t h;
            std::memcpy(&h, rom + o, 2);
            *value = h;
        } else {
            std::memcpy(value, rom + o, 4);
        }
        return true;
    }
};

inline std::uint32_t fetch_opcode(gba::GbaBus& bus, const RomFetchWindow& window, std::uint32_t pc, bool thumb) {
    std::uint32_t v;
    if (thumb) return window.fetch<2>(pc, &v) ? v : bus.read16(pc) & 0xFFFFu;
    return window.fetch<4>(pc, &v) ? v : bus.read32(pc);
}

// The two instructions after the one executing are already fetched, so a
// store into them is not seen by those two fetches. The queue holds such
// pre-store opcodes only while execution runs on in line: a branch, a PC
// write, an exception or its return, a mode change, an interrupt taken or a
// loaded state empties it.
struct FetchQueue {
    std::uint32_t address[2] = {};
    std::uint32_t opcode[2] = {};
    std::uint32_t count = 0;
    std::uint8_t thumb = 0;
    std::uint64_t irqs = 0;
    std::uint64_t generation = 0;

    // The opcode queued for a fetch at pc, taken off the queue; false (and
    // the queue emptied) when the fetch is not the next one it holds.
    bool take(std::uint32_t pc, bool in_thumb, std::uint32_t* op) {
        if (count == 0) [[likely]]
            return false;
        if (address[0] != pc || thumb != (in_thumb ? 1 : 0) || irqs != g_runtime_irq_entries ||
            generation != g_runtime_state_generation) {
            count = 0;
            return false;
        }
        *op = opcode[0];
        address[0] = address[1];
        opcode[0] = opcode[1];
        --count;
        return true;
    }
};
FetchQueue g_fetch_queue;

// ForceInterpBus for a run of steps: the same helpers, but any access that
// leaves the work-RAM fast paths first adds the summed charges and closes
// the sum, so that hardware brought up to date sees every cycle, and the
// instruction's own charge goes through runtime_tick.
class StepBus final : public armv4t::Bus {
public:
    StepBus(gba::GbaBus* wrapped, QuietCharges* charges) : inner_(wrapped), charges_(charges) {}

    std::uint32_t read8(std::uint32_t address) override {
        if (!plain_read<1>(address)) leave_fast_path();
        return inner_.read8(address);
    }
    std::uint32_t read16(std::uint32_t address) override {
        if (!plain_read<2>(address)) leave_fast_path();
        return inner_.read16(address);
    }
    std::uint32_t read32(std::uint32_t address) override {
        if (!plain_read<4>(address)) leave_fast_path();
        return inner_.read32(address);
    }
    void write8(std::uint32_t address, std::uint32_t value) override {
        if (!plain_write<1>(address)) leave_fast_path();
        if (address - ahead_ < ahead_bytes_) [[unlikely]]
            keep_fetched();
        inner_.write8(address, value);
    }
    void write16(std::uint32_t address, std::uint32_t value) override {
        if (!plain_write<2>(address)) leave_fast_path();
        if (address + 1u - ahead_ < ahead_bytes_ + 1u) [[unlikely]]
            keep_fetched();
        inner_.write16(address, value);
    }
    void write32(std::uint32_t address, std::uint32_t value) override {
        if (!plain_write<4>(address)) leave_fast_path();
        if (address + 3u - ahead_ < ahead_bytes_ + 3u) [[unlikely]]
            keep_fetched();
        inner_.write32(address, value);
    }
    // The instruction at pc is executing: its next two are fetched already.
    void executing(std::uint32_t pc, bool thumb) {
        thumb_ = thumb;
        ahead_ = pc + (thumb ? 2u : 4u);
        ahead_bytes_ = thumb ? 4u : 8u;
    }
    std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) override {
        return inner_.access_cycles(address, size, sequential);
    }
    std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) override {
        return inner_.wait_states(address, halfword, sequential);
    }
    std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t pc, bool thumb) override {
        return inner_.prefetch_cycles(cycles, pc, thumb);
    }
    bool has_prefetch_model() const override { return inner_.has_prefetch_model(); }

private:
    // The conditions of the helpers' inline work-RAM paths.
    template <std::uint8_t Width>
    static bool plain_read(std::uint32_t address) {
        gba::GbaBus* const bus = g_runtime_bus;
        return bus && !g_runtime_read_watch_hook && runtime_detail::ram_slot<Width>(bus, address);
    }
    template <std::uint8_t Width>
    static bool plain_write(std::uint32_t address) {
        gba::GbaBus* const bus = g_runtime_bus;
        return bus && !bus->write_observer && runtime_detail::ram_slot<Width>(bus, address);
    }
    [[gnu::noinline]] void leave_fast_path() {
        charges_->settle();
        charges_->open = false;
    }
    // A store is about to reach the fetched instructions: they keep what
    // was fetched (the first may itself still be a queued pre-store opcode).
    [[gnu::noinline]] void keep_fetched() {
        FetchQueue& q = g_fetch_queue;
        const std::uint32_t size = thumb_ ? 2u : 4u;
        if (q.count == 2 && q.address[0] == ahead_ && q.address[1] == ahead_ + size) return;
        const gba::GbaBus* const bus = inner_.wrapped();
        const auto peek = [&](std::uint32_t a) { return thumb_ ? bus->peek16(a) : bus->peek32(a); };
        const std::uint32_t first = q.count != 0 && q.address[0] == ahead_ ? q.opcode[0] : peek(ahead_);
        q.address[0] = ahead_;
        q.opcode[0] = first;
        q.address[1] = ahead_ + size;
        q.opcode[1] = peek(ahead_ + size);
        q.count = 2;
        q.thumb = thumb_ ? 1 : 0;
        q.irqs = g_runtime_irq_entries;
        q.generation = g_runtime_state_generation;
    }

    ForceInterpBus inner_;
    QuietCharges* charges_;
    // [ahead_, ahead_ + ahead_bytes_): the fetched instructions' bytes.
    std::uint32_t ahead_ = 0;
    std::uint32_t ahead_bytes_ = 0;
    bool thumb_ = false;
};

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
    // The status word g_cpu.cpsr holds exactly; none before the first step.
    std::uint32_t written_psr = 0x10000u;
    QuietCharges charges;
    RomFetchWindow window;
    const auto reopen = [&] {
        charges.reopen(*bus);
        window.refresh(*bus);
    };
    reopen();
    StepBus adapter(bus, &charges);
    armv4t::DecodedInsn insn;
    // Set by a quiet step: what the yield check reads changes only in the
    // paths that end the quiet sum (I/O, events, hooks).
    bool nothing_was_due = false;
    for (std::uint64_t steps = 1;; ++steps) {
        const bool thumb_now = (g_cpu.cpsr & CPSR_T_BIT) != 0;
        if (gba_mod_function_entry(g_cpu.R[15], thumb_now ? 1 : 0, &g_cpu) != 0) {
            charges.settle();
            return steps;
        }

        // The yield check as runtime_should_yield makes it; its slow path
        // may run hooks that look at the clock or change g_cpu.
        const bool nothing_due = nothing_was_due || runtime_yield_nothing_due();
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
        if (steps == 1 && runtime_bridge::strict_static_watched()) runtime_forbid_interpreter(g_cpu.R[15], "forced");

        if (!loaded) {
            state.psr = 0;
            runtime_cpu_to_interpreter(g_cpu, state);
            loaded = true;
            written_psr = 0x10000u;
        }
        const std::uint32_t pc = state.r[15];
        const bool thumb = state.thumb != 0;
        const std::uint32_t mode_before = state.mode();
        bus->bios_readable = pc <= 0x3FFF ? 1 : 0;
        if (g_runtime_insn_trace) {
            charges.settle();
            runtime_insn_fp();
        }

        std::uint32_t opcode;
        if (!g_fetch_queue.take(pc, thumb, &opcode)) [[likely]]
            opcode = fetch_opcode(*bus, window, pc, thumb);
        adapter.executing(pc, thumb);
        std::uint32_t cycles = 1;
        const std::uint32_t status = thumb ? armv4t::decode_execute_thumb_on(state, adapter, &insn, opcode, pc, &cycles)
                                           : armv4t::decode_execute_arm_on(state, adapter, &insn, opcode, pc, &cycles);
        // Anything but a plain in-line step refills the pipeline.
        if (g_fetch_queue.count != 0 &&
            (status != armv4t::kExecInLine || state.mode() != mode_before || (state.thumb != 0) != thumb)) [[unlikely]]
            g_fetch_queue.count = 0;
        if (status == armv4t::kExecNotImplemented) {
            charges.settle();
            runtime_interpreter_to_cpu(state, g_cpu);
            raise_fatal(
                "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot execute "
                "this op; add its lowering in src/armv4t/interpreter.\n",
                "NotImplemented", pc);
        }
        ++g_runtime_interpreted_insns;

        if (status <= armv4t::kExecBranched && charges.takes(cycles)) [[likely]] {
            runtime_bridge::write_back_step(state, insn, written_psr);
            charges.cycles += cycles;
            nothing_was_due = nothing_due;
            if (steps >= max_steps || !g_force_interp) {
                charges.settle();
                settle_bios_access(*bus);
                return steps;
            }
            continue;
        }
        charges.settle();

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
            g_runtime_irq_in_place = 0;
            settle_bios_access(*bus);
            return steps;
        }
        if (status == armv4t::kExecExceptionReturn) [[unlikely]] {
            runtime_interpreter_to_cpu(state, g_cpu);
            runtime_check_svc_return(mode_before);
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
        {
            runtime_bridge::CycleProbeLabel label("finterp");
            runtime_tick(cycles);
        }
        g_runtime_irq_in_place = 0;
        settle_bios_access(*bus);
        if (steps >= max_steps || g_step_runs != run || g_runtime_event_countdown != countdown ||
            g_runtime_clock != clock || g_runtime_irq_entries != irqs || bus != g_runtime_bus ||
            bus->io.halt_requested || (ppu && ppu->frame_count != frame) || !g_force_interp)
            return steps;
        reopen();
    }
}

}  // namespace

void force_interp() { run_steps(1); }

std::uint64_t force_interp_steps(std::uint64_t max_steps) { return run_steps(max_steps == 0 ? 1 : max_steps); }
