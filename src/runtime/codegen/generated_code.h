#pragma once
// Everything emitted guest functions name, for functions compiled into the
// program itself: the CPU record, the flag and shifter helpers, the clock,
// the yield check, the dispatcher and call-return stack, the memory helpers,
// the trace hooks and hook slots, the native region and RAM-code view
// types, and the transfer forms. The body text the emitter writes compiles
// against this header as it stands, with either form switched on too.
#include <cstdint>

#include "gba/bus/wait_states.h"
#include "runtime/bridge/mod_entry_slot.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/plain_dispatch.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fatal/fatal.h"
#include "runtime/flags/arm_flags.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/region/native_region.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/views/ram_code_views.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"

// The forms below are always inlined: in the long functions the generator
// writes, -O1's inliner stops at its growth limits and would leave each
// check, charge and access a call.

// The C flag as 0 or 1.
[[gnu::always_inline]] inline std::uint32_t cpsr_c() { return (g_cpu.cpsr >> 29) & 1u; }

// The emitted form passes the data address too: a data access at 0x08000000
// or above holds the GamePak bus, so the buffer cannot fill and there is no
// correction (a literal-pool load among them). Outside the cartridge or with
// the buffer off the correction is 0 as well, known here without a call.
[[gnu::always_inline]] inline std::int32_t runtime_prefetch_adjust(std::uint32_t cycles, std::uint32_t address,
                                                                   std::uint32_t pc, std::uint32_t thumb) {
    const std::uint32_t region = pc >> 24;
    if (address >= 0x08000000u || region < 8 || region > 13 || g_runtime_waits.prefetch_enabled == 0) return 0;
    return runtime_prefetch_adjust(cycles, pc, thumb != 0);
}

// runtime_mem_cycles inline: the size and order of an emitted access are
// constants, so the compiler folds the bus's wait-table lookup into place.
[[gnu::always_inline]] inline std::uint32_t runtime_emitted_mem_cycles(std::uint32_t address, std::uint32_t size,
                                                                       std::uint32_t sequential) {
    gba::GbaBus* const bus = g_runtime_bus;
    return bus ? bus->access_cycles(address, static_cast<std::uint8_t>(size), sequential != 0) : 1u;
}

// The check before every instruction and the charge after it, for emitted
// code only. While g_runtime_emitted_quiet holds, nothing can be due but
// the next hardware event, so the check answers 0 at once and the charge
// only counts down to the event; otherwise both are the runtime's own.
// The spell outlives a call: whatever the callee ran that could end it has
// ended it (its dispatches, settles, slow bus accesses, checks in the BIOS).
// A spell starts only with both traces off, and host code that turns one
// on reaches emitted code again through a dispatch, which ends the spell:
// the compiler is told so, and drops the trace tests that follow a check.
[[gnu::always_inline]] inline std::uint32_t runtime_emitted_should_yield() {
    if (g_cpu.R[15] > 0x3FFF && g_runtime_emitted_quiet) [[likely]] {
        if (g_runtime_insn_trace != 0 || g_runtime_trace_enabled != 0) __builtin_unreachable();
        return 0;
    }
    return runtime_emitted_should_yield_slow();
}

[[gnu::always_inline]] inline void runtime_emitted_tick(std::uint32_t cycles) {
    if (g_runtime_emitted_quiet) [[likely]] {
        g_runtime_clock += cycles;
        g_runtime_pending_cycles += cycles;
        g_runtime_event_countdown -= cycles;
        if (g_runtime_event_countdown >= 1) [[likely]]
            return;
        runtime_tick_settle();
        return;
    }
    runtime_emitted_tick_slow(cycles);
}

// A quiet run (the generator writes them for the program's own code): a
// few plain data instructions, loads and stores taken as one step. Inside
// the spell every check of the run answers 0, and while the next event lies
// beyond the cycles of all but its last instruction, every charge but the
// last only counts down; the run's one charge of the sum then does what the
// last one would have done. A run with accesses also needs the prefetch
// buffer off (its correction is then 0 and reads nothing that changes).
[[gnu::always_inline]] inline bool runtime_emitted_quiet_run(std::uint32_t cycles_before_last, std::uint32_t accesses) {
    return g_runtime_emitted_quiet != 0 && g_runtime_event_countdown > static_cast<std::int64_t>(cycles_before_last) &&
           (accesses == 0 || g_runtime_waits.prefetch_enabled == 0);
}

// The host address of an access that bus_read_* / bus_write_* of this
// width would make as a plain host access (memory.h's own conditions), or
// null: only then does a run make it, through the forms below; any other
// access leaves the run for the member's ordinary code.
template <std::uint8_t Width>
[[gnu::always_inline]] inline std::uint8_t* runtime_emitted_run_read_slot(std::uint32_t address) {
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus || g_runtime_read_watch_hook || gba::g_dma_starting != 0) return nullptr;
    return runtime_detail::ram_slot<Width>(bus, address);
}

template <std::uint8_t Width>
[[gnu::always_inline]] inline std::uint8_t* runtime_emitted_run_write_slot(std::uint32_t address) {
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus || bus->write_observer || gba::g_dma_starting != 0) return nullptr;
    if (std::uint8_t* const p = runtime_detail::ram_slot<Width>(bus, address)) return p;
    if constexpr (Width != 1) {
        const std::uint32_t o = address & 0x1FFFFu;
        if ((address >> 24) == 6 && o <= gba::kVramSize - Width) return bus->vram + o;
    }
    return nullptr;
}

// The plain access itself, as the bus helpers make it (a read also
// publishes the fetch state).
template <std::uint8_t Width>
[[gnu::always_inline]] inline std::uint32_t runtime_emitted_run_load(const std::uint8_t* slot) {
    runtime_detail::sync_fetch_state(g_runtime_bus);
    std::uint32_t v = 0;
    std::memcpy(&v, slot, Width);
    return v;
}

// A run's store names guest memory through a type of its own: as a byte
// copy it would tell the compiler that any global may have changed, and the
// rest of the run would load the CPU record, the bus and the countdown
// again. Every other access to guest memory is a byte access, which this
// one still aliases. Packed: the compiler assumes no alignment of the slot.
template <typename T>
struct [[gnu::packed]] RuntimeRunStoreWord {
    T value;
};

template <std::uint8_t Width>
[[gnu::always_inline]] inline void runtime_emitted_run_store(std::uint8_t* slot, std::uint32_t value) {
    if constexpr (Width == 4) reinterpret_cast<RuntimeRunStoreWord<std::uint32_t>*>(slot)->value = value;
    else if constexpr (Width == 2)
        reinterpret_cast<RuntimeRunStoreWord<std::uint16_t>*>(slot)->value = static_cast<std::uint16_t>(value);
    else std::memcpy(slot, &value, Width);
    ++g_runtime_io_sync_count;
}

// A call's push and every tail dispatch mark the transfer while the spell
// holds, so that the dispatch they make keeps it when the tables answer.
[[gnu::always_inline]] inline void runtime_emitted_mark_transfer() {
    if (g_runtime_emitted_quiet) g_runtime_emitted_quiet = kRuntimeEmittedQuietTransfer;
}

[[gnu::always_inline]] inline void runtime_emitted_call_push_return(std::uint32_t return_pc) {
    runtime_call_push_return(return_pc);
    runtime_emitted_mark_transfer();
}

// A plain dispatch the transfer form made inside the spell whose site holds
// the answer enters it as the plain dispatch does, inline; any other goes
// to the dispatcher through the site.
[[gnu::always_inline]] inline void runtime_emitted_dispatch(RuntimeEmittedDispatchSite& site, std::uint32_t target) {
    const std::uint32_t pc = target & ~1u;
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    if (g_runtime_emitted_quiet == kRuntimeEmittedQuietTransfer && site.key == (pc | thumb | 2u) &&
        site.generation == g_runtime_dispatch_generation && runtime_dispatch_is_plain(pc, thumb, false)) [[likely]] {
        const GuestDispatchEntry* const e = site.entry;
        g_runtime_emitted_quiet = 1u;
        g_runtime_resume_pc = e->mid_entry ? pc : 0u;
        return e->host_fn();
    }
    return runtime_dispatch_keeping(site, target);
}

// The emitted text names the runtime's own; in the sources built on this
// header those names reach the emitted forms above (a RuntimeNativeRegion
// answers to both spellings of the check and charge for its own forms).
// The memory cost is the runtime's own, inline.
#define runtime_should_yield() runtime_emitted_should_yield()
#define runtime_tick(cycles) runtime_emitted_tick(cycles)
#define runtime_call_push_return(return_pc) runtime_emitted_call_push_return(return_pc)
#define runtime_mem_cycles(address, size, sequential) runtime_emitted_mem_cycles(address, size, sequential)
// Every back edge keeps its own record too.
#define runtime_idle_backedge(head)                           \
    do {                                                      \
        static RuntimeIdleEdge emitted_idle_edge_;            \
        runtime_idle_backedge_filtered(emitted_idle_edge_, head); \
    } while (0)
// Every transfer form has a site of its own.
#define runtime_dispatch(target)                         \
    do {                                                 \
        static RuntimeEmittedDispatchSite emitted_site_; \
        runtime_emitted_dispatch(emitted_site_, target); \
    } while (0)

// The transfer forms and the refill of a branch known only at run time,
// shared with the overlays; the dispatches mark the transfer first.
#define QUENLO_EMITTED_ABI_PROGRAM
#define QUENLO_EMITTED_MARK_TRANSFER() runtime_emitted_mark_transfer()
#include "runtime/codegen/emitted_abi.h"
