/*
 * Prints a bridge run's state as three blocks: counters, recent control transfers and the latest
 * interrupt records. It mixes the run's own record with live runtime globals, and the values
 * printed with a plus sign are globals minus what the run saved at entry. The run record is only
 * read.
 */
#include "runtime/bridge/bridge_report.h"

#include <cstdio>

#include "gba/bus/gba_bus.h"
#include "platform/log/messages.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/scheduler/scheduler.h"

using quenlo::log::Module;

namespace runtime_bridge {

namespace {
constexpr std::uint32_t kReportIrqRecords = 8;
}

// A null bus is accepted; halted is then printed as 0.
void print_bridge_state(const BridgeRunRecord& run, const gba::GbaBus* bus) {
    quenlo::log::message(Module::runtime_arm,
                         "bridge state for 0x%08X: mode=%s entry_depth=%u floor=%u irq_nest=%u cpsr=0x%08X "
                         "halted=%d insns=%llu vblanks=+%llu cycles=+%llu swis=%llu irqs=%llu\n",
                         run.entry_pc, run.mode, run.entry_depth, runtime_call_stack_floor(), g_runtime_irq_depth,
                         g_cpu.cpsr, bus ? static_cast<int>(bus->io.halt_requested) : 0,
                         static_cast<unsigned long long>(run.instructions),
                         static_cast<unsigned long long>(g_runtime_vblank_count - run.vblanks_at_entry),
                         static_cast<unsigned long long>(g_runtime_clock - run.clock_at_entry),
                         static_cast<unsigned long long>(run.swis), static_cast<unsigned long long>(run.irqs));
    quenlo::log::message(Module::plain, "  last %u bridged control transfers (oldest first):\n", run.ring_count);
    // ring_next is the slot after the newest entry, so going back ring_count slots finds the
    // oldest. Adding the ring size first keeps the unsigned subtraction from wrapping: with
    // ring_next 3 and a full ring of 32, printing starts at slot 3 and ends at slot 2.
    const std::uint32_t first = (run.ring_next + kBridgeTransferRing - run.ring_count) % kBridgeTransferRing;
    for (std::uint32_t i = 0; i < run.ring_count; ++i) {
        const BridgeTransfer& t = run.ring[(first + i) % kBridgeTransferRing];
        quenlo::log::message(Module::plain, "    #%llu %c 0x%08X -> 0x%08X\n",
                             static_cast<unsigned long long>(t.instructions), t.kind, t.from, t.to);
    }
    IrqLogRecord records[kReportIrqRecords];
    // The array is uninitialised, so only the first n entries, those the copy reports as filled,
    // may be printed.
    const std::uint32_t n = runtime_irq_log_copy(records, kReportIrqRecords);
    quenlo::log::message(Module::plain, "  last %u IRQ vectors:\n", n);
    for (std::uint32_t i = 0; i < n; ++i)
        quenlo::log::message(Module::plain, "    cyc=%llu src=0x%04X ret=0x%08X cpsr=0x%08X from_halt=%u\n",
                             static_cast<unsigned long long>(records[i].cycles), records[i].source,
                             records[i].return_pc, records[i].cpsr, records[i].from_halt);
}

}  // namespace runtime_bridge
