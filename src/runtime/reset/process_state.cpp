#include "runtime/reset/process_state.h"

#include "gba/console/console_hooks.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/heal/heal_service.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/plugins/function_hooks.h"
#include "runtime/region/native_region.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/views/ram_code_views.h"
#include "runtime/yield/yield.h"

namespace {

// Filled by static initialisers, so it must exist before the first of them.
struct Registered {
    static constexpr int kCapacity = 32;
    ProcessStateReset resets[kCapacity] = {};
    int count = 0;
};

Registered& registered() {
    static Registered r;
    return r;
}

void memory_reset() {
    g_runtime_last_io_read = {};
    g_runtime_read_watch_hook = nullptr;
    for (RuntimeRamViewCacheSlot& s : g_runtime_ram_view_cache) s = {0, 0, nullptr};
}

}  // namespace

bool runtime_register_process_reset(ProcessStateReset reset) {
    Registered& r = registered();
    if (reset == nullptr || r.count == Registered::kCapacity) return false;
    r.resets[r.count++] = reset;
    return true;
}

void runtime_reset_process_state() {
    gba::reset_console_hooks();

    runtime_scheduler_reset();
    runtime_dispatch_reset();
    runtime_exceptions_reset();
    selfheal_registry_reset();
    // A healing session leaves jobs for its own cartridge queued.
    g_heal_service.reset();
    runtime_native_region_reset();
    gba_mod_function_hooks_reset();
    runtime_call_stack_reset();
    runtime_yield_reset();
    runtime_trace_reset();
    runtime_idle_reset();
    runtime_misses_reset();
    runtime_bridge_reset();
    runtime_diagnostics_reset();
    memory_reset();
    // LLE also takes the SWI hook out.
    runtime_set_bios_mode(kRuntimeBiosModeLle);
    runtime_reset_cpu_power_on();

    // The layers above, which may lean on a core already put back.
    const Registered& r = registered();
    for (int i = 0; i < r.count; ++i) r.resets[i]();
}
