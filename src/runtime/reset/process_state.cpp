#include "runtime/reset/process_state.h"

#include "gba/console/console_hooks.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"

void runtime_reset_process_state() {
    gba::reset_console_hooks();

    g_runtime_fn_entry_hook = nullptr;
    g_runtime_thumb_alu_immediate_hook = nullptr;
    g_runtime_read_watch_hook = nullptr;
    g_runtime_ram_heal_hook = nullptr;
    g_runtime_dispatch_watch_hook = nullptr;
    g_runtime_dispatch_watch_pcs = {};
    g_runtime_force_interp_predicate = nullptr;
    runtime_set_present_hook({});
    runtime_set_vblank_hook({});
    runtime_set_frame_start_hook({});
    runtime_set_host_pump_hook({});

    // Stacks and SWI ledger, trace ring and clock, then what the clock
    // state does not hold.
    runtime_reset_stacks(nullptr);
    runtime_trace_init();
    runtime_clock_restore(RuntimeClockState{});
    g_runtime_shadow_tick = 0;
    g_runtime_shadow_clock = 0;
    g_runtime_native_region_mode = 0;
    g_runtime_in_hardware_advance = 0;
    g_runtime_last_io_read = {};
    runtime_idle_forget(false);
    runtime_irq_in_place_forget();
    g_runtime_irq_depth = 0;
    g_runtime_irq_return_depth = 0;
    g_runtime_irq_from_halt = 0;
    g_runtime_stop_requested = 0;
    g_runtime_unwind_requested = 0;
    g_runtime_present_running = 0;
    g_runtime_stack_base = 0;
    g_runtime_break_pc = 0;
    g_force_interp = 0;
    g_runtime_force_interp_step = 0;
    // LLE also takes the SWI hook out.
    runtime_set_bios_mode(kRuntimeBiosModeLle);
    runtime_reset_miss_stats();
    runtime_reset_cpu_power_on();
}
