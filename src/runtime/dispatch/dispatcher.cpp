#include "runtime/dispatch/dispatcher.h"

#include <cstdio>
#include <stdexcept>

#include "runtime/callstack/call_stack.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/plain_dispatch.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/dispatch/tail_call.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/idle/idle_spin.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/trace/trace.h"

// The tail calls below are what keeps the host stack bounded; an unoptimised
// build would turn them into calls, so this file is always optimised.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O2")
#endif

RuntimeDispatchCacheSlot g_runtime_dispatch_cache[kRuntimeDispatchCacheSlots] = {};
RuntimePlainDispatchSlot g_runtime_plain_dispatch[kRuntimePlainDispatchSlots] = {};
RuntimeAbsentSlot g_runtime_dispatch_absent[kRuntimeAbsentSlots] = {};
std::uint32_t g_runtime_resume_pc = 0;
thread_local GuestDispatchEntry g_runtime_dispatch_result{};
thread_local std::uint32_t g_runtime_tls_target = 0;

RuntimeFnEntryHook g_runtime_fn_entry_hook = nullptr;
RuntimeRamHealHook g_runtime_ram_heal_hook = nullptr;
RuntimeThumbAluImmediateHook g_runtime_thumb_alu_immediate_hook = nullptr;
RuntimeDispatchWatchPcs g_runtime_dispatch_watch_pcs = {};
RuntimeDispatchWatchHook g_runtime_dispatch_watch_hook = nullptr;

RuntimeRamCodeViews g_runtime_ram_code_views{};
thread_local std::uint32_t g_runtime_native_ram_base = 0;

void runtime_thread_reset() {
    g_runtime_dispatch_result = {};
    g_runtime_tls_target = 0;
    g_runtime_native_ram_base = 0;
}

namespace {

constexpr std::uint32_t kBiosLast = 0x3FFF;
using runtime_plain_detail::kCartridgeFirst;
using runtime_plain_detail::kRamFirst;
using runtime_plain_detail::kRamLast;

struct ActiveTables {
    bool overridden = false;
    const GuestDispatchEntry* game = nullptr;
    std::uint32_t game_count = 0;
    const GuestDispatchEntry* bios = nullptr;
    std::uint32_t bios_count = 0;
};
ActiveTables g_tables;

const GuestDispatchEntry* table_lookup(std::uint32_t pc, std::uint32_t thumb) {
    if (g_tables.overridden) {
        return pc <= kBiosLast ? runtime_lookup_dispatch_table(g_tables.bios, g_tables.bios_count, pc, thumb)
                               : runtime_lookup_dispatch_table(g_tables.game, g_tables.game_count, pc, thumb);
    }
    return pc <= kBiosLast ? runtime_lookup_dispatch_table(g_bios_dispatch_table,
                                                           static_cast<std::uint32_t>(g_bios_dispatch_count), pc, thumb)
                           : runtime_lookup_dispatch_table(g_guest_dispatch_table, g_guest_dispatch_count, pc, thumb);
}

bool table_has(std::uint32_t pc, std::uint32_t thumb) {
    if (runtime_table_known_absent(pc, thumb)) return false;
    if (table_lookup(pc, thumb) != nullptr) return true;
    runtime_absent_slot(pc) = {pc | thumb, 1};
    return false;
}

using runtime_plain_detail::code_may_change;

// The cooperative flag is off while the RAM heal hook runs, also when it throws.
struct CooperativeOff {
    std::uint8_t saved = g_runtime_yield_cooperative;
    CooperativeOff() { g_runtime_yield_cooperative = 0; }
    ~CooperativeOff() { g_runtime_yield_cooperative = saved; }
};

const GuestDispatchEntry* view_entry(std::uint32_t pc, std::uint32_t thumb, const RuntimeRamCodeMatch& m) {
    const bool cartridge = pc >= kCartridgeFirst;
    g_runtime_native_ram_base = m.base;
    g_runtime_resume_pc = m.offset == 0 ? 0u : m.offset + (cartridge ? kCartridgeFirst : 0x03000000u);
    const std::uint8_t mid = m.offset != 0 ? 1 : 0;
    g_runtime_dispatch_result =
        GuestDispatchEntry{pc, static_cast<std::uint8_t>(thumb), mid, 0, cartridge ? m.cart_fn : m.ram_fn};
    return &g_runtime_dispatch_result;
}

// The table entry of the last pc found spinning in place, kept out of the
// plain cache (whose hits dispatch without asking anything more).
struct SpinningEntry {
    std::uint32_t key = 0;
    std::uint64_t generation = 0;  // 0: empty
    const GuestDispatchEntry* entry = nullptr;
};
SpinningEntry g_spinning_entry;

[[gnu::noinline]] const GuestDispatchEntry* plain_fill(RuntimePlainDispatchSlot& slot, std::uint32_t key,
                                                       std::uint32_t pc, std::uint32_t thumb) {
    // A pc the tables were found not to hold is not searched for again.
    if (runtime_table_known_absent(pc, thumb)) return nullptr;
    const GuestDispatchEntry* const e = table_lookup(pc, thumb);
    if (!e) runtime_absent_slot(pc) = {pc | thumb, 1};
    else if (runtime_idle_spins_in_place(pc, thumb != 0)) g_spinning_entry = {key, g_runtime_dispatch_generation, e};
    else slot = {key, e};
    return e;
}

// The table entry for a plain dispatch the caches hold, or null; *spins:
// the code there is a branch to itself.
inline const GuestDispatchEntry* plain_entry(std::uint32_t pc, std::uint32_t thumb, bool* spins) {
    const std::uint32_t key = pc | thumb | 2u;
    const RuntimePlainDispatchSlot& slot = runtime_plain_dispatch_slot(pc);
    if (slot.key == key) [[likely]]
        return slot.entry;
    if (g_spinning_entry.key == key && g_spinning_entry.generation == g_runtime_dispatch_generation) {
        *spins = true;
        return g_spinning_entry.entry;
    }
    return nullptr;
}

// The same after a look at the tables themselves.
const GuestDispatchEntry* plain_entry_filled(std::uint32_t pc, std::uint32_t thumb, bool* spins) {
    RuntimePlainDispatchSlot& slot = runtime_plain_dispatch_slot(pc);
    const GuestDispatchEntry* const e = plain_fill(slot, pc | thumb | 2u, pc, thumb);
    *spins = e && g_spinning_entry.entry == e && g_spinning_entry.key == (pc | thumb | 2u);
    return e;
}

const GuestDispatchEntry* native_dispatch_full(std::uint32_t target);

// Healed answers of plain dispatches that the tables do not hold, for code
// outside work RAM with no view registered: only the dispatch generation
// can change them. A pc the frame loop dispatches again and again (a
// healed `b .` at a function's entry returns to it at every iteration) is
// then answered without the full path.
struct HealedAnswer {
    std::uint64_t key = 0;
    std::uint64_t generation = 0;  // 0: empty
    HealedFunction* entry = nullptr;
    bool spins = false;
};
constexpr std::uint32_t kHealedAnswerSlots = 256;
HealedAnswer g_healed_answers[kHealedAnswerSlots];

HealedAnswer& healed_answer_slot(std::uint32_t pc) { return g_healed_answers[(pc >> 1) & (kHealedAnswerSlots - 1)]; }

void remember_healed_answer(std::uint32_t pc, std::uint32_t thumb) {
    if ((pc >= kRamFirst && pc <= kRamLast) || !runtime_no_ram_code_views() || !runtime_dispatch_is_plain(pc, thumb))
        return;
    const std::uint64_t key = heal_key(pc, thumb != 0);
    std::uint32_t resume = 0;
    HealedFunction* const entry = healed_find(key, &resume);
    // A resume inside a function needs its resume pc set on every call.
    if (!entry || !entry->fn || resume) return;
    healed_answer_slot(pc) =
        HealedAnswer{key, g_runtime_dispatch_generation, entry, runtime_idle_spins_in_place(pc, thumb != 0)};
}

[[noreturn]] void missing_under_context(std::uint32_t pc) {
    char text[96];
    std::snprintf(text, sizeof text, "multiplayer native dispatch entry is missing: %08x (%s)", pc,
                  (g_cpu.cpsr & CPSR_T_BIT) ? "Thumb" : "ARM");
    throw std::logic_error(text);
}

RuntimeHostFunction native_host_function(std::uint32_t pc) {
    // A forced-interpretation session runs no native code, not even where an
    // exception entry dispatches its vector: the miss bridges it.
    if (g_force_interp) {
        dispatch_miss(pc);
        return nullptr;
    }
    const GuestDispatchEntry* e = runtime_native_dispatch(pc);
    return e ? e->host_fn : nullptr;
}

const bool g_links_bound = [] {
    g_runtime_core_links.native_dispatch = native_host_function;
    return true;
}();

}  // namespace

const GuestDispatchEntry* runtime_lookup_dispatch_table(const GuestDispatchEntry* table, std::uint32_t count,
                                                        std::uint32_t pc, std::uint32_t thumb) {
    RuntimeDispatchCacheSlot& slot = g_runtime_dispatch_cache[((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFF];
    const bool want_thumb = thumb != 0;
    if (slot.table == table && slot.entry != nullptr && slot.entry->guest_pc == pc &&
        (slot.entry->thumb != 0) == want_thumb)
        return slot.entry;
    if (table == nullptr) return nullptr;
    std::uint32_t lo = 0;
    std::uint32_t hi = count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].guest_pc < pc) lo = mid + 1;
        else hi = mid;
    }
    for (std::uint32_t i = lo; i < count && table[i].guest_pc == pc; ++i) {
        if ((table[i].thumb != 0) != want_thumb) continue;
        slot = {table, &table[i]};
        return &table[i];
    }
    return nullptr;
}

[[gnu::noinline]] const GuestDispatchEntry* runtime_native_dispatch(std::uint32_t target) {
    (void)g_links_bound;
    const std::uint32_t pc = target & ~1u;
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    if (runtime_dispatch_is_plain(pc, thumb)) [[likely]] {
        bool spins = false;
        const GuestDispatchEntry* e = plain_entry(pc, thumb, &spins);
        const HealedAnswer& answer = healed_answer_slot(pc);
        const bool healed = !e && answer.generation == g_runtime_dispatch_generation &&
                            answer.key == heal_key(pc, thumb != 0) && g_selfheal_active;
        if (!e && !healed) e = plain_entry_filled(pc, thumb, &spins);
        if (e) [[likely]] {
            e = runtime_enter_plain(e, pc);
            if (spins) [[unlikely]]
                runtime_idle_backedge(pc | kRuntimeIdleSpinVisit);
            return e;
        }
        if (healed) {
            // What the full path does for it: the healed call counted, the
            // answer handed back like a table entry, the spell ended.
            ++answer.entry->native_calls;
            ++g_healed_native_calls;
            g_runtime_emitted_quiet = 0;
            g_runtime_dispatch_result =
                GuestDispatchEntry{pc, static_cast<std::uint8_t>(thumb), 0, 0, answer.entry->fn};
            if (answer.spins) [[unlikely]]
                runtime_idle_backedge(pc | kRuntimeIdleSpinVisit);
            return &g_runtime_dispatch_result;
        }
    }
    return native_dispatch_full(target);
}

namespace {

// Every other dispatch: hooks, watches, views, heal hooks, tables, healed
// functions and the miss path, in that order.
[[gnu::noinline]] const GuestDispatchEntry* native_dispatch_full(std::uint32_t target) {
    // Host code, hooks or the interpreter may run from here on.
    const RuntimeEmittedQuietEnd quiet_end;
    if (g_runtime_yield_pending) {
        g_cpu.R[15] = g_runtime_yield_pc;
        return nullptr;
    }
    // An interrupt is due at target: nothing runs before the loop enters it.
    if (g_runtime_irq_deferred) return nullptr;
    const std::uint32_t pc = target & ~1u;
    if (g_runtime_trace_enabled) runtime_trace(RUNTIME_TRACE_DISPATCH, pc, target, 0, 0);
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;

    const std::uint32_t watched = g_runtime_dispatch_watch_pcs.count < 4 ? g_runtime_dispatch_watch_pcs.count : 4;
    for (std::uint32_t i = 0; i < watched; ++i) {
        if (g_runtime_dispatch_watch_pcs.pcs[i] != pc) continue;
        if (g_runtime_dispatch_watch_hook) g_runtime_dispatch_watch_hook(pc, thumb);
        break;
    }

    RuntimeExecutionContext* const ctx = g_runtime_yield_context;
    if (ctx && ctx->dispatch_hook && ctx->dispatch_hook(pc, thumb) != 0) return nullptr;

    if (g_runtime_force_interp_predicate && g_runtime_force_interp_predicate(pc, thumb) != 0) {
        if (ctx) throw std::logic_error("multiplayer requires native dispatch coverage");
        g_runtime_miss_bridge(pc, thumb, 0, 0);
        return nullptr;
    }

    if (g_runtime_ram_code_views.match) {
        RuntimeRamCodeMatch m{};
        if (g_runtime_ram_code_views.match(pc, thumb, &m)) return view_entry(pc, thumb, m);
    }

    if (pc >= kRamFirst && pc <= kRamLast && g_runtime_ram_heal_hook) {
        bool ask = true;
        if (ctx) {
            if (ctx->pre_heal_hook && ctx->pre_heal_hook(pc, thumb) == 0) ask = false;
            if (ask && ctx->post_heal_hook) ctx->post_heal_hook(pc, ctx);
        }
        if (ask) {
            CooperativeOff off;
            if (g_runtime_ram_heal_hook(pc, thumb) != 0) return nullptr;
        }
    }

    if (!code_may_change(pc, thumb) && !runtime_table_known_absent(pc, thumb)) {
        if (const GuestDispatchEntry* e = table_lookup(pc, thumb)) {
            g_runtime_resume_pc = e->mid_entry ? pc : 0u;
            return e;
        }
    }

    if (const HealedDispatchTarget fn = healed_dispatch_target(pc, thumb)) {
        remember_healed_answer(pc, thumb);
        // Handed back like a table entry: the caller's jump into it keeps the
        // host stack flat where a call from here would nest per guest branch.
        g_runtime_dispatch_result = GuestDispatchEntry{pc, static_cast<std::uint8_t>(thumb), 0, 0, fn};
        return &g_runtime_dispatch_result;
    }
    if (ctx) missing_under_context(pc);
    dispatch_miss(target);
    return nullptr;
}

}  // namespace

// The host function takes no argument, so clang's musttail cannot be asked
// for here; both compilers emit the jump, which the assembly test checks.
void runtime_dispatch(std::uint32_t target) {
    const GuestDispatchEntry* e = runtime_cached_plain_entry(target);
    if (!e) [[unlikely]]
        e = runtime_native_dispatch(target);
    if (e) return e->host_fn();
}

void runtime_dispatch_keeping(RuntimeEmittedDispatchSite& site, std::uint32_t target) {
    const std::uint32_t pc = target & ~1u;
    const bool marked = g_runtime_emitted_quiet == kRuntimeEmittedQuietTransfer && !g_runtime_yield_pending;
    const GuestDispatchEntry* const e = runtime_cached_plain_entry(target);
    if (!e) [[unlikely]]
        QUENLO_MUSTTAIL return runtime_dispatch(target);
    if (marked && (pc < 0x02000000u || pc > 0x03FFFFFFu) && runtime_no_ram_code_views())
        site = RuntimeEmittedDispatchSite{g_runtime_dispatch_generation,
                                          pc | ((g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u) | 2u, e};
    QUENLO_MUSTTAIL return e->host_fn();
}

void runtime_dispatch_with_exchange(std::uint32_t target) {
    if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;
    else g_cpu.cpsr &= ~CPSR_T_BIT;
    if (g_runtime_trace_enabled) runtime_trace(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
    QUENLO_MUSTTAIL return runtime_dispatch(target);
}

void runtime_dispatch_tls() {
    const GuestDispatchEntry* e = runtime_native_dispatch(g_runtime_tls_target);
    if (e) QUENLO_MUSTTAIL return e->host_fn();
}

void runtime_dispatch_with_exchange_tls() {
    const std::uint32_t target = g_runtime_tls_target;
    if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;
    else g_cpu.cpsr &= ~CPSR_T_BIT;
    if (g_runtime_trace_enabled) runtime_trace(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
    QUENLO_MUSTTAIL return runtime_dispatch_tls();
}

int runtime_pc_has_native_code(std::uint32_t pc, std::uint32_t thumb) {
    pc &= ~1u;
    thumb = thumb ? 1u : 0u;
    if (g_runtime_ram_code_views.match) {
        RuntimeRamCodeMatch m{};
        if (g_runtime_ram_code_views.match(pc, thumb, &m)) return 1;
    }
    if (code_may_change(pc, thumb)) return 0;
    return table_has(pc, thumb) ? 1 : 0;
}

void runtime_set_dispatch_tables(const GuestDispatchEntry* game, std::uint32_t game_count,
                                 const GuestDispatchEntry* bios, std::uint32_t bios_count) {
    g_tables = ActiveTables{true, game, game ? game_count : 0u, bios, bios ? bios_count : 0u};
    runtime_dispatch_cache_clear();
}

void runtime_use_generated_dispatch_tables() {
    g_tables = ActiveTables{};
    runtime_dispatch_cache_clear();
}

namespace {

// What dispatch asks before the tables and the healed functions, as last seen.
struct DispatchHooks {
    std::uint32_t watched = 0;
    const void* context = nullptr;
    const void* views_match = nullptr;
    std::uint32_t view_records = 0;
    const void* ram_heal = nullptr;
    std::uint8_t healing = 0;
    bool operator==(const DispatchHooks&) const = default;
};
DispatchHooks g_seen_hooks;

}  // namespace

std::uint8_t g_runtime_dispatch_noted_healing = 0;

void runtime_dispatch_note_hooks() {
    const DispatchHooks now{g_runtime_dispatch_watch_pcs.count,
                            g_runtime_yield_context,
                            reinterpret_cast<const void*>(g_runtime_ram_code_views.match),
                            g_runtime_ram_code_views.record_count,
                            reinterpret_cast<const void*>(g_runtime_ram_heal_hook),
                            g_selfheal_active};
    if (now == g_seen_hooks) [[likely]]
        return;
    g_seen_hooks = now;
    g_runtime_dispatch_noted_healing = now.healing;
    runtime_dispatch_answers_changed();
}

void runtime_dispatch_cache_clear() {
    runtime_dispatch_answers_changed();
    for (RuntimeDispatchCacheSlot& s : g_runtime_dispatch_cache) s = {nullptr, nullptr};
    for (RuntimeAbsentSlot& s : g_runtime_dispatch_absent) s = {};
    for (RuntimePlainDispatchSlot& s : g_runtime_plain_dispatch) s = {};
}

void runtime_dispatch_reset() {
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_ram_heal_hook = nullptr;
    g_runtime_thumb_alu_immediate_hook = nullptr;
    g_runtime_dispatch_watch_pcs = {};
    g_runtime_dispatch_watch_hook = nullptr;
    g_runtime_heal_request_slot = nullptr;
    g_runtime_resume_pc = 0;
    runtime_thread_reset();
    runtime_use_generated_dispatch_tables();
    g_seen_hooks = {};
    g_runtime_dispatch_noted_healing = 0;
}
