#pragma once
// Services of the rest of the execution core that the scheduler, the memory
// helpers, the yield check and the exception entries call. The blocks that
// provide them (dispatcher, call-return stack, trace, interpreter bridge,
// diagnostics) fill their slots when they start; an empty slot is skipped,
// so the clock and the exception entries also work on their own.
#include <cstdint>

using RuntimeHostFunction = void (*)();

struct RuntimeCoreLinks {
    // Host function that serves guest pc in the current CPSR state, or null.
    RuntimeHostFunction (*native_dispatch)(std::uint32_t pc) = nullptr;
    // One guest instruction at R15 in the interpreter.
    void (*force_interp)() = nullptr;

    // Call-return stack.
    std::uint32_t (*call_stack_depth)() = nullptr;
    std::uint32_t (*call_stack_floor)() = nullptr;
    void (*set_call_stack_floor)(std::uint32_t floor) = nullptr;

    // Per-core execution context: with one installed, IRQ entry hands the
    // interrupted registers over and yields at the vector instead of running
    // the handler; the handler's return is then the context's business.
    bool (*has_yield_context)() = nullptr;
    void (*irq_enter_yield)(const std::uint32_t saved_r0_r3_r12[5], std::uint32_t floor, std::uint32_t depth,
                            std::uint32_t irq_return_depth) = nullptr;
    void (*irq_return_yield)() = nullptr;

    // Runtime trace.
    void (*trace_event)(std::uint32_t kind, std::uint32_t pc, std::uint32_t address, std::uint32_t value,
                        std::uint32_t aux) = nullptr;
    void (*trace_dump)(std::uint32_t depth) = nullptr;
    std::uint32_t (*insn_ring_write)(const char* path) = nullptr;

    // Run-time diagnostics and idle-loop elision.
    void (*cycle_probe)(const char* what, std::uint32_t cycles) = nullptr;
    void (*hang_watchdog)(bool halted) = nullptr;
    void (*sampler_start)() = nullptr;
    void (*render_profiled)(std::uint64_t nanoseconds) = nullptr;
    void (*idle_elision_reset)() = nullptr;
    // Yield check of native-region mode.
    std::uint32_t (*native_region_should_yield)() = nullptr;
};

extern RuntimeCoreLinks g_runtime_core_links;

// Trace kinds recorded by these blocks.
inline constexpr std::uint32_t kRuntimeTraceSwi = 3;
inline constexpr std::uint32_t kRuntimeTraceIrq = 6;
inline constexpr std::uint32_t kRuntimeTraceMemRead = 8;

inline void runtime_link_trace(std::uint32_t kind, std::uint32_t pc, std::uint32_t address, std::uint32_t value,
                               std::uint32_t aux) {
    if (g_runtime_core_links.trace_event) g_runtime_core_links.trace_event(kind, pc, address, value, aux);
}
inline void runtime_link_trace_dump(std::uint32_t depth) {
    if (g_runtime_core_links.trace_dump) g_runtime_core_links.trace_dump(depth);
}
inline void runtime_link_probe(const char* what, std::uint32_t cycles) {
    if (g_runtime_core_links.cycle_probe) g_runtime_core_links.cycle_probe(what, cycles);
}
