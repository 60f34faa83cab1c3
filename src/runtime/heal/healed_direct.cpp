// Dispatches between healed functions that nothing but the healed map can
// answer, taken without the dispatcher's full path.
#include "runtime/callstack/call_stack.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/plain_dispatch.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/idle/idle_spin.h"
#define QUENLO_OVERLAY_TABLE_ONLY
#include "runtime/overlay_runtime_arm.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"

HealedHostFunction healed_direct_target(std::uint32_t target) {
    const std::uint32_t pc = target & ~1u;
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    // Only where the dispatcher would ask nothing but its tables, and then
    // the healed map when they hold no entry.
    if (!g_selfheal_active || !runtime_dispatch_is_plain(pc, thumb)) return nullptr;
    // Without any view the tables alone decide, and their known absences
    // answer without a call.
    if (!(runtime_no_ram_code_views() && runtime_table_known_absent(pc, thumb)) &&
        runtime_pc_has_native_code(pc, thumb))
        return nullptr;
    const HealedHostFunction fn = healed_take(heal_key(pc, thumb != 0));
    if (fn) g_runtime_emitted_quiet = g_runtime_emitted_quiet == kRuntimeEmittedQuietTransfer ? 1u : 0u;
    return fn;
}

void healed_site_keep(std::uint32_t target, OverlayDispatchSite* site) {
    const std::uint32_t pc = target & ~1u;
    // Work-RAM code may be rewritten under its entry without the generation
    // moving, and views answer by the bytes they find.
    if (!site || (pc >= 0x02000000u && pc <= 0x03FFFFFFu) || !runtime_no_ram_code_views()) return;
    const std::uint64_t key = heal_key(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
    std::uint32_t resume = 0;
    HealedFunction* const entry = healed_find(key, &resume);
    // A resume inside a function needs its resume pc set on every call.
    if (!entry || !entry->fn || resume) return;
    const bool spins = runtime_idle_spins_in_place(pc, (key & 1u) != 0);
    *site = OverlayDispatchSite{g_runtime_dispatch_generation, key, entry->fn, &entry->native_calls, spins ? 1u : 0u};
}
