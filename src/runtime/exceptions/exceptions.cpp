#include "runtime/exceptions/exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "gba/bus/wait_states.h"
#include "platform/log/messages.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/memory/memory.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/force_interp_slots.h"

using quenlo::log::Module;

std::uint32_t g_runtime_irq_depth = 0;
std::uint64_t g_runtime_irq_entries = 0;
std::uint32_t g_runtime_irq_return_depth = 0;
RuntimeSwiHook g_runtime_swi_hook = nullptr;
RuntimeSwiLedger g_runtime_swi_ledger{};
std::uint8_t g_runtime_irq_in_place = 0;
std::uint8_t g_runtime_irq_defer = 0;
std::uint8_t g_runtime_irq_deferred = 0;

namespace {

constexpr std::uint32_t kUndefinedVector = 0x04;
constexpr std::uint32_t kSwiVector = 0x08;
constexpr std::uint32_t kIrqVector = 0x18;
constexpr std::uint32_t kBiosIrqWaitFlags = 0x03007FF8;
constexpr std::uint32_t kRegIe = 0x04000200;
constexpr std::uint32_t kRegIf = 0x04000202;
constexpr std::uint32_t kFatalTraceDepth = 160;

// The wait states of the code at `address` in the current state, which the
// fetch beside an exception entry pays: sequential after a SWI or an
// undefined instruction, non-sequential at an interrupted address, where the
// interrupt breaks the run of opcode fetches.
std::uint32_t fetch_waits(std::uint32_t address, bool thumb, bool sequential = true) {
    if (address > 0x0FFFFFFF) return 0;
    const std::uint32_t region = address >> 24;
    if (!sequential) return thumb ? g_runtime_waits.n16[region] : g_runtime_waits.n32[region];
    return thumb ? g_runtime_waits.s16[region] : g_runtime_waits.s32[region];
}

// Mode bits of an exception entry: F kept, I set, ARM state.
std::uint32_t entry_cpsr(std::uint32_t psr, std::uint32_t mode) {
    return (psr & ~0xFFu) | (psr & CPSR_F_BIT) | CPSR_I_BIT | mode;
}

void enter_mode(std::uint32_t mode, std::uint32_t spsr_bank, std::uint32_t lr, std::uint32_t vector) {
    const std::uint32_t old = g_cpu.cpsr;
    const std::uint32_t now = entry_cpsr(old, mode);
    runtime_bank_switch(old, now);
    g_cpu.cpsr = now;
    g_cpu.spsr[spsr_bank] = old;
    g_cpu.R[14] = lr;
    g_cpu.R[15] = vector;
}

void ledger_push(std::uint64_t entry) {
    RuntimeSwiLedger& l = g_runtime_swi_ledger;
    if (l.count == kRuntimeSwiLedgerCapacity) {
        std::memmove(&l.entries[0], &l.entries[1], (kRuntimeSwiLedgerCapacity - 1) * sizeof l.entries[0]);
        l.count = kRuntimeSwiLedgerCapacity - 1;
    }
    l.entries[l.count++] = entry;
}

// An SVC return that disagrees with the recorded continuation is corrected.
void check_ledger() {
    RuntimeSwiLedger& l = g_runtime_swi_ledger;
    if (l.count == 0) return;
    const std::uint64_t e = l.entries[--l.count];
    const auto recorded = static_cast<std::uint32_t>(e);
    const auto swi_address = static_cast<std::uint32_t>(e >> 32);
    const std::uint32_t pc = g_cpu.R[15];
    if ((pc | 1u) == (recorded | 1u)) return;
    quenlo::log::message(Module::runtime_arm,
                         "SWI-return ledger override: SVC return wants pc=0x%08X but the SWI at 0x%08X recorded "
                         "continuation 0x%08X \xE2\x80\x94 keeping the recorded continuation\n",
                         pc, swi_address, recorded);
    g_cpu.R[15] = recorded & ~1u;
}

// The noted entry's wake-up flag, for the entry the loop takes.
std::uint32_t g_deferred_from_halt = 0;

void defer_entry() {
    g_runtime_irq_deferred = 1;
    g_deferred_from_halt = g_runtime_irq_from_halt;
}

void exception_returned(std::uint32_t mode_before) {
    runtime_check_svc_return(mode_before);
    // Interpretation takes an interrupt the return unmasks in the return's
    // own charge; native code charges before the switch of mode, so the
    // entry is noted here and taken once native code has returned.
    if (g_runtime_irq_defer && !g_runtime_irq_in_place && runtime_irq_due_after_return()) defer_entry();
    if ((mode_before & CPSR_MODE_MASK) == CPU_MODE_IRQ && g_runtime_core_links.has_yield_context &&
        g_runtime_core_links.has_yield_context() && g_runtime_core_links.irq_return_yield)
        g_runtime_core_links.irq_return_yield();
}

// The nesting limit is read once, at the first entry after a reset.
constexpr std::int64_t kAbortDepthUnread = -1;
std::int64_t g_abort_depth = kAbortDepthUnread;

std::uint32_t abort_depth() {
    if (g_abort_depth == kAbortDepthUnread) g_abort_depth = runtime_options().abort_on_irq_depth;
    return static_cast<std::uint32_t>(g_abort_depth);
}

bool interpreted_here() {
    if (g_force_interp) return true;
    return g_runtime_force_interp_predicate &&
           g_runtime_force_interp_predicate(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u) != 0;
}

// One guest step of an IRQ handler.
void handler_step() {
    if (interpreted_here()) {
        if (g_runtime_core_links.force_interp) g_runtime_core_links.force_interp();
        return;
    }
    if (!g_runtime_core_links.native_dispatch) return;
    if (RuntimeHostFunction fn = g_runtime_core_links.native_dispatch(g_cpu.R[15])) fn();
}

// What leaving an entry taken in place puts back (step 12 of a loop entry).
struct InPlaceEntry {
    std::uint32_t depth;
    std::uint32_t saved[5];
    std::uint32_t floor;
    std::uint32_t return_depth;
};

// Deeper nesting than this is still counted; those entries put back only
// the depth when they are left.
constexpr std::uint32_t kInPlaceCapacity = 256;
struct InPlaceEntries {
    InPlaceEntry entries[kInPlaceCapacity];
    std::uint32_t count = 0;
    std::uint32_t unrecorded = 0;
    // Depth of the innermost entry running its handler in the loop, 0 if none.
    std::uint32_t loop_depth = 0;
};
InPlaceEntries g_in_place{};

// Set when the handler a loop entry runs has returned: an interrupt due then
// is taken before the code it returned to runs on (interpretation takes it
// in the charge of the return, which native code makes before the switch
// of mode that enables it).
std::uint8_t g_irq_after_return = 0;

void restore_saved(const std::uint32_t saved[5]) {
    g_cpu.R[0] = saved[0];
    g_cpu.R[1] = saved[1];
    g_cpu.R[2] = saved[2];
    g_cpu.R[3] = saved[3];
    g_cpu.R[12] = saved[4];
}

void set_call_floor(std::uint32_t floor);

// After the return of the handler at the current depth.
void leave_in_place() {
    const std::uint32_t depth = g_runtime_irq_depth;
    if (depth == 0 || depth == g_in_place.loop_depth) return;
    if (g_in_place.unrecorded > 0 &&
        (g_in_place.count == 0 || g_in_place.entries[g_in_place.count - 1].depth < depth)) {
        --g_in_place.unrecorded;
        --g_runtime_irq_depth;
        g_runtime_irq_return_depth = 0;
        return;
    }
    if (g_in_place.count == 0 || g_in_place.entries[g_in_place.count - 1].depth != depth) return;
    const InPlaceEntry& e = g_in_place.entries[--g_in_place.count];
    --g_runtime_irq_depth;
    restore_saved(e.saved);
    g_runtime_irq_return_depth = e.return_depth;
    set_call_floor(e.floor);
}

std::uint32_t call_depth() {
    return g_runtime_core_links.call_stack_depth ? g_runtime_core_links.call_stack_depth() : 0;
}
std::uint32_t call_floor() {
    return g_runtime_core_links.call_stack_floor ? g_runtime_core_links.call_stack_floor() : 0;
}
void set_call_floor(std::uint32_t floor) {
    if (g_runtime_core_links.set_call_stack_floor) g_runtime_core_links.set_call_stack_floor(floor);
}

}  // namespace

void runtime_exceptions_bind_cpu() {
    g_runtime_cpu_bindings.exception_returned = exception_returned;
    g_runtime_cpu_bindings.write_u32 = [](std::uint32_t address, std::uint32_t value) {
        bus_write_u32(address, value);
    };
}

// Bound as soon as this block is linked in; the attachment binds again.
namespace {
const bool g_bound_at_start = (runtime_exceptions_bind_cpu(), true);
}

int runtime_swi_enter(std::uint32_t bits) {
    const std::uint32_t pc = g_cpu.R[15];
    const std::uint32_t psr = g_cpu.cpsr;
    runtime_link_trace(kRuntimeTraceSwi, pc, bits, psr, 0);
    const std::uint32_t iwflags = bus_read_u32(kBiosIrqWaitFlags);
    runtime_swi_log_add(bits, pc, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14], iwflags);

    const bool thumb = (psr & CPSR_T_BIT) != 0;
    const std::uint32_t number = thumb ? (bits & 0xFF) : ((bits >> 16) & 0xFF);
    const std::uint32_t swi_address = pc - (thumb ? 2u : 4u);
    const std::uint32_t w = fetch_waits(swi_address, thumb);
    if (g_runtime_swi_hook && g_runtime_swi_hook(number) != 0) {
        runtime_tick(w + 1);
        return 0;
    }
    enter_mode(CPU_MODE_SVC, 3, pc, kSwiVector);
    runtime_tick(w + 3);
    ledger_push((std::uint64_t{swi_address} << 32) | pc);
    return 1;
}

void runtime_undefined(std::uint32_t insn_address) {
    const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    const std::uint32_t w = fetch_waits(insn_address, thumb);
    enter_mode(CPU_MODE_UND, 5, insn_address + (thumb ? 2u : 4u), kUndefinedVector);
    // As the SWI entry: the instruction and the refill at the vector.
    runtime_tick(w + 3);
}

void runtime_swi(std::uint32_t bits) {
    if (!runtime_swi_enter(bits)) return;
    if (!g_runtime_core_links.native_dispatch) return;
    // Native code cannot take an interrupt in place: it would run on over
    // the entry. A SWI the interpreter makes runs its handler as native code
    // does, with interrupts through the handler loop; the interpreter's own
    // scope puts the flag back once the SWI is done, and the vector's
    // function is still entered by a jump.
    g_runtime_irq_in_place = 0;
    if (RuntimeHostFunction fn = g_runtime_core_links.native_dispatch(kSwiVector)) fn();
}

void runtime_check_svc_return(std::uint32_t mode_before) {
    switch (mode_before & CPSR_MODE_MASK) {
        case CPU_MODE_IRQ:
            g_runtime_irq_return_depth = g_runtime_irq_depth;
            if (g_runtime_irq_depth != 0 && g_runtime_irq_depth == g_in_place.loop_depth) g_irq_after_return = 1;
            if (!(g_runtime_core_links.has_yield_context && g_runtime_core_links.has_yield_context())) leave_in_place();
            break;
        case CPU_MODE_SVC: check_ledger(); break;
        default: break;
    }
}

std::uint32_t runtime_irq_in_place_count() { return g_in_place.count + g_in_place.unrecorded; }

void runtime_irq_in_place_forget() {
    g_runtime_irq_deferred = 0;
    const std::uint32_t n = runtime_irq_in_place_count();
    g_runtime_irq_depth = g_runtime_irq_depth > n ? g_runtime_irq_depth - n : 0;
    g_in_place.count = 0;
    g_in_place.unrecorded = 0;
}

namespace {

// One entry; true when it ran its handler in the loop to its return.
bool enter_irq(std::uint32_t ret);

}  // namespace

bool runtime_irq_take_deferred() {
    if (!g_runtime_irq_deferred) return false;
    g_runtime_irq_deferred = 0;
    if (!runtime_irq_due_after_return()) return false;
    g_runtime_irq_from_halt = g_deferred_from_halt;
    const RuntimeIrqInPlaceScope in_place;
    runtime_irq(g_cpu.R[15]);
    return true;
}

void runtime_irq(std::uint32_t ret) {
    if (g_runtime_irq_defer && !g_runtime_irq_in_place) {
        defer_entry();
        return;
    }
    // The loop entry at this depth has seen its handler return: it leaves
    // first, and then takes the interrupt that is still due.
    if (g_runtime_irq_in_place && g_runtime_irq_depth != 0 && g_in_place.loop_depth == g_runtime_irq_depth &&
        g_runtime_irq_return_depth == g_runtime_irq_depth)
        return;
    const std::uint8_t outer = g_irq_after_return;
    g_irq_after_return = 0;
    // Back to back, without nesting the host's stack.
    while (enter_irq(ret) && g_irq_after_return != 0) {
        g_irq_after_return = 0;
        if (!runtime_irq_due_after_return()) break;
        ret = g_cpu.R[15];
    }
    g_irq_after_return = outer;
}

namespace {

bool enter_irq(std::uint32_t ret) {
    const std::uint32_t depth = ++g_runtime_irq_depth;
    ++g_runtime_irq_entries;
    const std::uint32_t limit = abort_depth();
    if (limit > 0 && depth >= limit) {
        quenlo::log::message(Module::runtime_irq, "nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
                             depth, static_cast<unsigned long long>(g_runtime_irq_entries), ret, g_cpu.cpsr);
        runtime_link_trace_dump(kFatalTraceDepth);
        std::abort();
    }
    const std::uint32_t saved[5] = {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[12]};
    const std::uint32_t source = bus_read_u16(kRegIe) & bus_read_u16(kRegIf);
    runtime_link_trace(kRuntimeTraceIrq, ret, source, g_cpu.cpsr, depth);
    runtime_irq_log_add(source, ret, g_cpu.cpsr);
    const std::uint32_t w = fetch_waits(ret, (g_cpu.cpsr & CPSR_T_BIT) != 0, false);
    enter_mode(CPU_MODE_IRQ, 2, ret + 4, kIrqVector);
    // 1N + 2S: the non-sequential fetch at the interrupted code, then the
    // refill at the vector.
    runtime_tick(w + 3);

    const std::uint32_t saved_return_depth = g_runtime_irq_return_depth;
    const std::uint32_t saved_floor = call_floor();
    g_runtime_irq_return_depth = 0;
    set_call_floor(call_depth());

    if (g_runtime_core_links.has_yield_context && g_runtime_core_links.has_yield_context() &&
        g_runtime_core_links.irq_enter_yield) {
        g_runtime_core_links.irq_enter_yield(saved, saved_floor, call_depth(), saved_return_depth);
        return false;
    }

    if (g_runtime_irq_in_place) {
        if (g_in_place.count < kInPlaceCapacity) {
            InPlaceEntry& e = g_in_place.entries[g_in_place.count++];
            e.depth = depth;
            std::memcpy(e.saved, saved, sizeof saved);
            e.floor = saved_floor;
            e.return_depth = saved_return_depth;
        } else {
            ++g_in_place.unrecorded;
        }
        return false;
    }

    const std::uint32_t outer_loop_depth = g_in_place.loop_depth;
    g_in_place.loop_depth = depth;
    std::uint32_t steps = 0;
    do {
        handler_step();
        ++steps;
    } while (g_runtime_irq_return_depth != depth && steps < kIrqHandlerStepLimit);
    const bool abandoned = g_runtime_irq_return_depth != depth;
    if (abandoned) {
        quenlo::log::message(Module::runtime_irq,
                             "handler at depth %u did not iret after %u dispatches (R15=0x%08X, cpsr=0x%08X) "
                             "\xE2\x80\x94 abandoning\n",
                             depth, kIrqHandlerStepLimit, g_cpu.R[15], g_cpu.cpsr);
        runtime_link_trace_dump(kFatalTraceDepth);
    }

    g_in_place.loop_depth = outer_loop_depth;
    // An abandoned handler may have left entries taken in place above it.
    while (g_in_place.count > 0 && g_in_place.entries[g_in_place.count - 1].depth > depth) --g_in_place.count;
    if (g_runtime_irq_depth > depth) g_in_place.unrecorded = 0;
    g_runtime_irq_depth = depth - 1;
    restore_saved(saved);
    g_runtime_irq_return_depth = saved_return_depth;
    set_call_floor(saved_floor);
    return !abandoned;
}

}  // namespace

void runtime_swi_ledger_save(std::vector<std::uint64_t>& out) {
    out.assign(g_runtime_swi_ledger.entries, g_runtime_swi_ledger.entries + g_runtime_swi_ledger.count);
}

void runtime_swi_ledger_restore(const std::vector<std::uint64_t>& entries) {
    if (entries.size() > kRuntimeSwiLedgerCapacity) throw std::invalid_argument("invalid SWI continuation depth");
    std::copy(entries.begin(), entries.end(), g_runtime_swi_ledger.entries);
    g_runtime_swi_ledger.count = static_cast<std::uint32_t>(entries.size());
}

void runtime_swi_ledger_clear() { g_runtime_swi_ledger.count = 0; }

void runtime_exceptions_reset() {
    g_runtime_irq_depth = 0;
    g_runtime_irq_entries = 0;
    g_runtime_irq_return_depth = 0;
    g_runtime_swi_hook = nullptr;
    g_runtime_swi_ledger = {};
    g_runtime_irq_in_place = 0;
    g_runtime_irq_defer = 0;
    g_runtime_irq_deferred = 0;
    g_deferred_from_halt = 0;
    g_in_place = InPlaceEntries{};
    g_irq_after_return = 0;
    g_abort_depth = kAbortDepthUnread;
    runtime_entry_logs_reset();
}
