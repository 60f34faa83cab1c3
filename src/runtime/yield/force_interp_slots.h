#pragma once
// Switches of forced interpretation that the yield check, the IRQ entry and
// the dispatcher read; the interpreter bridge sets them.
#include <cstdint>

// Nonzero answer: the PC (bit 0 clear) must run in the interpreter.
using RuntimeForceInterpPredicate = int (*)(std::uint32_t pc, std::uint32_t thumb);

extern std::uint32_t g_force_interp;  // whole session interpreted
extern RuntimeForceInterpPredicate g_runtime_force_interp_predicate;
extern std::uint32_t g_runtime_force_interp_step;  // 1 while the interpreter asks the yield check
