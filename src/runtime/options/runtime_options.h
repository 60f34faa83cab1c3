#pragma once
// What the execution core takes from its surroundings instead of looking for
// it: the host fills one record at the start of a session (from the
// environment) and the core reads it; tests set the fields they need.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct RuntimeOptions {
    // The trace ring records events: asked for directly, or implied by any of
    // the dispatch-miss and abort triggers being set. Taken at runtime_trace_init.
    bool trace_events = false;
    bool insn_trace = false;

    // Abort triggers, taken at the first trace event that checks them.
    bool abort_on_bios_write = false;
    std::optional<std::uint64_t> abort_on_mem_write_addr;
    std::uint64_t abort_on_mem_write_min_frame = 0;
    std::optional<std::uint64_t> abort_on_mem_write_value;  // nothing: any value
    std::uint64_t trace_dump_depth = 0;                     // 0: the long dump
    bool abort_on_mem_read_high = false;
    std::optional<std::uint64_t> abort_after_branches;
    std::optional<std::uint64_t> abort_on_branch_pc;

    // Taken once per process at first use.
    bool yield_on_vblank = true;
    std::uint32_t present_call_depth_limit = 512;
    std::size_t present_stack_budget = 1024u * 1024u;
    std::uint32_t abort_on_irq_depth = 0;  // 0: no limit
    bool swi_log = false;                  // taken at the first SWI

    // The guest-PC sampler starts at the first bus attachment that sees this.
    bool sample = false;
    std::int64_t sample_live_seconds = 0;  // below 1: no live reports

    // Run-time diagnostics, bound before the bus is attached.
    bool hang_watchdog = false;
    std::int64_t hang_seconds = 4;  // without progress before the dump
    std::int64_t cycprobe_lo = 0;   // cycle-probe window of the guest clock
    std::int64_t cycprobe_hi = 0;   // 0: probe off
    bool phase_prof = false;

    // Self-healing diagnostics, consulted at each miss, bridge entry or heal.
    bool selfheal_verbose = false;
    // Run-time healing, consulted at each heal request: every heal compiled
    // at once on the guest thread; work-RAM code healed from snapshots.
    bool sync_overlay_heal = false;
    bool ram_overlay_heal = false;
    // Background heals land exactly this many frame steps after their
    // request (each key plus a delay below the spread, drawn with the seed),
    // the guest waiting for the worker when it is late: a healed run that
    // does not depend on the machine's speed. 0: when done.
    std::uint32_t heal_land_steps = 0;
    std::uint32_t heal_land_spread = 0;
    std::uint32_t heal_land_seed = 0;
    bool dispatch_miss_trace_all = false;                 // trace dump at every first miss
    std::optional<std::uint32_t> dispatch_miss_trace_pc;  // or at the first miss of this pc
    std::string miss_ewram_dump;                          // files for the first live RAM image; empty: none
    std::string miss_iwram_dump;
    std::string bridge_entry_ring;  // instruction ring written at every bridge entry; empty: none
    std::string bridge_abort_ring;  // and at a runaway bridge

    // The session runs every instruction through the interpreter.
    bool force_interp = false;
};

namespace runtime_options_detail {
inline RuntimeOptions& record() {
    static RuntimeOptions options;
    return options;
}
}  // namespace runtime_options_detail

// The record the core reads; defaults until the host sets one.
inline const RuntimeOptions& runtime_options() { return runtime_options_detail::record(); }
inline void runtime_set_options(const RuntimeOptions& options) { runtime_options_detail::record() = options; }
