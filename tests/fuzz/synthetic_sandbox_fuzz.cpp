// Random Thumb and ARM routines run through render_synthetic_layer: each run
// must end (the shadow budget stops endless ones), and whether it was taken
// or refused the machine must be left exactly as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "games/vzo/extended_view.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

namespace {

constexpr std::uint32_t kRoutines = 64;
constexpr std::uint32_t kRoutineBytes = 256;
constexpr std::uint32_t kRoutineBase = 0x10000;  // cartridge offset of routine 0

std::vector<std::uint8_t> take(const gba::GbaBus& bus) {
    std::vector<std::uint8_t> v;
    for (const auto& [p, n] : {std::pair{&bus.ewram[0], sizeof bus.ewram}, {&bus.iwram[0], sizeof bus.iwram},
                               {&bus.palette[0], sizeof bus.palette}, {&bus.vram[0], sizeof bus.vram},
                               {&bus.oam[0], sizeof bus.oam}})
        v.insert(v.end(), p, p + n);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 120;
    fuzz::Rng rng(0xC0DE5A4DB0C5ull);
    // Routines of random instructions, biased towards stores, branches and returns.
    std::vector<std::uint8_t> rom(kRoutineBase + kRoutines * kRoutineBytes, 0);
    static constexpr std::uint16_t kThumbPicks[] = {0x6001, 0x8001, 0x7001, 0xE7FE, 0x4770, 0x4718, 0xB500,
                                                    0xBD00, 0x3001, 0xD1FC, 0xF000, 0xF800, 0x4687, 0xDF01};
    for (std::uint32_t i = kRoutineBase; i + 1 < rom.size(); i += 2) {
        std::uint16_t h = static_cast<std::uint16_t>(rng.next());
        if (rng.below(3) == 0) h = kThumbPicks[rng.below(sizeof kThumbPicks / 2)];
        rom[i] = static_cast<std::uint8_t>(h);
        rom[i + 1] = static_cast<std::uint8_t>(h >> 8);
    }
    std::vector<std::uint8_t> bios(16384, 0);
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    if (!machine.load(bios, rom, &error)) {
        std::fprintf(stderr, "load: %s\n", error.c_str());
        return 1;
    }
    machine.attach();
    gba::GbaBus* bus = runtime_get_bus();
    long taken = 0;
    for (long it = 0; it < iterations; ++it) {
        for (std::size_t i = 0; i < 4096; ++i) bus->iwram[rng.below(sizeof bus->iwram)] = static_cast<std::uint8_t>(rng.next());
        for (std::uint32_t r = 0; r < 16; ++r) g_cpu.R[r] = static_cast<std::uint32_t>(rng.next());
        g_cpu.cpsr = 0x1F;
        g_cpu.R[13] = rng.below(8) == 0 ? static_cast<std::uint32_t>(rng.next()) : 0x03007000 + 4 * rng.below(256);
        vzo::LayerCapture capture;
        for (std::uint32_t& w : capture.words) w = static_cast<std::uint32_t>(rng.next());
        capture.camera_x = static_cast<std::int32_t>(rng.next());
        capture.camera_y = static_cast<std::int32_t>(rng.next());
        capture.target = static_cast<std::uint32_t>(rng.next());
        capture.r3 = static_cast<std::uint32_t>(rng.next());
        capture.entry = 0x08000000 + kRoutineBase + kRoutineBytes * rng.below(kRoutines) + 2 * rng.below(8);
        const std::uint32_t t = rng.below(3), side = rng.below(2);
        vzo::g_side_valid[t][side] = 1;  // continue from the capture's (random) entry
        runtime_call_stack_restore(nullptr, 0);
        for (std::uint32_t k = rng.below(5); k > 0; --k) runtime_call_push_return(0x08000001 + 2 * k);
        RuntimeCallStackImage stack_before;
        runtime_call_stack_save(&stack_before);
        const GuestCpuState cpu_before = g_cpu;
        const std::vector<std::uint8_t> before = take(*bus);
        const std::uint64_t io_before = bus->io.state_hash();
        const bool ok = vzo::render_synthetic_layer(bus, capture, static_cast<std::int32_t>(rng.below(481)) - 240, t,
                                                    side);
        taken += ok;
        RuntimeCallStackImage stack_after;
        runtime_call_stack_save(&stack_after);
        if (take(*bus) != before || std::memcmp(&cpu_before, &g_cpu, sizeof g_cpu) != 0 ||
            bus->io.state_hash() != io_before || stack_after.depth != stack_before.depth ||
            stack_after.hostless != stack_before.hostless ||
            std::memcmp(stack_after.entries, stack_before.entries, 4 * stack_before.depth) != 0 ||
            g_runtime_stop_requested != 0 || bus->write_observer != nullptr) {
            std::fprintf(stderr, "iteration %ld (entry 0x%08X): the run left a trace\n", it, capture.entry);
            return 1;
        }
    }
    std::printf("synthetic sandbox fuzz: %ld runs, %ld taken\n", iterations, taken);
    return 0;
}
