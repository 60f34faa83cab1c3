/*
 * Connects overlays, which are compiled apart from the program, to the running core. An overlay
 * gets one pointer to the callback table through overlay_init and reaches core functions and state
 * through it. State is handed over as addresses of the core's own variables, so overlays see
 * current values without a refill. The bus view is the exception: it holds addresses inside one
 * particular bus and has to be rebuilt by overlay_bus_view_refresh when another bus is attached.
 */
#include "selfheal/overlay/overlay_callbacks.h"

#include "gba/dma/dma.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/plugins/function_hooks.h"

// The overlay header and the runtime each define this value, and overlays are built from the
// header alone, so a difference has to stop the program's build here.
static_assert(QUENLO_OVERLAY_QUIET_TRANSFER == kRuntimeEmittedQuietTransfer);
// Overlays read the hook count as a plain 32-bit word.
static_assert(sizeof(g_trusted_plugin_hook_enabled_count) == sizeof(std::int32_t) &&
              std::atomic<std::int32_t>::is_always_lock_free);

// Overlays store the address of this table and not a copy, so it must stay in place as long as one
// is loaded, and a later fill reaches them all.
GbaOverlayCallbacks g_overlay_callbacks{};
OverlayBusView g_overlay_bus_view{};

void overlay_bus_view_refresh() {
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus) {
        // Clears the view so that no pointer into a bus that is gone stays behind.
        g_overlay_bus_view = OverlayBusView{};
        return;
    }
    // The values are matched to the fields of OverlayBusView by position, so their order must
    // follow the header; swapping two of the same type would still compile. The bus comes first
    // and tells which bus the other addresses belong to. Those taken with & stay current while
    // that bus lives, so a change of fetch_pc, for example, needs no refresh.
    g_overlay_bus_view = OverlayBusView{bus,
                                        bus->ewram,
                                        bus->iwram,
                                        &bus->fetch_pc,
                                        &bus->bios_readable,
                                        &bus->fetch_thumb,
                                        reinterpret_cast<const void* const*>(&bus->write_observer),
                                        &bus->waits};
}

void overlay_callbacks_fill(GbaOverlayCallbacks* table) {
    // Filled as a zeroed local and copied out at the end, so a field without an assignment here is
    // null and not left over from the table's former content.
    GbaOverlayCallbacks t{};
    t.abi = QUENLO_OVERLAY_ABI;
    // The CPU state is shared and not copied: a register written by an overlay is at once the
    // core's register.
    t.cpu = &g_cpu;
    t.insn_trace = &g_runtime_insn_trace;
    t.clock = &g_runtime_clock;
    t.break_pc = &g_runtime_break_pc;
    t.bus_read_u32 = bus_read_u32;
    t.bus_read_u16 = bus_read_u16;
    t.bus_read_u8 = bus_read_u8;
    t.bus_write_u32 = bus_write_u32;
    t.bus_write_u16 = bus_write_u16;
    t.bus_write_u8 = bus_write_u8;
    t.arm_cond_passes = arm_cond_passes;
    t.arm_lsl_carry = arm_lsl_carry;
    t.arm_lsr_carry = arm_lsr_carry;
    t.arm_asr_carry = arm_asr_carry;
    t.arm_ror_carry = arm_ror_carry;
    t.arm_set_nz = arm_set_nz;
    t.arm_set_nzc_logic = arm_set_nzc_logic;
    t.arm_set_nzcv_add = arm_set_nzcv_add;
    t.arm_set_nzcv_adc = arm_set_nzcv_adc;
    t.arm_set_nzcv_sub = arm_set_nzcv_sub;
    t.arm_set_nzcv_sbc = arm_set_nzcv_sbc;
    t.runtime_dispatch = runtime_dispatch;
    t.runtime_dispatch_with_exchange = runtime_dispatch_with_exchange;
    t.runtime_call_push_return = runtime_call_push_return;
    t.runtime_call_should_return = runtime_call_should_return;
    t.runtime_call_cancel_return = runtime_call_cancel_return;
    t.runtime_tick = runtime_tick;
    t.runtime_should_yield = runtime_should_yield_abi;
    t.runtime_mem_cycles = runtime_mem_cycles;
    t.runtime_mul_cycles = runtime_mul_cycles;
    t.runtime_swi = runtime_swi;
    t.runtime_irq = runtime_irq;
    t.runtime_mrs_cpsr = runtime_mrs_cpsr;
    t.runtime_mrs_spsr = runtime_mrs_spsr;
    t.runtime_msr_cpsr = runtime_msr_cpsr;
    t.runtime_msr_spsr = runtime_msr_spsr;
    t.runtime_read_user_reg = runtime_read_user_reg;
    t.runtime_write_user_reg = runtime_write_user_reg;
    t.runtime_exception_return = runtime_exception_return;
    t.runtime_restore_cpsr_from_spsr = runtime_restore_cpsr_from_spsr;
    t.runtime_insn_fp = runtime_insn_fp;
    t.runtime_trace_event = runtime_trace_event;
    t.runtime_unimplemented_op = runtime_unimplemented_op;
    // Passes the address of the hook variable, so a hook set or removed after the fill takes
    // effect in overlays already loaded.
    t.entry_hook = &g_runtime_fn_entry_hook;
    t.runtime_idle_backedge = runtime_idle_backedge;
    t.gba_mod_function_entry = gba_mod_function_entry;
    t.trace_enabled = &g_runtime_trace_enabled;
    t.waits = &g_runtime_waits;
    t.runtime_exception_return_refill = runtime_exception_return_refill;
    // The three-argument form; the header's four-argument one is an overload.
    t.runtime_prefetch_adjust =
        static_cast<std::int32_t (*)(std::uint32_t, std::uint32_t, bool)>(runtime_prefetch_adjust);
    t.emitted_quiet = &g_runtime_emitted_quiet;
    t.pending_cycles = &g_runtime_pending_cycles;
    t.event_countdown = &g_runtime_event_countdown;
    t.runtime_emitted_should_yield_slow = runtime_emitted_should_yield_slow;
    t.runtime_emitted_tick_slow = runtime_emitted_tick_slow;
    t.runtime_tick_settle = runtime_tick_settle;
    t.healed_direct_target = healed_direct_target;
    // The address of the bus pointer, not its present value, so overlays notice when another bus
    // is attached. The cast hides the bus type from them.
    t.bus = reinterpret_cast<const void* const*>(&g_runtime_bus);
    t.read_watch_hook = &g_runtime_read_watch_hook;
    t.io_sync_count = &g_runtime_io_sync_count;
    // The refresh overwrites this one object in place, so the address stays right after every
    // rebuild.
    t.bus_view = &g_overlay_bus_view;
    t.bus_view_refresh = overlay_bus_view_refresh;
    // Reading the atomic through a plain pointer relies on the size and lock-free assertion at the
    // top of the file.
    t.plugin_hooks_enabled = reinterpret_cast<const std::int32_t*>(&g_trusted_plugin_hook_enabled_count);
    t.resume_pc = &g_runtime_resume_pc;
    t.healed_site_keep = healed_site_keep;
    t.dispatch_generation = &g_runtime_dispatch_generation;
    t.yield_pending = &g_runtime_yield_pending;
    t.healed_native_calls = &g_healed_native_calls;
    t.dma_starting = &gba::g_dma_starting;
    *table = t;
}
