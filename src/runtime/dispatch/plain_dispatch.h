#pragma once
// The plain dispatch: a dispatch that only the tables can answer, served
// from a direct-mapped cache of their hits without a call. The dispatcher
// takes it first, and generated_code.h spells emitted code's dispatches
// with it, so a transfer between emitted functions costs a few loads and
// one jump; everything else goes to runtime_native_dispatch.
#include <cstdint>

#include "runtime/callstack/call_stack.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"

// Table hits of dispatches that nothing else may answer or watch, direct
// mapped by pc and instruction set. Only table answers are kept, so the
// cache is cleared where the tables change and nowhere else.
// A pc whose code is a branch to itself is kept apart (the dispatcher's
// own memory), since its dispatch also visits the idle elision.
struct RuntimePlainDispatchSlot {
    std::uint32_t key = 0;  // pc | thumb | 2 (never 0)
    const GuestDispatchEntry* entry = nullptr;
};
inline constexpr std::uint32_t kRuntimePlainDispatchSlots = 4096;
extern RuntimePlainDispatchSlot g_runtime_plain_dispatch[kRuntimePlainDispatchSlots];

// Addresses that the active tables were found not to hold. The bridge asks
// at every instruction it interprets, healed code at every transfer, and the
// dispatch cache remembers only hits; the tables change only through
// runtime_dispatch_cache_clear's callers, which empty this too.
struct RuntimeAbsentSlot {
    std::uint32_t key = 0;  // pc | thumb
    std::uint32_t valid = 0;
};
inline constexpr std::uint32_t kRuntimeAbsentSlots = 1024;
extern RuntimeAbsentSlot g_runtime_dispatch_absent[kRuntimeAbsentSlots];

inline RuntimeAbsentSlot& runtime_absent_slot(std::uint32_t pc) {
    return g_runtime_dispatch_absent[(pc >> 1) & (kRuntimeAbsentSlots - 1)];
}

// True only when the tables are known to hold no entry for (pc, thumb).
inline bool runtime_table_known_absent(std::uint32_t pc, std::uint32_t thumb) {
    const RuntimeAbsentSlot& slot = runtime_absent_slot(pc);
    return slot.valid && slot.key == (pc | thumb);
}

// No RAM-code view is registered and no matcher installed: the tables
// alone answer for every pc.
inline bool runtime_no_ram_code_views() {
    return g_runtime_ram_code_views.record_count == 0 && !g_runtime_ram_code_views.match;
}

namespace runtime_plain_detail {

inline constexpr std::uint32_t kRamFirst = 0x02000000;
inline constexpr std::uint32_t kRamLast = 0x03FFFFFF;
inline constexpr std::uint32_t kCartridgeFirst = 0x08000000;
inline constexpr std::uint32_t kCartridgeLast = 0x0DFFFFFF;

// The fixed tables cannot vouch for the pc: views are registered and guest
// memory there has a host view (RAM, or cartridge code the mapper pages in).
inline bool code_may_change(std::uint32_t pc, std::uint32_t thumb) {
    return g_runtime_ram_code_views.record_count != 0 && g_runtime_guest_memory_view != nullptr &&
           g_runtime_guest_memory_view(pc, thumb ? 2u : 4u) != nullptr;
}

// Registered views may answer for pc, or the code there may change under
// it: the pc lies in a region the matcher serves, or in cartridge code that
// guest memory maps (asked only with ask_mapping; without it the
// whole cartridge range counts). Elsewhere only the tables answer.
inline bool views_may_answer(std::uint32_t pc, std::uint32_t thumb, bool ask_mapping) {
    if (runtime_no_ram_code_views()) [[likely]]
        return false;
    const RuntimeRamCodeViews& views = g_runtime_ram_code_views;
    const std::uint32_t region = pc >> 24;
    if (region < 16 && ((views.regions >> region) & 1u) != 0) return true;
    if (pc < kCartridgeFirst || pc > kCartridgeLast) return false;
    return !ask_mapping || code_may_change(pc, thumb);
}

}  // namespace runtime_plain_detail

// Nothing but the tables can answer a dispatch of pc: no pending yield, no
// trace, watch, context, forced interpretation, RAM-code view, RAM heal
// hook or mapped cartridge code. Without ask_mapping, cartridge pcs are
// refused while views are registered rather than asking guest memory.
inline bool runtime_dispatch_is_plain(std::uint32_t pc, std::uint32_t thumb, bool ask_mapping = true) {
    using namespace runtime_plain_detail;
    return !g_runtime_yield_pending && !g_runtime_trace_enabled && g_runtime_dispatch_watch_pcs.count == 0 &&
           !g_runtime_yield_context && !g_runtime_force_interp_predicate &&
           !(pc >= kRamFirst && pc <= kRamLast && g_runtime_ram_heal_hook) && !views_may_answer(pc, thumb, ask_mapping);
}

inline RuntimePlainDispatchSlot& runtime_plain_dispatch_slot(std::uint32_t pc) {
    return g_runtime_plain_dispatch[(pc >> 1) & (kRuntimePlainDispatchSlots - 1)];
}

// What a table answer does before its function runs. Only emitted code's
// own transfers keep the quiet spell; host code may have changed anything
// before it dispatched.
inline const GuestDispatchEntry* runtime_enter_plain(const GuestDispatchEntry* e, std::uint32_t pc) {
    g_runtime_emitted_quiet = g_runtime_emitted_quiet == kRuntimeEmittedQuietTransfer ? 1u : 0u;
    g_runtime_resume_pc = e->mid_entry ? pc : 0u;
    return e;
}

// The entry of a plain dispatch the cache already holds, entered; null for
// every other dispatch, which runtime_native_dispatch then makes. Makes no
// call.
inline const GuestDispatchEntry* runtime_cached_plain_entry(std::uint32_t target) {
    const std::uint32_t pc = target & ~1u;
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    if (!runtime_dispatch_is_plain(pc, thumb, false)) return nullptr;
    const RuntimePlainDispatchSlot& slot = runtime_plain_dispatch_slot(pc);
    if (slot.key != (pc | thumb | 2u)) return nullptr;
    return runtime_enter_plain(slot.entry, pc);
}

// One transfer form's memory of the table entry its dispatch entered, given
// at `generation`. Only a plain table answer is kept, for a pc outside work
// RAM while no RAM-code view is registered: the tables change only with the
// generation. It stands for a transfer inside the quiet spell while the
// dispatch is still plain, and saves the cache's lookup and a call.
struct RuntimeEmittedDispatchSite {
    std::uint64_t generation = 0;
    std::uint32_t key = 0;  // pc | thumb | 2 (never 0)
    const GuestDispatchEntry* entry = nullptr;
};

// runtime_dispatch, which also fills `site` when a transfer inside the
// spell got a plain table answer it may keep.
void runtime_dispatch_keeping(RuntimeEmittedDispatchSite& site, std::uint32_t target);
