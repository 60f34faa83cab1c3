// The debug abort triggers of the runtime trace: each switch is read once,
// at its first use, and a trigger that fires prints, dumps and aborts.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/log/messages.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"

using quenlo::log::Module;

namespace {

constexpr std::uint32_t kShortDump = 96;
constexpr std::uint32_t kLongDump = 160;

// A cached copy of the options. All of it is fixed after the first read except branches_left,
// which is a live countdown.
struct Triggers {
    bool read = false;
    bool bios_write = false;
    std::optional<std::uint64_t> write_addr;
    std::uint64_t write_min_frame = 0;
    std::optional<std::uint64_t> write_value;  // nothing: any value
    std::uint32_t write_dump_depth = kLongDump;
    bool read_high = false;
    std::optional<std::uint64_t> branches_left;
    std::optional<std::uint64_t> branch_pc;
};
Triggers g_triggers;

void read_switches() {
    Triggers& t = g_triggers;
    t.read = true;
    const RuntimeOptions& o = runtime_options();
    t.bios_write = o.abort_on_bios_write;
    t.write_addr = o.abort_on_mem_write_addr;
    t.write_min_frame = o.abort_on_mem_write_min_frame;
    t.write_value = o.abort_on_mem_write_value;
    // A value with bit 63 set cannot be a 32-bit store value and stands for "any value", so the
    // filter is removed.
    if (t.write_value && (*t.write_value >> 63) != 0) t.write_value.reset();
    const std::uint64_t depth = o.trace_dump_depth;
    // A depth of 0 selects the default of 160 events.
    t.write_dump_depth = depth == 0 ? kLongDump : static_cast<std::uint32_t>(depth);
    t.read_high = o.abort_on_mem_read_high;
    t.branches_left = o.abort_after_branches;
    t.branch_pc = o.abort_on_branch_pc;
}

// Never returns, so at most one trigger fires per process. The dump has to come before abort,
// which ends the process on the spot.
[[noreturn]] void fire(std::uint32_t depth) {
    std::fflush(stderr);
    runtime_trace_dump(depth);
    std::abort();
}

}  // namespace

namespace runtime_trace_detail {

// Clearing the read flag makes the next memory or branch event load the options again, which also
// restores a used-up branch countdown.
void reset_abort_triggers() { g_triggers = Triggers{}; }

void check_abort_triggers(const RuntimeTraceEntry& e) {
    // Other kinds leave before the options are read, so dispatches or calls alone never load the
    // trigger settings.
    if (e.kind != RUNTIME_TRACE_MEM_WRITE && e.kind != RUNTIME_TRACE_MEM_READ && e.kind != RUNTIME_TRACE_BRANCH) return;
    if (!g_triggers.read) read_switches();
    const Triggers& t = g_triggers;
    if (e.kind == RUNTIME_TRACE_MEM_WRITE) {
        // Tested before the address trigger, so a write that satisfies both is reported as a BIOS
        // write.
        if (t.bios_write && e.addr <= 0x3FFF) {
            quenlo::log::message(Module::runtime_trace,
                                 "generated BIOS-region write pc=0x%08X addr=0x%08X value=0x%08X width=%u\n", e.pc,
                                 e.addr, e.value, e.aux);
            fire(kShortDump);
        }
        // All conditions must hold together: the address, at least write_min_frame vblanks
        // counted, and the value if one was given. Only the low 32 bits of the configured numbers
        // are compared.
        if (t.write_addr && e.addr == static_cast<std::uint32_t>(*t.write_addr) &&
            g_runtime_vblank_count >= t.write_min_frame &&
            (!t.write_value || e.value == static_cast<std::uint32_t>(*t.write_value))) {
            char pc_sym[128];
            char addr_sym[128];
            format_pc_symbol(pc_sym, sizeof pc_sym, e.pc);
            format_data_symbol(addr_sym, sizeof addr_sym, e.addr);
            quenlo::log::message(Module::runtime_trace,
                                 "mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X width=%u "
                                 "(vblanks=%llu)\n",
                                 e.pc, pc_sym, e.addr, addr_sym, e.value, e.aux,
                                 static_cast<unsigned long long>(g_runtime_vblank_count));
            fire(t.write_dump_depth);
        }
        return;
    }
    if (e.kind == RUNTIME_TRACE_MEM_READ) {
        // The first address that fires is 0x0E000000, just past the cartridge range.
        if (t.read_high && e.addr > 0x0DFFFFFF) {
            quenlo::log::message(Module::runtime_trace,
                                 "high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X width=%u\n", e.pc, e.addr,
                                 e.value, e.aux);
            fire(kLongDump);
        }
        return;
    }
    // The count is of branches let through: with 3, three branches pass and the fourth aborts;
    // with 0 the first one does. The decrement goes through g_triggers because t is a const
    // reference.
    if (g_triggers.branches_left) {
        if (*g_triggers.branches_left == 0) {
            quenlo::log::message(Module::runtime_trace, "branch abort at pc=0x%08X target=0x%08X\n", e.pc, e.addr);
            fire(kShortDump);
        }
        --*g_triggers.branches_left;
    }
    // Compares the pc recorded with the branch, not its target, which is in addr.
    if (t.branch_pc && e.pc == static_cast<std::uint32_t>(*t.branch_pc)) {
        quenlo::log::message(Module::runtime_trace, "branch-pc abort at pc=0x%08X target=0x%08X\n", e.pc, e.addr);
        fire(kLongDump);
    }
}

}  // namespace runtime_trace_detail
