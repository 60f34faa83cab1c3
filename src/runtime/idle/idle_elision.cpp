#include "runtime/idle/idle_elision.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus/wait_states.h"
#include "gba/ppu/ppu.h"
#include "platform/env/env_switch.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

IdleSiteTable g_runtime_idle_sites;
std::uint64_t g_runtime_idle_generation = 1;

void IdleSiteTable::clear() {
    sites_.clear();
    for (Recent& r : recent_) r = Recent{};
    ++g_runtime_idle_generation;
}
std::uint64_t g_runtime_idle_skip_ops = 0;
std::uint64_t g_runtime_idle_elided_iterations = 0;
std::uint64_t g_runtime_idle_elided_cycles = 0;

namespace {

constexpr std::uint32_t kVcountAddress = 0x04000006;

// The two switches (-1 until read) and the exit report, registered once
// for the process.
struct IdleSwitches {
    int elision = -1;
    int vcount = -1;
    bool report_registered = false;
};
IdleSwitches g_switches;

bool elision_on() {
    if (g_switches.elision < 0) g_switches.elision = runtime_env::on_unless_zero("CORVANTEL_IDLE_ELISION") ? 1 : 0;
    if (g_switches.elision && !g_switches.report_registered) {
        g_switches.report_registered = true;
        std::atexit(runtime_idle_report);
    }
    return g_switches.elision != 0;
}

bool vcount_spin_on() {
    if (g_switches.vcount < 0) g_switches.vcount = runtime_env::on_unless_zero("CORVANTEL_VCOUNT_SPIN_ELISION") ? 1 : 0;
    return g_switches.vcount != 0;
}

// The loop's own instruction at the head read bytes covering VCOUNT.
bool head_read_vcount(std::uint32_t site) {
    const RuntimeLastIoRead& r = g_runtime_last_io_read;
    return r.pc == site && r.width != 0 && r.address <= kVcountAddress &&
           static_cast<std::uint64_t>(r.address) + r.width > kVcountAddress;
}

// What loading a machine state forgets.
void forget_sites() {
    g_runtime_idle_sites.clear();
    g_runtime_vcount_elisions = 0;
}

const bool g_links_bound = [] {
    g_runtime_core_links.idle_elision_reset = forget_sites;
    return true;
}();

}  // namespace

namespace {

// One visit; `edge`, when the visit comes from an emitted back edge, learns
// the register the visit found changed.
void visit(std::uint32_t site, RuntimeIdleEdge* edge) {
    (void)g_links_bound;
    const bool spin_visit = (site & kRuntimeIdleSpinVisit) != 0;
    // A spin goes on over an event only while the next check lets it run on
    // and no frame started since its last visit: frame loops end their
    // budgets there (at a check, or at a count of cycles the skip cannot see).
    site &= ~kRuntimeIdleSpinVisit;
    if (g_runtime_native_region_mode || g_runtime_shadow_tick || !elision_on()) return;
    const std::uint64_t now = g_runtime_clock;
    const std::uint64_t sync = g_runtime_io_sync_count;
    const std::uint64_t frame = g_runtime_ppu ? g_runtime_ppu->frame_count : 0;
    IdleSite& e = g_runtime_idle_sites[site];
    // A visit not made since the last one: this one starts the site afresh.
    if (edge && edge->gap) e.valid = 0;
    const bool spin = spin_visit && e.frame == frame && runtime_yield_nothing_due();

    // The registers compared with the last visit's and recorded in one pass
    // (a skip below changes none of them).
    using Words = std::uint32_t __attribute__((vector_size(16)));
    Words now_words[4];
    Words last_words[4];
    std::memcpy(now_words, g_cpu.R, sizeof now_words);
    now_words[3][3] = 0;  // R15, the head itself
    std::memcpy(last_words, e.registers, sizeof last_words);
    const Words diff = (now_words[0] ^ last_words[0]) | (now_words[1] ^ last_words[1]) |
                       (now_words[2] ^ last_words[2]) | (now_words[3] ^ last_words[3]);
    const std::uint32_t changed = diff[0] | diff[1] | diff[2] | diff[3];
    if (edge) {
        if (changed != 0) {
            std::uint8_t reg = 0;
            while (reg < 14 && g_cpu.R[reg] == e.registers[reg]) ++reg;
            edge->reg = reg;
        }
        edge->value = g_cpu.R[edge->reg];
        edge->gap = 0;
        edge->site = site;
        edge->generation = g_runtime_idle_generation;
    }
    std::memcpy(e.registers, now_words, sizeof now_words);

    bool reset = !e.valid;
    bool vcount_spin = false;
    if (!reset) {
        // The loop's own VCOUNT read moves the sync count by one, and by one
        // more when it first brought the hardware up to date for the cycles
        // the loop had charged (which a spinning loop always has). Accepting
        // only the one would never elide a real spin.
        vcount_spin = changed == 0 && head_read_vcount(site) && vcount_spin_on();
        const bool sync_ok =
            spin || (vcount_spin ? (sync == e.sync + 1 || sync == e.sync + 2) : sync == e.sync);
        const bool same =
            changed == 0 && g_cpu.cpsr == e.cpsr && g_runtime_waits.prefetch_head == e.prefetch_head && sync_ok;
        reset = !same || now == e.clock;
    }
    if (reset) {
        e.delta_valid = 0;
        e.repeats = 0;
    } else {
        const std::uint64_t delta = now - e.clock;
        if (!e.delta_valid || e.delta != delta) {
            e.delta = delta;
            e.delta_valid = 1;
            e.repeats = 0;
        } else {
            ++e.repeats;
            const std::int64_t cd = g_runtime_event_countdown;
            if (static_cast<std::int32_t>(e.repeats) > 0 && cd > 0 && delta < static_cast<std::uint64_t>(cd)) {
                const std::uint64_t n = (static_cast<std::uint64_t>(cd) - 1) / delta;
                const std::uint64_t skip = n * delta;  // n >= 1: the countdown stays at least 1
                // A skip moves the clock and the hardware: emitted code's
                // quiet spell ends here (a visit that skips nothing keeps it).
                g_runtime_emitted_quiet = 0;
                ++g_runtime_idle_skip_ops;
                g_runtime_idle_elided_iterations += n;
                g_runtime_idle_elided_cycles += skip;
                g_runtime_pending_cycles += skip;
                g_runtime_clock += skip;
                g_runtime_event_countdown -= static_cast<std::int64_t>(skip);
                if (vcount_spin) ++g_runtime_vcount_elisions;
            }
        }
    }
    e.cpsr = g_cpu.cpsr;
    e.prefetch_head = g_runtime_waits.prefetch_head;
    e.valid = 1;
    e.clock = g_runtime_clock;
    e.sync = g_runtime_io_sync_count;
    e.frame = frame;
}

}  // namespace

void runtime_idle_backedge(std::uint32_t site) { visit(site, nullptr); }

void runtime_idle_backedge_at(RuntimeIdleEdge& edge, std::uint32_t site) { visit(site, &edge); }

void runtime_idle_report() {
    if (g_runtime_idle_elided_cycles == 0) return;
    std::fprintf(stderr, "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu site(s)\n",
                 static_cast<unsigned long long>(g_runtime_idle_elided_iterations),
                 static_cast<unsigned long long>(g_runtime_idle_elided_cycles),
                 static_cast<unsigned long long>(g_runtime_idle_skip_ops), g_runtime_idle_sites.size());
}

void runtime_idle_set_switches(int elision, int vcount_spin) {
    g_switches.elision = elision;
    g_switches.vcount = vcount_spin;
}

void runtime_idle_reset() {
    runtime_idle_forget(true);
    g_switches.elision = -1;
    g_switches.vcount = -1;
}

void runtime_idle_forget(bool counters) {
    forget_sites();
    if (!counters) return;
    g_runtime_idle_skip_ops = 0;
    g_runtime_idle_elided_iterations = 0;
    g_runtime_idle_elided_cycles = 0;
}
