#pragma once
// Idle-loop elision. Generated code calls runtime_idle_backedge with the loop
// head after every taken back edge of a polling loop. Once an iteration has
// provably changed nothing (registers, CPSR, prefetch head, no side-effecting
// access and no hardware event) and took the same cycles as the one before,
// the clock jumps over as many whole iterations as fit before the next
// hardware event, so the guest meets that event at the cycle it would have.
#include <cstdint>
#include <unordered_map>

struct IdleSite {
    std::uint32_t registers[15] = {};
    std::uint32_t cpsr = 0;
    std::uint32_t prefetch_head = 0;
    std::uint64_t clock = 0;
    std::uint64_t sync = 0;
    std::uint64_t delta = 0;
    std::uint64_t frame = 0;  // the picture unit's frame count at the visit
    std::uint32_t repeats = 0;
    std::uint8_t delta_valid = 0;
    std::uint8_t valid = 0;
};

extern std::unordered_map<std::uint32_t, IdleSite> g_runtime_idle_sites;
extern std::uint64_t g_runtime_idle_skip_ops;
extern std::uint64_t g_runtime_idle_elided_iterations;
extern std::uint64_t g_runtime_idle_elided_cycles;

// One visit of a polling-loop back edge; R15 holds the head, the branch's
// cycles are charged. A site with kRuntimeIdleSpinVisit set is a dispatch to
// a branch to itself in code that cannot change (runtime_idle_spins_in_place):
// it reads nothing, so hardware stepped since the last visit (an event)
// does not make it learn its iteration again.
inline constexpr std::uint32_t kRuntimeIdleSpinVisit = 1u;
void runtime_idle_backedge(std::uint32_t site);
// "[idle] ..." on standard error when anything was elided.
void runtime_idle_report();

// The two switches: 1 on, 0 off, -1 read from the environment at first use
// (CORVANTEL_IDLE_ELISION, CORVANTEL_VCOUNT_SPIN_ELISION; on unless "0").
void runtime_idle_set_switches(int elision, int vcount_spin);
// Forgets every site (what loading a machine state does) and, with
// `counters`, the report counters too.
void runtime_idle_forget(bool counters);
// The idle record as a new process has it: no sites, no counts, both
// switches read again at their next use. The exit report, registered once,
// stays registered.
void runtime_idle_reset();
