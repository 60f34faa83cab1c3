#pragma once
// Brings an interpreted run to the end point of a translated one: native
// code returns to the frame loop at any instruction (an interrupt entered
// where it stopped leaves the CPU at the vector), while a step of the
// interpreter's bridge runs on to its own stop. One instruction at a time,
// the interpreted run stops at exactly the record count the translated run
// left in the instruction ring.
#include <cstdint>

#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/force_interp_slots.h"

namespace quenlo_test {

// True when the ring holds exactly `records` (a run that parted from the
// translated one may pass it, or never get there within the bound).
inline bool step_to_ring_count(runtime_harness::Machine& machine, std::uint32_t records) {
    const std::uint32_t forced = g_force_interp;
    g_force_interp = 1;
    const std::uint64_t bound = 4ull * records + 100000;
    for (std::uint64_t steps = 0; runtime_insn_ring_count() < records && steps < bound; ++steps) {
        // A halted CPU runs nothing: its wait ends at the next event.
        const std::int64_t due = machine.bus().io.halt_requested ? g_runtime_event_countdown : 1;
        runtime_harness::run_frame_budget(static_cast<std::uint64_t>(due > 1 ? due : 1));
    }
    g_force_interp = forced;
    return runtime_insn_ring_count() == records;
}

}  // namespace quenlo_test
