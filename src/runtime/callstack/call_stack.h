#pragma once
// The call-return stack keeps guest calls and host calls in step: a guest
// call pushes its return address and makes a nested host call; a guest
// return that finds its address here returns from the host function instead
// of dispatching. Entries below the floor belong to the code an IRQ handler
// interrupted; host-less entries (restored from a snapshot or context) have
// no host frame waiting for them and are the only ones that may be evicted.
#include <cstdint>

#include "runtime/trace/trace.h"

inline constexpr std::uint32_t kRuntimeCallStackCapacity = 1024;

extern std::uint64_t g_runtime_call_stack_evictions;

// The stack itself; read and changed only through the calls below.
struct RuntimeCallStack {
    std::uint32_t entries[kRuntimeCallStackCapacity];
    std::uint32_t depth = 0;
    std::uint32_t floor = 0;
    std::uint32_t hostless = 0;
};
extern RuntimeCallStack g_runtime_call_stack;

// The out-of-line forms: eviction, tracing and the deeper search.
void runtime_call_push_return_slow(std::uint32_t return_pc);
int runtime_call_should_return_slow(std::uint32_t pc);

// Inline: every guest call pushes and nearly every guest return finds its
// address on top; only the rest goes out of line.
inline void runtime_call_push_return(std::uint32_t return_pc) {
    RuntimeCallStack& s = g_runtime_call_stack;
    if (s.depth == kRuntimeCallStackCapacity || g_runtime_trace_enabled) [[unlikely]] {
        runtime_call_push_return_slow(return_pc);
        return;
    }
    s.entries[s.depth++] = return_pc & ~1u;
}

inline int runtime_call_should_return(std::uint32_t pc) {
    RuntimeCallStack& s = g_runtime_call_stack;
    if (s.depth > s.floor && s.entries[s.depth - 1] == (pc & ~1u) && !g_runtime_trace_enabled) [[likely]] {
        --s.depth;
        if (s.hostless > s.depth) s.hostless = s.depth;
        return 1;
    }
    return runtime_call_should_return_slow(pc);
}

void runtime_call_cancel_return(std::uint32_t pc);

std::uint32_t runtime_call_stack_depth();
std::uint32_t runtime_call_stack_floor();
void runtime_call_stack_set_floor(std::uint32_t floor);
std::uint32_t runtime_call_stack_hostless();
const std::uint32_t* runtime_call_stack_entries();
// Drops entries down to depth (never grows the stack).
void runtime_call_stack_truncate(std::uint32_t depth);
// Loads up to 1024 entries, all host-less; the floor is kept.
void runtime_call_stack_restore(const std::uint32_t* values, std::uint32_t count);

// The whole stack with its floor and host-frame marks, for code that runs
// guest routines on the side and must leave the stack exactly as it was.
struct RuntimeCallStackImage {
    std::uint32_t depth = 0;
    std::uint32_t floor = 0;
    std::uint32_t hostless = 0;
    std::uint32_t entries[kRuntimeCallStackCapacity] = {};
};
void runtime_call_stack_save(RuntimeCallStackImage* out);
void runtime_call_stack_load(const RuntimeCallStackImage& image);

// Empty the call-return stack and the SWI-return ledger (not the floor).
void runtime_reset_stacks(void* session);
void runtime_clear_stacks();
// The call stack's record as a new process has it: no entries, no
// evictions, no yield pending, no execution context installed.
void runtime_call_stack_reset();

namespace corvantel {
// Leaves generated code by throwing (the non-cooperative yield form); caught
// at the outermost guest entry of a multi-core scheduler.
struct RuntimeDispatchYield {};
}  // namespace corvantel

// Pending yield.
extern std::uint8_t g_runtime_yield_pending;
extern std::uint32_t g_runtime_yield_pc;
extern std::uint8_t g_runtime_yield_cooperative;

// Cooperative form: saves R15, sets the pending flag, answers 1. Otherwise
// throws corvantel::RuntimeDispatchYield.
int runtime_yield();
int runtime_take_pending_yield();
void runtime_set_cooperative_yield(bool on);
// A yield at pc requested by the core itself (IRQ entry and return under a
// context): the pending form when cooperative, else the exception.
void runtime_request_yield_at(std::uint32_t pc);
