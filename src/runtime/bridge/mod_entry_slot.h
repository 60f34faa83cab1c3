#pragma once
// The run-time recompiler's plug-in hooks as the interpreter paths see them.
// No plug-in loader exists in this build, so nothing ever takes a function
// over and the answer is always 0.
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

// 1: a trusted plug-in hook handled the guest function at pc (it may have
// changed *cpu); 0: interpret as usual.
// Inline: the interpreter paths ask it before every instruction.
inline std::uint32_t gba_mod_function_entry(std::uint32_t pc, std::uint32_t thumb, GuestCpuState* cpu) {
    (void)pc;
    (void)thumb;
    (void)cpu;
    return 0;
}
