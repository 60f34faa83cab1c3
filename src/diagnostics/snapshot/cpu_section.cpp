// "CPU0" writer and reader.
#include "diagnostics/snapshot/cpu_section.h"

#include <vector>

#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state_snapshot.h"
#include "runtime/exceptions/exceptions.h"

void write_cpu_section(SnapshotBytes& list) {
    write_cpu_block(list, g_cpu);

    const std::uint32_t depth = runtime_call_stack_depth();
    const std::uint32_t* entries = runtime_call_stack_entries();
    append_u32_le(list, depth);
    for (std::uint32_t i = 0; i < depth; ++i) append_u32_le(list, entries[i]);

    std::vector<std::uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    append_u32_le(list, static_cast<std::uint32_t>(ledger.size()));
    for (std::uint64_t e : ledger) {
        append_u32_le(list, static_cast<std::uint32_t>(e));
        append_u32_le(list, static_cast<std::uint32_t>(e >> 32));
    }
}

namespace {

// A CPSR the CPU can hold: one of its seven modes. Any PC is possible; one
// that points nowhere runs into open bus as on the console.
bool possible_cpu(const GuestCpuState& cpu) {
    switch (cpu.cpsr & CPSR_MODE_MASK) {
        case CPU_MODE_USER:
        case CPU_MODE_FIQ:
        case CPU_MODE_IRQ:
        case CPU_MODE_SVC:
        case CPU_MODE_ABT:
        case CPU_MODE_UND:
        case CPU_MODE_SYSTEM: return true;
        default: return false;
    }
}

}  // namespace

bool read_cpu_section(SnapshotReader& reader, bool apply) {
    if (reader.remaining() < sizeof(GuestCpuState)) return false;
    GuestCpuState block;
    if (!read_cpu_block(reader, block)) return false;
    if (!possible_cpu(block)) return false;

    // Every count is checked against the bytes really present before
    // anything is allocated for it.
    if (reader.remaining() < 4) return false;
    const std::uint32_t n = reader.read_u32();
    if (n > kCpuSectionMaxCallEntries || std::uint64_t{n} * 4 > reader.remaining()) return false;
    std::vector<std::uint32_t> calls(n);
    for (std::uint32_t& v : calls) v = reader.read_u32();

    if (reader.remaining() < 4) return false;
    const std::uint32_t m = reader.read_u32();
    if (m > kCpuSectionMaxLedgerEntries || std::uint64_t{m} * 8 > reader.remaining()) return false;
    std::vector<std::uint64_t> ledger(m);
    for (std::uint64_t& e : ledger) {
        const std::uint64_t low = reader.read_u32();
        const std::uint64_t high = reader.read_u32();
        e = low | high << 32;
    }
    if (reader.remaining() != 0 || !reader.ok) return false;
    if (!apply) return true;

    g_cpu = block;
    // No handler that was running in place before the load belongs to it.
    runtime_irq_in_place_forget();
    runtime_call_stack_restore(calls.data(), n);
    runtime_swi_ledger_restore(ledger);
    return true;
}
