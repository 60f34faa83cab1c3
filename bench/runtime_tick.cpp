// Per-instruction cost of the execution core's hot calls as generated code
// makes them: yield check, one EWRAM load, one IWRAM store and a one-cycle
// charge, with the hardware (PPU lines, sound steps) stepped along as the
// charges reach its events. Prints nanoseconds and millions of guest
// instructions per second.
#include <chrono>
#include <cstdio>
#include <memory>

#include "gba/console/console.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

int main() {
    auto console = std::make_unique<gba::Console>();
    console->ppu().output_enabled = false;
    runtime_attach_bus(&console->bus());
    runtime_set_ppu(&console->ppu());
    runtime_reset_cpu_direct_boot(0x08000000);

    constexpr std::uint64_t kInstructions = 50'000'000;
    std::uint32_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < kInstructions; ++i) {
        g_cpu.R[15] = 0x08000000 + static_cast<std::uint32_t>(i & 0xFFC);
        if (runtime_should_yield() & 0xFF) ++sum;
        sum += bus_read_u32(0x02000000 + static_cast<std::uint32_t>((i * 4) & 0x3FFFC));
        bus_write_u16(0x03000000 + static_cast<std::uint32_t>((i * 2) & 0x7FFE), sum);
        runtime_tick(1);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "runtime_tick: %.2f ns per instruction (yield check + load + store + charge, hardware included), "
        "%.1f M instructions/s, %llu frames, checksum %u\n",
        s * 1e9 / kInstructions, kInstructions / s / 1e6, static_cast<unsigned long long>(g_runtime_vblank_count), sum);
    runtime_attach_bus(nullptr);
    runtime_set_ppu(nullptr);
    return 0;
}
