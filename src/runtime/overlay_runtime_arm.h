#ifndef QUENLO_OVERLAY_RUNTIME_ARM_H
#define QUENLO_OVERLAY_RUNTIME_ARM_H
// The one declaration of the table through which overlays built at run time
// reach the core, and, for the overlay itself, every runtime name an emitted
// body uses turned into a reach through the table g_ovl receives (a copy
// taken at load). Overlays are compiled as C (tcc) or as C++ (the
// gcc-compatible backend), so this reads as both.
//
// The program includes it with QUENLO_OVERLAY_TABLE_ONLY defined and gets
// the table alone; its own declarations give the types.
#ifdef __cplusplus
#include <cstdint>
#include <cstring>
#else
#include <stdbool.h>
#include <stdint.h>
#include <string.h>
#endif

#define QUENLO_OVERLAY_ABI 6u
// The quiet flag's value from a call or tail dispatch to the dispatch it makes.
#define QUENLO_OVERLAY_QUIET_TRANSFER 3u

// The CPU record and the wait tables: the program's own types in the
// program, their storage layout (codegen/emitted_abi.h) in an overlay.
struct GuestCpuState;
struct RuntimeWaits;

typedef void (*OverlayFnEntryHook)(uint32_t entry_pc);
typedef void (*OverlayHostFn)(void);
struct OverlayDispatchSite;
typedef int (*OverlayReadWatchHook)(uint32_t pc, uint32_t address, uint32_t width, uint32_t value, uint32_t* out);

// Where the attached bus keeps what a work-RAM access touches: its two
// arrays, the fetch state a read records, its write observer and its wait
// tables. The program fills it for the bus named by `bus` whenever an
// overlay finds another bus attached.
typedef struct OverlayBusView {
    const void* bus;
    uint8_t* ewram;
    uint8_t* iwram;
    uint32_t* fetch_pc;
    uint8_t* bios_readable;
    uint8_t* fetch_thumb;
    const void* const* write_observer;
    struct RuntimeWaits* const* waits;
} OverlayBusView;

typedef struct GbaOverlayCallbacks {
    uint32_t abi;
    struct GuestCpuState* cpu;
    uint32_t* insn_trace;
    uint64_t* clock;
    uint32_t* break_pc;
    uint32_t (*bus_read_u32)(uint32_t address);
    uint32_t (*bus_read_u16)(uint32_t address);
    uint32_t (*bus_read_u8)(uint32_t address);
    void (*bus_write_u32)(uint32_t address, uint32_t value);
    void (*bus_write_u16)(uint32_t address, uint32_t value);
    void (*bus_write_u8)(uint32_t address, uint32_t value);
    uint32_t (*arm_cond_passes)(uint32_t cond);
    uint32_t (*arm_lsl_carry)(uint32_t value, uint32_t amount, int set_carry);
    uint32_t (*arm_lsr_carry)(uint32_t value, uint32_t amount, int set_carry);
    uint32_t (*arm_asr_carry)(uint32_t value, uint32_t amount, int set_carry);
    uint32_t (*arm_ror_carry)(uint32_t value, uint32_t amount, int set_carry);
    void (*arm_set_nz)(uint32_t result);
    void (*arm_set_nzc_logic)(uint32_t result, int carry);
    void (*arm_set_nzcv_add)(uint32_t a, uint32_t b, uint32_t result);
    void (*arm_set_nzcv_adc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
    void (*arm_set_nzcv_sub)(uint32_t a, uint32_t b, uint32_t result);
    void (*arm_set_nzcv_sbc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
    void (*runtime_dispatch)(uint32_t target);
    void (*runtime_dispatch_with_exchange)(uint32_t target);
    void (*runtime_call_push_return)(uint32_t return_pc);
    int (*runtime_call_should_return)(uint32_t pc);
    void (*runtime_call_cancel_return)(uint32_t pc);
    void (*runtime_tick)(uint32_t cycles);
    int (*runtime_should_yield)(void);
    uint32_t (*runtime_mem_cycles)(uint32_t address, uint8_t size, bool sequential);
    uint32_t (*runtime_mul_cycles)(uint32_t multiplier, uint32_t signed_rule, uint32_t base);
    void (*runtime_swi)(uint32_t swi_bits);
    void (*runtime_irq)(uint32_t return_pc);
    uint32_t (*runtime_mrs_cpsr)(void);
    uint32_t (*runtime_mrs_spsr)(void);
    void (*runtime_msr_cpsr)(uint32_t value, uint32_t fields);
    void (*runtime_msr_spsr)(uint32_t value, uint32_t fields);
    uint32_t (*runtime_read_user_reg)(uint32_t reg);
    void (*runtime_write_user_reg)(uint32_t reg, uint32_t value);
    void (*runtime_exception_return)(uint32_t pc);
    void (*runtime_restore_cpsr_from_spsr)(void);
    void (*runtime_insn_fp)(void);
    void (*runtime_trace_event)(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);
    void (*runtime_unimplemented_op)(const char* op, uint32_t pc);
    OverlayFnEntryHook* entry_hook;
    void (*runtime_idle_backedge)(uint32_t site);
    int (*gba_mod_function_entry)(uint32_t pc, uint32_t mode, struct GuestCpuState* cpu);
    uint32_t* trace_enabled;
    struct RuntimeWaits* waits;
    uint32_t (*runtime_exception_return_refill)(uint32_t pc);
    int32_t (*runtime_prefetch_adjust)(uint32_t cycles, uint32_t pc, bool thumb);
    // Past the fixed 51: what the check and the charge read in the program's
    // own emitted code, so an overlay takes the same shortcuts inline. A
    // null `emitted_quiet` leaves every check and charge to fields 28/29.
    uint32_t* emitted_quiet;
    uint64_t* pending_cycles;
    int64_t* event_countdown;
    uint32_t (*runtime_emitted_should_yield_slow)(void);
    void (*runtime_emitted_tick_slow)(uint32_t cycles);
    void (*runtime_tick_settle)(void);
    // The healed function a dispatch would run when only the healed map can
    // answer it, else null; null itself: every dispatch through field 23/24.
    OverlayHostFn (*healed_direct_target)(uint32_t target);
    // Work-RAM loads and stores and the memory cost inline while a bus is
    // attached; a null `bus_view` leaves them to fields 6-11 and 30.
    const void* const* bus;
    OverlayReadWatchHook* read_watch_hook;
    uint64_t* io_sync_count;
    OverlayBusView* bus_view;
    void (*bus_view_refresh)(void);
    // The number of enabled trusted-plugin hooks (read as the program's own
    // relaxed load): while it is 0, no function entry asks field 47.
    const int32_t* plugin_hooks_enabled;
    // The program's g_runtime_resume_pc, through which a dispatch resumes a
    // healed function inside.
    uint32_t* resume_pc;
    // The transfer forms' memory of what their dispatch ran: after field 59
    // answered `target`, fills *site when only the generation can change
    // that answer. A site's answer stands while the generation is the one
    // it was given at and the quiet spell holds; null: no site keeps any.
    void (*healed_site_keep)(uint32_t target, struct OverlayDispatchSite* site);
    const uint64_t* dispatch_generation;
    const uint8_t* yield_pending;
    uint64_t* healed_native_calls;
    // Set while an immediate DMA starts: then every load and store waits
    // for its data cycle through fields 6-11. Null: never set.
    const uint8_t* dma_starting;
} GbaOverlayCallbacks;

// One transfer form's memory: the healed function the dispatch of `key`
// ran and the call count it adds to, given at `generation`; `spins`: the
// code there is a branch to itself, whose dispatch visits the idle elision
// (field 46) as an idle back edge would.
typedef struct OverlayDispatchSite {
    uint64_t generation;
    uint64_t key;
    OverlayHostFn fn;
    uint64_t* calls;
    uint32_t spins;
} OverlayDispatchSite;

#ifndef QUENLO_OVERLAY_TABLE_ONLY
// Defined by the overlay source right after this header.
extern const GbaOverlayCallbacks* g_ovl;

// The table as the overlay reads it: a copy of the program's, which never
// changes once handed out, taken when the program hands it over. A field
// then costs one load of the overlay's own data, where a reach through
// g_ovl costs three, each made again after every call.
static GbaOverlayCallbacks ovl_t;

#ifdef __cplusplus
#define QUENLO_OVL_LINKAGE extern "C"
#else
#define QUENLO_OVL_LINKAGE
#endif
// The source's overlay_init, which stores the table in g_ovl, is compiled
// under this name; the overlay_init the program calls is the one below,
// which also takes the copy.
QUENLO_OVL_LINKAGE void ovl_store_table(const GbaOverlayCallbacks* cb);
// No site's generation is ever this: a table without every field the
// sites need (ovl_dispatch) leaves each dispatch to the table's calls.
static const uint64_t ovl_no_site_generation = ~(uint64_t)0;
QUENLO_OVL_LINKAGE __attribute__((visibility("default"))) void(overlay_init)(const GbaOverlayCallbacks* cb) {
    ovl_store_table(cb);
    if (!cb) return;
    ovl_t = *cb;
    if (!ovl_t.healed_direct_target || !ovl_t.healed_site_keep || !ovl_t.emitted_quiet || !ovl_t.dispatch_generation ||
        !ovl_t.yield_pending || !ovl_t.healed_native_calls) {
        ovl_t.healed_site_keep = 0;
        ovl_t.dispatch_generation = &ovl_no_site_generation;
    }
}
#define overlay_init(cb) ovl_store_table(cb)

// The program's globals, read and written where they live.
#define g_cpu (*ovl_t.cpu)
#define g_runtime_insn_trace (*ovl_t.insn_trace)
#define g_runtime_clock (*ovl_t.clock)
#define g_runtime_break_pc (*ovl_t.break_pc)
#define g_runtime_fn_entry_hook (*ovl_t.entry_hook)
#define g_runtime_trace_enabled (*ovl_t.trace_enabled)
#define g_runtime_waits (*ovl_t.waits)

// The storage layouts, the bit and trace-kind values, the C flag, the
// refill of a branch known only at run time and the transfer forms, as the
// program's emitted code has them; the dispatches mark the transfer first.
#define QUENLO_EMITTED_MARK_TRANSFER() ovl_mark_transfer()
#include "codegen/emitted_abi.h"

// A macro does not expand inside its own expansion, so each name below
// becomes the field of the same name.
#define runtime_call_should_return ovl_t.runtime_call_should_return
#define runtime_call_cancel_return ovl_t.runtime_call_cancel_return
#define runtime_mul_cycles ovl_t.runtime_mul_cycles
#define runtime_swi ovl_t.runtime_swi
#define runtime_irq ovl_t.runtime_irq
#define runtime_mrs_cpsr ovl_t.runtime_mrs_cpsr
#define runtime_mrs_spsr ovl_t.runtime_mrs_spsr
#define runtime_msr_cpsr ovl_t.runtime_msr_cpsr
#define runtime_msr_spsr ovl_t.runtime_msr_spsr
#define runtime_read_user_reg ovl_t.runtime_read_user_reg
#define runtime_write_user_reg ovl_t.runtime_write_user_reg
#define runtime_exception_return ovl_t.runtime_exception_return
#define runtime_restore_cpsr_from_spsr ovl_t.runtime_restore_cpsr_from_spsr
#define runtime_insn_fp ovl_t.runtime_insn_fp
#define runtime_trace_event ovl_t.runtime_trace_event
#define runtime_unimplemented_op ovl_t.runtime_unimplemented_op
#define runtime_idle_backedge ovl_t.runtime_idle_backedge
#define runtime_exception_return_refill ovl_t.runtime_exception_return_refill

// The quiet flag read and written as a word of a type of its own: the
// compiler then knows that the body's stores to the CPU record (words as
// well) leave it alone, and reads it once between two calls, as the
// program's own emitted code does.
typedef struct OvlQuietWord {
    uint32_t value;
} OvlQuietWord;
#define OVL_QUIET_FLAG(p) (((OvlQuietWord*)(p))->value)

// The check before every instruction and the charge after it, as the
// program's emitted code makes them: while the quiet spell holds nothing can
// be due but the next hardware event, so the check answers 0 at once and the
// charge only counts down to the event. Outside the spell the program's full
// check and charge run, and they start or end it.
static inline uint32_t ovl_should_yield(void) {
    const GbaOverlayCallbacks* const t = &ovl_t;
    if (t->emitted_quiet) {
        if (g_cpu.R[15] > 0x3FFFu && OVL_QUIET_FLAG(t->emitted_quiet)) return 0u;
        return t->runtime_emitted_should_yield_slow() & 0xFFu;
    }
    return (uint32_t)(t->runtime_should_yield() & 0xFF);
}

static inline void ovl_tick(uint32_t cycles) {
    const GbaOverlayCallbacks* const t = &ovl_t;
    if (t->emitted_quiet) {
        if (OVL_QUIET_FLAG(t->emitted_quiet)) {
            *t->clock += cycles;
            *t->pending_cycles += cycles;
            *t->event_countdown -= cycles;
            if (*t->event_countdown >= 1) return;
            t->runtime_tick_settle();
            return;
        }
        t->runtime_emitted_tick_slow(cycles);
        return;
    }
    t->runtime_tick(cycles);
}

// A call's push and every tail dispatch mark the transfer while the spell
// holds, so that a plain table hit of the dispatch keeps it.
static inline void ovl_mark_transfer(void) {
    uint32_t* const quiet = ovl_t.emitted_quiet;
    if (quiet && OVL_QUIET_FLAG(quiet)) OVL_QUIET_FLAG(quiet) = QUENLO_OVERLAY_QUIET_TRANSFER;
}

static inline void ovl_call_push_return(uint32_t return_pc) {
    ovl_t.runtime_call_push_return(return_pc);
    ovl_mark_transfer();
}

// The view of the attached bus, brought up to date; null without a bus or
// without the view in the table.
static inline const OverlayBusView* ovl_bus(void) {
    const GbaOverlayCallbacks* const t = &ovl_t;
    OverlayBusView* const v = t->bus_view;
    const void* bus;
    if (!v) return 0;
    bus = *t->bus;
    if (!bus) return 0;
    if (v->bus != bus) t->bus_view_refresh();
    return v;
}

// Host address of a work-RAM access lying wholly inside its array, else null.
static inline uint8_t* ovl_ram_slot(const OverlayBusView* v, uint32_t address, uint32_t width) {
    const uint32_t region = address >> 24;
    uint32_t o;
    if (region == 2u) {
        o = address & 0x3FFFFu;
        return o <= 0x40000u - width ? v->ewram + o : 0;
    }
    if (region == 3u) {
        o = address & 0x7FFFu;
        return o <= 0x8000u - width ? v->iwram + o : 0;
    }
    return 0;
}

// True while a DMA starts: work RAM too is then reached through the table.
static inline int ovl_dma_starting(void) { return ovl_t.dma_starting && *ovl_t.dma_starting; }

// A work-RAM read records the fetch state as the program's own does; every
// other read, and any read while a watch hook is set or a DMA starts, is the
// program's.
static inline uint32_t ovl_read(uint32_t address, uint32_t width) {
    const OverlayBusView* const v = ovl_bus();
    if (v && !*ovl_t.read_watch_hook && !ovl_dma_starting()) {
        const uint8_t* const p = ovl_ram_slot(v, address, width);
        if (p) {
            uint32_t value = 0;
            *v->fetch_pc = g_cpu.R[15];
            *v->bios_readable = g_cpu.R[15] <= 0x3FFFu ? 1u : 0u;
            *v->fetch_thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
            memcpy(&value, p, width);
            return value;
        }
    }
    if (width == 4u) return ovl_t.bus_read_u32(address);
    if (width == 2u) return ovl_t.bus_read_u16(address);
    return ovl_t.bus_read_u8(address);
}

static inline void ovl_write(uint32_t address, uint32_t value, uint32_t width) {
    const OverlayBusView* const v = ovl_bus();
    if (v && !*v->write_observer && !ovl_dma_starting()) {
        uint8_t* const p = ovl_ram_slot(v, address, width);
        if (p) {
            memcpy(p, &value, width);
            ++*ovl_t.io_sync_count;
            return;
        }
    }
    if (width == 4u) ovl_t.bus_write_u32(address, value);
    else if (width == 2u) ovl_t.bus_write_u16(address, value);
    else ovl_t.bus_write_u8(address, value);
}

// The attached bus's cost of one access, from its wait tables.
static inline uint32_t ovl_mem_cycles(uint32_t address, uint32_t size, uint32_t sequential) {
    const OverlayBusView* const v = ovl_bus();
    const struct RuntimeWaits* w;
    uint32_t r;
    if (!v) return ovl_t.runtime_mem_cycles(address, (uint8_t)size, sequential != 0);
    if (address > 0x0FFFFFFFu) return 1u;
    w = *v->waits;
    r = address >> 24;
    // The save bus is 8 bits wide: every access costs one byte access.
    if (r >= 14u) return w->n16[r] + 1u;
    if (size == 4u) return (sequential ? w->s32[r] : w->n32[r]) + 1u;
    return (sequential ? w->s16[r] : w->n16[r]) + 1u;
}

// A data access at 0x08000000 or above holds the GamePak bus, so the buffer
// cannot fill; outside the cartridge or with the buffer off the correction
// is 0 as well. All three are known without a call.
static inline int32_t ovl_prefetch_adjust(uint32_t cycles, uint32_t address, uint32_t pc, uint32_t thumb) {
    const uint32_t region = pc >> 24;
    if (address >= 0x08000000u || region < 8u || region > 13u || ovl_t.waits->prefetch_enabled == 0u) return 0;
    return ovl_t.runtime_prefetch_adjust(cycles, pc, thumb != 0);
}

// Dispatches from healed code to healed code go straight to the callee
// when the program says nothing else could answer them; the call stands in
// tail position where the dispatch does. Each transfer form keeps the
// answer it got (the site), and takes it again without asking while the
// quiet spell holds across the transfer, nothing is pending and no answer
// of the dispatcher has changed since.
static inline void ovl_dispatch_ask(OverlayDispatchSite* site, uint32_t target) {
    const GbaOverlayCallbacks* const t = &ovl_t;
    if (t->healed_direct_target) {
        const OverlayHostFn fn = t->healed_direct_target(target);
        if (fn) {
            if (t->healed_site_keep) t->healed_site_keep(target, site);
            fn();
            return;
        }
    }
    t->runtime_dispatch(target);
}

static inline void ovl_dispatch(OverlayDispatchSite* site, uint32_t target) {
    const GbaOverlayCallbacks* const t = &ovl_t;
    const uint64_t key = ((uint64_t)(target & ~1u) << 1) | ((g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u);
    if (site->key == key && site->generation == *t->dispatch_generation &&
        OVL_QUIET_FLAG(t->emitted_quiet) == QUENLO_OVERLAY_QUIET_TRANSFER && !*t->yield_pending) {
        OVL_QUIET_FLAG(t->emitted_quiet) = 1u;
        ++*site->calls;
        ++*t->healed_native_calls;
        // Bit 0: a dispatch to a branch to itself (kRuntimeIdleSpinVisit).
        if (site->spins) runtime_idle_backedge(target | 1u);
        site->fn();
        return;
    }
    ovl_dispatch_ask(site, target);
}

static inline void ovl_dispatch_with_exchange(OverlayDispatchSite* site, uint32_t target) {
    const GbaOverlayCallbacks* const t = &ovl_t;
    // With the trace on, the exchange is traced: the program's own path.
    if (t->healed_direct_target && !*t->trace_enabled) {
        if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;
        else g_cpu.cpsr &= ~CPSR_T_BIT;
        ovl_dispatch(site, target);
        return;
    }
    t->runtime_dispatch_with_exchange(target);
}

static inline int ovl_mod_function_entry(uint32_t pc, uint32_t mode, struct GuestCpuState* cpu) {
    const int32_t* const enabled = ovl_t.plugin_hooks_enabled;
    if (enabled && *(const volatile int32_t*)enabled == 0) return 0;
    return ovl_t.gba_mod_function_entry(pc, mode, cpu);
}

// Forms the body writes differently from the table.
// The quiet case of both written out in place as well: tcc inlines no
// function, so the common path must not be a call there either.
#define OVL_QUIET() (ovl_t.emitted_quiet && OVL_QUIET_FLAG(ovl_t.emitted_quiet))
// A spell starts only with both traces off and ends at the dispatch that
// host code turning one on makes, so the compiler may drop the trace tests
// that follow a quiet check, as in the program's own emitted code.
#if defined(__GNUC__) && !defined(__TINYC__)
#define OVL_QUIET_NO_TRACE() \
    ((*ovl_t.insn_trace != 0u || *ovl_t.trace_enabled != 0u) ? (__builtin_unreachable(), 0u) : 0u)
#else
#define OVL_QUIET_NO_TRACE() 0u
#endif
#define runtime_should_yield() ((g_cpu.R[15] > 0x3FFFu && OVL_QUIET()) ? OVL_QUIET_NO_TRACE() : ovl_should_yield())
#define runtime_tick(cycles)                                                              \
    do {                                                                                  \
        const uint32_t ovl_cycles_ = (cycles);                                            \
        if (OVL_QUIET()) {                                                                \
            *ovl_t.clock += ovl_cycles_;                                                  \
            *ovl_t.pending_cycles += ovl_cycles_;                                         \
            if ((*ovl_t.event_countdown -= ovl_cycles_) < 1) ovl_t.runtime_tick_settle(); \
        } else {                                                                          \
            ovl_tick(ovl_cycles_);                                                        \
        }                                                                                 \
    } while (0)
#define runtime_call_push_return(return_pc) ovl_call_push_return(return_pc)
// Every transfer form has a site of its own.
#define runtime_dispatch(target)              \
    do {                                      \
        static OverlayDispatchSite ovl_site_; \
        ovl_dispatch(&ovl_site_, (target));   \
    } while (0)
#define gba_mod_function_entry(pc, mode, cpu) ovl_mod_function_entry((pc), (mode), (cpu))
#define runtime_dispatch_with_exchange(target)            \
    do {                                                  \
        static OverlayDispatchSite ovl_site_;             \
        ovl_dispatch_with_exchange(&ovl_site_, (target)); \
    } while (0)
#define runtime_trace_enabled() (*ovl_t.trace_enabled)
#define runtime_mem_cycles(address, size, sequential) ovl_mem_cycles((address), (size), (sequential))
#define runtime_prefetch_adjust(cycles, address, pc, thumb) ovl_prefetch_adjust((cycles), (address), (pc), (thumb))
#define bus_read_u32(address) ovl_read((address), 4u)
#define bus_read_u16(address) ovl_read((address), 2u)
#define bus_read_u8(address) ovl_read((address), 1u)
#define bus_write_u32(address, value) ovl_write((address), (value), 4u)
#define bus_write_u16(address, value) ovl_write((address), (value), 2u)
#define bus_write_u8(address, value) ovl_write((address), (value), 1u)

// The program's resume pc, so a return into a healed function's middle
// resumes it there.
#define g_runtime_resume_pc (*ovl_t.resume_pc)

#endif

#endif
