/*
 * Serves a guest pc that reached the miss path, either by running a healed function or by handing
 * it to the interpreter bridge. dispatch_miss first calls dispatch_miss_heals, which saves a RAM
 * image if one is named, applies the strict-static check, counts the miss in
 * g_runtime_dispatch_misses and asks for a heal; its answer decides whether healed_dispatch is
 * tried before the bridge. A pc's count picks out its first miss and is handed on to
 * runtime_heal_hot. The small functions at the end read or clear the same map for the reports.
 */
#include "runtime/misses/dispatch_miss.h"

#include <cstdio>
#include <cstring>

#include "bridge_detail.h"
#include "gba/bus/gba_bus.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "runtime/bridge/bridge.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/fatal/fatal.h"
#include "runtime/misses/report_state.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"

using quenlo::log::Module;

std::map<std::uint32_t, DispatchMissRecord> g_runtime_dispatch_misses;
std::uint64_t g_runtime_interpreted_insns = 0;
RuntimeBridgeRun g_runtime_miss_bridge = bridge_run;

namespace {

// Stands in for a trace_dump_depth of 0, so leaving that option at zero asks for 512 and not for
// an empty dump.
constexpr std::uint32_t kDefaultMissTraceDepth = 512;

// Ties a RAM range, both ends inclusive, to the option naming its dump file and the flag noting
// that it was written. The member pointers let one loop serve both RAMs.
struct RamCapture {
    std::uint32_t first;
    std::uint32_t last;
    std::string RuntimeOptions::*path;
    const char* name;
    bool miss_report_state::ReportState::*written;
};
constexpr RamCapture kCaptures[] = {
    {0x02000000, 0x0203FFFF, &RuntimeOptions::miss_ewram_dump, "EWRAM",
     &miss_report_state::ReportState::ewram_captured},
    {0x03000000, 0x03007FFF, &RuntimeOptions::miss_iwram_dump, "IWRAM",
     &miss_report_state::ReportState::iwram_captured},
};

// One live RAM image per process, at the first miss in that RAM.
void capture_ram(std::uint32_t pc) {
    auto& state = miss_report_state::state();
    for (const RamCapture& c : kCaptures) {
        // The ranges do not overlap, so at most one row fits a pc and the returns below skip
        // nothing. A mirrored address such as 0x02040000 fits neither row.
        if (state.*c.written || pc < c.first || pc > c.last) continue;
        const std::string& named = runtime_options().*c.path;
        if (named.empty() || g_runtime_bus == nullptr) return;
        const char* path = named.c_str();
        const bool ewram = c.first == 0x02000000;
        if (corvantel::platform::write_made_file(path, ewram ? g_runtime_bus->ewram : g_runtime_bus->iwram,
                                                 ewram ? sizeof g_runtime_bus->ewram : sizeof g_runtime_bus->iwram) !=
            corvantel::platform::WriteStatus::ok)
            return;
        // Set only after a successful write: a failed one returns above, and the next miss in that
        // RAM tries again.
        state.*c.written = true;
        quenlo::log::message(Module::runtime_arm, "captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n",
                             c.name, pc, path);
        return;
    }
}

bool trace_wanted_for(std::uint32_t pc) {
    const RuntimeOptions& o = runtime_options();
    return o.dispatch_miss_trace_all || o.dispatch_miss_trace_pc == pc;
}

// The caller has already counted the miss, so whatever reads the map from here on finds this pc
// with a count of 1.
void first_miss_notes(std::uint32_t pc, std::uint32_t thumb) {
    runtime_write_miss_reports("running");
    char symbol[96] = "";
    std::uint32_t offset = 0;
    if (const char* name = runtime_guest_symbol(pc, &offset))
        std::snprintf(symbol, sizeof symbol, " <near %s+0x%X>", name, offset);
    const char* mode = thumb ? "thumb" : "arm";
    if (runtime_options().selfheal_verbose) {
        const char* hint = pc < 0x4000
                               ? "Re-run `tarnmill --bios bios/gba_bios.bin --config bios/gba_bios.toml` after merging "
                                 "the proposal."
                               : "Merge the proposal into game.toml and regenerate.";
        quenlo::log::message(
            Module::runtime_arm,
            "SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated function; bridging "
            "through the interpreter and recording for a TOML proposal (Stage-1 self-healing; NOT fully "
            "static). %s\n",
            pc, symbol, mode, hint);
    } else if (!miss_report_state::state().notice_printed) {
        // Without the verbose option one notice stands for every miss until the report state is
        // reset.
        miss_report_state::state().notice_printed = true;
        quenlo::log::message(Module::self_heal,
                             "NOT_STATIC; missing static coverage detected; interpreter bridge active, recording a "
                             "TOML proposal. Set CORVANTEL_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
    }
    if (trace_wanted_for(pc)) {
        const std::uint64_t depth = runtime_options().trace_dump_depth;
        quenlo::log::message(Module::runtime_trace, "dispatch-miss trace for pc=0x%08X\n", pc);
        runtime_trace_dump(depth == 0 ? kDefaultMissTraceDepth : static_cast<std::uint32_t>(depth));
    }
}

}  // namespace

bool dispatch_miss_heals(std::uint32_t target) {
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    // Bit 0 is dropped from the key and the mode comes from the CPSR: target 0x08000101 with the T
    // bit set gives pc 0x08000100, thumb 1.
    const std::uint32_t pc = target & ~1u;
    capture_ram(pc);
    // Read at every miss, as at every bridge run and forced interpretation
    // (the environment is scanned again only after it changed).
    if (runtime_bridge::strict_static_watched())
        raise_fatal(
            "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) \xE2\x80\x94 interpreter and overlay "
            "fallback are disabled. Add reviewed static discovery/code-copy metadata and regenerate.\n",
            pc, thumb ? "thumb" : "arm");
    DispatchMissRecord& record = g_runtime_dispatch_misses[pc];
    // Overwritten at each miss, so a pc missed in both modes keeps the latest one.
    record.thumb = static_cast<std::uint8_t>(thumb);
    // The test sees the count before the increment, so the notes run once per pc until the map is
    // cleared.
    if (record.count++ == 0) {
        miss_report_detail::note_guest_thread();
        first_miss_notes(pc, thumb);
    }
    // Forced interpretation neither asks for heals nor runs healed code. A
    // bridge that stopped here for the frame loop asked at its own entry:
    // this pc lies inside that code, and a heal from here would be one more
    // function for every frame end the code spans.
    const bool resumed = g_runtime_bridge_left_at == (pc | thumb | 2u);
    // Cleared whether or not it matched, so a mark affects one miss at most. Since the compared
    // value includes bit 1, a cleared mark matches no pc, not even ARM pc 0.
    g_runtime_bridge_left_at = 0;
    if (g_force_interp || resumed) return false;
    if ((runtime_heal_request(pc, thumb) & 0xFF) != 0) return true;
    runtime_heal_hot(record.count, pc, thumb);
    return false;
}

int dispatch_miss(std::uint32_t target) {
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    const std::uint32_t pc = target & ~1u;
    if (dispatch_miss_heals(target)) {
        // A result of 0 falls through to the bridge, so the pc is still interpreted.
        if (const int ran = healed_dispatch(pc, thumb)) return ran;
    }
    return g_runtime_miss_bridge(pc, thumb, 0, 0);
}

void runtime_reset_miss_stats() {
    g_runtime_dispatch_misses.clear();
    g_runtime_interpreted_insns = 0;
}

std::vector<DispatchMissListEntry> runtime_collect_dispatch_misses() {
    std::vector<DispatchMissListEntry> list;
    list.reserve(g_runtime_dispatch_misses.size());
    for (const auto& [pc, r] : g_runtime_dispatch_misses) list.push_back({pc, r.thumb, r.count});
    return list;
}

bool runtime_has_dispatch_misses() { return !g_runtime_dispatch_misses.empty(); }

// Counts distinct pcs, not misses: one pc missed 50 times adds 1.
std::uint32_t runtime_dispatch_miss_count() { return static_cast<std::uint32_t>(g_runtime_dispatch_misses.size()); }

std::uint64_t runtime_interpreted_insn_count() { return g_runtime_interpreted_insns; }
