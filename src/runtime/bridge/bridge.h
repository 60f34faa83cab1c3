#pragma once
// The way from generated code into the reference interpreter: one forced
// instruction at a time (force_interp) or a whole guest function that has
// no host function (bridge_run), with the conversion between g_cpu and the
// interpreter's register block and the break-instruction classifier of
// native-region mode.
#include <cstdint>

#include "armv4t/interpreter/interpreter_state.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/yield/force_interp_slots.h"

namespace gba {
class GbaBus;
}

// The built-in instruction limit of bridge_run (its excess is fatal).
inline constexpr std::uint64_t kBridgeDefaultLimit = 200000000;

// One guest instruction, the one at g_cpu.R[15], in the interpreter.
void force_interp();

// Up to max_steps (at least 1) calls' worth of force_interp in one call,
// with the interpreter's register block kept between the instructions; the
// steps taken. It stops early after any step at which a session loop that
// calls force_interp would do more than call it again: a new frame, HALT, a
// SWI or exception, a yield, a charge that settled an event or interrupt.
std::uint64_t force_interp_steps(std::uint64_t max_steps);

// Interprets from pc (thumb 0 ARM, 1 Thumb) until a stop rule holds.
// stop_pc 0: the stop comes from the call-return stack; limit 0: the
// built-in limit. 1: stopped by a rule; 0: a caller-given limit ran out.
int bridge_run(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc, std::uint64_t limit);

// Where the last bridge left its code unfinished for the frame loop (a
// frame end or a yield): pc | thumb | 2, else 0. The dispatch there goes on
// inside code already asked for, not at an entry of its own.
extern std::uint32_t g_runtime_bridge_left_at;

// The guard of CORVANTEL_STRICT_STATIC: report and abort.
[[noreturn]] void runtime_forbid_interpreter(std::uint32_t pc, const char* what);

void runtime_cpu_to_interpreter(const GuestCpuState& cpu, armv4t::InterpreterState& state);
void runtime_interpreter_to_cpu(const armv4t::InterpreterState& state, GuestCpuState& cpu);

// 1: the instruction at R15 only touches registers or plain memory, so it
// may run inside a native region; else 0.
std::uint8_t classify_break_instruction(const gba::GbaBus& bus, const GuestCpuState& cpu);

// CORVANTEL_FORCE_INTERP: on when set, non-empty and not starting with "0".
bool runtime_force_interp_requested();
// The interpreter bridge's record as a new process has it: the step-run
// count and the fetch queue. Its decode caches only remember decodings.
void runtime_bridge_reset();

// Fills the execution core's link slot through which the IRQ entry runs a
// handler interpreted.
void runtime_bridge_bind_core_links();
