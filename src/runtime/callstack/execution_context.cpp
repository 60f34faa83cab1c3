/*
 * Lets several guest cores share one set of runtime globals by copying them into a context and
 * back. The owner installs a context, restores it, runs the core and saves it again. While one is
 * installed, IRQ entry and return do not nest host calls: entry pushes a continuation on the
 * context and yields at the vector, and return pops it and yields at R15. Continuations live only
 * in the context, so save does not touch them, and restore requires their count to equal the IRQ
 * depth.
 */
#include "runtime/callstack/execution_context.h"

#include <stdexcept>

#include "runtime/callstack/call_stack.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"

RuntimeExecutionContext* g_runtime_yield_context = nullptr;

namespace {

// IRQ entry under a context: remember what the handler's return restores,
// then leave to the core's owner at the vector.
void irq_enter_yield(const std::uint32_t saved[5], std::uint32_t floor, std::uint32_t depth,
                     std::uint32_t irq_return_depth) {
    RuntimeExecutionContext* ctx = g_runtime_yield_context;
    if (ctx == nullptr) return;
    // Recorded before the yield request, which may throw and skip whatever follows it.
    ctx->irq_continuations.push_back(
        IrqContinuation{saved[0], saved[1], saved[2], saved[3], saved[4], floor, depth, irq_return_depth});
    runtime_request_yield_at(0x18);
}

void irq_return_yield() {
    RuntimeExecutionContext* ctx = g_runtime_yield_context;
    if (ctx == nullptr) return;
    if (ctx->irq_continuations.empty()) throw std::logic_error("IRQ return without continuation");
    // Copied out before the pop destroys it. The newest comes first, so nested IRQs unwind in
    // reverse order of entry.
    const IrqContinuation c = ctx->irq_continuations.back();
    ctx->irq_continuations.pop_back();
    g_cpu.R[0] = c.r0;
    g_cpu.R[1] = c.r1;
    g_cpu.R[2] = c.r2;
    g_cpu.R[3] = c.r3;
    g_cpu.R[12] = c.r12;
    // Drops what the handler left on the stack, then sets the floor, which is clamped against this
    // final depth. If the interrupted code had depth 5 and floor 2, a handler ending at depth 7
    // goes back to 5 and 2.
    runtime_call_stack_truncate(c.call_stack_depth);
    runtime_call_stack_set_floor(c.call_stack_floor);
    g_runtime_irq_return_depth = c.irq_return_depth;
    // The count is unsigned; without the test a zero would wrap around.
    if (g_runtime_irq_depth > 0) --g_runtime_irq_depth;
    runtime_request_yield_at(g_cpu.R[15]);
}

const bool g_links_bound = [] {
    g_runtime_core_links.has_yield_context = runtime_has_yield_context;
    g_runtime_core_links.irq_enter_yield = irq_enter_yield;
    g_runtime_core_links.irq_return_yield = irq_return_yield;
    return true;
}();

}  // namespace

void runtime_install_yield_context(RuntimeExecutionContext* ctx) {
    (void)g_links_bound;
    // Installing turns the cooperative form off, so a caller that wants it must select it after
    // this call.
    g_runtime_yield_cooperative = 0;
    g_runtime_yield_pending = 0;
    g_runtime_yield_context = ctx;
}

bool runtime_has_yield_context() { return g_runtime_yield_context != nullptr; }

void runtime_save_execution_context(RuntimeExecutionContext& ctx) {
    ctx.cpu = g_cpu;
    const std::uint32_t depth = runtime_call_stack_depth();
    const std::uint32_t* entries = runtime_call_stack_entries();
    // The host-less mark is not saved, because restore treats every entry as host-less: no host
    // frame waits for a core that was switched out.
    ctx.call_stack.assign(entries, entries + depth);
    runtime_swi_ledger_save(ctx.swi_ledger);
    ctx.call_stack_floor = runtime_call_stack_floor();
    ctx.irq_depth = g_runtime_irq_depth;
    ctx.irq_return_depth = g_runtime_irq_return_depth;
    ctx.resume_pc = g_runtime_resume_pc;
    ctx.irq_from_halt = g_runtime_irq_from_halt;
    ctx.irq_entries = g_runtime_irq_entries;
    ctx.thumb_alu_immediate_hook = g_runtime_thumb_alu_immediate_hook;
    ctx.read_watch_hook = g_runtime_read_watch_hook;
    ctx.ram_heal_hook = g_runtime_ram_heal_hook;
    ctx.force_interp_predicate = g_runtime_force_interp_predicate;
    ctx.entry_hook = g_runtime_fn_entry_hook;
    ctx.swi_hook = g_runtime_swi_hook;
}

void runtime_restore_execution_context(const RuntimeExecutionContext& ctx) {
    if (ctx.swi_ledger.size() > kRuntimeSwiLedgerCapacity)
        throw std::invalid_argument("invalid SWI continuation depth");
    const std::size_t entries = ctx.call_stack.size();
    // All checks come before the first write to a global, so a rejected context leaves the running
    // core intact. Two entries with a floor of 3 are refused, for example.
    if (entries > kRuntimeCallStackCapacity || entries < ctx.call_stack_floor ||
        ctx.irq_depth != ctx.irq_continuations.size())
        throw std::invalid_argument("invalid runtime execution context");
    for (const IrqContinuation& c : ctx.irq_continuations)
        if (c.call_stack_depth < c.call_stack_floor || c.call_stack_depth > entries)
            throw std::invalid_argument("invalid IRQ continuation");

    runtime_swi_ledger_restore(ctx.swi_ledger);
    g_cpu = ctx.cpu;
    runtime_call_stack_restore(ctx.call_stack.data(), static_cast<std::uint32_t>(entries));
    g_runtime_force_interp_step = 0;
    // Must follow the stack restore, since the floor is clamped to the current depth. Set earlier,
    // a floor of 3 would shrink to 1 if the outgoing core had only one entry.
    runtime_call_stack_set_floor(ctx.call_stack_floor);
    g_runtime_irq_depth = ctx.irq_depth;
    g_runtime_irq_return_depth = ctx.irq_return_depth;
    g_runtime_resume_pc = ctx.resume_pc;
    g_runtime_irq_from_halt = ctx.irq_from_halt;
    g_runtime_irq_entries = ctx.irq_entries;
    g_runtime_thumb_alu_immediate_hook = ctx.thumb_alu_immediate_hook;
    g_runtime_read_watch_hook = ctx.read_watch_hook;
    g_runtime_ram_heal_hook = ctx.ram_heal_hook;
    g_runtime_force_interp_predicate = ctx.force_interp_predicate;
    g_runtime_fn_entry_hook = ctx.entry_hook;
    g_runtime_swi_hook = ctx.swi_hook;
    // Ends any quiet spell of the previous core, so the next emitted check and charge take the
    // slow path instead of relying on its countdown.
    g_runtime_emitted_quiet = 0;
}
