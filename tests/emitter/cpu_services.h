/* The privileged CPU services of the flat runtime, reached through a table
 * that the test fills with the real runtime's services. Each gets the
 * shared object's CPU record (the 180-byte layout) to work on. C and C++. */
#ifndef QUENLO_TESTS_CPU_SERVICES_H
#define QUENLO_TESTS_CPU_SERVICES_H

#include <stdint.h>

typedef struct FlatCpuServices {
    uint32_t (*read_user_reg)(void* cpu, uint32_t reg);
    void (*write_user_reg)(void* cpu, uint32_t reg, uint32_t value);
    uint32_t (*mrs_spsr)(void* cpu);
    void (*msr_cpsr)(void* cpu, uint32_t value, uint32_t fields);
    void (*msr_spsr)(void* cpu, uint32_t value, uint32_t fields);
    uint32_t (*exception_return_refill)(void* cpu, uint32_t pc);
    void (*exception_return)(void* cpu, uint32_t pc);
    void (*restore_cpsr_from_spsr)(void* cpu);
} FlatCpuServices;

#endif
