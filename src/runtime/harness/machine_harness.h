#pragma once
// A whole console on the execution core, for tests and tools that need the
// least of a session: power-on reset, one bus with BIOS and cartridge, the
// PPU, and the frame step loop. The game session host builds the full
// version of the same steps.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/cart/bios_image.h"
#include "gba/console/console.h"

namespace runtime_harness {

inline constexpr std::uint64_t kFrameCycles = 280896;

// Every process-wide piece of state a fresh machine starts from
// (runtime_reset_process_state): each state record of the core, the
// console's hook slots, the power-on registers of g_cpu (SVC mode, IRQ and
// FIQ masked, R15 at the reset vector), then the resets of the layers above.
void power_on_reset();

struct FrameRun {
    std::uint64_t steps = 0;     // dispatches of R15
    std::uint64_t cycles = 0;    // guest clock growth
    bool stopped = false;        // a stop was requested
    bool stalled = false;        // a step changed nothing (e.g. a break PC)
    std::uint32_t stall_pc = 0;  // R15 of that step
};

// Told of each step run_frame_budget makes (not of the slices a halted CPU
// waits through).
class StepObserver {
public:
    virtual void before_step() = 0;
    virtual void after_step() = 0;

protected:
    ~StepObserver() = default;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The BIOS must be exactly 16 KiB; the cartridge is copied. False with a
    // message on refusal; the machine is then unusable.
    bool load(const std::vector<std::uint8_t>& bios, const std::vector<std::uint8_t>& rom, std::string* error);

    // Attaches this machine to the execution core (bus, PPU, wait tables,
    // interpreter link) after power_on_reset.
    void attach();
    // Detaches the core from this machine (also done by the destructor).
    void detach();

    gba::GbaBus& bus() { return console_.bus(); }
    gba::GbaPpu& ppu() { return console_.ppu(); }

private:
    gba::Console console_;
    gba::BiosImage bios_;
    std::vector<std::uint8_t> rom_;
    bool attached_ = false;
};

// One guest step: R15 through the dispatcher as the session's frame loop
// dispatches it (an interrupt due inside native code is entered in place
// after it returned, the CPU left at the vector), or through the
// interpreter when the session or the predicate forces it.
void step();

// Runs until the guest clock has grown by budget cycles. A halted CPU
// executes nothing: time then goes forward in slices that end at the next
// hardware event, so an interrupt wakes it at the right cycle.
FrameRun run_frame_budget(std::uint64_t budget = kFrameCycles, StepObserver* observer = nullptr);

}  // namespace runtime_harness
