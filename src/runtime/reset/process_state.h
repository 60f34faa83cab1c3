#pragma once
// One reset of everything a run leaves behind in the process: the console
// model's hook slots, the execution core's hook slots and frame hooks, and
// the core's counters and switches, ending with the power-on registers of
// g_cpu. A new process-wide slot is added here and nowhere else; the game
// session, the machine harness and the test fixtures all call this.
void runtime_reset_process_state();
