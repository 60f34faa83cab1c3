/*
 * Records events with a register snapshot in a fixed ring, and prints or copies them back oldest
 * first with guest symbols resolved. Events arrive through a gate that tests the enable flag, or
 * directly through the unconditional recorder, which finishes by consulting the abort triggers.
 * Start-up binds the entry points into the core's link slots; initialisation then loads the
 * switches from the runtime options and restarts the counters and the clock. A full reset also
 * empties the entries, frees the instruction ring and forgets the cached triggers.
 */
#include "runtime/trace/trace.h"

#include <cstdio>

#include "platform/log/messages.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/insn_ring.h"

using quenlo::log::Module;

std::uint32_t g_runtime_trace_enabled = 0;

namespace {

struct TraceRing {
    RuntimeTraceEntry entries[kRuntimeTraceRingSize];
    // Keeps counting after the ring is full: after 5000 events count is 4096, index is 904 and the
    // entries held carry seq 905 to 5000.
    std::uint32_t seq = 0;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
};
TraceRing g_ring{};

// Indexed by the RUNTIME_TRACE_* values, so the order must follow them; slot 0 doubles as the
// fallback for unknown kinds.
constexpr const char* kKindNames[] = {"unknown", "dispatch", "exchange", "swi",   "mem_w",
                                      "branch",  "irq",      "call",     "mem_r", "code_mismatch"};

// Index of the i-th newest-but-n event, oldest first.
const RuntimeTraceEntry& held(std::uint32_t n, std::uint32_t i) {
    const std::uint32_t first = (g_ring.index + kRuntimeTraceRingSize - n) % kRuntimeTraceRingSize;
    return g_ring.entries[(first + i) % kRuntimeTraceRingSize];
}

// The other blocks of the core reach the trace through their link slots.
const bool g_links_bound = [] {
    g_runtime_core_links.trace_event = runtime_trace_event;
    g_runtime_core_links.trace_dump = runtime_trace_dump;
    g_runtime_core_links.insn_ring_write = runtime_insn_ring_write;
    return true;
}();

}  // namespace

void runtime_trace_reset() {
    for (RuntimeTraceEntry& e : g_ring.entries) e = {};
    g_ring.seq = 0;
    g_ring.index = 0;
    g_ring.count = 0;
    g_runtime_trace_enabled = 0;
    runtime_insn_ring_reset();
    runtime_trace_detail::reset_abort_triggers();
}

const char* runtime_trace_kind_name(std::uint32_t kind) {
    return kind < sizeof(kKindNames) / sizeof(kKindNames[0]) ? kKindNames[kind] : kKindNames[0];
}

void runtime_trace_init() {
    (void)g_links_bound;
    // Old entries are not wiped, because readers go by count. Trigger settings that were already
    // read stay in force; only runtime_trace_reset drops them.
    g_ring.seq = 0;
    g_ring.index = 0;
    g_ring.count = 0;
    g_runtime_clock = 0;
    const RuntimeOptions& options = runtime_options();
    g_runtime_trace_enabled = options.trace_events ? 1u : 0u;
    g_runtime_insn_trace = options.insn_trace ? 1u : 0u;
    runtime_insn_ring_clear();
}

void runtime_trace_event(std::uint32_t kind, std::uint32_t pc, std::uint32_t addr, std::uint32_t value,
                         std::uint32_t aux) {
    if (g_runtime_trace_enabled) runtime_trace(kind, pc, addr, value, aux);
}

void runtime_trace(std::uint32_t kind, std::uint32_t pc, std::uint32_t addr, std::uint32_t value, std::uint32_t aux) {
    RuntimeTraceEntry& e = g_ring.entries[g_ring.index];
    // Incremented before use, so the first event is number 1.
    e.seq = ++g_ring.seq;
    e.cycles = g_runtime_clock;
    e.kind = kind;
    e.pc = pc;
    e.cpsr = g_cpu.cpsr;
    e.addr = addr;
    e.value = value;
    e.aux = aux;
    e.r0 = g_cpu.R[0];
    e.r1 = g_cpu.R[1];
    e.r2 = g_cpu.R[2];
    e.r3 = g_cpu.R[3];
    e.r4 = g_cpu.R[4];
    e.r5 = g_cpu.R[5];
    e.r12 = g_cpu.R[12];
    e.sp = g_cpu.R[13];
    e.lr = g_cpu.R[14];
    g_ring.index = (g_ring.index + 1) % kRuntimeTraceRingSize;
    if (g_ring.count < kRuntimeTraceRingSize) ++g_ring.count;
    // Must come after index and count have moved: a trigger that fires dumps the ring, and the
    // dump then ends with this very event.
    runtime_trace_detail::check_abort_triggers(e);
}

void runtime_trace_dump(std::uint32_t depth) {
    const std::uint32_t n = depth < g_ring.count ? depth : g_ring.count;
    quenlo::log::message(Module::runtime_trace, "last %u event(s)\n", n);
    char pc_sym[128];
    char addr_sym[128];
    for (std::uint32_t i = 0; i < n; ++i) {
        const RuntimeTraceEntry& e = held(n, i);
        // The symbol text is either empty or starts with a space, so the format string can place
        // it directly after the number.
        runtime_trace_detail::format_pc_symbol(pc_sym, sizeof pc_sym, e.pc);
        runtime_trace_detail::format_data_symbol(addr_sym, sizeof addr_sym, e.addr);
        quenlo::log::message(
            Module::plain,
            "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X r0=0x%08X r1=0x%08X "
            "r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
            e.seq, runtime_trace_kind_name(e.kind), e.pc, pc_sym, e.cpsr, e.addr, addr_sym, e.value, e.aux, e.r0, e.r1,
            e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    // A firing trigger aborts right after the dump, so the output is pushed out here.
    std::fflush(stderr);
}

std::uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, std::uint32_t max) {
    // With tracing off the answer is 0 even if the ring still holds events.
    if (out == nullptr || max == 0 || !g_runtime_trace_enabled) return 0;
    const std::uint32_t n = max < g_ring.count ? max : g_ring.count;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = held(n, i);
    return n;
}

std::uint32_t runtime_trace_count() { return g_ring.count; }

std::uint32_t runtime_current_pc() { return g_cpu.R[15]; }

namespace runtime_trace_detail {

void format_pc_symbol(char* out, std::size_t size, std::uint32_t pc) {
    std::uint32_t off = 0;
    const char* name = runtime_guest_symbol(pc, &off);
    // snprintf cuts an overlong name to fit and still terminates it; the other branch needs its
    // own guard against a zero size.
    if (name) std::snprintf(out, size, " <%s+0x%X>", name, off);
    else if (size) out[0] = '\0';
}

void format_data_symbol(char* out, std::size_t size, std::uint32_t address) {
    std::uint32_t off = 0;
    const char* name = runtime_data_symbol(address, &off);
    if (name) std::snprintf(out, size, " <%s+0x%X>", name, off);
    else if (size) out[0] = '\0';
}

}  // namespace runtime_trace_detail
