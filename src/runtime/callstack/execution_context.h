#pragma once
// A per-core execution context: everything that makes one guest core's
// run state, so that several cores can take turns on the one g_cpu by
// saving and restoring these records. A single-core session installs none.
#include <cstdint>
#include <vector>

#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/memory/memory.h"
#include "runtime/yield/force_interp_slots.h"

// What an IRQ entry under a yield context restores when its handler returns.
struct IrqContinuation {
    std::uint32_t r0, r1, r2, r3;
    std::uint32_t r12;
    std::uint32_t call_stack_floor;
    std::uint32_t call_stack_depth;
    std::uint32_t irq_return_depth;
};

struct RuntimeExecutionContext;
using RuntimePreHealHook = int (*)(std::uint32_t pc, std::uint32_t thumb);
using RuntimePostHealHook = void (*)(std::uint32_t pc, RuntimeExecutionContext* context);
using RuntimeContextDispatchHook = int (*)(std::uint32_t pc, std::uint32_t thumb);

struct RuntimeExecutionContext {
    GuestCpuState cpu{};
    std::vector<std::uint32_t> call_stack;
    std::vector<IrqContinuation> irq_continuations;
    std::vector<std::uint64_t> swi_ledger;
    std::uint32_t call_stack_floor = 0;
    std::uint32_t irq_depth = 0;
    std::uint32_t irq_return_depth = 0;
    std::uint32_t resume_pc = 0;
    std::uint32_t irq_from_halt = 0;
    std::uint64_t irq_entries = 0;
    RuntimeThumbAluImmediateHook thumb_alu_immediate_hook = nullptr;
    RuntimeReadWatchHook read_watch_hook = nullptr;
    RuntimeRamHealHook ram_heal_hook = nullptr;
    RuntimePreHealHook pre_heal_hook = nullptr;
    RuntimePostHealHook post_heal_hook = nullptr;
    RuntimeForceInterpPredicate force_interp_predicate = nullptr;
    RuntimeFnEntryHook entry_hook = nullptr;
    RuntimeSwiHook swi_hook = nullptr;
    RuntimeContextDispatchHook dispatch_hook = nullptr;
};

extern RuntimeExecutionContext* g_runtime_yield_context;

// Installs ctx (or none), clears the pending flag, selects the
// non-cooperative form.
void runtime_install_yield_context(RuntimeExecutionContext* ctx);
bool runtime_has_yield_context();
// Captures the running core; the continuations and ctx's own pre-heal,
// post-heal and dispatch hooks are left as they are.
void runtime_save_execution_context(RuntimeExecutionContext& ctx);
// Validates (std::invalid_argument, nothing changed), then makes ctx the
// running core.
void runtime_restore_execution_context(const RuntimeExecutionContext& ctx);
