#pragma once
// The two ways into the BIOS: a software interrupt executed by guest code and
// a hardware interrupt taken between instructions. Both switch banks, SPSR,
// LR and PC as the ARM7TDMI does; an IRQ handler is run to its return inside
// runtime_irq. The SWI-return ledger remembers where each SWI in progress
// must come back to.
#include <cstdint>
#include <vector>

extern std::uint32_t g_runtime_irq_depth;         // IRQ handlers running, nested
extern std::uint64_t g_runtime_irq_entries;       // IRQ entries since start
extern std::uint32_t g_runtime_irq_return_depth;  // depth of the last handler that returned

// Nonzero answer: the SWI was performed in host code.
using RuntimeSwiHook = int (*)(std::uint32_t swi_number);
extern RuntimeSwiHook g_runtime_swi_hook;

inline constexpr std::uint32_t kRuntimeSwiLedgerCapacity = 64;

// Low half: the return PC; high half: the address of the SWI instruction.
struct RuntimeSwiLedger {
    std::uint64_t entries[kRuntimeSwiLedgerCapacity];
    std::uint32_t count;
};
extern RuntimeSwiLedger g_runtime_swi_ledger;

inline constexpr std::uint32_t kIrqHandlerStepLimit = 4000000;

void runtime_swi(std::uint32_t swi_bits);
void runtime_swi_tls();
// 0: performed by the hook; 1: the CPU is now at the SVC vector.
int runtime_swi_enter(std::uint32_t swi_bits);
// Charges the entry as the SWI entry does (2S + 1N, the first S at the
// interrupted code's region), then runs the handler to its return.
void runtime_irq(std::uint32_t return_pc);
// The undefined-instruction exception for the instruction at insn_address
// in the current state: Undefined mode, I set, T clear, SPSR_und = the old
// CPSR, LR = the next instruction, PC = 0x04; charges its cycles.
void runtime_undefined(std::uint32_t insn_address);

// Set while the interpreter charges an instruction (or performs its SWI):
// an interrupt due then is taken in place, the CPU left at the vector for
// the interpreter to carry on with, and the entry is left when its handler
// returns, so that a handler that never acknowledges its interrupt costs no
// host stack per entry. A loop entry whose handler has just returned lets
// the interrupt wait for the next charge instead, after the loop has left.
extern std::uint8_t g_runtime_irq_in_place;
class RuntimeIrqInPlaceScope {
public:
    RuntimeIrqInPlaceScope() : saved_(g_runtime_irq_in_place) { g_runtime_irq_in_place = 1; }
    ~RuntimeIrqInPlaceScope() { g_runtime_irq_in_place = saved_; }
    RuntimeIrqInPlaceScope(const RuntimeIrqInPlaceScope&) = delete;
    RuntimeIrqInPlaceScope& operator=(const RuntimeIrqInPlaceScope&) = delete;

private:
    std::uint8_t saved_;
};
// Set while the frame loop runs native code (runtime_loop_dispatch): an
// interrupt due in a charge of native code is not entered there, where its
// handler would add host frames at every entry of a guest that nests without
// end. It is noted instead, every yield check and dispatch then makes native
// code return, and the loop takes the entry in place at the instruction where
// native code stopped, the one the charge would have interrupted.
extern std::uint8_t g_runtime_irq_defer;
// An entry is noted and not yet taken.
extern std::uint8_t g_runtime_irq_deferred;
class RuntimeIrqDeferScope {
public:
    explicit RuntimeIrqDeferScope(bool on) : saved_(g_runtime_irq_defer) { g_runtime_irq_defer = on ? 1 : 0; }
    ~RuntimeIrqDeferScope() { g_runtime_irq_defer = saved_; }
    RuntimeIrqDeferScope(const RuntimeIrqDeferScope&) = delete;
    RuntimeIrqDeferScope& operator=(const RuntimeIrqDeferScope&) = delete;

private:
    std::uint8_t saved_;
};
// Takes a noted entry in place when the interrupt is still due (an exception
// return since may have masked it); true when it was taken.
bool runtime_irq_take_deferred();
// Entries taken in place and not yet left.
std::uint32_t runtime_irq_in_place_count();
// A loaded machine state has no handler in progress that it knows of: the
// entries taken in place are dropped from the depth as well.
void runtime_irq_in_place_forget();
// After an exception return or an interpreted mode change, with the mode
// the CPU was in before it.
void runtime_check_svc_return(std::uint32_t mode_before);

void runtime_swi_ledger_save(std::vector<std::uint64_t>& out);
// More than 64 entries: std::invalid_argument, ledger unchanged.
void runtime_swi_ledger_restore(const std::vector<std::uint64_t>& entries);
void runtime_swi_ledger_clear();

// The exception block's record as a new process has it: depths, entry
// count, SWI hook and ledger, entries taken in place, the nesting limit
// read again at the next entry, and the entry logs.
void runtime_exceptions_reset();
void runtime_entry_logs_reset();

// Binds the exception-return and direct-boot links of the CPU record.
void runtime_exceptions_bind_cpu();

// Diagnostic rings of IRQ and SWI entries.
struct IrqLogRecord {
    std::uint64_t cycles;
    std::uint32_t source;
    std::uint32_t return_pc;
    std::uint32_t cpsr;
    std::uint32_t from_halt;
};

struct SwiLogRecord {
    std::uint64_t cycles;
    std::uint32_t imm;
    std::uint32_t return_pc;
    std::uint32_t r0;
    std::uint32_t r1;
    std::uint32_t r2;
    std::uint32_t lr;
    std::uint32_t iwflags;
};

inline constexpr std::uint32_t kRuntimeEntryLogCapacity = 0x20000;

void runtime_irq_log_add(std::uint32_t source, std::uint32_t return_pc, std::uint32_t cpsr);
std::uint32_t runtime_irq_log_count();
std::uint32_t runtime_irq_log_copy(IrqLogRecord* out, std::uint32_t max);
std::uint32_t runtime_irq_log_write_csv(const char* path);

// Records only when CORVANTEL_SWI_LOG is present (looked up at the first SWI).
void runtime_swi_log_add(std::uint32_t imm, std::uint32_t return_pc, std::uint32_t r0, std::uint32_t r1,
                         std::uint32_t r2, std::uint32_t lr, std::uint32_t iwflags);
bool runtime_swi_log_enabled();
std::uint32_t runtime_swi_log_count();
std::uint32_t runtime_swi_log_copy(SwiLogRecord* out, std::uint32_t max);
std::uint32_t runtime_swi_log_write_csv(const char* path);
