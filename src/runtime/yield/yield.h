#pragma once
// The check generated code makes before every guest instruction: nonzero in
// the low byte means return at once (stop, HALT, a VBlank yield, a break
// PC). At the first check after a VBlank the frame is presented in place,
// from inside the running guest code, while the call depth and host stack
// stay within their budgets.
#include <cstddef>
#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/force_interp_slots.h"

extern std::uint8_t g_runtime_stop_requested;
extern std::uint8_t g_runtime_present_running;
extern std::uint8_t g_runtime_unwind_requested;
extern std::uintptr_t g_runtime_stack_base;
extern std::uint32_t g_runtime_break_pc;
// 1 while the present hook runs for a frame start rather than a VBlank.
extern std::uint8_t g_runtime_present_frame_start;

std::uint32_t runtime_should_yield_slow();

// Every condition of the check but the BIOS latch: no native region,
// predicate, stop, halt, new VBlank, watchdog or break PC. True: the answer
// is 0, and inside the BIOS the slow path only refreshes the latch.
inline bool runtime_yield_nothing_due() {
    const gba::GbaBus* const bus = g_runtime_bus;
    return !g_runtime_native_region_mode && !g_runtime_irq_deferred && !g_runtime_force_interp_predicate &&
           !g_runtime_stop_requested && !(bus && bus->io.halt_requested) &&
           g_runtime_vblank_count == g_runtime_last_yield_vblank && !g_runtime_frame_yield_due && !g_runtime_break_pc &&
           !g_runtime_core_links.hang_watchdog;
}

// Inline: the common case (outside the BIOS, nothing due) answers 0
// without a call.
inline std::uint32_t runtime_should_yield() {
    if (g_cpu.R[15] > 0x3FFF && runtime_yield_nothing_due()) [[likely]]
        return 0;
    return runtime_should_yield_slow();
}

int runtime_should_yield_abi();

// The full check for emitted code (generated_code.h): the answer of
// runtime_should_yield, and g_runtime_emitted_quiet set when nothing is due
// and the plain charge is in force, else cleared.
std::uint32_t runtime_emitted_should_yield_slow();

// The frame loop did the work of the frame that started: no yield check
// does it again.
inline void runtime_frame_start_handled() { g_runtime_frame_yield_due = 0; }

// The frame loop's run of native code from R15. An interrupt due meanwhile
// makes native code return and is entered in place here, and so is one that
// an exception return of native code unmasked; a frame that starts inside a
// handler or an exception returns native code here too, as interpretation
// returns to the loop at every frame start.
void runtime_loop_dispatch();

void runtime_request_unwind();
// The yield check's record as a new process has it: stop, unwind and break
// requests, the forced-interpreter switches, the stack base, the unwind
// counts, and the options it reads once read again at their next use.
void runtime_yield_reset();
void runtime_mark_stack_base();
std::size_t runtime_host_stack_used();
std::uint32_t runtime_present_call_depth_limit();
std::size_t runtime_present_stack_budget();
// The rules of the two budget variables, applied to a value (null = unset).
std::uint32_t runtime_present_call_depth_from(const char* value);
std::size_t runtime_present_stack_budget_from(const char* value);
