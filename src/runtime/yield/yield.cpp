#include "runtime/yield/yield.h"

#include <cstdio>

#include "platform/env/env_switch.h"
#include "platform/log/messages.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/guest_run.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"

using quenlo::log::Module;

std::uint8_t g_runtime_stop_requested = 0;

void runtime_shadow_budget_spent() { g_runtime_stop_requested = 1; }
std::uint8_t g_runtime_present_running = 0;
std::uint8_t g_runtime_unwind_requested = 0;
std::uintptr_t g_runtime_stack_base = 0;
std::uint32_t g_runtime_break_pc = 0;
std::uint8_t g_runtime_present_frame_start = 0;

std::uint32_t g_force_interp = 0;
RuntimeForceInterpPredicate g_runtime_force_interp_predicate = nullptr;
std::uint32_t g_runtime_force_interp_step = 0;

namespace {

constexpr std::uint32_t kDefaultCallDepthLimit = 512;
constexpr std::size_t kDefaultStackBudget = 1024u * 1024u;

bool is_power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Set and non-empty: a number with base prefixes, kept when inside [lo, hi].
std::uint64_t number_in(const char* v, std::uint64_t lo, std::uint64_t hi, std::uint64_t fallback) {
    const auto n = runtime_env::parse_number(v);
    return (n && *n >= lo && *n <= hi) ? *n : fallback;
}

// The check's own record: three options read at their first use after a
// process reset (so once per session), and the unwind counts.
struct YieldState {
    static constexpr std::int64_t kUnread = -1;
    std::int64_t on_vblank = kUnread;
    std::int64_t call_depth_limit = kUnread;
    std::int64_t stack_budget = kUnread;
    std::uint64_t call_depth_unwinds = 0;
    std::uint64_t stack_unwinds = 0;
};
YieldState g_yield;

bool yield_on_vblank() {
    if (g_yield.on_vblank == YieldState::kUnread) g_yield.on_vblank = runtime_options().yield_on_vblank ? 1 : 0;
    return g_yield.on_vblank != 0;
}

[[gnu::noinline]] std::size_t stack_used_below(const void* frame) {
    const auto here = reinterpret_cast<std::uintptr_t>(frame);
    if (g_runtime_stack_base == 0 || g_runtime_stack_base <= here) return 0;
    return g_runtime_stack_base - here;
}

// Step 5 of the check: called only when a VBlank yield (or the yield of a
// frame start) is due.
std::uint32_t vblank_yield(std::uint32_t pc, bool halted, bool frame_start) {
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    g_runtime_frame_yield_due = 0;
    if (!g_runtime_present_hook) return 1;
    g_runtime_present_running = 1;
    g_runtime_present_frame_start = frame_start ? 1 : 0;
    bool stop = false;
    {
        const RuntimeHostCall host;
        // Guest code the host runs from here takes its interrupts as before.
        const RuntimeIrqDeferScope no_defer(false);
        stop = g_runtime_present_hook(g_runtime_vblank_count, halted);
    }
    g_runtime_present_frame_start = 0;
    g_runtime_present_running = 0;
    if (stop) {
        g_runtime_stop_requested = 1;
        return 1;
    }
    if (g_runtime_unwind_requested) {
        g_runtime_unwind_requested = 0;
        return 1;
    }
    const std::uint32_t depth = g_runtime_core_links.call_stack_depth ? g_runtime_core_links.call_stack_depth() : 0;
    const std::uint32_t limit = runtime_present_call_depth_limit();
    if (depth >= limit) {
        ++g_yield.call_depth_unwinds;
        if (is_power_of_two(g_yield.call_depth_unwinds))
            quenlo::log::message(Module::runtime,
                                 "present-in-place call-depth unwind depth=%u limit=%u count=%llu pc=0x%08X\n", depth,
                                 limit, static_cast<unsigned long long>(g_yield.call_depth_unwinds), pc);
        return 1;
    }
    const std::size_t used = runtime_host_stack_used();
    const std::size_t budget = runtime_present_stack_budget();
    if (used < budget) return 0;
    ++g_yield.stack_unwinds;
    if (is_power_of_two(g_yield.stack_unwinds))
        quenlo::log::message(Module::runtime,
                             "present-in-place host-stack unwind used=%zu budget=%zu guest_depth=%u count=%llu "
                             "pc=0x%08X\n",
                             used, budget, depth, static_cast<unsigned long long>(g_yield.stack_unwinds), pc);
    return 1;
}

// The check's answer, before the fetch it lets happen.
std::uint32_t yield_answer() {
    if (g_runtime_native_region_mode && g_runtime_core_links.native_region_should_yield)
        return g_runtime_core_links.native_region_should_yield();
    // An interrupt waits for native code to return to the frame loop.
    if (g_runtime_irq_deferred) return 1;
    const std::uint32_t pc = g_cpu.R[15];
    gba::GbaBus* const bus = g_runtime_bus;
    // Later BIOS reads from outside the BIOS see what it last prefetched.
    if (bus && pc <= 0x3FFF) bus->bios_latch = bus->open_bus_value(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
    if (!g_runtime_force_interp_step && g_runtime_force_interp_predicate &&
        g_runtime_force_interp_predicate(pc & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u) != 0)
        return 1;
    if (g_runtime_stop_requested) return 1;
    const bool halted = bus && bus->io.halt_requested;
    if (g_runtime_frame_yield_due && !yield_on_vblank()) g_runtime_frame_yield_due = 0;
    // Where interpretation would be back in the frame loop for the frame's
    // work (its start), native code does it in place too.
    if (yield_on_vblank() && g_runtime_irq_depth == 0 &&
        (g_runtime_vblank_count != g_runtime_last_yield_vblank || g_runtime_frame_yield_due) &&
        runtime_mode_is_user_or_system(g_cpu.cpsr))
        return vblank_yield(pc, halted, g_runtime_vblank_count == g_runtime_last_yield_vblank);
    // A frame that starts inside a handler or an exception: the frame loop
    // does its work, at the instruction where interpretation is back there.
    if (g_runtime_frame_yield_due && g_runtime_irq_defer) {
        g_runtime_frame_yield_due = 0;
        return 1;
    }
    if (g_runtime_core_links.hang_watchdog) g_runtime_core_links.hang_watchdog(halted);
    if (g_runtime_break_pc != 0 && g_runtime_break_pc == pc) {
        // Read at every hit: a debugger may name the file while the session runs.
        if (const char* path = runtime_env::nonempty_text("CORVANTEL_BREAK_FP")) {
            const std::uint32_t records =
                g_runtime_core_links.insn_ring_write ? g_runtime_core_links.insn_ring_write(path) : 0;
            quenlo::log::message(Module::runtime_break,
                                 "pc=0x%08X \xE2\x80\x94 instruction ring dumped to %s (%u records)\n", pc, path,
                                 records);
        }
        return 1;
    }
    return halted ? 1 : 0;
}

}  // namespace

std::uint32_t runtime_should_yield_slow() {
    const std::uint32_t answer = yield_answer();
    // The instruction runs now. Interpretation fetches an ARM opcode in the
    // BIOS with a 32-bit read, which leaves the word in last_bios_word (a
    // state file holds it); native code fetches nothing, so the check leaves
    // it there. The pc is read again: the present may have loaded a state.
    gba::GbaBus* const bus = g_runtime_bus;
    if ((answer & 0xFF) == 0 && bus && bus->bios && g_cpu.R[15] <= 0x3FFF && (g_cpu.cpsr & CPSR_T_BIT) == 0)
        bus->last_bios_word = bus->bios->read32(g_cpu.R[15]);
    return answer;
}

int runtime_should_yield_abi() { return static_cast<int>(runtime_should_yield() & 0xFF); }

std::uint32_t runtime_emitted_should_yield_slow() {
    g_runtime_emitted_quiet = 0;
    if (g_cpu.R[15] <= 0x3FFF || !runtime_yield_nothing_due()) return runtime_should_yield_slow();
    // Nothing due: the answer is 0, as runtime_should_yield's fast path gives it.
    const gba::IoBlock* const io = g_runtime_tick_io;
    if (io && !g_runtime_shadow_tick && !g_runtime_host_pump_hook && !g_runtime_core_links.cycle_probe &&
        io->pending_dma_cycles == 0 && !g_runtime_insn_trace && !g_runtime_trace_enabled) {
        const std::uint32_t ie_if = io->load32(gba::io_reg::IE);
        g_runtime_emitted_quiet = (ie_if & (ie_if >> 16) & 0xFFFFu) == 0 ? 1u : 0u;
        // Overlays keep dispatch answers over a spell; host code that ran
        // before it may have set a hook that dispatch asks first.
        if (g_runtime_emitted_quiet && (g_selfheal_active || g_runtime_dispatch_noted_healing))
            runtime_dispatch_note_hooks();
    }
    return 0;
}

void runtime_loop_dispatch() {
    runtime_irq_take_deferred();
    {
        const RuntimeIrqDeferScope defer(true);
        runtime_dispatch(g_cpu.R[15]);
    }
    runtime_irq_take_deferred();
}

void runtime_request_unwind() {
    if (g_runtime_present_running) g_runtime_unwind_requested = 1;
}

[[gnu::noinline]] void runtime_mark_stack_base() {
    volatile char here = 0;
    g_runtime_stack_base = reinterpret_cast<std::uintptr_t>(&here);
}

[[gnu::noinline]] std::size_t runtime_host_stack_used() {
    volatile char here = 0;
    return stack_used_below(const_cast<const char*>(&here));
}

std::uint32_t runtime_present_call_depth_from(const char* value) {
    return static_cast<std::uint32_t>(number_in(value, 1, 1023, kDefaultCallDepthLimit));
}

std::size_t runtime_present_stack_budget_from(const char* value) {
    return number_in(value, 64, 65536, kDefaultStackBudget / 1024) * 1024u;
}

std::uint32_t runtime_present_call_depth_limit() {
    if (g_yield.call_depth_limit == YieldState::kUnread)
        g_yield.call_depth_limit = runtime_options().present_call_depth_limit;
    return static_cast<std::uint32_t>(g_yield.call_depth_limit);
}

std::size_t runtime_present_stack_budget() {
    if (g_yield.stack_budget == YieldState::kUnread)
        g_yield.stack_budget = static_cast<std::int64_t>(runtime_options().present_stack_budget);
    return static_cast<std::size_t>(g_yield.stack_budget);
}

void runtime_yield_reset() {
    g_runtime_stop_requested = 0;
    g_runtime_present_running = 0;
    g_runtime_unwind_requested = 0;
    g_runtime_stack_base = 0;
    g_runtime_break_pc = 0;
    g_runtime_present_frame_start = 0;
    g_force_interp = 0;
    g_runtime_force_interp_predicate = nullptr;
    g_runtime_force_interp_step = 0;
    g_yield = YieldState{};
}
