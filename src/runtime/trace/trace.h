#pragma once
// The runtime trace: a ring of the newest 4096 control-flow and memory
// events with the registers at each, printed on fatal errors and copied by
// the debug server, plus environment-chosen abort triggers.
#include <cstddef>
#include <cstdint>

struct RuntimeTraceEntry {
    std::uint32_t seq;
    std::uint64_t cycles;
    std::uint32_t kind;
    std::uint32_t pc;
    std::uint32_t cpsr;
    std::uint32_t addr;
    std::uint32_t value;
    std::uint32_t aux;
    std::uint32_t r0, r1, r2, r3, r4, r5;
    std::uint32_t r12;
    std::uint32_t sp;
    std::uint32_t lr;
};

inline constexpr std::uint32_t RUNTIME_TRACE_DISPATCH = 1;
inline constexpr std::uint32_t RUNTIME_TRACE_EXCHANGE = 2;
inline constexpr std::uint32_t RUNTIME_TRACE_SWI = 3;
inline constexpr std::uint32_t RUNTIME_TRACE_MEM_WRITE = 4;
inline constexpr std::uint32_t RUNTIME_TRACE_BRANCH = 5;
inline constexpr std::uint32_t RUNTIME_TRACE_IRQ = 6;
inline constexpr std::uint32_t RUNTIME_TRACE_CALL = 7;
inline constexpr std::uint32_t RUNTIME_TRACE_MEM_READ = 8;
inline constexpr std::uint32_t RUNTIME_TRACE_CODE_MISMATCH = 9;

inline constexpr std::uint32_t kRuntimeTraceRingSize = 4096;

extern std::uint32_t g_runtime_trace_enabled;

// Name printed for a kind ("unknown" for any other value).
const char* runtime_trace_kind_name(std::uint32_t kind);

// Reads the trace switches, restarts the trace ring, the instruction ring's
// counters and the guest clock.
void runtime_trace_init();
// The trace record as a new process has it: an empty ring, both traces
// off, the instruction ring given back, the abort triggers read again.
void runtime_trace_reset();

inline std::uint32_t runtime_trace_enabled() { return g_runtime_trace_enabled; }

// Records when tracing is on.
void runtime_trace_event(std::uint32_t kind, std::uint32_t pc, std::uint32_t addr, std::uint32_t value,
                         std::uint32_t aux);
// Records unconditionally, then checks the abort triggers.
void runtime_trace(std::uint32_t kind, std::uint32_t pc, std::uint32_t addr, std::uint32_t value, std::uint32_t aux);
// Prints the newest min(depth, held) events to standard error, oldest first.
void runtime_trace_dump(std::uint32_t depth);
// Copies the newest min(held, max) events, oldest first; 0 while tracing is off.
std::uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, std::uint32_t max);
// Events held (0..4096).
std::uint32_t runtime_trace_count();

// The current R15, for callers that must not include the CPU record.
std::uint32_t runtime_current_pc();

namespace runtime_trace_detail {
// The abort triggers, consulted by runtime_trace after recording `e`.
void check_abort_triggers(const RuntimeTraceEntry& e);
// Forgets the switch values read so far (tests change the environment).
void reset_abort_triggers();
// " <name+0xOFF>" for a guest pc or data address, or "".
void format_pc_symbol(char* out, std::size_t size, std::uint32_t pc);
void format_data_symbol(char* out, std::size_t size, std::uint32_t address);
}  // namespace runtime_trace_detail
