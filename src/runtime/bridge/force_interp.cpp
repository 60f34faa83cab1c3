// One guest instruction through the interpreter, for sessions (or PCs) that
// run interpreted: honours the yield check exactly as generated code does,
// and charges the instruction's cycles through the scheduler.
#include <cstdio>

#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/interpreter.h"
#include "bridge_detail.h"
#include "platform/env/env_switch.h"
#include "platform/log/messages.h"
#include "runtime/bridge/bridge.h"
#include "runtime/bridge/cycprobe_label.h"
#include "runtime/bridge/force_interp_bus.h"
#include "runtime/bridge/mod_entry_slot.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/fatal/fatal.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"

using quenlo::log::Module;

namespace runtime_bridge {

bool strict_static() { return runtime_env::switch_on("CORVANTEL_STRICT_STATIC"); }

namespace {

// The same switch for the per-instruction path: still read at every call,
// but the environment is scanned again only after it changed.
constinit runtime_env::WatchedSwitch g_strict_static("CORVANTEL_STRICT_STATIC");

}  // namespace

bool strict_static_watched() { return g_strict_static.on(); }

CycleProbeLabel::CycleProbeLabel(const char* label) { g_runtime_cycprobe_label = label; }
CycleProbeLabel::~CycleProbeLabel() { g_runtime_cycprobe_label = "gen"; }

}  // namespace runtime_bridge

namespace {

constexpr std::uint32_t kForbidTraceDepth = 96;

// BIOS reads while the CPU sleeps inside the BIOS return what it fetched
// last; while running, the yield check refreshes the latch instead.
void settle_bios_access(gba::GbaBus& bus) {
    const std::uint32_t pc = g_cpu.R[15];
    bus.bios_readable = pc <= 0x3FFF ? 1 : 0;
    if (pc <= 0x3FFF && bus.io.halt_requested) bus.bios_latch = bus.open_bus_value(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

// Decoding is a pure function of the opcode, its address and the state, so
// the record decoded at an address is used again while the same opcode is
// fetched there (code in RAM that changes is decoded anew).
struct DecodedSlot {
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint8_t thumb = 0;
    std::uint8_t valid = 0;
    armv4t::DecodedInsn insn;
};

constexpr std::uint32_t kDecodedSlots = 1024;
DecodedSlot g_decoded[kDecodedSlots];

// The fetch goes to the bus at every instruction; only the decoding is kept.
const armv4t::DecodedInsn& fetch_decoded(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
    const std::uint32_t opcode = thumb ? (bus.read16(pc) & 0xFFFFu) : bus.read32(pc);
    DecodedSlot& slot = g_decoded[(pc >> 1) & (kDecodedSlots - 1)];
    const std::uint8_t state = thumb ? 1 : 0;
    if (slot.valid && slot.pc == pc && slot.opcode == opcode && slot.thumb == state) [[likely]]
        return slot.insn;
    if (thumb) armv4t::decode_thumb(&slot.insn, opcode, pc);
    else armv4t::decode_arm(&slot.insn, opcode, pc);
    slot.pc = pc;
    slot.opcode = opcode;
    slot.thumb = state;
    slot.valid = 1;
    return slot.insn;
}

}  // namespace

bool runtime_force_interp_requested() { return runtime_options().force_interp; }

void runtime_forbid_interpreter(std::uint32_t pc, const char* what) {
    quenlo::log::message(Module::runtime_arm,
                         "STRICT_STATIC %s interpreter execution for pc=0x%08X is forbidden; use verified AOT "
                         "coverage.\n",
                         what, pc);
    runtime_trace_dump(kForbidTraceDepth);
    std::abort();
}

void force_interp() {
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus) return;
    const bool thumb_now = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    if (gba_mod_function_entry(g_cpu.R[15], thumb_now ? 1 : 0, &g_cpu) != 0) return;

    g_runtime_force_interp_step = 1;
    const std::uint32_t yield = runtime_should_yield();
    g_runtime_force_interp_step = 0;
    if ((yield & 0xFF) != 0) return;
    if (runtime_bridge::strict_static_watched()) runtime_forbid_interpreter(g_cpu.R[15], "forced");

    // Dead once copied back, before anything that can re-enter (SWI, IRQ),
    // so one record serves every call without being cleared each time.
    static armv4t::InterpreterState state;
    state.psr = 0;
    runtime_cpu_to_interpreter(g_cpu, state);
    const std::uint32_t pc = state.r[15];
    const bool thumb = state.thumb != 0;
    const std::uint32_t mode_before = state.mode();
    bus->bios_readable = pc <= 0x3FFF ? 1 : 0;
    if (g_runtime_insn_trace) runtime_insn_fp();

    const armv4t::DecodedInsn& insn = fetch_decoded(*bus, pc, thumb);
    ForceInterpBus adapter(bus);
    std::uint32_t cycles = 1;
    const std::uint32_t status = armv4t::execute_on(state, adapter, insn, &cycles);
    if (status == armv4t::kExecNotImplemented) {
        runtime_interpreter_to_cpu(state, g_cpu);
        raise_fatal(
            "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot execute "
            "this op; add its lowering in src/armv4t/interpreter.\n",
            "NotImplemented", pc);
    }
    ++g_runtime_interpreted_insns;

    // An interrupt due while this instruction is charged is taken in place.
    // Nothing that calls force_interp has the switch on, so plain stores do.
    g_runtime_irq_in_place = 1;
    if (status == armv4t::kExecUndefined) [[unlikely]] {
        runtime_interpreter_to_cpu(state, g_cpu);
        runtime_undefined(pc);
    } else if (status == armv4t::kExecSwi) {
        runtime_interpreter_to_cpu(state, g_cpu);
        g_cpu.R[15] = pc + runtime_bridge::insn_bytes(thumb);
        // The SWI entry charges its own cycles; it may run force_interp
        // again, so the comment is taken first.
        const std::uint32_t comment = insn.aux_imm;
        runtime_swi(comment);
    } else {
        runtime_interpreter_to_cpu(state, g_cpu);
        if (status == armv4t::kExecExceptionReturn) runtime_check_svc_return(mode_before);
        runtime_bridge::CycleProbeLabel label("finterp");
        runtime_tick(cycles);
    }
    g_runtime_irq_in_place = 0;
    settle_bios_access(*bus);
}
