/*
 * Matches guest returns against pushed return addresses, so that a match ends the host function,
 * and holds the yield state that unwinds host frames. The header's inline push and return come
 * here when the stack is full, tracing is on or the top entry does not match. Host-less entries
 * occupy the bottom, indexes 0 up to hostless, so a pop below that mark has to lower it as well.
 * Save and load keep the floor and the mark; restore marks everything host-less.
 */
#include "runtime/callstack/call_stack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/messages.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/trace/trace.h"

using quenlo::log::Module;

std::uint64_t g_runtime_call_stack_evictions = 0;
RuntimeCallStack g_runtime_call_stack{};
std::uint8_t g_runtime_yield_pending = 0;
std::uint32_t g_runtime_yield_pc = 0;
std::uint8_t g_runtime_yield_cooperative = 0;

namespace {

constexpr std::uint32_t kOverflowTraceDepth = 96;

// Trace aux codes of the call kind.
enum CallTraceAux : std::uint32_t { kPush = 1, kReturnTop = 2, kNoMatch = 3, kCancel = 4, kReturnDeep = 5, kEvict = 6 };

void trace_call(std::uint32_t pc, std::uint32_t addr, std::uint32_t value, std::uint32_t aux) {
    if (g_runtime_trace_enabled) runtime_trace(RUNTIME_TRACE_CALL, pc, addr, value, aux);
}

// Every shrink that may cut into the host-less part goes through this clamp: with hostless 4, a
// cut to depth 2 leaves hostless 2.
void set_depth(std::uint32_t depth) {
    g_runtime_call_stack.depth = depth;
    g_runtime_call_stack.hostless = std::min(g_runtime_call_stack.hostless, depth);
}

[[noreturn]] void overflow(std::uint32_t ret) {
    quenlo::log::message(Module::runtime_arm, "generated call-return stack overflow at return_pc=0x%08X\n", ret);
    std::fflush(stderr);
    runtime_trace_dump(kOverflowTraceDepth);
    std::abort();
}

// Drops the older half (rounded up) of the host-less entries above the floor.
void evict(std::uint32_t ret) {
    RuntimeCallStack& s = g_runtime_call_stack;
    // With no host-less entry above the floor, dropping anything would strand a waiting host frame
    // or the interrupted code, so this ends the process.
    if (s.floor >= s.hostless) overflow(ret);
    // Rounding up makes n at least 1. With floor 0, hostless 5 and depth 1024, n is 3: entries 3
    // to 1023 slide down, leaving depth 1021 and hostless 2.
    const std::uint32_t n = (s.hostless - s.floor + 1) / 2;
    std::memmove(&s.entries[s.floor], &s.entries[s.floor + n], (s.depth - s.floor - n) * sizeof(std::uint32_t));
    s.depth -= n;
    s.hostless -= n;
    const std::uint64_t count = ++g_runtime_call_stack_evictions;
    // True for powers of two only, so evictions 1, 2, 4, 8 and so on are logged and a long run
    // does not flood the log.
    if ((count & (count - 1)) == 0)
        quenlo::log::message(Module::runtime_arm,
                             "evicted %u host-less call-return entries at return_pc=0x%08X (eviction #%llu)\n", n, ret,
                             static_cast<unsigned long long>(count));
    trace_call(ret, n, s.depth, kEvict);
    if (s.depth == kRuntimeCallStackCapacity) overflow(ret);
}

// Filled in during static initialization; the flag's value carries nothing, the assignments are
// the point.
const bool g_links_bound = [] {
    g_runtime_core_links.call_stack_depth = runtime_call_stack_depth;
    g_runtime_core_links.call_stack_floor = runtime_call_stack_floor;
    g_runtime_core_links.set_call_stack_floor = runtime_call_stack_set_floor;
    return true;
}();

}  // namespace

void runtime_call_push_return_slow(std::uint32_t ret) {
    // Bit 0 is cleared here and in the lookups, so an address matches with or without its Thumb
    // bit.
    ret &= ~1u;
    if (g_runtime_call_stack.depth == kRuntimeCallStackCapacity) evict(ret);
    g_runtime_call_stack.entries[g_runtime_call_stack.depth++] = ret;
    trace_call(ret, ret, g_runtime_call_stack.depth, kPush);
}

int runtime_call_should_return_slow(std::uint32_t pc) {
    pc &= ~1u;
    RuntimeCallStack& s = g_runtime_call_stack;
    // Searches from the newest entry down, so the latest of several equal addresses wins. With A,
    // B, C on the stack and floor 0, a return to B sets depth 1 and drops C along with B. Entries
    // below the floor are never matched.
    for (std::uint32_t i = s.depth; i > s.floor; --i) {
        if (s.entries[i - 1] != pc) continue;
        trace_call(pc, pc, s.depth, i == s.depth ? kReturnTop : kReturnDeep);
        set_depth(i - 1);
        return 1;
    }
    // All ones stands for an empty stack in the trace; a pushed address is even and cannot look
    // like it.
    trace_call(pc, s.depth ? s.entries[s.depth - 1] : 0xFFFFFFFFu, s.depth, kNoMatch);
    return 0;
}

void runtime_call_cancel_return(std::uint32_t pc) {
    // The host call came back because of a yield, not a finished guest call, so the entry stays
    // for the later return and R15 goes back to the resume address.
    if (g_runtime_yield_pending) {
        g_cpu.R[15] = g_runtime_yield_pc;
        return;
    }
    RuntimeCallStack& s = g_runtime_call_stack;
    if (s.depth <= s.floor) return;
    // Pops only an entry that is still on top; if the return already consumed it, nothing is left
    // to cancel.
    if (s.entries[s.depth - 1] != (pc & ~1u)) return;
    trace_call(pc, pc, s.depth, kCancel);
    set_depth(s.depth - 1);
}

std::uint32_t runtime_call_stack_depth() { return g_runtime_call_stack.depth; }
std::uint32_t runtime_call_stack_floor() { return g_runtime_call_stack.floor; }
std::uint32_t runtime_call_stack_hostless() { return g_runtime_call_stack.hostless; }
const std::uint32_t* runtime_call_stack_entries() { return g_runtime_call_stack.entries; }

void runtime_call_stack_truncate(std::uint32_t depth) {
    if (depth < g_runtime_call_stack.depth) set_depth(depth);
}

void runtime_call_stack_set_floor(std::uint32_t floor) {
    (void)g_links_bound;
    // Clamped to the present depth, so callers must set the depth first or a higher floor is cut
    // down.
    g_runtime_call_stack.floor = std::min(floor, g_runtime_call_stack.depth);
}

void runtime_call_stack_restore(const std::uint32_t* values, std::uint32_t count) {
    // A longer list keeps its first 1024 values, the bottom of the stack. A null list empties the
    // stack.
    const std::uint32_t n = std::min(count, kRuntimeCallStackCapacity);
    if (n != 0 && values != nullptr) std::memcpy(g_runtime_call_stack.entries, values, n * sizeof(std::uint32_t));
    g_runtime_call_stack.depth = values ? n : 0;
    g_runtime_call_stack.hostless = g_runtime_call_stack.depth;
}

void runtime_call_stack_save(RuntimeCallStackImage* out) {
    if (!out) return;
    out->depth = g_runtime_call_stack.depth;
    out->floor = g_runtime_call_stack.floor;
    out->hostless = g_runtime_call_stack.hostless;
    // Only the live entries are copied; those in out beyond depth keep their old contents.
    std::memcpy(out->entries, g_runtime_call_stack.entries, g_runtime_call_stack.depth * sizeof(std::uint32_t));
}

void runtime_call_stack_load(const RuntimeCallStackImage& image) {
    const std::uint32_t depth = std::min(image.depth, kRuntimeCallStackCapacity);
    std::memcpy(g_runtime_call_stack.entries, image.entries, depth * sizeof(std::uint32_t));
    g_runtime_call_stack.depth = depth;
    // Both marks are clamped to the loaded depth, so neither can point past the live entries.
    g_runtime_call_stack.floor = std::min(image.floor, depth);
    g_runtime_call_stack.hostless = std::min(image.hostless, depth);
}

void runtime_reset_stacks(void* /*session*/) {
    g_runtime_call_stack.depth = 0;
    g_runtime_call_stack.hostless = 0;
    runtime_swi_ledger_clear();
}

void runtime_clear_stacks() { runtime_reset_stacks(nullptr); }

void runtime_call_stack_reset() {
    g_runtime_call_stack = {};
    g_runtime_call_stack_evictions = 0;
    g_runtime_yield_pc = 0;
    runtime_install_yield_context(nullptr);  // also the pending and cooperative yield
}

int runtime_yield() {
    // Without the cooperative form the yield leaves by exception; R15
    // already holds the pc to resume at.
    if (!g_runtime_yield_cooperative) throw corvantel::RuntimeDispatchYield{};
    // Kept apart from R15, which may change while the host frames unwind; the take and cancel
    // calls write it back.
    g_runtime_yield_pc = g_cpu.R[15];
    g_runtime_yield_pending = 1;
    return 1;
}

// Leaves the flag set, so each enclosing host frame that asks also sees the yield and returns.
// Setting the cooperative mode or installing a context clears it.
int runtime_take_pending_yield() {
    if (!g_runtime_yield_pending) return 0;
    g_cpu.R[15] = g_runtime_yield_pc;
    return 1;
}

void runtime_set_cooperative_yield(bool on) {
    g_runtime_yield_pending = 0;
    g_runtime_yield_cooperative = on ? 1 : 0;
}

void runtime_request_yield_at(std::uint32_t pc) {
    // The exception form drops pc; only the pending form records it.
    if (!g_runtime_yield_cooperative) throw corvantel::RuntimeDispatchYield{};
    g_runtime_yield_pc = pc;
    g_runtime_yield_pending = 1;
}
