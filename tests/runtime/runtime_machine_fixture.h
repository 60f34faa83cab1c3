#pragma once
// A real console (bus, I/O block and PPU) attached to the execution core, with the
// core's globals put back to their start values around every test. The
// dispatcher is replaced by a table of test host functions keyed by PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "gba/bus/wait_states.h"
#include "gba/console/console.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/memory/memory.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/core_links.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

namespace runtime_test {

// Host functions the fake dispatcher serves, and the PCs it was asked for.
inline std::map<std::uint32_t, std::function<void()>> g_host_functions;
inline std::vector<std::uint32_t> g_dispatched;

inline void call_current_host_function() {
    auto it = g_host_functions.find(g_cpu.R[15] & ~1u);
    if (it != g_host_functions.end()) it->second();
}

inline RuntimeHostFunction fake_native_dispatch(std::uint32_t pc) {
    g_dispatched.push_back(pc);
    return g_host_functions.count(pc & ~1u) ? call_current_host_function : nullptr;
}

// Every process-wide slot and counter, then the fake dispatcher's tables.
inline void reset_core_globals() {
    runtime_reset_process_state();
    g_host_functions.clear();
    g_dispatched.clear();
}

// System mode, interrupts enabled, executing from IWRAM.
inline void reset_cpu_running() {
    runtime_reset_cpu_direct_boot(0x03000000);
    g_cpu.cpsr = CPU_MODE_SYSTEM;
}

class RuntimeMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_links = g_runtime_core_links;
        reset_core_globals();
        console = std::make_unique<gba::Console>();
        bus = &console->bus();
        ppu = &console->ppu();
        runtime_attach_bus(bus);
        runtime_set_ppu(ppu);
        g_runtime_core_links.native_dispatch = fake_native_dispatch;
        reset_cpu_running();
        runtime_resync_now();
    }

    void TearDown() override {
        runtime_attach_bus(nullptr);
        runtime_set_ppu(nullptr);
        reset_core_globals();
        g_runtime_core_links = saved_links;
    }

    // Charges `total` cycles in steps of `step`, as guest instructions would.
    static void charge(std::uint64_t total, std::uint32_t step = 1) {
        while (total != 0) {
            const std::uint32_t c = total < step ? static_cast<std::uint32_t>(total) : step;
            runtime_tick(c);
            total -= c;
        }
    }

    // The BIOS IRQ vector as a host function: acknowledge, then SUBS PC, LR, #4.
    void install_returning_irq_handler(std::function<void()> body = {}) {
        g_host_functions[0x18] = [this, body] {
            ++irq_handler_runs;
            if (body) body();
            bus_write_u16(0x04000202, bus_read_u16(0x04000202) & bus_read_u16(0x04000200));
            runtime_exception_return(g_cpu.R[14] - 4);
        };
    }

    void set_io16(std::uint32_t offset, std::uint16_t value) { bus_write_u16(0x04000000 + offset, value); }

    std::unique_ptr<gba::Console> console;
    gba::GbaBus* bus = nullptr;  // the console's parts
    gba::GbaPpu* ppu = nullptr;
    int irq_handler_runs = 0;
    RuntimeCoreLinks saved_links;
};

}  // namespace runtime_test
