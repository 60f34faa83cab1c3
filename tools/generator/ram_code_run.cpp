/*
 * Interprets a game image on the console model and records the instructions that execute from RAM.
 * record_ram_code prepares the machine and the runtime's global switches, then passes a Noter to
 * the frame loop: before each step it records the unit and snapshots the two that follow, and
 * after the step it compares those snapshots with memory. A fatal error travels as an exception
 * from leave_run to the catch in record_ram_code, which then puts the globals back.
 */
#include "ram_code_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/fatal/fatal.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"
#include "step_bus_detail.h"

namespace {

struct RunFaulted {};

// A fatal stop of the run ends the run, not the generator.
void leave_run() { throw RunFaulted{}; }

bool in_ram(std::uint32_t pc) { return (pc >> 24) == 2 || (pc >> 24) == 3; }

bool read_unit(std::uint32_t pc, std::uint32_t size, std::uint32_t* value) {
    if (!in_ram(pc)) return false;
    const std::uint8_t* p = g_runtime_guest_memory_view(pc, size);
    if (p == nullptr) return false;
    *value = 0;
    // A Thumb unit fills only two of the four bytes, so the value has to be zeroed first.
    std::memcpy(value, p, size);
    return true;
}

// The instruction at R15 about to run, with the opcode it runs: the one the
// CPU fetched before a store changed memory there, else memory's. A unit
// that changes either of the two instructions after it (already fetched
// when it runs) is excluded from the views.
struct Noter final : runtime_harness::StepObserver {
    explicit Noter(RamCodeObservations* observations) : out(observations) {}

    RamCodeObservations* out;
    RamUnit unit{};
    bool in_ram = false;
    std::uint32_t ahead[2] = {};
    bool ahead_readable[2] = {};

    void before_step() override {
        const std::uint32_t pc = g_cpu.R[15];
        const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
        const std::uint32_t size = thumb ? 2u : 4u;
        std::uint32_t opcode = 0;
        in_ram = read_unit(pc, size, &opcode);
        if (!in_ram) return;
        if (runtime_bridge::g_fetch_queue.holds(pc, thumb)) opcode = runtime_bridge::g_fetch_queue.opcode[0];
        std::uint32_t before = 0;
        // For an ARM unit at 0x02000000 the address before is 0x01FFFFFC, which read_unit refuses,
        // so no pair is noted.
        const bool has_before = read_unit(pc - size, size, &before);
        for (std::uint32_t i = 0; i < 2; ++i) ahead_readable[i] = read_unit(pc + size * (i + 1), size, &ahead[i]);
        unit = RamUnit{pc, opcode, static_cast<std::uint8_t>(thumb ? 1 : 0)};
        out->note(unit, has_before ? &before : nullptr, ahead_readable[0] ? &ahead[0] : nullptr);
    }

    // Addresses come from the saved unit because the step may have moved R15 elsewhere. An ARM
    // store at 0x03000000 that rewrites 0x03000008 differs at i = 1, and the store is excluded.
    void after_step() override {
        if (!in_ram) return;
        const std::uint32_t size = unit.thumb ? 2u : 4u;
        for (std::uint32_t i = 0; i < 2; ++i) {
            std::uint32_t now = 0;
            if (ahead_readable[i] && read_unit(unit.pc + size * (i + 1), size, &now) && now != ahead[i])
                out->excluded.insert(unit);
        }
    }
};

}  // namespace

bool record_ram_code(const std::vector<std::uint8_t>& bios, const std::vector<std::uint8_t>& rom, unsigned frames,
                     RamCodeObservations* out, std::string* why) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    // A failed load returns before the hooks and switches below are set, so it has none to undo.
    if (!machine.load(bios, rom, why)) return false;
    machine.attach();
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    g_force_interp = 1;
    runtime_set_fatal_cleanup(leave_run);
    Noter noter{out};
    bool ok = true;
    try {
        const runtime_harness::FrameRun run =
            runtime_harness::run_frame_budget(std::uint64_t{frames} * runtime_harness::kFrameCycles, &noter);
        if (run.stalled) {
            char at[48];
            std::snprintf(at, sizeof at, "the run stalled at 0x%08X", run.stall_pc);
            *why = at;
            ok = false;
        }
    } catch (const RunFaulted&) {
        *why = "the run stopped on a fatal error";
        ok = false;
    }
    // Success, stall and fault all pass through here. If the hook stayed set, a later fatal error
    // would throw RunFaulted with no handler around it.
    runtime_set_fatal_cleanup(nullptr);
    g_force_interp = 0;
    machine.detach();
    runtime_harness::power_on_reset();
    return ok;
}
