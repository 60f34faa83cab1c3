/*
 * Builds a table of callbacks that let code holding its own CPU record use the runtime's real
 * register, status and exception routines. Each callback copies the record into the global g_cpu,
 * runs the routine there and copies the result back. Since g_cpu and the wait tables are shared by
 * all callbacks, calls must not overlap.
 */
#include "real_cpu_services.h"

#include <cstring>

#include "gba/bus/wait_states.h"
#include "runtime/cpu/cpu_state.h"

namespace {

// The runtime works on its own g_cpu: copy the record in, run, copy it out.
template <typename F>
auto on(void* cpu, F&& f) {
    // The size is that of g_cpu, so the caller's record must have the same size and layout.
    std::memcpy(&g_cpu, cpu, sizeof g_cpu);
    // A destructor does the copy back so that it happens after f has run and its result is formed,
    // for void and value results alike.
    struct CopyOut {
        void* cpu;
        ~CopyOut() { std::memcpy(cpu, &g_cpu, sizeof g_cpu); }
    } copy_out{cpu};
    return f();
}

}  // namespace

FlatCpuServices real_cpu_services(const RealWaitTables& waits) {
    // The tables are global: a later call replaces them for services handed out earlier too.
    std::memcpy(g_runtime_waits.n16, waits.n16, 16);
    std::memcpy(g_runtime_waits.s16, waits.s16, 16);
    std::memcpy(g_runtime_waits.n32, waits.n32, 16);
    std::memcpy(g_runtime_waits.s32, waits.s32, 16);
    g_runtime_cpu_bindings = RuntimeCpuBindings{};
    FlatCpuServices s{};
    s.read_user_reg = [](void* cpu, std::uint32_t reg) { return on(cpu, [&] { return runtime_read_user_reg(reg); }); };
    s.write_user_reg = [](void* cpu, std::uint32_t reg, std::uint32_t value) {
        on(cpu, [&] { runtime_write_user_reg(reg, value); });
    };
    s.mrs_spsr = [](void* cpu) { return on(cpu, [] { return runtime_mrs_spsr(); }); };
    s.msr_cpsr = [](void* cpu, std::uint32_t value, std::uint32_t fields) {
        on(cpu, [&] { runtime_msr_cpsr(value, fields); });
    };
    s.msr_spsr = [](void* cpu, std::uint32_t value, std::uint32_t fields) {
        on(cpu, [&] { runtime_msr_spsr(value, fields); });
    };
    s.exception_return_refill = [](void* cpu, std::uint32_t pc) {
        return on(cpu, [&] { return runtime_exception_return_refill(pc); });
    };
    s.exception_return = [](void* cpu, std::uint32_t pc) { on(cpu, [&] { runtime_exception_return(pc); }); };
    s.restore_cpsr_from_spsr = [](void* cpu) { on(cpu, [] { runtime_restore_cpsr_from_spsr(); }); };
    return s;
}
