/*
 * Claims no guest function: every pc gets 0, cpu stays untouched.
 */
#include "runtime/bridge/mod_entry_slot.h"

std::uint32_t gba_mod_function_entry(std::uint32_t pc, std::uint32_t thumb, GuestCpuState* cpu) {
    (void)pc;
    (void)thumb;
    (void)cpu;
    return 0;
}
