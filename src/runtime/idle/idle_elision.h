#pragma once
// Idle-loop elision. Generated code calls runtime_idle_backedge with the loop
// head after every taken back edge of a polling loop. Once an iteration has
// provably changed nothing (registers, CPSR, prefetch head, no side-effecting
// access and no hardware event) and took the same cycles as the one before,
// the clock jumps over as many whole iterations as fit before the next
// hardware event, so the guest meets that event at the cycle it would have.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "runtime/cpu/cpu_state.h"

struct IdleSite {
    std::uint32_t registers[16] = {};  // R0-R14 at the last visit; [15] stays 0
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

// The sites by loop head. A back edge visits its site on every taken pass of
// a hot loop, so the last heads found are kept beside the map (whose nodes
// never move while they exist); clear() forgets them with the map.
class IdleSiteTable {
public:
    IdleSite& operator[](std::uint32_t head) {
        Recent& r = recent_[(head >> 1) & (kRecent - 1)];
        if (r.site != nullptr && r.head == head) [[likely]]
            return *r.site;
        IdleSite& site = sites_[head];
        r = Recent{head, &site};
        return site;
    }
    const IdleSite& at(std::uint32_t head) const { return sites_.at(head); }
    std::size_t count(std::uint32_t head) const { return sites_.count(head); }
    std::size_t size() const { return sites_.size(); }
    bool empty() const { return sites_.empty(); }
    // Forgets every site; the back edges' own records (RuntimeIdleEdge) go
    // with them.
    void clear();

private:
    struct Recent {
        std::uint32_t head = 0;
        IdleSite* site = nullptr;
    };
    static constexpr std::uint32_t kRecent = 16;
    std::unordered_map<std::uint32_t, IdleSite> sites_;
    Recent recent_[kRecent];
};

extern IdleSiteTable g_runtime_idle_sites;
// Moves whenever the sites are forgotten; starts at 1.
extern std::uint64_t g_runtime_idle_generation;

// What one back edge in emitted code keeps between its visits: a visit
// elides nothing unless every register holds what it held at the visit
// before, so a visit that finds the register that changed last time
// changed again cannot find the loop idle and is not made. The next visit
// made then starts the site afresh, as after a change.
struct RuntimeIdleEdge {
    std::uint64_t generation = 0;  // g_runtime_idle_generation at the last visit made; 0: none
    std::uint32_t site = 0;
    std::uint32_t value = 0;  // R[reg] at the last visit
    std::uint8_t reg = 0;     // the register that changed at the last visit made
    std::uint8_t gap = 0;     // a visit was not made since
};
void runtime_idle_backedge_at(RuntimeIdleEdge& edge, std::uint32_t site);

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

// The visit of `site` from the back edge `edge`, skipped where it cannot
// find the loop idle.
[[gnu::always_inline]] inline void runtime_idle_backedge_filtered(RuntimeIdleEdge& edge, std::uint32_t site) {
    if (edge.generation == g_runtime_idle_generation && edge.site == site) [[likely]] {
        const std::uint32_t value = g_cpu.R[edge.reg];
        if (value != edge.value) [[likely]] {
            edge.value = value;
            edge.gap = 1;
            return;
        }
    }
    runtime_idle_backedge_at(edge, site);
}
