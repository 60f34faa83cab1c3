#pragma once
// One reset of everything a run leaves behind in the process: each state
// record of the execution core (scheduler, dispatcher, exceptions, healed
// registry, heal service, native regions, function hooks, trace, idle,
// misses, yield, diagnostics), the console model's hook slots and the
// power-on registers of g_cpu, then the resets the layers above registered.
// The game session, the machine harness and the test fixtures all call this.
//
// Left alone on purpose: what static constructors registered before main
// (generated dispatch and name tables, RAM-code view tables, the core's
// link slots) and what the program fills before a session starts (the mod
// slots, the mod catalog).
void runtime_reset_process_state();

// A layer above the runtime adds the reset of its own process-wide state
// here, from a static initialiser in the object that holds that state (an
// object the linker dropped has no state to reset). The resets run after
// the core's own, in registration order; false when the table is full.
using ProcessStateReset = void (*)();
bool runtime_register_process_reset(ProcessStateReset reset);
